/*
 * Talks to the remote price list service and translates between its protobuf messages and the
 * app's own types. A method fills a request, hands it to callPriceLists inside a lambda and
 * converts the reply it awaits. callPriceLists is the one place where a client is made and where
 * gRPC errors turn into price list exceptions. Replies that carry whole lists go through
 * priceListFromProto, pulled entries through entryFromProto. Nothing is kept between calls except
 * the container reference, which must outlive any pending task.
 */
#include "features/price_lists/data/price_list_grpc_datasource.h"

#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/clients/pricelist_client.h"
#include "core/grpc/grpc_error.h"
#include "core/grpc/grpc_providers.h"
#include "features/price_lists/domain/price_list_exceptions.h"
#include "features/promotions/domain/promotion_entity.h"
#include "core/grpc/wire_text.h"

namespace palvenor {

using namespace pricing;

// Maps the standard gRPC status codes: 3 is INVALID_ARGUMENT, 4 DEADLINE_EXCEEDED, 5 NOT_FOUND and
// 14 UNAVAILABLE. Each branch throws, so control never comes back to the caller; a new branch must
// throw as well, or callPriceLists would return an empty reply as if the call had worked.
void throwPriceListError(const api::GrpcError& error) {
    switch (error.code()) {
    case 3:
        throw PriceListInvalidException(error.message().isEmpty() ? QStringLiteral("Lista de precios inválida.")
                                                                  : error.message());
    case 4:
        throw PriceListTimeoutException();
    case 5:
        throw PriceListInvalidException(QStringLiteral("La lista de precios ya no existe."));
    case 14:
        throw PriceListUnavailableException();
    default:
        throw UnknownPriceListException(error.message().isEmpty() ? QStringLiteral("Error desconocido.")
                                                                  : error.message());
    }
}

namespace {

using api::wire;
using api::text;
using api::texts;


// Writes the id to the field of its kind and an empty string to the other, so a message never
// names both a product and a service. It works on any message with these two setters: the item
// price request as well as the upsert and removal elements.
template <class Message>
void setRef(const PriceItemRef& ref, Message* m) {
    m->set_productid(ref.isService ? std::string() : wire(ref.id));
    m->set_serviceid(ref.isService ? wire(ref.id) : std::string());
}

// Runs one call of the price list client, mapping gRPC failures.
template <class Reply, class Call>
QCoro::Task<Reply> callPriceLists(Container& container, Call call) {
    // The client, the lambda and the request captured in it live in this coroutine's frame, so
    // they last until the awaited call ends.
    api::PriceListServiceClient client(container.read(api::grpcChannelProvider),
                                       api::ApiKeyInterceptor::create(container));
    Reply reply;
    try {
        auto task = call(client);
        reply = co_await task;
    } catch (const api::GrpcError& error) {
        // Only GrpcError is translated; other exceptions pass through unchanged.
        throwPriceListError(error);
    }
    co_return reply;
}

}  // namespace

PriceListEntity PriceListGrpcDatasource::priceListFromProto(const ::pricelist::PriceListItem& item) {
    PriceListEntity e;
    e.id = text(item.id());
    e.name = text(item.name());
    e.includeTax = item.pricesincludetax();
    e.storeIds = texts(item.storeids());
    // The count comes from the message itself and is not derived from the entries copied below.
    e.entryCount = item.entrycount();
    for (const auto& entry : item.entries()) {
        PriceListEntryEntity out;
        // An entry with both ids is a service entry.
        out.ref = entry.serviceid().empty() ? PriceItemRef{text(entry.productid()), false}
                                            : PriceItemRef{text(entry.serviceid()), true};
        out.unitPriceCents = entry.unitpricecents();
        out.netPriceCents = entry.netpricecents();
        e.entries.append(std::move(out));
    }
    return e;
}

// Keeps both ids as received, unlike priceListFromProto, which settles on one reference; itemId()
// later prefers the service id.
PriceListEntryDto PriceListGrpcDatasource::entryFromProto(const ::pricelist::PriceListEntry& entry) {
    return {text(entry.productid()), text(entry.serviceid()), entry.unitpricecents(), entry.netpricecents(),
            entry.active(), parseServerTime(text(entry.updatedat()))};
}

QCoro::Task<PriceListEntity> PriceListGrpcDatasource::getPriceList(QString id) {
    ::pricelist::GetPriceListRequest request;
    request.set_id(wire(id));
    auto task = callPriceLists<::pricelist::PriceListResponse>(
        m_container, [request](api::PriceListServiceClient& c) { return c.getPriceList(request); });
    const auto reply = co_await task;
    co_return priceListFromProto(reply.pricelist());
}

QCoro::Task<QList<PriceListEntity>> PriceListGrpcDatasource::listPriceLists() {
    auto task = callPriceLists<::pricelist::ListPriceListsResponse>(
        m_container, [](api::PriceListServiceClient& c) { return c.listPriceLists({}); });
    const auto reply = co_await task;
    QList<PriceListEntity> out;
    for (const auto& item : reply.pricelists()) out.append(priceListFromProto(item));
    co_return out;
}

// The result is built from the server's reply, not from the arguments, so it carries the id that
// PriceListDraft::withCreated takes over.
QCoro::Task<PriceListEntity> PriceListGrpcDatasource::createPriceList(QString name, bool includeTax,
                                                                      QStringList storeIds) {
    ::pricelist::CreatePriceListRequest request;
    request.set_name(wire(name));
    for (const auto& s : storeIds) request.add_storeids(wire(s));
    request.set_pricesincludetax(includeTax);
    auto task = callPriceLists<::pricelist::PriceListResponse>(
        m_container, [request](api::PriceListServiceClient& c) { return c.createPriceList(request); });
    const auto reply = co_await task;
    co_return priceListFromProto(reply.pricelist());
}

// Sends the whole header each time, unchanged fields included, and no entries; prices go through
// setItems.
QCoro::Task<PriceListEntity> PriceListGrpcDatasource::updatePriceList(QString id, QString name, bool includeTax,
                                                                      QStringList storeIds) {
    ::pricelist::UpdatePriceListRequest request;
    request.set_id(wire(id));
    request.set_name(wire(name));
    for (const auto& s : storeIds) request.add_storeids(wire(s));
    request.set_pricesincludetax(includeTax);
    auto task = callPriceLists<::pricelist::PriceListResponse>(
        m_container, [request](api::PriceListServiceClient& c) { return c.updatePriceList(request); });
    const auto reply = co_await task;
    co_return priceListFromProto(reply.pricelist());
}

QCoro::Task<void> PriceListGrpcDatasource::deletePriceList(QString id) {
    ::pricelist::DeletePriceListRequest request;
    request.set_id(wire(id));
    auto task = callPriceLists<::pricelist::DeletePriceListResponse>(
        m_container, [request](api::PriceListServiceClient& c) { return c.deletePriceList(request); });
    // The reply's content is not used, but awaiting it is what lets a failure reach the caller as
    // an exception.
    co_await task;
}

QCoro::Task<PriceListEntity> PriceListGrpcDatasource::setItems(QString priceListId, bool includeTax,
                                                               QList<PriceItemRef> removes,
                                                               QList<std::pair<PriceItemRef, qint64>> upserts) {
    ::pricelist::SetPriceListItemsRequest request;
    request.set_pricelistid(wire(priceListId));
    // Prices arrive in cents, while PriceListDraft::changedPrices gives whole pesos, so its
    // amounts need multiplying by 100 on the way here.
    for (const auto& [ref, cents] : upserts) {
        auto* e = request.add_upserts();
        setRef(ref, e);
        // Only the price that matches the list's tax mode is filled: 119000 goes out as unit
        // 119000 and net 0 for a list with tax, and as unit 0 and net 119000 otherwise.
        // grossListPriceCents reads a 0 the same way, as a price not given.
        e->set_unitpricecents(includeTax ? cents : 0);
        e->set_netpricecents(includeTax ? 0 : cents);
    }
    for (const auto& ref : removes) setRef(ref, request.add_removes());
    auto task = callPriceLists<::pricelist::PriceListResponse>(
        m_container, [request](api::PriceListServiceClient& c) { return c.setPriceListItems(request); });
    const auto reply = co_await task;
    co_return priceListFromProto(reply.pricelist());
}

QCoro::Task<QList<ItemListPriceEntity>> PriceListGrpcDatasource::listItemPrices(PriceItemRef ref) {
    ::pricelist::ListItemPricesRequest request;
    setRef(ref, &request);
    auto task = callPriceLists<::pricelist::ListItemPricesResponse>(
        m_container, [request](api::PriceListServiceClient& c) { return c.listItemPrices(request); });
    const auto reply = co_await task;
    QList<ItemListPriceEntity> out;
    for (const auto& p : reply.prices()) {
        out.append({text(p.pricelistid()), text(p.pricelistname()), texts(p.storeids()), p.unitpricecents()});
    }
    co_return out;
}

QCoro::Task<PriceListSyncResult> PriceListGrpcDatasource::getPriceListSync(QString deviceId, QString lastUpdatedAt) {
    ::pricelist::GetPriceListSyncRequest request;
    request.set_deviceid(wire(deviceId));
    // Passed on as the text the caller gives, with no date parsing or time zone change here.
    request.set_lastupdatedat(wire(lastUpdatedAt));
    auto task = callPriceLists<::pricelist::GetPriceListSyncResponse>(
        m_container, [request](api::PriceListServiceClient& c) { return c.getPriceListSync(request); });
    const auto reply = co_await task;
    PriceListSyncResult out;
    out.priceListId = text(reply.pricelistid());
    // Inactive entries stay in the result, so the caller has to look at the active flag before
    // using a price.
    for (const auto& e : reply.entries()) out.entries.append(entryFromProto(e));
    co_return out;
}

Provider<PriceListGrpcDatasource> priceListGrpcDatasourceProvider(
    "priceListGrpcDatasourceProvider", [](Container& c) { return std::make_shared<PriceListGrpcDatasource>(c); });

}  // namespace palvenor
