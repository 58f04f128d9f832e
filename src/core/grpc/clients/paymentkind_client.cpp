#include "core/grpc/clients/paymentkind_client.h"

#include <utility>

namespace palvenor::api {

QCoro::Task<::paymentkind::ListPaymentKindsResponse> PaymentKindServiceClient::listPaymentKinds(::paymentkind::ListPaymentKindsRequest request) {
    return unary<::paymentkind::ListPaymentKindsResponse>("/paymentkind.PaymentKindService/ListPaymentKinds", std::move(request));
}

QCoro::Task<::paymentkind::ListOrgPaymentKindsResponse> PaymentKindServiceClient::listOrgPaymentKinds(::paymentkind::ListOrgPaymentKindsRequest request) {
    return unary<::paymentkind::ListOrgPaymentKindsResponse>("/paymentkind.PaymentKindService/ListOrgPaymentKinds", std::move(request));
}

QCoro::Task<::paymentkind::UpdateOrgPaymentKindsResponse> PaymentKindServiceClient::updateOrgPaymentKinds(::paymentkind::UpdateOrgPaymentKindsRequest request) {
    return unary<::paymentkind::UpdateOrgPaymentKindsResponse>("/paymentkind.PaymentKindService/UpdateOrgPaymentKinds", std::move(request));
}

}  // namespace palvenor::api
