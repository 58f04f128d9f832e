#pragma once

#include "core/providers/container.h"
#include "features/promotions/domain/promotion_entity.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

namespace promotion {
class PromotionItem;
}

namespace palvenor {

struct PromotionListResult {
    QList<pricing::PromotionSyncItem> promotions;
    int total = 0;
};

// "/promotion.PromotionService/*" on the core channel, a client per call with the call
// interceptor over the stored session, no deadline. gRPC failures become PromotionException kinds.
class PromotionGrpcDatasource {
public:
    explicit PromotionGrpcDatasource(Container& container) : m_container(container) {}
    virtual ~PromotionGrpcDatasource() = default;

    // The first page of 50.
    virtual QCoro::Task<PromotionListResult> listPromotions(bool onlyActive, QString search);
    // A new promotion has open validity days.
    virtual QCoro::Task<pricing::PromotionSyncItem> createPromotion(pricing::PromotionEntity entity);
    // Sends the edited promotion with the validity days of the promotion as it was loaded, so an
    // edit never clears them. A promotion that was read with unknown texts is refused (it would go
    // back without them) with PromotionInvalidException.
    virtual QCoro::Task<pricing::PromotionSyncItem> updatePromotion(pricing::PromotionSyncItem loaded,
                                                                    pricing::PromotionEntity edited, bool active);
    // Everything changed after the watermark ("" for all).
    virtual QCoro::Task<QList<pricing::PromotionSyncItem>> getPromotionsSync(QString lastUpdatedAt);

    // The lenient wire reader: unknown texts fall back to defaults (and mark the item read-only).
    static pricing::PromotionSyncItem promotionItemToSyncItem(const ::promotion::PromotionItem& item);

private:
    Container& m_container;
};

extern Provider<PromotionGrpcDatasource> promotionGrpcDatasourceProvider;

}  // namespace palvenor
