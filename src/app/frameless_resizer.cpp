/*
 * Turns the rim of a window into resize handles by filtering the whole application's events and
 * acting only on moves and presses delivered to that window's native handle. The pointer is mapped
 * to window coordinates and tested by edgesAt(): a move with no button held changes the cursor, a
 * left press asks the system to resize. Only a press that starts a resize is kept from its
 * receiver.
 */
#include "app/frameless_resizer.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace palvenor {

FramelessResizer::FramelessResizer(QWidget* window) : QObject(window), m_window(window) {
    qApp->installEventFilter(this);
}

// At width 800 and margin 5, x up to 4 is the left edge and x from 795 the right. A corner gives
// two edges at once.
Qt::Edges FramelessResizer::edgesAt(const QSize& size, const QPoint& pos, int margin) {
    Qt::Edges edges;
    if (pos.x() < margin) edges |= Qt::LeftEdge;
    if (pos.x() >= size.width() - margin) edges |= Qt::RightEdge;
    if (pos.y() < margin) edges |= Qt::TopEdge;
    if (pos.y() >= size.height() - margin) edges |= Qt::BottomEdge;
    return edges;
}

namespace {

Qt::CursorShape cursorFor(Qt::Edges e) {
    if (e == (Qt::LeftEdge | Qt::TopEdge) || e == (Qt::RightEdge | Qt::BottomEdge)) return Qt::SizeFDiagCursor;
    if (e == (Qt::RightEdge | Qt::TopEdge) || e == (Qt::LeftEdge | Qt::BottomEdge)) return Qt::SizeBDiagCursor;
    if (e & (Qt::LeftEdge | Qt::RightEdge)) return Qt::SizeHorCursor;
    return Qt::SizeVerCursor;
}

}  // namespace

bool FramelessResizer::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress) return false;
    // The window's own QWindow sees every pointer event, whether or not a widget tracks the mouse.
    if (!m_window || !m_window->windowHandle() || watched != m_window->windowHandle()) return false;
    if (m_window->isMaximized() || m_window->isFullScreen()) return false;

    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint pos = m_window->mapFromGlobal(mouse->globalPosition().toPoint());
    const Qt::Edges edges = edgesAt(m_window->size(), pos);

    if (type == QEvent::MouseMove && mouse->buttons() == Qt::NoButton) {
        if (edges) {
            m_window->setCursor(cursorFor(edges));
            m_cursorSet = true;
        } else if (m_cursorSet) {
            // Only a cursor set by this filter is taken back, once, when the pointer leaves the
            // rim.
            m_window->unsetCursor();
            m_cursorSet = false;
        }
        return false;
    }
    if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton && edges) {
        // Swallowing the press keeps the widget under it from being clicked too; if the platform
        // refuses the resize, the press goes on as usual.
        if (QWindow* handle = m_window->windowHandle(); handle && handle->startSystemResize(edges)) return true;
    }
    return false;
}

}  // namespace palvenor
