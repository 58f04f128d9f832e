/*
 * Keeps one price list under edit as a single immutable-style value: a draft plus the catalogue
 * rows its items are shown with. A list with an id is fetched first and its rows second, while the
 * empty id starts at once with an empty draft. Each edit builds a new state from the current one
 * and publishes it whole, so listeners see one change per call. Saving turns the draft's
 * differences into remote calls, then replaces the draft with what the server returns. The
 * asynchronous work runs in static coroutines that hold a QPointer and check it after waiting,
 * because the page may have released the editor meanwhile.
 */
#include "features/price_lists/presentation/price_list_editor_notifier.h"

#include "core/async/tasks.h"
#include "features/price_lists/data/price_list_grpc_datasource.h"
#include "features/price_lists/domain/price_list_exceptions.h"
#include "features/price_lists/presentation/price_list_providers.h"
#include "features/users/presentation/users_providers.h"

#include <stdexcept>

namespace palvenor {

using pricing::PriceItemRef;
using pricing::PriceListDraft;
using pricing::PriceListEntity;

// A reference whose row the catalogue did not return is skipped, so the result can be shorter than
// draft.ownRefs().
QList<PriceRowItem> PriceListEditorState::ownRows() const {
    QList<PriceRowItem> out;
    for (const PriceItemRef& ref : draft.ownRefs()) {
        const auto it = rows.constFind(ref);
        if (it != rows.constEnd()) out.append(*it);
    }
    return out;
}

PriceListEditorNotifier::PriceListEditorNotifier(Container& container, QString listId)
    : StateHolder(AsyncValue<PriceListEditorState>::loading()), m_container(container), m_listId(std::move(listId)) {
    // A new list has nothing to fetch: it counts as loaded straight away, which is what lets the
    // edit methods work on it.
    if (m_listId.isEmpty()) {
        setState(AsyncValue<PriceListEditorState>::data(PriceListEditorState{}));
        return;
    }
    startDetached(load(QPointer<PriceListEditorNotifier>(this), &m_container, m_listId));
}

// Takes its own copies of the pointer, container and id, since the coroutine can outlive the
// notifier that started it.
QCoro::Task<void> PriceListEditorNotifier::load(QPointer<PriceListEditorNotifier> self, Container* container,
                                                QString id) {
    try {
        auto listTask = container->read(priceListGrpcDatasourceProvider).getPriceList(id);
        const PriceListEntity list = co_await listTask;
        if (!self) co_return;
        PriceListEditorState next{PriceListDraft::fromEntity(list), {}};
        // The rows can be asked for only now, because the references come from the list just
        // received. The state is published once both answers are in, so no listener sees prices
        // without their rows.
        auto rowsTask = container->read(priceListCatalogSourceProvider).byRefs(next.draft.ownRefs());
        const QList<PriceRowItem> rows = co_await rowsTask;
        if (!self) co_return;
        for (const PriceRowItem& row : rows) next.rows.insert(row.ref, row);
        self->setState(AsyncValue<PriceListEditorState>::data(std::move(next)));
    } catch (const PriceListException& e) {
        // A PriceListException brings its own text for the user; any other failure gets the
        // general message below.
        if (self) self->setState(AsyncValue<PriceListEditorState>::error(e.message()));
    } catch (...) {
        if (self) self->setState(AsyncValue<PriceListEditorState>::error(QStringLiteral("No se pudo abrir la lista.")));
    }
}

void PriceListEditorNotifier::publish(PriceListEditorState next) {
    setState(AsyncValue<PriceListEditorState>::data(std::move(next)));
}

void PriceListEditorNotifier::setName(const QString& name) {
    if (const auto* s = current()) publish({s->draft.withName(name), s->rows});
}

void PriceListEditorNotifier::setStores(const QSet<QString>& storeIds) {
    if (const auto* s = current()) publish({s->draft.withStoreIds(storeIds), s->rows});
}

void PriceListEditorNotifier::setIncludeTax(bool includeTax) {
    if (const auto* s = current()) publish({s->draft.withIncludeTax(includeTax), s->rows});
}

void PriceListEditorNotifier::setPrice(const PriceRowItem& row, qint64 pesos) {
    const auto* s = current();
    if (!s) return;
    PriceListEditorState next{s->draft.setPrice(row.ref, pesos), s->rows};
    // The row is stored with the price because it may come from a catalogue search; without it,
    // ownRows() would leave the newly priced item out.
    next.rows.insert(row.ref, row);
    publish(std::move(next));
}

// Collects the whole batch before publishing, so a hundred adjusted prices cause one change signal
// and not a hundred.
void PriceListEditorNotifier::setPrices(const QList<std::pair<PriceRowItem, qint64>>& prices) {
    const auto* s = current();
    if (!s) return;
    QList<std::pair<PriceItemRef, qint64>> byRef;
    PriceListEditorState next{s->draft, s->rows};
    for (const auto& [row, pesos] : prices) {
        byRef.append({row.ref, pesos});
        next.rows.insert(row.ref, row);
    }
    next.draft = next.draft.setPrices(byRef);
    publish(std::move(next));
}

// The rows of removed items stay in the hash; ownRows() walks the draft's references, so they no
// longer show.
void PriceListEditorNotifier::remove(const QList<PriceItemRef>& refs) {
    if (const auto* s = current()) publish({s->draft.remove(refs), s->rows});
}

QCoro::Task<PriceListEntity> PriceListEditorNotifier::save() {
    return runSave(QPointer<PriceListEditorNotifier>(this), &m_container);
}

QCoro::Task<void> PriceListEditorNotifier::deleteList() {
    return runDelete(QPointer<PriceListEditorNotifier>(this), &m_container);
}

namespace {
void reloadPriceListsAndShops(Container* container) {
    // Shops are refreshed along with the lists because saving or deleting a list can change which
    // list a shop uses.
    container->read(orgStoresProvider).invalidate();
    container->read(priceListsProvider).invalidate();
}
}  // namespace

QCoro::Task<PriceListEntity> PriceListEditorNotifier::runSave(QPointer<PriceListEditorNotifier> self,
                                                              Container* container) {
    if (!self || !self->current()) throw std::logic_error("price list editor not loaded");
    // A copy, because the edit methods replace the state while the calls below are waiting.
    const PriceListEditorState start = *self->current();
    PriceListDraft draft = start.draft;
    const QString name = draft.name().trimmed();
    const QStringList stores(draft.storeIds().cbegin(), draft.storeIds().cend());
    // Every amount is checked before any call: nothing is sent when one cannot be.
    QList<std::pair<PriceItemRef, qint64>> upserts;
    for (const auto& [ref, pesos] : draft.changedPrices()) {
        if (pesos < 1 || pesos > pricing::kMaxListPesos) throw PriceListInvalidException(QStringLiteral("Precio fuera de rango."));
        // Amounts travel in hundredths of a peso: 1500 pesos are sent as 150000.
        upserts.append({ref, pesos * 100});
    }
    PriceListGrpcDatasource& remote = container->read(priceListGrpcDatasourceProvider);

    std::optional<QString> listId = draft.id();
    if (!listId) {
        auto createTask = remote.createPriceList(name, draft.includeTax(), stores);
        const PriceListEntity created = co_await createTask;
        listId = created.id;
        // Kept at once: when a later call fails, saving again updates this list.
        draft = draft.withCreated(created);
        if (self && self->current()) {
            // Built from the live state and not from the copy taken at the start, so edits made
            // during the call survive this publish.
            PriceListEditorState kept = *self->current();
            kept.draft = kept.draft.withCreated(created);
            self->publish(std::move(kept));
        }
    } else if (draft.headerChanged()) {
        // Skipped for a list created just above, whose header has already been sent.
        auto updateTask = remote.updatePriceList(*listId, name, draft.includeTax(), stores);
        co_await updateTask;
    }
    // Removals and new prices share one call; a save that touched just the name or the shops skips
    // it.
    if (!upserts.isEmpty() || !draft.effectiveRemoves().isEmpty()) {
        auto itemsTask = remote.setItems(*listId, draft.includeTax(), draft.effectiveRemoves(), upserts);
        co_await itemsTask;
    }
    auto reloadTask = remote.getPriceList(*listId);
    const PriceListEntity reloaded = co_await reloadTask;
    reloadPriceListsAndShops(container);
    if (self) {
        const auto* now = self->current();
        // The reloaded entity becomes the new saved baseline. It carries no catalogue rows, so
        // those already held are kept.
        self->publish({PriceListDraft::fromEntity(reloaded), now ? now->rows : start.rows});
    }
    co_return reloaded;
}

QCoro::Task<void> PriceListEditorNotifier::runDelete(QPointer<PriceListEditorNotifier> self, Container* container) {
    if (!self || !self->current()) co_return;
    const std::optional<QString> id = self->current()->draft.id();
    // A list that was never saved has no id, so there is nothing to delete remotely. The local
    // state is left alone in either case; closing is the page's business.
    if (!id) co_return;
    auto task = container->read(priceListGrpcDatasourceProvider).deletePriceList(*id);
    co_await task;
    reloadPriceListsAndShops(container);
}

ProviderFamily<PriceListEditorNotifier, QString> priceListEditorProvider(
    "priceListEditorProvider",
    [](Container& c, const QString& id) { return std::make_shared<PriceListEditorNotifier>(c, id); });

}  // namespace palvenor
