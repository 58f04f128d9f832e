/*
 * Drives ModalGuard with a fake modal whose coroutine polls a flag, so a test decides when the
 * modal ends and whether it ends with a value or an exception. openThrough sends the fake through
 * the guard; openInto and failureOf wrap it to store the outcome or turn the exception into text.
 * The tests check that an open during another completes empty, and that success and failure both
 * free the guard.
 */
#include "core/utils/modal_guard.h"

#include "support/test_env.h"

#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

using namespace palvenor;
using namespace std::chrono_literals;

namespace {

// Stands for a modal that stays open until the test closes it.
struct FakeModal {
    bool closed = false;
    int shown = 0;
    int result = 0;
    bool fail = false;
};

// The count rises before the first suspension, so shown tells whether the guard ran the opener at
// all. With closed already true the loop is skipped and the task ends without waiting.
QCoro::Task<int> showModal(FakeModal* modal) {
    ++modal->shown;
    while (!modal->closed) co_await QCoro::sleepFor(1ms);
    if (modal->fail) throw std::runtime_error("no se pudo abrir");
    co_return modal->result;
}

QCoro::Task<std::optional<int>> openThrough(ModalGuard* guard, FakeModal* modal) {
    auto opening = guard->open([modal] { return showModal(modal); });
    auto result = co_await opening;
    co_return result;
}

// The outer optional stays empty until the coroutine ends; the inner one is the guard's own
// answer, so a refused open still counts as finished.
QCoro::Task<void> openInto(ModalGuard* guard, FakeModal* modal, std::optional<std::optional<int>>* out) {
    *out = co_await openThrough(guard, modal);
}

// QCoro 0.8's waitFor never returns when the awaited task fails, so failures are caught here.
QCoro::Task<QString> failureOf(ModalGuard* guard, FakeModal* modal) {
    try {
        co_await openThrough(guard, modal);
    } catch (const std::runtime_error& e) {
        co_return QString::fromUtf8(e.what());
    }
    co_return QString();
}

}  // namespace

TEST(ModalGuard, SecondOpenWhileShownCompletesEmpty) {
    ModalGuard guard;
    FakeModal modal{.result = 7};
    std::optional<std::optional<int>> first;
    auto running = openInto(&guard, &modal, &first);
    EXPECT_TRUE(guard.isOpen());

    FakeModal other{.closed = true, .result = 9};
    EXPECT_EQ(test::run(openThrough(&guard, &other)), std::nullopt);
    EXPECT_EQ(other.shown, 0);

    modal.closed = true;
    ASSERT_TRUE(test::waitUntil([&] { return first.has_value(); }));
    EXPECT_EQ(*first, 7);
    EXPECT_FALSE(guard.isOpen());

    // Once closed, the next open runs again.
    EXPECT_EQ(test::run(openThrough(&guard, &other)), 9);
    EXPECT_EQ(other.shown, 1);
}

TEST(ModalGuard, FailureClearsTheFlagAndPassesOn) {
    ModalGuard guard;
    FakeModal failing{.closed = true, .fail = true};
    EXPECT_EQ(test::run(failureOf(&guard, &failing)), QStringLiteral("no se pudo abrir"));
    EXPECT_FALSE(guard.isOpen());

    // Also when the failure comes after the modal was shown for a while.
    FakeModal late{.fail = true};
    QString lateFailure;
    // The pointers are parameters, not captures: the coroutine frame copies parameters, while
    // captures would die with the temporary lambda at the end of this statement.
    auto running = [](ModalGuard* g, FakeModal* m, QString* out) -> QCoro::Task<void> {
        *out = co_await failureOf(g, m);
    }(&guard, &late, &lateFailure);
    EXPECT_TRUE(guard.isOpen());
    late.closed = true;
    ASSERT_TRUE(test::waitUntil([&] { return !lateFailure.isEmpty(); }));
    EXPECT_FALSE(guard.isOpen());

    FakeModal ok{.closed = true, .result = 3};
    EXPECT_EQ(test::run(openThrough(&guard, &ok)), 3);
}
