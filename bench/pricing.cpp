// Pricing at the till.
//
//   BM_ApplyPromotions     applyPromotions on a 100-line cart against 200 active promotions of every
//                          reward type and every rule kind, each target naming 16 ids as the server
//                          sends them for a category with its sub-categories (goal: p99 under 1 ms;
//                          p50/p99 of single evaluations in the counters, wall and this thread's CPU
//                          time: on a loaded machine the wall p99 is mostly time spent waiting for a core)
//   BM_ResolveOneLine      PosPriceListResolver::product for one product against a price list of
//                          100,000 entries in the local database, session read included (goal: under 0.2 ms)
//   BM_ListPricesOnWorker  the same lookup's statement alone (PriceListDao::activePrices)
//
// Run from a Release-like build (the default preset is RelWithDebInfo, -O2).

#include "core/services/preferences.h"
#include "database/app_database.h"
#include "database/daos/price_list_dao.h"
#include "database/database_provider.h"
#include "features/auth/domain/auth_session.h"
#include "features/auth/domain/session_notifier.h"
#include "features/pos/data/services/pos_price_list_resolver.h"
#include "features/promotions/domain/promotion_engine.h"
#include "platform/data_protection.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace palvenor {
namespace {

using namespace pricing;

// Awaits the task and leaves its result or its exception in slots owned by the caller. The task is
// taken by value so this coroutine's frame keeps it alive; out and error must outlive the
// coroutine, which holds because await below blocks until it ends.
template <class T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::optional<T>* out, std::exception_ptr* error) {
    // Nothing thrown by the task leaves this coroutine, so waitFor sees an ordinary finish and the
    // error travels through the pointer instead.
    try {
        out->emplace(co_await task);
    } catch (...) {
        *error = std::current_exception();
    }
}
// Blocks on an event loop until the task is done, then returns its value or rethrows its exception
// in the calling code.
template <class T>
T await(QCoro::Task<T>&& task) {
    // An optional, so T needs no default constructor.
    std::optional<T> out;
    std::exception_ptr error;
    QCoro::waitFor(capture(std::move(task), &out, &error));
    // Must come before the dereference: after a failed task, out is still empty.
    if (error) std::rethrow_exception(error);
    return std::move(*out);
}
// The same wrapper for tasks without a result, since std::optional<void> does not exist.
QCoro::Task<void> captureVoid(QCoro::Task<void> task, std::exception_ptr* error) {
    try {
        co_await task;
    } catch (...) {
        *error = std::current_exception();
    }
}
// For a Task<void> the template above matches equally well; overload resolution then prefers this
// non-template function.
void await(QCoro::Task<void>&& task) {
    std::exception_ptr error;
    QCoro::waitFor(captureVoid(std::move(task), &error));
    if (error) std::rethrow_exception(error);
}

// Returns 36 characters: dashes at positions 8, 13, 18 and 23, random hex digits elsewhere. Each
// call takes exactly 32 draws from rng, so adding or removing a call shifts every later random
// value of the data set.
QString uuidLike(std::mt19937& rng) {
    static const char* hex = "0123456789abcdef";
    QString s;
    for (int i = 0; i < 36; ++i) s += (i == 8 || i == 13 || i == 18 || i == 23) ? QChar('-') : QChar(hex[rng() % 16]);
    return s;
}

// ---- a large shop's cart and promotion set ------------------------------------------------------

struct Cart {
    QList<PromoLine> lines;
    QList<PromotionEntity> promotions;
    PromoContext context;
};

