#pragma once

#include "core/providers/async_value.h"
#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "features/price_lists/data/price_list_catalog_source.h"
#include "features/price_lists/domain/price_list_entity.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <utility>

namespace palvenor {

// What the price list editor edits: the draft and the catalogue row of every item it names.
struct PriceListEditorState {
    pricing::PriceListDraft draft;
    QHash<pricing::PriceItemRef, PriceRowItem> rows;

    // The rows of the draft's own references that have one, in that order.
    QList<PriceRowItem> ownRows() const;
};

// One price list being edited: loaded from the server (or a new list for the empty id), changed
// in memory, saved in as few calls as the changes need. Loading, loaded or failed (the message).
class PriceListEditorNotifier : public StateHolder<AsyncValue<PriceListEditorState>> {
public:
    PriceListEditorNotifier(Container& container, QString listId);

    const QString& listId() const { return m_listId; }
    // The loaded state; null while loading or failed.
    const PriceListEditorState* current() const { return state().valueOrNull(); }

    // Each a no-op unless loaded; each publishes at once.
    void setName(const QString& name);
    void setStores(const QSet<QString>& storeIds);
    void setIncludeTax(bool includeTax);
    void setPrice(const PriceRowItem& row, qint64 pesos);
    void setPrices(const QList<std::pair<PriceRowItem, qint64>>& prices);
    void remove(const QList<pricing::PriceItemRef>& refs);

    // Header (create, or update when changed), items when changed, then the list reloaded; the
    // shops and the lists are loaded again. PriceListException reaches the caller with the
    // draft as it was, except that a list created meanwhile keeps its new id.
    QCoro::Task<pricing::PriceListEntity> save();
    // Deletes a saved list (a new one: nothing); the shops and the lists are loaded again.
    QCoro::Task<void> deleteList();

private:
    void publish(PriceListEditorState next);
    static QCoro::Task<void> load(QPointer<PriceListEditorNotifier> self, Container* container, QString id);
    static QCoro::Task<pricing::PriceListEntity> runSave(QPointer<PriceListEditorNotifier> self, Container* container);
    static QCoro::Task<void> runDelete(QPointer<PriceListEditorNotifier> self, Container* container);

    Container& m_container;
    QString m_listId;
};

// One editor per list id ("" for a new list), dropped when no page holds it.
extern ProviderFamily<PriceListEditorNotifier, QString> priceListEditorProvider;

}  // namespace palvenor
