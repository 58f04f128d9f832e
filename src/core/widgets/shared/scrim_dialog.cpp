/*
 * Draws a modal as a frameless window laid exactly over its parent window, with a shaded picture
 * of that window behind a panel. Showing it runs placeOverWindow(), which sets the geometry, takes
 * the picture and places the panel; later moves, resizes and layout changes arrive through the
 * event filter and repeat the parts they affect. Rejection goes through reject(), which may first
 * start a coroutine that asks about unsaved work and closes only on a yes.
 */
#include "core/widgets/shared/scrim_dialog.h"

#include "core/async/tasks.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/unsaved_work.h"
#include "core/widgets/shared/widget_theme.h"

#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

namespace palvenor {

ScrimDialog::ScrimDialog(QWidget* parent, Placement placement, int maxPanelWidth, bool dismissibleByScrim)
    : QDialog(parent ? parent->window() : nullptr, Qt::Dialog | Qt::FramelessWindowHint),
      m_placement(placement),
      m_maxPanelWidth(maxPanelWidth),
      m_dismissible(dismissibleByScrim) {
    setModal(true);
    // No translucent window: without a compositor it shows black. The scrim is drawn over a
    // picture of the window instead.
    m_panel = new QFrame(this);
    m_panel->setObjectName(QStringLiteral("scrimDialogPanel"));
    m_panel->setProperty("pvRole", placement == Placement::Bottom ? QStringLiteral("sheet") : QStringLiteral("dialog"));
    m_panel->setAttribute(Qt::WA_StyledBackground);
    m_panel->installEventFilter(this);
    m_window = parentWidget();
    if (m_window) m_window->installEventFilter(this);
}

void ScrimDialog::placeOverWindow() {
    QRect area;
    if (m_window) {
        area = QRect(m_window->mapToGlobal(QPoint(0, 0)), m_window->size());
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    if (area.isValid()) setGeometry(area);
    takeBackdrop();
    // Called directly because setGeometry() sends no resize event when the size stays the same.
    placePanel();
}

void ScrimDialog::setPanelHeightFraction(double fraction) {
    // Negative shares become 0, which means the height follows the content.
    m_heightFraction = qMax(0.0, fraction);
    placePanel();
}

namespace {

QColor scrimColor(const QWidget* widget) {
    QColor scrim = widgetTheme(widget).scheme.scrim;
    scrim.setAlphaF(0.32f);
    return scrim;
}

}  // namespace

// grab() renders the window and its child widgets but not other top-level windows, so this dialog
// does not appear in its own backdrop.
void ScrimDialog::takeBackdrop() {
    // The window's picture is shaded in place: a shaded copy beside it would be another picture of
    // the whole window to write (and fault in) on the pass that opens the dialog.
    m_shaded = m_window && m_window->isVisible() ? m_window->grab() : QPixmap();
    if (!m_shaded.isNull()) {
        QPainter painter(&m_shaded);
        // The painter works in logical units, so the size is divided by the device pixel ratio;
        // pixel sizes would overshoot on a scaled screen.
        painter.fillRect(QRect(QPoint(0, 0), m_shaded.deviceIndependentSize().toSize()), scrimColor(this));
    }
    update();
}

void ScrimDialog::placePanel() {
    const bool bottom = m_placement == Placement::Bottom;
    const int margin = bottom ? 0 : kWindowMargin;
    // In a window 400 wide, a centred panel capped at 440 gets 400 - 48 = 352; a sheet gets the
    // full 400.
    const int width = qMax(0, qMin(m_maxPanelWidth, this->width() - 2 * margin));
    const int maxHeight = qMax(0, height() - (bottom ? kWindowMargin : 2 * kWindowMargin));
    QLayout* layout = m_panel->layout();
    int wanted = layout ? layout->totalSizeHint().height() : m_panel->sizeHint().height();
    // Wrapped text grows taller as the panel narrows, so the height is asked for at the width just
    // computed.
    if (layout && layout->hasHeightForWidth()) wanted = qMax(wanted, layout->totalHeightForWidth(width));
    // In a window 800 high the centred limit is 752: a share of 0.5 gives 400, while 0.95 would
    // give 760 and is cut to 752. Without a share, content needing 300 gets 300.
    const int h = m_heightFraction > 0 ? qMin(qRound(height() * m_heightFraction), maxHeight)
                                       : qMin(qMax(wanted, m_panel->minimumSizeHint().height()), maxHeight);
    const int x = (this->width() - width) / 2;
    const int y = bottom ? height() - h : (height() - h) / 2;
    m_panel->setGeometry(x, y, width, h);
}

void ScrimDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // After a change of theme the old picture stands until the window under it is taken again.
    if (!m_shaded.isNull()) {
        painter.drawPixmap(rect(), m_shaded);
        return;
    }
    painter.fillRect(rect(), palette().window());
    painter.fillRect(rect(), scrimColor(this));
}

void ScrimDialog::mousePressEvent(QMouseEvent* event) {
    // Presses on the panel that its children leave unhandled can arrive here too, hence the
    // geometry test.
    if (!m_panel->geometry().contains(event->position().toPoint()) && m_dismissible) {
        reject();
        return;
    }
    QDialog::mousePressEvent(event);
}

bool ScrimDialog::holdsUnsavedWork() const { return palvenor::holdsUnsavedWork(m_panel); }

void ScrimDialog::reject() {
    // One question at a time; the guarded pointer clears itself if the question is destroyed.
    if (m_question) return;
    if (!m_asksBeforeDiscarding || !holdsUnsavedWork()) {
        QDialog::reject();
        return;
    }
    startDetached(askBeforeDiscarding(QPointer<ScrimDialog>(this)));
}

// self is used unchecked only before the wait. The dialog can be destroyed while the question is
// open, so it is tested again afterwards.
QCoro::Task<void> ScrimDialog::askBeforeDiscarding(QPointer<ScrimDialog> self) {
    ConfirmDialog* question = makeDiscardQuestion(self);
    self->m_question = question;
    auto answer = answerOf(QPointer<ConfirmDialog>(question));
    const bool discard = co_await answer;
    if (!self) co_return;
    self->m_question = nullptr;
    // Calls the base version by name: the override would find the same work still there and ask
    // again.
    if (discard) self->QDialog::reject();
}

void ScrimDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    placePanel();
}

void ScrimDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    placeOverWindow();
}

// The timer is tied to this dialog, so it does not fire once the dialog is destroyed.
void ScrimDialog::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // A new theme: the window under it changes look too (after its cross-fade).
    if (event->type() == QEvent::PaletteChange && isVisible()) QTimer::singleShot(300, this, &ScrimDialog::takeBackdrop);
}

bool ScrimDialog::eventFilter(QObject* watched, QEvent* event) {
    // The dialog is a top-level window in global coordinates and does not move with its parent by
    // itself.
    if (watched == m_window && (event->type() == QEvent::Resize || event->type() == QEvent::Move) && isVisible()) {
        placeOverWindow();
    }
    // The panel gets a layout request when its content changes its needs, so it is refitted while
    // open.
    if (watched == m_panel && event->type() == QEvent::LayoutRequest && isVisible()) placePanel();
    return QDialog::eventFilter(watched, event);
}

}  // namespace palvenor
