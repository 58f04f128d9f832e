#pragma once

#include "core/grpc/service_client.h"

#include "paymentkind.pb.h"

#include <qcoro/qcorotask.h>

namespace palvenor::api {

// Typed client of "paymentkind.PaymentKindService": payment kinds and the organisation's accepted set.
class PaymentKindServiceClient : public ServiceClient {
public:
    using ServiceClient::ServiceClient;

    QCoro::Task<::paymentkind::ListPaymentKindsResponse> listPaymentKinds(::paymentkind::ListPaymentKindsRequest request);
    QCoro::Task<::paymentkind::ListOrgPaymentKindsResponse> listOrgPaymentKinds(::paymentkind::ListOrgPaymentKindsRequest request);
    QCoro::Task<::paymentkind::UpdateOrgPaymentKindsResponse> updateOrgPaymentKinds(::paymentkind::UpdateOrgPaymentKindsRequest request);
};

}  // namespace palvenor::api
