/*
 * Exercises the DAO for sales and their lines on a new database file per test, following a sale
 * from open through completed or voided to uploaded. Sales are created in a chosen state, lines
 * are attached by sale id, and the queries for the open sale, the upload outbox, the last sale and
 * the best sellers are checked against rows that each miss one condition. Two tests watch live
 * queries, which deliver their results later and so are polled. The last test needs no database
 * and checks how a line's display name is chosen.
 */
#include "database/app_database.h"
#include "database/daos/local_sales_dao.h"
#include "database/extensions/local_sale_item_x.h"
#include "support/run_task.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

namespace palvenor {
namespace {

using namespace palvenor::db;

using test::run;
using test::waitUntil;

QDateTime localSalesAt(int h, int mi, int s = 0) {
    return QDateTime(QDate(2026, 3, 2), QTime(h, mi, s), Qt::LocalTime);
}

// Leaves soldAt absent, so a sale built here has no sale time until the caller sets one. Both
// timestamps start out equal, which lets a test see that a later write has moved updatedAt.
LocalSalesCompanion sale(const QString& id, const QDateTime& created, const QString& device = "dev-1",
                         const QString& store = "store-1") {
    return {.id = id,
            .storeId = store,
            .deviceId = device,
            .shiftLocalId = std::nullopt,
            .status = QString(LocalSalesDao::kActive),
            .totalCents = 0,
            .taxCents = 0,
            .discountCents = 0,
            .syncStatus = QString(LocalSalesDao::kSyncPending),
            .createdAt = created,
            .updatedAt = created};
}

// Keeps the line total consistent with a unit price of 1000: a quantity of 3 gives 3000. An empty
// productId is possible and is used for service lines.
LocalSaleItemsCompanion line(const QString& id, const QString& saleId, const QString& productId, qint64 quantity,
                             const QDateTime& created) {
    return {.id = id,
            .saleId = saleId,
            .productId = productId,
            .productName = "Producto " + productId,
            .productSku = "SKU-" + productId,
            .serviceId = std::nullopt,
            .serviceName = std::nullopt,
            .unitPriceCents = 1000,
            .quantity = quantity,
            .lineTotalCents = 1000 * quantity,
            .createdAt = created};
}

// Seconds since the epoch bracketing a call that writes "now".
struct Clock {
    // Taken when the object is created, so a Clock has to be declared before the write it is meant
    // to cover.
    qint64 before = QDateTime::currentSecsSinceEpoch();
    bool covers(const std::optional<QDateTime>& t) const {
        // Works in whole seconds with both ends included, so a write within the same second as the
        // start still counts. The upper end is read at the time of the check, which lets one Clock
        // cover several writes. A null time is never covered.
        return t && t->toSecsSinceEpoch() >= before && t->toSecsSinceEpoch() <= QDateTime::currentSecsSinceEpoch();
    }
};

class LocalSalesDaoTest : public ::testing::Test {
protected:
    // A sale in the given state, created at the given time.
    void addSale(const QString& id, const QString& status, const QString& sync, const QDateTime& created,
                 const QString& device = "dev-1", const QString& store = "store-1") {
        auto c = sale(id, created, device, store);
        c.status = status;
        c.syncStatus = sync;
        // Completed and voided sales get their creation time as sale time, while active ones stay
        // without. Tests that order by sale time can therefore steer it through the created
        // argument.
        if (status != LocalSalesDao::kActive) c.soldAt = created;
        run(dao.createSale(c));
    }
    // Keeps the order of the query result, because the outbox test checks the order as well as the
    // content.
    QStringList ids(const QList<LocalSaleWithItems>& sales) {
        QStringList out;
        for (const auto& s : sales) out.append(s.sale.id);
        return out;
    }

