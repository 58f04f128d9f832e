#pragma once

#include "features/catalog/domain/product_entity.h"
#include "features/services/domain/service_entity.h"

#include <QList>
#include <QString>

#include <variant>

namespace palvenor {

// One result of the till's search: a product or a service.
class PosSearchHit {
public:
    static PosSearchHit ofProduct(ProductEntity product) { return PosSearchHit(std::move(product)); }
    static PosSearchHit ofService(ServiceEntity service) { return PosSearchHit(std::move(service)); }

    bool isProduct() const { return std::holds_alternative<ProductEntity>(m_item); }
    bool isService() const { return std::holds_alternative<ServiceEntity>(m_item); }
    // Null when the hit is of the other kind.
    const ProductEntity* product() const { return std::get_if<ProductEntity>(&m_item); }
    const ServiceEntity* service() const { return std::get_if<ServiceEntity>(&m_item); }
    QString id() const;
    QString name() const;

private:
    explicit PosSearchHit(std::variant<ProductEntity, ServiceEntity> item) : m_item(std::move(item)) {}
    std::variant<ProductEntity, ServiceEntity> m_item;
};

// Products then services as hits, those whose folded name holds every word of the query first,
// each group by folded name (code-unit order); no words matches every hit.
QList<PosSearchHit> mergeSearchHits(const QList<ProductEntity>& products, const QString& query,
                                    const QList<ServiceEntity>& services);

}  // namespace palvenor
