/*
 * Each public method here is one gRPC round trip: it fills a protobuf request with api::wire,
 * hands it to stockCall, and maps the reply to domain entities with the FromWire helpers.
 * stockCall is the single place where a client is built and where an api::GrpcError is caught, so
 * callers meet stock exceptions in its stead. The mapping helpers are shared, so a count or a
 * location is read the same way whichever call returned it. The providers at the end build the
 * data source from the container and put the repository on top of it.
 */
#include "features/stock/data/stock_grpc_datasource.h"

#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/checked_int.h"
#include "core/grpc/clients/stock_client.h"
#include "core/grpc/grpc_error_messages.h"
#include "core/grpc/grpc_providers.h"
#include "core/grpc/wire_text.h"
#include "features/stock/domain/stock_exceptions.h"

#include <utility>

namespace palvenor {

// Leaves by exception in every branch, which stockCall relies on. The cases are gRPC status codes:
// 4 is a passed deadline, 5 not found, 9 a failed precondition, 14 an unavailable service.
// Timeout, not found and unavailable get fixed texts; the server's own message is used only for 9
// and for the codes without a case.
void throwStockError(const api::GrpcError& error) {
    const QString& message = error.message();
    switch (error.code()) {
    case 4:
        throw StockTimeoutException(QString::fromUtf8(api::messages::kTimeout));
    case 5:
        throw StockNotFoundException(QStringLiteral("El producto no tiene inventario en esta tienda."));
    case 9:
        // The server's message wins because it can say which state blocked the operation; the
        // fixed sentence covers an empty message.
        throw StockCountBlockedException(message.isEmpty() ? QStringLiteral("La operación no se puede hacer en este estado.")
                                                           : message);
    case 14:
        throw StockUnavailableException(QString::fromUtf8(api::messages::kUnavailable));
    default:
        // The code is shown only when the server sent no text: code 13 with an empty message reads
        // "Error desconocido (13)".
        throw UnknownStockException(message.isEmpty()
                                        ? QStringLiteral("Error desconocido (%1)").arg(error.code())
                                        : message);
    }
}

namespace {

using Client = api::StockServiceClient;

// One call on a fresh client; a gRPC failure becomes the stock error of its code.
template <class Resp, class Req>
QCoro::Task<Resp> stockCall(Container* container, QCoro::Task<Resp> (Client::*method)(Req), Req request) {
    // Declared before the try so that it outlives the block. The co_return at the end is reached
    // only with a received reply, because the catch branch throws.
    Resp reply;
    try {
        // The client is a local of this coroutine, so it lives in the frame and stays alive while
        // the call is suspended. The container is used through a pointer and must outlive this
        // step.
        Client client(container->read(api::grpcChannelProvider), api::ApiKeyInterceptor::create(*container));
        auto call = (client.*method)(std::move(request));
        // A failure of the call surfaces at this await, inside the try. Exceptions other than
        // GrpcError pass through unmapped.
        reply = co_await call;
    } catch (const api::GrpcError& e) {
        throwStockError(e);
    }
    co_return reply;
}

// An empty or unreadable time becomes the current time, so the entity never carries an invalid
// date. The result keeps the time spec parseStockTime chose, which is UTC for text with an offset;
// localTimeOrNow is the variant that converts.
QDateTime stockTimeOrNow(const std::string& text) {
    return parseStockTime(api::text(text)).value_or(QDateTime::currentDateTime());
}

// Same fallback as stockTimeOrNow, but the result is in local time: "2024-05-01T12:00:00+02:00" is
// parsed to 10:00 UTC and then moved to the zone of this machine.
QDateTime localTimeOrNow(const std::string& text) {
    const auto t = parseStockTime(api::text(text));
    return t ? t->toLocalTime() : QDateTime::currentDateTime();
}

// Used for list rows and for the single item returned by a lookup, a transfer or a threshold
// change. Location stocks keep the order of the reply.
StockItemEntity stockItemFromWire(const ::stock::StockItem& w) {
    StockItemEntity e;
    e.id = api::text(w.id());
    e.storeName = api::text(w.storename());
    e.productId = api::text(w.productid());
    e.productName = api::text(w.productname());
    e.productSku = api::text(w.productsku());
    e.stock = w.stock();
    e.lowStockThreshold = w.lowstockthreshold();
    for (const auto& l : w.locationstocks()) {
        // The braces fill the entity by position: code, name, stock. Swapping the two texts would
        // still compile, and transferError compares the code.
        e.locationStocks.append({api::text(l.locationcode()), api::text(l.locationname()), l.stock()});
    }
    return e;
}

// Serves lists as well as the single location returned by create and update, so a new location
// field has to be added here once.
LocationEntity locationFromWire(const ::stock::Location& w) {
    LocationEntity e;
    e.id = api::text(w.id());
    e.name = api::text(w.name());
    e.code = api::text(w.code());
    e.type = api::text(w.type());
    e.active = w.active();
    e.sortOrder = w.sortorder();
    return e;
}

// Keeps the order of the reply and does not sort by sortOrder or drop inactive locations; an empty
// reply gives an empty list.
QList<LocationEntity> locationsFromWire(const google::protobuf::RepeatedPtrField<::stock::Location>& list) {
    QList<LocationEntity> out;
    for (const auto& l : list) out.append(locationFromWire(l));
    return out;
}

// Shared by the movement list and by createAdjustment, which returns the movement it caused. The
// stock before and after are copied from the reply, not worked out from quantity and direction.
StockMovementEntity movementFromWire(const ::stock::StockMovement& w) {
    StockMovementEntity e;
    e.storeName = api::text(w.storename());
    e.productId = api::text(w.productid());
    e.productName = api::text(w.productname());
    e.productSku = api::text(w.productsku());
    e.typeLabel = api::text(w.typelabel());
    e.direction = w.direction();
    e.quantity = w.quantity();
    e.stockBefore = w.stockbefore();
    e.stockAfter = w.stockafter();
    e.notes = api::text(w.notes());
    // Not converted to local time here; movementTimeLabel and shortMovementTimeLabel do that when
    // they format it.
    e.createdAt = stockTimeOrNow(w.createdat());
    return e;
}

// Used by every call that returns a stock count, so list, detail, review, cancel and apply agree
// on status and times.
StockCountEntity countFromWire(const ::stock::StockCount& w) {
    StockCountEntity e;
    e.id = api::text(w.id());
    e.storeId = api::text(w.storeid());
    // A status text other than "applied" or "cancelled" is read as open.
    e.status = stockCountStatusFromWire(api::text(w.status()));
    e.scopeAllLocations = w.scopealllocations();
    e.createdByName = api::text(w.createdbyname());
    e.createdAt = localTimeOrNow(w.createdat());
    e.appliedByName = api::text(w.appliedbyname());
    // No fallback to the current time here: with an empty or unreadable text appliedAt keeps its
    // initial value, so a count that was not applied gets no invented time.
    if (const auto t = parseStockTime(api::text(w.appliedat()))) e.appliedAt = t->toLocalTime();
    e.locations = locationsFromWire(w.locations());
    e.productCount = w.productcount();
    return e;
}

// Used for the listed lines and for the line that saveStockCountLine gets back. A missing counting
// time becomes the current time.
StockCountLineEntity lineFromWire(const ::stock::StockCountLine& w) {
    StockCountLineEntity e;
    e.id = api::text(w.id());
    e.productId = api::text(w.productid());
    e.productName = api::text(w.productname());
    e.productSku = api::text(w.productsku());
    e.locationId = api::text(w.locationid());
    e.locationName = api::text(w.locationname());
    e.countedQty = w.countedqty();
    e.countedAt = localTimeOrNow(w.countedat());
    return e;
}

}  // namespace

// Requests the first page of 50 rows and does not go on to later pages. The total is the figure of
// the reply, not the number of items mapped, so the two can differ.
QCoro::Task<StockListPage> StockGrpcDatasource::listStock(QString storeId, QString search, QString stockFilter) {
    ::stock::ListStockRequest r;
    r.set_storeid(api::wire(storeId));
    r.set_search(api::wire(search));
    r.set_page(1);
    r.set_pagesize(50);
    r.set_stockfilter(api::wire(stockFilter));
    auto call = stockCall(&m_container, &Client::listStock, std::move(r));
    const auto reply = co_await call;
    StockListPage page;
    for (const auto& i : reply.items()) page.items.append(stockItemFromWire(i));
    page.total = reply.total();
    co_return page;
}

// The three counters are taken from the reply as they are; nothing is derived from the thresholds
// on this side.
QCoro::Task<StockStatsEntity> StockGrpcDatasource::getStockStats(QString storeId) {
    ::stock::GetStockStatsRequest r;
    r.set_storeid(api::wire(storeId));
    auto call = stockCall(&m_container, &Client::getStockStats, std::move(r));
    const auto reply = co_await call;
    StockStatsEntity e;
    e.inStock = reply.instock();
    e.lowStock = reply.lowstock();
    e.outOfStock = reply.outofstock();
    for (const auto& l : reply.locations()) {
        // Filled by position, with the product count before the total stock; both are numbers, so
        // a swap would go unnoticed by the compiler.
        e.locations.append({api::text(l.locationcode()), api::text(l.locationname()), l.productcount(), l.totalstock()});
    }
    co_return e;
}

// A gRPC not-found status arrives as StockNotFoundException. If a reply came without an item,
// protobuf would hand out a default one, giving an entity with an empty id and not an error.
QCoro::Task<StockItemEntity> StockGrpcDatasource::getStockByProduct(QString productId, QString storeId) {
    ::stock::GetStockByProductRequest r;
    r.set_storeid(api::wire(storeId));
    r.set_productid(api::wire(productId));
    auto call = stockCall(&m_container, &Client::getStockByProduct, std::move(r));
    const auto reply = co_await call;
    co_return stockItemFromWire(reply.item());
}

// Takes the id of the stock record but the codes, not the ids, of the two locations. The returned
// item comes from the reply, so the caller need not work out the new location stocks.
QCoro::Task<StockItemEntity> StockGrpcDatasource::transferLocationStock(QString stockId, QString fromLocationCode,
                                                                        QString toLocationCode, qint64 quantity) {
    ::stock::TransferLocationStockRequest r;
    r.set_stockid(api::wire(stockId));
    r.set_fromlocationcode(api::wire(fromLocationCode));
    r.set_tolocationcode(api::wire(toLocationCode));
    // The wire field has 32 bits while the domain uses 64. The check runs before stockCall, so an
    // error from it does not go through throwStockError.
    r.set_quantity(api::checkedInt32(quantity, "quantity"));
    auto call = stockCall(&m_container, &Client::transferLocationStock, std::move(r));
    const auto reply = co_await call;
    co_return stockItemFromWire(reply.item());
}

// The id sent is that of the stock record, not of the product. The new threshold is narrowed to 32
// bits before the call starts.
QCoro::Task<StockItemEntity> StockGrpcDatasource::updateThreshold(QString stockId, qint64 lowStockThreshold) {
    ::stock::UpdateThresholdRequest r;
    r.set_id(api::wire(stockId));
    r.set_lowstockthreshold(api::checkedInt32(lowStockThreshold, "lowStockThreshold"));
    auto call = stockCall(&m_container, &Client::updateThreshold, std::move(r));
    const auto reply = co_await call;
    co_return stockItemFromWire(reply.item());
}

// The page size comes from the query, but the page is fixed at 1, so a caller sees more rows by
// asking for a larger page. As in listStock, the total comes from the reply.
QCoro::Task<MovementPage> StockGrpcDatasource::listMovements(MovementQuery query) {
    ::stock::ListMovementsRequest r;
    r.set_storeid(api::wire(query.storeId));
    r.set_productid(api::wire(query.productId));
    r.set_page(1);
    r.set_pagesize(query.pageSize);
    r.set_search(api::wire(query.search));
    r.set_movementtype(api::wire(query.movementType));
    r.set_datefrom(api::wire(query.dateFrom));
    r.set_dateto(api::wire(query.dateTo));
    auto call = stockCall(&m_container, &Client::listMovements, std::move(r));
    const auto reply = co_await call;
    MovementPage page;
    for (const auto& m : reply.movements()) page.movements.append(movementFromWire(m));
    page.total = reply.total();
    co_return page;
}

QCoro::Task<QList<MovementTypeEntity>> StockGrpcDatasource::listMovementTypes() {
    auto call = stockCall(&m_container, &Client::listMovementTypes, ::stock::ListMovementTypesRequest());
    const auto reply = co_await call;
    QList<MovementTypeEntity> out;
    for (const auto& t : reply.types()) {
        // Positional again: code, label, direction, and whether the type requires a reference.
        out.append({api::text(t.code()), api::text(t.label()), t.direction(), t.requiresref()});
    }
    co_return out;
}

// Returns the movement that records the adjustment, not the stock item; its stockAfter carries the
// resulting stock.
QCoro::Task<StockMovementEntity> StockGrpcDatasource::createAdjustment(AdjustmentRequest request) {
    ::stock::CreateAdjustmentRequest r;
    r.set_storeid(api::wire(request.storeId));
    r.set_productid(api::wire(request.productId));
    r.set_movementtype(api::wire(request.movementType));
    r.set_quantity(api::checkedInt32(request.quantity, "quantity"));
    r.set_notes(api::wire(request.notes));
    r.set_locationid(api::wire(request.locationId));
    auto call = stockCall(&m_container, &Client::createAdjustment, std::move(r));
    const auto reply = co_await call;
    co_return movementFromWire(reply.movement());
}

QCoro::Task<QList<LocationEntity>> StockGrpcDatasource::listLocations(QString storeId, bool includeInactive) {
    ::stock::ListLocationsRequest r;
    r.set_storeid(api::wire(storeId));
    r.set_includeinactive(includeInactive);
    auto call = stockCall(&m_container, &Client::listLocations, std::move(r));
    const auto reply = co_await call;
    co_return locationsFromWire(reply.locations());
}

// Of the shared LocationFields, id and active are not sent when creating; the returned entity
// brings both from the reply.
QCoro::Task<LocationEntity> StockGrpcDatasource::createLocation(LocationFields fields) {
    ::stock::CreateLocationRequest r;
    r.set_storeid(api::wire(fields.storeId));
    r.set_name(api::wire(fields.name));
    r.set_code(api::wire(fields.code));
    r.set_type(api::wire(fields.type));
    r.set_sortorder(fields.sortOrder);
    auto call = stockCall(&m_container, &Client::createLocation, std::move(r));
    const auto reply = co_await call;
    co_return locationFromWire(reply.location());
}

// Here the id selects the location and active is sent, while storeId is not. All the sent fields
// are set together, so the caller must fill in unchanged values too.
QCoro::Task<LocationEntity> StockGrpcDatasource::updateLocation(LocationFields fields) {
    ::stock::UpdateLocationRequest r;
    r.set_id(api::wire(fields.id));
    r.set_name(api::wire(fields.name));
    r.set_code(api::wire(fields.code));
    r.set_type(api::wire(fields.type));
    r.set_sortorder(fields.sortOrder);
    r.set_active(fields.active);
    auto call = stockCall(&m_container, &Client::updateLocation, std::move(r));
    const auto reply = co_await call;
    co_return locationFromWire(reply.location());
}

QCoro::Task<QList<LocationEntity>> StockGrpcDatasource::reorderLocations(QString storeId, QStringList locationIds) {
    ::stock::ReorderLocationsRequest r;
    r.set_storeid(api::wire(storeId));
    // The repeated field keeps the order of the list, and that order is what the request conveys.
    for (const QString& id : locationIds) r.add_locationids(api::wire(id));
    auto call = stockCall(&m_container, &Client::reorderLocations, std::move(r));
    const auto reply = co_await call;
    co_return locationsFromWire(reply.locations());
}

// Like listStock, this reads one page of 50 and takes the total from the reply.
QCoro::Task<StockCountList> StockGrpcDatasource::listStockCounts(QString storeId, QString status) {
    ::stock::ListStockCountsRequest r;
    r.set_storeid(api::wire(storeId));
    r.set_status(api::wire(status));
    r.set_page(1);
    r.set_pagesize(50);
    auto call = stockCall(&m_container, &Client::listStockCounts, std::move(r));
    const auto reply = co_await call;
    StockCountList page;
    for (const auto& c : reply.counts()) page.counts.append(countFromWire(c));
    page.total = reply.total();
    co_return page;
}

QCoro::Task<StockCountEntity> StockGrpcDatasource::getStockCount(QString id) {
    ::stock::GetStockCountRequest r;
    r.set_id(api::wire(id));
    auto call = stockCall(&m_container, &Client::getStockCount, std::move(r));
    const auto reply = co_await call;
    co_return countFromWire(reply.count());
}

QCoro::Task<StockCountEntity> StockGrpcDatasource::createStockCount(QStringList locationIds, QString notes,
                                                                    QString storeId) {
    ::stock::CreateStockCountRequest r;
    r.set_storeid(api::wire(storeId));
    // An empty list adds no ids to the request; the scope the server chose comes back in
    // scopeAllLocations and locations.
    for (const QString& id : locationIds) r.add_locationids(api::wire(id));
    r.set_notes(api::wire(notes));
    auto call = stockCall(&m_container, &Client::createStockCount, std::move(r));
    const auto reply = co_await call;
    co_return countFromWire(reply.count());
}

QCoro::Task<StockCountEntity> StockGrpcDatasource::cancelStockCount(QString id) {
    ::stock::CancelStockCountRequest r;
    r.set_id(api::wire(id));
    auto call = stockCall(&m_container, &Client::cancelStockCount, std::move(r));
    const auto reply = co_await call;
    co_return countFromWire(reply.count());
}

QCoro::Task<QList<StockCountLineEntity>> StockGrpcDatasource::listStockCountLines(QString countId) {
    ::stock::ListStockCountLinesRequest r;
    r.set_countid(api::wire(countId));
    auto call = stockCall(&m_container, &Client::listStockCountLines, std::move(r));
    const auto reply = co_await call;
    QList<StockCountLineEntity> out;
    for (const auto& l : reply.lines()) out.append(lineFromWire(l));
    co_return out;
}

// Sends the counted quantity itself, not a difference from the system stock. The line in the reply
// carries the id that deleteStockCountLine needs.
QCoro::Task<StockCountLineEntity> StockGrpcDatasource::saveStockCountLine(QString countId, qint64 countedQty,
                                                                          QString locationId, QString productId) {
    ::stock::SaveStockCountLineRequest r;
    r.set_countid(api::wire(countId));
    r.set_productid(api::wire(productId));
    r.set_locationid(api::wire(locationId));
    r.set_countedqty(api::checkedInt32(countedQty, "countedQty"));
    auto call = stockCall(&m_container, &Client::saveStockCountLine, std::move(r));
    const auto reply = co_await call;
    co_return lineFromWire(reply.line());
}

QCoro::Task<void> StockGrpcDatasource::deleteStockCountLine(QString countId, QString lineId) {
    ::stock::DeleteStockCountLineRequest r;
    r.set_countid(api::wire(countId));
    r.set_lineid(api::wire(lineId));
    auto call = stockCall(&m_container, &Client::deleteStockCountLine, std::move(r));
    // The reply holds nothing the caller gets, but it is still awaited so that a failure reaches
    // the caller and the task ends only after the server answered.
    co_await call;
}

// Gathers the count, its variances with their location breakdown, and the uncounted products from
// one reply. Differences and values are copied, not recomputed, so diffQty here is what
// withDifference and differenceCount later test.
QCoro::Task<StockCountReviewEntity> StockGrpcDatasource::getStockCountReview(QString countId) {
    ::stock::GetStockCountReviewRequest r;
    r.set_countid(api::wire(countId));
    auto call = stockCall(&m_container, &Client::getStockCountReview, std::move(r));
    const auto reply = co_await call;
    StockCountReviewEntity e;
    e.count = countFromWire(reply.count());
    for (const auto& v : reply.variances()) {
        StockCountVarianceEntity ve;
        ve.productId = api::text(v.productid());
        ve.productName = api::text(v.productname());
        ve.countedQty = v.countedqty();
        ve.systemQty = v.systemqty();
        ve.diffQty = v.diffqty();
        ve.hasCost = v.hascost();
        ve.diffValueCents = v.diffvaluecents();
        for (const auto& l : v.locations()) {
            // By position: location name, counted quantity, system quantity.
            ve.locations.append({api::text(l.locationname()), l.countedqty(), l.systemqty()});
        }
        e.variances.append(ve);
    }
    for (const auto& u : reply.uncounted()) {
        e.uncounted.append({api::text(u.productid()), api::text(u.productname()), api::text(u.productsku()), u.systemqty()});
    }
    e.diffValueCents = reply.diffvaluecents();
    e.withoutCost = reply.withoutcost();
    co_return e;
}

// Returns the count as the reply describes it, so the caller can take the new status and appliedAt
// from it without a second request.
QCoro::Task<StockCountEntity> StockGrpcDatasource::applyStockCount(QString countId) {
    ::stock::ApplyStockCountRequest r;
    r.set_countid(api::wire(countId));
    auto call = stockCall(&m_container, &Client::applyStockCount, std::move(r));
    const auto reply = co_await call;
    co_return countFromWire(reply.count());
}

Provider<StockGrpcDatasource> stockGrpcDatasourceProvider(
    "stockGrpcDatasourceProvider", [](Container& c) { return std::make_shared<StockGrpcDatasource>(c); });

// The lambda names the interface as its return type, since the provider hands out StockRepository.
// The repository keeps only a reference to the data source read here, so that object has to live
// at least as long.
Provider<StockRepository> stockRepositoryProvider("stockRepositoryProvider", [](Container& c) -> std::shared_ptr<StockRepository> {
    return std::make_shared<StockRepositoryImpl>(c.read(stockGrpcDatasourceProvider));
});

}  // namespace palvenor
