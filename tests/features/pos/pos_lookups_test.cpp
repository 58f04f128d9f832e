// What the till finds in the local catalogue: codes, words, quick-sale tiles and the category bar,
// every product at the shop's price list price, never an inactive row.

#include "pos_test_fixture.h"

#include "features/device/domain/device_info_provider.h"
#include "features/pos/data/datasources/pos_catalog_local_datasource.h"
#include "features/pos/data/services/pos_search.h"
#include "features/pos/presentation/providers/pos_catalog_providers.h"
#include "features/sync/sync_contract.h"
#include "support/held_writer.h"

#include <QUuid>

#include <gtest/gtest.h>


namespace pos_lookups_test {
using namespace palvenor;
using namespace palvenor::test;

// Keeps the order given, so one comparison checks both which rows came back and how they were
// sorted.
QStringList lookupIdsOf(const QList<ProductEntity>& products) {
    QStringList ids;
    for (const auto& p : products) ids.append(p.id);
    return ids;
}

// Pads the number to two digits, so pin-02 sorts before pin-10 as text too. Without the zero, text
// order and number order would part from ten on, and one case goes up to fifteen.
QString lookupId(const char* prefix, int n) {
    return QStringLiteral("%1-%2").arg(QLatin1String(prefix)).arg(n, 2, 10, QLatin1Char('0'));
}

// Completed sales of the shop: product id -> units sold.
void lookupWriteSales(PosFixture& fx, const QList<std::pair<QString, int>>& sold, const QString& store) {
    auto& dao = fx.db().dao<LocalSalesDao>();
    const QString saleId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QDateTime now = QDateTime::currentDateTime();
    // The sale is written first, so that the items below point to an existing row through saleId.
    run(dao.createSale(LocalSalesCompanion{.id = saleId,
                                           .storeId = store,
                                           .deviceId = QString("dev-x"),
                                           .status = QString("completed"),
                                           .createdAt = now,
                                           .updatedAt = now}));
    // One completed sale holds all the lines, each with its own units, so a product's rank comes
    // from the quantity and not from the number of sales.
    for (const auto& [productId, units] : sold) {
        run(dao.upsertSaleItem(LocalSaleItemsCompanion{.id = QUuid::createUuid().toString(QUuid::WithoutBraces),
                                                       .saleId = saleId,
                                                       .productId = productId,
                                                       .productName = productId,
                                                       .productSku = productId,
                                                       .unitPriceCents = qint64(100),
                                                       .quantity = qint64(units),
                                                       .lineTotalCents = qint64(100 * units),
                                                       .createdAt = now}));
    }
}


// The three products share a base price of 1,000 and differ in whether they can be sold here: cola
// is active and of org-1, old is inactive and foreign belongs to org-2. Only cola may be found, by
// whichever code.
TEST(PosLookups, CodesFindOnlySellableProductsAtTheListPrice) {
    PosFixture fx;
    ProductsCompanion cola = PosFixture::posProductRow("cola", 1'000);
    cola.barcode = QString("7801234567890");
    cola.scalePlu = QString("123");
    ProductsCompanion old = PosFixture::posProductRow("old", 1'000);
    old.barcode = QString("7800000000001");
    old.scalePlu = QString("77");
    old.active = false;
    ProductsCompanion foreign = PosFixture::posProductRow("foreign", 1'000, "org-2");
    foreign.barcode = QString("7809999999999");
    fx.writeProducts({cola, old, foreign});
    // The list price of 900 differs from the product's own 1,000, so a look-up that skipped the
    // price list would give itself away.
    run(fx.db().dao<PriceListDao>().upsertAll({PriceListItemsCompanion{.orgId = QString("org-1"),
                                                                       .kind = QString("product"),
                                                                       .itemId = QString("cola"),
                                                                       .priceListId = QString("pl-1"),
                                                                       .unitPriceCents = qint64(900),
                                                                       .netPriceCents = qint64(756),
                                                                       .active = true,
                                                                       .updatedAt = QDateTime::currentDateTime()}}));

    auto& catalog = fx.c.read(posCatalogLocalDatasourceProvider);
    struct Case {
        const char* how;
        std::function<QCoro::Task<std::optional<ProductEntity>>(QString)> find;
        QString code;
        std::optional<QString> found;
    };
    // Barcodes are matched exactly: the one with a leading blank finds nothing, so trimming has to
    // happen before the call.
    const Case cases[] = {
        {"barcode", [&](QString c) { return catalog.findByBarcode(c); }, "7801234567890", "cola"},
        {"barcode", [&](QString c) { return catalog.findByBarcode(c); }, "7800000000001", std::nullopt},
        {"barcode", [&](QString c) { return catalog.findByBarcode(c); }, "7809999999999", std::nullopt},
        {"barcode", [&](QString c) { return catalog.findByBarcode(c); }, " 7801234567890", std::nullopt},
        {"sku", [&](QString c) { return catalog.findBySku(c); }, "SKU-cola", "cola"},
        {"sku", [&](QString c) { return catalog.findBySku(c); }, "SKU-old", std::nullopt},
        {"plu", [&](QString c) { return catalog.findByScalePlu(c); }, "123", "cola"},
        {"plu", [&](QString c) { return catalog.findByScalePlu(c); }, "77", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto found = run(c.find(c.code));
        EXPECT_EQ(found ? std::optional<QString>(found->id) : std::nullopt, c.found) << c.how << " " << c.code.toStdString();
        if (found) { EXPECT_EQ(found->unitPriceCents, 900) << "price list"; }
    }

    const auto hits = run(catalog.search("producto"));
    EXPECT_EQ(lookupIdsOf(hits), QStringList{"cola"});
    EXPECT_EQ(hits[0].unitPriceCents, 900);
    EXPECT_EQ(hits[0].netPriceCents, 0);

    fx.promotions->promotions.clear();
    run(fx.c.read(sessionProvider).clear());  // signed out: no organisation matches
    EXPECT_FALSE(run(catalog.findBySku("SKU-cola")).has_value());
}

// A search whose priced read fails reads its rows apart; when it fails because the container was
// dropped meanwhile, it ends there instead of reading through the freed database.
TEST(PosLookups, ASearchThatFailsAsItsContainerIsDroppedReadsNothingApart) {
    // Held by pointer so the test can destroy the whole fixture, database included, while a search
    // is still on its way.
    auto fx = std::make_unique<PosFixture>();
    fx->writeProducts({PosFixture::posProductRow("cola", 1'000)});
    // The priced statement fails (no price table); the search falls back to reading apart.
    run(fx->db().execute(QStringLiteral("DROP TABLE \"price_list_items\"")));
    auto& catalog = fx->c.read(posCatalogLocalDatasourceProvider);
    // Shared between the test and the coroutine, whose frame holds its own copy, so the outcome
    // can be written whichever of them ends first. It stays empty until the search has ended one
    // way or another.
    auto outcome = std::make_shared<std::optional<QString>>();
    // Taken before the search starts, to keep its database work from running ahead of the steps
    // below. Their order is the point: start the search, release, then drop the fixture at once.
    test::HeldWorkers held(fx->db());
    // Captures nothing, since the closure is a temporary and the coroutine goes on after it is
    // gone. The task and the pointer are parameters, which live in the coroutine's frame.
    [](QCoro::Task<QList<ProductEntity>> search, std::shared_ptr<std::optional<QString>> out) -> QCoro::Task<void> {
        try {
            co_await search;
            *out = QStringLiteral("found");
        } catch (const OwnerGoneError&) {
            *out = QStringLiteral("gone");
        } catch (const std::exception& e) {
            *out = QString::fromUtf8(e.what());
        }
    }(catalog.search(QStringLiteral("producto")), outcome);
    held.release();
    fx.reset();
    ASSERT_TRUE(waitUntil([&] { return outcome->has_value(); }));
    // Another kind of error would leave its message here, so a failing run shows which way the
    // search ended.
    EXPECT_EQ(outcome->value(), QStringLiteral("gone"));
}

// A pull writes the catalogue and the price list in long transactions: a scan in the meantime is
// answered from the last committed state, price included, without waiting for the write.
TEST(PosLookups, PricedLookupsDoNotWaitForAWriteInProgress) {
    PosFixture fx;
    ProductsCompanion cola = PosFixture::posProductRow("cola", 1'000);
    cola.barcode = QString("7801234567890");
    fx.writeProducts({cola});
    // Builds the same row for different cents: org, kind, item and list are equal, so writing 700
    // later replaces the 900 instead of adding a second price.
    const auto listPrice = [](qint64 cents) {
        return PriceListItemsCompanion{.orgId = QString::fromLatin1(PosFixture::kPosOrg),
                                       .kind = QString("product"),
                                       .itemId = QString("cola"),
                                       .priceListId = QString("pl-1"),
                                       .unitPriceCents = cents,
                                       .netPriceCents = qint64(0),
                                       .active = true,
                                       .updatedAt = QDateTime::currentDateTime()};
    };
    run(fx.db().dao<PriceListDao>().upsertAll({listPrice(900)}));

    auto gate = std::make_shared<WriterGate>();
    // The task is kept and awaited only after letGo(); waiting for it here would hold up the
    // look-ups, which have to run while the write is open.
    auto write = holdWriter(
        fx.db(), gate, [row = listPrice(700)](db::Db& d) { d.upsert(priceListItemsTable(), row); },
        std::chrono::seconds(5));
    // Without this wait the look-ups could run before the write had begun, and the test would pass
    // without proving anything.
    ASSERT_TRUE(waitUntil([&] { return gate->entered.load(); }));

    auto& catalog = fx.c.read(posCatalogLocalDatasourceProvider);
    const auto byBarcode = run(catalog.findByBarcode("7801234567890"));
    const auto bySku = run(catalog.findBySku("SKU-cola"));
    const auto byWords = run(catalog.search("producto"));
    // Checked before letGo(): a gate already released at this point would mean the look-ups did
    // not finish while the write was held.
    EXPECT_FALSE(gate->released.load()) << "a look-up waited for the write";
    gate->letGo();
    run(std::move(write));

    // Fatal, because the loop below dereferences both optionals and takes the first search hit.
    ASSERT_TRUE(byBarcode && bySku && byWords.size() == 1);
    for (const qint64 price : {byBarcode->unitPriceCents, bySku->unitPriceCents, byWords[0].unitPriceCents}) {
        EXPECT_EQ(price, 900);  // the committed price, not the one being written
    }
    // Reading again after the write has ended shows that the 900 came from the timing and not from
    // a write that failed.
    EXPECT_EQ(run(catalog.findByBarcode("7801234567890"))->unitPriceCents, 700);
}

TEST(PosLookups, ALongSearchIsPricedAndOrderedAsAShortOne) {
    // A few letters in a large shop match thousands of rows, which are priced, mapped and sorted
    // away from the UI thread: the answer must be the one a short list gets.
    for (const int count : {12, 1500}) {
        // A new fixture for each size, so the 12 rows of the first round are not among the 1,500
        // of the second.
        PosFixture fx;
        QList<ProductsCompanion> rows;
        QList<PriceListItemsCompanion> prices;
        QStringList byName;
        QStringList byCategory;
        for (int i = 0; i < count; ++i) {
            // Four digits keep text order equal to number order for up to 1,500 rows, so the two
            // expected lists, filled by rising index, are already sorted.
            const QString id = QStringLiteral("q-%1").arg(i, 4, 10, QLatin1Char('0'));
            // Own prices start at 10,000 and list prices at 5,000, each plus the index, so a price
            // given to the wrong row shows. Row 4 expects 5,004, and row 5, without a list price,
            // 10,005.
            ProductsCompanion row = PosFixture::posProductRow(id, 10'000 + i);
            // Every third row matches by its name, the rest through the category path. With 12
            // rows, 0, 3, 6 and 9 come first, then 1, 2, 4, 5, 7, 8, 10 and 11.
            if (i % 3 == 0) {
                row.name = QStringLiteral("Queso %1").arg(i, 4, 10, QLatin1Char('0'));
                byName << id;
            } else {
                row.categoryPath = QStringLiteral("Lácteos > Quesos");  // matches, but not by its name
                byCategory << id;
            }
            rows << row;
            if (i % 2 == 0) {
                prices << PriceListItemsCompanion{.orgId = QString::fromLatin1(PosFixture::kPosOrg),
                                                  .kind = QString("product"),
                                                  .itemId = id,
                                                  .priceListId = QString("pl-1"),
                                                  .unitPriceCents = qint64(5'000 + i),
                                                  .netPriceCents = qint64(0),
                                                  .active = true,
                                                  .updatedAt = QDateTime::currentDateTime()};
            }
        }
        fx.writeProducts(rows);
        run(fx.db().dao<PriceListDao>().upsertAll(prices));

        const QList<PosSearchHit> hits = run(posSearch(
            &fx.c, PosSearchKey{QString::fromLatin1(PosFixture::kPosOrg), QStringLiteral("queso"), OrgSells::products,
                                QString::fromLatin1(PosFixture::kPosStore)}));
        QStringList ids;
        bool pricesRight = true;
        for (const PosSearchHit& hit : hits) {
            ASSERT_TRUE(hit.product()) << count;
            const ProductEntity& p = *hit.product();
            ids << p.id;
            // Drops the two characters of the prefix and reads the rest as decimal: q-0007 gives
            // 7, from which the expected price is worked out again.
            const int i = p.id.mid(2).toInt();
            pricesRight = pricesRight && p.unitPriceCents == (i % 2 == 0 ? 5'000 + i : 10'000 + i);
        }
        EXPECT_EQ(ids, byName + byCategory) << count << " products: name matches first, each by name";
        EXPECT_TRUE(pricesRight) << count << " products: the price list's price where it has one";
    }
}

// The expected counts fit one rule: pinned products come first and best sellers fill up to twelve
// tiles, with no product twice. Three pinned leave room for 9 of the 10 sellers; fifteen pinned
// all stay and leave room for none.
TEST(PosLookups, QuickTilesArePinnedProductsThenBestSellers) {
    struct Case {
        const char* name;
        int pinned;
        int pinnedAmongSellers;  // of the pinned ones, how many also sell
        int otherSellers;
        QStringList removedSellers;   // deleted from the catalogue since
        QStringList inactiveSellers;  // made inactive since
        int expectedSellers;          // best sellers among the tiles after the pinned ones
    };
    const Case cases[] = {
        {"three pinned, two of them selling", 3, 2, 10, {}, {}, 9},
        {"three pinned, five other sellers", 3, 0, 5, {}, {}, 5},
        {"fifteen pinned", 15, 0, 6, {}, {}, 0},
        {"gone and inactive sellers leave no gap", 2, 0, 8, {"top-01"}, {"top-03"}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PosFixture fx;
        QList<ProductsCompanion> rows;
        QList<std::pair<QString, int>> sold;
        QStringList expected;
        for (int i = 1; i <= c.pinned; ++i) {
            ProductsCompanion r = PosFixture::posProductRow(lookupId("pin", i), 1'000);
            r.isPinned = true;
            rows.append(r);
            expected.append(lookupId("pin", i));
            // Pinned sellers get 999 units and down, well above the 99 of the best other seller.
            // If they were not left out of the sellers' part, they would appear twice or take
            // places there.
            if (i <= c.pinnedAmongSellers) sold.append({lookupId("pin", i), 1'000 - i});  // the top sellers
        }
        QStringList sellers;
        for (int i = 1; i <= c.otherSellers; ++i) {
            ProductsCompanion r = PosFixture::posProductRow(lookupId("top", i), 1'000);
            if (c.inactiveSellers.contains(lookupId("top", i))) r.active = false;
            if (!c.removedSellers.contains(lookupId("top", i))) rows.append(r);
            // Sales are recorded for removed and inactive products too, since these are the ones
            // that must not use up a tile: of 8 sellers, top-01 and top-03 drop out and 6 remain.
            sold.append({lookupId("top", i), 100 - i});
            if (!c.removedSellers.contains(lookupId("top", i)) && !c.inactiveSellers.contains(lookupId("top", i))) {
                sellers.append(lookupId("top", i));
            }
        }
        fx.writeProducts(rows);
        lookupWriteSales(fx, sold, PosFixture::kPosStore);
        lookupWriteSales(fx, {{"pin-99", 5'000}}, "other-store");  // another shop's sales never count
        // The sellers were appended from most units to fewest, 99 downwards, so cutting from the
        // front keeps the best ones.
        expected.append(sellers.mid(0, c.expectedSellers));

        const auto tiles = run(fx.c.read(posCatalogLocalDatasourceProvider).quickProducts(PosFixture::kPosStore));
        EXPECT_EQ(lookupIdsOf(tiles), expected);
    }
}

// Products are grouped by the first part of the category path, trimmed: Bebidas / Jugos and
// Bebidas count together as 2. A missing path, a blank first part and an inactive product add
// nothing.
TEST(PosLookups, CategoryBarAndServices) {
    PosFixture fx;
    const auto withPath = [](const QString& id, std::optional<QString> path) {
        ProductsCompanion r = PosFixture::posProductRow(id, 1'000);
        r.categoryId = QString("cat-") + id;
        r.categoryPath = db::Value<QString>(path);
        r.categoryName = QString("Nombre");
        return r;
    };
    ProductsCompanion inactive = withPath("d", QString("Bebidas"));
    inactive.active = false;
    fx.writeProducts({withPath("a", QString("Bebidas / Jugos")), withPath("b", QString("Bebidas")),
                      withPath("c", QString("Abarrotes")), withPath("e", std::nullopt),
                      withPath("f", QString("  / Jugos")), inactive});
    auto& catalog = fx.c.read(posCatalogLocalDatasourceProvider);
    EXPECT_EQ(run(catalog.categories()),
              (QList<PosCategorySummary>{{1, "Abarrotes"}, {2, "Bebidas"}}));
    const auto drinks = run(catalog.byCategory("Bebidas"));
    EXPECT_EQ(lookupIdsOf(drinks), (QStringList{"a", "b"}));
    ASSERT_TRUE(drinks[0].category.has_value());
    EXPECT_EQ(drinks[0].category->path, "Bebidas / Jugos");
    // Jugos appears only as the second part of a path, and that does not make it a category of the
    // bar.
    EXPECT_TRUE(run(catalog.byCategory("Jugos")).isEmpty());

    const QDateTime now = QDateTime::currentDateTime();
    run(fx.db().dao<ServicesDao>().upsertAll(
        {ServicesCompanion{.id = QString("s1"), .orgId = QString("org-1"), .name = QString("Armado de bicicleta"),
                           .unitPriceCents = qint64(10'000), .pricingMode = QString("fixed"), .active = true,
                           .createdAt = now, .updatedAt = now},
         ServicesCompanion{.id = QString("s2"), .orgId = QString("org-1"), .name = QString("Armado de mueble"),
                           .unitPriceCents = qint64(20'000), .pricingMode = QString("hourly"), .active = false,
                           .createdAt = now, .updatedAt = now}}));
    // The query is in lower case and both names hold the word, so case does not matter and it is
    // the active flag that keeps s2 out.
    const auto services = run(fx.c.read(posServicesLocalDatasourceProvider).search("armado"));
    ASSERT_EQ(services.size(), 1);
    EXPECT_EQ(services[0].id, "s1");
    EXPECT_EQ(services[0].unitPriceCents, 10'000);
}

// One handle to the tiles is held from start to end and must refresh as the device record changes:
// no record, a record without a shop, then a shop.
TEST(PosLookups, QuickTilesFollowTheDeviceRecord) {
    PosFixture fx;
    ProductsCompanion pinned = PosFixture::posProductRow("pin", 1'000);
    pinned.isPinned = true;
    fx.writeProducts({pinned});

    // No device record: no tiles.
    auto tiles = fx.c.read(posQuickProductsProvider, 0);
    EXPECT_TRUE(run(tiles->loaded()).isEmpty());

    DeviceInfoEntity device;
    device.id = PosFixture::kPosDevice;
    device.storeId = "";
    device.name = "Caja 1";
    run(fx.c.read(deviceInfoProvider).save(device));
    EXPECT_TRUE(waitUntil([&] { return tiles->state().hasValue(); }));
    EXPECT_TRUE(run(tiles->loaded()).isEmpty());  // a terminal without a shop

    run(fx.c.read(deviceInfoProvider).selectStore(StoreEntity{.id = QString::fromLatin1(PosFixture::kPosStore),
                                                              .name = QString("Tienda")}));
    // hasValue() alone could be met by the empty list left from the previous step, so the wait
    // also asks for a tile.
    EXPECT_TRUE(waitUntil([&] { return tiles->state().hasValue() && !tiles->state().value().isEmpty(); }));
    EXPECT_EQ(lookupIdsOf(tiles->state().value()), QStringList{"pin"});

    auto selected = fx.c.read(posSelectedCategoryProvider, 0);
    EXPECT_EQ(selected->state(), std::nullopt);
    selected->select(QString("Bebidas"));
    // A second read sees the choice made through the first handle, so both share one state.
    EXPECT_EQ(fx.c.read(posSelectedCategoryProvider, 0)->state(), "Bebidas");
}

}  // namespace pos_lookups_test
