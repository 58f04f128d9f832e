/*
 * Builds a repeatable shop in a temporary folder and works out percentiles of timings. Helpers
 * turn a product number into its id, barcode, name and category, so a benchmark can name a stored
 * product without a query. The first call of benchShop() points a container at the folder, then
 * stores the catalogue, the promotions, the session and the device; later calls return the same
 * object. One seeded generator runs through the catalogue and then the promotions, so a draw added
 * or removed in either shifts the values drawn after it.
 */
#pragma once

// The large shop the till's benchmarks sell in, made once per program: 100,000 active products
// with barcodes, categories and readable names, the price list's price for each, 200 stored
// promotions over the popular part of the catalogue, a signed-in cashier and a registered
// terminal. Also the event-loop helpers those benchmarks share.

#include "bench_await.h"
#include "event_wait.h"
#include "layer_statements.h"
#include "core/providers/container.h"
#include "core/services/preferences.h"
#include "database/app_database.h"
#include "database/daos/price_list_dao.h"
#include "database/daos/products_dao.h"
#include "database/daos/promotions_dao.h"
#include "database/database_provider.h"
#include "features/auth/domain/auth_session.h"
#include "features/auth/domain/session_notifier.h"
#include "features/device/domain/device_info_provider.h"
#include "platform/data_protection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace palvenor::bench {

inline constexpr int kShopProducts = 100'000;
inline constexpr int kShopPromotions = 200;
// Promotions target products among the first 400 and the 40 categories.
inline constexpr int kShopPopular = 400;
inline const QString kShopOrg = QStringLiteral("org-bench");
inline const QString kShopDevice = QStringLiteral("dev-bench");
inline const QString kShopStore = QStringLiteral("store-bench");

// Zero-padded to six digits, so ids sort as text in the order of their numbers: 42 gives p-000042.
inline QString shopProductId(int i) { return QStringLiteral("p-%1").arg(i, 6, 10, QLatin1Char('0')); }
// The prefix and ten padded digits make 13 characters, distinct for each product: 42 gives
// 7800000000042.
inline QString shopBarcode(int i) { return QStringLiteral("780%1").arg(i, 10, 10, QLatin1Char('0')); }
inline QString shopCategoryId(int i) { return QStringLiteral("cat-%1").arg(i % 40); }

// A name as a shop's shelf reads: kind, variety, maker and size; the words repeat across the
// catalogue as they do in a real one, so a typed word matches thousands of products.
inline QString shopProductName(int i) {
    static const char* kinds[] = {"Leche",  "Yogur",   "Queso",      "Pan",   "Arroz",  "Aceite",   "Azúcar",
                                  "Café",   "Té",      "Galletas",   "Jugo",  "Bebida", "Agua",     "Fideos",
                                  "Salsa",  "Detergente", "Jabón",   "Champú", "Papel", "Chocolate"};
    static const char* kinds2[] = {"entera", "descremada", "integral", "natural", "light",
                                   "clásica", "premium", "familiar", "sin azúcar", "orgánica"};
    static const char* makers[] = {"Don Tito",  "La Vaquita", "Andina",   "Valle Sur", "Austral",
                                   "El Molino", "Cordillera", "Pampa",    "Mar Azul",  "Los Robles",
                                   "Santa Rita", "Quillay",   "Patagonia", "Del Norte", "Araucaria"};
    static const char* sizes[] = {"1 L", "500 g", "1 kg", "250 g", "2 L", "3 L", "400 g", "100 g"};
    // Each word changes at its own pace, so the four together take 20 * 10 * 15 * 8 = 24,000 forms
    // and then repeat: products 0 and 24,000 share a name, and only the id, SKU or barcode tells
    // them apart. For example, 4321 takes entries 1, 6, 6 and 1, "Yogur premium Cordillera 500 g".
    return QStringLiteral("%1 %2 %3 %4")
        .arg(QString::fromUtf8(kinds[i % 20]), QString::fromUtf8(kinds2[(i / 20) % 10]),
             QString::fromUtf8(makers[(i / 200) % 15]), QString::fromUtf8(sizes[(i / 3000) % 8]));
}