// Built once, on the first call, and shared from then on. The fixed seed, with plain modulo
// instead of the library's distributions, gives the same cart and promotions on every run, so
// timings can be compared.
const Cart& cart() {
    static const Cart c = [] {
        std::mt19937 rng(7);
        Cart out;
        QStringList categories;
        for (int i = 0; i < 40; ++i) categories << uuidLike(rng);
        QStringList items;
        for (int i = 0; i < 2000; ++i) items << uuidLike(rng);
        for (int i = 0; i < 100; ++i) {
            PromoLine l;
            l.index = i;
            l.itemId = items[rng() % 400];  // a cart draws from the popular part of the catalogue
            l.categoryId = categories[rng() % categories.size()];
            // From 50000 to 249000 in steps of 1000.
            l.unitPriceCents = 50000 + static_cast<qint64>(rng() % 200) * 1000;
            // Every tenth line (9, 19, ...) is sold by weight, 0.50 to 1.49. The gross is cut down
            // to a multiple of 100: 0.75 at 51000 is 38250, which becomes 38200. Quantity stays 1,
            // as the weight already carries the amount.
            if (i % 10 == 9) {
                l.weightQty = 0.5 + (rng() % 100) / 100.0;
                l.grossCents = static_cast<qint64>(*l.weightQty * l.unitPriceCents / 100) * 100;
                l.quantity = 1;
            } else {
                l.quantity = 1 + static_cast<int>(rng() % 4);
                l.grossCents = l.unitPriceCents * l.quantity;
            }
            out.lines.append(l);
        }
        // The remainders of i decide each promotion's shape and rng only fills in the ids, so the
        // mix of rewards and rules stays the same whatever the seed.
        for (int i = 0; i < 200; ++i) {
            PromotionEntity p;
            p.id = uuidLike(rng);
            p.name = QStringLiteral("Promo %1").arg(i);
            // Priorities run from 200 down to 1 without ties; eight promotions (0, 25, ... 175)
            // are exclusive.
            p.priority = 200 - i;
            p.exclusive = i % 25 == 0;
            // 16 ids per target: a category with its sub-categories (two of the cart's categories
            // among sub-categories the cart does not hold), or a list of popular products.
            auto target = [&](int group) {
                PromotionTarget t;
                t.groupNo = group;
                // One draw in three gives a category target; 1 and 2 both fall to the default, a
                // product target.
                switch (rng() % 3) {
                case 0:
                    t.matchType = PromotionMatchType::category;
                    t.matchIds = {categories[rng() % categories.size()], categories[rng() % categories.size()]};
                    while (t.matchIds.size() < 16) t.matchIds << uuidLike(rng);
                    break;
                default:
                    t.matchType = PromotionMatchType::product;
                    // Draws from the same 400 ids as the cart's lines, so targets can hit the
                    // cart. An id may be drawn twice, leaving fewer than 16 distinct ones.
                    for (int k = 0; k < 16; ++k) t.matchIds << items[rng() % 400];
                }
                // Needs a non-empty id list, which both cases above provide.
                t.targetId = t.matchIds.first();
                return t;
            };
            // Four reward types, 50 promotions each.
            switch (i % 4) {
            case 0:
                p.reward.type = PromotionRewardType::percentage;
                // Here i is a multiple of 4, so the percentages are 5, 9, 13, 17 and 21. Every
                // second one of these promotions also gets a maximum discount.
                p.reward.pct = 5 + i % 20;
                p.reward.maxDiscountCents = i % 8 == 0 ? 300000 : 0;
                p.targets = {target(1)};
                break;
            case 1:
                p.reward.type = PromotionRewardType::fixedAmount;
                p.reward.amountCents = 10000 * (1 + i % 5);
                // Relies on FixedAmountScope having the values 0, 1 and 2. As i goes up by 4 in
                // this case, all of them take turns: 1, 5 and 9 give 1, 2 and 0.
                p.reward.per = static_cast<FixedAmountScope>(i % 3);
                p.targets = {target(1)};
                // Seven promotions (21, 49, ... 189) swap their single target for "everything
                // except these ids", so the exclude path is measured too.
                if (i % 7 == 0) {
                    PromotionTarget everything;
                    everything.matchType = PromotionMatchType::all;
                    PromotionTarget ex = target(0);
                    ex.mode = PromotionTargetMode::exclude;
                    p.targets = {everything, ex};
                }
                break;
            case 2:
                p.reward.type = PromotionRewardType::freeItems;
                p.reward.buy = 3;
                p.reward.pay = 2;
                p.targets = {target(1)};
                break;
            case 3:
                p.reward.type = PromotionRewardType::bundlePrice;
                p.reward.bundlePriceCents = 150000;
                // Two group numbers, so the bundle is made of two separate sets of ids.
                p.targets = {target(1), target(2)};
                break;
            }
            // The rule blocks from here on are independent and append, so rules pile up: promotion
            // 30 gets a minimum subtotal, a time range and a customer tag. The subtotal rule is
            // within reach: the 90 unit lines alone come to at least 90 x 50000 = 4500000.
            if (i % 5 == 0) {
                PromotionRule r;
                r.ruleType = PromotionRuleType::minSubtotal;
                r.minSubtotalCents = 1000000;
                p.rules.append(r);
            }
            if (i % 6 == 0) {
                PromotionRule r;
                r.ruleType = PromotionRuleType::timeRange;
                r.timeFrom = QStringLiteral("08:00");
                r.timeTo = QStringLiteral("21:30");
                p.rules.append(r);
            }
            // The other rule kinds, most of them holding so the rewards still run.
            switch (i % 9) {
            // The context's day is a Friday, 5 in Qt's numbering.
            case 1: {
                PromotionRule r;
                r.ruleType = PromotionRuleType::dayOfWeek;
                r.days = {1, 2, 3, 4, 5};
                p.rules.append(r);
                break;
            }
            case 2: {
                PromotionRule r;
                r.ruleType = PromotionRuleType::minQuantity;
                r.minQuantity = 3;
                p.rules.append(r);
                break;
            }
            // The context's tag is "vip", so this rule can hold only if the comparison ignores
            // case and surrounding spaces.
            case 3: {
                PromotionRule r;
                r.ruleType = PromotionRuleType::customerTag;
                r.tags = {QStringLiteral("Frecuente"), QStringLiteral("VIP ")};
                p.rules.append(r);
                break;
            }
            // The context's customer is the second id, so a match has to look past the first.
            case 4: {
                PromotionRule r;
                r.ruleType = PromotionRuleType::customer;
                r.ids = {QStringLiteral("c-9"), QStringLiteral("c-1")};
                p.rules.append(r);
                break;
            }
            case 5: {
                PromotionRule r;
                r.ruleType = PromotionRuleType::store;
                r.ids = {QStringLiteral("s-1")};
                p.rules.append(r);
                break;
            }
            default:
                break;
            }
            out.promotions.append(p);
        }
        // A fixed moment instead of the current time: the weekday and time range rules then give
        // the same answer whenever the benchmark runs.
        out.context.now = QDateTime(QDate(2026, 3, 6), QTime(12, 30));
        out.context.customerId = QStringLiteral("c-1");
        out.context.customerTags = {QStringLiteral("vip")};
        out.context.storeId = QStringLiteral("s-1");
        return out;
    }();
    return c;
}

