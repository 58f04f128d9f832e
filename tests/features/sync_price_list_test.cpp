// The price list pull over loopback: the shop's list taken whole or in steps, a changed list taken
// again, and a terminal without a record or a shop without a list left without price rows.

#include "catalog_fixture.h"

#include "database/daos/price_list_dao.h"
#include "database/tables/price_list_items_table.h"
#include "features/device/domain/device_info_provider.h"
#include "features/sync/sync_engine.h"
#include "features/sync/sync_services.h"
#include "pricelist.pb.h"

#include <mutex>


namespace sync_price_list_test {
using namespace palvenor;
using namespace palvenor::test;

// Drives the price list pull through the sync engine against a loopback server and checks three
// things after each run: the outcome, the price rows in the database and the stored watermark. A
// test saves or clears the device record, optionally seeds rows and a watermark, scripts the
// server's answer and then calls pull(). The requests the server recorded show whether the pull
// asked for the whole list (empty watermark) or only for changes since a time. The last test pulls
// nothing and checks the order of the registered entities.
const std::string kSync = "/pricelist.PriceListService/GetPriceListSync";
// The key ends in the shop's id, so it must stay in step with kOrg, which org() returns; otherwise
// the tests would set and read a watermark the pull never touches.
const QString kWatermark = QStringLiteral("price_lists_last_update_at_org-1");

// A non-empty service makes the row a service row whatever product holds. An empty updatedAt
// stands for an entry without an update time.
struct Entry {
    std::string product;
    std::string service;
    qint64 price;
    std::string updatedAt;
};

::pricelist::GetPriceListSyncResponse answer(const std::string& listId, const std::vector<Entry>& entries) {
    ::pricelist::GetPriceListSyncResponse r;
    r.set_pricelistid(listId);
    for (const Entry& e : entries) {
        auto* x = r.add_entries();
        x->set_productid(e.product);
        x->set_serviceid(e.service);
        x->set_unitpricecents(e.price);
        // Integer division drops the fraction: 1190 gives 1000, 990 gives 831. rows() leaves the
        // net price out, so no expectation here depends on it.
        x->set_netpricecents(e.price * 100 / 119);
        x->set_active(true);
        x->set_updatedat(e.updatedAt);
    }
    return r;
}

class PriceListPullTest : public CatalogTest {
protected:
    // The device record is left to each test, because pulling without one is itself a case.
    PriceListPullTest() {
        registerSyncFeature(c);
        signIn();
    }

    // The id saved here is the one the pull sends as its device id; the first test expects "dev-1"
    // in the request.
    void registerDevice() {
        DeviceInfoEntity record;
        record.id = QStringLiteral("dev-1");
        record.storeId = QStringLiteral("s1");
        record.name = QStringLiteral("Caja 1");
        run(c.read(deviceInfoProvider).save(record));
    }

    SyncOutcome pull() { return run(syncEngine(c).runEntity(QStringLiteral("price_lists"), org())).value(); }
    QString org() const { return QString::fromLatin1(kOrg); }
    Preferences& prefs() { return c.read(preferencesProvider); }

    // "list:kind:item:price" of every row, in key order.
    QStringList rows() {
        QStringList out;
        // No filter by shop, so rows of other shops show up too and a test can see that they were
        // left alone.
        for (const PriceListItem& r : run(db().select(priceListItemsTable()))) {
            out.append(r.orgId + QLatin1Char(':') + r.priceListId + QLatin1Char(':') + r.kind + QLatin1Char(':') +
                       r.itemId + QLatin1Char(':') + QString::number(r.unitPriceCents));
        }
        // The select asks for no order, so sorting is what makes the result comparable with a
        // literal list.
        out.sort();
        return out;
    }

    // Each request's watermark, in arrival order.
    std::vector<std::string> watermarksSent() {
        std::vector<std::string> out;
        for (const ReceivedCall& call : server.calls(kSync)) {
            out.push_back(call.as<::pricelist::GetPriceListSyncRequest>().lastupdatedat());
        }
        return out;
    }

