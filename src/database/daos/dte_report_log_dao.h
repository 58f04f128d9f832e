#pragma once

#include "database/app_database.h"
#include "database/tables/dte_folio_conflicts_table.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace palvenor {

// A boleta the server refused as a second document on a used folio, issued again on a fresh one.
struct BoletaReissue {
    QString saleLocalId;
    qint64 oldFolio = 0;
    std::optional<qint64> newFolio;  // once the new boleta is signed
    qint64 totalCents = 0;           // the sale's total (0 when the sale row is gone)
    QDateTime soldAt;                // when the sale was made (invalid when unknown)
    bool seen = false;

    bool operator==(const BoletaReissue&) const = default;
};

// What the document outbox keeps about its reports beside the document rows (tables made on first
// use, like the folio conflicts): which documents were sent at least once, so a report whose answer
// was lost and that goes again is told apart from another document on the same folio; and the
// boletas issued again after such a refusal, with the refused document kept as it was signed.
class DteReportLogDao {
public:
    explicit DteReportLogDao(AppDatabase& db) : m_db(db) {}

    // Records that the document is about to be sent with that folio; true when it had been sent
    // with it before.
    QCoro::Task<bool> markSent(qint64 dteCode, QString documentId, qint64 folio);
    // The server refused the report outright (it did not take it): a later send is a first one.
    QCoro::Task<void> forgetSent(qint64 dteCode, QString documentId, qint64 folio);

    // In one transaction, for a boleta the server refused as a second document on its folio: the
    // conflict is recorded (its block retired, see DteFolioConflictsDao), and when the sale was
    // never issued again its refused document is kept here and the sale's row goes back to pending
    // without a folio (signed again on a fresh one), true; when it was issued again once already,
    // the row is kept as refused (status "refused": never reported, never signed again), false.
    QCoro::Task<bool> reissueRefusedBoleta(DteFolioConflict conflict, QString lastError);

    // In one transaction, for a factura or credit note the server refused as a second document on
    // its folio: the conflict is recorded and the row is kept as refused (never uploaded again).
    QCoro::Task<void> keepInvoiceRefused(DteFolioConflict conflict, QString lastError);

    // The reissues nobody has read yet, oldest first; again after every change.
    std::unique_ptr<db::LiveQuery<QList<BoletaReissue>>> watchUnseen();
    QCoro::Task<QList<BoletaReissue>> unseen();
    QCoro::Task<void> markAllSeen();
    // The refused document kept for a sale issued again.
    QCoro::Task<std::optional<QString>> refusedXml(QString saleLocalId);

    static constexpr const char* kRefused = "refused";

private:
    AppDatabase& m_db;
};

}  // namespace palvenor
