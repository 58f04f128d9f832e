#pragma once

#include "core/providers/container.h"
#include "features/brands/domain/brand_entity.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace brand {
class BrandItem;
}

namespace palvenor {

// An empty image path is none; an unreadable update time is none.
BrandEntity brandFromWire(const ::brand::BrandItem& item);

// "/brand.BrandService/*": a fresh client per call on the core channel; gRPC failures become
// the BrandException family.
class BrandGrpcDatasource {
public:
    explicit BrandGrpcDatasource(Container& container) : m_container(container) {}
    virtual ~BrandGrpcDatasource() = default;

    virtual QCoro::Task<BrandEntity> createBrand(std::optional<QString> imagePath, QString name);
    // The brands changed after the watermark (the empty text: all), in the server's order.
    virtual QCoro::Task<QList<BrandEntity>> getBrandsSync(QString lastUpdatedAt);

private:
    Container& m_container;
};

extern Provider<BrandGrpcDatasource> brandGrpcDatasourceProvider;

}  // namespace palvenor
