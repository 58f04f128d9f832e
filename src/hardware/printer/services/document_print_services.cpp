/*
 * Prints the arqueo of a cash shift as ticket bytes, and turns a DTE XML into a PDF that is then
 * printed or saved. Both paths read the emisor settings of the signed-in organisation and go on
 * without them when there are none. They report failure differently: the arqueo path logs the
 * cause and answers with an outcome, while the factura path throws, with one exception type for a
 * PDF that could not be made and another for an output that failed afterwards.
 */
#include "hardware/printer/services/document_print_services.h"

#include "core/async/lifetime.h"
#include "core/diagnostics/app_logger.h"
#include "database/daos/cash_sessions_dao.h"
#include "database/daos/device_info_dao.h"
#include "database/daos/sii_emisor_config_dao.h"
#include "database/database_provider.h"
#include "features/auth/domain/session_notifier.h"
#include "features/sii/data/ffi/sii_dte_signer.h"
#include "hardware/printer/printer_device.h"
#include "hardware/printer/printer_exception.h"
#include "hardware/printer/printer_transports.h"
#include "hardware/printer/services/pdf_document_output.h"
#include "hardware/printer/tickets/cash_arqueo_ticket_builder.h"

#include <exception>

namespace palvenor {

namespace {

// Gives nullopt without a session or with an empty organisation id, and then the database is not
// asked.
QCoro::Task<std::optional<SiiEmisorConfigData>> documentPrintEmisor(Container& c) {
    const AuthSessionPtr session = c.read(sessionProvider).session();
    if (!session || session->orgId().isEmpty()) co_return std::nullopt;
    auto task = c.read(appDatabaseProvider).dao<SiiEmisorConfigDao>().get(session->orgId());
    co_return co_await task;
}

// The printer is checked before the shift, so with no printer selected the answer is noPrinter
// even for an unknown shift id. Failures are not handled here: they leave as exceptions for
// printForSession to turn into an outcome.
QCoro::Task<PrintOutcome> arqueoPrintSteps(Container& c, QString shiftLocalId) {
    auto loadPrinter = c.read(selectedPrinterDatasourceProvider).load();
    const std::optional<PrinterDevice> printer = co_await loadPrinter;
    if (!printer) co_return PrintOutcome::noPrinter;

    // This reference is used again after several suspensions, so the DAO must outlive the whole
    // print.
    CashSessionsDao& dao = c.read(appDatabaseProvider).dao<CashSessionsDao>();
    auto shiftTask = dao.getById(shiftLocalId);
    const std::optional<LocalShift> shift = co_await shiftTask;
    if (!shift) co_return PrintOutcome::nothingToPrint;

    CashArqueoTicketInput input;
    input.shift = *shift;
    auto totalsTask = dao.totalsFor(shiftLocalId);
    input.totals = co_await totalsTask;
    auto emisorTask = documentPrintEmisor(c);
    input.emisor = co_await emisorTask;
    auto deviceTask = c.read(appDatabaseProvider).dao<DeviceInfoDao>().get();
    // Without a device row the store and terminal names keep their defaults and the ticket is
    // still built.
    if (const std::optional<DeviceInfoLocalData> device = co_await deviceTask) {
        input.storeName = device->storeName;
        input.terminalName = device->name;
    }
    auto movementsTask = dao.movementsFor(shiftLocalId);
    const QList<LocalCashMovement> movements = co_await movementsTask;
    for (const LocalCashMovement& m : movements) input.movements.append(cashArqueoMovement(m));

    const QByteArray bytes = c.read(cashArqueoTicketBuilderProvider).build(input);
    auto send = c.read(printerDispatchProvider).printBytes(*printer, bytes);
    // A transport failure throws here, so printed is reached only when the send ended without an
    // error.
    co_await send;
    co_return PrintOutcome::printed;
}

}  // namespace

QCoro::Task<PrintOutcome> CashArqueoPrintService::printForSession(QString shiftLocalId) {
    QString cause;
    try {
        auto steps = arqueoPrintSteps(m_container, shiftLocalId);
        // Awaited inside the try, because an exception from the steps surfaces at the co_await.
        co_return co_await steps;
    } catch (const PrinterException& e) {
        cause = e.message();
    } catch (const std::exception& e) {
        cause = QString::fromUtf8(e.what());
    } catch (...) {
        // Called first, while the exception is still being handled, so that whatever it throws
        // leaves this coroutine instead of being logged and reported as failed.
        rethrowIfOwnerGone();
        cause = QStringLiteral("error desconocido");
    }
    AppLogger::warn(QStringLiteral("printer"), QStringLiteral("arqueo de la caja ") + shiftLocalId + QStringLiteral(": ") + cause);
    co_return PrintOutcome::failed;
}

// Returns the decoded PDF or throws. Signer errors become FacturaPrintException; an exception from
// reading the emisor passes through unchanged.
QCoro::Task<QByteArray> FacturaPrintService::generatePdfBytes(QString dteXml) {
    auto emisorTask = documentPrintEmisor(m_container);
    const std::optional<SiiEmisorConfigData> emisor = co_await emisorTask;
    SiiDteSigner* signer = nullptr;
    try {
        // Obtaining the signer can itself fail, apart from the call below, hence its own try and a
        // pointer that outlives it.
        signer = &m_container.read(siiDteSignerProvider);
    } catch (const SiiSignerUnavailable& e) {
        throw FacturaPrintException(e.message());
    }
    ImprimirFacturaRequest request;
    request.dteXml = dteXml;
    request.sucursalSii = emisor ? emisor->cdgSiiSucur : QString();
    request.incluirTributario = true;
    request.incluirCedible = true;
    ImprimirFacturaResult answer;
    try {
        answer = signer->imprimirFactura(request);
    } catch (const SiiSignerUnavailable& e) {
        throw FacturaPrintException(e.message());
    } catch (const SiiSignerResultError& e) {
        throw FacturaPrintException(QString::fromUtf8(e.what()));
    }
    if (answer.ok && answer.pdfB64 && !answer.pdfB64->isEmpty()) {
        const auto pdf =
            QByteArray::fromBase64Encoding(answer.pdfB64->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (pdf) co_return *pdf;
    }
    // Also reached when the answer says ok but its data is missing, empty or undecodable; the
    // generic text then stands in for an absent or empty error.
    throw FacturaPrintException(answer.error && !answer.error->isEmpty() ? *answer.error
                                                                         : QStringLiteral("error al generar el PDF."));
}

namespace {

// The desktop output's own failures (no printer, no printing system, a refused job, a folder that
// refuses the file) come after the PDF was made: they reach the caller as such, not as a PDF failure.
FacturaOutputException facturaOutputFailure(const PrinterException& e) {
    AppLogger::warn(QStringLiteral("printer"), QStringLiteral("PDF de factura: ") + e.message());
    // The flag tells the caller that no printer is installed, as opposed to other output failures.
    // The cast needs the exception by reference, since a copy would lose its derived type.
    return FacturaOutputException(e.message(), dynamic_cast<const NoInstalledPrinterException*>(&e) != nullptr);
}

}  // namespace

QCoro::Task<void> FacturaPrintService::printDte(QString dteXml) {
    // Kept outside the try, so a failure to make the PDF keeps its own exception type.
    auto generate = generatePdfBytes(dteXml);
    const QByteArray pdf = co_await generate;
    try {
        auto output = m_container.read(pdfDocumentOutputProvider).printPdf(pdf, QStringLiteral("Document"));
        co_await output;
    } catch (const PrinterException& e) {
        throw facturaOutputFailure(e);
    }
}

// Passes on the answer of savePdf. Output failures throw, so false never stands for a caught
// error.
QCoro::Task<bool> FacturaPrintService::downloadDte(QString dteXml, QString suggestedFileName) {
    auto generate = generatePdfBytes(dteXml);
    const QByteArray pdf = co_await generate;
    bool saved = false;
    try {
        auto output = m_container.read(pdfDocumentOutputProvider).savePdf(pdf, QStringLiteral("Guardar factura"),
                                                                          suggestedFileName);
        saved = co_await output;
    } catch (const PrinterException& e) {
        throw facturaOutputFailure(e);
    }
    co_return saved;
}

// Both services get the container itself and read what they need from it at each call, not when
// they are created.
Provider<CashArqueoPrintService> cashArqueoPrintServiceProvider("cashArqueoPrintServiceProvider", [](Container& c) {
    return std::make_shared<CashArqueoPrintService>(c);
});
Provider<FacturaPrintService> facturaPrintServiceProvider("facturaPrintServiceProvider", [](Container& c) {
    return std::make_shared<FacturaPrintService>(c);
});

}  // namespace palvenor
