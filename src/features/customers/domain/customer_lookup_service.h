#pragma once

#include "core/providers/container.h"
#include "features/customers/domain/customer_entity.h"
#include "database/tables/customers_table.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <variant>

namespace palvenor {

struct CustomerFound {
    CustomerEntity customer;
};
struct CustomerNotFound {};
struct CustomerLookupOffline {};
using CustomerLookup = std::variant<CustomerFound, CustomerNotFound, CustomerLookupOffline>;

// The till's way to a customer: the local table first, then the server, whose hit is copied
// locally so that the next lookup of that RUT works offline.
class CustomerLookupService {
public:
    explicit CustomerLookupService(Container& container) : m_container(container) {}

    // The RUT normalised; shorter than 3 characters is not found at once. A local active row with
    // exactly that RUT, else the server's first active customer whose normalised RUT matches
    // (cached locally). Any server refusal or unreachable server is offline; local failures pass.
    QCoro::Task<CustomerLookup> findByRut(QString orgId, QString rut);
    // Local only: the organisation's first 30 active customers whose name or RUT holds the query.
    QCoro::Task<QList<CustomerEntity>> search(QString orgId, QString query);
    // Upserts the customer without its tags (a new row has none, a known row keeps its own);
    // updated_at the customer's or now.
    QCoro::Task<void> cacheLocally(CustomerEntity customer);

    static CustomerEntity fromRow(const Customer& row);

private:
    Container& m_container;
};

extern Provider<CustomerLookupService> customerLookupServiceProvider;

// A comma-separated text as its trimmed, non-empty pieces.
QStringList splitCsv(const QString& text);

}  // namespace palvenor
