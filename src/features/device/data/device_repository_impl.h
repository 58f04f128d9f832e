/*
 * Declares the repository that serves the domain's shop and registration calls from two gRPC data
 * sources, and the providers through which the rest of the program obtains it, its use cases and
 * the fingerprint service.
 */
#pragma once

#include "core/providers/container.h"
#include "features/device/domain/device_repository.h"

#include <memory>

class QString;

namespace palvenor {

class DeviceGrpcDatasource;
class StoreGrpcDatasource;
class DeviceFingerprintService;

class DeviceRepositoryImpl : public DeviceRepository {
public:
    DeviceRepositoryImpl(std::shared_ptr<DeviceGrpcDatasource> devices, std::shared_ptr<StoreGrpcDatasource> stores)
        : m_devices(std::move(devices)), m_stores(std::move(stores)) {}

    QCoro::Task<QList<StoreEntity>> getStoresByOrg() override;
    QCoro::Task<DeviceInfoEntity> registerDevice(QString fingerprint, QString name, QString os,
                                                 StoreEntity store) override;

private:
    std::shared_ptr<DeviceGrpcDatasource> m_devices;
    std::shared_ptr<StoreGrpcDatasource> m_stores;
};

extern Provider<DeviceRepository> deviceRepositoryProvider;
extern Provider<GetStores> getStoresProvider;
extern Provider<RegisterDevice> registerDeviceProvider;
extern Provider<DeviceFingerprintService> fingerprintServiceProvider;

}  // namespace palvenor
