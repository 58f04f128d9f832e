/*
 * Binds the brand requests to their method paths and reply types, then hands them to unary.
 */
#include "core/grpc/clients/brand_client.h"

#include <utility>

namespace palvenor::api {

QCoro::Task<::brand::BrandResponse> BrandServiceClient::createBrand(::brand::CreateBrandRequest request) {
    return unary<::brand::BrandResponse>("/brand.BrandService/CreateBrand", std::move(request));
}

// The reply is a ListBrandsResponse, not a type named after the sync call.
QCoro::Task<::brand::ListBrandsResponse> BrandServiceClient::getBrandsSync(::brand::GetBrandsSyncRequest request) {
    return unary<::brand::ListBrandsResponse>("/brand.BrandService/GetBrandsSync", std::move(request));
}

}  // namespace palvenor::api
