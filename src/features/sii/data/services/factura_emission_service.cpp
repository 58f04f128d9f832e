/*
 * Turns a factura or credit note draft into a signed, stored and uploaded document, one row each.
 * emit serves a direct request and processPending retries waiting rows; both hold the row in
 * m_busy and go through attemptEmission, which claims a folio only after the issuer, signer,
 * certificate and document rules have passed. The obstacles it foresees leave the row pending with
 * an error. reportPending uploads issued rows, using the sent log to tell a lost answer from a
 * real folio conflict. Waits after refusals live in m_backoff.
 */
#include "features/sii/data/services/factura_emission_service.h"

#include "core/async/tasks.h"
#include "core/diagnostics/crash_point.h"
#include "core/grpc/checked_int.h"
#include "core/security/signing_material_vault.h"
#include "core/utils/internal_code_generator.h"
#include "database/app_database.h"
#include "database/daos/dte_folio_claims_dao.h"
#include "database/daos/manual_invoices_dao.h"
#include "database/daos/sii_emisor_config_dao.h"
#include "database/daos/sii_folio_dao.h"
#include "database/database_provider.h"
#include "features/sii/data/datasources/invoice_grpc_datasource.h"
#include "features/sii/data/datasources/sii_grpc_datasource.h"
#include "features/sii/data/ffi/sii_dte_signer.h"
#include "database/daos/dte_report_log_dao.h"
#include "features/sii/data/services/dte_folio_conflicts.h"
#include "features/sii/data/services/dte_request_check.h"
#include "features/sii/data/services/dte_terminal.h"
#include "features/sii/data/services/folio_orchestrator.h"
#include "sii.pb.h"

#include <QDate>
#include <QUuid>

