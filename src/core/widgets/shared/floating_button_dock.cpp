/*
 * Places a button over the bottom-right corner of a host widget by watching events of both. A
 * resize of the host moves the button at once, while a change to the button itself queues the move
 * for a later turn of the event loop. Events are watched and not consumed, so both widgets still
 * handle them.
 */
#include "core/widgets/shared/floating_button_dock.h"

#include <QEvent>
#include <QWidget>

namespace palvenor {

FloatingButtonDock::FloatingButtonDock(QWidget* host, QWidget* button) : QObject(host), m_host(host), m_button(button) {
    m_button->setParent(host);
    m_button->installEventFilter(this);
    m_button->raise();
    host->installEventFilter(this);
}

bool FloatingButtonDock::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_host && event->type() == QEvent::Resize) {
        place();
    } else if (watched == m_button &&
               (event->type() == QEvent::LayoutRequest || event->type() == QEvent::StyleChange ||
                event->type() == QEvent::FontChange || event->type() == QEvent::Polish)) {
        // Not inside the button's own event: its size hint is settled on the next turn.
        QMetaObject::invokeMethod(this, [this] { place(); }, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void FloatingButtonDock::place() {
    // A queued call can arrive after the button is deleted; the QPointer is null then.
    if (!m_button) return;
    m_button->ensurePolished();
    const QSize size = m_button->sizeHint().expandedTo(m_button->minimumSize());
    m_button->setGeometry(m_host->width() - size.width() - kMargin, m_host->height() - size.height() - kMargin,
                          size.width(), size.height());
    m_button->raise();
}

}  // namespace palvenor