    test::TempRoot root;
    // Needs root for its path and must exist before dao is bound, so the order of these three
    // members matters.
    AppDatabase db{root.file("sales.sqlite")};
    LocalSalesDao& dao = db.dao<LocalSalesDao>();
};

TEST_F(LocalSalesDaoTest, CreateSaleStoresDefaultsAndRefusesDuplicatesAndMissingColumns) {
    // Gives just the columns that have no default, and createSale hands back the id it stored.
    EXPECT_EQ(run(dao.createSale(LocalSalesCompanion{.id = "s1",
                                                     .storeId = "store-1",
                                                     .deviceId = "dev-1",
                                                     .createdAt = localSalesAt(10, 0),
                                                     .updatedAt = localSalesAt(10, 0)})),
              "s1");
    const auto s = run(dao.getById("s1"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->status, "active");
    EXPECT_EQ(s->syncStatus, "pending");
    EXPECT_EQ(s->docType, "boleta_afecta");
    EXPECT_EQ(s->totalCents, 0);
    EXPECT_EQ(s->totalNetCents, 0);
    EXPECT_EQ(s->shiftLocalId, std::nullopt);
    EXPECT_EQ(s->soldAt, std::nullopt);

    // A second row with the same id is refused and the first stays as it was.
    auto dup = sale("s1", localSalesAt(11, 0), "dev-2");
    EXPECT_THROW(run(dao.createSale(dup)), DatabaseError);
    EXPECT_EQ(run(dao.getById("s1"))->deviceId, "dev-1");

    // Required columns are checked before any SQL, each one named.
    try {
        run(dao.createSale(LocalSalesCompanion{.id = "s2", .storeId = "store-1"}));
        // Reached only if nothing was thrown. FAIL records the error and leaves the test at once.
        FAIL() << "insert without required columns was accepted";
    } catch (const InvalidDataError& e) {
        // Lists every absent required column in one go, not just the first one found. Columns with
        // defaults, such as status and the totals, are not in it.
        EXPECT_EQ(e.missingColumns(), (QStringList{"device_id", "created_at", "updated_at"}));
    }
    EXPECT_FALSE(run(dao.getById("s2")));
    EXPECT_FALSE(run(dao.getById("nope")));
}

TEST_F(LocalSalesDaoTest, FindActiveSaleGivesTheNewestOpenSaleOfTheTerminalWithItsLinesOldestFirst) {
    EXPECT_FALSE(run(dao.findActiveSale("dev-1")));
    // At 12:00 this is newer than every other sale in the test, so a query that ignored the device
    // would pick it.
    addSale("other-device", LocalSalesDao::kActive, LocalSalesDao::kSyncPending, localSalesAt(12, 0), "dev-2");
    EXPECT_FALSE(run(dao.findActiveSale("dev-1")));  // never another terminal's sale

    addSale("old", LocalSalesDao::kActive, LocalSalesDao::kSyncPending, localSalesAt(9, 0));
    addSale("new", LocalSalesDao::kActive, LocalSalesDao::kSyncPending, localSalesAt(10, 0));
    // Newer than "new" (11:00 against 10:00) but completed, so its status alone keeps it from
    // being chosen.
    addSale("done", LocalSalesDao::kCompleted, LocalSalesDao::kSyncPending, localSalesAt(11, 0));
    auto open = run(dao.findActiveSale("dev-1"));
    ASSERT_TRUE(open);
    EXPECT_EQ(open->sale.id, "new");
    EXPECT_TRUE(open->items.isEmpty());

    run(dao.upsertSaleItem(line("l1", "new", "p1", 1, localSalesAt(10, 1))));
    run(dao.upsertSaleItem(line("l2", "new", "p2", 1, localSalesAt(10, 2))));
    run(dao.upsertSaleItem(line("l3", "new", "p3", 1, localSalesAt(10, 3))));
    // Belongs to the older open sale and must not show up among the lines of "new".
    run(dao.upsertSaleItem(line("x1", "old", "p9", 1, localSalesAt(9, 1))));

    // Storing l1 again rewrites it whole and renews its time, so it moves last.
    auto changed = line("l1", "new", "p1", 3, localSalesAt(10, 4));
    changed.manualDiscountCents = 200;
    changed.manualDiscountReason = QString("cliente frecuente");
    run(dao.upsertSaleItem(changed));
    open = run(dao.findActiveSale("dev-1"));
    ASSERT_TRUE(open);
    ASSERT_EQ(open->items.size(), 3);
    EXPECT_EQ(open->items[0].id, "l2");
    EXPECT_EQ(open->items[2].id, "l1");
    EXPECT_EQ(open->items[2].quantity, 3);
    EXPECT_EQ(open->items[2].manualDiscountCents, 200);
    EXPECT_EQ(open->items[2].manualDiscountReason, "cliente frecuente");
    // Both ways of reading the lines must agree in content and in order.
    EXPECT_EQ(run(dao.getItemsForSale("new")), open->items);

    run(dao.deleteItem("l2"));
    run(dao.deleteItem("unknown"));  // no row: nothing happens
    EXPECT_EQ(run(dao.getItemsForSale("new")).size(), 2);
    EXPECT_TRUE(run(dao.getItemsForSale("none")).isEmpty());
}

TEST_F(LocalSalesDaoTest, SaleLinesAreCheckedAndTakeTheirDefaults) {
    // A line of a sale that has no row is stored all the same (the reference is not enforced).
    run(dao.upsertSaleItem(LocalSaleItemsCompanion{.id = "l1",
                                                   .saleId = "no-such-sale",
                                                   .productId = "p1",
                                                   .productName = "Pan",
                                                   .productSku = "PAN",
                                                   .unitPriceCents = 990,
                                                   .lineTotalCents = 990,
                                                   .createdAt = localSalesAt(9, 0)}));
    const auto items = run(dao.getItemsForSale("no-such-sale"));
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].quantity, 1);
    EXPECT_FALSE(items[0].isTaxExempt);
    EXPECT_EQ(items[0].manualDiscountCents, 0);
    EXPECT_EQ(items[0].promoDiscountCents, 0);
    EXPECT_EQ(items[0].weightQty, std::nullopt);

