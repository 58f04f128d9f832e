/*
 * Provides the default SyncRunner, which writes the requested entity and org id to the log and
 * completes without pulling anything, so callers can await a pull before an engine is wired in.
 */
#include "core/services/sync_runner.h"

#include "core/diagnostics/app_logger.h"

namespace palvenor {

namespace {

class LoggingSyncRunner : public SyncRunner {
public:
    QCoro::Task<void> pullEntity(QString entity, QString orgId) override {
        AppLogger::info(QStringLiteral("sync"),
                        QStringLiteral("pull %1 (org %2): no sync engine in this build, does nothing").arg(entity, orgId));
        co_return;
    }
};

}  // namespace

Provider<SyncRunner> syncRunnerProvider("syncRunnerProvider",
                                        [](Container&) { return std::make_shared<LoggingSyncRunner>(); });

}  // namespace palvenor
