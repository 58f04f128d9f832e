/*
 * Declares the supplier calls, each taking its generated request by value and returning a task for
 * the matching reply. Construction is inherited from ServiceClient, and the class holds no
 * supplier data.
 */
#pragma once

#include "core/grpc/service_client.h"

#include "supplier.pb.h"

#include <qcoro/qcorotask.h>

namespace palvenor::api {

// Typed client of "supplier.SupplierService": suppliers.
class SupplierServiceClient : public ServiceClient {
public:
    using ServiceClient::ServiceClient;

    QCoro::Task<::supplier::ListSuppliersResponse> listSuppliers(::supplier::ListSuppliersRequest request);
    QCoro::Task<::supplier::SupplierResponse> createSupplier(::supplier::CreateSupplierRequest request);
    QCoro::Task<::supplier::SupplierResponse> updateSupplier(::supplier::UpdateSupplierRequest request);
    // Has a reply type of its own, not SupplierResponse.
    QCoro::Task<::supplier::DeleteSupplierResponse> deleteSupplier(::supplier::DeleteSupplierRequest request);
};

}  // namespace palvenor::api
