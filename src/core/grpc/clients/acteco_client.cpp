/*
 * Sends the activity code query as a unary call, pairing its fixed method path with the reply
 * type.
 */
#include "core/grpc/clients/acteco_client.h"

#include <utility>

namespace palvenor::api {

QCoro::Task<::acteco::ListActecoResponse> ActecoServiceClient::listActeco(::acteco::ListActecoRequest request) {
    return unary<::acteco::ListActecoResponse>("/acteco.ActecoService/ListActeco", std::move(request));
}

}  // namespace palvenor::api
