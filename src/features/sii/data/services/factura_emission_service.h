#pragma once

#include "core/providers/container.h"
#include "database/daos/manual_invoices_dao.h"
#include "features/sii/data/services/dte_work_registry.h"
#include "features/sii/domain/entities/factura_records.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace palvenor {

struct ManualInvoicesLocalData;

// How one emission is asked for.
struct FacturaEmitOptions {
    bool reportNow = true;                   // send it to the server at once (the dialogs)
    // Without a block of folios of its code here, get one from the server first (a sale being
    // charged asked before the charge, and its completion does not wait for the server again).
    bool leaseOnDemand = true;
    std::optional<QString> saleLocalId;      // the sale it belongs to
    // The document row of an earlier attempt: a retry signs that row (and its folio) again
    // instead of starting another document.
    std::optional<QString> documentId;
};

// The stored form of a document (pending until signed) with the draft's values.
ManualInvoicesDao::Document facturaDocument(const QString& id, const QString& orgId, const QString& environment,
                                            const std::optional<QString>& saleLocalId, const FacturaDraft& d);

// A factura or credit note's lines with each discount capped at the line's own amount, and no
// percentage that takes no whole peso off its line.
std::vector<FacturaDetalle> facturaCappedLines(const std::vector<FacturaDetalle>& lines);

// Signs facturas (33, 34) and credit notes (61) on the terminal and keeps each, signed or
// pending, in manual_invoices_local; the folio a row takes stays on it until it is signed.
class FacturaEmissionService {
public:
    explicit FacturaEmissionService(Container& c) : m_c(c) {}
    virtual ~FacturaEmissionService() = default;

    virtual QCoro::Task<FacturaEmissionResult> emit(FacturaDraft draft, FacturaEmitOptions options = {});
    // Every pending row not held by a dialog and not waiting after a refusal; one row's failure
    // is recorded on it and the pass goes on.
    virtual QCoro::Task<void> processPending();
    // Uploads the issued, unreported documents, one call each.
    virtual QCoro::Task<void> reportPending();
    // A document made from a dialog that was cancelled after a failed attempt: its pending row is
    // voided, never signed later by the outbox; a folio it held stays with it, unused. False when
    // the row is not pending any more or an outbox pass is signing it right now.
    QCoro::Task<bool> voidPending(QString documentId);

    DteBusyRows& busyRows() { return m_busy; }
    DteRetryBackoff& backoff() { return m_backoff; }

private:
    struct Outcome {
        FacturaEmissionResult result;
        bool refused = false;  // the signer refused the document itself
    };
    QCoro::Task<Outcome> attemptEmission(FacturaDraft draft, QString deviceId, QString orgId, QString rowId,
                                         std::optional<QString> saleLocalId, bool reportNow, bool leaseOnDemand);
    QCoro::Task<Outcome> recordPending(QString rowId, QString orgId, QString environment,
                                       std::optional<QString> saleLocalId, const FacturaDraft& draft,
                                       QString message, bool refused = false);

    Container& m_c;
    DteBusyRows m_busy;
    DteRetryBackoff m_backoff;
};

extern Provider<FacturaEmissionService> facturaEmissionServiceProvider;

// The draft a stored row describes; whether its prices include the tax is kept beside the row
// (ManualInvoicesDao::montoBruto).
FacturaDraft facturaDraftFromRow(const ManualInvoicesLocalData& row, bool montoBruto);

}  // namespace palvenor
