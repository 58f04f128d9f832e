/*
 * Checks the rules for moving a terminal to another shop, without any view: which local state
 * blocks the move, what the server's answer does to the device record, and which shops can be
 * picked. A move runs in stages: local blockers are looked at first, then the server is asked, and
 * only an accepted move rewrites the record, clears the organisation's prices and watermark and
 * pulls the prices anew. SetUp signs in and saves a device in s1, so tests start with nothing
 * blocking; the helpers add shifts and sales or turn the outcome of a move into text.
 */
#include "device_test_fixture.h"

#include "database/daos/cash_sessions_dao.h"
#include "database/tables/local_sales_table.h"
#include "database/tables/price_list_items_table.h"
#include "device.pb.h"
#include "features/device/domain/device_exceptions.h"
#include "features/device/domain/device_info_provider.h"
#include "features/device/domain/store_switcher.h"
#include "store.pb.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace palvenor;
using namespace palvenor::test;

namespace device_store_switch_test {

const std::string kMove = "/device.DeviceService/UpdateDeviceStore";
const std::string kStores = "/store.StoreService/GetStoresByOrg";
const QString kWatermark = QStringLiteral("price_lists_last_update_at_org-1");

class StoreSwitchTest : public ::testing::Test {
protected:
    void SetUp() override {
        fx.signIn(QStringLiteral("org-1"));
        DeviceInfoEntity record;
        record.id = QStringLiteral("dev-1");
        record.storeId = QStringLiteral("s1");
        record.storeName = QStringLiteral("Centro");
        record.name = QStringLiteral("Caja 1");
        run(fx.c.read(deviceInfoProvider).save(record));
        // Echoes the ids of the request, so the reply fits whichever shop was asked for. It
        // carries no name or address; those reach the record from the StoreEntity given to
        // switchTo.
        fx.server.on(kMove, [](const ReceivedCall& call) {
            ::device::UpdateDeviceStoreResponse r;
            const auto req = call.as<::device::UpdateDeviceStoreRequest>();
            r.set_deviceid(req.deviceid());
            r.set_storeid(req.storeid());
            return Reply::message(r);
        });
    }

    // A new shift can block in two ways: as an open till when deviceId is dev-1, and as a cash
    // record not yet sent, whichever device it belongs to.
    void openShift(const QString& id, const QString& deviceId) {
        run(fx.db().dao<CashSessionsDao>().open(LocalShiftsCompanion{
            .id = id, .storeId = QStringLiteral("s1"), .deviceId = deviceId, .cashierId = QStringLiteral("u1"),
            .cashierName = QStringLiteral("Ana"), .openingCashCents = 0,
            .openedAt = QDateTime::currentDateTimeUtc()}));
    }
    void completedSales(int count, const QString& syncStatus) {
        for (int i = 0; i < count; ++i) {
            const QDateTime now = QDateTime::currentDateTimeUtc();
            // The sync status is part of the id, so batches of different status do not collide:
            // one failed sale gives sale-failed-0, two pending ones give sale-pending-0 and
            // sale-pending-1. A second batch of the same status would repeat ids.
            run(fx.db().insert(localSalesTable(),
                               LocalSalesCompanion{.id = QStringLiteral("sale-%1-%2").arg(syncStatus).arg(i),
                                                   .storeId = QStringLiteral("s1"), .deviceId = QStringLiteral("dev-1"),
                                                   .status = QStringLiteral("completed"), .syncStatus = syncStatus,
                                                   .createdAt = now, .updatedAt = now}));
        }
    }
    std::optional<QString> blocker() { return run(currentStoreSwitchBlocker(fx.c)); }
    StoreSwitcher& switcher() { return fx.c.read(storeSwitcherProvider); }
    // Turns the outcome of a move into one string. A blocked move gives its bare message, another
    // device error gets a prefix, and a plain return gives the switched marker, even when there
    // was nothing to move.
    QString failure(const StoreEntity& store) {
        try {
            run(switcher().switchTo(store));
        } catch (const StoreSwitchBlockedException& e) {
            return e.message();
        } catch (const DeviceException& e) {
            return QStringLiteral("device:") + e.message();
        }
        return QStringLiteral("<switched>");
    }
    qint64 priceRows() { return run(fx.db().count(priceListItemsTable(), {})); }

