#include "core/grpc/clients/stock_client.h"

#include <utility>

namespace palvenor::api {

QCoro::Task<::stock::ListStockResponse> StockServiceClient::listStock(::stock::ListStockRequest request) {
    return unary<::stock::ListStockResponse>("/stock.StockService/ListStock", std::move(request));
}

QCoro::Task<::stock::StockStatsResponse> StockServiceClient::getStockStats(::stock::GetStockStatsRequest request) {
    return unary<::stock::StockStatsResponse>("/stock.StockService/GetStockStats", std::move(request));
}

QCoro::Task<::stock::StockItemResponse> StockServiceClient::getStockByProduct(::stock::GetStockByProductRequest request) {
    return unary<::stock::StockItemResponse>("/stock.StockService/GetStockByProduct", std::move(request));
}

QCoro::Task<::stock::StockItemResponse> StockServiceClient::updateThreshold(::stock::UpdateThresholdRequest request) {
    return unary<::stock::StockItemResponse>("/stock.StockService/UpdateThreshold", std::move(request));
}

QCoro::Task<::stock::StockItemResponse> StockServiceClient::transferLocationStock(::stock::TransferLocationStockRequest request) {
    return unary<::stock::StockItemResponse>("/stock.StockService/TransferLocationStock", std::move(request));
}

QCoro::Task<::stock::ListMovementsResponse> StockServiceClient::listMovements(::stock::ListMovementsRequest request) {
    return unary<::stock::ListMovementsResponse>("/stock.StockService/ListMovements", std::move(request));
}

QCoro::Task<::stock::ListMovementTypesResponse> StockServiceClient::listMovementTypes(::stock::ListMovementTypesRequest request) {
    return unary<::stock::ListMovementTypesResponse>("/stock.StockService/ListMovementTypes", std::move(request));
}

QCoro::Task<::stock::CreateAdjustmentResponse> StockServiceClient::createAdjustment(::stock::CreateAdjustmentRequest request) {
    return unary<::stock::CreateAdjustmentResponse>("/stock.StockService/CreateAdjustment", std::move(request));
}

QCoro::Task<::stock::ListLocationsResponse> StockServiceClient::listLocations(::stock::ListLocationsRequest request) {
    return unary<::stock::ListLocationsResponse>("/stock.StockService/ListLocations", std::move(request));
}

QCoro::Task<::stock::LocationResponse> StockServiceClient::createLocation(::stock::CreateLocationRequest request) {
    return unary<::stock::LocationResponse>("/stock.StockService/CreateLocation", std::move(request));
}

QCoro::Task<::stock::LocationResponse> StockServiceClient::updateLocation(::stock::UpdateLocationRequest request) {
    return unary<::stock::LocationResponse>("/stock.StockService/UpdateLocation", std::move(request));
}

QCoro::Task<::stock::ListLocationsResponse> StockServiceClient::reorderLocations(::stock::ReorderLocationsRequest request) {
    return unary<::stock::ListLocationsResponse>("/stock.StockService/ReorderLocations", std::move(request));
}

QCoro::Task<::stock::StockCountResponse> StockServiceClient::createStockCount(::stock::CreateStockCountRequest request) {
    return unary<::stock::StockCountResponse>("/stock.StockService/CreateStockCount", std::move(request));
}

QCoro::Task<::stock::StockCountResponse> StockServiceClient::getStockCount(::stock::GetStockCountRequest request) {
    return unary<::stock::StockCountResponse>("/stock.StockService/GetStockCount", std::move(request));
}

QCoro::Task<::stock::ListStockCountsResponse> StockServiceClient::listStockCounts(::stock::ListStockCountsRequest request) {
    return unary<::stock::ListStockCountsResponse>("/stock.StockService/ListStockCounts", std::move(request));
}

QCoro::Task<::stock::ListStockCountLinesResponse> StockServiceClient::listStockCountLines(::stock::ListStockCountLinesRequest request) {
    return unary<::stock::ListStockCountLinesResponse>("/stock.StockService/ListStockCountLines", std::move(request));
}

QCoro::Task<::stock::StockCountLineResponse> StockServiceClient::saveStockCountLine(::stock::SaveStockCountLineRequest request) {
    return unary<::stock::StockCountLineResponse>("/stock.StockService/SaveStockCountLine", std::move(request));
}

QCoro::Task<::stock::DeleteStockCountLineResponse> StockServiceClient::deleteStockCountLine(::stock::DeleteStockCountLineRequest request) {
    return unary<::stock::DeleteStockCountLineResponse>("/stock.StockService/DeleteStockCountLine", std::move(request));
}

QCoro::Task<::stock::StockCountReviewResponse> StockServiceClient::getStockCountReview(::stock::GetStockCountReviewRequest request) {
    return unary<::stock::StockCountReviewResponse>("/stock.StockService/GetStockCountReview", std::move(request));
}

QCoro::Task<::stock::StockCountResponse> StockServiceClient::applyStockCount(::stock::ApplyStockCountRequest request) {
    return unary<::stock::StockCountResponse>("/stock.StockService/ApplyStockCount", std::move(request));
}

QCoro::Task<::stock::StockCountResponse> StockServiceClient::cancelStockCount(::stock::CancelStockCountRequest request) {
    return unary<::stock::StockCountResponse>("/stock.StockService/CancelStockCount", std::move(request));
}

}  // namespace palvenor::api
