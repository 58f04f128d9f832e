// Taking a worker's result out of its future: once awaited, no copy of the future keeps the
// result alive, so the awaiting side frees it when it lets go (a store left holding it would free
// a large result on the UI thread whenever its last other copy goes there).

#include "core/async/future_take.h"

#include "support/test_env.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace future_take_test {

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

}  // namespace future_take_test
