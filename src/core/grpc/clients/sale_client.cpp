#include "core/grpc/clients/sale_client.h"

#include <utility>

namespace palvenor::api {

QCoro::Task<::sale::CreateSaleResponse> SaleServiceClient::createSale(::sale::CreateSaleRequest request) {
    return unary<::sale::CreateSaleResponse>("/sale.SaleService/CreateSale", std::move(request));
}

}  // namespace palvenor::api