namespace palvenor {

namespace {

const QString kFacturaPrefix = QStringLiteral("### FacturaEmissionService");

// Joins the draft's data with the signed XML for the server. A document without a sale goes with
// an empty saleLocalId.
InvoiceUpload facturaUpload(const FacturaDraft& d, const QString& deviceId, qint64 folio, const QString& xml,
                            const std::optional<QString>& saleLocalId, qint64 internalCode) {
    InvoiceUpload u;
    u.deviceId = deviceId;
    u.dteCode = d.tipoDte;
    u.folio = folio;
    u.dteXml = xml;
    u.saleLocalId = saleLocalId.value_or(QString());
    u.rut = d.rut;
    u.razonSocial = d.razonSocial;
    u.giro = d.giro;
    u.direccion = d.direccion;
    u.comuna = d.comuna;
    u.ciudad = d.ciudad;
    u.fmaPago = d.fmaPago;
    u.detalle = d.detalle;
    u.productIds = d.detalleProductIds;
    u.referencias = d.referencias;
    u.internalCode = internalCode;
    return u;
}

// The row id is included once it is settled, so the caller can pass it back as documentId and
// retry the same document; earlier failures carry none.
FacturaEmissionResult facturaFailure(const QString& message, const std::optional<QString>& rowId = std::nullopt) {
    FacturaEmissionResult r;
    r.ok = false;
    r.error = message;
    r.documentId = rowId;
    return r;
}

}  // namespace

// Lines, references and product ids are stored as JSON, and facturaDraftFromRow rebuilds the draft
// from them. A draft field added later has to be handled on both sides, or a retry would sign
// something other than what was asked for.
ManualInvoicesDao::Document facturaDocument(const QString& id, const QString& orgId, const QString& environment,
                                            const std::optional<QString>& saleLocalId, const FacturaDraft& d) {
    ManualInvoicesDao::Document doc;
    doc.id = id;
    doc.orgId = orgId;
    doc.dteCode = d.tipoDte;
    doc.environment = environment;
    doc.saleLocalId = saleLocalId;
    doc.receptorRut = d.rut;
    doc.receptorRazonSocial = d.razonSocial;
    doc.giro = d.giro;
    doc.direccion = d.direccion;
    doc.comuna = d.comuna;
    doc.ciudad = d.ciudad;
    doc.fmaPago = d.fmaPago;
    doc.detalleJson = QString::fromUtf8(facturaDetallesToJson(d.detalle));
    doc.referenciasJson = QString::fromUtf8(facturaReferenciasToJson(d.referencias));
    doc.detalleProductIdsJson = QString::fromUtf8(facturaProductIdsToJson(d.detalleProductIds));
    doc.montoBruto = d.montoBruto;
    return doc;
}

// emit caps the lines before its checks, and attemptEmission caps them again because the drafts of
// processPending come straight from the row.
std::vector<FacturaDetalle> facturaCappedLines(const std::vector<FacturaDetalle>& lines) {
    std::vector<FacturaDetalle> out = lines;
    for (FacturaDetalle& l : out) {
        if (l.descuentoMonto && *l.descuentoMonto > 0) {
            // A discount of 5000 on a line worth 3000 becomes 3000; on a line with a negative base
            // it becomes 0.
            l.descuentoMonto = std::min(*l.descuentoMonto, std::max<qint64>(l.baseMontoPesos(), 0));
        }
        if (l.descuentoPct && *l.descuentoPct > 100) l.descuentoPct = 100.0;
        // Runs after both caps, so it sees a discount that was just cut down to 0.
        l = l.withoutVanishingDiscount();
    }
    return out;
}

// The inverse of facturaDocument, except that montoBruto comes from the caller. Stored JSON or
// numbers that cannot be read may throw, so both callers run it inside a try block.
FacturaDraft facturaDraftFromRow(const ManualInvoicesLocalData& row, bool montoBruto) {
    FacturaDraft d;
    d.montoBruto = montoBruto;
    d.tipoDte = api::checkedInt32(row.dteCode, "dte_code");
    d.rut = row.receptorRut;
    d.razonSocial = row.receptorRazonSocial;
    d.giro = row.giro;
    d.direccion = row.direccion;
    d.comuna = row.comuna;
    d.ciudad = row.ciudad;
    d.fmaPago = api::checkedInt32(row.fmaPago, "fma_pago");
    d.detalle = facturaDetallesFromJson(row.detalleJson.toUtf8());
    d.referencias = facturaReferenciasFromJson(row.referenciasJson.toUtf8());
    d.detalleProductIds = facturaProductIdsFromJson(row.detalleProductIdsJson.toUtf8());
    return d;
}

// Gives back the stored document if the row is already issued, refuses a new draft the rules
// reject, and otherwise makes one attempt. documentId wins over saleLocalId when both are given.
// The failures returned before attemptEmission write nothing to the database.
QCoro::Task<FacturaEmissionResult> FacturaEmissionService::emit(FacturaDraft draft, FacturaEmitOptions options) {
    const DteTerminal t = currentDteTerminal(m_c);
    if (t.orgId.isEmpty()) {
        dtePrint(kFacturaPrefix + QStringLiteral(": sin organización en sesión."));
        co_return facturaFailure(QStringLiteral("sin organización en sesión."));
    }
    if (!t.hasDevice) {
        dtePrint(kFacturaPrefix + QStringLiteral(": dispositivo no registrado."));
        co_return facturaFailure(QStringLiteral("dispositivo no registrado."));
    }
    draft.detalle = facturaCappedLines(draft.detalle);
    AppDatabase& db = m_c.read(appDatabaseProvider);
    // A retry, or a sale that already has its document, signs that row again: one document,
    // one folio, however often it is asked for.
    std::optional<ManualInvoicesLocalData> existing;
    if (options.documentId) {
        auto reading = db.dao<DteFolioClaimsDao>().invoice(*options.documentId);
        existing = co_await reading;
    } else if (options.saleLocalId) {
        auto reading = db.dao<ManualInvoicesDao>().getBySaleLocalId(*options.saleLocalId);
        existing = co_await reading;
    }
    // Already signed: the stored folio and XML are returned without a second signature. No upload
    // happens here either, whatever reportNow says; reportPending takes care of unreported rows.
    if (existing && existing->status == QLatin1String("issued")) {
        FacturaEmissionResult done;
        done.ok = true;
        done.folio = existing->folio;
        done.dteXml = existing->dteXml;
        done.documentId = existing->id;
        co_return done;
    }
    if (!existing) {
        // A new document the signer would refuse is never kept to be retried: it is refused here,
        // before a row or a folio, with the rule's words.
        std::optional<dte::Refusal> refusal = facturaDraftRefusal(draft);
        // The draft is judged alone first, so a refusal of its own data needs no issuer. Without
        // an issuer row or its RUT the second check is skipped, and attemptEmission then records
        // the incomplete configuration on a pending row.
        if (!refusal) {
            auto readIssuer = db.dao<SiiEmisorConfigDao>().get(t.orgId);
            const auto issuer = co_await readIssuer;
            if (issuer && !issuer->rutEmisor.trimmed().isEmpty()) refusal = facturaRequestRefusal(draft, *issuer);
        }
        if (refusal) {
            const QString message = dte::refusalSentence(refusal->message());
            dtePrint(kFacturaPrefix + QStringLiteral(": documento rechazado: ") + message);
            co_return facturaFailure(message);
        }
    }
    // A documentId that matches no row becomes the id of the new one, so asking again with it
    // finds the same document.
    const QString rowId = existing ? existing->id
                          : options.documentId ? *options.documentId
                                               : QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Held across the waits below until this coroutine ends. processPending and voidPending take
    // the same key, so neither touches the row meanwhile.
    DteBusyRows::Hold hold(m_busy, rowId);
    if (!hold.held()) {
        co_return facturaFailure(QStringLiteral("El documento ya se está emitiendo. Intenta de nuevo en un momento."),
                                 rowId);
    }
    // The stored row's sale wins over the option, so a retry by documentId alone keeps its link to
    // the sale.
    const std::optional<QString> saleLocalId = existing ? existing->saleLocalId : options.saleLocalId;
    auto run = attemptEmission(std::move(draft), t.deviceId, t.orgId, rowId, saleLocalId, options.reportNow,
                               options.leaseOnDemand);
    const Outcome outcome = co_await run;
    co_return FacturaEmissionResult(outcome.result);
}

// Leaves the document as a pending row with the message as its error. The row is inserted first
// because several exits of attemptEmission come before its own insert; later exits call this for a
// row that already exists. The draft is a reference, read only before the first suspension. The
// refused flag is handed through for processPending, which decides from it whether the row has to
// wait.
QCoro::Task<FacturaEmissionService::Outcome> FacturaEmissionService::recordPending(
    QString rowId, QString orgId, QString environment, std::optional<QString> saleLocalId, const FacturaDraft& draft,
    QString message, bool refused) {
    ManualInvoicesDao& dao = m_c.read(appDatabaseProvider).dao<ManualInvoicesDao>();
    auto insert = dao.insertPending(facturaDocument(rowId, orgId, environment, saleLocalId, draft));
    co_await insert;
    auto error = dao.setError(rowId, message);
    co_await error;
    co_return Outcome{facturaFailure(message, rowId), refused};
}

// Makes one attempt on a row that the caller holds in m_busy. Whatever can fail without a folio is
// checked first; then the row is written, a folio claimed, the document signed and stored as
// issued, and uploaded if reportNow is set. A failure after the claim leaves the folio reserved
// for the next attempt.
QCoro::Task<FacturaEmissionService::Outcome> FacturaEmissionService::attemptEmission(
    FacturaDraft draft, QString deviceId, QString orgId, QString rowId, std::optional<QString> saleLocalId,
    bool reportNow, bool leaseOnDemand) {
    const DteTerminal t = currentDteTerminal(m_c);
    // Taken from the device record as it is now. Once a folio is claimed, folio->environment is
    // used instead, so the row matches the block its number came from.
    const QString environment = t.environment;
    draft.detalle = facturaCappedLines(draft.detalle);
    const int code = draft.tipoDte;
    AppDatabase& db = m_c.read(appDatabaseProvider);

    auto readIssuer = db.dao<SiiEmisorConfigDao>().get(orgId);
    const auto issuer = co_await readIssuer;
    if (!issuer || issuer->rutEmisor.trimmed().isEmpty() || issuer->certMaterialEnc.trimmed().isEmpty()) {
        dtePrint(kFacturaPrefix + QStringLiteral(": configuración SII incompleta (emisor o certificado)."));
        auto p = recordPending(rowId, orgId, environment, saleLocalId, draft,
                               QStringLiteral("configuración SII incompleta (emisor o certificado)."));
        co_return co_await p;
    }
    std::shared_ptr<SiiDteSigner> signer;
    // C++ allows no co_await inside a catch handler, so the handlers here only keep the text and
    // the pending row is written after them.
    std::optional<QString> unavailable;
    try {
        signer = m_c.readShared(siiDteSignerProvider);
    } catch (const SiiSignerUnavailable& e) {
        dtePrint(kFacturaPrefix + QStringLiteral(": firmador no disponible: ") + e.message());
        unavailable = e.message();
    }
    if (unavailable) {
        auto p = recordPending(rowId, orgId, environment, saleLocalId, draft, *unavailable);
        co_return co_await p;
    }
    SigningMaterial material;
    try {
        auto open = m_c.read(signingMaterialVaultProvider).open(orgId, issuer->certMaterialEnc);
        material = co_await open;
    } catch (const SigningMaterialUnavailable& e) {
        unavailable = QStringLiteral("Firma no disponible en este equipo (") + e.reason() +
                      QStringLiteral("). Sincroniza con red para recuperar el certificado.");
    }
    if (unavailable) {
        auto p = recordPending(rowId, orgId, environment, saleLocalId, draft, *unavailable);
        co_return co_await p;
    }

    // Read as the signer will read it, with a stand-in folio: no folio is taken for a document it
    // would refuse.
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    if (const std::optional<dte::Refusal> refusal =
            facturaInputRefusal(facturaInputFor(draft, *issuer, dte::kStandInFolio, today))) {
        const QString message = dte::refusalSentence(refusal->message());
        dtePrint(kFacturaPrefix + QStringLiteral(": documento rechazado antes de tomar folio: ") + message);
        // Marked as refused because the same data would be turned down again. The exits above wait
        // for configuration, signer or certificate, so they leave the row due on the next pass.
        auto p = recordPending(rowId, orgId, environment, saleLocalId, draft, message, true);
        co_return co_await p;
    }

    // The row exists before it takes a folio, and the folio is written on it in the same step.
    auto insert = db.dao<ManualInvoicesDao>().insertPending(facturaDocument(rowId, orgId, environment, saleLocalId, draft));
    co_await insert;
    auto claiming = db.dao<DteFolioClaimsDao>().claimForInvoice(rowId, code, environment);
    std::optional<ClaimedFolio> folio = co_await claiming;
    crashPoint("factura.folio_claimed");
    if (!folio && code == 61) {
        // Credit notes take one folio from the server at a time.
        std::optional<QString> leaseError;
        ::sii::LeaseFoliosResponse lease;
        try {
            auto call = m_c.read(siiGrpcDatasourceProvider).leaseFolios(deviceId, 61, environment, 1);
            lease = co_await call;
        } catch (const SiiException& e) {
            leaseError = e.message();
        }
        // A failed lease is no refusal of the document, so the row is tried again on the next
        // pass.
        if (leaseError) {
            auto p = recordPending(rowId, orgId, environment, saleLocalId, draft,
                                   QStringLiteral("No se pudo arrendar folio para DTE %1: %2").arg(code).arg(*leaseError));
            co_return co_await p;
        }
        // Fills in what the answer may leave unset: a code of 0 becomes 61, and an end below the
        // start is raised to it, so start 50 with end 0 gives the one-folio block 50 to 50.
        auto record = db.dao<DteFolioClaimsDao>().recordLeasedInvoiceFolio(
            rowId, SiiFolioDao::Lease{.id = QString::fromStdString(lease.leaseid()),
                                      .dteCode = lease.dtecode() ? lease.dtecode() : 61,
                                      .leaseStart = lease.leasestart(),
                                      .leaseEnd = std::max(lease.leaseend(), lease.leasestart()),
                                      .cafB64 = QString::fromStdString(lease.cafb64()),
                                      .environment = environment,
                                      .active = false});
        folio = co_await record;
    }
    std::optional<QString> noFolio;
    // Also reached by a credit note whose lease record yielded no folio.
    if (!folio && leaseOnDemand) {
        // A factura on a terminal that holds no block of its code gets one the way a charge does:
        // its blocks back from the server, else a new lease.
        auto ensuring = ensureFoliosWaiting(m_c, code);
        const FolioLeaseOutcome leased = co_await ensuring;
        if (leased.ok) {
            auto again = db.dao<DteFolioClaimsDao>().claimForInvoice(rowId, code, environment);
            folio = co_await again;
        }
        // Set even when the lease succeeded, but read only if the second claim still found no
        // folio. Without leaseOnDemand it stays empty and the general text below is used.
        noFolio = folioUnavailableText(code, leased);
    }
    if (!folio) {
        auto p = recordPending(rowId, orgId, environment, saleLocalId, draft,
                               noFolio.value_or(QStringLiteral("Sin folios disponibles offline para DTE %1.").arg(code)));
        co_return co_await p;
    }
    // The row had an earlier folio whose block is no longer on this terminal, so the document goes
    // on under the new number and the log keeps both.
    if (folio->abandoned) {
        dtePrint(kFacturaPrefix + QStringLiteral(": el folio %1 del documento %2 quedó sin bloque local; se usa el %3.")
                                      .arg(*folio->abandoned)
                                      .arg(rowId)
                                      .arg(folio->folio));
    }

    FirmarFacturaRequest request;
    request.certPfxB64 = material.pfxB64;
    request.certPassword = material.password;
    request.cafB64 = folio->cafB64;
    request.skipCafExpiry = true;
    // Same draft, issuer and date as in the check above, with only the folio changed. The date was
    // read once, so passing midnight in between cannot make the signed document differ from the
    // checked one.
    request.factura = facturaInputFor(draft, *issuer, folio->folio, today);

    BoletaSignResult result;
    std::optional<QString> thrown;
    // Whatever the signer throws is treated like an error it returns: the text goes on the row,
    // the folio stays reserved and the row waits before its next try.
    try {
        result = signer->signFactura(request);
    } catch (...) {
        thrown = describeException(std::current_exception());
    }
    crashPoint("factura.signed");
    if (thrown) {
        dtePrint(kFacturaPrefix + QStringLiteral(" excepción al firmar (folio %1 reservado para reintento): %2")
                                      .arg(folio->folio)
                                      .arg(*thrown));
        auto p = recordPending(rowId, orgId, folio->environment, saleLocalId, draft, *thrown, true);
        co_return co_await p;
    }
    // An ok answer without XML counts as a failure, because a row issued that way could not be
    // uploaded by reportPending.
    if (!result.ok || !result.dteXml || result.dteXml->isEmpty()) {
        const QString error = result.error.value_or(QStringLiteral("error desconocido al firmar."));
        dtePrint(kFacturaPrefix + QStringLiteral(" ERROR — folio %1 reservado para reintento (%2): %3")
                                      .arg(folio->folio)
                                      .arg(folio->environment, error));
        auto p = recordPending(rowId, orgId, folio->environment, saleLocalId, draft, error, true);
        co_return co_await p;
    }

    // Stored with the row, so a later upload from reportPending sends the same code as a first one
    // made here.
    const qint64 internalCode = generateInternalCode();
    // Stored as issued before any upload. If the upload fails or the program stops, folio and XML
    // are already on the row and reportPending can send them.
    auto mark = db.dao<ManualInvoicesDao>().markIssued(
        facturaDocument(rowId, orgId, folio->environment, saleLocalId, draft), folio->folio, *result.dteXml,
        internalCode);
    co_await mark;
    crashPoint("factura.issued");

    if (reportNow) {
        std::optional<QString> notReported;
        bool conflict = false;
        // Written before the call, so that if the answer is lost, reportPending finds the mark and
        // reads a later conflict as this document having arrived.
        auto marking = db.dao<DteReportLogDao>().markSent(code, rowId, folio->folio);
        co_await marking;  // a first send: a conflict now is another document's
        try {
            auto call = m_c.read(invoiceGrpcDatasourceProvider)
                            .createInvoice(facturaUpload(draft, deviceId, folio->folio, *result.dteXml, saleLocalId,
                                                         internalCode));
            co_await call;
            crashPoint("factura.uploaded");
        } catch (const InvoiceException& e) {
            notReported = e.message();
            conflict = e.conflict();
        }
        // A conflict comes with its message, since the same handler sets both, so notReported can
        // be read here.
        if (conflict) {
            auto refusing = refuseInvoiceOnConflict(m_c, code, folio->environment, folio->folio, rowId, *notReported);
            co_await refusing;
        }
        if (notReported) {
            dtePrint(kFacturaPrefix + QStringLiteral(": folio %1 firmado pero no reportado (%2); queda pendiente de "
                                                     "reintento.")
                                          .arg(folio->folio)
                                          .arg(*notReported));
        } else {
            auto reported = db.dao<ManualInvoicesDao>().markReported(rowId);
            co_await reported;
            dtePrint(kFacturaPrefix + QStringLiteral(" OK — folio %1 (%2) firmado y reportado.")
                                          .arg(folio->folio)
                                          .arg(folio->environment));
        }
    }
    // The result is ok once the document is signed and stored, even if the upload failed or was
    // not asked for.
    FacturaEmissionResult ok;
    ok.ok = true;
    ok.folio = folio->folio;
    ok.dteXml = *result.dteXml;
    ok.documentId = rowId;
    co_return Outcome{ok, false};
}

// Retries the pending rows one after another, each from a draft rebuilt from its stored data, with
// upload and folio lease switched on. One row's failure is noted on that row and does not stop the
// others, unless the container itself is gone.
QCoro::Task<void> FacturaEmissionService::processPending() {
    const DteTerminal t = currentDteTerminal(m_c);
    if (t.orgId.isEmpty() || !t.hasDevice) co_return;
    ManualInvoicesDao& dao = m_c.read(appDatabaseProvider).dao<ManualInvoicesDao>();
    auto reading = dao.pending();
    const QList<ManualInvoicesLocalData> rows = co_await reading;
    for (const ManualInvoicesLocalData& row : rows) {
        if (!m_backoff.due(row.id)) continue;
        DteBusyRows::Hold hold(m_busy, row.id);
        if (!hold.held()) continue;  // a dialog is signing it now
        std::optional<QString> failed;
        try {
            auto gross = dao.montoBruto(row.id);
            // The gross flag is read by row id on its own and handed to the rebuilt draft, so the
            // retry signs with the setting the document was stored with.
            const FacturaDraft draft = facturaDraftFromRow(row, co_await gross);
            auto run = attemptEmission(draft, t.deviceId, t.orgId, row.id, row.saleLocalId, true, true);
            const Outcome outcome = co_await run;
            if (outcome.refused) {
                // The wait doubles with each refusal: 60 seconds after the first, 120 after the
                // second, 1920 after the sixth, and 3600 from the seventh on, where 60 shifted by
                // 6 would give 3840.
                m_backoff.refused(row.id);
            } else {
                // Also reached when the row stays pending without being refused, such as for lack
                // of a folio; clearing its wait keeps it due on the next pass.
                m_backoff.succeeded(row.id);
            }
        } catch (...) {
            // If the container is gone the pass has to end here, because the steps below would
            // still use its database and backoff.
            rethrowIfOwnerGone();
            failed = describeException(std::current_exception());
        }
        if (failed) {
            // Recorded on the row; the other rows still get their turn.
            m_backoff.refused(row.id);
            dtePrint(kFacturaPrefix + QStringLiteral(": documento %1 pendiente: %2").arg(row.id, *failed));
            try {
                auto note = dao.setError(row.id, *failed);
                co_await note;
            } catch (...) {
                // The database refused even that: the next pass tries again.
                rethrowIfOwnerGone();
            }
        }
    }
}

// Uploads issued rows one by one. Success, or a conflict over an earlier send, marks the row
// reported; a conflict on a first send keeps it as refused; another lasting problem is noted and
// the row waits; a transient one ends the pass.
QCoro::Task<void> FacturaEmissionService::reportPending() {
    const DteTerminal t = currentDteTerminal(m_c);
    if (t.orgId.isEmpty()) co_return;
    ManualInvoicesDao& dao = m_c.read(appDatabaseProvider).dao<ManualInvoicesDao>();
    auto reading = dao.unreported();
    const QList<ManualInvoicesLocalData> rows = co_await reading;
    if (rows.isEmpty() || !t.hasDevice) co_return;
    InvoiceGrpcDatasource& invoices = m_c.read(invoiceGrpcDatasourceProvider);
    DteReportLogDao& log = m_c.read(appDatabaseProvider).dao<DteReportLogDao>();
    for (const ManualInvoicesLocalData& row : rows) {
        // The prefix keeps the waits for uploading apart from those for signing, which use the
        // bare row id in the same m_backoff.
        const QString key = QStringLiteral("report:") + row.id;
        if (!m_backoff.due(key)) continue;
        std::optional<QString> problem;
        bool transient = false;
        bool conflict = false;
        bool sentBefore = false;
        try {
            // Thrown as the error type that the handler below already catches, so a row lacking
            // its folio or XML is noted and waits like other lasting problems. It also guards the
            // dereferences that follow.
            if (!row.folio || !row.dteXml || row.dteXml->isEmpty()) {
                throw FacturaJsonError("documento emitido sin folio o XML");
            }
            // Marked before it goes: an upload whose answer is lost is known for one when it goes again.
            auto marking = log.markSent(row.dteCode, row.id, *row.folio);
            sentBefore = co_await marking;
            // The upload carries no montoBruto, so false is passed instead of reading the stored
            // value.
            const FacturaDraft draft = facturaDraftFromRow(row, false);
            auto call = invoices.createInvoice(
                facturaUpload(draft, t.deviceId, *row.folio, *row.dteXml, row.saleLocalId, row.internalCode.value_or(0)));
            co_await call;
            crashPoint("factura.uploaded");
        } catch (const InvoiceException& e) {
            problem = e.message();
            transient = e.transient();
            conflict = e.conflict();
        } catch (const FacturaJsonError& e) {
            problem = QString::fromUtf8(e.what());
        }
        // The sent mark stays in place, since the upload may have arrived, and the row gets
        // neither an error nor a wait.
        if (transient) co_return;  // the server is out of reach: every other row would fail alike
        // Only createInvoice can raise a conflict, so the row has passed the check above and its
        // folio is present.
        if (conflict && !sentBefore) {
            // Another document holds this folio on the server: this one is kept as refused.
            m_backoff.succeeded(key);
            auto refusing = refuseInvoiceOnConflict(m_c, int(row.dteCode), row.environment, *row.folio, row.id, *problem);
            co_await refusing;
            continue;
        }
        // A conflict over an upload of this very document sent before without an answer: received.
        if (problem && !conflict) {
            // The upload was turned down or never left, so the mark is dropped; a conflict on a
            // later try then counts as another document's again. The folio is tested because a row
            // without one also ends up here.
            if (row.folio) {
                auto forget = log.forgetSent(row.dteCode, row.id, *row.folio);
                co_await forget;
            }
            m_backoff.refused(key);
            auto note = dao.setError(row.id, *problem);
            co_await note;
            continue;
        }
        m_backoff.succeeded(key);
        auto mark = dao.markReported(row.id);
        co_await mark;
    }
}

// Cancels a document that has not been issued. The result is false when the row is held elsewhere
// or the database voided nothing, so the caller must not treat the document as cancelled then. A
// folio already on the row is given up with it.
QCoro::Task<bool> FacturaEmissionService::voidPending(QString documentId) {
    DteBusyRows::Hold hold(m_busy, documentId);
    if (!hold.held()) co_return false;  // an outbox pass is signing it now: it will be issued
    auto voiding = m_c.read(appDatabaseProvider).dao<ManualInvoicesDao>().voidPending(documentId);
    const std::optional<ManualInvoicesLocalData> voided = co_await voiding;
    if (voided) {
        dtePrint(kFacturaPrefix + QStringLiteral(": documento %1 (DTE %2) cancelado sin emitir%3.")
                                      .arg(documentId)
                                      .arg(voided->dteCode)
                                      .arg(voided->folio ? QStringLiteral("; su folio %1 no se usará").arg(*voided->folio)
                                                         : QString()));
    }
    co_return voided.has_value();
}

Provider<FacturaEmissionService> facturaEmissionServiceProvider(
    "facturaEmissionServiceProvider", [](Container& c) { return std::make_shared<FacturaEmissionService>(c); });

}  // namespace palvenor
