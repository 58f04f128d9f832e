/*
 * Resolves a RUT to a customer, trying the local table before the server, and searches the local
 * table by text. Rows become entities through fromRow, and cacheLocally takes the way back for a
 * server hit. findByRut reports its outcome as one of the CustomerLookup alternatives, and only a
 * CustomerException from the server step becomes the offline one.
 */
#include "features/customers/domain/customer_lookup_service.h"

#include "core/utils/rut.h"
#include "database/daos/customers_dao.h"
#include "database/database_provider.h"
#include "features/customers/data/customer_grpc_datasource.h"
#include "features/customers/domain/customer_exceptions.h"

namespace palvenor {

// " VIP, ,norte," splits into four pieces, of which "VIP" and "norte" remain; an empty text gives
// an empty list.
QStringList splitCsv(const QString& text) {
    QStringList out;
    for (const QString& piece : text.split(QLatin1Char(','))) {
        const QString t = piece.trimmed();
        if (!t.isEmpty()) out.append(t);
    }
    return out;
}

CustomerEntity CustomerLookupService::fromRow(const Customer& row) {
    CustomerEntity c;
    c.id = row.id;
    c.orgId = row.orgId;
    c.clientType = row.clientType;
    c.rut = row.rut;
    c.name = row.name;
    c.giro = row.giro;
    c.phone = row.phone;
    c.email = row.email;
    c.note = row.note;
    c.cityCode = row.cityCode;
    c.commune = row.commune;
    c.streetAddress = row.streetAddress;
    c.reference = row.reference;
    c.facebook = row.facebook;
    c.twitter = row.twitter;
    c.active = row.active;
    c.tags = splitCsv(row.tags);
    // An invalid time stays none, so that cacheLocally's value_or can fall back to the current
    // time.
    if (row.updatedAt.isValid()) c.updatedAt = row.updatedAt;
    return c;
}

// orgId narrows the local query only; the server call does not carry it.
QCoro::Task<CustomerLookup> CustomerLookupService::findByRut(QString orgId, QString rut) {
    const QString canonical = normalizeRut(rut);
    if (canonical.size() < 3) co_return CustomerNotFound{};
    AppDatabase& db = m_container.read(appDatabaseProvider);
    auto local = db.dao<CustomersDao>().findByRut(orgId, canonical);
    const std::optional<Customer> row = co_await local;
    if (row) co_return CustomerFound{fromRow(*row)};

    // Filled inside the try but used after it, which keeps the local write out of the offline
    // handling.
    std::optional<CustomerEntity> hit;
    try {
        auto datasource = m_container.readShared(customerGrpcDatasourceProvider);
        auto call = datasource->listCustomers(20, canonical, std::nullopt);
        const CustomerPage page = co_await call;
        for (const CustomerEntity& c : page.customers) {
            // The server is given a search text, so each result is checked again: both RUTs are
            // compared in normalised form, and an inactive customer is passed over even when its
            // RUT matches. Only this page of up to 20 is examined.
            if (c.active && normalizeRut(c.rut) == canonical) {
                hit = c;
                break;
            }
        }
    } catch (const CustomerException&) {
        co_return CustomerLookupOffline{};
    }
    if (!hit) co_return CustomerNotFound{};
    auto cache = cacheLocally(*hit);
    co_await cache;
    // Returns the server's entity, tags included. If its tags are "VIP" and the row is new, the
    // next local lookup gives none until the pull brings them.
    co_return CustomerFound{*hit};
}

QCoro::Task<QList<CustomerEntity>> CustomerLookupService::search(QString orgId, QString query) {
    AppDatabase& db = m_container.read(appDatabaseProvider);
    // The query is only trimmed, not normalised as a RUT, because it may also be part of a name.
    auto call = db.dao<CustomersDao>().search(orgId, query.trimmed());
    const QList<Customer> rows = co_await call;
    QList<CustomerEntity> out;
    out.reserve(rows.size());
    for (const Customer& r : rows) out.append(fromRow(r));
    co_return out;
}

// Mirrors fromRow field by field apart from the tags, so a new customer field needs a line in
// both.
QCoro::Task<void> CustomerLookupService::cacheLocally(CustomerEntity customer) {
    CustomersCompanion c;
    c.id = customer.id;
    c.orgId = customer.orgId;
    c.clientType = customer.clientType;
    c.rut = customer.rut;
    c.name = customer.name;
    c.giro = customer.giro;
    c.phone = customer.phone;
    c.email = customer.email;
    c.note = customer.note;
    c.cityCode = customer.cityCode;
    c.commune = customer.commune;
    c.streetAddress = customer.streetAddress;
    c.reference = customer.reference;
    c.facebook = customer.facebook;
    c.twitter = customer.twitter;
    c.active = customer.active;
    c.updatedAt = customer.updatedAt.value_or(QDateTime::currentDateTime());
    // tags stay absent: the customers pull brings the segments.
    AppDatabase& db = m_container.read(appDatabaseProvider);
    auto write = db.dao<CustomersDao>().upsertAll({c});
    co_await write;
}

// The service keeps a reference to the container, which must therefore outlive it.
Provider<CustomerLookupService> customerLookupServiceProvider(
    "customerLookupServiceProvider", [](Container& c) { return std::make_shared<CustomerLookupService>(c); });

}  // namespace palvenor
