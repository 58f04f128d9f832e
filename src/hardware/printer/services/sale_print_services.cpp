/*
 * Builds the thermal tickets of sales and stored invoices, sends them to the selected printer, and
 * fetches the server's PDF of a boleta. A thermal print runs through `salePrintSteps`, which loads
 * the printer, calls a ticket builder and dispatches the bytes; `salePrintGuarded` around it turns
 * exceptions into a logged `failed` report. The builders read the local database, add the
 * electronic seal when the document is issued, and give no bytes when there is nothing to print.
 * `reprintLast` and the PDF path run without that guard, so their callers must handle exceptions.
 * The last part follows the newest completed sale through a live query.
 */
#include "hardware/printer/services/sale_print_services.h"

#include "core/diagnostics/app_logger.h"
#include "core/grpc/checked_int.h"
#include "core/grpc/clients/sii_client.h"
#include "database/daos/device_info_dao.h"
#include "database/daos/local_payments_dao.h"
#include "database/daos/local_sales_dao.h"
#include "database/daos/manual_invoices_dao.h"
#include "database/daos/sii_dte_local_dao.h"
#include "database/daos/sii_emisor_config_dao.h"
#include "database/database_provider.h"
#include "database/live_query.h"
#include "features/auth/domain/session_notifier.h"
#include "features/sii/data/datasources/sii_grpc_datasource.h"
#include "features/sii/domain/dte_signing_mode.h"
#include "features/sii/domain/sii_exceptions.h"
#include "hardware/printer/printer_device.h"
#include "hardware/printer/printer_exception.h"
#include "hardware/printer/printer_transports.h"
#include "hardware/printer/services/pdf_document_output.h"
#include "hardware/printer/ticket_images.h"
#include "hardware/printer/tickets/boleta_ticket_builder.h"
#include "hardware/printer/tickets/factura_ticket_builder.h"
#include "hardware/printer/tickets/timbre_render.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <exception>

