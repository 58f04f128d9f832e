#pragma once

#include "core/providers/container.h"
#include "database/tables/products_table.h"
#include "database/tables/services_table.h"
#include "features/price_lists/domain/price_list_entity.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

namespace palvenor {

// A catalogue item as the price list editor shows it.
struct PriceRowItem {
    pricing::PriceItemRef ref;
    QString name;
    QString subtitle;
    qint64 priceCents = 0;  // the general price, with tax
    qint64 costCents = 0;
    double taxRatePct = 0.0;  // 0 for a tax-exempt product
    QString unitSuffix;       // "/kg", "/l", "/h" or ""

    bool operator==(const PriceRowItem&) const = default;
};

// The local side of the price list editor: products and services from the local catalogue tables
// of the session's organisation.
class PriceListCatalogSource {
public:
    explicit PriceListCatalogSource(Container& container) : m_container(container) {}
    virtual ~PriceListCatalogSource() = default;

    // At most 100 active products matching every word, then the first 100 matching services.
    virtual QCoro::Task<QList<PriceRowItem>> search(QString text);
    // One row per reference, in order; an item missing locally gets a placeholder row.
    virtual QCoro::Task<QList<PriceRowItem>> byRefs(QList<pricing::PriceItemRef> refs);

    static PriceRowItem fromProduct(const Product& p);
    static PriceRowItem fromService(const Service& s);

private:
    QString orgId() const;
    Container& m_container;
};

extern Provider<PriceListCatalogSource> priceListCatalogSourceProvider;

}  // namespace palvenor
