// The stock data source against a loopback server: what the calls send, how answers become
// entities, and the stock error of every failure.

#include "../catalog_fixture.h"

#include "features/stock/data/stock_grpc_datasource.h"
#include "features/stock/domain/stock_exceptions.h"
#include "stock.pb.h"

namespace stock_datasource_test {

using namespace palvenor;
using namespace palvenor::test;

// Runs the stock data source against a scripted server. A test sets the reply for a method path
// with server.on, runs the call to its end, then checks the entity that comes back and, where it
// matters, the request the server recorded. These paths have the gRPC form /package.Service/Method
// and tie the scripted replies to the recorded calls. Failures go through stockFailureOf, which
// turns an exception into one text that can be compared.
const std::string kListStock = "/stock.StockService/ListStock";
const std::string kByProduct = "/stock.StockService/GetStockByProduct";
const std::string kGetCount = "/stock.StockService/GetStockCount";
const std::string kMovements = "/stock.StockService/ListMovements";
const std::string kLines = "/stock.StockService/ListStockCountLines";

class StockDatasourceTest : public CatalogTest {
protected:
    StockGrpcDatasource& ds() { return c.read(stockGrpcDatasourceProvider); }
};

// Runs the task inside the try, so an exception raised while it is awaited is caught here. The
// prefix names the exception type, which lets one comparison check type and message together. A
// call that succeeds or throws something else gives a text in angle brackets, which matches no
// expected row.
QString stockFailureOf(QCoro::Task<StockItemEntity>&& task) {
    try {
        run(std::move(task));
    } catch (const StockTimeoutException& e) {
        return QStringLiteral("timeout:") + e.message();
    } catch (const StockNotFoundException& e) {
        return QStringLiteral("notfound:") + e.message();
    } catch (const StockCountBlockedException& e) {
        return QStringLiteral("blocked:") + e.message();
    } catch (const StockUnavailableException& e) {
        return QStringLiteral("unavailable:") + e.message();
    } catch (const UnknownStockException& e) {
        return QStringLiteral("unknown:") + e.message();
    } catch (...) {
        return QStringLiteral("<other>");
    }
    return QStringLiteral("<no failure>");
}

TEST_F(StockDatasourceTest, EveryStatusBecomesItsStockError) {
    struct Case {
        int code;
        std::string message;
        const char* expected;
    };
    // The codes are gRPC status numbers. For 4 (deadline exceeded), 5 (not found) and 14
    // (unavailable) the server's message is replaced by a fixed text. For 9 (failed precondition)
    // and the remaining codes the server's message is shown if there is one; without it, 9 has its
    // own text and the others name the code, so 7 with "" gives "Error desconocido (7)".
    const Case cases[] = {
        {4, "", "timeout:La solicitud tardó demasiado. Intenta de nuevo."},
        {4, "deadline", "timeout:La solicitud tardó demasiado. Intenta de nuevo."},
        {5, "no stock row", "notfound:El producto no tiene inventario en esta tienda."},
        {9, "El inventario ya fue aplicado.", "blocked:El inventario ya fue aplicado."},
        {9, "", "blocked:La operación no se puede hacer en este estado."},
        {14, "down", "unavailable:No se pudo conectar con el servidor."},
        {7, "", "unknown:Error desconocido (7)"},
        {6, "Ya existe", "unknown:Ya existe"},
        {6, "", "unknown:Error desconocido (6)"},
        {3, "Cantidad inválida.", "unknown:Cantidad inválida."},
    };
    for (const Case& k : cases) {
        server.on(kByProduct, Reply::status(k.code, k.message));
        // One call stands for the mapping; the ids are arbitrary because the scripted reply does
        // not depend on them.
        EXPECT_EQ(stockFailureOf(ds().getStockByProduct(QStringLiteral("p-1"), QStringLiteral("s-1"))),
                  QString::fromUtf8(k.expected))
            << k.code << " " << k.message;
    }
}

TEST_F(StockDatasourceTest, ListStockAsksForTheFirstFiftyAndMapsTheItems) {
    ::stock::ListStockResponse reply;
    auto* item = reply.add_items();
    item->set_id("st-1");
    item->set_storename("Providencia");
    item->set_productid("p-1");
    item->set_productname("Queso");
    item->set_productsku("QUE-1");
    item->set_stock(1500);
    item->set_lowstockthreshold(1000);
    auto* l = item->add_locationstocks();
    l->set_locationcode("BOD");
    l->set_locationname("Bodega");
    l->set_stock(1500);
    // Larger than the single item sent, to show that the total comes from the reply and is not the
    // number of items on the page.
    reply.set_total(75);
    server.on(kListStock, Reply::message(reply));
    const StockListPage page = run(ds().listStock(QStringLiteral("s-1"), QStringLiteral(" que "), QStringLiteral("low_stock")));
    const auto sent = server.lastCall(kListStock).as<::stock::ListStockRequest>();
    EXPECT_EQ(sent.storeid(), "s-1");
    // The search text goes out as given, spaces included; trimming is not done at this level.
    EXPECT_EQ(sent.search(), " que ");
    EXPECT_EQ(sent.stockfilter(), "low_stock");
    // The caller passed neither value: the data source fills in the first page and a size of 50.
    EXPECT_EQ(sent.page(), 1);
    EXPECT_EQ(sent.pagesize(), 50);
    ASSERT_EQ(page.items.size(), 1);
    EXPECT_EQ(page.total, 75);
    // Comparing whole entities covers the nested location stock too. The values follow the
    // entity's field order, with stock 1500 before threshold 1000.
    const StockItemEntity expected{QStringLiteral("st-1"), QStringLiteral("Providencia"), QStringLiteral("p-1"),
                                   QStringLiteral("Queso"), QStringLiteral("QUE-1"), 1500, 1000,
                                   {{QStringLiteral("BOD"), QStringLiteral("Bodega"), 1500}}};
    EXPECT_EQ(page.items[0], expected);
}

TEST_F(StockDatasourceTest, ACountTakesItsStatusScopeAndLocalTimes) {
    ::stock::StockCountResponse reply;
    auto* count = reply.mutable_count();
    count->set_id("c-1");
    count->set_status("applied");
    count->set_createdat("2026-03-07T17:05:00Z");
    // Empty although the status is "applied": the status is taken from its own field and not
    // worked out from this time.
    count->set_appliedat("");
    count->set_productcount(4);
    auto* loc = count->add_locations();
    loc->set_id("l-1");
    loc->set_name("Bodega");
    server.on(kGetCount, Reply::message(reply));
    const StockCountEntity entity = run(ds().getStockCount(QStringLiteral("c-1")));
    EXPECT_EQ(server.lastCall(kGetCount).as<::stock::GetStockCountRequest>().id(), "c-1");
    EXPECT_EQ(entity.status, StockCountStatus::applied);
    EXPECT_EQ(entity.createdAt.timeSpec(), Qt::LocalTime);
    // 17:05 UTC is 14:05 local time, as the tests run in America/Santiago, three hours behind UTC
    // on that date.
    EXPECT_EQ(entity.createdAt.toString(QStringLiteral("dd/MM HH:mm")), QStringLiteral("07/03 14:05"));
    // An empty time here means "not applied" and stays without a value, unlike the times of
    // movements and lines, which fall back to now.
    EXPECT_FALSE(entity.appliedAt.has_value());
    EXPECT_EQ(entity.scopeLabel(), QStringLiteral("Bodega"));
    EXPECT_EQ(entity.productCount, 4);
}

// Covers both kinds of unreadable time, text that is no date for a movement and an empty string
// for a count line; neither may make the call fail.
TEST_F(StockDatasourceTest, UnreadableTimesBecomeNow) {
    ::stock::ListMovementsResponse movements;
    movements.add_movements()->set_createdat("not a time");
    server.on(kMovements, Reply::message(movements));
    ::stock::ListStockCountLinesResponse lines;
    lines.add_lines()->set_countedat("");
    server.on(kLines, Reply::message(lines));
    // Taken before the calls and moved back one second, so a fallback time still passes if it
    // loses its milliseconds.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    MovementQuery q;
    q.storeId = QStringLiteral("s-1");
    q.pageSize = 20;
    q.productId = QStringLiteral("p-1");
    const MovementPage page = run(ds().listMovements(q));
    const auto sent = server.lastCall(kMovements).as<::stock::ListMovementsRequest>();
    EXPECT_EQ(sent.pagesize(), 20);
    // The query sets no page, so this is the default of 1.
    EXPECT_EQ(sent.page(), 1);
    EXPECT_EQ(sent.productid(), "p-1");
    // The search field is present in the request even though this query sets no search text.
    EXPECT_TRUE(sent.has_search());
    EXPECT_GE(page.movements.at(0).createdAt, before);
    EXPECT_GE(run(ds().listStockCountLines(QStringLiteral("c-1"))).at(0).countedAt, before);
}

}  // namespace stock_datasource_test
