// The sale upload against a real TLS server on loopback: what one request carries, what each
// answer leaves in the sale rows, that a sale refused for good waits instead of being re-sent,
// and that a stuck server ends the call at its deadline.

#include "../cash/cash_fixture.h"

#include "database/daos/local_sales_dao.h"
#include "database/tables/local_sale_items_table.h"
#include "database/tables/local_sale_promotion_items_table.h"
#include "database/tables/local_sale_promotions_table.h"
#include "features/pos/data/datasources/sale_grpc_datasource.h"
#include "features/pos/data/services/sale_sync_service.h"
#include "features/pos/presentation/providers/sale_sync_notifier.h"
#include "features/sync/sync_services.h"
#include "database/tables/app_status_table.h"
#include "sale.pb.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <atomic>
#include <map>
#include <mutex>

namespace palvenor::test {
namespace pos_sale_upload_test {

const std::string kSaleUploadPath = "/sale.SaleService/CreateSale";

// Answers each sale by its local id: the status given to it, else its server id "srv-<local id>".
struct SaleUploadScript {
    std::mutex mutex;
    std::map<std::string, int> statusById;
    std::chrono::milliseconds delay{0};

    void set(const QString& localId, int status) {
        std::lock_guard lock(mutex);
        statusById[localId.toStdString()] = status;
    }
};

class SaleUploadTest : public ::testing::Test {
protected:
    SaleUploadTest() {
        auto s = script;
        f.server.on(kSaleUploadPath, [s](const ReceivedCall& call) {
            const auto r = call.as<sale::CreateSaleRequest>();
            std::lock_guard lock(s->mutex);
            if (auto it = s->statusById.find(r.localid()); it != s->statusById.end()) {
                return Reply::status(it->second, it->second == 3 ? "total inválido" : "");
            }
            sale::CreateSaleResponse reply;
            reply.set_id("srv-" + r.localid());
            return Reply::message(reply).after(s->delay);
        });
        f.c.overrideWith(saleSyncServiceProvider, [this](Container& c) {
            return std::make_shared<SaleSyncService>(c, [this] { return clock; });
        });
        f.signIn();
        f.registerDevice();
    }

    // A sale row with one unit line, oldest first by the given minute.
    void addSale(const QString& id, const QString& status, int minute, const QString& sync = QStringLiteral("pending")) {
        const QDateTime at = f.now.addSecs(minute * 60);
        run(f.db().insert(localSalesTable(), LocalSalesCompanion{.id = id,
                                                                 .storeId = QStringLiteral("store-1"),
                                                                 .deviceId = QStringLiteral("dev-1"),
                                                                 .status = status,
                                                                 .totalCents = 100000,
                                                                 .soldAt = at,
                                                                 .syncStatus = sync,
                                                                 .createdAt = at,
                                                                 .updatedAt = at}));
        run(f.db().insert(localSaleItemsTable(), LocalSaleItemsCompanion{.id = id + QStringLiteral("-l1"),
                                                                         .saleId = id,
                                                                         .productId = QStringLiteral("p1"),
                                                                         .productName = QStringLiteral("Pan"),
                                                                         .productSku = QStringLiteral("PAN"),
                                                                         .unitPriceCents = 100000,
                                                                         .quantity = 1,
                                                                         .lineTotalCents = 100000,
                                                                         .createdAt = at}));
    }
    LocalSale saleRow(const QString& id) { return *run(f.db().dao<LocalSalesDao>().getById(id)); }
    bool syncPending() { return run(f.c.read(saleSyncServiceProvider).syncPending()); }

