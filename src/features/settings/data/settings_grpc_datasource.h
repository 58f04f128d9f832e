#pragma once

#include "core/providers/container.h"
#include "features/device/domain/store_entity.h"
#include "features/settings/domain/org_entities.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace palvenor {

// "/organization.OrganizationService/*" and the shop calls of "/store.StoreService/*" on the core
// channel; every call builds its client with the call interceptor over the stored session.
// gRPC failures become the SettingsException family (throwSettingsError); others pass unchanged.
class SettingsGrpcDatasource {
public:
    explicit SettingsGrpcDatasource(Container& container) : m_container(container) {}
    virtual ~SettingsGrpcDatasource() = default;

    virtual QCoro::Task<OrgEntity> getOrganization();
    // Sends name, tax id and picture (never the id); gives the organisation as answered.
    virtual QCoro::Task<OrgEntity> updateOrganization(OrgEntity org);
    virtual QCoro::Task<OrgSettingsEntity> getOrgSettings();
    // Sends every settings field; the answer keeps the argument's organisation id.
    virtual QCoro::Task<OrgSettingsEntity> updateOrgSettings(OrgSettingsEntity settings);
    // The configuration changed since the watermark ("" for all of it), or none when the server
    // says nothing changed.
    virtual QCoro::Task<std::optional<OrgConfigSync>> getOrgConfigSync(QString lastUpdatedAt);

    virtual QCoro::Task<QList<StoreEntity>> listStores();
    virtual QCoro::Task<StoreEntity> createStore(StoreEntity store);
    virtual QCoro::Task<StoreEntity> updateStore(StoreEntity store);
    // An answer whose success flag is present and false is a failure, not a deletion.
    virtual QCoro::Task<void> deleteStore(QString id);

private:
    Container& m_container;
};

extern Provider<SettingsGrpcDatasource> settingsGrpcDatasourceProvider;

}  // namespace palvenor
