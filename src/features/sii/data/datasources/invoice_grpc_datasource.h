#pragma once

#include "core/providers/container.h"
#include "features/sii/domain/entities/factura_records.h"
#include "features/sii/domain/invoice_exceptions.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <vector>

namespace palvenor {

namespace api {
class GrpcError;
}

// What the server answered for an uploaded document.
struct CreatedInvoice {
    QString invoiceId;
    QString siiDteId;
    qint64 folio = 0;
    bool created = false;
};

// One signed document to upload.
struct InvoiceUpload {
    QString deviceId;
    int dteCode = 33;
    qint64 folio = 0;
    QString dteXml;
    QString saleLocalId;  // empty for documents made without a sale
    QString rut, razonSocial, giro, direccion, comuna, ciudad;
    int fmaPago = 1;
    std::vector<FacturaDetalle> detalle;
    QStringList productIds;  // by line position; shorter lists leave the rest empty
    std::vector<FacturaReferencia> referencias;
    qint64 internalCode = 0;
};

[[noreturn]] void throwInvoiceError(const api::GrpcError& error);

// "/invoice.InvoiceService/CreateInvoice" on the core channel, a client per call with the call
// interceptor over the stored session. Only gRPC failures become InvoiceException.
class InvoiceGrpcDatasource {
public:
    explicit InvoiceGrpcDatasource(Container& container) : m_container(container) {}
    virtual ~InvoiceGrpcDatasource() = default;
    virtual QCoro::Task<CreatedInvoice> createInvoice(InvoiceUpload upload);

private:
    Container& m_container;
};

extern Provider<InvoiceGrpcDatasource> invoiceGrpcDatasourceProvider;

}  // namespace palvenor
