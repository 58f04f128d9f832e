/*
 * Wires the settings repository and its use cases into the provider container. The repository is
 * built over the shared gRPC data source, and a use case over the shared repository, so reading a
 * use case pulls in the chain beneath it.
 */
#include "features/settings/data/settings_repository_impl.h"

namespace palvenor {

Provider<SettingsRepository> settingsRepositoryProvider("settingsRepositoryProvider", [](Container& c) {
    return std::make_shared<SettingsRepositoryImpl>(c.readShared(settingsGrpcDatasourceProvider));
});

namespace {
// Factory for use cases whose constructor takes just the repository; one that needs more must have
// its own lambda.
template <class UseCase>
std::shared_ptr<UseCase> useCase(Container& c) {
    return std::make_shared<UseCase>(c.readShared(settingsRepositoryProvider));
}
}  // namespace

Provider<GetOrganization> getOrganizationProvider("getOrganizationProvider", useCase<GetOrganization>);
Provider<UpdateOrganization> updateOrganizationProvider("updateOrganizationProvider", useCase<UpdateOrganization>);
Provider<GetOrgSettings> getOrgSettingsProvider("getOrgSettingsProvider", useCase<GetOrgSettings>);
Provider<UpdateOrgSettings> updateOrgSettingsProvider("updateOrgSettingsProvider", useCase<UpdateOrgSettings>);
Provider<ListStores> listStoresProvider("listStoresProvider", useCase<ListStores>);
Provider<CreateStore> createStoreProvider("createStoreProvider", useCase<CreateStore>);
Provider<UpdateStore> updateStoreProvider("updateStoreProvider", useCase<UpdateStore>);
Provider<DeleteStore> deleteStoreProvider("deleteStoreProvider", useCase<DeleteStore>);

}  // namespace palvenor
