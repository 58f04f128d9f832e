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

// Holds every worker of a database (writes, committed reads, first screenfuls) at a gate until
// released or destroyed: what is issued meanwhile is still in flight when its owner goes, however
// the machine schedules the threads; otherwise a worker may answer before the caller reaches its
// wait, which then never waits. Release before the database closes: closing waits for its workers.
class HeldWorkers {
public:
    explicit HeldWorkers(AppDatabase& db, std::chrono::milliseconds limit = std::chrono::seconds(20))
        : m_opened(m_gate.get_future().share()) {
        const auto wait = [opened = m_opened, limit](db::Db&) { opened.wait_for(limit); };
        db.post(wait);
        db.postCommitted(wait);
        db.postFirstRows(wait);
    }
    ~HeldWorkers() { release(); }
    HeldWorkers(const HeldWorkers&) = delete;
    HeldWorkers& operator=(const HeldWorkers&) = delete;
    void release() {
        if (!m_released) m_gate.set_value();
        m_released = true;
    }

private:
    std::promise<void> m_gate;
    std::shared_future<void> m_opened;
    bool m_released = false;
};

}  // namespace palvenor::test
