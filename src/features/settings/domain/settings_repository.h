/*
 * Declares the server operations on the organisation, its settings and its shops as one abstract
 * repository, and wraps each in a small class with a call() method. A caller reads a wrapper from
 * its provider and awaits call(), which forwards to the shared repository. The wrappers keep no
 * state besides that reference, so the order of calls does not matter to them.
 */
#pragma once

#include "core/providers/container.h"
#include "features/device/domain/store_entity.h"
#include "features/settings/domain/org_entities.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace palvenor {

// The organisation, its settings and its shops on the server.
class SettingsRepository {
public:
    // Lets an implementation be deleted through a pointer to this base.
    virtual ~SettingsRepository() = default;

    virtual QCoro::Task<OrgEntity> getOrganization() = 0;
    // Takes the entity by value: an implementation written as a coroutine keeps its own copy in
    // the frame, so the caller's object may go while the call is suspended. The same holds for the
    // other operations with an argument.
    virtual QCoro::Task<OrgEntity> updateOrganization(OrgEntity org) = 0;
    virtual QCoro::Task<OrgSettingsEntity> getOrgSettings() = 0;
    // Takes the whole settings entity, not a set of changes. To alter one value, copy the settings
    // last loaded, change that field and send the copy, as ConfigSiiPage::save() does.
    virtual QCoro::Task<OrgSettingsEntity> updateOrgSettings(OrgSettingsEntity settings) = 0;
    virtual QCoro::Task<QList<StoreEntity>> listStores() = 0;
    virtual QCoro::Task<StoreEntity> createStore(StoreEntity store) = 0;
    virtual QCoro::Task<StoreEntity> updateStore(StoreEntity store) = 0;
    // Has no result value, so a failure can reach the awaiter only as an exception.
    virtual QCoro::Task<void> deleteStore(QString id) = 0;
};

// Typed as the interface, so code that reads it does not depend on the implementation behind it.
extern Provider<SettingsRepository> settingsRepositoryProvider;

// One operation each; they add nothing to the repository call.
class GetOrganization {
public:
    explicit GetOrganization(std::shared_ptr<SettingsRepository> repo) : m_repo(std::move(repo)) {}
    // Not a coroutine itself: it returns the repository's own task, so results and exceptions
    // reach the awaiter unchanged. The wrapper adds no frame that would hold m_repo during the
    // wait.
    QCoro::Task<OrgEntity> call() { return m_repo->getOrganization(); }

private:
    std::shared_ptr<SettingsRepository> m_repo;
};

class UpdateOrganization {
public:
    explicit UpdateOrganization(std::shared_ptr<SettingsRepository> repo) : m_repo(std::move(repo)) {}
    QCoro::Task<OrgEntity> call(OrgEntity org) { return m_repo->updateOrganization(std::move(org)); }

private:
    std::shared_ptr<SettingsRepository> m_repo;
};

class GetOrgSettings {
public:
    explicit GetOrgSettings(std::shared_ptr<SettingsRepository> repo) : m_repo(std::move(repo)) {}
    // OrgSellsWriter depends on this for the case where its caller has no settings at hand to use
    // as `base`.
    QCoro::Task<OrgSettingsEntity> call() { return m_repo->getOrgSettings(); }

private:
    std::shared_ptr<SettingsRepository> m_repo;
};

class UpdateOrgSettings {
public:
    explicit UpdateOrgSettings(std::shared_ptr<SettingsRepository> repo) : m_repo(std::move(repo)) {}
    // The parameter is already this call's own copy, so it is moved on rather than copied a second
    // time.
    QCoro::Task<OrgSettingsEntity> call(OrgSettingsEntity settings) {
        return m_repo->updateOrgSettings(std::move(settings));
    }

private:
    std::shared_ptr<SettingsRepository> m_repo;
};

class ListStores {
public:
    explicit ListStores(std::shared_ptr<SettingsRepository> repo) : m_repo(std::move(repo)) {}
    QCoro::Task<QList<StoreEntity>> call() { return m_repo->listStores(); }

private:
    std::shared_ptr<SettingsRepository> m_repo;
};

class CreateStore {
public:
    explicit CreateStore(std::shared_ptr<SettingsRepository> repo) : m_repo(std::move(repo)) {}
    QCoro::Task<StoreEntity> call(StoreEntity store) { return m_repo->createStore(std::move(store)); }

private:
    std::shared_ptr<SettingsRepository> m_repo;
};

class UpdateStore {
public:
    explicit UpdateStore(std::shared_ptr<SettingsRepository> repo) : m_repo(std::move(repo)) {}
    QCoro::Task<StoreEntity> call(StoreEntity store) { return m_repo->updateStore(std::move(store)); }

private:
    std::shared_ptr<SettingsRepository> m_repo;
};

class DeleteStore {
public:
    explicit DeleteStore(std::shared_ptr<SettingsRepository> repo) : m_repo(std::move(repo)) {}
    QCoro::Task<void> call(QString id) { return m_repo->deleteStore(std::move(id)); }

private:
    std::shared_ptr<SettingsRepository> m_repo;
};

extern Provider<GetOrganization> getOrganizationProvider;
extern Provider<UpdateOrganization> updateOrganizationProvider;
extern Provider<GetOrgSettings> getOrgSettingsProvider;
extern Provider<UpdateOrgSettings> updateOrgSettingsProvider;
extern Provider<ListStores> listStoresProvider;
extern Provider<CreateStore> createStoreProvider;
extern Provider<UpdateStore> updateStoreProvider;
extern Provider<DeleteStore> deleteStoreProvider;

}  // namespace palvenor