inline QString shopCategoryName(int i) {
    static const char* groups[] = {"Lácteos", "Panadería", "Almacén", "Bebidas", "Limpieza", "Higiene", "Dulces"};
    // The number is reduced by 40 before the group is picked, so a category id has one name:
    // products 7 and 47 are both cat-7, "Lácteos 7". With i % 7 alone, 47 would fall in another
    // group under the same id.
    return QStringLiteral("%1 %2").arg(QString::fromUtf8(groups[i % 40 % 7])).arg(i % 40);
}


// p50, p99 and the largest of a set of milliseconds.
struct ShopPercentiles {
    double p50 = 0;
    double p99 = 0;
    double max = 0;
};
// Takes the samples by value, so sorting leaves the caller's order alone. No samples give three
// zeros.
inline ShopPercentiles shopPercentiles(std::vector<double> ms) {
    if (ms.empty()) return {};
    std::sort(ms.begin(), ms.end());
    // Entries of the sorted samples, with no interpolation: 200 samples give p50 at index 100 and
    // p99 at index 198. Up to 100 samples the p99 index is the last one, so p99 equals max; a tail
    // figure needs more samples than that.
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], ms.back()};
}

// The member order matters: members are destroyed in reverse, so the container goes before the
// folder its files live in is deleted.
struct BenchShop {
    QTemporaryDir dir;
    std::unique_ptr<Container> container;
};

