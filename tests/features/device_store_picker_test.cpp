/*
 * Drives the store picker dialog as a cashier would: the sheet is opened against a loopback
 * server, its entries are clicked, and the effect is read from the dialog, the device record, the
 * recorded price pulls and the count of move calls. Before each test SetUp scripts both server
 * methods and saves a device that sits in s1; a test that needs a session signs in before opening
 * the sheet. Loading is asynchronous, so tests wait for shownBody to reach the expected state
 * before they touch entries or texts.
 */
#include "device_test_fixture.h"

#include "database/daos/cash_sessions_dao.h"
#include "database/daos/local_sales_dao.h"
#include "features/pos/data/datasources/active_sale_local_datasource.h"
#include "support/view_test_kit.h"
#include "features/device/domain/device_info_provider.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/snack_bar.h"
#include "features/device/presentation/store_picker_sheet.h"
#include "device.pb.h"
#include "store.pb.h"

#include <QAbstractButton>
#include <QLabel>

#include <gtest/gtest.h>

using namespace palvenor;
using namespace palvenor::test;

namespace device_store_picker_test {

const std::string kStores = "/store.StoreService/GetStoresByOrg";
const std::string kMove = "/device.DeviceService/UpdateDeviceStore";

void click(QAbstractButton* button) {
    button->click();
}

class StorePickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::store::GetStoresByOrgResponse shops;
        // Three shops in a fixed order, which is also the order the entries are expected in. Only
        // s2 has an address, so finding Kennedy 9001 in the record proves that the details of s2
        // were stored.
        for (const char* id : {"s1", "s2", "s3"}) {
            auto* s = shops.add_stores();
            s->set_id(id);
            s->set_name(std::string("Tienda ") + id);
            if (std::string(id) == "s2") s->set_address("Kennedy 9001");
        }
        fx.server.on(kStores, Reply::message(shops));
        // An empty reply is enough for an accepted move: the shop id and address checked
        // afterwards come from the picked entry, not from this message.
        fx.server.on(kMove, Reply::message(::device::UpdateDeviceStoreResponse()));
        DeviceInfoEntity record;
        record.id = QStringLiteral("dev-1");
        record.storeId = QStringLiteral("s1");
        run(fx.c.read(deviceInfoProvider).save(record));
    }

    // The caller owns the sheet. It is returned without waiting, so its body may still be loading.
    std::unique_ptr<StorePickerSheet> openSheet() {
        auto sheet = std::make_unique<StorePickerSheet>(fx.c);
        sheet->show();
        return sheet;
    }

    DeviceFixture fx;
};

TEST_F(StorePickerTest, ListsPermittedShopsWithTheCurrentOneChecked) {
    // The session names s2 before s1, yet the entries come out as s1, s2: the permitted ids filter
    // the server's list and do not reorder it. s3 drops out, so three shops give two entries.
    fx.signIn(QStringLiteral("org-1"), {QStringLiteral("s2"), QStringLiteral("s1")});
    auto sheet = openSheet();
    ASSERT_TRUE(waitUntil([&] { return sheet->shownBody() == QStringLiteral("list"); }));
    ASSERT_EQ(sheet->entries().size(), 2);
    EXPECT_EQ(sheet->entries()[0]->objectName(), QStringLiteral("storeEntry_s1"));
    EXPECT_NE(sheet->entries()[0]->findChild<QLabel*>(QStringLiteral("currentStoreCheck")), nullptr);
    EXPECT_EQ(sheet->entries()[1]->findChild<QLabel*>(QStringLiteral("currentStoreCheck")), nullptr);

    // The current shop: no call, the sheet closes.
    click(sheet->entries()[0]);
    ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); }));
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    // The sheet closes after a real move too, so only the call count shows that picking the
    // current shop moved nothing.
    EXPECT_EQ(fx.server.callCount(kMove), 0);

    // Another shop: moved, the check follows the record, the sheet closes.
    sheet = openSheet();
    ASSERT_TRUE(waitUntil([&] { return sheet->shownBody() == QStringLiteral("list"); }));
    click(sheet->entries()[1]);
    ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); }));
    EXPECT_EQ(fx.c.read(deviceInfoProvider).device()->storeId, QStringLiteral("s2"));
    EXPECT_EQ(fx.c.read(deviceInfoProvider).device()->storeAddress, QStringLiteral("Kennedy 9001"));
    // One pull in total over both clicks: picking s1 again added none, the move to s2 added this
    // one.
    EXPECT_EQ(fx.sync->pulls, QStringList{QStringLiteral("price_lists:org-1")});
}

