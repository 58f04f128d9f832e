/*
 * Issues the boleta of a sale, either signed on this terminal or through the online service, and
 * reports the locally signed ones afterwards. emitForSale, processPending and the reissue step of
 * reportPending all go through attempt, which leaves an issued sale alone and otherwise follows
 * the signing mode to emitLocal or emitRemote; these store the outcome on the sale's local row.
 * Callers of attempt must first hold the sale in m_busy, so that two runs do not sign it at once.
 * m_backoff decides when a row is due again, under the plain sale id for signing and under a
 * "report:" key for reporting.
 */
#include "features/sii/data/services/boleta_emission_service.h"

#include "core/async/tasks.h"
#include "core/diagnostics/crash_point.h"
#include "core/grpc/checked_int.h"
#include "core/security/signing_material_vault.h"
#include "core/services/app_paths.h"
#include "core/utils/internal_code_generator.h"
#include "core/utils/weigh_units.h"
#include "database/app_database.h"
#include "database/daos/dte_folio_claims_dao.h"
#include "database/daos/dte_report_log_dao.h"
#include "database/daos/local_sales_dao.h"
#include "database/daos/sii_dte_local_dao.h"
#include "database/daos/sii_emisor_config_dao.h"
#include "database/database_provider.h"
#include "features/sii/data/datasources/sii_grpc_datasource.h"
#include "features/sii/data/ffi/sii_dte_signer.h"
#include "features/sii/data/services/dte_folio_conflicts.h"
#include "features/sii/data/services/dte_request_check.h"
#include "features/sii/data/services/dte_terminal.h"
#include "features/sii/data/services/folio_orchestrator.h"
#include "features/sii/domain/dte_signing_mode.h"
#include "sii.pb.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QSaveFile>