    DeviceFixture fx;
    // The name and address differ from the saved record's, so the tests can tell whether all the
    // shop's fields were replaced or just its id.
    const StoreEntity mall{QStringLiteral("s2"), QStringLiteral("Mall"), QStringLiteral("Kennedy 9001"), {}, {}, {}};
};

TEST_F(StoreSwitchTest, BlockersInTheirOrder) {
    EXPECT_EQ(blocker(), std::nullopt);

    completedSales(1, QStringLiteral("failed"));
    EXPECT_EQ(blocker(), QStringLiteral("Hay 1 venta sin enviar al servidor. Espera a que se sincronice."));
    completedSales(2, QStringLiteral("pending"));
    // Failed and pending sales are added up, 1 + 2 = 3, and the wording changes to the plural
    // above one.
    EXPECT_EQ(blocker(), QStringLiteral("Hay 3 ventas sin enviar al servidor. Espera a que se sincronicen."));

    // An open shift of this terminal wins over waiting sales.
    openShift(QStringLiteral("sh-1"), QStringLiteral("dev-1"));
    EXPECT_EQ(blocker(), QStringLiteral("La caja está abierta. Ciérrala antes de cambiar de sucursal."));
    // switchTo applies the same check itself and throws before the server is called, so a caller
    // that did not ask for the blocker first is stopped as well.
    EXPECT_EQ(failure(mall), QStringLiteral("La caja está abierta. Ciérrala antes de cambiar de sucursal."));
    EXPECT_EQ(fx.server.callCount(kMove), 0);
    EXPECT_EQ(fx.c.read(deviceInfoProvider).device()->storeId, QStringLiteral("s1"));
}

TEST_F(StoreSwitchTest, WatchedReasonFollowsTheDeviceRecord) {
    StoreSwitchBlockerState watched(fx.c);
    // The first value is worked out asynchronously. hasValue says that the check has finished; the
    // value inside may still be nullopt, meaning that nothing blocks.
    ASSERT_TRUE(waitUntil([&] { return watched.state().hasValue(); }));
    EXPECT_EQ(watched.state().value(), std::nullopt);

    // New shift records alone do not refresh it; a change of the record does.
    openShift(QStringLiteral("sh-1"), QStringLiteral("dev-1"));
    // Gives a refresh five rounds of the event loop to arrive; without them the unchanged value
    // below would prove little.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(watched.state().value(), std::nullopt);
    // The shop stays the same here. Changing another field of the record is enough to have the
    // blocker worked out again, and that is when the shift opened above is noticed.
    run(fx.c.read(deviceInfoProvider).setEnvironment(QStringLiteral("development")));
    ASSERT_TRUE(waitUntil([&] { return watched.state().hasValue() && watched.state().value().has_value(); }));
    EXPECT_EQ(*watched.state().value(), QStringLiteral("La caja está abierta. Ciérrala antes de cambiar de sucursal."));
}

TEST_F(StoreSwitchTest, UnsentCashRecordsAloneBlock) {
    // Another terminal's shift is not this one's open shift, but its opening is still unsent here.
    openShift(QStringLiteral("sh-9"), QStringLiteral("dev-other"));
    EXPECT_EQ(blocker(), QStringLiteral("Hay movimientos de caja sin enviar al servidor. Espera a que se sincronicen."));
}

TEST_F(StoreSwitchTest, WithoutARecordNothingBlocksAndNothingMoves) {
    run(fx.c.read(deviceInfoProvider).clear());
    openShift(QStringLiteral("sh-1"), QStringLiteral("dev-1"));
    EXPECT_EQ(blocker(), std::nullopt);
    // A plain return is no proof of a move, hence the call count below: without a record switchTo
    // ends before asking the server.
    EXPECT_EQ(failure(mall), QStringLiteral("<switched>"));
    EXPECT_EQ(fx.server.callCount(kMove), 0);
}

TEST_F(StoreSwitchTest, ServerRefusalsKeepTheOldShop) {
    struct Case {
        int code;
        std::string text;
        QString shown;
    };
    // For status 9 the server's own text is shown if it sent one, else a default. Status 14 gets a
    // message about the connection. These arrive as blocked moves, while status 4 arrives as
    // another device error, which the prefix shows.
    const QList<Case> cases = {
        {9, "", QStringLiteral("El terminal tiene una caja abierta.")},
        {9, "Caja abierta en el servidor", QStringLiteral("Caja abierta en el servidor")},
        {14, "", QStringLiteral("Cambiar de sucursal requiere conexión con el servidor.")},
        {4, "", QStringLiteral("device:La solicitud tardó demasiado. Intenta de nuevo.")},
    };
    for (const Case& k : cases) {
        fx.server.on(kMove, Reply::status(k.code, k.text));
        EXPECT_EQ(failure(mall), k.shown) << k.code;
        EXPECT_EQ(fx.c.read(deviceInfoProvider).device()->storeId, QStringLiteral("s1"));
    }
    EXPECT_TRUE(fx.sync->pulls.isEmpty());
}

TEST_F(StoreSwitchTest, AcceptedMoveStoresTheShopAndReloadsPricesFromScratch) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The same item is stored for two organisations, so that clearing too much would show: the row
    // of org-1 must go and the row of org-2 must stay.
    for (const QString& org : {QStringLiteral("org-1"), QStringLiteral("org-2")}) {
        run(fx.db().insert(priceListItemsTable(),
                           PriceListItemsCompanion{.orgId = org, .kind = QStringLiteral("product"),
                                                   .itemId = QStringLiteral("p1"), .priceListId = QStringLiteral("pl-1"),
                                                   .unitPriceCents = 1000, .netPriceCents = 840, .active = true,
                                                   .updatedAt = now}));
    }
    fx.prefs->setString(kWatermark, QStringLiteral("2026-01-01T00:00:00Z"));
    // What the pull finds when it starts.
    qint64 rowsAtPull = -1;
    // Both variables start at values that the checks below reject, -1 and true, so the test also
    // fails if no pull is started.
    bool watermarkAtPull = true;
    // Looks at the state from inside the pull. A look after the move could not tell whether the
    // rows and the watermark were cleared before the pull or after it.
    fx.sync->beforePull = [&](const QString&, const QString&) {
        rowsAtPull = run(fx.db().count(priceListItemsTable(), {db::eq(QStringLiteral("org_id"), QStringLiteral("org-1"))}));
        watermarkAtPull = fx.prefs->contains(kWatermark);
    };

