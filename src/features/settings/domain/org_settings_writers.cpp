/*
 * Saves one selling setting on the server first and then in the local issuer row. The server
 * update sends the complete settings, so both writers change one field of a full base entity. If
 * the server call throws, the local write is skipped.
 */
#include "features/settings/domain/org_settings_writers.h"

#include "database/app_database.h"
#include "database/daos/sii_emisor_config_dao.h"
#include "database/database_provider.h"
#include "features/settings/domain/settings_repository.h"

namespace palvenor {

QCoro::Task<OrgSettingsEntity> PosLayoutWriter::save(QString orgId, PosLayout layout, OrgSettingsEntity base) {
    // Copied into the coroutine before the first await, so the later steps do not read the
    // writer's members after a suspension.
    auto update = m_update;
    auto db = m_db;
    base.posLayout = layout;
    auto call = update->call(std::move(base));
    const OrgSettingsEntity saved = co_await call;
    // The server's answer wins; the requested layout is written when the answer names none.
    auto write = db->dao<SiiEmisorConfigDao>().setPosLayout(orgId, posLayoutName(saved.posLayout.value_or(layout)));
    co_await write;
    co_return saved;
}

QCoro::Task<OrgSettingsEntity> OrgSellsWriter::save(QString orgId, OrgSells sells,
                                                    std::optional<OrgSettingsEntity> base) {
    auto get = m_get;
    auto update = m_update;
    auto db = m_db;
    // Without a base the current settings are fetched, because an update from a blank entity would
    // overwrite the other fields.
    if (!base) {
        auto fetch = get->call();
        base = co_await fetch;
    }
    base->sells = sells;
    auto call = update->call(std::move(*base));
    const OrgSettingsEntity saved = co_await call;
    auto write = db->dao<SiiEmisorConfigDao>().setSells(orgId, orgSellsName(saved.sells.value_or(sells)));
    co_await write;
    co_return saved;
}

Provider<PosLayoutWriter> posLayoutWriterProvider("posLayoutWriterProvider", [](Container& c) {
    return std::make_shared<PosLayoutWriter>(c.readShared(updateOrgSettingsProvider), c.readShared(appDatabaseProvider));
});

Provider<OrgSellsWriter> orgSellsWriterProvider("orgSellsWriterProvider", [](Container& c) {
    return std::make_shared<OrgSellsWriter>(c.readShared(getOrgSettingsProvider), c.readShared(updateOrgSettingsProvider),
                                            c.readShared(appDatabaseProvider));
});

}  // namespace palvenor
