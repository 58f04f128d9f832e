#pragma once

#include "core/providers/container.h"
#include "features/sii/data/ffi/sii_dte_signer_messages.h"
#include "features/sii/data/services/dte_work_registry.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace palvenor {

struct LocalSaleItem;

// The boleta line of a sale line: weighed quantities exactly in thousandths, whole pesos, and a
// discount never above the line's own amount.
BoletaDetalle boletaDetalleFor(const LocalSaleItem& item);

// Signs the electronic boleta (code 39) of every completed "boleta_afecta" sale on this terminal,
// stores it, saves its XML under "out/dte" and reports issued boletas to the server. Failures
// leave the sale's row pending with the error text, holding its folio for the next attempt.
class BoletaEmissionService {
public:
    explicit BoletaEmissionService(Container& c) : m_c(c) {}
    virtual ~BoletaEmissionService() = default;

    // Completes when the boleta is issued or its row is pending; a row another attempt is
    // working on is left to it.
    virtual QCoro::Task<void> emitForSale(QString saleLocalId);
    // Every pending row not held by another attempt and not waiting after a refusal; a row
    // that fails unexpectedly gets the failure as its error and the pass goes on.
    virtual QCoro::Task<void> processPending();
    // Issued, unreported boletas with a folio, one report each. A boleta the server refuses as a
    // second document on its folio is issued again once, at once, on a fresh folio; one it calls a
    // duplicate after an earlier send of it went unanswered is taken as received.
    virtual QCoro::Task<void> reportPending();

    // Where the signed XML goes: "<documents>/out/dte".
    static QString xmlFolder();
    // Writes the document in its declared encoding; the path, or none after a failure.
    static std::optional<QString> saveXmlToDisk(qint64 folio, const QString& dteXml);

    DteBusyRows& busyRows() { return m_busy; }
    DteRetryBackoff& backoff() { return m_backoff; }

private:
    enum class Attempt { issued, pending, refused };
    // `leaseOnDemand`: without a block of folios here, get one from the server before giving up
    // (the outbox's retries; a sale being charged already asked before the charge).
    QCoro::Task<Attempt> attempt(QString saleLocalId, bool leaseOnDemand);
    QCoro::Task<Attempt> emitLocal(QString saleLocalId, bool leaseOnDemand);
    QCoro::Task<Attempt> emitRemote(QString saleLocalId);
    QCoro::Task<void> recordPending(QString saleLocalId, QString message);

    Container& m_c;
    DteBusyRows m_busy;
    DteRetryBackoff m_backoff;
};

extern Provider<BoletaEmissionService> boletaEmissionServiceProvider;

}  // namespace palvenor
