/*
 * Runs pulls so that an entity has at most one under way per organisation, and holds the small
 * stores around them. run() starts a pull through drive() or joins the one in m_running; drive()
 * awaits runOnce(), takes the entry out, releases the waiters and starts one re-run if somebody
 * joined meanwhile. runOnce() records the version and announces new product rows once the pull has
 * succeeded. runEntity() chooses between a registered pull and an effect by name.
 */
#include "features/sync/sync_engine.h"

#include "core/async/signal_wait.h"
#include "core/async/tasks.h"
#include "core/services/preferences.h"
#include "features/auth/domain/session_notifier.h"
#include "features/sync/completion.h"
#include "platform/heap_release.h"

#include <QTimeZone>

namespace palvenor {

namespace {
// Rows from which a pull hands the heap it freed back to the system.
constexpr qint64 kLargePullRows = 5'000;
}  // namespace

// ---- stores ------------------------------------------------------------------------------------

std::optional<QString> WatermarkStore::read(Container& c, const QString& orgId) const {
    const auto value = c.read(preferencesProvider).getString(key(orgId));
    // The promotions pull clears its mark by writing an empty text, so that has to read like a
    // missing key.
    if (!value || value->isEmpty()) return std::nullopt;
    return value;
}

void WatermarkStore::write(Container& c, const QString& orgId, const QString& value) const {
    c.read(preferencesProvider).setString(key(orgId), value);
}

void WatermarkStore::reset(Container& c, const QString& orgId) const {
    c.read(preferencesProvider).remove(key(orgId));
}

// For example 09:30:00.250 at UTC-3 on 1 March 2026 gives "2026-03-01T12:30:00.250Z".
QString watermarkText(const QDateTime& t) {
    return t.toUTC().toString(Qt::ISODateWithMs);
}

QString EntityVersionsStore::key(const QString& entity, const QString& orgId) {
    return QStringLiteral("sync_version_") + entity + QLatin1Char('_') + orgId;
}

void EntityVersionsStore::write(Container& c, const QString& entity, const QString& orgId, qint64 version) {
    c.read(preferencesProvider).setInt(key(entity, orgId), version);
}

QHash<QString, qint64> EntityVersionsStore::readAll(Container& c, const QStringList& entities,
                                                    const QString& orgId) {
    QHash<QString, qint64> out;
    Preferences& prefs = c.read(preferencesProvider);
    for (const QString& e : entities) {
        // A stored version 0 is kept in the result; an entity that has none is left out, so the
        // two can be told apart.
        if (const auto v = prefs.getInt(key(e, orgId))) out.insert(e, *v);
    }
    return out;
}

Provider<ProductsReplicaVersion> productsReplicaVersionProvider(
    "productsReplicaVersionProvider", [](Container&) { return std::make_shared<ProductsReplicaVersion>(0); });

Provider<EntityEffects> entityEffectsProvider("entityEffectsProvider",
                                              [](Container&) { return std::make_shared<EntityEffects>(); });

Provider<ActiveOrgProvider> activeOrgProvider("activeOrgProvider", [](Container& c) {
    Container* container = &c;
    return std::make_shared<ActiveOrgProvider>([container]() {
        // The session is read at each call, so a check made after a wait sees a switch that
        // happened during it. The function holds a plain pointer and must not outlive the
        // container.
        const auto session = container->read(sessionProvider).session();
        return session ? session->orgId() : QString();
    });
});


// Without a session the active organisation is empty, so a pull for any real organisation stops
// here after sign-out.
void ensureActiveOrg(Container& c, const QString& orgId) {
    if (c.read(activeOrgProvider)() != orgId) throw OrgSwitchedError();
}

// ---- runner ------------------------------------------------------------------------------------

struct SyncEngine::Running : SharedResult<SyncOutcome> {};

QCoro::Task<SyncOutcome> SyncEngine::run(SyncablePtr syncable, QString orgId, std::optional<qint64> version) {
    const QString key = syncable->entity() + QLatin1Char(':') + orgId;
    std::shared_ptr<Running> running = m_running.value(key);
    if (running) {
        // Join the pull under way; the caller's version is dropped and one re-run is queued.
        m_rerun.insert(key);
    } else {
        running = std::make_shared<Running>();
        // Must come before drive(): a QCoro task starts running at once, and a pull that ends
        // without suspending removes its entry inside that call. Inserted afterwards, the finished
        // entry would stay and later callers would join it.
        m_running.insert(key, running);
        auto task = drive(this, running, syncable, orgId, version);
        startDetached(std::move(task));
    }
    // The end is delivered later: by then the container may be gone, and the caller with it.
    auto joined = awaitFinished(running, Owners{m_container.lifeToken()});
    co_await joined;
    // The value is set here, since awaitFinished throws when the pull ended with an error.
    co_return SyncOutcome(*running->value);
}

QCoro::Task<void> SyncEngine::drive(SyncEngine* self, std::shared_ptr<Running> running, SyncablePtr syncable,
                                    QString orgId, std::optional<qint64> version) {
    const QString key = syncable->entity() + QLatin1Char(':') + orgId;
    const LifeToken alive = self->m_container.lifeToken();
    std::optional<SyncOutcome> outcome;
    std::exception_ptr error;
    try {
        auto once = self->runOnce(syncable, orgId, version);
        outcome = co_await once;
    } catch (...) {
        error = std::current_exception();
    }
    if (releasedWithOwner(*running, alive)) co_return;
    // Removed before the waiters are released, so a caller that runs the entity again on wake-up
    // starts a new pull and does not join this finished one.
    self->m_running.remove(key);
    // However many callers joined, the key is in the set once, so three joins still lead to a
    // single re-run. It carries no version.
    const bool rerun = self->m_rerun.remove(key);
    if (error) {
        running->fail(error);
    } else {
        running->complete(*outcome);
    }
    if (rerun) {
        // Nobody waits for the re-run; its failure goes to the log like any detached work.
        auto again = self->run(syncable, orgId);
        startDetached(std::move(again));
    }
}

QCoro::Task<SyncOutcome> SyncEngine::runOnce(SyncablePtr syncable, QString orgId, std::optional<qint64> version) {
    const LifeToken alive = m_container.lifeToken();
    // Its size is known only once the answer is in; by then the answer's buffers were freed.
    const FreedHeapGoesBack givingBack;
    auto pull = syncable->pull(orgId);
    const SyncOutcome outcome = co_await pull;
    alive.ensureAlive();
    // A failed pull leaves the stored version as it was.
    if (outcome.ok() && version) EntityVersionsStore::write(m_container, syncable->entity(), orgId, *version);
    if (outcome.ok() && outcome.count > 0 && syncable->entity() == QLatin1String("products")) {
        m_container.read(productsReplicaVersionProvider).bump();
    }
    // A large pull frees far more than the program keeps using (a whole catalogue's messages and
    // rows): the C library would otherwise keep that memory for good.
    if (outcome.count >= kLargePullRows) releaseFreedHeapSoon();
    co_return outcome;
}

QCoro::Task<std::optional<SyncOutcome>> SyncEngine::runEntity(QString entity, QString orgId,
                                                              std::optional<qint64> version) {
    if (SyncablePtr syncable = byEntity(entity)) {
        auto task = run(syncable, orgId, version);
        const SyncOutcome outcome = co_await task;
        co_return outcome;
    }
    const EntityEffects& effects = m_container.read(entityEffectsProvider);
    const auto it = effects.constFind(entity);
    // A name with neither a pull nor an effect is passed over quietly, and its version is not
    // recorded.
    if (it == effects.constEnd()) co_return std::nullopt;
    // Copied into this frame so that the function and its captures last through the wait below.
    const EntityEffect effect = it.value();
    const LifeToken alive = m_container.lifeToken();
    auto task = effect(orgId);
    const bool applied = co_await task;
    alive.ensureAlive();
    // An effect that answers false leaves the stored version unchanged.
    if (applied && version) EntityVersionsStore::write(m_container, entity, orgId, *version);
    co_return std::nullopt;
}

SyncablePtr SyncEngine::byEntity(const QString& entity) {
    for (const SyncablePtr& s : m_container.read(syncRegistryProvider)) {
        if (s->entity() == entity) return s;
    }
    return nullptr;
}

SyncRegistry SyncEngine::syncables() { return m_container.read(syncRegistryProvider); }

// Passes no version, and a failed outcome is dropped here; exceptions still reach the caller.
QCoro::Task<void> SyncEngine::pullEntity(QString entity, QString orgId) {
    auto task = runEntity(std::move(entity), std::move(orgId));
    co_await task;
}

QCoro::Task<void> SyncEngine::idle() {
    const Owners owners{m_container.lifeToken()};
    // Looks at the map afresh after each wait, because pulls may have come and gone. Only the end
    // matters here, so a failed pull does not throw.
    while (!m_running.isEmpty()) {
        const std::shared_ptr<Running> running = *m_running.begin();
        if (!running->finished) co_await awaitSignal(&running->signal, &CompletionSignal::done, owners);
    }
}

// The cast is unchecked: syncRunnerProvider must hold a SyncEngine whenever this is called.
SyncEngine& syncEngine(Container& c) { return static_cast<SyncEngine&>(c.read(syncRunnerProvider)); }

}  // namespace palvenor
