#pragma once

#include <QObject>

#include <memory>

namespace palvenor {

// Whether the program is in the foreground: its main window is active or visible (not minimised
// or hidden). resumedChanged is sent on every change.
class AppLifecycle : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool isResumed() const = 0;

Q_SIGNALS:
    void resumedChanged(bool resumed);
};

// Follows the application's state and its windows.
std::shared_ptr<AppLifecycle> makeSystemLifecycle();

// For tests.
class FakeLifecycle : public AppLifecycle {
public:
    bool isResumed() const override { return m_resumed; }
    void setResumed(bool resumed) {
        m_resumed = resumed;
        Q_EMIT resumedChanged(resumed);
    }

private:
    bool m_resumed = true;
};

}  // namespace palvenor