    EXPECT_EQ(failure(mall), QStringLiteral("<switched>"));
    const auto sent = fx.server.lastCall(kMove).as<::device::UpdateDeviceStoreRequest>();
    EXPECT_EQ(sent.deviceid(), "dev-1");
    EXPECT_EQ(sent.storeid(), "s2");

    const DeviceInfoEntity record = *fx.c.read(deviceInfoProvider).device();
    EXPECT_EQ(record.storeId, QStringLiteral("s2"));
    EXPECT_EQ(record.storeName, QStringLiteral("Mall"));
    EXPECT_EQ(record.storeAddress, QStringLiteral("Kennedy 9001"));
    EXPECT_EQ(fx.sync->pulls, QStringList{QStringLiteral("price_lists:org-1")});
    EXPECT_EQ(rowsAtPull, 0);
    EXPECT_FALSE(watermarkAtPull);
    EXPECT_EQ(priceRows(), 1);  // another organisation's prices stay

    // The shop it is in now: no call at all.
    EXPECT_EQ(failure(mall), QStringLiteral("<switched>"));
    EXPECT_EQ(fx.server.callCount(kMove), 1);
}

TEST_F(StoreSwitchTest, SelectableShopsFollowTheSessionsPermittedShops) {
    ::store::GetStoresByOrgResponse shops;
    for (const char* id : {"s1", "s2", "s3"}) {
        auto* s = shops.add_stores();
        s->set_id(id);
        s->set_name(std::string("Tienda ") + id);
    }
    fx.server.on(kStores, Reply::message(shops));
    auto ids = [](const QList<StoreEntity>& list) {
        QStringList out;
        for (const auto& s : list) out << s.id;
        return out;
    };
    // The session from SetUp names no shops, and that means no restriction.
    EXPECT_EQ(ids(run(selectableStores(fx.c))), (QStringList{"s1", "s2", "s3"}));
    fx.signIn(QStringLiteral("org-1"), {QStringLiteral("s3"), QStringLiteral("s1")});
    // The server's order is kept, s1 before s3, though the session names s3 first.
    EXPECT_EQ(ids(run(selectableStores(fx.c))), (QStringList{"s1", "s3"}));
    // The second list was made from the shops already fetched, with the new session's permissions
    // applied to them.
    EXPECT_EQ(fx.server.callCount(kStores), 1);  // once per organisation

    run(fx.c.read(sessionProvider).clear());
    // The fetched shops do not outlast the session for the caller: without one the list is empty.
    EXPECT_TRUE(run(selectableStores(fx.c)).isEmpty());
}

}  // namespace
