#pragma once

#include "core/async/signal_wait.h"
#include "core/async/tasks.h"
#include "core/providers/async_value.h"
#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "features/auth/domain/session_notifier.h"
#include "features/price_lists/data/price_list_catalog_source.h"
#include "features/price_lists/data/price_list_grpc_datasource.h"
#include "features/price_lists/domain/price_list_exceptions.h"

#include <QPointer>

#include <functional>
#include <memory>

namespace palvenor {

// A value loaded for the session's organisation: loading, the value or the failure's message.
// Loaded again when the session changes and on invalidate(); an answer overtaken by a newer load
// is dropped. Without an organisation it is `empty` at once when `emptyWithoutOrg` is set.
template <class T>
class SessionBoundLoad : public StateHolder<AsyncValue<T>> {
public:
    using Compute = std::function<QCoro::Task<T>(QString orgId)>;

    SessionBoundLoad(std::shared_ptr<SessionNotifier> session, Compute compute, bool emptyWithoutOrg = true)
        : StateHolder<AsyncValue<T>>(AsyncValue<T>::loading()),
          m_session(std::move(session)),
          m_compute(std::move(compute)),
          m_emptyWithoutOrg(emptyWithoutOrg) {
        QObject::connect(m_session.get(), &StateHolderBase::changed, this, [this] { onSession(); });
        onSession();
    }

    void invalidate() {
        const quint64 generation = ++m_generation;
        const QString orgId = m_seen ? m_seen->orgId() : QString();
        if (orgId.isEmpty() && m_emptyWithoutOrg) {
            this->setState(AsyncValue<T>::data(T{}));
            return;
        }
        if (!this->state().isLoading()) this->setState(AsyncValue<T>::loading());
        startDetached(run(QPointer<SessionBoundLoad>(this), m_compute, generation, orgId));
    }

    // The value once loaded; a failed load raises its message as a PriceListException.
    QCoro::Task<T> loaded() { return waitLoaded(QPointer<SessionBoundLoad>(this)); }

private:
    void onSession() {
        const SessionState& s = m_session->state();
        if (s.isLoading()) return;
        const AuthSessionPtr session = s.valueOrNull() ? *s.valueOrNull() : nullptr;
        if (m_seenKnown && session == m_seen) return;
        m_seenKnown = true;
        m_seen = session;
        invalidate();
    }

    static QCoro::Task<void> run(QPointer<SessionBoundLoad> self, Compute compute, quint64 generation, QString orgId) {
        std::optional<T> value;
        QString error;
        try {
            auto task = compute(orgId);
            value = co_await task;
        } catch (const PriceListException& e) {
            error = e.message();
        } catch (...) {
            error = describeException(std::current_exception());
        }
        if (!self || generation != self->m_generation) co_return;
        self->setState(value ? AsyncValue<T>::data(std::move(*value)) : AsyncValue<T>::error(error));
    }

    static QCoro::Task<T> waitLoaded(QPointer<SessionBoundLoad> self) {
        while (self && self->state().isLoading()) {
            co_await awaitSignal(static_cast<StateHolderBase*>(self.data()), &StateHolderBase::changed);
        }
        if (!self) co_return T{};
        if (self->state().hasError()) throw UnknownPriceListException(self->state().errorMessage());
        co_return T(self->state().value());
    }

    std::shared_ptr<SessionNotifier> m_session;
    Compute m_compute;
    bool m_emptyWithoutOrg;
    AuthSessionPtr m_seen;
    bool m_seenKnown = false;
    quint64 m_generation = 0;
};

using PriceListsNotifier = SessionBoundLoad<QList<pricing::PriceListEntity>>;
using PriceRowsNotifier = SessionBoundLoad<QList<PriceRowItem>>;
using ItemListPricesNotifier = SessionBoundLoad<QList<ItemListPriceEntity>>;

// The organisation's price lists (empty without one); the editor invalidates it after a save or delete.
extern Provider<PriceListsNotifier> priceListsProvider;
// The catalogue rows matching a search text, one member per text.
extern ProviderFamily<PriceRowsNotifier, QString> priceListCatalogSearchProvider;
// The prices an item has in the organisation's lists, one member per item.
extern ProviderFamily<ItemListPricesNotifier, pricing::PriceItemRef> itemListPricesProvider;

}  // namespace palvenor
