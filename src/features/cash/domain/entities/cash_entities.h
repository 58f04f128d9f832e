#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <array>
#include <optional>

namespace palvenor {

struct CashSessionTotals;
struct LocalCashMovement;
struct LocalShift;

// The verdict of a shift's count.
enum class CashDifference { cuadrada, sobrante, faltante, sinConteo };

// One cash shift as the program shows it (from its local_shifts row; the server id, shop,
// cashier ids and upload marks stay in the row).
struct CashSessionEntity {
    QString id;
    QString deviceId;
    QString cashierName;  // "" when nobody was signed in
    qint64 openingCashCents = 0;
    std::optional<QString> openingNotes;
    QDateTime openedAt;
    std::optional<QString> closedByCashierName;
    std::optional<qint64> countedCashCents;  // none while open
    std::optional<qint64> expectedCashCents;
    std::optional<qint64> differenceCents;  // counted - expected
    std::optional<QString> closingNotes;
    std::optional<QDateTime> closedAt;  // none while open
    // The server refused this shift's opening (its reason, possibly empty): open here, not there.
    std::optional<QString> openingRefused;

    // sinConteo without a count; otherwise by the sign of the difference (none counts as 0).
    CashDifference difference() const;
    bool isOpen() const { return !closedAt.has_value(); }

    bool operator==(const CashSessionEntity&) const = default;
};

CashSessionEntity cashSessionFromRow(const LocalShift& row);
// "El servidor rechazó la apertura de esta caja: " and its reason, or "(sin motivo)".
QString cashOpeningRefusedText(const QString& reason);

// Why cash entered or left the drawer outside a sale, in the order the movement dialog offers them.
enum class CashMovementReason { withdrawal, expense, refund, otherOut, deposit, otherIn };

inline constexpr std::array<CashMovementReason, 6> kCashMovementReasons = {
    CashMovementReason::withdrawal, CashMovementReason::expense, CashMovementReason::refund,
    CashMovementReason::otherOut,   CashMovementReason::deposit, CashMovementReason::otherIn};

// The stored and sent code ("withdrawal", ..., "other_out", "deposit", "other_in").
QString cashReasonCode(CashMovementReason reason);
// The Spanish text shown to the cashier.
QString cashReasonLabel(CashMovementReason reason);
// True when the cash enters the drawer.
bool cashReasonIsIn(CashMovementReason reason);
// The reason of a stored code (exact match, in the order above); an unknown code gives otherIn for
// the kind "in" and otherOut for any other kind.
CashMovementReason cashReasonFromCode(const QString& code, const QString& kind);

// One registered movement as shown; the amount is always positive, the direction is the reason's.
struct CashMovementEntity {
    CashMovementReason reason = CashMovementReason::otherOut;
    qint64 amountCents = 0;
    std::optional<QString> notes;

    bool operator==(const CashMovementEntity&) const = default;
};

CashMovementEntity cashMovementFromRow(const LocalCashMovement& row);

// What the completed sales of a shift were paid with, for one payment kind.
struct CashMethodLine {
    QString label;  // the kind's label, or its code when the kind is unknown
    qint64 amountCents = 0;
    bool isCash = false;

    bool operator==(const CashMethodLine&) const = default;
};

// The computed count of one shift.
struct CashArqueo {
    qint64 cashInCents = 0;
    qint64 cashOutCents = 0;
    qint64 openingCashCents = 0;
    qint64 cashSalesCents = 0;  // the method lines that are cash
    qint64 saleCount = 0;
    qint64 salesTotalCents = 0;
    QList<CashMethodLine> methods;  // largest amount first

    // Opening float + cash sales + cash in - cash out.
    qint64 expectedCashCents() const { return openingCashCents + cashSalesCents + cashInCents - cashOutCents; }

    bool operator==(const CashArqueo&) const = default;
};

// The arqueo of a shift's opening float and its totals.
CashArqueo cashArqueoFrom(qint64 openingCashCents, const CashSessionTotals& totals);

// The organisation's cash settings; the default stands while the parameters row is missing or loading.
struct CashParameters {
    bool blindCashCount = true;     // the close page hides the expected cash until the count is confirmed
    bool requireOpenShift = false;  // charging needs an open shift

    bool operator==(const CashParameters&) const = default;
};

// What closing a shift gives: the count as computed for the close and the closed shift.
struct CashCloseResult {
    CashArqueo arqueo;
    CashSessionEntity session;
};

}  // namespace palvenor