namespace detail {

inline void shopStoreCatalogue(AppDatabase& db, std::mt19937& rng) {
    const QDateTime now = QDateTime::currentDateTime();
    QList<ProductsCompanion> products;
    QList<PriceListItemsCompanion> prices;
    products.reserve(kShopProducts);
    prices.reserve(kShopProducts);
    for (int i = 0; i < kShopProducts; ++i) {
        // One draw per product, in whole hundreds from 50,000 to 249,900 cents. The plain
        // remainder of mt19937 gives the same prices with any standard library, which a std
        // distribution would not promise.
        const qint64 price = 50'000 + static_cast<qint64>(rng() % 2'000) * 100;
        products.append(ProductsCompanion{.id = shopProductId(i),
                                          .orgId = kShopOrg,
                                          .sku = QStringLiteral("SKU%1").arg(i),
                                          .name = shopProductName(i),
                                          .barcode = shopBarcode(i),
                                          .unitPriceCents = price,
                                          .taxRatePct = 19.0,
                                          .categoryId = shopCategoryId(i),
                                          .categoryName = shopCategoryName(i),
                                          .categoryPath = shopCategoryName(i),
                                          .active = true,
                                          .createdAt = now,
                                          .updatedAt = now});
        // The list price is 1,000 cents below the product's own, so the two sources can be told
        // apart in a result. The net price takes out the 19% tax in whole cents, rounded down:
        // 49,000 gives 41,176.
        prices.append(PriceListItemsCompanion{.orgId = kShopOrg,
                                              .kind = QStringLiteral("product"),
                                              .itemId = shopProductId(i),
                                              .priceListId = QStringLiteral("pl-1"),
                                              .unitPriceCents = price - 1'000,
                                              .netPriceCents = (price - 1'000) * 100 / 119,
                                              .active = true,
                                              .updatedAt = now});
    }
    await(db.dao<ProductsDao>().upsertAll(std::move(products)));
    await(db.dao<PriceListDao>().upsertAll(std::move(prices)));
}

// Promotions of every reward kind over the popular products and the categories.
inline void shopStorePromotions(AppDatabase& db, std::mt19937& rng) {
    static const char* kRewards[] = {"percentage", "fixed_amount", "free_items", "bundle_price"};
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < kShopPromotions; ++i) {
        const QString id = QStringLiteral("promo-%1").arg(i);
        // Every row carries values for all four reward kinds, and rewardType says which kind it
        // is. Priorities run from 200 down to 1 without ties. The eight exclusive promotions (0,
        // 25, ... 175) cover each kind twice.
        PromotionsCompanion row{.id = id,
                                .orgId = kShopOrg,
                                .name = QStringLiteral("Promo %1").arg(i),
                                .rewardType = QString::fromLatin1(kRewards[i % 4]),
                                .rewardPct = double(5 + i % 20),
                                .rewardMaxDiscountCents = qint64(0),
                                .rewardAmountCents = qint64(10'000 * (1 + i % 5)),
                                .rewardPer = QStringLiteral("line"),
                                .rewardBuy = qint64(3),
                                .rewardPay = qint64(2),
                                .rewardBundlePriceCents = qint64(150'000),
                                .priority = qint64(kShopPromotions - i),
                                .exclusive = i % 25 == 0,
                                .validFrom = QString(),
                                .validTo = QString(),
                                .active = true,
                                .createdAt = now,
                                .updatedAt = now};
        QList<PromotionTargetsCompanion> targets;
        // A bundle_price promotion gets two target groups, the other kinds one.
        for (int group = 1; group <= (i % 4 == 3 ? 2 : 1); ++group) {
            const bool byCategory = rng() % 3 == 0;
            QStringList ids;
            for (int k = 0; k < 3; ++k) {
                // Only the chosen branch draws, so a group uses four numbers whichever way it
                // goes. Ids are drawn with repetition, so a group may name the same one twice.
                ids << (byCategory ? shopCategoryId(int(rng() % 40)) : shopProductId(int(rng() % kShopPopular)));
            }
            // The three ids are stored joined by commas, so an id must not contain one; targetId
            // holds just the first.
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
        // Every fifth promotion needs a minimum subtotal, 40 in all, and the eight exclusive ones
        // are among them since 25 is a multiple of 5.
        if (i % 5 == 0) {
            rules.append(PromotionRulesCompanion{.id = id + QStringLiteral(":min"),
                                                 .promotionId = id,
                                                 .ruleType = QStringLiteral("min_subtotal"),
                                                 .minSubtotalCents = qint64(1'000'000)});
        }
        await(db.dao<PromotionsDao>().upsertWithChildren(row, rules, targets));
    }
}

}  // namespace detail

// The shop, made on first use and kept for the program's life.
inline BenchShop& benchShop() {
    // The first caller pays for storing the whole catalogue, so call this before any timing
    // starts.
    static BenchShop shop = [] {
        LayerStatements::instance();  // before the shop's connections open: the raw peers run what they run
        BenchShop s;
        std::mt19937 rng(23);
        s.container = std::make_unique<Container>();
        // A copy of the path, which the key store's factory below captures by value: it does not
        // depend on the local shop, which is gone once this lambda returns.
        const QString folder = s.dir.path();
        s.container->overrideWithValue(appDatabaseProvider,
                                       std::make_shared<AppDatabase>(folder + QStringLiteral("/till.sqlite")));
        s.container->overrideWithValue(preferencesProvider,
                                       std::make_shared<Preferences>(folder + QStringLiteral("/prefs.ini")));
        s.container->overrideWith(dataProtectionProvider, [folder](Container&) {
            return std::make_shared<DataProtection>(
                std::make_shared<FileProtectionKeyStore>(folder + QStringLiteral("/protection.key")));
        });
        // Read after the overrides, so the database filled here is the one in the temporary
        // folder.
        AppDatabase& db = s.container->read(appDatabaseProvider);
        detail::shopStoreCatalogue(db, rng);
        detail::shopStorePromotions(db, rng);
        // Signed in under the same organisation id as the stored products, prices and promotions.
        await(s.container->read(sessionProvider)
                      .save(std::make_shared<const AuthSession>(kShopOrg, QStringLiteral("tok"), QStringLiteral("u1"),
                                                                QStringLiteral("Ana"), QStringLiteral("ana@example.cl"),
                                                                QStringLiteral("cashier"), QStringList{}, QStringList{})));
        DeviceInfoEntity device;
        device.id = kShopDevice;
        device.storeId = kShopStore;
        device.storeName = QStringLiteral("Sucursal");
        device.name = QStringLiteral("Caja 1");
        device.certFingerprint = QStringLiteral("fp");
        device.createdAt = QStringLiteral("2026-01-01T00:00:00Z");
        await(s.container->read(deviceInfoProvider).save(device));
        // The folder and the container cannot be copied, so the shop is moved or built in place;
        // the path and the container's address stay the same.
        return s;
    }();
    return shop;
}

}  // namespace palvenor::bench
