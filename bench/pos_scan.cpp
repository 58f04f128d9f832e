// A scan at the till, from the code to the cart line on screen, in a large shop.
//
//   BM_ScanToCartLine   a barcode looked up among 100,000 local products (with its price list
//                       price), added to a 29-line cart as its 30th line: promotions evaluated
//                       against 200 active stored promotions, the sale's lines, totals and applied
//                       promotions written in one transaction, the new state published.
//                       Reports p50/p99 per scan (goal: p99 under 16 ms, one frame).
//
// Run from a Release-like build (the default preset is RelWithDebInfo, -O2).

#include "core/services/preferences.h"
#include "database/app_database.h"
#include "database/daos/price_list_dao.h"
#include "database/daos/products_dao.h"
#include "database/daos/promotions_dao.h"
#include "database/database_provider.h"
#include "features/auth/domain/auth_session.h"
#include "features/auth/domain/session_notifier.h"
#include "features/pos/data/datasources/pos_catalog_local_datasource.h"
#include "features/pos/presentation/providers/pos_notifier.h"
#include "features/promotions/data/promotion_repository.h"
#include "platform/data_protection.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace palvenor {
namespace {

constexpr int kScanProducts = 100'000;
constexpr int kScanPromotions = 200;
constexpr int kScanCartLines = 30;
const QString kScanOrg = QStringLiteral("org-bench");

template <class T>
QCoro::Task<void> scanCapture(QCoro::Task<T> task, std::optional<T>* out, std::exception_ptr* error) {
    try {
        out->emplace(co_await task);
    } catch (...) {
        *error = std::current_exception();
    }
}
QCoro::Task<void> scanCaptureVoid(QCoro::Task<void> task, std::exception_ptr* error) {
    try {
        co_await task;
    } catch (...) {
        *error = std::current_exception();
    }
}
template <class T>
T scanAwait(QCoro::Task<T>&& task) {
    std::optional<T> out;
    std::exception_ptr error;
    QCoro::waitFor(scanCapture(std::move(task), &out, &error));
    if (error) std::rethrow_exception(error);
    return std::move(*out);
}
void scanAwait(QCoro::Task<void>&& task) {
    std::exception_ptr error;
    QCoro::waitFor(scanCaptureVoid(std::move(task), &error));
    if (error) std::rethrow_exception(error);
}

QString scanProductId(int i) { return QStringLiteral("p-%1").arg(i, 6, 10, QLatin1Char('0')); }
QString scanBarcode(int i) { return QStringLiteral("780%1").arg(i, 10, 10, QLatin1Char('0')); }
QString scanCategory(int i) { return QStringLiteral("cat-%1").arg(i % 40); }

struct ScanShop {
    QTemporaryDir dir;
    std::unique_ptr<Container> container;
};

void scanStoreCatalogue(AppDatabase& db, std::mt19937& rng) {
    const QDateTime now = QDateTime::currentDateTime();
    QList<ProductsCompanion> products;
    QList<PriceListItemsCompanion> prices;
    products.reserve(kScanProducts);
    prices.reserve(kScanProducts);
    for (int i = 0; i < kScanProducts; ++i) {
        const qint64 price = 50'000 + static_cast<qint64>(rng() % 2'000) * 100;
        products.append(ProductsCompanion{.id = scanProductId(i),
                                          .orgId = kScanOrg,
                                          .sku = QStringLiteral("SKU%1").arg(i),
                                          .name = QStringLiteral("Producto %1").arg(i),
                                          .barcode = scanBarcode(i),
                                          .unitPriceCents = price,
                                          .taxRatePct = 19.0,
                                          .categoryId = scanCategory(i),
                                          .categoryName = QStringLiteral("Categoría %1").arg(i % 40),
                                          .active = true,
                                          .createdAt = now,
                                          .updatedAt = now});
        prices.append(PriceListItemsCompanion{.orgId = kScanOrg,
                                              .kind = QStringLiteral("product"),
                                              .itemId = scanProductId(i),
                                              .priceListId = QStringLiteral("pl-1"),
                                              .unitPriceCents = price - 1'000,
                                              .netPriceCents = (price - 1'000) * 100 / 119,
                                              .active = true,
                                              .updatedAt = now});
    }
    scanAwait(db.dao<ProductsDao>().upsertAll(std::move(products)));
    scanAwait(db.dao<PriceListDao>().upsertAll(std::move(prices)));
}

// Promotions of every reward kind over the cart's popular products and categories.
void scanStorePromotions(AppDatabase& db, std::mt19937& rng) {
    static const char* kRewards[] = {"percentage", "fixed_amount", "free_items", "bundle_price"};
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < kScanPromotions; ++i) {
        const QString id = QStringLiteral("promo-%1").arg(i);
        PromotionsCompanion row{.id = id,
                                .orgId = kScanOrg,
                                .name = QStringLiteral("Promo %1").arg(i),
                                .rewardType = QString::fromLatin1(kRewards[i % 4]),
                                .rewardPct = double(5 + i % 20),
                                .rewardMaxDiscountCents = qint64(0),
                                .rewardAmountCents = qint64(10'000 * (1 + i % 5)),
                                .rewardPer = QStringLiteral("line"),
                                .rewardBuy = qint64(3),
                                .rewardPay = qint64(2),
                                .rewardBundlePriceCents = qint64(150'000),
                                .priority = qint64(kScanPromotions - i),
                                .exclusive = i % 25 == 0,
                                .validFrom = QString(),
                                .validTo = QString(),
                                .active = true,
                                .createdAt = now,
                                .updatedAt = now};
        QList<PromotionTargetsCompanion> targets;
        for (int group = 1; group <= (i % 4 == 3 ? 2 : 1); ++group) {
            const bool byCategory = rng() % 3 == 0;
            QStringList ids;
            for (int k = 0; k < 3; ++k) {
                ids << (byCategory ? scanCategory(int(rng() % 40)) : scanProductId(int(rng() % 400)));
            }
            targets.append(PromotionTargetsCompanion{.id = id + QStringLiteral(":t%1").arg(group),
                                                     .promotionId = id,
                                                     .groupNo = qint64(group),
                                                     .mode = QStringLiteral("include"),
                                                     .matchType = byCategory ? QStringLiteral("category")
                                                                             : QStringLiteral("product"),
                                                     .targetId = ids.first(),
                                                     .minQty = 0.0,
                                                     .matchIds = ids.join(QLatin1Char(','))});
        }
        QList<PromotionRulesCompanion> rules;
        if (i % 5 == 0) {
            rules.append(PromotionRulesCompanion{.id = id + QStringLiteral(":min"),
                                                 .promotionId = id,
                                                 .ruleType = QStringLiteral("min_subtotal"),
                                                 .minSubtotalCents = qint64(1'000'000)});
        }
        scanAwait(db.dao<PromotionsDao>().upsertWithChildren(row, rules, targets));
    }
}

ScanShop& scanShop() {
    static ScanShop shop = [] {
        ScanShop s;
        std::mt19937 rng(23);
        s.container = std::make_unique<Container>();
        const QString folder = s.dir.path();
        s.container->overrideWithValue(appDatabaseProvider,
                                       std::make_shared<AppDatabase>(folder + QStringLiteral("/till.sqlite")));
        s.container->overrideWithValue(preferencesProvider,
                                       std::make_shared<Preferences>(folder + QStringLiteral("/prefs.ini")));
        s.container->overrideWith(dataProtectionProvider, [folder](Container&) {
            return std::make_shared<DataProtection>(
                std::make_shared<FileProtectionKeyStore>(folder + QStringLiteral("/protection.key")));
        });
        AppDatabase& db = s.container->read(appDatabaseProvider);
        scanStoreCatalogue(db, rng);
        scanStorePromotions(db, rng);
        scanAwait(s.container->read(sessionProvider)
                      .save(std::make_shared<const AuthSession>(kScanOrg, QStringLiteral("tok"), QStringLiteral("u1"),
                                                                QStringLiteral("Ana"), QStringLiteral("ana@example.cl"),
                                                                QStringLiteral("cashier"), QStringList{}, QStringList{})));
        return s;
    }();
    return shop;
}

void BM_ScanToCartLine(benchmark::State& state) {
    ScanShop& shop = scanShop();
    Container& c = *shop.container;
    auto cart = readPosNotifier(c);
    scanAwait(cart->init(QStringLiteral("dev-bench"), QStringLiteral("store-bench")));
    PosCatalogLocalDatasource& catalog = c.read(posCatalogLocalDatasourceProvider);
    // 29 lines from the popular part of the catalogue, where the promotions look.
    for (int i = 0; i < kScanCartLines - 1; ++i) {
        auto found = scanAwait(catalog.findByBarcode(scanBarcode(i * 13 % 400)));
        scanAwait(cart->addProduct(*found));
        if (i % 3 == 0) scanAwait(cart->addProduct(*found));
    }

    std::vector<double> ms;
    int n = 0;
    for (auto _ : state) {
        const QString code = scanBarcode(400 + (n++ * 7919) % (kScanProducts - 400));
        const auto start = std::chrono::steady_clock::now();
        auto found = scanAwait(catalog.findByBarcode(code));
        scanAwait(cart->addProduct(*found));
        const auto end = std::chrono::steady_clock::now();
        const double elapsed = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(elapsed);
        ms.push_back(elapsed * 1000.0);
        if (cart->state().items.size() != kScanCartLines) state.SkipWithError("the scan did not add a line");
        scanAwait(cart->removeItemAt(kScanCartLines - 1));  // back to 29 lines, not timed
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        state.counters["p50_ms"] = ms[ms.size() / 2];
        state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
        state.counters["max_ms"] = ms.back();
    }
    state.counters["promotions_applied"] = double(cart->state().promotions.applied.size());
    scanAwait(cart->voidSale());
}
BENCHMARK(BM_ScanToCartLine)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(500);

// The parts of a scan on their own: the code look-up with its price, and the stored promotions read.
void BM_ScanLookupOnly(benchmark::State& state) {
    PosCatalogLocalDatasource& catalog = scanShop().container->read(posCatalogLocalDatasourceProvider);
    int n = 0;
    for (auto _ : state) {
        auto found = scanAwait(catalog.findByBarcode(scanBarcode((n++ * 7919) % kScanProducts)));
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_ScanLookupOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ActivePromotionsRead(benchmark::State& state) {
    PromotionRepository& promotions = scanShop().container->read(promotionRepositoryProvider);
    for (auto _ : state) {
        auto list = scanAwait(promotions.activeFor(kScanOrg, QDateTime::currentDateTime()));
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_ActivePromotionsRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace palvenor
