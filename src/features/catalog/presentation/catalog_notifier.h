#pragma once

#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "features/catalog/domain/product_entity.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <variant>

namespace palvenor {

class ListProducts;

struct CatalogLoading {};
struct CatalogLoaded {
    QList<ProductEntity> products;  // pages appended, in the order the local query gave them
    int total = 0;                  // every match of the search, all pages (once totalKnown)
    QString search;                 // as typed
    int page = 1;                   // the last page read
    bool hasMore = false;
    bool loadingMore = false;
    // False while the matches of a search with a full first page are being counted (and when the
    // count failed): total then holds the loaded rows and hasMore says the last page was full.
    bool totalKnown = true;
};
struct CatalogFailure {
    QString message;
};
using CatalogState = std::variant<CatalogLoading, CatalogLoaded, CatalogFailure>;

// The catalogue's browsing state over the local products: pages of 50 of the current search.
// Searches may overlap (one per keystroke): only the newest one's answer is shown, and a next
// page read for a list that a newer search replaced is dropped. A first page is shown as soon as
// it is read; the count of its matches follows (a page shorter than 50 is its own count).
class CatalogNotifier : public StateHolder<CatalogState> {
public:
    static constexpr int kPageSize = 50;

    explicit CatalogNotifier(std::shared_ptr<ListProducts> list, QObject* parent = nullptr);

    // Through the loading state, then the first page of the empty search.
    QCoro::Task<void> load(QString orgId);
    // The first page of the text; the current state stays until the answer replaces it.
    QCoro::Task<void> search(QString orgId, QString text);
    // The next page of the current search; only when loaded, with more and none being read.
    QCoro::Task<void> loadMore(QString orgId);

    const CatalogLoaded* loaded() const { return std::get_if<CatalogLoaded>(&state()); }

private:
    static QCoro::Task<void> fetchFirst(QPointer<CatalogNotifier> self, std::shared_ptr<ListProducts> list,
                                        QString orgId, QString text, quint64 generation);
    static QCoro::Task<void> fetchNext(QPointer<CatalogNotifier> self, std::shared_ptr<ListProducts> list,
                                       QString orgId, CatalogLoaded before, quint64 generation, quint64 listId);
    static QCoro::Task<void> fetchCount(QPointer<CatalogNotifier> self, std::shared_ptr<ListProducts> list,
                                        QString orgId, QString text, quint64 listId);

    std::shared_ptr<ListProducts> m_list;
    quint64 m_generation = 0;  // raised by every first-page fetch
    quint64 m_listId = 0;      // raised whenever a first page replaces the list
};

extern Provider<CatalogNotifier> catalogNotifierProvider;

}  // namespace palvenor
