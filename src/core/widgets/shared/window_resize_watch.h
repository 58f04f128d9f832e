#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <utility>

namespace palvenor {

// Calls `onChange` when the owner is shown and whenever the window holding it is resized, following
// the owner into another window. For views whose form follows the window's width.
class WindowResizeWatch : public QObject {
public:
    WindowResizeWatch(QWidget* owner, std::function<void()> onChange)
        : QObject(owner), m_owner(owner), m_onChange(std::move(onChange)) {
        owner->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_owner && event->type() == QEvent::Show) {
            QWidget* window = m_owner->window();
            if (window != m_owner && m_window != window) {
                if (m_window) m_window->removeEventFilter(this);
                m_window = window;
                m_window->installEventFilter(this);
            }
            m_onChange();
        } else if (watched == m_window && event->type() == QEvent::Resize) {
            m_onChange();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* m_owner;
    QPointer<QWidget> m_window;
    std::function<void()> m_onChange;
};

}  // namespace palvenor