    // Writes through the DAO, past the sync, so no watermark comes with the row; tests that need
    // one set it themselves.
    void seed(const QString& orgId, const QString& listId, const QString& item) {
        run(db().dao<PriceListDao>().upsertAll(
            {PriceListItemsCompanion{.orgId = orgId, .kind = QStringLiteral("product"), .itemId = item,
                                     .priceListId = listId, .unitPriceCents = 500, .netPriceCents = 420,
                                     .active = true, .updatedAt = QDateTime::currentDateTime()}}));
    }
};


TEST_F(PriceListPullTest, FirstPullTakesEverythingEvenWithAStoredWatermark) {
    registerDevice();
    prefs().setString(kWatermark, QStringLiteral("2026-05-01T00:00:00.000Z"));
    // The first time is 15:00 UTC on 1 March, the second 09:30 UTC on 2 March. The later one
    // becomes the watermark, rewritten in UTC with milliseconds.
    server.on(kSync, Reply::message(answer("pl-1", {{"p1", "", 1190, "2026-03-01T12:00:00-03:00"},
                                                    {"p1", "sv1", 2380, "2026-03-02T09:30:00Z"}})));
    EXPECT_EQ(pull(), (SyncOutcome{2, std::nullopt}));
    // With no rows stored for the shop, an incremental answer would leave the list incomplete, so
    // the stored May watermark is not sent.
    EXPECT_EQ(watermarksSent(), (std::vector<std::string>{""}));
    EXPECT_EQ(server.lastCall(kSync).as<::pricelist::GetPriceListSyncRequest>().deviceid(), "dev-1");
    // A service entry is keyed by its service id even when a product id comes along.
    EXPECT_EQ(rows(), (QStringList{"org-1:pl-1:product:p1:1190", "org-1:pl-1:service:sv1:2380"}));
    EXPECT_EQ(prefs().getString(kWatermark), QStringLiteral("2026-03-02T09:30:00.000Z"));

    // The next pull asks from there and only adds what changed.
    server.on(kSync, Reply::message(answer("pl-1", {{"p2", "", 990, ""}})));
    EXPECT_EQ(pull(), (SyncOutcome{1, std::nullopt}));
    EXPECT_EQ(watermarksSent().back(), "2026-03-02T09:30:00.000Z");
    // The two rows of the first pull plus p2: an incremental answer with the same list id removes
    // nothing.
    EXPECT_EQ(rows().size(), 3);
    // No update time in an incremental answer keeps the watermark.
    EXPECT_EQ(prefs().getString(kWatermark), QStringLiteral("2026-03-02T09:30:00.000Z"));
}

TEST_F(PriceListPullTest, AnotherListForTheShopIsTakenWholeAndTheOldRowsGo) {
    registerDevice();
    seed(org(), QStringLiteral("pl-old"), QStringLiteral("p-old"));
    // A second shop's row, to show that replacing the list deletes only within the shop being
    // pulled.
    seed(QStringLiteral("org-2"), QStringLiteral("pl-x"), QStringLiteral("p-x"));
    prefs().setString(kWatermark, QStringLiteral("2026-03-01T00:00:00.000Z"));
    // The answer depends on the watermark received. The incremental one names pl-new while the
    // stored row belongs to pl-old, which makes the pull ask again with an empty watermark. Only
    // the full answer holds p2, and the outcome of 2 counts that answer alone, not 1 + 2.
    server.on(kSync, [](const ReceivedCall& call) {
        const bool full = call.as<::pricelist::GetPriceListSyncRequest>().lastupdatedat().empty();
        return Reply::message(full ? answer("pl-new", {{"p1", "", 700, ""}, {"p2", "", 800, ""}})
                                   : answer("pl-new", {{"p1", "", 700, ""}}));
    });
    EXPECT_EQ(pull(), (SyncOutcome{2, std::nullopt}));
    EXPECT_EQ(watermarksSent(), (std::vector<std::string>{"2026-03-01T00:00:00.000Z", ""}));
    EXPECT_EQ(rows(), (QStringList{"org-1:pl-new:product:p1:700", "org-1:pl-new:product:p2:800",
                                   "org-2:pl-x:product:p-x:500"}));
    // A full answer without update times leaves no watermark behind.
    EXPECT_FALSE(prefs().contains(kWatermark));
}

TEST_F(PriceListPullTest, NoDeviceRecordOrNoListLeavesNoPriceRows) {
    struct Case {
        const char* name;
        bool device;
        int calls;
    };
    for (const Case& k : {Case{"no device record", false, 0}, Case{"shop without a list", true, 1}}) {
        SCOPED_TRACE(k.name);
        // The server's call count runs on across both cases, so each case compares the difference.
        const int before = server.callCount(kSync);
        if (k.device) {
            registerDevice();
        } else {
            run(c.read(deviceInfoProvider).clear());
        }
        // Seeded again in each round, since the round before ends with the rows and the watermark
        // gone.
        seed(org(), QStringLiteral("pl-1"), QStringLiteral("p1"));
        prefs().setString(kWatermark, QStringLiteral("2026-03-01T00:00:00.000Z"));
        server.on(kSync, Reply::message(answer("", {})));
        // Neither case is an error: the outcome has zero entries and no text, yet the old prices
        // are removed.
        EXPECT_EQ(pull(), (SyncOutcome{0, std::nullopt}));
        EXPECT_EQ(server.callCount(kSync) - before, k.calls);
        EXPECT_EQ(rows(), QStringList{});
        EXPECT_FALSE(prefs().contains(kWatermark));
    }
}

TEST_F(PriceListPullTest, ServerFailuresGiveThePriceListTextAndKeepRowsAndWatermark) {
    registerDevice();
    seed(org(), QStringLiteral("pl-1"), QStringLiteral("p1"));
    prefs().setString(kWatermark, QStringLiteral("2026-03-01T00:00:00.000Z"));
    // Status 14 is gRPC's UNAVAILABLE. Its message is empty, so the text expected below has to
    // come from the client.
    server.on(kSync, Reply::status(14, ""));
    EXPECT_EQ(pull(), (SyncOutcome{0, QStringLiteral("No se pudo conectar con el servidor.")}));
    EXPECT_EQ(rows(), QStringList{"org-1:pl-1:product:p1:500"});
    EXPECT_EQ(prefs().getString(kWatermark), QStringLiteral("2026-03-01T00:00:00.000Z"));
}

TEST_F(PriceListPullTest, PriceListsFollowPromotionsInTheRegistry) {
    QStringList names;
    for (const SyncablePtr& s : syncEngine(c).syncables()) names.append(s->entity());
    // indexOf gives -1 for a missing name, so an unregistered price_lists fails here: the right
    // side is never below 0.
    EXPECT_EQ(names.indexOf(QStringLiteral("price_lists")), names.indexOf(QStringLiteral("promotions")) + 1);
    EXPECT_EQ(names.indexOf(QStringLiteral("org_config")), names.indexOf(QStringLiteral("price_lists")) + 1);
}

}  // namespace sync_price_list_test
