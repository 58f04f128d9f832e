/*
 * Shows one message at a time over the bottom of a page and hides it when a single-shot timer runs
 * out. Both show methods set up the action first and then go through present(), which colours,
 * fills, places and raises the bar. A new message replaces the shown one and restarts the time.
 * The page must not be null, as the bar is its child and watches it for resizes.
 */
#include "core/widgets/shared/snack_bar.h"

#include "core/widgets/shared/widget_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace palvenor {

SnackBar::SnackBar(QWidget* page) : QWidget(page), m_text(new QLabel(this)), m_action(new QPushButton(this)) {
    setObjectName(QStringLiteral("snackBar"));
    // A QWidget subclass paints its style sheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    m_text->setWordWrap(true);
    layout->addWidget(m_text, 1);
    m_action->setObjectName(QStringLiteral("snackBarAction"));
    m_action->setFocusPolicy(Qt::NoFocus);
    m_action->setCursor(Qt::PointingHandCursor);
    m_action->hide();
    layout->addWidget(m_action);
    // The action is moved out before dismiss(), which would drop it, and runs after the bar is
    // hidden, so an action that shows a new message keeps it on screen.
    connect(m_action, &QPushButton::clicked, this, [this] {
        std::function<void()> action = std::move(m_onAction);
        m_onAction = {};
        dismiss();
        if (action) action();
    });
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &QWidget::hide);
    page->installEventFilter(this);
    hide();
}

void SnackBar::showMessage(const QString& message, bool error, int durationMs) {
    m_onAction = {};
    m_action->hide();
    present(message, error, durationMs);
}

void SnackBar::showMessageWithAction(const QString& message, const QString& actionLabel, std::function<void()> action,
                                     int durationMs) {
    m_onAction = std::move(action);
    m_action->setText(actionLabel);
    m_action->show();
    present(message, false, durationMs);
}

void SnackBar::dismiss() {
    m_timer.stop();
    m_onAction = {};
    m_action->hide();
    hide();
}

QPushButton* SnackBar::actionButton() const { return m_action->isHidden() ? nullptr : m_action; }

void SnackBar::present(const QString& message, bool error, int durationMs) {
    m_error = error;
    const AppTheme& theme = widgetTheme(parentWidget());
    // The text colour made for the bar's fill (the scheme's inverse text is dark in the dark
    // theme, where the bar is dark too).
    const SnackBarColors colors = theme.snackBarColors(error);
    // By object name: a class selector would need the namespaced class name.
    setStyleSheet(QStringLiteral("QWidget#snackBar { background: %1; border-radius: %2px; } QLabel { color: %3; }"
                                 " QPushButton#snackBarAction { color: %4; background: transparent; border: none;"
                                 " font-weight: 600; padding: 4px 8px; }")
                      .arg(cssColor(colors.background))
                      .arg(theme.snackBar.radius)
                      .arg(cssColor(colors.text))
                      .arg(cssColor(colors.action)));
    m_text->setText(message);
    // Comes after the text and the style are set, since both affect the height.
    place();
    show();
    raise();
    m_timer.start(durationMs);
}

QString SnackBar::message() const { return isHidden() ? QString() : m_text->text(); }

bool SnackBar::eventFilter(QObject* watched, QEvent* event) {
    // A hidden bar needs no move here, because present() places it before showing it.
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) place();
    return QWidget::eventFilter(watched, event);
}

void SnackBar::place() {
    QWidget* page = parentWidget();
    const int inset = 16;
    // Leaves 16 pixels at each side, within 100 to 560: a page 400 wide gives 368, one 1000 wide
    // gives 560 with 220 free at each side.
    const int width = qMax(100, qMin(560, page->width() - 2 * inset));
    setFixedWidth(width);
    // The wrapped text makes the height depend on the width; the size hint is the fallback when
    // the layout gives no such height.
    const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    setGeometry((page->width() - width) / 2, page->height() - height - inset, width, height);
}

}  // namespace palvenor