// The library may call this function several times with growing iteration counts. The sample
// vectors start empty each time, while the cart is built only once.
void BM_ApplyPromotions(benchmark::State& state) {
    const Cart& c = cart();
    qint64 applied = 0;
    std::vector<double> ms;
    std::vector<double> cpuMs;  // this thread's own time: what is left of a pass when the machine is loaded
    const auto threadCpuMs = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    };
    for (auto _ : state) {
        // The CPU clock is read outside the wall clock's window, so its system call does not count
        // towards the wall time.
        const double cpuStart = threadCpuMs();
        const auto start = std::chrono::steady_clock::now();
        const PromotionOutcome out = applyPromotions(c.context, c.lines, c.promotions);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        cpuMs.push_back(threadCpuMs() - cpuStart);
        applied = out.applied.size();
        benchmark::DoNotOptimize(out);
    }
    // Percentiles are read by index from the sorted samples: with 1000 passes, p50 is element 500
    // and p99 element 990.
    std::sort(ms.begin(), ms.end());
    state.counters["applied"] = double(applied);
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    std::sort(cpuMs.begin(), cpuMs.end());
    state.counters["cpu_p50_ms"] = cpuMs[cpuMs.size() / 2];
    state.counters["cpu_p99_ms"] = cpuMs[std::min(cpuMs.size() - 1, cpuMs.size() * 99 / 100)];
}
BENCHMARK(BM_ApplyPromotions)->Unit(benchmark::kMicrosecond);

// ---- the till's price list at full size ---------------------------------------------------------

constexpr int kEntries = 100'000;
// The rows, the session, the product and the direct query all use this one id; they have to agree
// for a look-up to reach the entries.
const QString kOrg = QStringLiteral("org-bench");

