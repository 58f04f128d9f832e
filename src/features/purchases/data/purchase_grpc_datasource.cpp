/*
 * Talks to the purchase service and turns its messages into purchase entities. Each data source
 * method fills a request, hands it to purchaseCall with a pointer to the client method, awaits the
 * reply and maps it with purchaseSummaryFromWire or purchaseDetailFromWire. purchaseCall turns
 * gRPC errors into the purchase error family, but the mapping runs after it has returned, so a bad
 * date in a reply reaches the caller untranslated. Absent values travel as empty text or 0 in both
 * directions. The providers at the end build the data source and the repository over it.
 */
#include "features/purchases/data/purchase_grpc_datasource.h"

#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/clients/purchase_client.h"
#include "core/grpc/grpc_error_messages.h"
#include "core/grpc/grpc_providers.h"
#include "core/grpc/wire_text.h"
#include "features/catalog/domain/catalog_errors.h"
#include "features/purchases/domain/purchase_exceptions.h"

#include <stdexcept>
#include <utility>

namespace palvenor {

// Every branch throws, which [[noreturn]] relies on. Codes 4, 5 and 14 use fixed texts and drop
// the server's own; only 6 and the default pass the error through commonErrorMessage.
void throwPurchaseError(const api::GrpcError& error) {
    switch (error.code()) {
    case 4:
        throw PurchaseTimeoutException(QString::fromUtf8(api::messages::kTimeout));
    case 5:
        throw PurchaseNotFoundException(QStringLiteral("Orden de compra no encontrada."));
    case 6:
        throw PurchaseConflictException(api::commonErrorMessage(error));
    case 14:
        throw PurchaseUnavailableException(QString::fromUtf8(api::messages::kUnavailable));
    default:
        throw UnknownPurchaseException(api::commonErrorMessage(error));
    }
}

namespace {

using PurchaseClient = api::PurchaseServiceClient;

// Runs one client method, chosen by the member pointer, with Req and Resp deduced from it. The
// client is a local of this coroutine, so it lives until the awaited call has finished. Only
// GrpcError is translated; other exceptions leave unchanged.
template <class Resp, class Req>
QCoro::Task<Resp> purchaseCall(Container* container, QCoro::Task<Resp> (PurchaseClient::*method)(Req), Req request) {
    // Declared outside the try so that it is still in scope for the co_return. An empty reply is
    // never returned after an error, because throwPurchaseError does not come back.
    Resp reply;
    try {
        PurchaseClient client(container->read(api::grpcChannelProvider), api::ApiKeyInterceptor::create(*container));
        auto call = (client.*method)(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& e) {
        throwPurchaseError(e);
    }
    co_return reply;
}

// For dates an order cannot do without: unreadable or missing text throws, with the field name and
// the raw text in the message to help trace the record.
QDateTime requiredPurchaseTime(const std::string& text, const char* field) {
    const auto t = parseWireTime(text);
    if (!t) throw std::runtime_error(std::string("purchase: unreadable ") + field + ": '" + text + "'");
    return *t;
}

// Only empty text means none. Text that is present but unreadable still throws, so a damaged date
// is not taken for an absent one.
std::optional<QDateTime> optionalPurchaseTime(const std::string& text, const char* field) {
    if (text.empty()) return std::nullopt;
    return requiredPurchaseTime(text, field);
}

// The order and expected dates are strict and may throw, while the two invoice dates are lenient
// and end up unset when they cannot be read.
PurchaseSummaryEntity purchaseSummaryFromWire(const ::purchase::PurchaseSummary& w) {
    PurchaseSummaryEntity e;
    e.id = api::text(w.id());
    e.storeId = api::text(w.storeid());
    e.storeName = api::text(w.storename());
    e.supplierId = api::text(w.supplierid());
    e.supplierName = api::text(w.suppliername());
    e.purchaseNumber = api::text(w.purchasenumber());
    e.status = api::text(w.status());
    e.totalCents = w.totalcents();
    e.itemCount = w.itemcount();
    e.orderedAt = requiredPurchaseTime(w.orderedat(), "orderedAt");
    e.expectedAt = optionalPurchaseTime(w.expectedat(), "expectedAt");
    e.notes = optionalText(w.notes());
    e.reference = optionalText(w.reference());
    e.invoiceDueDate = parseWireTime(w.invoiceduedate());  // unreadable: none
    e.invoiceAmountCents = w.invoiceamountcents();
    // Only the calendar day is kept, taken from the parsed moment as it stands, because updates
    // send the payment back as a plain day.
    if (const auto paid = parseWireTime(w.invoicepaidat())) e.invoicePaidAt = paid->date();
    return e;
}

// A wire amount of 0 stands for "not given". purchaseLinesToWire writes none as 0, so both
// directions agree, but a real cost of 0 cannot be told from a missing one.
std::optional<qint64> centsOrNone(qint64 cents) {
    if (cents == 0) return std::nullopt;
    return cents;
}

// The head uses the same mapping as a list row, so an unreadable order date fails the whole
// detail. Lines keep the server's order, and the list price stays a plain number where 0 is not
// turned into none.
PurchaseDetailEntity purchaseDetailFromWire(const ::purchase::PurchaseDetail& w) {
    PurchaseDetailEntity d;
    d.summary = purchaseSummaryFromWire(w.summary());
    for (const auto& l : w.items()) {
        PurchaseItemEntity i;
        i.productId = api::text(l.productid());
        i.productName = api::text(l.productname());
        i.productSku = api::text(l.productsku());
        i.qtyOrdered = l.qtyordered();
        i.qtyReceived = l.qtyreceived();
        i.weightUnit = optionalText(l.weightunit());
        i.costCents = centsOrNone(l.costcents());
        i.suggestedPriceCents = centsOrNone(l.suggestedpricecents());
        i.listPriceCents = l.listpricecents();
        d.items.append(std::move(i));
    }
    return d;
}

// Appends to the request's own repeated field. Product name and SKU are not sent; the product id
// alone identifies the line.
void purchaseLinesToWire(const QList<PurchaseItemInput>& items,
                         google::protobuf::RepeatedPtrField<::purchase::PurchaseLineItemInput>* out) {
    for (const auto& i : items) {
        auto* w = out->Add();
        w->set_productid(api::wire(i.productId));
        w->set_qtyordered(i.qtyOrdered);
        // None and 0 received look the same on the wire, as do none and 0 for the suggested price
        // and the cost below.
        w->set_qtyreceived(i.qtyReceived.value_or(0));
        w->set_suggestedpricecents(i.suggestedPriceCents.value_or(0));
        w->set_notes(std::string());
        w->set_locationid(wireText(i.locationId));
        w->set_weightunit(wireText(i.weightUnit));
        w->set_costcents(i.costCents.value_or(0));
        w->set_listpricecents(i.listPriceCents);
    }
}

// None becomes empty text, the form optionalPurchaseTime reads back as none.
std::string optionalIso(const std::optional<QDateTime>& t) {
    return t ? api::wire(purchaseIsoText(*t)) : std::string();
}

}  // namespace

// One row with an unreadable order date throws out of the mapping loop, so the caller gets no page
// at all rather than a shorter one.
QCoro::Task<PurchaseListPage> PurchaseGrpcDatasource::listPurchases(QString search, QString status, QString storeId) {
    ::purchase::ListPurchasesRequest r;
    r.set_storeid(api::wire(storeId));
    r.set_search(api::wire(search));
    r.set_status(api::wire(status));
    r.set_page(1);
    r.set_pagesize(50);
    auto call = purchaseCall(&m_container, &PurchaseClient::listPurchases, std::move(r));
    const auto reply = co_await call;
    PurchaseListPage page;
    for (const auto& p : reply.purchases()) page.purchases.append(purchaseSummaryFromWire(p));
    // Taken from the reply, not from the rows, so it can exceed the number of purchases in the
    // page.
    page.total = reply.total();
    co_return page;
}

QCoro::Task<PurchaseDetailEntity> PurchaseGrpcDatasource::getPurchase(QString id) {
    ::purchase::GetPurchaseRequest r;
    r.set_id(api::wire(id));
    auto call = purchaseCall(&m_container, &PurchaseClient::getPurchase, std::move(r));
    const auto reply = co_await call;
    co_return purchaseDetailFromWire(reply.purchase());
}

QCoro::Task<PurchaseDetailEntity> PurchaseGrpcDatasource::createPurchase(NewPurchase order) {
    ::purchase::CreatePurchaseRequest r;
    r.set_storeid(api::wire(order.storeId));
    r.set_supplierid(api::wire(order.supplierId));
    r.set_createdby(api::wire(order.createdBy));
    r.set_orderedat(api::wire(purchaseIsoText(order.orderedAt)));
    r.set_expectedat(optionalIso(order.expectedAt));
    r.set_notes(wireText(order.notes));
    purchaseLinesToWire(order.items, r.mutable_items());
    r.set_reference(wireText(order.reference));
    // NewPurchase carries no invoice date, amount or payment, so a new order is sent with all
    // three blank; updatePurchase can fill them later.
    r.set_invoiceduedate(std::string());
    r.set_invoiceamountcents(0);
    r.set_invoicepaidat(std::string());
    auto call = purchaseCall(&m_container, &PurchaseClient::createPurchase, std::move(r));
    const auto reply = co_await call;
    co_return purchaseDetailFromWire(reply.purchase());
}

// The entity returned comes from the server's reply, not from the values sent, so callers should
// show that one.
QCoro::Task<PurchaseDetailEntity> PurchaseGrpcDatasource::updatePurchase(PurchaseUpdate order) {
    ::purchase::UpdatePurchaseRequest r;
    r.set_id(api::wire(order.id));
    r.set_storeid(api::wire(order.storeId));
    r.set_supplierid(api::wire(order.supplierId));
    r.set_status(api::wire(order.status));
    r.set_orderedat(api::wire(purchaseIsoText(order.orderedAt)));
    r.set_expectedat(optionalIso(order.expectedAt));
    r.set_notes(wireText(order.notes));
    purchaseLinesToWire(order.items, r.mutable_items());
    r.set_reference(wireText(order.reference));
    // Invoice dates go as plain days without a time or zone, unlike the order dates above, which
    // go as UTC moments. A missing day is sent as empty text.
    r.set_invoiceduedate(api::wire(purchaseDayText(order.invoiceDueDate)));
    r.set_invoiceamountcents(order.invoiceAmountCents);
    r.set_invoicepaidat(api::wire(purchaseDayText(order.invoicePaidAt)));
    auto call = purchaseCall(&m_container, &PurchaseClient::updatePurchase, std::move(r));
    const auto reply = co_await call;
    co_return purchaseDetailFromWire(reply.purchase());
}

// Only UnknownPurchaseException is examined below; a time-out, a missing order, a conflict or an
// unreachable server passes straight to the caller.
QCoro::Task<void> PurchaseGrpcDatasource::deletePurchase(QString id) {
    ::purchase::DeletePurchaseRequest r;
    r.set_id(api::wire(id));
    // A reply with success false (refused by the shared reply check, or read here) is a failed delete.
    bool refused = false;
    try {
        auto call = purchaseCall(&m_container, &PurchaseClient::deletePurchase, std::move(r));
        const auto reply = co_await call;
        // A reply without the success field counts as done; only an explicit false is a refusal.
        refused = reply.has_success() && !reply.success();
    } catch (const UnknownPurchaseException& e) {
        // The refusal from the shared check is recognised by its exact text alone. If that text
        // changes there, it must change here too, or refusals would surface with the general
        // message.
        if (e.message() != QStringLiteral("El servidor no completó la operación.")) throw;
        refused = true;
    }
    // Thrown after the try block so the handler above cannot catch it, and so both kinds of
    // refusal end in the same text.
    if (refused) throw UnknownPurchaseException(QStringLiteral("Error al eliminar la orden de compra."));
}

// PurchaseRepository does not declare this call, so it is reached through the data source itself.
QCoro::Task<PurchaseDetailEntity> PurchaseGrpcDatasource::markInvoicePaid(QString id, std::optional<QDate> paidAt) {
    ::purchase::MarkInvoicePaidRequest r;
    r.set_id(api::wire(id));
    r.set_paidat(api::wire(purchaseDayText(paidAt)));
    // The amount is 0 on every call, whether the invoice is being marked paid or pending; only the
    // day varies.
    r.set_invoiceamountcents(0);
    auto call = purchaseCall(&m_container, &PurchaseClient::markInvoicePaid, std::move(r));
    const auto reply = co_await call;
    co_return purchaseDetailFromWire(reply.purchase());
}

QCoro::Task<PurchaseListPage> PurchaseRepositoryImpl::listPurchases(QString search, QString status, QString storeId) {
    return m_ds.listPurchases(std::move(search), std::move(status), std::move(storeId));
}
QCoro::Task<PurchaseDetailEntity> PurchaseRepositoryImpl::getPurchase(QString id) {
    return m_ds.getPurchase(std::move(id));
}
QCoro::Task<PurchaseDetailEntity> PurchaseRepositoryImpl::createPurchase(NewPurchase order) {
    return m_ds.createPurchase(std::move(order));
}
QCoro::Task<PurchaseDetailEntity> PurchaseRepositoryImpl::updatePurchase(PurchaseUpdate order) {
    return m_ds.updatePurchase(std::move(order));
}
QCoro::Task<void> PurchaseRepositoryImpl::deletePurchase(QString id) {
    return m_ds.deletePurchase(std::move(id));
}

Provider<PurchaseGrpcDatasource> purchaseGrpcDatasourceProvider(
    "purchaseGrpcDatasourceProvider", [](Container& c) { return std::make_shared<PurchaseGrpcDatasource>(c); });

// The repository keeps a plain reference to the data source read here, so that instance must live
// at least as long as the repository.
Provider<PurchaseRepository> purchaseRepositoryProvider(
    "purchaseRepositoryProvider", [](Container& c) -> std::shared_ptr<PurchaseRepository> {
        return std::make_shared<PurchaseRepositoryImpl>(c.read(purchaseGrpcDatasourceProvider));
    });

}  // namespace palvenor
