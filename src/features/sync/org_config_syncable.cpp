/*
 * Fetches an organisation's configuration from the server and stores it in its local row. That row
 * and the watermark decide together how much is asked for. The row is written first and the
 * server's update time becomes the watermark afterwards, so a pull broken off in between asks from
 * the old mark again. Failures from the request onwards become a SyncOutcome with a text for the
 * user, except OwnerGoneError, which passes through.
 */
#include "features/sync/org_config_syncable.h"

#include "database/app_database.h"
#include "database/daos/sii_emisor_config_dao.h"
#include "database/database_provider.h"
#include "features/settings/data/emisor_mirror.h"
#include "features/settings/data/settings_grpc_datasource.h"
#include "features/settings/domain/settings_exceptions.h"

namespace palvenor {

namespace {

class OrgConfigSyncable : public Syncable {
public:
    explicit OrgConfigSyncable(Container& c) : m_c(&c) {}
    QString entity() const override { return QStringLiteral("org_config"); }
    QCoro::Task<SyncOutcome> pull(QString orgId) override { return pullOrg(m_c, orgId); }

private:
    static QCoro::Task<SyncOutcome> pullOrg(Container* c, QString orgId) {
        const WatermarkStore watermarks(QStringLiteral("org_config_last_update_at_"));
        const std::optional<QString> watermark = watermarks.read(*c, orgId);
        SiiEmisorConfigDao& dao = c->read(appDatabaseProvider).dao<SiiEmisorConfigDao>();
        const LifeToken alive = c->lifeToken();
        // Read outside the try block, so a failing local database escapes as an exception instead
        // of becoming a failed outcome.
        auto reading = dao.get(orgId);
        const std::optional<SiiEmisorConfigData> row = co_await reading;
        // A row missing what selling needs asks for everything again.
        const bool full = !row || row->sells.isEmpty() || row->scaleEncoding.isEmpty() || row->posLayout.isEmpty();
        try {
            // An empty text asks for the whole configuration. It is sent for an incomplete row
            // even when a watermark is stored, and for a complete row without one.
            auto call = c->read(settingsGrpcDatasourceProvider).getOrgConfigSync(full ? QString()
                                                                                       : watermark.value_or(QString()));
            const std::optional<OrgConfigSync> config = co_await call;
            alive.ensureAlive();
            if (!config) co_return SyncOutcome{0, std::nullopt};
            ensureActiveOrg(*c, orgId);
            auto write = dao.upsert(orgConfigRow(orgId, *config));
            co_await write;
            // The organisation can change while the row is being written. The row then stays under
            // its own orgId, but the watermark is not moved.
            ensureActiveOrg(*c, orgId);
            if (config->updatedAt && config->updatedAt->isValid()) {
                watermarks.write(*c, orgId, watermarkText(*config->updatedAt));
            }
            co_return SyncOutcome{1, std::nullopt};
        } catch (const OwnerGoneError&) {
            throw;
        } catch (const SettingsException& e) {
            co_return SyncOutcome{0, e.message()};
        } catch (const OrgSwitchedError&) {
            co_return SyncOutcome{0, QStringLiteral("Sincronización interrumpida: cambió la organización.")};
        } catch (...) {
            co_return SyncOutcome{0, QStringLiteral("Error inesperado al sincronizar la config del emisor.")};
        }
    }

    Container* m_c;
};

}  // namespace

SyncablePtr makeOrgConfigSyncable(Container& c) { return std::make_shared<OrgConfigSyncable>(c); }

}  // namespace palvenor
