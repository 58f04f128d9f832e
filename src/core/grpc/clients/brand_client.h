/*
 * Declares the typed brand calls: creating answers with one BrandResponse, syncing with a
 * ListBrandsResponse, both delivered through the awaited task.
 */
#pragma once

#include "core/grpc/service_client.h"

#include "brand.pb.h"

#include <qcoro/qcorotask.h>

namespace palvenor::api {

// Typed client of "brand.BrandService": product brands.
class BrandServiceClient : public ServiceClient {
public:
    using ServiceClient::ServiceClient;

    QCoro::Task<::brand::BrandResponse> createBrand(::brand::CreateBrandRequest request);
    QCoro::Task<::brand::ListBrandsResponse> getBrandsSync(::brand::GetBrandsSyncRequest request);
};

}  // namespace palvenor::api
