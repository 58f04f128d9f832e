#pragma once

#include "core/grpc/service_client.h"

#include "invoice.pb.h"

#include <qcoro/qcorotask.h>

namespace palvenor::api {

// Typed client of "invoice.InvoiceService": invoices signed on the terminal.
class InvoiceServiceClient : public ServiceClient {
public:
    using ServiceClient::ServiceClient;

    QCoro::Task<::invoice::CreateInvoiceResponse> createInvoice(::invoice::CreateInvoiceRequest request);
};

}  // namespace palvenor::api
