#pragma once

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace palvenor {

// The threads the program's own work runs on: rows of large reads mapped, lists merged and let go,
// pictures decoded, a pull's pieces made. Not Qt's global pool: Qt's painting splits a large fill
// or image blend into pieces on that pool and waits for them, so a task of ours running there for
// a second held a paint of the UI thread, whole, until it ended.
QThreadPool* workerPool();

// QtConcurrent::run on the program's workers.
template <class F, class... Args>
auto runOnWorker(F&& f, Args&&... args) {
    return QtConcurrent::run(workerPool(), std::forward<F>(f), std::forward<Args>(args)...);
}

}  // namespace palvenor
