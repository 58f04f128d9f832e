#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

namespace palvenor {

class AppFrame;
class AppRouter;

// Logs once, under "boot", how long the start took to its first usable window: the first page a
// person works on (sign-in, the terminal's registration, home or any page a session lands on)
// painted, and the event loop free again for their keys. The update screen and a page shown while
// the session or the device record is still being read do not count.
class FirstPageWatch : public QObject {
    Q_OBJECT
public:
    // `sinceStart` runs from the program's start.
    FirstPageWatch(AppFrame& frame, AppRouter& router, QElapsedTimer sinceStart, QObject* parent = nullptr);

    bool reported() const { return m_reported; }

Q_SIGNALS:
    // Once, when the first usable window was reported.
    void ready();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool settled() const;

    QPointer<AppFrame> m_frame;
    AppRouter& m_router;
    QElapsedTimer m_sinceStart;
    bool m_pending = false;
    bool m_reported = false;
};

}  // namespace palvenor