    CashFixture f;
    std::shared_ptr<SaleUploadScript> script = std::make_shared<SaleUploadScript>();
    QDateTime clock = QDateTime(QDate(2026, 3, 5), QTime(13, 0), Qt::UTC);
};

TEST_F(SaleUploadTest, RequestCarriesLinesPaymentsAndPromotionsByPosition) {
    const QDateTime created = f.now;
    run(f.db().insert(localSalesTable(), LocalSalesCompanion{.id = QStringLiteral("s1"),
                                                             .storeId = QStringLiteral("store-1"),
                                                             .deviceId = QStringLiteral("dev-1"),
                                                             .shiftLocalId = QStringLiteral("shift-1"),
                                                             .status = QStringLiteral("completed"),
                                                             .totalCents = 1234500,
                                                             .totalNetCents = 1000000,
                                                             .totalExemptCents = 50000,
                                                             .taxCents = 184500,
                                                             .discountCents = 20000,
                                                             .createdAt = created,
                                                             .updatedAt = created}));
    auto line = [&](const QString& id, int second) {
        return LocalSaleItemsCompanion{.id = id,
                                       .saleId = QStringLiteral("s1"),
                                       .productId = QStringLiteral("p-") + id,
                                       .productName = QStringLiteral("Item"),
                                       .productSku = QStringLiteral("SKU"),
                                       .unitPriceCents = 299000,
                                       .quantity = 2,
                                       .lineTotalCents = 598000,
                                       .createdAt = created.addSecs(second)};
    };
    auto unit = line(QStringLiteral("a-unit"), 0);
    unit.manualDiscountCents = qint64(10000);
    unit.manualDiscountReason = QStringLiteral("daño");
    auto weighed = line(QStringLiteral("b-weighed"), 1);
    weighed.weightQty = 1.25;
    auto weighedNoUnit = line(QStringLiteral("c-noUnit"), 2);
    weighedNoUnit.weightQty = 0.5;
    weighed.weightUnit = QStringLiteral("kg");
    auto hourly = line(QStringLiteral("d-hourly"), 3);
    hourly.serviceId = QStringLiteral("svc-1");
    hourly.serviceName = QStringLiteral("Arriendo");
    hourly.weightQty = 1.5;
    hourly.promoDiscountCents = qint64(5000);
    for (const auto& l : {unit, weighed, weighedNoUnit, hourly}) run(f.db().insert(localSaleItemsTable(), l));
    run(f.db().insert(localPaymentsTable(), LocalPaymentsCompanion{.id = QStringLiteral("pay-1"),
                                                                   .saleId = QStringLiteral("s1"),
                                                                   .method = QStringLiteral("cash"),
                                                                   .amountCents = 1000000,
                                                                   .changeCents = 50000,
                                                                   .createdAt = created}));
    run(f.db().insert(localPaymentsTable(), LocalPaymentsCompanion{.id = QStringLiteral("pay-2"),
                                                                   .saleId = QStringLiteral("s1"),
                                                                   .method = QStringLiteral("card_debit"),
                                                                   .amountCents = 234500,
                                                                   .reference = QStringLiteral("VCH-9"),
                                                                   .createdAt = created}));
    run(f.db().insert(localSalePromotionsTable(), LocalSalePromotionsCompanion{.id = QStringLiteral("sp-1"),
                                                                               .saleId = QStringLiteral("s1"),
                                                                               .promotionId = QStringLiteral("promo-1"),
                                                                               .name = QStringLiteral("2x1"),
                                                                               .rewardType = QStringLiteral("free_items"),
                                                                               .discountCents = 5000,
                                                                               .appliedAt = created}));
    for (const auto& [id, item] : {std::pair{QStringLiteral("spi-1"), QStringLiteral("d-hourly")},
                                   std::pair{QStringLiteral("spi-2"), QStringLiteral("gone-line")}}) {
        run(f.db().insert(localSalePromotionItemsTable(),
                          LocalSalePromotionItemsCompanion{.id = id,
                                                           .salePromotionId = QStringLiteral("sp-1"),
                                                           .saleItemId = item,
                                                           .discountCents = 5000,
                                                           .freeQty = 0.5}));
    }

    EXPECT_TRUE(syncPending());

    const auto r = f.server.lastCall(kSaleUploadPath).as<sale::CreateSaleRequest>();
    EXPECT_EQ(r.localid(), "s1");
    EXPECT_EQ(r.deviceid(), "dev-1");
    EXPECT_EQ(r.totalcents(), 1234500);
    EXPECT_EQ(r.totalnetcents(), 1000000);
    EXPECT_EQ(r.totalexemptcents(), 50000);
    EXPECT_EQ(r.taxcents(), 184500);
    EXPECT_EQ(r.discountcents(), 20000);
    EXPECT_EQ(r.shiftlocalid(), "shift-1");
    EXPECT_EQ(r.customerid(), "");
    // No sale time: the creation time, in UTC with milliseconds.
    EXPECT_EQ(QString::fromStdString(r.soldat()), created.toUTC().toString(Qt::ISODateWithMs));
    EXPECT_TRUE(r.soldat().ends_with('Z'));

    ASSERT_EQ(r.items_size(), 4);
    struct ItemCase {
        std::string productId, serviceId, weightUnit;
        double weightQty;
        qint64 manual, promo;
        std::string reason;
    };
    const ItemCase items[] = {{"p-a-unit", "", "", 0.0, 10000, 0, "daño"},
                              {"p-b-weighed", "", "kg", 1.25, 0, 0, ""},
                              {"p-c-noUnit", "", "unit", 0.5, 0, 0, ""},
                              {"", "svc-1", "hora", 1.5, 0, 5000, ""}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto& it = r.items(i);
        EXPECT_EQ(it.productid(), items[i].productId);
        EXPECT_EQ(it.serviceid(), items[i].serviceId);
        EXPECT_EQ(it.weightunit(), items[i].weightUnit);
        EXPECT_DOUBLE_EQ(it.weightqty(), items[i].weightQty);
        EXPECT_EQ(it.manualdiscountcents(), items[i].manual);
        EXPECT_EQ(it.promodiscountcents(), items[i].promo);
        EXPECT_EQ(it.manualdiscountreason(), items[i].reason);
        EXPECT_EQ(it.quantity(), 2);
        EXPECT_EQ(it.unitpricecents(), 299000);
    }
    ASSERT_EQ(r.payments_size(), 2);
    std::map<std::string, std::pair<qint64, std::string>> payments;
    for (const auto& p : r.payments()) payments[p.method()] = {p.amountcents(), p.reference()};
    EXPECT_EQ(payments["cash"], std::make_pair(qint64(1000000), std::string()));
    EXPECT_EQ(payments["card_debit"], std::make_pair(qint64(234500), std::string("VCH-9")));
    ASSERT_EQ(r.promotions_size(), 1);
    EXPECT_EQ(r.promotions(0).promotionid(), "promo-1");
    EXPECT_EQ(r.promotions(0).rewardtype(), "free_items");
    // The share of the deleted line is dropped; the other names the hourly line's position.
    ASSERT_EQ(r.promotions(0).items_size(), 1);
    EXPECT_EQ(r.promotions(0).items(0).itemindex(), 3);
    EXPECT_DOUBLE_EQ(r.promotions(0).items(0).freeqty(), 0.5);

    const LocalSale stored = saleRow(QStringLiteral("s1"));
    EXPECT_EQ(stored.syncStatus, "synced");
    EXPECT_EQ(stored.serverId, QStringLiteral("srv-s1"));
}

TEST_F(SaleUploadTest, EachAnswerOfTheSecondSaleDecidesTheRun) {
    struct Case {
        int status;
        bool result;
        const char* second;       // sync status of the second sale
        const char* third;        // sync status of the third sale
        const char* secondServer; // server id of the second sale, "" for none
    };
    const Case cases[] = {
        {3, true, "failed", "synced", ""},
        {14, false, "failed", "pending", ""},
        {4, false, "failed", "pending", ""},
        {6, true, "synced", "synced", "conflict-b"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.status);
        const QString suffix = QString::number(k.status);
        const QString a = QStringLiteral("a") + suffix, b = QStringLiteral("b") + suffix, c = QStringLiteral("c") + suffix;
        addSale(a, QStringLiteral("completed"), 0);
        addSale(b, QStringLiteral("completed"), 1);
        addSale(c, QStringLiteral("completed"), 2);
        script->set(b, k.status);
        EXPECT_EQ(syncPending(), k.result);
        EXPECT_EQ(saleRow(a).syncStatus, "synced");
        EXPECT_EQ(saleRow(b).syncStatus, k.second);
        EXPECT_EQ(saleRow(c).syncStatus, k.third);
        const QString expectedServer =
            QString::fromLatin1(k.secondServer).isEmpty() ? QString() : QStringLiteral("conflict-") + b;
        EXPECT_EQ(saleRow(b).serverId.value_or(QString()), expectedServer);
        // Leave the outbox empty for the next case.
        run(f.db().dao<LocalSalesDao>().markSynced(b, QStringLiteral("x")));
        run(f.db().dao<LocalSalesDao>().markSynced(c, QStringLiteral("x")));
    }
}

TEST_F(SaleUploadTest, ARefusedSaleWaitsAndShowsInDiagnosticsInsteadOfBeingResent) {
    addSale(QStringLiteral("bad"), QStringLiteral("completed"), 0);
    script->set(QStringLiteral("bad"), 3);
    EXPECT_TRUE(syncPending());
    EXPECT_TRUE(syncPending());
    EXPECT_EQ(f.server.callCount(kSaleUploadPath), 1);
    const auto refused = f.c.read(saleSyncServiceProvider).refusedSales();
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused[0].saleId, "bad");
    EXPECT_EQ(refused[0].status, 3);
    EXPECT_EQ(refused[0].message, "total inválido");

