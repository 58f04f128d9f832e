#pragma once

#include "core/services/sync_runner.h"
#include "features/sync/sync_contract.h"

#include <QHash>
#include <QSet>

#include <memory>
#include <optional>

namespace palvenor {

// The one road of every pull: one pull per "entity:org" at a time, callers during a pull share
// its outcome, and exactly one re-run (without a version) follows however many asked meanwhile.
// A version is stored only when its own pull succeeded.
class SyncEngine : public SyncRunner {
public:
    explicit SyncEngine(Container& container) : m_container(container) {}

    QCoro::Task<SyncOutcome> run(SyncablePtr syncable, QString orgId, std::optional<qint64> version = {});
    // The registered pull of that name, else its effect (answering none), else nothing.
    QCoro::Task<std::optional<SyncOutcome>> runEntity(QString entity, QString orgId,
                                                      std::optional<qint64> version = {});
    SyncablePtr byEntity(const QString& entity);
    SyncRegistry syncables();

    QCoro::Task<void> pullEntity(QString entity, QString orgId) override;

    // Pulls under way (for the local data guard and tests).
    int runningCount() const { return int(m_running.size()); }
    // Resolves once no pull runs.
    QCoro::Task<void> idle();

private:
    struct Running;
    static QCoro::Task<void> drive(SyncEngine* self, std::shared_ptr<Running> running, SyncablePtr syncable,
                                   QString orgId, std::optional<qint64> version);
    QCoro::Task<SyncOutcome> runOnce(SyncablePtr syncable, QString orgId, std::optional<qint64> version);

    Container& m_container;
    QHash<QString, std::shared_ptr<Running>> m_running;
    QSet<QString> m_rerun;
};

// The runner as the engine (the program's runner is always one).
SyncEngine& syncEngine(Container& c);

}  // namespace palvenor
