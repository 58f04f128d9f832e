/*
 * Maps local shift and movement rows to the entities shown, translates movement reasons to and
 * from their stored codes, and builds the arqueo from a shift's totals. The functions keep no
 * state and read no tables: callers pass in the rows and totals.
 */
#include "features/cash/domain/entities/cash_entities.h"

#include "database/daos/cash_sessions_dao.h"

namespace palvenor {

// The count is checked first, so a shift without one is sinConteo even if a difference is stored.
// Counted 9800 against expected 10000 has the difference -200 and gives faltante.
CashDifference CashSessionEntity::difference() const {
    if (!countedCashCents) return CashDifference::sinConteo;
    const qint64 d = differenceCents.value_or(0);
    if (d == 0) return CashDifference::cuadrada;
    return d < 0 ? CashDifference::faltante : CashDifference::sobrante;
}

// openingRefused is not filled from the row and stays empty here.
CashSessionEntity cashSessionFromRow(const LocalShift& row) {
    return {.id = row.id,
            .deviceId = row.deviceId,
            .cashierName = row.cashierName,
            .openingCashCents = row.openingCashCents,
            .openingNotes = row.openingNotes,
            .openedAt = row.openedAt,
            .closedByCashierName = row.closedByCashierName,
            .countedCashCents = row.countedCashCents,
            .expectedCashCents = row.expectedCashCents,
            .differenceCents = row.differenceCents,
            .closingNotes = row.closingNotes,
            .closedAt = row.closedAt};
}

// A reason made only of spaces is trimmed to nothing and shown as "(sin motivo)".
QString cashOpeningRefusedText(const QString& reason) {
    const QString why = reason.trimmed();
    return QStringLiteral("El servidor rechazó la apertura de esta caja: ") +
           (why.isEmpty() ? QStringLiteral("(sin motivo)") : why);
}

// These codes are stored and sent. If one changes, rows holding the old code no longer match in
// cashReasonFromCode() and read as otherIn or otherOut.
QString cashReasonCode(CashMovementReason reason) {
    switch (reason) {
    case CashMovementReason::withdrawal: return QStringLiteral("withdrawal");
    case CashMovementReason::expense: return QStringLiteral("expense");
    case CashMovementReason::refund: return QStringLiteral("refund");
    case CashMovementReason::otherOut: return QStringLiteral("other_out");
    case CashMovementReason::deposit: return QStringLiteral("deposit");
    case CashMovementReason::otherIn: return QStringLiteral("other_in");
    }
    // Reached only by a value outside the enum.
    return {};
}

QString cashReasonLabel(CashMovementReason reason) {
    switch (reason) {
    case CashMovementReason::withdrawal: return QStringLiteral("Retiro a bóveda o banco");
    case CashMovementReason::expense: return QStringLiteral("Gasto o pago en efectivo");
    case CashMovementReason::refund: return QStringLiteral("Devolución a cliente");
    case CashMovementReason::otherOut: return QStringLiteral("Otra salida");
    case CashMovementReason::deposit: return QStringLiteral("Ingreso de efectivo o sencillo");
    case CashMovementReason::otherIn: return QStringLiteral("Otra entrada");
    }
    return {};
}

bool cashReasonIsIn(CashMovementReason reason) {
    return reason == CashMovementReason::deposit || reason == CashMovementReason::otherIn;
}

// Compares against cashReasonCode(), so both directions share one list of codes. An unknown "tip"
// gives otherIn with the kind "in" and otherOut with "out".
CashMovementReason cashReasonFromCode(const QString& code, const QString& kind) {
    for (CashMovementReason r : kCashMovementReasons) {
        if (cashReasonCode(r) == code) return r;
    }
    return kind == QLatin1String(CashSessionsDao::kMovementIn) ? CashMovementReason::otherIn
                                                               : CashMovementReason::otherOut;
}

// The kind matters only when the code is unknown; for a known code the reason alone sets the
// direction.
CashMovementEntity cashMovementFromRow(const LocalCashMovement& row) {
    return {.reason = cashReasonFromCode(row.reason, row.kind), .amountCents = row.amountCents, .notes = row.notes};
}

// Opening 10000, lines of 5000 cash and 3000 card, cash in 2000 and cash out 1500 give
// cashSalesCents 5000 and an expected cash of 15500.
CashArqueo cashArqueoFrom(qint64 openingCashCents, const CashSessionTotals& totals) {
    CashArqueo a;
    a.cashInCents = totals.cashInCents;
    a.cashOutCents = totals.cashOutCents;
    a.openingCashCents = openingCashCents;
    a.saleCount = totals.saleCount;
    a.salesTotalCents = totals.salesTotalCents;
    // Keeps the order of methodTotals, so the largest-first order of the lines depends on the
    // totals arriving sorted.
    for (const CashMethodTotal& m : totals.methodTotals) {
        a.methods.append({.label = m.label, .amountCents = m.amountCents, .isCash = m.isCashEquivalent});
        if (m.isCashEquivalent) a.cashSalesCents += m.amountCents;
    }
    return a;
}

}  // namespace palvenor