    // After its wait it is tried again; the waits grow.
    clock = clock.addSecs(61);
    EXPECT_TRUE(syncPending());
    EXPECT_EQ(f.server.callCount(kSaleUploadPath), 2);
    clock = clock.addSecs(61);
    EXPECT_TRUE(syncPending());
    EXPECT_EQ(f.server.callCount(kSaleUploadPath), 2);

    // Once accepted it leaves the outbox and the diagnostics.
    script->set(QStringLiteral("bad"), 0);
    {
        std::lock_guard lock(script->mutex);
        script->statusById.clear();
    }
    clock = clock.addSecs(3600);
    EXPECT_TRUE(syncPending());
    EXPECT_EQ(saleRow(QStringLiteral("bad")).syncStatus, "synced");
    EXPECT_TRUE(f.c.read(saleSyncServiceProvider).refusedSales().isEmpty());
}

TEST_F(SaleUploadTest, OnlyCompletedSalesOfTheOutboxAreSent) {
    EXPECT_TRUE(syncPending());
    EXPECT_EQ(f.server.callCount(kSaleUploadPath), 0);
    addSale(QStringLiteral("open"), QStringLiteral("active"), 0);
    addSale(QStringLiteral("void"), QStringLiteral("voided"), 1);
    addSale(QStringLiteral("done"), QStringLiteral("completed"), 2, QStringLiteral("synced"));
    addSale(QStringLiteral("retry"), QStringLiteral("completed"), 3, QStringLiteral("failed"));
    EXPECT_TRUE(syncPending());
    ASSERT_EQ(f.server.callCount(kSaleUploadPath), 1);
    EXPECT_EQ(f.server.lastCall(kSaleUploadPath).as<sale::CreateSaleRequest>().localid(), "retry");
}

TEST_F(SaleUploadTest, AStuckServerEndsTheCallAtItsDeadline) {
    f.c.overrideWith(saleGrpcDatasourceProvider, [](Container& c) {
        return std::make_shared<SaleGrpcDatasource>(c, std::chrono::milliseconds(300));
    });
    script->delay = std::chrono::milliseconds(5000);
    addSale(QStringLiteral("slow"), QStringLiteral("completed"), 0);
    EXPECT_FALSE(syncPending());
    EXPECT_EQ(saleRow(QStringLiteral("slow")).syncStatus, "failed");
}

}  // namespace
}  // namespace palvenor::test

