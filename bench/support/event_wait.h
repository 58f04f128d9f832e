#pragma once

// Waiting for the program the way its own event loop waits: asleep until an event comes.
//
// A benchmark that polled the loop (processEvents with a time, which never blocks) would be a
// thread that never sleeps. Beside the busy loops of a loaded pass the scheduler then treats it as
// one of them and puts it off a whole turn at a time, which the program's UI thread, asleep between
// events, is not; quiet, it takes a core the program's own threads could use. Either way the figure
// would be the benchmark's, not the program's.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace palvenor::bench {

// Runs the event loop, asleep between events, until `done` holds; false when it did not within
// `timeoutMs`. `done` is asked after every pass of the loop.
inline bool runLoopUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer t;
    t.start();
    // The loop wakes at least this often, so a condition another thread sets without an event, and
    // the time limit, are still seen.
    QTimer tick;
    tick.start(std::min(20, std::max(1, timeoutMs)));
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Runs the event loop, asleep between events, for `ms`.
inline void runLoopFor(int ms) {
    QTimer end;
    end.setSingleShot(true);
    end.start(ms);
    runLoopUntil([&] { return !end.isActive(); }, ms + 1000);
}

}  // namespace palvenor::bench
