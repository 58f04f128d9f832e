/*
 * Tracks whether the program is in the foreground, recomputing it on each application state or
 * focus window change and announcing only real differences.
 */
#include "platform/app_lifecycle.h"

#include <QGuiApplication>
#include <QWindow>

namespace palvenor {

namespace {

class SystemLifecycle : public AppLifecycle {
public:
    SystemLifecycle() {
        // Set before connecting, so the first signal is compared with the actual state.
        m_resumed = compute();
        if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            connect(app, &QGuiApplication::applicationStateChanged, this, [this] { update(); });
            connect(app, &QGuiApplication::focusWindowChanged, this, [this] { update(); });
        }
    }
    bool isResumed() const override { return m_resumed; }

private:
    static bool compute() {
        auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        // Without a GUI application there is nothing to watch, so the program counts as resumed.
        if (!app) return true;
        if (QGuiApplication::applicationState() == Qt::ApplicationActive) return true;
        // An inactive application still counts as resumed while one of its windows is visible and
        // not minimised.
        for (QWindow* w : QGuiApplication::topLevelWindows()) {
            if (w->isVisible() && w->visibility() != QWindow::Minimized && w->visibility() != QWindow::Hidden)
                return true;
        }
        return false;
    }
    void update() {
        const bool now = compute();
        if (now == m_resumed) return;
        m_resumed = now;
        Q_EMIT resumedChanged(now);
    }

    bool m_resumed = true;
};

}  // namespace

std::shared_ptr<AppLifecycle> makeSystemLifecycle() { return std::make_shared<SystemLifecycle>(); }

}  // namespace palvenor
