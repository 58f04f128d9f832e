/*
 * Keeps settings of the signed-in organisation up to date for the rest of the program.
 * OrgConfigNotifier turns session changes into a live query on the local issuer row and publishes
 * what the query reports; the follower functions supply that query, and the providers pair each
 * follower with its default. CurrentOrgNotifier instead asks a use case for the whole organisation
 * and numbers its requests, so that a late answer cannot replace a newer one. In both, coroutines
 * and query callbacks hold a guarded pointer, since the notifier may be gone when they resume.
 */
#include "features/settings/presentation/org_config_providers.h"

#include "core/async/signal_wait.h"
#include "core/async/tasks.h"
#include "database/app_database.h"
#include "database/daos/sii_emisor_config_dao.h"
#include "database/database_provider.h"
#include "features/auth/domain/session_notifier.h"
#include "features/settings/domain/settings_exceptions.h"
#include "features/settings/domain/settings_repository.h"

#include <QPointer>

namespace palvenor {

using namespace palvenor::db;

namespace {

// The organisation id of a known session state ("" signed out), none while it loads.
std::optional<QString> orgIdOf(const SessionState& state) {
    if (state.isLoading()) return std::nullopt;
    const auto* session = state.valueOrNull();
    // A session that failed to load has no value either, so it counts as signed out.
    return (session && *session) ? (*session)->orgId() : QString();
}

}  // namespace

// Subscribes first, then handles the session as it stands, since a session already known would
// send no signal.
template <class T>
OrgConfigNotifier<T>::OrgConfigNotifier(std::shared_ptr<SessionNotifier> session, Follow follow, T fallback)
    : StateHolder<AsyncValue<T>>(AsyncValue<T>::loading()),
      m_session(std::move(session)),
      m_follow(std::move(follow)),
      m_fallback(fallback) {
    QObject::connect(m_session.get(), &StateHolderBase::changed, this, [this] { onSession(); });
    onSession();
}

template <class T>
OrgConfigNotifier<T>::~OrgConfigNotifier() = default;

template <class T>
void OrgConfigNotifier<T>::onSession() {
    const std::optional<QString> orgId = orgIdOf(m_session->state());
    // Compares organisation ids, so a renewed session of the same organisation keeps its query. As
    // m_orgId starts as none, a first known session without an organisation ("") still passes and
    // publishes the default.
    if (!orgId || orgId == m_orgId) return;
    m_orgId = orgId;
    // Drops the old query before anything else, so the previous organisation can no longer report
    // values.
    m_query.reset();
    if (orgId->isEmpty()) {
        this->setState(AsyncValue<T>::data(m_fallback));
        return;
    }
    // Hides the previous organisation's value, and also lets the error callback below work, as it
    // accepts a failure only while loading.
    if (!this->state().isLoading()) this->setState(AsyncValue<T>::loading());
    QPointer<OrgConfigNotifier<T>> self(this);
    m_query = m_follow(
        *orgId,
        [self](T value) {
            // Skips a value equal to the one shown, so listeners are not woken for nothing. After
            // an error there is no value, so the next one read replaces the error.
            if (self && !(self->state().hasValue() && self->state().value() == value)) {
                self->setState(AsyncValue<T>::data(value));
            }
        },
        [self](QString message) {
            // A value already shown stays; only a first read that fails is an error.
            if (self && self->state().isLoading()) self->setState(AsyncValue<T>::error(message));
        });
}

template <class T>
T OrgConfigNotifier<T>::current() const {
    if (const T* v = this->state().valueOrNull()) return *v;
    return m_fallback;
}

template <class T>
QCoro::Task<T> OrgConfigNotifier<T>::value() {
    QPointer<OrgConfigNotifier<T>> self(this);
    // Copied before the first wait, because the member cannot be read once the notifier is
    // destroyed.
    const T fallback = m_fallback;
    // A loop, since a change can leave the state loading, for example when the organisation
    // switches. An error also ends the wait, and current() then gives the default.
    while (self && self->state().isLoading()) {
        co_await awaitSignal(self.data(), &StateHolderBase::changed);
    }
    co_return self ? self->current() : fallback;
}

// The member templates are defined in this file, so each value type needs its instantiation here,
// matching the extern declaration in the header.
template class OrgConfigNotifier<PosLayout>;
template class OrgConfigNotifier<OrgSells>;
template class OrgConfigNotifier<ScaleEncoding>;
template class OrgConfigNotifier<double>;

namespace {

// A follower of one text column of the issuer row, read by the given rule.
template <class T>
typename OrgConfigNotifier<T>::Follow followColumn(
    std::shared_ptr<AppDatabase> database,
    std::unique_ptr<DistinctLiveQuery<QString>> (SiiEmisorConfigDao::*watch)(QString), T (*read)(const QString&)) {
    // The returned function holds a shared owner of the database, which therefore lives at least
    // as long as the notifier that keeps this follower.
    return [database, watch, read](const QString& orgId, std::function<void(T)> onValue,
                                   std::function<void(QString)> onError) -> std::unique_ptr<LiveQueryBase> {
        auto query = (database->dao<SiiEmisorConfigDao>().*watch)(orgId);
        auto* q = query.get();
        // The query is both sender and context, so the connections end with it and the raw pointer
        // q is valid whenever the callback runs. Resetting m_query is thus enough to stop
        // following.
        QObject::connect(q, &LiveQueryBase::updated, q, [q, read, onValue] { onValue(read(*q->value())); });
        QObject::connect(q, &LiveQueryBase::failed, q, [onError](const QString& m) { onError(m); });
        return query;
    };
}

// Unlike followColumn, it reads the number from the row itself and applies the rate rule inside
// the query.
OrgConfigNotifier<double>::Follow followTaxRate(std::shared_ptr<AppDatabase> database) {
    return [database](const QString& orgId, std::function<void(double)> onValue,
                      std::function<void(QString)> onError) -> std::unique_ptr<LiveQueryBase> {
        auto query = database->watchDistinct(
            QStringList{siiEmisorConfigTable().name()}, [q = Query{.where = {eq("org_id", orgId)}}](Db& db) {
                const auto row = db.selectOptional(siiEmisorConfigTable(), q);
                // A missing row is treated as a rate of 0, so it takes the same route to the
                // default as a row whose rate was not set above 0.
                return effectiveTaxRatePct(row ? row->taxRatePct : 0.0);
            });
        auto* q = query.get();
        QObject::connect(q, &LiveQueryBase::updated, q, [q, onValue] { onValue(*q->value()); });
        QObject::connect(q, &LiveQueryBase::failed, q, [onError](const QString& m) { onError(m); });
        return query;
    };
}

}  // namespace

Provider<PosLayoutNotifier> posLayoutProvider("posLayoutProvider", [](Container& c) {
    return std::make_shared<PosLayoutNotifier>(
        c.readShared(sessionProvider),
        followColumn<PosLayout>(c.readShared(appDatabaseProvider), &SiiEmisorConfigDao::watchPosLayout,
                                &posLayoutFromLocal),
        PosLayout::cafe);
});

Provider<OrgSellsNotifier> orgSellsProvider("orgSellsProvider", [](Container& c) {
    return std::make_shared<OrgSellsNotifier>(
        c.readShared(sessionProvider),
        followColumn<OrgSells>(c.readShared(appDatabaseProvider), &SiiEmisorConfigDao::watchSells, &orgSellsFromLocal),
        OrgSells::products);
});

Provider<ScaleEncodingNotifier> scaleEncodingProvider("scaleEncodingProvider", [](Container& c) {
    return std::make_shared<ScaleEncodingNotifier>(
        c.readShared(sessionProvider),
        followColumn<ScaleEncoding>(c.readShared(appDatabaseProvider), &SiiEmisorConfigDao::watchScaleEncoding,
                                    &scaleEncodingFromLocal),
        ScaleEncoding::price);
});

// The 19.0 serves readers while there is no organisation, no value yet or a failed read; the case
// of a missing row is settled inside the query.
Provider<OrgTaxRateNotifier> orgTaxRatePctProvider("orgTaxRatePctProvider", [](Container& c) {
    return std::make_shared<OrgTaxRateNotifier>(c.readShared(sessionProvider),
                                                followTaxRate(c.readShared(appDatabaseProvider)), 19.0);
});

// ---- current organisation ----------------------------------------------------------------------

CurrentOrgNotifier::CurrentOrgNotifier(std::shared_ptr<SessionNotifier> session,
                                       std::shared_ptr<GetOrganization> getOrganization, QObject* parent)
    : StateHolder(AsyncValue<std::optional<OrgEntity>>::loading(), parent),
      m_session(std::move(session)),
      m_getOrganization(std::move(getOrganization)) {
    connect(m_session.get(), &StateHolderBase::changed, this, [this] { onSession(); });
    onSession();
}

void CurrentOrgNotifier::onSession() {
    const SessionState& s = m_session->state();
    if (s.isLoading()) return;
    const AuthSessionPtr session = s.valueOrNull() ? *s.valueOrNull() : nullptr;
    // Compares the session itself, not its organisation id, so a new session object asks the
    // server again even for the same organisation. m_seenKnown tells a first signed-out session,
    // which is null like the initial m_seen, from none seen yet.
    if (m_seenKnown && session == m_seen) return;
    m_seenKnown = true;
    m_seen = session;
    invalidate();
}

// Each call takes a new number, also when signed out, so a request still running is outdated at
// once: if request 1 is waiting and this makes the number 2, the answer of 1 is dropped in
// compute().
void CurrentOrgNotifier::invalidate() {
    const quint64 generation = ++m_generation;
    const QString orgId = m_seen ? m_seen->orgId() : QString();
    if (orgId.isEmpty()) {
        setState(AsyncValue<std::optional<OrgEntity>>::data(std::nullopt));
        return;
    }
    // Set before the request starts, so that an answer arriving without a wait is not overwritten
    // by loading.
    if (!state().isLoading()) setState(AsyncValue<std::optional<OrgEntity>>::loading());
    startDetached(compute(generation, orgId));
}

QCoro::Task<void> CurrentOrgNotifier::compute(quint64 generation, QString orgId) {
    Q_UNUSED(orgId);
    QPointer<CurrentOrgNotifier> self(this);
    // A local owner keeps the use case alive during the call even if the notifier is destroyed.
    auto useCase = m_getOrganization;
    std::optional<OrgEntity> org;
    QString error;
    try {
        auto call = useCase->call();
        org = co_await call;
    } catch (const SettingsException& e) {
        // After a failure org stays empty, which is what selects the error branch below.
        error = e.message();
    } catch (...) {
        error = describeException(std::current_exception());
    }
    // A newer session or invalidation already asked again: this answer is stale.
    if (!self || generation != self->m_generation) co_return;
    if (org) {
        self->setState(AsyncValue<std::optional<OrgEntity>>::data(org));
    } else {
        self->setState(AsyncValue<std::optional<OrgEntity>>::error(error));
    }
}

// Waits out a restarted request too: invalidate() keeps or returns the state to loading, so the
// caller gets the newest answer. None means no organisation or a destroyed notifier.
QCoro::Task<std::optional<OrgEntity>> CurrentOrgNotifier::loaded() {
    QPointer<CurrentOrgNotifier> self(this);
    while (self && self->state().isLoading()) {
        co_await awaitSignal(self.data(), &StateHolderBase::changed);
    }
    if (!self) co_return std::nullopt;
    if (self->state().hasError()) throw UnknownSettingsException(self->state().errorMessage());
    co_return std::optional<OrgEntity>(self->state().value());
}

Provider<CurrentOrgNotifier> currentOrgProvider("currentOrgProvider", [](Container& c) {
    return std::make_shared<CurrentOrgNotifier>(c.readShared(sessionProvider), c.readShared(getOrganizationProvider));
});

}  // namespace palvenor
