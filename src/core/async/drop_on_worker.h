#pragma once

#include "core/async/worker_pool.h"

#include <utility>

namespace palvenor {

// Lets go of a large list or table on a worker thread: freeing tens of thousands of rows (each a
// handful of strings) holds the thread that does it for whole frames. Small ones go at once.
template <class Container>
void dropOnWorker(Container&& rows, qsizetype atMostHere = 500) {
    if (rows.size() <= atMostHere) {
        rows.clear();
        return;
    }
    QFuture<void> dropping = runOnWorker([old = std::move(rows)] { Q_UNUSED(old); });
    Q_UNUSED(dropping);
}

}  // namespace palvenor
