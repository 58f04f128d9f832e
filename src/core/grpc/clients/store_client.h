/*
 * Declares the store calls as typed request and reply pairs wrapped in QCoro tasks. The class adds
 * no state of its own, and its constructors are those inherited from ServiceClient.
 */
#pragma once

#include "core/grpc/service_client.h"

#include "store.pb.h"

#include <qcoro/qcorotask.h>

namespace palvenor::api {

// Typed client of "store.StoreService": the organisation's shops.
class StoreServiceClient : public ServiceClient {
public:
    using ServiceClient::ServiceClient;

    QCoro::Task<::store::GetStoresByOrgResponse> getStoresByOrg(::store::GetStoresByOrgRequest request);
    // Shares its reply type with updateStore.
    QCoro::Task<::store::StoreResponse> createStore(::store::CreateStoreRequest request);
    QCoro::Task<::store::StoreResponse> updateStore(::store::UpdateStoreRequest request);
    QCoro::Task<::store::DeleteStoreResponse> deleteStore(::store::DeleteStoreRequest request);
};

}  // namespace palvenor::api
