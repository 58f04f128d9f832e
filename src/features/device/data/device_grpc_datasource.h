#pragma once

#include "core/providers/container.h"
#include "features/device/domain/device_info_entity.h"
#include "features/device/domain/store_entity.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

namespace palvenor {

namespace api {
class GrpcError;
}

// The device exception of a failed device call: 6 already registered, 14 unavailable, 4 time-out,
// 9 (moving to another shop only) blocked with the server's message or "El terminal tiene una
// caja abierta.", anything else unknown with the server's message or "Error desconocido (<code>)".
[[noreturn]] void throwDeviceError(const api::GrpcError& error, bool storeChange);
// The shop-list exception of a failed shop-list call: 14 unavailable, 4 time-out, anything else
// unknown with the server's message or "Error desconocido (<code>)".
[[noreturn]] void throwStoreError(const api::GrpcError& error);

// "/device.DeviceService/*" on the core channel; each call builds its client with the call
// interceptor over the stored session. Only gRPC failures are mapped; others pass unchanged.
class DeviceGrpcDatasource {
public:
    explicit DeviceGrpcDatasource(Container& container) : m_container(container) {}
    virtual ~DeviceGrpcDatasource() = default;

    // The server's record of the terminal; environment "production", shop name and address empty.
    virtual QCoro::Task<DeviceInfoEntity> registerDevice(QString certFingerprint, QString name, QString os,
                                                         QString storeId);
    virtual QCoro::Task<void> updateDeviceStore(QString deviceId, QString storeId);

private:
    Container& m_container;
};

// "/store.StoreService/GetStoresByOrg": the organisation of the session token's shops, in the
// server's order, commune and city left empty.
class StoreGrpcDatasource {
public:
    explicit StoreGrpcDatasource(Container& container) : m_container(container) {}
    virtual ~StoreGrpcDatasource() = default;

    virtual QCoro::Task<QList<StoreEntity>> getStoresByOrg();

private:
    Container& m_container;
};

extern Provider<DeviceGrpcDatasource> deviceGrpcDatasourceProvider;
extern Provider<StoreGrpcDatasource> storeGrpcProvider;

}  // namespace palvenor