namespace palvenor {

namespace {

constexpr qint64 kBoletaDteCode = 39;

// Whole pesos of a quantity in thousandths at a whole-peso price, as the signer counts them; a line
// it cannot carry counts as nothing (the request is refused before a folio is taken).
qint64 boletaMilliPesos(qint64 pricePesos, qint64 milli) {
    // Tested before the multiplication by 1000 below, so a price over the limit is never scaled
    // up. A price of 1990 with 1500 thousandths becomes 1990000 by 1500 and stands for 2985 pesos.
    if (pricePesos > dte::kMaxPesos) return 0;
    return dte::lineAmount(pricePesos * 1000, milli).value_or(0);
}

// Only these two kinds, or classes derived from them, count as no answer; reportPending treats any
// other SiiException as a refusal of that document.
bool boletaTransient(const SiiException& e) {
    return dynamic_cast<const SiiUnavailableException*>(&e) || dynamic_cast<const SiiTimeoutException*>(&e);
}

}  // namespace

// Both the local and the online path build their lines here, so a sale gets the same names,
// quantities and discounts in either mode.
BoletaDetalle boletaDetalleFor(const LocalSaleItem& item) {
    BoletaDetalle d;
    // The service name is used only when the item has both a service id and a service name;
    // otherwise the product name stands.
    d.nombre = item.serviceId && item.serviceName ? *item.serviceName : item.productName;
    if (item.serviceId && !item.serviceName) d.nombre = item.productName;
    // Integer division drops the cents: 199050 becomes 1990 pesos.
    d.precio = item.unitPriceCents / 100;
    qint64 lineAmount = 0;
    // A missing, zero or negative weight, or one that cannot be expressed in thousandths, leaves
    // this empty and the line is counted in units.
    const std::optional<qint64> milli =
        item.weightQty && *item.weightQty > 0 ? milliFromDouble(*item.weightQty) : std::nullopt;
    if (milli) {
        // Converted back from the thousandths rather than copied from the item, so the quantity
        // written is the same one the line amount is computed from.
        d.cantidad = DteNumber::real(milliToDouble(*milli));
        d.unidadMedida = item.weightUnit && !item.weightUnit->isEmpty() ? *item.weightUnit : QStringLiteral("KG");
        lineAmount = boletaMilliPesos(d.precio, *milli);
    } else {
        d.cantidad = DteNumber::integer(item.quantity);
        d.unidadMedida = QStringLiteral("UN");
        // Units are scaled to thousandths so that both branches share one formula.
        lineAmount = boletaMilliPesos(d.precio, item.quantity * kMilliPerUnit);
    }
    // The two discounts are added before dividing: 50 and 50 cents make 1 peso, while dividing
    // each first would give 0. If the line amounts to 800 pesos and the discount to 1000, the
    // clamp below writes 800.
    const qint64 discount = (item.manualDiscountCents + item.promoDiscountCents) / 100;
    // A discount larger than the line would make a negative line, which the document cannot carry.
    d.descuentoMonto = std::clamp<qint64>(discount, 0, std::max<qint64>(lineAmount, 0));
    d.indExe = item.isTaxExempt ? 1 : 0;
    return d;
}

QString BoletaEmissionService::xmlFolder() { return AppPaths::documentsDir() + QStringLiteral("/out/dte"); }

// Best effort: any failure is printed and comes back as nullopt, never as an exception, so a full
// disk cannot undo a boleta that is already recorded as issued.
std::optional<QString> BoletaEmissionService::saveXmlToDisk(qint64 folio, const QString& dteXml) {
    try {
        const QString folder = xmlFolder();
        if (!QDir().mkpath(folder)) throw std::runtime_error(("no se pudo crear " + folder).toStdString());
        // Folio 120 gives 39_120_ followed by the epoch seconds, so saving the same folio again in
        // a later second does not replace the earlier file.
        const QString path = folder + QStringLiteral("/%1_%2_%3.xml")
                                          .arg(kBoletaDteCode)
                                          .arg(folio)
                                          .arg(QDateTime::currentSecsSinceEpoch());
        // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
        // leaves no truncated document under the final name.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error(file.errorString().toStdString());
        // The bytes the signature covers: the encoding the declaration names, not UTF-8.
        const QByteArray bytes = dteXmlFileBytes(dteXml);
        // A short write skips the commit, and the temporary file is then discarded.
        if (file.write(bytes) != bytes.size() || !file.commit()) {
            throw std::runtime_error(file.errorString().toStdString());
        }
        dtePrint(QStringLiteral("### DTE XML guardado en: ") + path);
        return path;
    } catch (...) {
        const QString what = describeException(std::current_exception());
        dtePrint(QStringLiteral("### Error guardando DTE XML: ") + what);
        dtePrint(QStringLiteral("saveXmlToDisk: ") + what);
        return std::nullopt;
    }
}

QCoro::Task<void> BoletaEmissionService::emitForSale(QString saleLocalId) {
    // Lives in the coroutine frame, so the sale stays held across the await until this method
    // ends.
    DteBusyRows::Hold hold(m_busy, saleLocalId);
    if (!hold.held()) co_return;  // another attempt is signing this sale now
    // Passing false means a sale that finds no local folio stays pending instead of waiting for a
    // lease; processPending can lease one later.
    auto run = attempt(saleLocalId, false);
    co_await run;
}

// The outcome steers the retries. In emitLocal, pending means something outside the sale is
// missing, such as the certificate or a folio, and refused means the lines or the signing itself
// failed. Only refused makes processPending back off.
QCoro::Task<BoletaEmissionService::Attempt> BoletaEmissionService::attempt(QString saleLocalId, bool leaseOnDemand) {
    // A sale whose boleta is signed already keeps it: asking again signs nothing.
    auto reading = m_c.read(appDatabaseProvider).dao<SiiDteLocalDao>().get(saleLocalId);
    // Read while the caller holds the sale, so no other run going through m_busy can issue it
    // between this check and the signing.
    const auto existing = co_await reading;
    if (existing && existing->status == QLatin1String(SiiDteLocalDao::kIssued)) co_return Attempt::issued;
    if (m_c.read(dteSigningModeProvider) == DteSigningMode::remote) {
        auto remote = emitRemote(saleLocalId);
        co_return co_await remote;
    }
    auto local = emitLocal(saleLocalId, leaseOnDemand);
    co_return co_await local;
}

// Inserts first so that setError has a row to write to. Retries come through here for sales that
// already have a row, so insertPending must accept an existing one.
QCoro::Task<void> BoletaEmissionService::recordPending(QString saleLocalId, QString message) {
    SiiDteLocalDao& dao = m_c.read(appDatabaseProvider).dao<SiiDteLocalDao>();
    auto insert = dao.insertPending(saleLocalId);
    co_await insert;
    auto error = dao.setError(saleLocalId, message);
    co_await error;
}

// The checks run in a fixed order, with the folio claimed after all of them, so every exit before
// the claim uses up no folio.
QCoro::Task<BoletaEmissionService::Attempt> BoletaEmissionService::emitLocal(QString saleLocalId, bool leaseOnDemand) {
    const DteTerminal t = currentDteTerminal(m_c);
    if (t.orgId.isEmpty()) {
        auto p = recordPending(saleLocalId, QStringLiteral("Sin organización en sesión."));
        co_await p;
        co_return Attempt::pending;
    }
    AppDatabase& db = m_c.read(appDatabaseProvider);
    auto readIssuer = db.dao<SiiEmisorConfigDao>().get(t.orgId);
    const auto issuer = co_await readIssuer;
    // Trimmed, so a tax id or certificate made only of blanks counts as missing.
    if (!issuer || issuer->rutEmisor.trimmed().isEmpty() || issuer->certMaterialEnc.trimmed().isEmpty()) {
        auto p = recordPending(saleLocalId, QStringLiteral("Configuración SII incompleta (emisor o certificado)."));
        co_await p;
        co_return Attempt::pending;
    }
    std::shared_ptr<SiiDteSigner> signer;
    // C++ does not allow co_await inside a catch block, so the handlers only store their message
    // here and the row is written after them. The same pattern returns further down with failure
    // and message.
    std::optional<QString> unavailable;
    try {
        signer = m_c.readShared(siiDteSignerProvider);
    } catch (const SiiSignerUnavailable& e) {
        unavailable = e.message();
    }
    if (unavailable) {
        auto p = recordPending(saleLocalId, *unavailable);
        co_await p;
        co_return Attempt::pending;
    }
    SigningMaterial material;
    try {
        // The stored certificate is opened for this organisation only now, and the material stays
        // local to this call.
        auto open = m_c.read(signingMaterialVaultProvider).open(t.orgId, issuer->certMaterialEnc);
        material = co_await open;
    } catch (const SigningMaterialUnavailable& e) {
        unavailable = QStringLiteral("Firma no disponible en este equipo (") + e.reason() +
                      QStringLiteral("). Sincroniza con red para recuperar el certificado.");
    }
    if (unavailable) {
        auto p = recordPending(saleLocalId, *unavailable);
        co_await p;
        co_return Attempt::pending;
    }
    // Read as the signer will read it, with a stand-in folio: no folio is taken for a boleta it
    // would refuse.
    auto readLines = db.dao<LocalSalesDao>().getItemsForSale(saleLocalId);
    const QList<LocalSaleItem> items = co_await readLines;
    // This same list is checked below and later signed, so what was accepted is exactly what goes
    // into the request.
    std::vector<BoletaDetalle> lines;
    for (const LocalSaleItem& item : items) lines.push_back(boletaDetalleFor(item));
    if (const std::optional<dte::Refusal> refusal = boletaRequestRefusal(lines, *issuer)) {
        auto p = recordPending(saleLocalId, dte::refusalSentence(refusal->message()));
        co_await p;
        co_return Attempt::refused;
    }

    // The folio is written on the sale's row as it is taken: a failure below keeps it there for
    // the next attempt, and no other document can get it.
    auto claiming = db.dao<DteFolioClaimsDao>().claimForBoleta(saleLocalId, t.environment);
    // May come back empty when no local folio is available; that is not an error yet.
    std::optional<ClaimedFolio> folio = co_await claiming;
    std::optional<QString> noFolio;
    // True only for processPending and the reissue step of reportPending.
    if (!folio && leaseOnDemand) {
        // Online, the terminal gets its blocks back from the server or leases one, as before a charge.
        auto ensuring = ensureFoliosWaiting(m_c, int(kBoletaDteCode));
        const FolioLeaseOutcome leased = co_await ensuring;
        if (leased.ok) {
            // Claimed again through the same call, so a leased folio is also tied to the sale's
            // row. This may still find nothing, which is why the folio is tested once more below.
            auto again = db.dao<DteFolioClaimsDao>().claimForBoleta(saleLocalId, t.environment);
            folio = co_await again;
        }
        // Set whether or not the lease worked, but used only if there is still no folio.
        noFolio = folioUnavailableText(int(kBoletaDteCode), leased);
    }
    crashPoint("boleta.folio_claimed");
    if (!folio) {
        auto p = recordPending(saleLocalId, noFolio.value_or(QStringLiteral("Sin folios disponibles offline para DTE 39.")));
        co_await p;
        co_return Attempt::pending;
    }
    // The sale had a folio that no longer has a local block; the change is only logged, and
    // signing goes on with the new number.
    if (folio->abandoned) {
        dtePrint(QStringLiteral("### Boleta %1: el folio %2 quedó sin bloque local (%3); se usa el folio %4.")
                     .arg(saleLocalId)
                     .arg(*folio->abandoned)
                     .arg(t.environment)
                     .arg(folio->folio));
    }

    QString failure;
    try {
        FirmarBoletaRequest request;
        request.certPfxB64 = material.pfxB64;
        request.certPassword = material.password;
        request.cafB64 = folio->cafB64;
        request.skipCafExpiry = true;
        // The issue date is the local date at signing, in the form yyyy-MM-dd, so a sale signed on
        // a later retry carries the day of that retry.
        request.boleta = boletaInputFor(*issuer, lines, folio->folio, QDate::currentDate().toString(Qt::ISODate));

        const BoletaSignResult result = signer->sign(request);
        crashPoint("boleta.signed");
        // An ok answer without a document, or with an empty one, counts as a failure, so a row is
        // not marked issued without its XML.
        if (!result.ok || !result.dteXml || result.dteXml->isEmpty()) {
            auto p = recordPending(saleLocalId, result.error.value_or(QStringLiteral("Error desconocido al firmar.")));
            co_await p;
            co_return Attempt::refused;
        }
        // With reported set to false the row is left for reportPending to send.
        auto mark = db.dao<SiiDteLocalDao>().markIssued(SiiDteLocalDao::Issued{
            .saleLocalId = saleLocalId,
            .dteCode = kBoletaDteCode,
            .folio = folio->folio,
            .dteXml = *result.dteXml,
            .internalCode = generateInternalCode(),
            .reported = false,
        });
        co_await mark;
        crashPoint("boleta.issued");
        // Comes after the row is marked, which already holds the XML; the result is ignored
        // because the file is only a copy.
        saveXmlToDisk(folio->folio, *result.dteXml);
        co_return Attempt::issued;
    } catch (...) {
        // Must come before anything else in the handler: when it rethrows, nothing below touches
        // the container or the database.
        rethrowIfOwnerGone();
        failure = describeException(std::current_exception());
    }
    auto p = recordPending(saleLocalId, QStringLiteral("Excepción al firmar: ") + failure);
    co_await p;
    co_return Attempt::refused;
}

// Takes no local folio: the folio, the XML and the internal code all come from the service's
// reply.
QCoro::Task<BoletaEmissionService::Attempt> BoletaEmissionService::emitRemote(QString saleLocalId) {
    const DteTerminal t = currentDteTerminal(m_c);
    if (t.orgId.isEmpty()) {
        auto p = recordPending(saleLocalId, QStringLiteral("Sin organización en sesión."));
        co_await p;
        co_return Attempt::pending;
    }
    // The device id is part of the call, so an unregistered terminal stops here.
    if (!t.hasDevice) {
        auto p = recordPending(saleLocalId, QStringLiteral("Terminal sin registrar."));
        co_await p;
        co_return Attempt::pending;
    }
    AppDatabase& db = m_c.read(appDatabaseProvider);
    auto readLines = db.dao<LocalSalesDao>().getItemsForSale(saleLocalId);
    const QList<LocalSaleItem> items = co_await readLines;
    if (items.isEmpty()) {
        auto p = recordPending(saleLocalId, QStringLiteral("La venta no tiene líneas."));
        co_await p;
        co_return Attempt::pending;
    }
    QList<::sii::OnlineBoletaLine> lines;
    for (const LocalSaleItem& item : items) {
        const BoletaDetalle d = boletaDetalleFor(item);
        ::sii::OnlineBoletaLine line;
        line.set_name(d.nombre.toStdString());
        // Sent as a plain number, whether the line was counted in units or weighed.
        line.set_quantity(d.cantidad.value);
        line.set_unit(d.unidadMedida.toStdString());
        line.set_unitprice(d.precio);
        line.set_discountamount(d.descuentoMonto);
        line.set_exempt(d.indExe == 1);
        lines.append(line);
    }
    QString message;
    try {
        auto call = m_c.read(siiGrpcDatasourceProvider).issueBoletaOnline(t.deviceId, saleLocalId, t.environment, lines);
        const ::sii::IssueBoletaOnlineResponse reply = co_await call;
        // Marked as reported at once, since the service issued the document itself and
        // reportPending has nothing to send.
        auto mark = db.dao<SiiDteLocalDao>().markIssued(SiiDteLocalDao::Issued{
            .saleLocalId = saleLocalId,
            .dteCode = reply.dtecode(),
            .folio = reply.folio(),
            .dteXml = QString::fromStdString(reply.dtexml()),
            .internalCode = reply.internalcode(),
            .reported = true,
        });
        co_await mark;
        co_return Attempt::issued;
    } catch (const SiiException& e) {
        // The service's own message is stored as it is; other exceptions get a prefix below.
        message = e.message();
    } catch (...) {
        rethrowIfOwnerGone();
        message = QStringLiteral("Excepción al emitir en línea: ") + describeException(std::current_exception());
    }
    auto p = recordPending(saleLocalId, message);
    co_await p;
    // Every failure on this path returns pending, never refused, so processPending does not back
    // off for it.
    co_return Attempt::pending;
}

// Goes through the pending rows one at a time and leases folios when needed.
QCoro::Task<void> BoletaEmissionService::processPending() {
    SiiDteLocalDao& dao = m_c.read(appDatabaseProvider).dao<SiiDteLocalDao>();
    auto reading = dao.pending();
    // A snapshot: a row may be issued by another run while earlier ones are awaited, which attempt
    // notices by reading the status again.
    const QList<SiiDteLocalData> rows = co_await reading;
    for (const SiiDteLocalData& row : rows) {
        if (!m_backoff.due(row.saleLocalId)) continue;
        // Scoped to one turn of the loop, so each sale is released before the next one starts.
        DteBusyRows::Hold hold(m_busy, row.saleLocalId);
        if (!hold.held()) continue;  // a sale or a dialog is signing it now
        std::optional<QString> failed;
        try {
            auto run = attempt(row.saleLocalId, true);
            const Attempt outcome = co_await run;
            if (outcome == Attempt::refused) {
                m_backoff.refused(row.saleLocalId);
            } else {
                // Also reached for pending: a missing folio or session is no fault of the row, so
                // it is not held back for the next pass.
                m_backoff.succeeded(row.saleLocalId);
            }
        } catch (...) {
            rethrowIfOwnerGone();
            failed = describeException(std::current_exception());
        }
        if (failed) {
            // One row that fails never holds back the others.
            m_backoff.refused(row.saleLocalId);
            dtePrint(QStringLiteral("### Boleta %1 pendiente: %2").arg(row.saleLocalId, *failed));
            try {
                auto note = dao.setError(row.saleLocalId, *failed);
                co_await note;
            } catch (...) {
                // The database refused even that: the next pass tries again.
                rethrowIfOwnerGone();
            }
        }
    }
}

// Sends locally signed documents that the server has not confirmed, sorts out folio conflicts and
// signs the affected sales again.
QCoro::Task<void> BoletaEmissionService::reportPending() {
    const DteTerminal t = currentDteTerminal(m_c);
    if (t.orgId.isEmpty()) co_return;
    SiiDteLocalDao& dao = m_c.read(appDatabaseProvider).dao<SiiDteLocalDao>();
    auto reading = dao.unreported();
    const QList<SiiDteLocalData> unreported = co_await reading;
    QList<SiiDteLocalData> rows;
    for (const SiiDteLocalData& row : unreported) {
        // The folio test is also a precondition for the code below, which dereferences row.folio
        // without checking.
        if (row.folio && m_backoff.due(QStringLiteral("report:") + row.saleLocalId)) rows.append(row);
    }
    if (rows.isEmpty() || !t.hasDevice) co_return;

    // Captures t by reference, which holds because both live in this coroutine's frame.
    auto itemOf = [&t](const SiiDteLocalData& row) {
        ::sii::SiiDteItem item;
        item.set_deviceid(t.deviceId.toStdString());
        item.set_dtecode(api::checkedInt32(row.dteCode, "dteCode"));
        item.set_folio(api::checkedInt32(*row.folio, "folio"));
        item.set_salelocalid(row.saleLocalId.toStdString());
        item.set_status("issued");
        item.set_dtexml(row.dteXml.value_or(QString()).toStdString());
        item.set_internalcode(row.internalCode.value_or(0));
        return item;
    };
    SiiGrpcDatasource& sii = m_c.read(siiGrpcDatasourceProvider);
    DteReportLogDao& log = m_c.read(appDatabaseProvider).dao<DteReportLogDao>();
    QStringList reissued;
    // One document a call: the server's counts then answer for that document alone. Each is marked
    // as sent before it goes, so a report whose answer was lost is known for one when it goes again.
    for (const auto& row : rows) {
        // The prefix keeps report retries apart from signing retries of the same sale in
        // m_backoff.
        const QString key = QStringLiteral("report:") + row.saleLocalId;
        auto marking = log.markSent(kBoletaDteCode, row.saleLocalId, *row.folio);
        // Tells whether an earlier send of this sale and folio is on record; it has to be known
        // before the call, as the meaning of a duplicate depends on it.
        const bool sentBefore = co_await marking;
        std::optional<QString> refused;
        bool duplicate = false;
        try {
            auto call = sii.reportFolioConsumption({itemOf(row)});
            const ::sii::ReportFolioConsumptionResponse reply = co_await call;
            duplicate = reply.duplicate() > 0;
        } catch (const SiiException& e) {
            // Leaves the whole pass, not just this row. The sent mark stays, so on the next pass
            // sentBefore is true and a duplicate is read as this same document.
            if (boletaTransient(e)) co_return;  // no answer: the same rows go again next pass
            refused = e.message();
        }
        if (refused) {
            // Not taken: a later send is a first one again.
            m_backoff.refused(key);
            auto forget = log.forgetSent(kBoletaDteCode, row.saleLocalId, *row.folio);
            co_await forget;
            // The row is not marked as reported, so it is sent again once its report key is due.
            auto note = dao.setError(row.saleLocalId, *refused);
            co_await note;
            continue;
        }
        m_backoff.succeeded(key);
        // Duplicate on a first send is the only conflict. Not a duplicate, or a duplicate of
        // something sent before, falls through and is marked as reported.
        if (duplicate && !sentBefore) {
            // The server never had this document, yet holds another one on its folio.
            auto refusing = refuseBoletaOnConflict(m_c, t.environment, *row.folio, row.saleLocalId);
            // Only sales for which the refusal returns true are signed again; in both cases the
            // row is not marked as reported here.
            if (co_await refusing) reissued << row.saleLocalId;
            continue;
        }
        // Taken; or called a duplicate of this very document, sent before without an answer.
        auto mark = dao.markReported(row.saleLocalId);
        co_await mark;
    }
    if (reissued.isEmpty()) co_return;
    // Issued again at once on a fresh folio (leased when none is left here), and reported.
    bool signedAgain = false;
    for (const QString& sale : reissued) {
        DteBusyRows::Hold hold(m_busy, sale);
        if (!hold.held()) continue;  // a pass of the outbox is signing it now
        // Signs only if the row no longer reads as issued, because attempt leaves issued sales
        // untouched.
        auto run = attempt(sale, true);
        // The await stands on the left on purpose: with signedAgain first, a true value would
        // short-circuit and the remaining attempts would not be awaited.
        signedAgain = (co_await run) == Attempt::issued || signedAgain;
    }
    if (signedAgain) {
        // Reads the unreported rows afresh, so the new documents go out in the same run. The
        // recursion ends with a pass that signs nothing again.
        auto again = reportPending();
        co_await again;
    }
}

Provider<BoletaEmissionService> boletaEmissionServiceProvider(
    "boletaEmissionServiceProvider", [](Container& c) { return std::make_shared<BoletaEmissionService>(c); });

}  // namespace palvenor
