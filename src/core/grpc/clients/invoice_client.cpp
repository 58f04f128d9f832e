/*
 * Sends one invoice request as a unary call; it adds no retry or duplicate check here.
 */
#include "core/grpc/clients/invoice_client.h"

#include <utility>

namespace palvenor::api {

QCoro::Task<::invoice::CreateInvoiceResponse> InvoiceServiceClient::createInvoice(::invoice::CreateInvoiceRequest request) {
    return unary<::invoice::CreateInvoiceResponse>("/invoice.InvoiceService/CreateInvoice", std::move(request));
}

}  // namespace palvenor::api
