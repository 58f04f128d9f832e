/*
 * Talks to the supplier service and turns its messages into supplier entities, and checks the form
 * of a supplier's email. Each data source method fills a request, sends it through supplierCall
 * and maps the awaited reply; create and update share supplierFieldsToWire so both send the same
 * fields. gRPC errors become supplier exceptions inside supplierCall, and deleteSupplier adds its
 * own handling of refusals. The repository methods only pass their arguments on.
 */
#include "features/purchases/data/supplier_grpc_datasource.h"

#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/clients/supplier_client.h"
#include "core/grpc/grpc_error_messages.h"
#include "core/grpc/grpc_providers.h"
#include "core/grpc/wire_text.h"
#include "features/catalog/domain/catalog_errors.h"

#include <utility>

namespace palvenor {

// Throws in every branch, so supplierCall never goes on after it. Codes 4, 5 and 14 replace the
// server's text with a fixed one.
void throwSupplierError(const api::GrpcError& error) {
    switch (error.code()) {
    case 4:
        throw SupplierTimeoutException(QString::fromUtf8(api::messages::kTimeout));
    case 5:
        throw SupplierNotFoundException(QStringLiteral("Proveedor no encontrado."));
    case 6:
        throw SupplierConflictException(api::commonErrorMessage(error));
    case 14:
        throw SupplierUnavailableException(QString::fromUtf8(api::messages::kUnavailable));
    default:
        throw UnknownSupplierException(api::commonErrorMessage(error));
    }
}

bool isValidSupplierEmail(const QString& email) {
    if (email.count(QLatin1Char('@')) != 1) return false;
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    if (at < 1) return false;
    const QString domain = email.mid(at + 1);
    const qsizetype dot = domain.indexOf(QLatin1Char('.'));
    if (dot < 0) return false;
    // Some dot that is neither first nor last.
    for (qsizetype i = 1; i + 1 < domain.size(); ++i) {
        if (domain.at(i) == QLatin1Char('.')) return true;
    }
    return false;
}

namespace {

using SupplierClient = api::SupplierServiceClient;

// Keeps the client in the coroutine's frame until the reply is in, and translates only GrpcError.
// The method pointer fixes both message types, so a request cannot be paired with the wrong call.
template <class Resp, class Req>
QCoro::Task<Resp> supplierCall(Container* container, QCoro::Task<Resp> (SupplierClient::*method)(Req), Req request) {
    Resp reply;
    try {
        SupplierClient client(container->read(api::grpcChannelProvider), api::ApiKeyInterceptor::create(*container));
        auto call = (client.*method)(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& e) {
        throwSupplierError(e);
    }
    co_return reply;
}

// Id and name are plain texts; the other texts go through optionalText because a supplier may lack
// them.
SupplierEntity supplierFromWire(const ::supplier::SupplierItem& w) {
    SupplierEntity e;
    e.id = api::text(w.id());
    e.name = api::text(w.name());
    e.taxId = optionalText(w.taxid());
    e.contact = optionalText(w.contact());
    e.email = optionalText(w.email());
    e.phone = optionalText(w.phone());
    e.address = optionalText(w.address());
    e.active = w.active();
    return e;
}

// A template because the create and update requests are separate types with the same setters. Id
// and active are left to updateSupplier, the only one that sends them.
template <class Req>
void supplierFieldsToWire(const SupplierFields& f, Req& r) {
    r.set_name(api::wire(f.name));
    r.set_taxid(wireText(f.taxId));
    r.set_contact(wireText(f.contact));
    r.set_email(wireText(f.email));
    r.set_phone(wireText(f.phone));
    r.set_address(wireText(f.address));
}

}  // namespace

// The page is fixed at 1, so pageSize is the most suppliers a caller can ask for; total comes from
// the reply and may be larger.
QCoro::Task<SupplierListPage> SupplierGrpcDatasource::listSuppliers(int pageSize, QString search) {
    ::supplier::ListSuppliersRequest r;
    r.set_search(api::wire(search));
    r.set_page(1);
    r.set_pagesize(pageSize);
    auto call = supplierCall(&m_container, &SupplierClient::listSuppliers, std::move(r));
    const auto reply = co_await call;
    SupplierListPage page;
    for (const auto& s : reply.suppliers()) page.suppliers.append(supplierFromWire(s));
    page.total = reply.total();
    co_return page;
}

QCoro::Task<SupplierEntity> SupplierGrpcDatasource::createSupplier(SupplierFields fields) {
    ::supplier::CreateSupplierRequest r;
    supplierFieldsToWire(fields, r);
    auto call = supplierCall(&m_container, &SupplierClient::createSupplier, std::move(r));
    const auto reply = co_await call;
    co_return supplierFromWire(reply.supplier());
}

// Every field is sent, not just the changed ones, so callers must pass the current value of those
// they leave alone.
QCoro::Task<SupplierEntity> SupplierGrpcDatasource::updateSupplier(QString id, bool active, SupplierFields fields) {
    ::supplier::UpdateSupplierRequest r;
    r.set_id(api::wire(id));
    supplierFieldsToWire(fields, r);
    r.set_active(active);
    auto call = supplierCall(&m_container, &SupplierClient::updateSupplier, std::move(r));
    const auto reply = co_await call;
    co_return supplierFromWire(reply.supplier());
}

QCoro::Task<void> SupplierGrpcDatasource::deleteSupplier(QString id) {
    ::supplier::DeleteSupplierRequest r;
    r.set_id(api::wire(id));
    bool refused = false;
    try {
        auto call = supplierCall(&m_container, &SupplierClient::deleteSupplier, std::move(r));
        const auto reply = co_await call;
        // Only an explicit false is a refusal; a reply without the field counts as deleted.
        refused = reply.has_success() && !reply.success();
    } catch (const UnknownSupplierException& e) {
        // Tells the shared check's refusal from other unknown errors by its exact text, so the two
        // texts must stay identical. Anything else is rethrown as it came.
        if (e.message() != QStringLiteral("El servidor no completó la operación.")) throw;
        refused = true;
    }
    // Outside the try, so the handler above does not catch it again.
    if (refused) throw UnknownSupplierException(QStringLiteral("Error al eliminar el proveedor."));
}

QCoro::Task<SupplierListPage> SupplierRepositoryImpl::listSuppliers(int pageSize, QString search) {
    return m_ds.listSuppliers(pageSize, std::move(search));
}
QCoro::Task<SupplierEntity> SupplierRepositoryImpl::createSupplier(SupplierFields fields) {
    return m_ds.createSupplier(std::move(fields));
}
QCoro::Task<SupplierEntity> SupplierRepositoryImpl::updateSupplier(QString id, bool active, SupplierFields fields) {
    return m_ds.updateSupplier(std::move(id), active, std::move(fields));
}
QCoro::Task<void> SupplierRepositoryImpl::deleteSupplier(QString id) {
    return m_ds.deleteSupplier(std::move(id));
}

Provider<SupplierGrpcDatasource> supplierGrpcDatasourceProvider(
    "supplierGrpcDatasourceProvider", [](Container& c) { return std::make_shared<SupplierGrpcDatasource>(c); });

// The repository refers to the data source without owning it, so the instance read here must
// outlive it.
Provider<SupplierRepository> supplierRepositoryProvider(
    "supplierRepositoryProvider", [](Container& c) -> std::shared_ptr<SupplierRepository> {
        return std::make_shared<SupplierRepositoryImpl>(c.read(supplierGrpcDatasourceProvider));
    });

}  // namespace palvenor
