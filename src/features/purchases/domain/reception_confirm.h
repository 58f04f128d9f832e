#pragma once

#include "features/purchases/domain/reception_entry.h"

#include <QDate>
#include <QList>
#include <QString>

#include <optional>

namespace palvenor {

// What the reception's confirmation announces.
struct ReceptionConfirmInputs {
    int adding = 0;            // lines that add stock
    int shortLines = 0;        // lines still below their order
    int salePriceChanges = 0;
    int listPriceChanges = 0;
    int costChanges = 0;
    int belowCost = 0;
    std::optional<QString> listName;
    int reversals = 0;
    double reversedUnits = 0;
    std::optional<QString> locationName;
    std::optional<QDate> dueDate;
    qint64 invoiceAmountCents = 0;
};

ReceptionConfirmInputs receptionConfirmInputs(const QList<ReceptionEntry>& entries, std::optional<QString> locationName,
                                              std::optional<QDate> dueDate, qint64 invoiceAmountCents);

struct ReceptionConfirmItem {
    enum class Kind { line, warning, info, closing };
    Kind kind = Kind::line;
    QString icon;
    QString text;
};

// The confirmation's lines in order; the closing line last.
QList<ReceptionConfirmItem> receptionConfirmItems(const ReceptionConfirmInputs& in);

// Units taken out by a correction: a whole number plainly, else three decimals with a comma.
QString receptionFmtUnits(double units);

// The invoice's payment day as the section shows it: "3 mar 2026".
QString invoiceDueText(const QDate& day);

// The amount the received costs suggest for the invoice: each line's added quantity at its cost.
qint64 suggestedInvoiceCents(const QList<ReceptionEntry>& entries);

}  // namespace palvenor
