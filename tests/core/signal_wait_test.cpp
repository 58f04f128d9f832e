// Waiting for a signal in a coroutine: the value it carries, emissions before the co_await,
// a time limit, an object already gone, and above all a signal emitted again before the waiting
// coroutine has resumed (the late delivery must find nothing to write into or resume).

#include "core/async/signal_wait.h"
#include "core/providers/state_holder.h"

#include "support/test_env.h"

#include <QCoreApplication>
#include <QString>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <tuple>

namespace signal_wait_test {

using namespace std::chrono_literals;
using palvenor::awaitSignal;
using palvenor::test::run;
using palvenor::test::waitUntil;

class SignalWaitSource : public QObject {
    Q_OBJECT
public:
    void fire() { Q_EMIT pinged(); }
    void send(int number, const QString& text) { Q_EMIT carried(number, text); }
Q_SIGNALS:
    void pinged();
    void carried(int number, const QString& text);
};

// Counts how often it resumed; one wait per round.
QCoro::Task<void> signalWaitRounds(SignalWaitSource* source, int rounds, int* resumed) {
    for (int i = 0; i < rounds; ++i) {
        co_await awaitSignal(source, &SignalWaitSource::pinged);
        ++*resumed;
    }
}

void signalWaitDrain() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

TEST(AwaitSignal, AnEmissionQueuedBehindTheOneThatResumedIsDropped) {
    SignalWaitSource source;
    int resumed = 0;
    {
        auto waiting = signalWaitRounds(&source, 1, &resumed);
        // Both deliveries are queued before either runs: the first ends the wait and the
        // coroutine, the second must touch neither.
        source.fire();
        source.fire();
        signalWaitDrain();
        EXPECT_EQ(resumed, 1);
    }
    signalWaitDrain();

    // A coroutine that waits twice sees the two emissions queued before it resumed as one: the
    // second wait starts after the first has ended and needs an emission of its own.
    int rounds = 0;
    auto twice = signalWaitRounds(&source, 2, &rounds);
    source.fire();
    source.fire();
    signalWaitDrain();
    EXPECT_EQ(rounds, 1);
    source.fire();
    EXPECT_TRUE(waitUntil([&] { return rounds == 2; }, 2000));
}

TEST(AwaitSignal, YieldsWhatTheSignalCarries) {
    SignalWaitSource source;
    auto pair = awaitSignal(&source, &SignalWaitSource::carried);
    source.send(7, QStringLiteral("siete"));
    source.send(8, QStringLiteral("ocho"));
    EXPECT_EQ(run(std::move(pair)), std::make_tuple(7, QStringLiteral("siete")))
        << "the first emission after the call, even one before the co_await";

    QTimer timer;
    timer.setSingleShot(true);
    auto tick = awaitSignal(&timer, &QTimer::timeout);
    timer.start(1);
    // A private signal: its tag, which Qt sends as a null pointer, is never taken as a value.
    EXPECT_EQ(run(std::move(tick)), std::tuple<>());

    palvenor::StateHolderBase holder;
    auto changed = awaitSignal(&holder, &palvenor::StateHolderBase::changed);
    Q_EMIT holder.changed();
    EXPECT_EQ(run(std::move(changed)), std::tuple<>());
}

TEST(AwaitSignal, TimeLimitAndAnObjectAlreadyGone) {
    SignalWaitSource source;
    const std::optional<std::tuple<int, QString>> late =
        run(awaitSignal(&source, &SignalWaitSource::carried, 20ms));
    EXPECT_FALSE(late.has_value()) << "nothing came within the limit";
    source.send(1, QStringLiteral("tarde"));
    signalWaitDrain();

    auto inTime = awaitSignal(&source, &SignalWaitSource::carried, 5s);
    QTimer::singleShot(10, &source, [&source] { source.send(2, QStringLiteral("a tiempo")); });
    const auto answered = run(std::move(inTime));
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(std::get<0>(*answered), 2);

    auto gone = std::make_unique<SignalWaitSource>();
    SignalWaitSource* dangling = gone.get();
    QPointer<SignalWaitSource> guard(dangling);
    gone.reset();
    EXPECT_FALSE(run(awaitSignal(guard.data(), &SignalWaitSource::carried, 5s)).has_value());
    EXPECT_EQ(run(awaitSignal(guard.data(), &SignalWaitSource::carried)), std::make_tuple(0, QString()))
        << "without a limit: the default value, at once";
}

}  // namespace signal_wait_test

#include "signal_wait_test.moc"