namespace palvenor {

namespace {

// The cause is appended directly, hence the trailing colon and space.
const QString kSaleTimbreFailure = QStringLiteral("No se pudo generar el timbre electrónico: ");

// A session whose organization id is empty counts as no session, so callers have a single case to
// test.
std::optional<QString> salePrintOrgId(Container& c) {
    const AuthSessionPtr session = c.read(sessionProvider).session();
    if (!session || session->orgId().isEmpty()) return std::nullopt;
    return session->orgId();
}

// Without an organization this gives none instead of throwing, and the ticket builders carry on
// with an empty `emisor`.
QCoro::Task<std::optional<SiiEmisorConfigData>> salePrintEmisor(Container& c) {
    const std::optional<QString> org = salePrintOrgId(c);
    if (!org) co_return std::nullopt;
    auto task = c.read(appDatabaseProvider).dao<SiiEmisorConfigDao>().get(*org);
    co_return co_await task;
}

// The cause on one line: a printer's failure without its next step (the message that shows it
// gives its own).
QString salePrintFailureText(const std::exception_ptr& error) {
    // Rethrowing is the way to get the type back out of an exception_ptr. Handlers are tried in
    // order, so PrinterException stands first to have its summary() used instead of the general
    // what().
    try {
        std::rethrow_exception(error);
    } catch (const PrinterException& e) {
        return e.summary();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("error desconocido");
    }
}

// The three steps every thermal print shares: the chosen printer, the bytes, the transport.
// `bytes` runs only once a printer is chosen.
template <class BuildBytes>
QCoro::Task<PrintOutcome> salePrintSteps(Container& c, BuildBytes buildBytes) {
    // The order decides the outcome: without a printer the result is `noPrinter` even for a sale
    // that has no lines, and no ticket data is read or seal requested. `buildBytes` is taken by
    // value, so the lambda and its captures live in this coroutine's frame across the waits.
    auto loadPrinter = c.read(selectedPrinterDatasourceProvider).load();
    const std::optional<PrinterDevice> printer = co_await loadPrinter;
    if (!printer) co_return PrintOutcome::noPrinter;
    auto build = buildBytes();
    const std::optional<QByteArray> bytes = co_await build;
    if (!bytes) co_return PrintOutcome::nothingToPrint;
    auto send = c.read(printerDispatchProvider).printBytes(*printer, *bytes);
    co_await send;
    co_return PrintOutcome::printed;
}

// A QCoro task starts when it is created, so `task` may already be running here; its exception is
// kept and surfaces at the co_await below. `noPrinter` and `nothingToPrint` are ordinary results
// and pass through with an empty failure text.
QCoro::Task<PrintReport> salePrintGuarded(QCoro::Task<PrintOutcome> task, QString what) {
    std::exception_ptr failure;
    try {
        co_return PrintReport{co_await task, {}};
    } catch (...) {
        // The exception_ptr keeps the exception alive after the handler ends, so the cause can be
        // read and logged outside it.
        failure = std::current_exception();
    }
    const QString cause = salePrintFailureText(failure);
    AppLogger::warn(QStringLiteral("printer"), what + QStringLiteral(": ") + cause);
    co_return PrintReport{PrintOutcome::failed, cause};
}

// Dropping the cause loses nothing for the log, since the guard has already written it there.
QCoro::Task<PrintOutcome> salePrintOutcomeOf(QCoro::Task<PrintReport> report) {
    co_return (co_await report).outcome;
}

// Text that does not parse gives a null document, which is not an array, so broken JSON and a lone
// object both throw. `[]` is valid and gives an empty list, while `[1]` fails on its first
// element. One bad line rejects the whole list, so a ticket is not built with lines left out.
std::vector<FacturaDetalle> salePrintDetalles(const QString& json) {
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
    if (!doc.isArray()) throw FacturaJsonError("el detalle guardado no es una lista");
    std::vector<FacturaDetalle> out;
    for (const QJsonValue& v : doc.array()) {
        if (!v.isObject()) throw FacturaJsonError("una línea del detalle no es un objeto");
        out.push_back(FacturaDetalle::fromJson(v.toObject()));
    }
    return out;
}

// Follows the same rules as `salePrintDetalles`: a document without references has to be stored as
// `[]`.
std::vector<FacturaReferencia> salePrintReferencias(const QString& json) {
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
    if (!doc.isArray()) throw FacturaJsonError("las referencias guardadas no son una lista");
    std::vector<FacturaReferencia> out;
    for (const QJsonValue& v : doc.array()) {
        if (!v.isObject()) throw FacturaJsonError("una referencia no es un objeto");
        out.push_back(FacturaReferencia::fromJson(v.toObject()));
    }
    return out;
}

}  // namespace

// ---- seal ---------------------------------------------------------------------------------

QCoro::Task<QImage> BoletaTimbreService::forBoleta(int dteCode, QString dteXml, QString saleLocalId) {
    // Outside remote signing the seal is drawn from the XML on this terminal, without cache,
    // session check or server call. In remote mode `dteXml` is not used; the server finds the
    // document by sale id and code.
    if (m_container.read(dteSigningModeProvider) != DteSigningMode::remote) {
        co_return renderTimbre(m_container, dteXml);
    }
    // The key is the sale id alone, without `dteCode`. The lookup comes before the session check,
    // so a seal already held can be reused without a session.
    for (const auto& [id, image] : m_cache) {
        if (id == saleLocalId) co_return QImage(image);
    }
    if (!salePrintOrgId(m_container)) {
        throw PrinterException(kSaleTimbreFailure + QStringLiteral("sin organización en sesión."));
    }
    QByteArray png;
    try {
        auto call = m_container.read(siiGrpcDatasourceProvider).getBoletaTimbre(saleLocalId, dteCode, kTimbreColumns);
        const ::sii::GetBoletaTimbreResponse reply = co_await call;
        png = QByteArray::fromStdString(reply.png());
    } catch (const SiiException& e) {
        throw PrinterException(kSaleTimbreFailure + e.message());
    }
    QImage image;
    // A picture that cannot be decoded throws before the cache is touched, so a bad reply is not
    // kept and the next print asks the server again.
    try {
        image = timbreImageFromPng(png);
    } catch (const TicketImageFormatError& e) {
        throw PrinterException(kSaleTimbreFailure + e.message());
    }
    // Entries leave in the order they were added, and a hit does not move its entry. With 16 held,
    // adding a 17th drops the first one.
    if (m_cache.size() >= kCacheSize) m_cache.removeFirst();
    m_cache.append({saleLocalId, image});
    co_return image;
}

// ---- boleta -------------------------------------------------------------------------------

QCoro::Task<std::optional<QByteArray>> BoletaPrintService::buildTicket(QString saleLocalId) {
    AppDatabase& db = m_container.read(appDatabaseProvider);
    // The lines are read first because a sale without them ends here, before the other reads and
    // before a possible server call for the seal.
    auto itemsTask = db.dao<LocalSalesDao>().getItemsForSale(saleLocalId);
    BoletaTicketInput input;
    input.items = co_await itemsTask;
    if (input.items.isEmpty()) co_return std::nullopt;

    auto saleTask = db.dao<LocalSalesDao>().getById(saleLocalId);
    const std::optional<LocalSale> sale = co_await saleTask;
    // A missing sale row is not an error: the ticket is then built as a non-manual one.
    input.manual = sale && sale->docType == QLatin1String("boleta_manual");

    auto emisorTask = salePrintEmisor(m_container);
    input.emisor = co_await emisorTask;

    auto dteTask = db.dao<SiiDteLocalDao>().get(saleLocalId);
    const std::optional<SiiDteLocalData> dte = co_await dteTask;
    // The seal and the folio go together and need all three: issued status, a folio and the XML.
    // If one is missing, the ticket is still built, without either.
    const bool stamped = dte && dte->status == QLatin1String(SiiDteLocalDao::kIssued) && dte->folio && dte->dteXml;
    if (stamped) {
        // A seal that cannot be made throws and stops the ticket, so an issued boleta is not
        // printed without its seal. Through `printSale` this ends as `failed`.
        auto timbreTask = m_container.read(boletaTimbreServiceProvider)
                              .forBoleta(api::checkedInt32(dte->dteCode, "dte_code"), *dte->dteXml, saleLocalId);
        input.timbre = co_await timbreTask;
        input.folio = dte->folio;
    }
    // These two come from the record even when it is not stamped, so a boleta awaiting issue still
    // gets its date and internal code.
    if (dte) {
        input.date = dte->issuedAt;
        input.internalCode = dte->internalCode;
    }

    // The total is summed from the lines read above, not taken from the sale row.
    for (const LocalSaleItem& item : input.items) input.totalCents += item.lineTotalCents;
    auto paymentsTask = db.dao<LocalPaymentsDao>().getBySale(saleLocalId);
    const QList<LocalPayment> payments = co_await paymentsTask;
    for (const LocalPayment& p : payments) input.changeCents += p.changeCents;
    // The paid amount is derived from the change, not read from the payments. Lines of 3000 and
    // 1500 give a total of 4500; with change of 500 the paid amount is 5000. Without change it is
    // 0, not the total.
    input.paidCents = input.changeCents >= 1 ? input.totalCents + input.changeCents : 0;

    co_return m_container.read(boletaTicketBuilderProvider).build(input);
}

QCoro::Task<PrintReport> BoletaPrintService::printSale(QString saleLocalId) {
    Container& c = m_container;
    // This is a plain function, not a coroutine, so its parameter is gone once it returns while
    // the steps may still be waiting. The lambda therefore copies the id; it also holds `this`, so
    // the service must outlive the print.
    auto steps = salePrintSteps(c, [this, saleLocalId] { return buildTicket(saleLocalId); });
    return salePrintGuarded(std::move(steps), QStringLiteral("boleta de la venta ") + saleLocalId);
}

QCoro::Task<PrintOutcome> BoletaPrintService::printForSale(QString saleLocalId) {
    return salePrintOutcomeOf(printSale(std::move(saleLocalId)));
}

QCoro::Task<std::optional<QString>> BoletaPrintService::lastCompletedSaleId() {
    auto task = m_container.read(appDatabaseProvider).dao<LocalSalesDao>().lastCompletedSale();
    const std::optional<LocalSale> sale = co_await task;
    if (!sale) co_return std::nullopt;
    co_return sale->id;
}

// The sale is looked up before the printer, so a terminal with no completed sale gets
// `nothingToPrint` whether or not a printer is chosen.
QCoro::Task<PrintOutcome> BoletaPrintService::reprintLast() {
    auto idTask = lastCompletedSaleId();
    const std::optional<QString> id = co_await idTask;
    if (!id) co_return PrintOutcome::nothingToPrint;
    Container& c = m_container;
    const QString saleId = *id;
    // Going through SaleTicketService lets the stored document type pick the factura or the boleta
    // layout. There is no guard here: exceptions from the steps reach the caller and are not
    // logged by this function.
    auto steps = salePrintSteps(c, [&c, saleId] { return c.read(saleTicketServiceProvider).buildForSale(saleId); });
    co_return co_await steps;
}

// ---- factura ------------------------------------------------------------------------------

QCoro::Task<std::optional<QByteArray>> FacturaThermalPrintService::buildTicket(QString saleLocalId) {
    // The lookup is handed over as a task, so `buildStored` serves both searches, by sale and by
    // document id, and differs only in how the row is found.
    return buildStored(m_container.read(appDatabaseProvider).dao<ManualInvoicesDao>().getBySaleLocalId(saleLocalId));
}

QCoro::Task<std::optional<QByteArray>> FacturaThermalPrintService::buildDocumentTicket(QString documentId) {
    return buildStored(m_container.read(appDatabaseProvider).dao<ManualInvoicesDao>().getById(documentId));
}

QCoro::Task<PrintOutcome> FacturaThermalPrintService::printDocument(QString documentId) {
    Container& c = m_container;
    auto steps = salePrintSteps(c, [this, documentId] { return buildDocumentTicket(documentId); });
    return salePrintOutcomeOf(salePrintGuarded(std::move(steps), QStringLiteral("documento ") + documentId));
}

QCoro::Task<std::optional<QByteArray>> FacturaThermalPrintService::buildStored(
    QCoro::Task<std::optional<ManualInvoicesLocalData>> reading) {
    const std::optional<ManualInvoicesLocalData> stored = co_await reading;
    if (!stored) co_return std::nullopt;
    // Refers into `stored`, which lives in the coroutine frame and so stays valid across the waits
    // below.
    const ManualInvoicesLocalData& invoice = *stored;
    AppDatabase& db = m_container.read(appDatabaseProvider);
    FacturaTicketInput input;
    auto emisorTask = salePrintEmisor(m_container);
    input.emisor = co_await emisorTask;

    // The same three conditions as for a boleta. The seal is rendered directly from the stored
    // XML, so the signing mode check and the cache of BoletaTimbreService play no part here.
    const bool stamped = invoice.status == QLatin1String(ManualInvoicesDao::kIssued) && invoice.folio &&
                         invoice.dteXml;
    if (stamped) {
        input.timbre = renderTimbre(m_container, *invoice.dteXml);
        input.folio = invoice.folio;
    }
    // Both parsers throw on malformed stored JSON, which abandons the ticket; `printSale` and
    // `printDocument` then report `failed`.
    input.detalle = salePrintDetalles(invoice.detalleJson);
    input.referencias = salePrintReferencias(invoice.referenciasJson);

    auto deviceTask = db.dao<DeviceInfoDao>().get();
    // Without a device row the store and terminal names keep their defaults and the ticket is
    // still built.
    if (const std::optional<DeviceInfoLocalData> device = co_await deviceTask) {
        input.storeName = device->storeName;
        input.terminalName = device->name;
    }
    input.date = invoice.issuedAt;
    input.dteCode = api::checkedInt32(invoice.dteCode, "dte_code");
    // A sale's factura carries the till's gross prices; a document made without a sale says how
    // its lines were typed.
    if (!invoice.saleLocalId) {
        // The lookup uses the invoice's own id, and `montoBruto` keeps its default for a factura
        // that belongs to a sale.
        auto gross = db.dao<ManualInvoicesDao>().montoBruto(invoice.id);
        input.montoBruto = co_await gross;
    }
    input.internalCode = invoice.internalCode;
    input.receptorCiudad = invoice.ciudad;
    input.receptorComuna = invoice.comuna;
    input.receptorDireccion = invoice.direccion;
    input.receptorGiro = invoice.giro;
    input.receptorRazonSocial = invoice.receptorRazonSocial;
    input.receptorRut = invoice.receptorRut;
    co_return m_container.read(facturaTicketBuilderProvider).build(input);
}

QCoro::Task<PrintReport> FacturaThermalPrintService::printSale(QString saleLocalId) {
    Container& c = m_container;
    auto steps = salePrintSteps(c, [this, saleLocalId] { return buildTicket(saleLocalId); });
    return salePrintGuarded(std::move(steps), QStringLiteral("factura de la venta ") + saleLocalId);
}

QCoro::Task<PrintOutcome> FacturaThermalPrintService::printForSale(QString saleLocalId) {
    return salePrintOutcomeOf(printSale(std::move(saleLocalId)));
}

// ---- preview ------------------------------------------------------------------------------

QCoro::Task<std::optional<QByteArray>> SaleTicketService::buildForSale(QString saleLocalId) {
    auto saleTask = m_container.read(appDatabaseProvider).dao<LocalSalesDao>().getById(saleLocalId);
    const std::optional<LocalSale> sale = co_await saleTask;
    // Everything but a factura takes the boleta path, including an id with no sale row; that
    // builder then gives none if there are no lines either.
    if (sale && sale->docType == QLatin1String("factura")) {
        auto task = m_container.read(facturaThermalPrintServiceProvider).buildTicket(saleLocalId);
        co_return co_await task;
    }
    auto task = m_container.read(boletaPrintServiceProvider).buildTicket(saleLocalId);
    co_return co_await task;
}

// ---- boleta PDF ---------------------------------------------------------------------------

QCoro::Task<QByteArray> BoletaPdfPrintService::fetchPdf(QString saleLocalId) {
    if (!salePrintOrgId(m_container)) throw BoletaPdfException(QStringLiteral("Sin organización en sesión."));
    auto dteTask = m_container.read(appDatabaseProvider).dao<SiiDteLocalDao>().get(saleLocalId);
    const std::optional<SiiDteLocalData> dte = co_await dteTask;
    // Unlike the thermal ticket, this does not need the XML to be stored locally, because the
    // server renders the PDF. An issued status without a folio is refused as not yet issued.
    if (!dte || dte->status != QLatin1String(SiiDteLocalDao::kIssued) || !dte->folio) {
        throw BoletaPdfException(QStringLiteral("La boleta aún no está emitida; no hay documento que imprimir."));
    }
    try {
        auto call = m_container.read(siiGrpcDatasourceProvider)
                        .renderBoletaPdf(saleLocalId, api::checkedInt32(dte->dteCode, "dteCode"));
        co_return co_await call;
    } catch (const SiiException& e) {
        throw BoletaPdfException(e.message());
    }
}

// Nothing is caught here: the caller gets BoletaPdfException when the PDF cannot be fetched and
// PrinterException when the output refuses it. The dialog opens only after the PDF has arrived.
QCoro::Task<void> BoletaPdfPrintService::print(QString saleLocalId) {
    auto fetch = fetchPdf(saleLocalId);
    const QByteArray pdf = co_await fetch;
    auto output = m_container.read(pdfDocumentOutputProvider).printPdf(pdf, QStringLiteral("Document"));
    co_await output;
}

// ---- live last sale -----------------------------------------------------------------------

LastCompletedSaleWatch::LastCompletedSaleWatch(std::shared_ptr<AppDatabase> database)
    : m_db(std::move(database)), m_query(m_db->dao<LocalSalesDao>().watchLastCompletedSale()) {
    // Relays the query's update signal, so holders depend only on this object. `m_query` is
    // declared after `m_db` and is therefore destroyed first, while the database is still held.
    QObject::connect(m_query.get(), &db::LiveQueryBase::updated, this, &LastCompletedSaleWatch::changed);
}

// Defined here because the header only forward-declares LiveQuery, and destroying the unique_ptr
// needs the complete type.
LastCompletedSaleWatch::~LastCompletedSaleWatch() = default;

// The query's value has two levels: the outer optional is empty until the first reading, and the
// inner one is empty when no sale is completed. `loaded()` true with an empty `sale()` therefore
// means there is no completed sale.
bool LastCompletedSaleWatch::loaded() const {
    return m_query->value().has_value();
}

std::optional<LocalSale> LastCompletedSaleWatch::sale() const {
    return m_query->value().value_or(std::nullopt);
}

// ---- container entries --------------------------------------------------------------------

Provider<BoletaTimbreService> boletaTimbreServiceProvider("boletaTimbreServiceProvider", [](Container& c) {
    return std::make_shared<BoletaTimbreService>(c);
});
Provider<BoletaPrintService> boletaPrintServiceProvider("boletaPrintServiceProvider", [](Container& c) {
    return std::make_shared<BoletaPrintService>(c);
});
Provider<FacturaThermalPrintService> facturaThermalPrintServiceProvider(
    "facturaThermalPrintServiceProvider", [](Container& c) { return std::make_shared<FacturaThermalPrintService>(c); });
Provider<SaleTicketService> saleTicketServiceProvider("saleTicketServiceProvider", [](Container& c) {
    return std::make_shared<SaleTicketService>(c);
});
Provider<BoletaPdfPrintService> boletaPdfPrintServiceProvider("boletaPdfPrintServiceProvider", [](Container& c) {
    return std::make_shared<BoletaPdfPrintService>(c);
});

// The int key is ignored when the watch is made. The watch takes shared ownership of the database,
// so the database lives at least as long as the watch does.
ProviderFamily<LastCompletedSaleWatch, int> lastCompletedSaleProvider(
    "lastCompletedSaleProvider",
    [](Container& c, const int&) { return std::make_shared<LastCompletedSaleWatch>(c.readShared(appDatabaseProvider)); });

// Uses the fixed key 0, so callers coming through here ask for the same family entry. The returned
// pointer must be kept for as long as updates are wanted.
std::shared_ptr<LastCompletedSaleWatch> readLastCompletedSale(Container& container) {
    return container.read(lastCompletedSaleProvider, 0);
}

}  // namespace palvenor
