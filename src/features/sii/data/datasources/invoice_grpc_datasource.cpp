/*
 * Uploads one signed tax document through the invoice service and hands back the server's
 * identifiers for it. The upload record is copied field by field into a protobuf request, with
 * detail lines and references added in their given order, and one call is awaited on a client made
 * for it. A failed call leaves through the shared error translator, so a result is built only from
 * a real reply. The datasource keeps nothing between calls except the container, from which it
 * reads the channel and builds the interceptor.
 */
#include "features/sii/data/datasources/invoice_grpc_datasource.h"

#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/checked_int.h"
#include "core/grpc/clients/invoice_client.h"
#include "core/grpc/grpc_error.h"
#include "core/grpc/grpc_providers.h"

namespace palvenor {

namespace {

std::string invoiceWire(const QString& s) { return s.toStdString(); }

}  // namespace

// Status 14 is gRPC's UNAVAILABLE and 4 its DEADLINE_EXCEEDED; both get a fixed text instead of
// the server's.
void throwInvoiceError(const api::GrpcError& error) {
    switch (error.code()) {
    case 14:
        throw InvoiceUnavailableException(QStringLiteral("No se pudo conectar con el servidor."), 14);
    case 4:
        throw InvoiceTimeoutException(QStringLiteral("La solicitud tardó demasiado. Intenta de nuevo."), 4);
    default:
        // Other codes keep the server's message. If it is empty the code stands in, so 13 without
        // a message reads "Error desconocido (13)".
        throw UnknownInvoiceException(error.message().isEmpty()
                                          ? QStringLiteral("Error desconocido (%1)").arg(error.code())
                                          : error.message(),
                                      error.code());
    }
}

// The upload is taken by value so that it lives in the coroutine frame while the call is pending.
QCoro::Task<CreatedInvoice> InvoiceGrpcDatasource::createInvoice(InvoiceUpload u) {
    ::invoice::CreateInvoiceRequest request;
    request.set_deviceid(invoiceWire(u.deviceId));
    request.set_dtecode(u.dteCode);
    // The record holds the folio in 64 bits; the field name passed along identifies which number
    // the check was about. This runs before the try block, outside the translation of gRPC errors.
    request.set_folio(api::checkedInt32(u.folio, "folio"));
    request.set_dtexml(invoiceWire(u.dteXml));
    request.set_issuedat("");
    request.set_salelocalid(invoiceWire(u.saleLocalId));
    request.set_rut(invoiceWire(u.rut));
    request.set_razonsocial(invoiceWire(u.razonSocial));
    request.set_giro(invoiceWire(u.giro));
    request.set_direccion(invoiceWire(u.direccion));
    request.set_comuna(invoiceWire(u.comuna));
    request.set_ciudad(invoiceWire(u.ciudad));
    request.set_fmapago(u.fmaPago);
    // The index is needed, not just the element, because product ids sit in a parallel list
    // matched by position.
    for (size_t i = 0; i < u.detalle.size(); ++i) {
        const FacturaDetalle& d = u.detalle[i];
        auto* item = request.add_detalle();
        item->set_nombre(invoiceWire(d.nombre));
        item->set_cantidad(d.cantidad.value);
        item->set_precio(d.precio.value);
        // A missing discount and a discount of zero are sent alike; the same goes for the amount
        // below.
        item->set_descuentopct(d.descuentoPct.value_or(0));
        item->set_exento(d.exento);
        item->set_productid(qsizetype(i) < u.productIds.size() ? invoiceWire(u.productIds.at(qsizetype(i))) : "");
        item->set_descuentomonto(d.descuentoMonto.value_or(0));
        item->set_unidadmedida(invoiceWire(d.unidadMedida.value_or(QString())));
    }
    for (const FacturaReferencia& r : u.referencias) {
        auto* item = request.add_referencias();
        item->set_tpodocref(invoiceWire(r.tpoDocRef));
        item->set_folioref(api::checkedInt32(r.folioRef, "folioRef"));
        item->set_razonref(invoiceWire(r.razonRef.value_or(QString())));
        // Optional values of a reference are flattened as in the detail lines: 0 for a number,
        // empty text for a string.
        item->set_codref(r.codRef.value_or(0));
        item->set_indglobal(r.indGlobal);
        item->set_rutotr(invoiceWire(r.rutOtr.value_or(QString())));
        item->set_fchref(invoiceWire(r.fchRef.value_or(QString())));
    }
    request.set_internalcode(u.internalCode);

    api::InvoiceServiceClient client(m_container.read(api::grpcChannelProvider),
                                     api::ApiKeyInterceptor::create(m_container));
    ::invoice::CreateInvoiceResponse reply;
    try {
        auto call = client.createInvoice(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& error) {
        // This never returns, so the code after the block can rely on the reply having been
        // filled.
        throwInvoiceError(error);
    }
    co_return CreatedInvoice{QString::fromStdString(reply.invoiceid()), QString::fromStdString(reply.siidteid()),
                             reply.folio(), reply.created()};
}

Provider<InvoiceGrpcDatasource> invoiceGrpcDatasourceProvider(
    "invoiceGrpcDatasourceProvider", [](Container& c) { return std::make_shared<InvoiceGrpcDatasource>(c); });

}  // namespace palvenor
