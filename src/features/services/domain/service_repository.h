#pragma once

#include "features/services/domain/service_entity.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace palvenor {

// Services: read from the local table, written to the server first and then through to it.
class ServiceRepository {
public:
    virtual ~ServiceRepository() = default;
    // Active services of the organisation holding every word (all for none); page size is the
    // count kept within 1..9999.
    virtual QCoro::Task<ServicePage> listServices(QString orgId, QString search) = 0;
    // The server's version once accepted; a failing local copy is logged under "db".
    virtual QCoro::Task<ServiceEntity> createService(ServiceFields fields, double taxRatePct) = 0;
    virtual QCoro::Task<ServiceEntity> updateService(QString id, bool active, ServiceFields fields,
                                                     double taxRatePct) = 0;
    // The server first; the local row only when it accepted.
    virtual QCoro::Task<void> deleteService(QString id) = 0;
    // Writes server services into the local table (created_at kept for known ids).
    virtual QCoro::Task<void> storeLocally(QList<ServiceEntity> services) = 0;
};

class ListServices {
public:
    explicit ListServices(std::shared_ptr<ServiceRepository> r) : m_repository(std::move(r)) {}
    QCoro::Task<ServicePage> operator()(QString orgId, QString search = {}) const {
        return m_repository->listServices(std::move(orgId), std::move(search));
    }

private:
    std::shared_ptr<ServiceRepository> m_repository;
};

class CreateService {
public:
    explicit CreateService(std::shared_ptr<ServiceRepository> r) : m_repository(std::move(r)) {}
    QCoro::Task<ServiceEntity> operator()(ServiceFields fields) const {
        return m_repository->createService(std::move(fields), 19.0);
    }

private:
    std::shared_ptr<ServiceRepository> m_repository;
};

class UpdateService {
public:
    explicit UpdateService(std::shared_ptr<ServiceRepository> r) : m_repository(std::move(r)) {}
    QCoro::Task<ServiceEntity> operator()(QString id, bool active, ServiceFields fields) const {
        return m_repository->updateService(std::move(id), active, std::move(fields), 19.0);
    }

private:
    std::shared_ptr<ServiceRepository> m_repository;
};

class DeleteService {
public:
    explicit DeleteService(std::shared_ptr<ServiceRepository> r) : m_repository(std::move(r)) {}
    QCoro::Task<void> operator()(QString id) const { return m_repository->deleteService(std::move(id)); }

private:
    std::shared_ptr<ServiceRepository> m_repository;
};

}  // namespace palvenor
