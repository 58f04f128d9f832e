/*
 * Implements the settings repository interface by delegation to the gRPC data source, which keeps
 * protobuf and gRPC out of the interface's callers. Exceptions raised there reach the caller
 * untranslated by this layer. The configuration pull, getOrgConfigSync, is not offered here and
 * has to be called on the data source.
 */
#pragma once

#include "features/settings/data/settings_grpc_datasource.h"
#include "features/settings/domain/settings_repository.h"

#include <memory>

namespace palvenor {

// Forwards every operation to the server data source unchanged.
class SettingsRepositoryImpl : public SettingsRepository {
public:
    explicit SettingsRepositoryImpl(std::shared_ptr<SettingsGrpcDatasource> remote) : m_remote(std::move(remote)) {}

    // Plain functions and not coroutines: each hands on the data source's own task, so a failure
    // shows when the caller awaits it.
    QCoro::Task<OrgEntity> getOrganization() override { return m_remote->getOrganization(); }
    QCoro::Task<OrgEntity> updateOrganization(OrgEntity org) override {
        return m_remote->updateOrganization(std::move(org));
    }
    QCoro::Task<OrgSettingsEntity> getOrgSettings() override { return m_remote->getOrgSettings(); }
    QCoro::Task<OrgSettingsEntity> updateOrgSettings(OrgSettingsEntity settings) override {
        return m_remote->updateOrgSettings(std::move(settings));
    }
    QCoro::Task<QList<StoreEntity>> listStores() override { return m_remote->listStores(); }
    QCoro::Task<StoreEntity> createStore(StoreEntity store) override { return m_remote->createStore(std::move(store)); }
    QCoro::Task<StoreEntity> updateStore(StoreEntity store) override { return m_remote->updateStore(std::move(store)); }
    QCoro::Task<void> deleteStore(QString id) override { return m_remote->deleteStore(std::move(id)); }

private:
    std::shared_ptr<SettingsGrpcDatasource> m_remote;
};

}  // namespace palvenor
