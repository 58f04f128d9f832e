#include "core/grpc/clients/promotion_client.h"

#include <utility>

namespace palvenor::api {

QCoro::Task<::promotion::ListPromotionsResponse> PromotionServiceClient::listPromotions(::promotion::ListPromotionsRequest request) {
    return unary<::promotion::ListPromotionsResponse>("/promotion.PromotionService/ListPromotions", std::move(request));
}

QCoro::Task<::promotion::ListPromotionsResponse> PromotionServiceClient::getPromotionsSync(::promotion::GetPromotionsSyncRequest request) {
    return unary<::promotion::ListPromotionsResponse>("/promotion.PromotionService/GetPromotionsSync", std::move(request));
}

QCoro::Task<::promotion::PromotionResponse> PromotionServiceClient::createPromotion(::promotion::CreatePromotionRequest request) {
    return unary<::promotion::PromotionResponse>("/promotion.PromotionService/CreatePromotion", std::move(request));
}

QCoro::Task<::promotion::PromotionResponse> PromotionServiceClient::updatePromotion(::promotion::UpdatePromotionRequest request) {
    return unary<::promotion::PromotionResponse>("/promotion.PromotionService/UpdatePromotion", std::move(request));
}

}  // namespace palvenor::api
