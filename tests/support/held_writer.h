#pragma once

#include "database/app_database.h"

#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace palvenor::test {

// Holds the database's write worker inside one transaction until the test lets it go, as a long
// batch of a pull does. Never longer than `limit`, so a read that wrongly queues behind it fails
// its test (`released` is then true before the test let go) instead of hanging it.
struct WriterGate {
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};
    void letGo() { open.set_value(); }
};

// `body` runs first, inside the held transaction (its writes stay uncommitted while held).
template <class F>
QCoro::Task<void> holdWriter(AppDatabase& db, std::shared_ptr<WriterGate> gate, F body,
                             std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto write = db.transaction([gate, body, limit](db::Db& d) {
        body(d);
        gate->entered = true;
        gate->opened.wait_for(limit);
        gate->released = true;
    });
    co_await write;
}

}  // namespace palvenor::test
