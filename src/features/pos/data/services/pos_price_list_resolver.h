#pragma once

#include "core/providers/container.h"
#include "database/daos/price_list_dao.h"
#include "database/tables/products_table.h"
#include "database/tables/services_table.h"
#include "features/price_lists/domain/price_list_entity.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <cmath>
#include <optional>

namespace palvenor {

// Puts the shop's price list in place of the general price just before the till shows or sells an
// item. What the list lacks keeps its general price; a failed lookup keeps every price.
class PosPriceListResolver {
public:
    explicit PosPriceListResolver(Container& container) : m_container(container) {}
    virtual ~PosPriceListResolver() = default;

    // Item id -> the list's prices for the session's organisation and the kind ("product" or
    // "service"); empty without a session, without ids, or when the lookup fails.
    QCoro::Task<QHash<QString, ListPrice>> prices(QString kind, QStringList itemIds);

    QCoro::Task<QList<Product>> products(QList<Product> items);
    QCoro::Task<std::optional<Product>> product(std::optional<Product> item);
    QCoro::Task<QList<Service>> services(QList<Service> items);

    // The repricing rule for any item type with `id`, `unitPriceCents` and `netPriceCents`: the
    // entry's gross price (a net-only entry grossed up with the item's rate, an entry with no price
    // at all ignored) and the entry's net price, or the net that belongs to that gross.
    template <class T, class RateOf>
    static QList<T> reprice(QList<T> items, const QHash<QString, ListPrice>& prices, RateOf rateOf) {
        if (prices.isEmpty()) return items;
        for (T& item : items) {
            const auto it = prices.constFind(item.id);
            if (it != prices.constEnd()) repriceOne(item, *it, rateOf(item));
        }
        return items;
    }
    // The same rule for one item and its entry, at the item's tax rate.
    template <class T>
    static void repriceOne(T& item, const ListPrice& price, double rate) {
        const auto gross = pricing::grossListPriceCents(price.unitPriceCents, price.netPriceCents, rate);
        if (!gross) return;
        item.unitPriceCents = *gross;
        item.netPriceCents = price.netPriceCents > 0
                                 ? price.netPriceCents
                                 : static_cast<qint64>(std::round(static_cast<double>(*gross) / (1.0 + rate / 100.0)));
    }
    // A catalogue row at its entry's price, if it has one (pure, for a worker thread).
    static void repriceProduct(Product& row, const std::optional<ListPrice>& price) {
        if (price) repriceOne(row, *price, row.isTaxExempt ? 0.0 : row.taxRatePct);
    }

    // The rule for catalogue rows (a tax-exempt product has no tax to gross up); pure, so a
    // worker thread may run it.
    static QList<Product> repriceProducts(QList<Product> items, const QHash<QString, ListPrice>& prices);

private:
    Container& m_container;
};

extern Provider<PosPriceListResolver> posPriceListResolverProvider;

}  // namespace palvenor
