// The program's long work on workers never holds the UI thread's painting: Qt splits a large image
// blend, fill or conversion into pieces on its global pool and waits for them, so work of ours
// queued there (a whole shop's list let go, merged or mapped) held a paint until it ended.

#include "core/async/drop_on_worker.h"
#include "core/async/worker_pool.h"

#include "support/test_env.h"

#include <QImage>
#include <QList>
#include <QPainter>
#include <QRegion>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace worker_pool_test {

using palvenor::dropOnWorker;
using palvenor::test::waitUntil;

// Shut until opened; every row let go waits at it, so a drop holds its worker until then.
class Gate {
public:
    void pass() {
        entered.fetch_add(1);
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open; });
    }
    void open() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    bool isOpen() {
        std::lock_guard lock(m_mutex);
        return m_open;
    }
    std::atomic<int> entered{0};

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

struct HeldRow {
    std::shared_ptr<Gate> gate;
    ~HeldRow() {
        if (gate) std::exchange(gate, nullptr)->pass();
    }
};

// What painting a sheet over its window does at 1366x768: the window's picture drawn and a scrim
// blended over a dirty region that is not one rectangle, then a picture converted and scaled.
void paintLikeASheet() {
    QImage target(1366, 768, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::transparent);
    QImage backdrop(1366, 768, QImage::Format_RGB32);
    backdrop.fill(QColor(240, 240, 240));
    QPainter painter(&target);
    painter.setClipRegion(QRegion(0, 0, 1366, 768) - QRegion(600, 300, 40, 40));
    painter.drawImage(QPoint(0, 0), backdrop);
    painter.fillRect(target.rect(), QColor(0, 0, 0, 82));
    painter.end();
    QImage photo(1366, 768, QImage::Format_RGB888);
    photo.fill(QColor(10, 120, 200));
    const QImage converted = photo.convertToFormat(QImage::Format_ARGB32);
    const QImage scaled = converted.scaled(683, 384, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    ASSERT_FALSE(scaled.isNull());
}

TEST(WorkerPool, APaintEndsWhileEveryWorkerIsBusyLettingGoOfALongList) {
    const auto gate = std::make_shared<Gate>();
    // As many lists as there are workers, each holding one until the gate opens.
    const int workers = QThread::idealThreadCount();
    for (int i = 0; i < workers; ++i) {
        QList<HeldRow> rows(1000);
        rows.first().gate = gate;
        dropOnWorker(std::move(rows));
    }
    ASSERT_TRUE(waitUntil([&] { return gate->entered.load() == workers; })) << "the lists were not let go on workers";
    // Opens the gate in any case, so a paint held by the workers ends and the test can tell.
    std::thread opener([gate] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!gate->isOpen() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        gate->open();
    });
    paintLikeASheet();
    const bool paintedWhileHeld = !gate->isOpen();
    gate->open();
    opener.join();
    EXPECT_TRUE(paintedWhileHeld) << "the paint waited for the workers to finish letting go of the lists";
}

}  // namespace worker_pool_test
