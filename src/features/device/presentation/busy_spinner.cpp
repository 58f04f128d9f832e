/*
 * Draws a turning arc for busy views and shows error messages at the bottom of a page. The
 * spinner's timer advances an angle that paintEvent reads, and runs only between show and hide.
 * The snack bar is a child of its page, watches it for resizes and hides itself by a single-shot
 * timer.
 */
#include "features/device/presentation/busy_spinner.h"

#include "core/widgets/shared/widget_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace palvenor {

BusySpinner::BusySpinner(int size, qreal stroke, QWidget* parent) : QWidget(parent), m_stroke(stroke) {
    setFixedSize(size, size);
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // 8 degrees every 16 ms makes a full turn in 45 ticks, about 720 ms.
        m_angle = (m_angle + 8) % 360;
        update();
    });
}

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(foregroundRole()), m_stroke);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // Keeps the pen's outer half and its round caps inside the widget.
    const qreal inset = m_stroke;
    const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // Angles are in sixteenths of a degree; the negative start turns the arc clockwise, and its
    // span is three quarters of a circle.
    p.drawArc(r, -m_angle * 16, 270 * 16);
}

void BusySpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_timer.start();
}

void BusySpinner::hideEvent(QHideEvent* event) {
    m_timer.stop();
    QWidget::hideEvent(event);
}

ErrorSnackBar::ErrorSnackBar(QWidget* page) : QWidget(page), m_label(new QLabel(this)) {
    setObjectName(QStringLiteral("errorSnackBar"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    m_label->setWordWrap(true);
    row->addWidget(m_label);
    m_hide.setSingleShot(true);
    m_hide.setInterval(kShowMs);
    connect(&m_hide, &QTimer::timeout, this, &QWidget::hide);
    // The page must not be null.
    page->installEventFilter(this);
    hide();
}

void ErrorSnackBar::showMessage(const QString& message) {
    const AppTheme& theme = widgetTheme(this);
    setStyleSheet(QStringLiteral("QWidget#errorSnackBar { background: %1; border-radius: %2px; }"
                                 " QLabel { color: %3; }")
                      .arg(cssColor(theme.scheme.error))
                      .arg(theme.snackBar.radius)
                      .arg(cssColor(theme.scheme.onError)));
    // The text is set before place, since the wrapped height depends on it.
    m_label->setText(message);
    place();
    show();
    raise();
    // Starting a running timer restarts it, so a second message gets its full time.
    m_hide.start();
}

QString ErrorSnackBar::message() const {
    return m_label->text();
}

bool ErrorSnackBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) place();
    return QWidget::eventFilter(watched, event);
}

void ErrorSnackBar::place() {
    QWidget* page = parentWidget();
    const int inset = 16;
    // A page 1000 wide gives 560 at x 220; one 400 wide gives 368 at x 16.
    const int width = qMin(560, page->width() - 2 * inset);
    const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    setGeometry((page->width() - width) / 2, page->height() - height - inset, width, height);
}

}  // namespace palvenor
