#include "core/grpc/clients/pricelist_client.h"

#include <utility>

namespace palvenor::api {

QCoro::Task<::pricelist::ListPriceListsResponse> PriceListServiceClient::listPriceLists(::pricelist::ListPriceListsRequest request) {
    return unary<::pricelist::ListPriceListsResponse>("/pricelist.PriceListService/ListPriceLists", std::move(request));
}

QCoro::Task<::pricelist::PriceListResponse> PriceListServiceClient::getPriceList(::pricelist::GetPriceListRequest request) {
    return unary<::pricelist::PriceListResponse>("/pricelist.PriceListService/GetPriceList", std::move(request));
}

QCoro::Task<::pricelist::PriceListResponse> PriceListServiceClient::createPriceList(::pricelist::CreatePriceListRequest request) {
    return unary<::pricelist::PriceListResponse>("/pricelist.PriceListService/CreatePriceList", std::move(request));
}

QCoro::Task<::pricelist::PriceListResponse> PriceListServiceClient::updatePriceList(::pricelist::UpdatePriceListRequest request) {
    return unary<::pricelist::PriceListResponse>("/pricelist.PriceListService/UpdatePriceList", std::move(request));
}

QCoro::Task<::pricelist::PriceListResponse> PriceListServiceClient::setPriceListItems(::pricelist::SetPriceListItemsRequest request) {
    return unary<::pricelist::PriceListResponse>("/pricelist.PriceListService/SetPriceListItems", std::move(request));
}

QCoro::Task<::pricelist::DeletePriceListResponse> PriceListServiceClient::deletePriceList(::pricelist::DeletePriceListRequest request) {
    return unary<::pricelist::DeletePriceListResponse>("/pricelist.PriceListService/DeletePriceList", std::move(request));
}

QCoro::Task<::pricelist::ListItemPricesResponse> PriceListServiceClient::listItemPrices(::pricelist::ListItemPricesRequest request) {
    return unary<::pricelist::ListItemPricesResponse>("/pricelist.PriceListService/ListItemPrices", std::move(request));
}

QCoro::Task<::pricelist::GetPriceListSyncResponse> PriceListServiceClient::getPriceListSync(::pricelist::GetPriceListSyncRequest request) {
    return unary<::pricelist::GetPriceListSyncResponse>("/pricelist.PriceListService/GetPriceListSync", std::move(request));
}

}  // namespace palvenor::api
