// Taking a worker's result out of its future: once awaited, no copy of the future keeps the
// result alive, so the awaiting side frees it when it lets go (a store left holding it would free
// a large result on the UI thread whenever its last other copy goes there).

#include "core/async/future_take.h"

#include "support/test_env.h"

#include <QCoreApplication>
#include <QFuture>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <coroutine>
#include <exception>
#include <memory>
#include <stdexcept>

namespace future_take_test {

using palvenor::futureDone;
using palvenor::takeWhenDone;
using palvenor::test::run;

TEST(TakeWhenDone, TheFutureNoLongerHoldsTheResultAndAFailureIsRethrown) {
    std::weak_ptr<int> watch;
    QFuture<std::shared_ptr<int>> future = QtConcurrent::run([] { return std::make_shared<int>(42); });
    // Another holder of the same future, as an awaiting watcher is until it is deleted.
    [[maybe_unused]] const QFuture<std::shared_ptr<int>> lingering = future;
    {
        std::shared_ptr<int> value = run(takeWhenDone(std::move(future)));
        ASSERT_TRUE(value);
        EXPECT_EQ(*value, 42);
        EXPECT_EQ(value.use_count(), 1);
        watch = value;
    }
    EXPECT_TRUE(watch.expired()) << "the future's store still held the result";

    QFuture<int> failing = QtConcurrent::run([]() -> int { throw std::runtime_error("sin conexión"); });
    EXPECT_THROW(run(takeWhenDone(std::move(failing))), std::exception);
}

// A bare coroutine whose frame its owner may destroy while it waits, as a cancelled operation's is.
struct Bare {
    struct promise_type {
        Bare get_return_object() { return Bare{std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
    std::coroutine_handle<promise_type> handle;
};

Bare waitThenMark(QFuture<void> future, bool* resumed) {
    co_await futureDone(future);
    *resumed = true;
}

TEST(FutureDone, ResumesOnceWhenTheFutureEndsAndNeverAFrameThatIsGone) {
    QCoreApplication::processEvents();
    {
        QPromise<void> promise;
        promise.start();
        bool resumed = false;
        Bare waiting = waitThenMark(promise.future(), &resumed);
        EXPECT_FALSE(resumed);
        promise.finish();
        QCoreApplication::processEvents();
        EXPECT_TRUE(resumed);
        EXPECT_TRUE(waiting.handle.done());
        // Delivered events later find the wait over.
        QCoreApplication::processEvents();
        waiting.handle.destroy();
    }
    {
        QPromise<void> promise;
        promise.start();
        bool resumed = false;
        Bare waiting = waitThenMark(promise.future(), &resumed);
        waiting.handle.destroy();  // its owner gave it up while it waited
        promise.finish();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_FALSE(resumed);
    }
}

}  // namespace future_take_test
