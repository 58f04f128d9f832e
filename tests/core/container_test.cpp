/*
 * Checks object lifetimes in Container with providers that build Tracked objects, whose
 * destructors write their names to a list owned by the running test. A plain provider builds its
 * object at the first read and the container holds it to the end; a family member is shared
 * through handles and goes with the last one. The remaining tests cover the change signal of
 * StateHolder, the states of AsyncValue, and test::run, which hands back a coroutine's value or
 * rethrows its failure.
 */
#include "core/providers/async_value.h"
#include "core/providers/container.h"
#include "core/providers/state_holder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace palvenor;

namespace {

// Points at a local vector of the running test, so it must be null again before that vector dies.
// While it is null, destructions go unrecorded.
std::vector<std::string>* g_disposed = nullptr;

struct Tracked {
    explicit Tracked(std::string n) : name(std::move(n)) {}
    ~Tracked() {
        if (g_disposed) g_disposed->push_back(name);
    }
    std::string name;
};

Provider<Tracked> baseProvider("base", [](Container&) { return std::make_shared<Tracked>("base"); });
// The name carries the base that was read, which lets the override test see "derived-of-fake"
// without touching this factory.
Provider<Tracked> derivedProvider("derived", [](Container& c) {
    return std::make_shared<Tracked>("derived-of-" + c.read(baseProvider).name);
});
// Declared ahead so that loopB's factory can name it. The factories run only on a read, so the
// order of the definitions does no harm.
extern Provider<Tracked> loopA;
Provider<Tracked> loopB("loopB", [](Container& c) { return std::make_shared<Tracked>(c.read(loopA).name); });
Provider<Tracked> loopA("loopA", [](Container& c) { return std::make_shared<Tracked>(c.read(loopB).name); });

ProviderFamily<Tracked, int> familyProvider("family", [](Container&, const int& k) {
    return std::make_shared<Tracked>("member-" + std::to_string(k));
});

}  // namespace

TEST(Container, CreatesOnceAndDisposesInReverseCreationOrder) {
    std::vector<std::string> disposed;
    g_disposed = &disposed;
    {
        Container c;
        EXPECT_FALSE(c.has(derivedProvider));
        Tracked& d = c.read(derivedProvider);
        EXPECT_EQ(d.name, "derived-of-base");
        // The same address shows that the second read returned the existing object.
        EXPECT_EQ(&c.read(derivedProvider), &d);
        EXPECT_TRUE(c.has(baseProvider));
    }
    g_disposed = nullptr;
    // base was created first (inside derived's factory), so it goes last.
    EXPECT_EQ(disposed, (std::vector<std::string>{"derived-of-base", "base"}));
}

TEST(Container, OverridesReplaceTheFactory) {
    Container c;
    c.overrideWithValue(baseProvider, std::make_shared<Tracked>("fake"));
    EXPECT_EQ(c.read(derivedProvider).name, "derived-of-fake");
}

TEST(Container, CycleIsReportedNotRecursedForever) {
    Container c;
    // Reading loopA asks for loopB, which asks for loopA while it is still being built.
    EXPECT_THROW(c.read(loopA), ProviderCycleError);
}

TEST(Container, FamilyMembersLiveWhileHandled) {
    std::vector<std::string> disposed;
    g_disposed = &disposed;
    Container c;
    auto h1 = c.read(familyProvider, 1);
    auto h1b = c.read(familyProvider, 1);
    EXPECT_EQ(h1.get(), h1b.get());
    // One of two handles goes, so the shared member must survive.
    h1.reset();
    EXPECT_TRUE(disposed.empty());
    h1b.reset();
    EXPECT_EQ(disposed, (std::vector<std::string>{"member-1"}));
    // The first member was destroyed with its last handle, so this read has to build a new one for
    // the same key.
    auto again = c.read(familyProvider, 1);
    EXPECT_EQ(again->name, "member-1");
    again.reset();
    g_disposed = nullptr;
}

namespace {
class Counter : public StateHolder<int> {
public:
    void bump() { setState(state() + 1); }
};
}  // namespace

TEST(StateHolder, ListenersSeePreviousAndNew) {
    Counter counter;
    std::vector<std::pair<int, int>> seen;
    // The slot reads both values from the holder during the signal, so setState() must have
    // updated previous() and state() before it emits.
    QObject::connect(&counter, &StateHolderBase::changed, [&] { seen.emplace_back(counter.previous(), counter.state()); });
    counter.bump();
    counter.bump();
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 1}, {1, 2}}));
}

TEST(AsyncValue, States) {
    auto loading = AsyncValue<int>::loading();
    EXPECT_TRUE(loading.isLoading());
    EXPECT_EQ(loading.valueOrNull(), nullptr);
    auto data = AsyncValue<int>::data(7);
    EXPECT_TRUE(data.hasValue());
    EXPECT_EQ(data.value(), 7);
    auto err = AsyncValue<int>::error(QStringLiteral("falló"));
    EXPECT_TRUE(err.hasError());
    EXPECT_EQ(err.errorMessage(), QStringLiteral("falló"));
    // Asking for a value in the error state throws, whereas valueOrNull() answers a missing value
    // with a null pointer.
    EXPECT_THROW(err.value(), std::logic_error);
    EXPECT_EQ(data, AsyncValue<int>::data(7));
    EXPECT_FALSE(data == err);
}

#include "support/test_env.h"

namespace {
// The co_return is never reached, but it makes this a coroutine: the exception is then stored in
// the task and not thrown at the call. The void version relies on the same thing.
QCoro::Task<int> failingTask() {
    throw std::runtime_error("falla");
    co_return 1;
}
QCoro::Task<void> failingVoidTask() {
    throw std::runtime_error("falla");
    co_return;
}
QCoro::Task<int> okTask() {
    co_return 5;
}
}  // namespace

TEST(TestKit, RunReturnsValuesAndRethrowsFailures) {
    EXPECT_EQ(test::run(okTask()), 5);
    EXPECT_THROW(test::run(failingTask()), std::runtime_error);
    EXPECT_THROW(test::run(failingVoidTask()), std::runtime_error);
}
