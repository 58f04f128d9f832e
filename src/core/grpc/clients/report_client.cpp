#include "core/grpc/clients/report_client.h"

#include <utility>

namespace palvenor::api {

QCoro::Task<::report::SalesSummaryResponse> ReportServiceClient::getSalesSummary(::report::GetSalesSummaryRequest request) {
    return unary<::report::SalesSummaryResponse>("/report.ReportService/GetSalesSummary", std::move(request));
}

QCoro::Task<::report::ListSalesResponse> ReportServiceClient::listSales(::report::ListSalesRequest request) {
    return unary<::report::ListSalesResponse>("/report.ReportService/ListSales", std::move(request));
}

QCoro::Task<::report::SaleDetailResponse> ReportServiceClient::getSaleDetail(::report::GetSaleDetailRequest request) {
    return unary<::report::SaleDetailResponse>("/report.ReportService/GetSaleDetail", std::move(request));
}

QCoro::Task<::report::ListProductSalesResponse> ReportServiceClient::listProductSales(::report::ListProductSalesRequest request) {
    return unary<::report::ListProductSalesResponse>("/report.ReportService/ListProductSales", std::move(request));
}

QCoro::Task<::report::ListUnsoldProductsResponse> ReportServiceClient::listUnsoldProducts(::report::ListUnsoldProductsRequest request) {
    return unary<::report::ListUnsoldProductsResponse>("/report.ReportService/ListUnsoldProducts", std::move(request));
}

QCoro::Task<::report::ListCashSessionsResponse> ReportServiceClient::listCashSessions(::report::ListCashSessionsRequest request) {
    return unary<::report::ListCashSessionsResponse>("/report.ReportService/ListCashSessions", std::move(request));
}

}  // namespace palvenor::api