namespace palvenor::test {
namespace pos_sale_upload_test {

// The runner around the upload: single flight, online only, the status row and the retry.
class SaleSyncRunnerTest : public SaleUploadTest {
protected:
    SaleSyncRunnerTest() {
        f.c.overrideWithValue(isOnlineProvider, std::make_shared<IsOnline>([flag = online] { return flag->load(); }));
        f.c.overrideWith(saleSyncNotifierProvider, [](Container& c) {
            return std::make_shared<SaleSyncNotifier>(c, std::chrono::milliseconds(200));
        });
    }
    ~SaleSyncRunnerTest() override {
        online->store(true);
        script->delay = std::chrono::milliseconds(0);
        waitUntil([this] { return !runner().isBusy() && !runner().retryPending(); });
    }
    SaleSyncNotifier& runner() { return f.c.read(saleSyncNotifierProvider); }
    QString saleStatusRow() {
        for (const AppStatusData& r : run(f.db().select(appStatusTable(), {}))) {
            if (r.code == QLatin1String("SALE_SYNC_STATUS")) return r.status;
        }
        return {};
    }
    std::shared_ptr<std::atomic<bool>> online = std::make_shared<std::atomic<bool>>(true);
};

TEST_F(SaleSyncRunnerTest, OfflineWaitsWithErrorThenOneRunDrainsTheOutbox) {
    online->store(false);
    addSale(QStringLiteral("s1"), QStringLiteral("completed"), 0);
    addSale(QStringLiteral("s2"), QStringLiteral("completed"), 1);
    run(runner().sync());
    EXPECT_EQ(f.server.callCount(kSaleUploadPath), 0);
    EXPECT_EQ(saleStatusRow(), "ERROR");
    EXPECT_TRUE(runner().retryPending());

    online->store(true);
    ASSERT_TRUE(waitUntil([this] { return saleStatusRow() == QLatin1String("OK"); }));
    EXPECT_EQ(f.server.callCount(kSaleUploadPath), 2);
    EXPECT_FALSE(runner().retryPending());
}

TEST_F(SaleSyncRunnerTest, ACallDuringARunReturnsAtOnceAndSendsNothing) {
    script->delay = std::chrono::milliseconds(300);
    addSale(QStringLiteral("s1"), QStringLiteral("completed"), 0);
    auto first = runner().sync();
    ASSERT_TRUE(runner().isBusy());
    run(runner().sync());  // dropped
    EXPECT_TRUE(runner().isBusy());
    run(std::move(first));
    EXPECT_EQ(f.server.callCount(kSaleUploadPath), 1);
    EXPECT_EQ(saleStatusRow(), "OK");
}

}  // namespace
}  // namespace palvenor::test
