/*
 * Joins the device and shop data sources behind the domain's repository interface and defines the
 * providers that wire them together. Registration goes to the server first, and the answer is then
 * completed with details of the shop the user chose. Failures from the data sources pass through
 * unchanged.
 */
#include "features/device/data/device_repository_impl.h"

#include "core/services/preferences.h"
#include "features/device/data/device_grpc_datasource.h"
#include "platform/machine_fingerprint.h"

namespace palvenor {

QCoro::Task<QList<StoreEntity>> DeviceRepositoryImpl::getStoresByOrg() {
    return m_stores->getStoresByOrg();
}

QCoro::Task<DeviceInfoEntity> DeviceRepositoryImpl::registerDevice(QString fingerprint, QString name, QString os,
                                                                   StoreEntity store) {
    // A local shared pointer keeps the data source alive until the awaited call ends.
    auto devices = m_devices;
    auto call = devices->registerDevice(std::move(fingerprint), std::move(name), std::move(os), store.id);
    DeviceInfoEntity record = co_await call;
    // The data source leaves name and address unset, so they come from the chosen shop. The shop
    // id stays the one in the server's reply.
    record.storeName = store.name;
    record.storeAddress = store.address;
    record.environment = QStringLiteral("production");
    co_return record;
}

Provider<DeviceRepository> deviceRepositoryProvider("deviceRepositoryProvider", [](Container& c) {
    return std::make_shared<DeviceRepositoryImpl>(c.readShared(deviceGrpcDatasourceProvider),
                                                  c.readShared(storeGrpcProvider));
});
// Both use cases are given the repository through the same provider, not one built for each.
Provider<GetStores> getStoresProvider("getStoresProvider", [](Container& c) {
    return std::make_shared<GetStores>(c.readShared(deviceRepositoryProvider));
});
Provider<RegisterDevice> registerDeviceProvider("registerDeviceProvider", [](Container& c) {
    return std::make_shared<RegisterDevice>(c.readShared(deviceRepositoryProvider));
});
Provider<DeviceFingerprintService> fingerprintServiceProvider("fingerprintServiceProvider", [](Container& c) {
    return std::make_shared<DeviceFingerprintService>(c.readShared(preferencesProvider));
});

}  // namespace palvenor
