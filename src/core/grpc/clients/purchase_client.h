#pragma once

#include "core/grpc/service_client.h"

#include "purchase.pb.h"

#include <qcoro/qcorotask.h>

namespace palvenor::api {

// Typed client of "purchase.PurchaseService": purchase orders and their receipt.
class PurchaseServiceClient : public ServiceClient {
public:
    using ServiceClient::ServiceClient;

    QCoro::Task<::purchase::ListPurchasesResponse> listPurchases(::purchase::ListPurchasesRequest request);
    QCoro::Task<::purchase::PurchaseDetailResponse> getPurchase(::purchase::GetPurchaseRequest request);
    QCoro::Task<::purchase::PurchaseResponse> createPurchase(::purchase::CreatePurchaseRequest request);
    QCoro::Task<::purchase::PurchaseResponse> updatePurchase(::purchase::UpdatePurchaseRequest request);
    QCoro::Task<::purchase::DeletePurchaseResponse> deletePurchase(::purchase::DeletePurchaseRequest request);
    QCoro::Task<::purchase::PurchaseResponse> markInvoicePaid(::purchase::MarkInvoicePaidRequest request);
};

}  // namespace palvenor::api
