#pragma once

#include "core/grpc/service_client.h"

#include "pricelist.pb.h"

#include <qcoro/qcorotask.h>

namespace palvenor::api {

// Typed client of "pricelist.PriceListService": price lists and their entries.
class PriceListServiceClient : public ServiceClient {
public:
    using ServiceClient::ServiceClient;

    QCoro::Task<::pricelist::ListPriceListsResponse> listPriceLists(::pricelist::ListPriceListsRequest request);
    QCoro::Task<::pricelist::PriceListResponse> getPriceList(::pricelist::GetPriceListRequest request);
    QCoro::Task<::pricelist::PriceListResponse> createPriceList(::pricelist::CreatePriceListRequest request);
    QCoro::Task<::pricelist::PriceListResponse> updatePriceList(::pricelist::UpdatePriceListRequest request);
    QCoro::Task<::pricelist::PriceListResponse> setPriceListItems(::pricelist::SetPriceListItemsRequest request);
    QCoro::Task<::pricelist::DeletePriceListResponse> deletePriceList(::pricelist::DeletePriceListRequest request);
    QCoro::Task<::pricelist::ListItemPricesResponse> listItemPrices(::pricelist::ListItemPricesRequest request);
    QCoro::Task<::pricelist::GetPriceListSyncResponse> getPriceListSync(::pricelist::GetPriceListSyncRequest request);
};

}  // namespace palvenor::api
