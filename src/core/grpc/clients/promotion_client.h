#pragma once

#include "core/grpc/service_client.h"

#include "promotion.pb.h"

#include <qcoro/qcorotask.h>

namespace palvenor::api {

// Typed client of "promotion.PromotionService": promotions and their rules.
class PromotionServiceClient : public ServiceClient {
public:
    using ServiceClient::ServiceClient;

    QCoro::Task<::promotion::ListPromotionsResponse> listPromotions(::promotion::ListPromotionsRequest request);
    QCoro::Task<::promotion::ListPromotionsResponse> getPromotionsSync(::promotion::GetPromotionsSyncRequest request);
    QCoro::Task<::promotion::PromotionResponse> createPromotion(::promotion::CreatePromotionRequest request);
    QCoro::Task<::promotion::PromotionResponse> updatePromotion(::promotion::UpdatePromotionRequest request);
};

}  // namespace palvenor::api
