#pragma once

#include "core/grpc/service_client.h"

#include "report.pb.h"

#include <qcoro/qcorotask.h>

namespace palvenor::api {

// Typed client of "report.ReportService": sales reports and dashboard figures.
class ReportServiceClient : public ServiceClient {
public:
    using ServiceClient::ServiceClient;

    QCoro::Task<::report::SalesSummaryResponse> getSalesSummary(::report::GetSalesSummaryRequest request);
    QCoro::Task<::report::ListSalesResponse> listSales(::report::ListSalesRequest request);
    QCoro::Task<::report::SaleDetailResponse> getSaleDetail(::report::GetSaleDetailRequest request);
    QCoro::Task<::report::ListProductSalesResponse> listProductSales(::report::ListProductSalesRequest request);
    QCoro::Task<::report::ListUnsoldProductsResponse> listUnsoldProducts(::report::ListUnsoldProductsRequest request);
    QCoro::Task<::report::ListCashSessionsResponse> listCashSessions(::report::ListCashSessionsRequest request);
};

}  // namespace palvenor::api
