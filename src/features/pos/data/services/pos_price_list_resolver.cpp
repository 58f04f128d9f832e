/*
 * Looks up the list prices of the session's organisation for a batch of ids and writes them over
 * the items' stored prices. The batch methods collect the ids, await prices and hand the map to
 * reprice with the tax rate for that item type; a single product goes through the same path as a
 * list of one. An empty map changes nothing, which is how a missing session looks to callers.
 */
#include "features/pos/data/services/pos_price_list_resolver.h"

#include "database/database_provider.h"
#include "features/auth/domain/session_notifier.h"

namespace palvenor {

namespace {
// An exempt product counts as rate 0 whatever its taxRatePct: a list gross of 1160 cents with no
// net gives a net of 1160, where 16 percent would give 1000.
double productRate(const Product& p) { return p.isTaxExempt ? 0.0 : p.taxRatePct; }  // as repriceProduct
double serviceRate(const Service& s) { return s.taxRatePct; }

template <class T>
QStringList idsOf(const QList<T>& items) {
    QStringList ids;
    ids.reserve(items.size());
    for (const T& item : items) ids.append(item.id);
    ids.removeDuplicates();
    return ids;
}
}  // namespace

QCoro::Task<QHash<QString, ListPrice>> PosPriceListResolver::prices(QString kind, QStringList itemIds) {
    if (itemIds.isEmpty()) co_return QHash<QString, ListPrice>{};
    try {
        const AuthSessionPtr session = m_container.read(sessionProvider).session();
        if (!session || session->orgId().isEmpty()) co_return QHash<QString, ListPrice>{};
        auto task = m_container.read(appDatabaseProvider).dao<PriceListDao>().activePrices(session->orgId(), kind, itemIds);
        auto found = co_await task;
        co_return found;
    } catch (...) {
        // Must come before the fallback: what it rethrows reaches the caller instead of turning
        // into an empty map.
        rethrowIfOwnerGone();
        // A failing lookup never stops a sale: the items keep their stored prices.
        co_return QHash<QString, ListPrice>{};
    }
}

QCoro::Task<QList<Product>> PosPriceListResolver::products(QList<Product> items) {
    if (items.isEmpty()) co_return items;
    auto task = prices(QStringLiteral("product"), idsOf(items));
    const auto map = co_await task;
    co_return reprice(std::move(items), map, productRate);
}

QList<Product> PosPriceListResolver::repriceProducts(QList<Product> items, const QHash<QString, ListPrice>& prices) {
    return reprice(std::move(items), prices, productRate);
}

QCoro::Task<std::optional<Product>> PosPriceListResolver::product(std::optional<Product> item) {
    if (!item) co_return std::nullopt;
    auto task = products({*item});
    const QList<Product> out = co_await task;
    // Repricing keeps the number of items, so a list of one always has a first element here.
    co_return std::optional<Product>(out.first());
}

QCoro::Task<QList<Service>> PosPriceListResolver::services(QList<Service> items) {
    if (items.isEmpty()) co_return items;
    auto task = prices(QStringLiteral("service"), idsOf(items));
    const auto map = co_await task;
    co_return reprice(std::move(items), map, serviceRate);
}

Provider<PosPriceListResolver> posPriceListResolverProvider(
    "posPriceListResolverProvider", [](Container& c) { return std::make_shared<PosPriceListResolver>(c); });

}  // namespace palvenor
