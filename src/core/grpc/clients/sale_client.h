#pragma once

#include "core/grpc/service_client.h"

#include "sale.pb.h"

#include <qcoro/qcorotask.h>

namespace palvenor::api {

// Typed client of "sale.SaleService": upload of completed sales.
class SaleServiceClient : public ServiceClient {
public:
    using ServiceClient::ServiceClient;

    QCoro::Task<::sale::CreateSaleResponse> createSale(::sale::CreateSaleRequest request);
};

}  // namespace palvenor::api
