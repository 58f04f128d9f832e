#include "core/grpc/clients/purchase_client.h"

#include <utility>

namespace palvenor::api {

QCoro::Task<::purchase::ListPurchasesResponse> PurchaseServiceClient::listPurchases(::purchase::ListPurchasesRequest request) {
    return unary<::purchase::ListPurchasesResponse>("/purchase.PurchaseService/ListPurchases", std::move(request));
}

QCoro::Task<::purchase::PurchaseDetailResponse> PurchaseServiceClient::getPurchase(::purchase::GetPurchaseRequest request) {
    return unary<::purchase::PurchaseDetailResponse>("/purchase.PurchaseService/GetPurchase", std::move(request));
}

QCoro::Task<::purchase::PurchaseResponse> PurchaseServiceClient::createPurchase(::purchase::CreatePurchaseRequest request) {
    return unary<::purchase::PurchaseResponse>("/purchase.PurchaseService/CreatePurchase", std::move(request));
}

QCoro::Task<::purchase::PurchaseResponse> PurchaseServiceClient::updatePurchase(::purchase::UpdatePurchaseRequest request) {
    return unary<::purchase::PurchaseResponse>("/purchase.PurchaseService/UpdatePurchase", std::move(request));
}

QCoro::Task<::purchase::DeletePurchaseResponse> PurchaseServiceClient::deletePurchase(::purchase::DeletePurchaseRequest request) {
    return unary<::purchase::DeletePurchaseResponse>("/purchase.PurchaseService/DeletePurchase", std::move(request));
}

QCoro::Task<::purchase::PurchaseResponse> PurchaseServiceClient::markInvoicePaid(::purchase::MarkInvoicePaidRequest request) {
    return unary<::purchase::PurchaseResponse>("/purchase.PurchaseService/MarkInvoicePaid", std::move(request));
}

}  // namespace palvenor::api
