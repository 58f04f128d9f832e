/*
 * Supplier calls go out through the inherited unary(), which is told the reply type as a template
 * argument and the method as a path, and whose task is handed straight to the caller. Nothing is
 * cached between calls, so a list fetched earlier does not reflect later changes.
 */
#include "core/grpc/clients/supplier_client.h"

#include <utility>

namespace palvenor::api {

QCoro::Task<::supplier::ListSuppliersResponse> SupplierServiceClient::listSuppliers(::supplier::ListSuppliersRequest request) {
    return unary<::supplier::ListSuppliersResponse>("/supplier.SupplierService/ListSuppliers", std::move(request));
}

QCoro::Task<::supplier::SupplierResponse> SupplierServiceClient::createSupplier(::supplier::CreateSupplierRequest request) {
    return unary<::supplier::SupplierResponse>("/supplier.SupplierService/CreateSupplier", std::move(request));
}

QCoro::Task<::supplier::SupplierResponse> SupplierServiceClient::updateSupplier(::supplier::UpdateSupplierRequest request) {
    // Takes the same reply type as createSupplier, so a wrong path here would still compile.
    return unary<::supplier::SupplierResponse>("/supplier.SupplierService/UpdateSupplier", std::move(request));
}

QCoro::Task<::supplier::DeleteSupplierResponse> SupplierServiceClient::deleteSupplier(::supplier::DeleteSupplierRequest request) {
    return unary<::supplier::DeleteSupplierResponse>("/supplier.SupplierService/DeleteSupplier", std::move(request));
}

}  // namespace palvenor::api
