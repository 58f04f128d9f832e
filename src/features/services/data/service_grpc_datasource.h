#pragma once

#include "core/providers/container.h"
#include "features/services/domain/service_entity.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace servicecatalog {
class ServiceItem;
}

namespace palvenor {

// Empty description and category id are none, an empty pricing mode "fixed", a minimum not above
// 0 none, an unreadable time none; the category only when the item carries one.
ServiceEntity serviceFromWire(const ::servicecatalog::ServiceItem& item);

// "/servicecatalog.ServiceCatalogService/*": a fresh client per call on the core channel; gRPC
// failures become the ServiceException family. Every write sends the tax rate 19.0.
class ServiceGrpcDatasource {
public:
    static constexpr double kRequestTaxRatePct = 19.0;

    explicit ServiceGrpcDatasource(Container& container) : m_container(container) {}
    virtual ~ServiceGrpcDatasource() = default;

    // The first page of 80 for the text as typed; an answer page size below 1 reads 50.
    virtual QCoro::Task<ServicePage> listServices(QString search);
    virtual QCoro::Task<ServicePage> listServicesSync(QString lastUpdatedAt);
    virtual QCoro::Task<ServiceEntity> createService(ServiceFields fields);
    virtual QCoro::Task<ServiceEntity> updateService(QString id, bool active, ServiceFields fields);
    virtual QCoro::Task<void> deleteService(QString id);

private:
    Container& m_container;
};

extern Provider<ServiceGrpcDatasource> serviceGrpcDatasourceProvider;

}  // namespace palvenor