    try {
        // Quantity is left out too, but it is not reported as missing because it defaults to 1.
        run(dao.upsertSaleItem(LocalSaleItemsCompanion{.id = "l2", .saleId = "s1", .productName = "Pan"}));
        FAIL() << "line without required columns was accepted";
    } catch (const InvalidDataError& e) {
        EXPECT_EQ(e.missingColumns(),
                  (QStringList{"product_id", "product_sku", "unit_price_cents", "line_total_cents", "created_at"}));
    }
    // The refused line must not have been stored in part.
    EXPECT_TRUE(run(dao.getItemsForSale("s1")).isEmpty());
}

TEST_F(LocalSalesDaoTest, SaleWritesChangeOnlyTheirColumnsAndUpdatedAt) {
    addSale("s1", LocalSalesDao::kActive, LocalSalesDao::kSyncPending, localSalesAt(9, 0));
    // Started before the first write and used for all later ones, including the void of s2 further
    // down.
    Clock clock;
    // All five amounts differ, so two columns swapped in the update would be noticed. They are
    // expected back exactly as given.
    run(dao.updateSaleTotals("s1", {.totalCents = 11900, .totalNetCents = 5000, .totalExemptCents = 6000,
                                    .taxCents = 900, .discountCents = 100}));
    auto s = *run(dao.getById("s1"));
    EXPECT_EQ(s.totalCents, 11900);
    EXPECT_EQ(s.totalNetCents, 5000);
    EXPECT_EQ(s.totalExemptCents, 6000);
    EXPECT_EQ(s.taxCents, 900);
    EXPECT_EQ(s.discountCents, 100);
    EXPECT_TRUE(clock.covers(s.updatedAt));
    // The creation time must survive the update, unlike updatedAt, which moves to the present.
    EXPECT_EQ(s.createdAt, localSalesAt(9, 0));

    run(dao.setDocType("s1", "factura"));
    run(dao.setCustomer("s1", QString("c-7")));
    s = *run(dao.getById("s1"));
    EXPECT_EQ(s.docType, "factura");
    EXPECT_EQ(s.customerId, "c-7");
    // A null customer is written as null and removes c-7. It does not mean "leave the column
    // alone".
    run(dao.setCustomer("s1", std::nullopt));
    EXPECT_EQ(run(dao.getById("s1"))->customerId, std::nullopt);

    // The sale time comes from the caller here, whereas voidSale below takes the present time
    // itself.
    run(dao.completeSale("s1", localSalesAt(9, 30)));
    s = *run(dao.getById("s1"));
    EXPECT_EQ(s.status, "completed");
    EXPECT_EQ(s.soldAt, localSalesAt(9, 30));
    // Completing a sale must leave the totals stored earlier as they were.
    EXPECT_EQ(s.totalCents, 11900);

    addSale("s2", LocalSalesDao::kActive, LocalSalesDao::kSyncPending, localSalesAt(9, 0));
    run(dao.voidSale("s2"));
    s = *run(dao.getById("s2"));
    EXPECT_EQ(s.status, "voided");
    // Voiding does not touch the sync status. The outbox leaves such a sale out because of its
    // status.
    EXPECT_EQ(s.syncStatus, "pending");
    EXPECT_TRUE(clock.covers(s.soldAt));
    EXPECT_TRUE(clock.covers(s.updatedAt));

    // Unknown ids change nothing and raise nothing.
    run(dao.completeSale("nope", localSalesAt(9, 0)));
    run(dao.markFailed("nope"));
}

TEST_F(LocalSalesDaoTest, OutboxHoldsCompletedSalesWaitingForUploadOldestFirst) {
    struct Case {
        const char* id;
        const char* status;
        const char* sync;
        bool waiting;
    };
    // Goes through the combinations of status and sync state that matter: a sale waits for upload
    // only if it is completed and either pending or failed.
    const Case cases[] = {
        {"completed-pending", LocalSalesDao::kCompleted, LocalSalesDao::kSyncPending, true},
        {"completed-failed", LocalSalesDao::kCompleted, LocalSalesDao::kSyncFailed, true},
        {"completed-synced", LocalSalesDao::kCompleted, LocalSalesDao::kSyncSynced, false},
        {"active-pending", LocalSalesDao::kActive, LocalSalesDao::kSyncPending, false},
        {"active-failed", LocalSalesDao::kActive, LocalSalesDao::kSyncFailed, false},
        {"voided-pending", LocalSalesDao::kVoided, LocalSalesDao::kSyncPending, false},
        {"voided-failed", LocalSalesDao::kVoided, LocalSalesDao::kSyncFailed, false},
    };
    // Created newest first, so the outbox order is not the insertion order.
    int minute = 50;
    for (const auto& c : cases) addSale(c.id, c.status, c.sync, localSalesAt(10, minute--));
    run(dao.upsertSaleItem(line("l1", "completed-pending", "p1", 2, localSalesAt(11, 0))));

    const auto pending = run(dao.findPendingSales());
    EXPECT_EQ(ids(pending), (QStringList{"completed-failed", "completed-pending"}));
    // The outbox entries carry their lines with them. Index 1 is completed-pending, the one sale
    // that was given a line.
    EXPECT_EQ(pending[1].items.size(), 1);
    EXPECT_EQ(run(dao.pendingSyncCount()), 2);
    for (const auto& c : cases) {
        EXPECT_EQ(ids(pending).contains(c.id), c.waiting) << c.id;
    }

    // A failed upload stays in the outbox; an accepted one leaves it.
    run(dao.markFailed("completed-pending"));
    // The count stays at 2 because failed sales are waiting just like pending ones.
    EXPECT_EQ(run(dao.getById("completed-pending"))->syncStatus, "failed");
    EXPECT_EQ(run(dao.pendingSyncCount()), 2);

    Clock clock;
    run(dao.markSynced("completed-pending", QString("srv-1")));
    auto s = *run(dao.getById("completed-pending"));
    EXPECT_EQ(s.syncStatus, "synced");
    EXPECT_EQ(s.serverId, "srv-1");
    // No shift was passed to markSynced, and shiftId reads back as an empty string.
    EXPECT_EQ(s.shiftId, QString(""));
    EXPECT_TRUE(clock.covers(s.updatedAt));

    // An upload accepted without a server id still counts as synced, and the id stays null.
    run(dao.markSynced("completed-failed", std::nullopt));
    s = *run(dao.getById("completed-failed"));
    EXPECT_EQ(s.syncStatus, "synced");
    EXPECT_EQ(s.serverId, std::nullopt);
    EXPECT_TRUE(run(dao.findPendingSales()).isEmpty());
    EXPECT_EQ(run(dao.pendingSyncCount()), 0);
}

TEST_F(LocalSalesDaoTest, LastCompletedSalePutsUnknownSaleTimesLastAndIgnoresOpenAndVoidedSales) {
    EXPECT_FALSE(run(dao.lastCompletedSale()));
    // Completed but without a sale time. Its creation time of 12:00 is later than that of "early",
    // so it would win if creation time were used or if a missing sale time sorted first.
    auto noTime = sale("no-time", localSalesAt(12, 0));
    noTime.status = QString(LocalSalesDao::kCompleted);
    run(dao.createSale(noTime));
    // Another device and another store: the query takes the last completed sale from the whole
    // table.
    addSale("early", LocalSalesDao::kCompleted, LocalSalesDao::kSyncPending, localSalesAt(8, 0), "dev-9", "store-9");
    addSale("active", LocalSalesDao::kActive, LocalSalesDao::kSyncPending, localSalesAt(13, 0));
    addSale("voided", LocalSalesDao::kVoided, LocalSalesDao::kSyncPending, localSalesAt(14, 0));
    EXPECT_EQ(run(dao.lastCompletedSale())->id, "early");

    auto live = dao.watchLastCompletedSale();
    // The outer optional is empty until the live query has delivered its first result. The inner
    // one tells whether there is a completed sale at all.
    ASSERT_TRUE(waitUntil([&] { return live->value().has_value(); }));
    EXPECT_EQ((*live->value())->id, "early");
    addSale("late", LocalSalesDao::kCompleted, LocalSalesDao::kSyncPending, localSalesAt(9, 0));
    // Dereferencing the outer optional relies on the wait above having succeeded. The 9:00 sale
    // time beats the 8:00 of "early".
    ASSERT_TRUE(waitUntil([&] { return *live->value() && (*live->value())->id == "late"; }));
}

TEST_F(LocalSalesDaoTest, WatchPendingSyncCountFollowsTheOutbox) {
    auto live = dao.watchPendingSyncCount();
    // Waits for the first result before writing, so that the later values are changes seen by a
    // running query.
    ASSERT_TRUE(waitUntil([&] { return live->value() == 0; }));
    addSale("a", LocalSalesDao::kActive, LocalSalesDao::kSyncPending, localSalesAt(9, 0));
    addSale("b", LocalSalesDao::kCompleted, LocalSalesDao::kSyncPending, localSalesAt(9, 1));
    // Two sales were added, but only b is completed, so the count settles at 1.
    ASSERT_TRUE(waitUntil([&] { return live->value() == 1; }));
    // Completing a brings it into the outbox beside b. Marking b as synced then takes one out
    // again, so the count goes 1, 2, 1.
    run(dao.completeSale("a", localSalesAt(9, 2)));
    ASSERT_TRUE(waitUntil([&] { return live->value() == 2; }));
    run(dao.markSynced("b", QString("srv-b")));
    ASSERT_TRUE(waitUntil([&] { return live->value() == 1; }));
}

TEST_F(LocalSalesDaoTest, TopSoldProductsCountsUnitsOfCompletedProductLinesOfTheShop) {
    EXPECT_TRUE(run(dao.topSoldProducts("store-1")).isEmpty());
    // Already uploaded, yet its lines count: the ranking looks at the sale's status and store, not
    // at its sync state.
    addSale("c1", LocalSalesDao::kCompleted, LocalSalesDao::kSyncSynced, localSalesAt(9, 0));
    addSale("c2", LocalSalesDao::kCompleted, LocalSalesDao::kSyncPending, localSalesAt(9, 1));
    addSale("open", LocalSalesDao::kActive, LocalSalesDao::kSyncPending, localSalesAt(9, 2));
    addSale("void", LocalSalesDao::kVoided, LocalSalesDao::kSyncPending, localSalesAt(9, 3));
    addSale("elsewhere", LocalSalesDao::kCompleted, LocalSalesDao::kSyncPending, localSalesAt(9, 4), "dev-1", "store-2");

    run(dao.upsertSaleItem(line("a1", "c1", "apple", 2, localSalesAt(9, 0))));
    run(dao.upsertSaleItem(line("a2", "c2", "apple", 1, localSalesAt(9, 1))));
    auto weighed = line("b1", "c1", "bread", 1, localSalesAt(9, 0));
    weighed.weightQty = 2.75;
    weighed.weightUnit = QString("kg");
    run(dao.upsertSaleItem(weighed));  // adds its quantity, not its weight
    run(dao.upsertSaleItem(line("m1", "c2", "milk", 2, localSalesAt(9, 1))));
    // A service line with 50 units and no product id. If it were counted it would lead the ranking
    // and make a fourth entry.
    auto service = line("s1", "c1", "", 50, localSalesAt(9, 0));
    service.serviceId = QString("svc-1");
    service.serviceName = QString("Corte");
    run(dao.upsertSaleItem(service));
    // These three lines carry 100 units each in an open sale, a voided sale and another store's
    // sale. Any one of them would lift bread above the 3 units of apple.
    run(dao.upsertSaleItem(line("o1", "open", "bread", 100, localSalesAt(9, 2))));
    run(dao.upsertSaleItem(line("v1", "void", "bread", 100, localSalesAt(9, 3))));
    run(dao.upsertSaleItem(line("e1", "elsewhere", "bread", 100, localSalesAt(9, 4))));

    QStringList top;
    for (const auto& r : run(dao.topSoldProducts("store-1"))) top.append(r.productId);
    ASSERT_EQ(top.size(), 3);
    EXPECT_EQ(top[0], "apple");  // 3 units
    EXPECT_TRUE(top.contains("milk"));
    EXPECT_TRUE(top.contains("bread"));

    // Adds p0 to p14 with 10 to 24 units, which all outsell apple, milk and bread.
    for (int i = 0; i < 15; ++i) {
        run(dao.upsertSaleItem(line(QString("many-%1").arg(i), "c2", QString("p%1").arg(i), 10 + i, localSalesAt(9, 5))));
    }
    const auto twelve = run(dao.topSoldProducts("store-1"));
    // Of the 18 products now sold only the top 12 are returned, running from p14 with 24 units
    // down to p3 with 13. The products p0 to p2 fall off together with the first three.
    ASSERT_EQ(twelve.size(), 12);
    EXPECT_EQ(twelve.front().productId, "p14");
    EXPECT_EQ(twelve.back().productId, "p3");
}

TEST(LocalSaleItemX, ItemNameIsTheServiceNameOnServiceLinesAndTheProductNameOtherwise) {
    struct Case {
        std::optional<QString> serviceId;
        std::optional<QString> serviceName;
        QString expected;
    };
    // The service id decides alone. With an empty one the service name is ignored, and with a
    // filled one a missing service name gives an empty text and no fallback to "Pan".
    const Case cases[] = {
        {std::nullopt, std::nullopt, "Pan"},
        {QString(""), QString("Corte"), "Pan"},        // an empty service id is a product line
        {QString("svc"), QString("Corte"), "Corte"},
        {QString("svc"), std::nullopt, ""},            // a service line without a stored name
    };
    for (const auto& c : cases) {
        LocalSaleItem item{.productName = "Pan", .serviceId = c.serviceId, .serviceName = c.serviceName};
        EXPECT_EQ(itemName(item), c.expected) << c.serviceId.value_or("<null>").toStdString();
    }
}

}  // namespace
}  // namespace palvenor
