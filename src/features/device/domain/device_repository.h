#pragma once

#include "features/device/domain/device_info_entity.h"
#include "features/device/domain/store_entity.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace palvenor {

class DeviceRepository {
public:
    virtual ~DeviceRepository() = default;
    virtual QCoro::Task<QList<StoreEntity>> getStoresByOrg() = 0;
    // The server's record of the new terminal, with the chosen shop's name and address and the
    // environment "production".
    virtual QCoro::Task<DeviceInfoEntity> registerDevice(QString fingerprint, QString name, QString os,
                                                         StoreEntity store) = 0;
};

// The organisation's shops.
class GetStores {
public:
    explicit GetStores(std::shared_ptr<DeviceRepository> repository) : m_repository(std::move(repository)) {}
    QCoro::Task<QList<StoreEntity>> operator()() const { return m_repository->getStoresByOrg(); }

private:
    std::shared_ptr<DeviceRepository> m_repository;
};

// Registers this terminal, reporting the operating system it runs on.
class RegisterDevice {
public:
    explicit RegisterDevice(std::shared_ptr<DeviceRepository> repository) : m_repository(std::move(repository)) {}
    QCoro::Task<DeviceInfoEntity> operator()(QString fingerprint, QString name, StoreEntity store) const {
        return m_repository->registerDevice(std::move(fingerprint), std::move(name), currentOsName(),
                                            std::move(store));
    }

private:
    std::shared_ptr<DeviceRepository> m_repository;
};

}  // namespace palvenor