TEST_F(StorePickerTest, RefusalShowsInASnackBarAndTheSheetStays) {
    // No store ids are passed, which means no restriction: all three shops are listed and index 2
    // is s3.
    fx.signIn(QStringLiteral("org-1"));
    run(fx.db().dao<CashSessionsDao>().open(LocalShiftsCompanion{
        .id = QStringLiteral("sh-1"), .storeId = QStringLiteral("s1"), .deviceId = QStringLiteral("dev-1"),
        .cashierId = QStringLiteral("u1"), .cashierName = QStringLiteral("Ana"), .openingCashCents = 0,
        .openedAt = QDateTime::currentDateTimeUtc()}));
    auto sheet = openSheet();
    ASSERT_TRUE(waitUntil([&] { return sheet->shownBody() == QStringLiteral("list"); }));
    ASSERT_EQ(sheet->entries().size(), 3);
    click(sheet->entries()[2]);
    ASSERT_TRUE(waitUntil([&] { return sheet->snackBar()->isVisible(); }));
    EXPECT_EQ(sheet->snackBar()->message(), QStringLiteral("La caja está abierta. Ciérrala antes de cambiar de sucursal."));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(fx.server.callCount(kMove), 0);
}

// A cart rung up in the old shop holds its prices and would be stored under its id: the move is
// refused until the sale is charged or voided. A cart emptied by hand does not hold the move up,
// and its sale row is left behind voided, so the next line starts a sale of the new shop.
TEST_F(StorePickerTest, AnOpenSaleRefusesTheMoveAndAnEmptiedOneIsLeftBehind) {
    fx.signIn(QStringLiteral("org-1"));
    ActiveSaleLocalDatasource& sales = fx.c.read(activeSaleLocalDatasourceProvider);
    CartItemEntity line;
    line.product = ProductEntity{};
    line.product->id = QStringLiteral("p-1");
    line.product->name = QStringLiteral("Pan amasado");
    line.product->unitPriceCents = 150000;
    // The id is kept because findActiveSale no longer returns the sale once it is voided; the last
    // check needs it to reach the row.
    const QString saleId = run(sales.createSaleWithItem(QStringLiteral("dev-1"), std::nullopt, QStringLiteral("s1"), line)).saleId;

    QWidget window;
    window.resize(1366, 768);
    window.show();
    // The window is the sheet's parent, so the sheet must be declared after it. It is then
    // destroyed first; the other way round the window would delete its child and the unique_ptr
    // would delete it again.
    auto sheet = std::make_unique<StorePickerSheet>(fx.c, &window);
    sheet->show();
    ASSERT_TRUE(waitUntil([&] { return sheet->shownBody() == QStringLiteral("list"); }));
    clickInWindow(sheet->entries()[1]);
    ASSERT_TRUE(waitUntil([&] { return sheet->snackBar()->isVisible(); }));
    EXPECT_EQ(sheet->snackBar()->message(),
              QStringLiteral("Hay una venta en curso en esta caja. Cóbrala o anúlala antes de cambiar de sucursal."));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(fx.server.callCount(kMove), 0);
    EXPECT_EQ(fx.c.read(deviceInfoProvider).device()->storeId, QStringLiteral("s1"));
    saveThemedScreenshots(&window, QStringLiteral("store_picker_open_sale"));

    // The cashier takes the last line off: the sale row stays open, empty.
    const auto open = run(fx.db().dao<LocalSalesDao>().findActiveSale(QStringLiteral("dev-1")));
    ASSERT_TRUE(open.has_value());
    run(sales.deleteItem(open->items.first().id));
    // The refusal left the sheet open with its entries in place, so the same entry can be clicked
    // again, and the blockers are looked at anew.
    clickInWindow(sheet->entries()[1]);
    ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); }));
    EXPECT_EQ(fx.c.read(deviceInfoProvider).device()->storeId, QStringLiteral("s2"));
    EXPECT_EQ(run(fx.db().dao<LocalSalesDao>().findActiveSale(QStringLiteral("dev-1"))), std::nullopt);
    EXPECT_EQ(run(fx.db().dao<LocalSalesDao>().getById(saleId))->status, QStringLiteral("voided"));
}

// The server would still answer with three shops; the missing session alone leads to the empty
// body, and not to the error one.
TEST_F(StorePickerTest, WithoutASessionThereIsNothingToPick) {
    auto sheet = openSheet();
    ASSERT_TRUE(waitUntil([&] { return sheet->shownBody() == QStringLiteral("empty"); }));
    EXPECT_EQ(sheet->bodyText(), QStringLiteral("No hay sucursales disponibles"));
}

TEST_F(StorePickerTest, FailedShopListIsShownInTheSheet) {
    fx.signIn(QStringLiteral("org-1"));
    // Replaces the answer from SetUp. It has to come before openSheet, which starts the load.
    fx.server.on(kStores, Reply::status(14));
    auto sheet = openSheet();
    ASSERT_TRUE(waitUntil([&] { return sheet->shownBody() == QStringLiteral("error"); }));
    EXPECT_EQ(sheet->bodyText(), QStringLiteral("Error cargando sucursales: No se pudo conectar con el servidor."));
}

}  // namespace
