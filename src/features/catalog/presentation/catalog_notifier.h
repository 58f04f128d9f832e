#pragma once

#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "features/catalog/domain/product_entity.h"

#include <QCache>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <variant>

namespace palvenor {

class ListProducts;

// What the catalogue keeps of every loaded row for its filter, order, chips, counts and the text
// of a tile whose product is being read again: a few short fields, so a scroll through a whole
// shop stays small. Whole products are held only for the rows near the view
// (CatalogNotifier::product).
struct CatalogRowKey {
    QString id;
    QString name;
    QString nameKey;  // the name lower-cased: the name order's key
    qint64 unitPriceCents = 0;
    std::optional<QString> categoryId;  // set when the product has a category
    QString categoryPath;
    bool operator==(const CatalogRowKey&) const = default;
};
CatalogRowKey catalogRowKey(const ProductEntity& product);

struct CatalogLoading {};
struct CatalogLoaded {
    QList<CatalogRowKey> rows;  // pages appended, in the order the local query gave them
    int total = 0;              // every match of the search, all pages (once totalKnown)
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

// Tells the views that products asked for with CatalogNotifier::want were read again.
class CatalogHeldProducts : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void arrived();
};

// The catalogue's browsing state over the local products: pages of 50 of the current search.
// Searches may overlap (one per keystroke): only the newest one's answer is shown, and a next
// page read for a list that a newer search replaced is dropped. A first page is shown as soon as
// it is read; the count of its matches follows (a page shorter than 50 is its own count).
//
// The state keeps a row key per loaded row; the products themselves are held for the last
// kHeldProducts rows used (read or painted), and a row scrolled back into view has its product
// read again by id.
class CatalogNotifier : public StateHolder<CatalogState> {
public:
    static constexpr int kPageSize = 50;
    // About twenty pages: several screens of the largest grid, a few megabytes.
    static constexpr int kHeldProducts = 1000;

    explicit CatalogNotifier(std::shared_ptr<ListProducts> list, QObject* parent = nullptr);

    // The product of a loaded row while it is held, else null (want() reads it again). Counts as
    // a use: the products used last stay held.
    const ProductEntity* product(const QString& id) const { return m_held.object(id); }
    // Reads again, by id, the products of these rows that are not held; held() says when.
    void want(const QStringList& ids);
    CatalogHeldProducts* held() { return &m_arrivals; }
    int heldCount() const { return int(m_held.size()); }
    // Tests hold fewer, to see rows dropped and read again without a whole shop.
    void setHeldLimit(int products) { m_held.setMaxCost(products); }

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
    static QCoro::Task<void> fetchHeld(QPointer<CatalogNotifier> self, std::shared_ptr<ListProducts> list,
                                       QStringList ids, quint64 listId);
    // Keys of the page's rows; its products become held.
    QList<CatalogRowKey> hold(QList<ProductEntity> products);

    std::shared_ptr<ListProducts> m_list;
    mutable QCache<QString, ProductEntity> m_held{kHeldProducts};
    QSet<QString> m_reading;  // asked for by want(), not back yet
    QSet<QString> m_gone;     // of the shown list, no longer in the file
    CatalogHeldProducts m_arrivals;
    quint64 m_generation = 0;  // raised by every first-page fetch
    quint64 m_listId = 0;      // raised whenever a first page replaces the list
};

extern Provider<CatalogNotifier> catalogNotifierProvider;

}  // namespace palvenor
