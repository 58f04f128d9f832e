#include "features/catalog/presentation/catalog_notifier.h"

#include "core/async/tasks.h"
#include "core/diagnostics/app_logger.h"

#include "features/catalog/data/product_repository_impl.h"
#include "features/catalog/domain/product_exceptions.h"

#include <algorithm>
#include <optional>

namespace palvenor {

CatalogRowKey catalogRowKey(const ProductEntity& product) {
    CatalogRowKey key;
    key.id = product.id;
    key.name = product.name;
    key.nameKey = product.name.toLower();
    key.unitPriceCents = product.unitPriceCents;
    if (product.category) {
        key.categoryId = product.category->id;
        key.categoryPath = product.category->path;
    }
    return key;
}

CatalogNotifier::CatalogNotifier(std::shared_ptr<ListProducts> list, QObject* parent)
    : StateHolder<CatalogState>(CatalogLoading{}, parent), m_list(std::move(list)) {}

QList<CatalogRowKey> CatalogNotifier::hold(QList<ProductEntity> products) {
    QList<CatalogRowKey> keys;
    keys.reserve(products.size());
    for (ProductEntity& p : products) {
        keys.append(catalogRowKey(p));
        const QString id = p.id;
        m_held.insert(id, new ProductEntity(std::move(p)));
    }
    return keys;
}

void CatalogNotifier::want(const QStringList& ids) {
    QStringList missing;
    for (const QString& id : ids) {
        if (m_held.contains(id) || m_reading.contains(id) || m_gone.contains(id)) continue;
        m_reading.insert(id);
        missing.append(id);
    }
    if (missing.isEmpty()) return;
    startDetached(fetchHeld(QPointer<CatalogNotifier>(this), m_list, std::move(missing), m_listId));
}

QCoro::Task<void> CatalogNotifier::fetchHeld(QPointer<CatalogNotifier> self, std::shared_ptr<ListProducts> list,
                                             QStringList ids, quint64 listId) {
    QList<ProductEntity> found;
    bool failed = false;
    try {
        auto call = list->byIds(ids);
        found = co_await call;
    } catch (...) {
        // No message, as for a failed next page: the rows keep their names and prices and ask
        // again when they are painted again. The cause goes to the log.
        AppLogger::warn(QStringLiteral("catalog"), QStringLiteral("no se pudieron leer de nuevo productos del catálogo: ") +
                                                       describeException(std::current_exception()));
        failed = true;
    }
    if (!self) co_return;
    for (const QString& id : ids) self->m_reading.remove(id);
    // A list that replaced this one reads its own rows.
    if (listId != self->m_listId) co_return;
    QSet<QString> came;
    for (const ProductEntity& p : found) came.insert(p.id);
    self->hold(std::move(found));
    if (!failed) {
        for (const QString& id : ids) {
            if (!came.contains(id)) self->m_gone.insert(id);
        }
    }
    Q_EMIT self->m_arrivals.arrived();
}

QCoro::Task<void> CatalogNotifier::load(QString orgId) {
    setState(CatalogLoading{});
    auto task = fetchFirst(QPointer<CatalogNotifier>(this), m_list, std::move(orgId), QString(), ++m_generation);
    co_await task;
}

QCoro::Task<void> CatalogNotifier::search(QString orgId, QString text) {
    auto task = fetchFirst(QPointer<CatalogNotifier>(this), m_list, std::move(orgId), std::move(text), ++m_generation);
    co_await task;
}

QCoro::Task<void> CatalogNotifier::loadMore(QString orgId) {
    const CatalogLoaded* current = loaded();
    if (!current || !current->hasMore || current->loadingMore) co_return;
    CatalogLoaded before = *current;
    CatalogLoaded busy = before;
    busy.loadingMore = true;
    setState(std::move(busy));
    auto task = fetchNext(QPointer<CatalogNotifier>(this), m_list, std::move(orgId), std::move(before), m_generation,
                          m_listId);
    co_await task;
}

QCoro::Task<void> CatalogNotifier::fetchFirst(QPointer<CatalogNotifier> self, std::shared_ptr<ListProducts> list,
                                              QString orgId, QString text, quint64 generation) {
    CatalogState next;
    QList<ProductEntity> products;
    try {
        auto call = list->page(orgId, text, 1, kPageSize);
        QList<ProductEntity> rows = co_await call;
        CatalogLoaded loaded;
        // A short first page holds every match; a full one is counted after it is shown.
        loaded.totalKnown = rows.size() < kPageSize;
        loaded.hasMore = !loaded.totalKnown;
        loaded.total = int(rows.size());
        loaded.search = text;
        next = std::move(loaded);
        products = std::move(rows);
    } catch (const ProductException& e) {
        next = CatalogFailure{e.message()};
    } catch (...) {
        next = CatalogFailure{QStringLiteral("Error inesperado al cargar los productos.")};
    }
    // An older search answering after a newer one started is not shown.
    if (!self || generation != self->m_generation) co_return;
    const quint64 listId = ++self->m_listId;
    // A new list: what was held may have changed since it was read.
    self->m_held.clear();
    self->m_gone.clear();
    if (auto* first = std::get_if<CatalogLoaded>(&next)) first->rows = self->hold(std::move(products));
    const auto* shown = std::get_if<CatalogLoaded>(&next);
    const bool count = shown && !shown->totalKnown;
    self->setState(std::move(next));
    if (count) {
        auto counting = fetchCount(self, std::move(list), std::move(orgId), std::move(text), listId);
        co_await counting;
    }
}

QCoro::Task<void> CatalogNotifier::fetchCount(QPointer<CatalogNotifier> self, std::shared_ptr<ListProducts> list,
                                              QString orgId, QString text, quint64 listId) {
    std::optional<int> total;
    try {
        auto call = list->count(orgId, text);
        total = co_await call;
    } catch (...) {
        // Silent: the list stays usable and pages on while the last one read was full.
    }
    // Only the list this count belongs to takes it.
    if (!self || !total || listId != self->m_listId) co_return;
    const CatalogLoaded* current = self->loaded();
    if (!current) co_return;
    CatalogLoaded counted = *current;
    counted.total = std::max(*total, int(counted.rows.size()));
    counted.totalKnown = true;
    counted.hasMore = counted.rows.size() < counted.total;
    self->setState(std::move(counted));
}

QCoro::Task<void> CatalogNotifier::fetchNext(QPointer<CatalogNotifier> self, std::shared_ptr<ListProducts> list,
                                             QString orgId, CatalogLoaded before, quint64 generation, quint64 listId) {
    std::optional<QList<ProductEntity>> rows;
    try {
        auto call = list->page(orgId, before.search, before.page + 1, kPageSize);
        rows = co_await call;
    } catch (...) {
        // Silent: the loaded rows stay and scrolling may try again.
    }
    if (!self) co_return;
    // A newer search started or replaced the list meanwhile: this page belongs to nothing shown.
    if (generation != self->m_generation || listId != self->m_listId) co_return;
    const CatalogLoaded* current = self->loaded();
    // The current state, not the one before the read: the count may have arrived meanwhile.
    CatalogLoaded next = current ? *current : before;
    next.loadingMore = false;
    if (rows) {
        const bool full = rows->size() >= kPageSize;
        next.rows.append(self->hold(std::move(*rows)));
        next.page = before.page + 1;
        if (!full) {
            // The end of the list: whatever the count said, this is every match.
            next.total = int(next.rows.size());
            next.totalKnown = true;
            next.hasMore = false;
        } else if (next.totalKnown) {
            // Rows written since the count may make the list longer than it said.
            next.total = std::max(next.total, int(next.rows.size()));
            next.hasMore = next.rows.size() < next.total;
        } else {
            next.total = int(next.rows.size());
            next.hasMore = true;
        }
    }
    self->setState(std::move(next));
}

Provider<CatalogNotifier> catalogNotifierProvider("catalogNotifierProvider", [](Container& c) {
    return std::make_shared<CatalogNotifier>(c.readShared(listProductsProvider));
});

}  // namespace palvenor