// Members are destroyed in reverse order, so the container goes before the temporary folder that
// holds its files. Keep dir first.
struct Till {
    QTemporaryDir dir;
    std::unique_ptr<Container> container;
    QStringList ids;
};

// Filled once, on first use, and shared by both look-up benchmarks; each calls it before its timed
// loop, so the 100,000 inserts are not measured.
Till& till() {
    static Till t = [] {
        Till x;
        std::mt19937 rng(11);
        x.container = std::make_unique<Container>();
        const QString folder = x.dir.path();
        // The overrides are in place before the container's first read below, so the database,
        // preferences and key file all land in the temporary folder.
        x.container->overrideWithValue(appDatabaseProvider,
                                       std::make_shared<AppDatabase>(folder + QStringLiteral("/till.sqlite")));
        x.container->overrideWithValue(preferencesProvider,
                                       std::make_shared<Preferences>(folder + QStringLiteral("/prefs.ini")));
        // The factory copies folder because it may run after this function's locals are gone.
        x.container->overrideWith(dataProtectionProvider, [folder](Container&) {
            return std::make_shared<DataProtection>(
                std::make_shared<FileProtectionKeyStore>(folder + QStringLiteral("/protection.key")));
        });
        QList<PriceListItemsCompanion> rows;
        rows.reserve(kEntries);
        const QDateTime now = QDateTime::currentDateTime();
        for (int i = 0; i < kEntries; ++i) {
            const QString id = uuidLike(rng);
            x.ids << id;
            const qint64 unit = 50000 + static_cast<qint64>(rng() % 5000) * 100;
            // Every tenth entry is a service, the rest products. The net price is an integer
            // division that drops the remainder: 50000 gives 42016.
            rows.append(PriceListItemsCompanion{.orgId = kOrg,
                                                .kind = i % 10 == 0 ? QStringLiteral("service") : QStringLiteral("product"),
                                                .itemId = id,
                                                .priceListId = QStringLiteral("pl-1"),
                                                .unitPriceCents = unit,
                                                .netPriceCents = unit * 100 / 119,
                                                .active = true,
                                                .updatedAt = now});
        }
        AppDatabase& db = x.container->read(appDatabaseProvider);
        await(db.dao<PriceListDao>().upsertAll(rows));
        // The resolver's time includes reading the session, so one has to be saved before the
        // first look-up.
        await(x.container->read(sessionProvider)
                  .save(std::make_shared<const AuthSession>(kOrg, QStringLiteral("tok"), QStringLiteral("u1"),
                                                            QStringLiteral("Ana"), QStringLiteral("ana@example.cl"),
                                                            QStringLiteral("cashier"), QStringList{}, QStringList{})));
        return x;
    }();
    return t;
}

void BM_ResolveOneLine(benchmark::State& state) {
    Till& t = till();
    PosPriceListResolver& resolver = t.container->read(posPriceListResolverProvider);
    Product p;
    p.orgId = kOrg;
    p.unitPriceCents = 100000;
    int i = 1;
    for (auto _ : state) {
        // 7 shares no factor with 100,000, so the walk visits every id before one repeats, and
        // jumps through the list instead of taking neighbours.
        p.id = t.ids[(i++ * 7) % kEntries];
        const auto priced = await(resolver.product(p));
        benchmark::DoNotOptimize(priced);
    }
}
// Real time, because the CPU time of a thread that waits for a task leaves out the waiting.
BENCHMARK(BM_ResolveOneLine)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ListPricesOnWorker(benchmark::State& state) {
    Till& t = till();
    AppDatabase& db = t.container->read(appDatabaseProvider);
    int i = 1;
    for (auto _ : state) {
        // The same walk as in BM_ResolveOneLine, so the two results differ by the resolver's own
        // work and not by the ids. One id in ten belongs to an entry stored as a service.
        const QString id = t.ids[(i++ * 7) % kEntries];
        const auto prices = await(db.dao<PriceListDao>().activePrices(kOrg, QStringLiteral("product"), QStringList{id}));
        benchmark::DoNotOptimize(prices);
    }
}
BENCHMARK(BM_ListPricesOnWorker)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace palvenor
