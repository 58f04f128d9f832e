#pragma once

#include "core/providers/container.h"
#include "features/settings/domain/org_entities.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace palvenor {

class AppDatabase;
class GetOrgSettings;
class UpdateOrgSettings;

// Changes the selling-page layout: on the server first (every other setting sent as `base`
// holds it), then in the organisation's existing local row (none: nothing written locally).
// Catches nothing: a server failure leaves the row alone; a local failure after the server
// accepted reaches the caller too.
class PosLayoutWriter {
public:
    PosLayoutWriter(std::shared_ptr<UpdateOrgSettings> update, std::shared_ptr<AppDatabase> db)
        : m_update(std::move(update)), m_db(std::move(db)) {}

    QCoro::Task<OrgSettingsEntity> save(QString orgId, PosLayout layout, OrgSettingsEntity base);

private:
    std::shared_ptr<UpdateOrgSettings> m_update;
    std::shared_ptr<AppDatabase> m_db;
};

// Changes what the organisation sells, the same way; without `base` the current settings are
// read from the server first.
class OrgSellsWriter {
public:
    OrgSellsWriter(std::shared_ptr<GetOrgSettings> get, std::shared_ptr<UpdateOrgSettings> update,
                   std::shared_ptr<AppDatabase> db)
        : m_get(std::move(get)), m_update(std::move(update)), m_db(std::move(db)) {}

    QCoro::Task<OrgSettingsEntity> save(QString orgId, OrgSells sells, std::optional<OrgSettingsEntity> base = {});

private:
    std::shared_ptr<GetOrgSettings> m_get;
    std::shared_ptr<UpdateOrgSettings> m_update;
    std::shared_ptr<AppDatabase> m_db;
};

extern Provider<PosLayoutWriter> posLayoutWriterProvider;
extern Provider<OrgSellsWriter> orgSellsWriterProvider;

}  // namespace palvenor
