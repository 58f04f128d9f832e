#include "features/catalog/presentation/catalog_notifier.h"

#include "features/catalog/data/product_repository_impl.h"
#include "features/catalog/domain/product_exceptions.h"

namespace palvenor {

CatalogNotifier::CatalogNotifier(std::shared_ptr<ListProducts> list, QObject* parent)
    : StateHolder<CatalogState>(CatalogLoading{}, parent), m_list(std::move(list)) {}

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
    try {
        auto call = (*list)(orgId, text, 1, kPageSize);
        ProductPage page = co_await call;
        CatalogLoaded loaded;
        loaded.hasMore = page.products.size() < page.total;
        loaded.products = std::move(page.products);
        loaded.total = page.total;
        loaded.search = text;
        next = std::move(loaded);
    } catch (const ProductException& e) {
        next = CatalogFailure{e.message()};
    } catch (...) {
        next = CatalogFailure{QStringLiteral("Error inesperado al cargar los productos.")};
    }
    // An older search answering after a newer one started is not shown.
    if (!self || generation != self->m_generation) co_return;
    ++self->m_listId;
    self->setState(std::move(next));
}

QCoro::Task<void> CatalogNotifier::fetchNext(QPointer<CatalogNotifier> self, std::shared_ptr<ListProducts> list,
                                             QString orgId, CatalogLoaded before, quint64 generation, quint64 listId) {
    std::optional<CatalogLoaded> next;
    try {
        auto call = (*list)(orgId, before.search, before.page + 1, kPageSize);
        ProductPage page = co_await call;
        CatalogLoaded grown = before;
        grown.products.append(page.products);
        grown.page = before.page + 1;
        grown.total = page.total;
        grown.hasMore = grown.products.size() < page.total;
        next = std::move(grown);
    } catch (...) {
        // Silent: the loaded rows stay and scrolling may try again.
    }
    if (!self) co_return;
    // A newer search started or replaced the list meanwhile: this page belongs to nothing shown.
    if (generation != self->m_generation || listId != self->m_listId) co_return;
    if (!next) {
        before.loadingMore = false;
        self->setState(std::move(before));
        co_return;
    }
    self->setState(std::move(*next));
}

Provider<CatalogNotifier> catalogNotifierProvider("catalogNotifierProvider", [](Container& c) {
    return std::make_shared<CatalogNotifier>(c.readShared(listProductsProvider));
});

}  // namespace palvenor
