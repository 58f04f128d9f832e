#pragma once

#include "core/grpc/service_client.h"

#include "stock.pb.h"

#include <qcoro/qcorotask.h>

namespace palvenor::api {

// Typed client of "stock.StockService": stock, locations, movements and stock counts.
class StockServiceClient : public ServiceClient {
public:
    using ServiceClient::ServiceClient;

    QCoro::Task<::stock::ListStockResponse> listStock(::stock::ListStockRequest request);
    QCoro::Task<::stock::StockStatsResponse> getStockStats(::stock::GetStockStatsRequest request);
    QCoro::Task<::stock::StockItemResponse> getStockByProduct(::stock::GetStockByProductRequest request);
    QCoro::Task<::stock::StockItemResponse> updateThreshold(::stock::UpdateThresholdRequest request);
    QCoro::Task<::stock::StockItemResponse> transferLocationStock(::stock::TransferLocationStockRequest request);
    QCoro::Task<::stock::ListMovementsResponse> listMovements(::stock::ListMovementsRequest request);
    QCoro::Task<::stock::ListMovementTypesResponse> listMovementTypes(::stock::ListMovementTypesRequest request);
    QCoro::Task<::stock::CreateAdjustmentResponse> createAdjustment(::stock::CreateAdjustmentRequest request);
    QCoro::Task<::stock::ListLocationsResponse> listLocations(::stock::ListLocationsRequest request);
    QCoro::Task<::stock::LocationResponse> createLocation(::stock::CreateLocationRequest request);
    QCoro::Task<::stock::LocationResponse> updateLocation(::stock::UpdateLocationRequest request);
    QCoro::Task<::stock::ListLocationsResponse> reorderLocations(::stock::ReorderLocationsRequest request);
    QCoro::Task<::stock::StockCountResponse> createStockCount(::stock::CreateStockCountRequest request);
    QCoro::Task<::stock::StockCountResponse> getStockCount(::stock::GetStockCountRequest request);
    QCoro::Task<::stock::ListStockCountsResponse> listStockCounts(::stock::ListStockCountsRequest request);
    QCoro::Task<::stock::ListStockCountLinesResponse> listStockCountLines(::stock::ListStockCountLinesRequest request);
    QCoro::Task<::stock::StockCountLineResponse> saveStockCountLine(::stock::SaveStockCountLineRequest request);
    QCoro::Task<::stock::DeleteStockCountLineResponse> deleteStockCountLine(::stock::DeleteStockCountLineRequest request);
    QCoro::Task<::stock::StockCountReviewResponse> getStockCountReview(::stock::GetStockCountReviewRequest request);
    QCoro::Task<::stock::StockCountResponse> applyStockCount(::stock::ApplyStockCountRequest request);
    QCoro::Task<::stock::StockCountResponse> cancelStockCount(::stock::CancelStockCountRequest request);
};

}  // namespace palvenor::api
