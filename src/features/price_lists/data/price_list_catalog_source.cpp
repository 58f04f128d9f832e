/*
 * Turns catalogue records into the rows a price list editor shows, either from a text search or
 * from a list of references. Both paths read the local database through its DAOs and end in
 * fromProduct or fromService, so an item found locally looks the same whichever way it was
 * reached. Search is tied to the session's organisation, while lookup by reference goes by id
 * alone.
 */
#include "features/price_lists/data/price_list_catalog_source.h"

#include "database/daos/products_dao.h"
#include "database/daos/services_dao.h"
#include "database/database_provider.h"
#include "features/auth/domain/session_notifier.h"

#include <QHash>

namespace palvenor {

using pricing::PriceItemRef;

PriceRowItem PriceListCatalogSource::fromProduct(const Product& p) {
    PriceRowItem row;
    row.ref = {p.id, false};
    row.name = p.name;
    const QString path = p.categoryPath.value_or(QString());
    // The SKU stands in when the category path is absent or empty.
    row.subtitle = path.isEmpty() ? p.sku : path;
    row.priceCents = p.unitPriceCents;
    row.costCents = p.costCents;
    // The exemption wins over the stored rate: an exempt product that still carries 19 gets 0.
    row.taxRatePct = p.isTaxExempt ? 0.0 : p.taxRatePct;
    if (p.priceUnit == QLatin1String("kg")) row.unitSuffix = QStringLiteral("/kg");
    if (p.priceUnit == QLatin1String("l")) row.unitSuffix = QStringLiteral("/l");
    return row;
}

PriceRowItem PriceListCatalogSource::fromService(const Service& s) {
    PriceRowItem row;
    row.ref = {s.id, true};
    row.name = s.name;
    const QString path = s.categoryPath.value_or(QString());
    row.subtitle = path.isEmpty() ? QStringLiteral("Servicio") : path;
    // costCents stays at its default of 0, as no cost is set for a service.
    row.priceCents = s.unitPriceCents;
    row.taxRatePct = s.taxRatePct;
    if (s.pricingMode == QLatin1String("hourly")) row.unitSuffix = QStringLiteral("/h");
    return row;
}

// Without a session the id is empty, and search passes that empty id on to both queries.
QString PriceListCatalogSource::orgId() const {
    const AuthSessionPtr session = m_container.read(sessionProvider).session();
    return session ? session->orgId() : QString();
}

QCoro::Task<QList<PriceRowItem>> PriceListCatalogSource::search(QString text) {
    AppDatabase& db = m_container.read(appDatabaseProvider);
    const QString org = orgId();
    auto productsTask = db.dao<ProductsDao>().searchPaged(org, text, 100, 0);
    const QList<Product> products = co_await productsTask;
    auto servicesTask = db.dao<ServicesDao>().search(org, text);
    const QList<Service> services = co_await servicesTask;
    QList<PriceRowItem> rows;
    // Products are limited to 100 by the query, services are cut here: 40 products and 250
    // services give 140 rows.
    rows.reserve(products.size() + std::min<qsizetype>(services.size(), 100));
    for (const Product& p : products) rows.append(fromProduct(p));
    for (qsizetype i = 0; i < services.size() && i < 100; ++i) rows.append(fromService(services[i]));
    co_return rows;
}

QCoro::Task<QList<PriceRowItem>> PriceListCatalogSource::byRefs(QList<PriceItemRef> refs) {
    QStringList productIds;
    QStringList serviceIds;
    for (const auto& r : refs) (r.isService ? serviceIds : productIds).append(r.id);
    AppDatabase& db = m_container.read(appDatabaseProvider);
    QHash<QString, Product> products;
    QHash<QString, Service> services;
    // An empty id list skips its query.
    if (!productIds.isEmpty()) {
        auto task = db.dao<ProductsDao>().findByIds(productIds);
        for (const Product& p : co_await task) products.insert(p.id, p);
    }
    if (!serviceIds.isEmpty()) {
        auto task = db.dao<ServicesDao>().findByIds(serviceIds);
        for (const Service& s : co_await task) services.insert(s.id, s);
    }
    QList<PriceRowItem> rows;
    rows.reserve(refs.size());
    // Walking the references, not the query results, keeps the caller's order and gives a repeated
    // reference a row each time.
    for (const auto& r : refs) {
        if (!r.isService && products.contains(r.id)) {
            rows.append(fromProduct(products.value(r.id)));
        } else if (r.isService && services.contains(r.id)) {
            rows.append(fromService(services.value(r.id)));
        } else {
            // Keeping the reference lets the caller still match the row to its entry; the price
            // stays 0.
            PriceRowItem missing;
            missing.ref = r;
            missing.name = r.isService ? QStringLiteral("Servicio no encontrado") : QStringLiteral("Producto no encontrado");
            missing.subtitle = QStringLiteral("No está en el catálogo de este terminal");
            rows.append(missing);
        }
    }
    co_return rows;
}

Provider<PriceListCatalogSource> priceListCatalogSourceProvider(
    "priceListCatalogSourceProvider", [](Container& c) { return std::make_shared<PriceListCatalogSource>(c); });

}  // namespace palvenor
