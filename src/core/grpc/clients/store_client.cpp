/*
 * Each store operation gives its RPC path and reply type to the inherited unary() and returns that
 * task unchanged. None of them is a coroutine itself, so no code here runs after the reply
 * arrives.
 */
#include "core/grpc/clients/store_client.h"

#include <utility>

namespace palvenor::api {

QCoro::Task<::store::GetStoresByOrgResponse> StoreServiceClient::getStoresByOrg(::store::GetStoresByOrgRequest request) {
    return unary<::store::GetStoresByOrgResponse>("/store.StoreService/GetStoresByOrg", std::move(request));
}

QCoro::Task<::store::StoreResponse> StoreServiceClient::createStore(::store::CreateStoreRequest request) {
    // The path is plain text that the compiler cannot match to the request or reply type.
    return unary<::store::StoreResponse>("/store.StoreService/CreateStore", std::move(request));
}

QCoro::Task<::store::StoreResponse> StoreServiceClient::updateStore(::store::UpdateStoreRequest request) {
    return unary<::store::StoreResponse>("/store.StoreService/UpdateStore", std::move(request));
}

QCoro::Task<::store::DeleteStoreResponse> StoreServiceClient::deleteStore(::store::DeleteStoreRequest request) {
    return unary<::store::DeleteStoreResponse>("/store.StoreService/DeleteStore", std::move(request));
}

}  // namespace palvenor::api
