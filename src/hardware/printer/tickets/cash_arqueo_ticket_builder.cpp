/*
 * Prints the closing count of a cash drawer: heading, shift details, sales by method, cash
 * movements, the sums behind the expected cash, and a verdict with a line to sign. The figures
 * come ready from the shift and its totals; nothing is added up here, so the rows agree only as
 * far as the input does. Stored movements first go through cashArqueoMovement, which gives them a
 * label and a direction, and the builder then prints that direction as a sign. Optional parts are
 * left out when empty, while missing cash figures print as zero.
 */
#include "hardware/printer/tickets/cash_arqueo_ticket_builder.h"

#include "core/utils/price_formatter.h"
#include "hardware/printer/tickets/ticket_text.h"

#include <cstdlib>

namespace palvenor {

namespace {

// A negative amount goes to formatCLP as it is; the withdrawals row relies on that to show a
// deduction.
void arqueoMoneyRow(EscPosBuilder& out, const QString& label, qint64 cents, bool bold = false) {
    out.row({{7, label, bold ? TicketStyle::leftBold() : TicketStyle::normal()},
             {5, formatCLP(cents), bold ? TicketStyle::rightBold() : TicketStyle::normalRight()}});
}

// Pads with a zero on the left: 5 becomes "05", while 14 stays as it is.
QString twoDigitsArqueo(int value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

}  // namespace

CashArqueoMovement cashArqueoMovement(const LocalCashMovement& row) {
    struct Reason {
        const char* code;
        const char* label;
        bool isIn;
    };
    static const Reason kReasons[] = {
        {"withdrawal", "Retiro a bóveda o banco", false},
        {"expense", "Gasto o pago en efectivo", false},
        {"refund", "Devolución a cliente", false},
        {"other_out", "Otra salida", false},
        {"deposit", "Ingreso de efectivo o sencillo", true},
        {"other_in", "Otra entrada", true},
    };
    // The fallbacks are taken by position, 5 for "other_in" and 3 for "other_out", so adding or
    // reordering reasons in the table means changing these indexes too. A known reason code then
    // replaces the fallback and brings its own direction; the row's kind counts only when no code
    // matches.
    const Reason* reason = row.kind == QLatin1String(CashSessionsDao::kMovementIn) ? &kReasons[5] : &kReasons[3];
    for (const Reason& r : kReasons) {
        if (row.reason == QLatin1String(r.code)) {
            reason = &r;
            break;
        }
    }
    // The sign is dropped because isIn alone carries the direction, whichever way the amount was
    // stored.
    return {QString::fromUtf8(reason->label), reason->isIn, std::llabs(row.amountCents), row.notes};
}

// Put together from the date's parts, so the text does not change with the system's locale. Hours
// run to 23 and seconds are dropped.
QString CashArqueoTicketBuilder::fmt(const QDateTime& time) {
    const QDate d = time.date();
    const QTime t = time.time();
    return twoDigitsArqueo(d.day()) + QLatin1Char('/') + twoDigitsArqueo(d.month()) + QLatin1Char('/') +
           QString::number(d.year()) + QLatin1Char(' ') + twoDigitsArqueo(t.hour()) + QLatin1Char(':') +
           twoDigitsArqueo(t.minute());
}

QByteArray CashArqueoTicketBuilder::build(const CashArqueoTicketInput& in, PaperWidth paper) const {
    EscPosBuilder out(paper);
    const LocalShift& shift = in.shift;
    const CashSessionTotals& totals = in.totals;

    if (in.emisor && !in.emisor->razonSocial.isEmpty()) ticketWrappedLine(out, in.emisor->razonSocial, TicketStyle::centredBold());
    if (!in.storeName.isEmpty()) ticketWrappedLine(out, in.storeName, TicketStyle::centred());
    out.dashedRule();
    out.textLine(QStringLiteral("ARQUEO DE CAJA"), TicketStyle::title());
    out.textLine(QStringLiteral("DOCUMENTO NO TRIBUTARIO"), TicketStyle::centred());
    out.dashedRule();

    if (!in.terminalName.isEmpty()) out.textLine(QStringLiteral("Terminal: ") + in.terminalName);
    // The first eight characters are enough to recognise the shift on paper; a shorter id is
    // printed whole.
    out.textLine(QStringLiteral("Caja: ") + shift.id.left(8).toUpper());
    out.textLine(QStringLiteral("Apertura: ") + fmt(shift.openedAt));
    if (shift.closedAt) out.textLine(QStringLiteral("Cierre:   ") + fmt(*shift.closedAt));
    out.textLine(QStringLiteral("Abrió: ") + shift.cashierName);
    // A missing name and an empty one are treated alike, so no bare label is printed.
    if (const QString closer = shift.closedByCashierName.value_or(QString()); !closer.isEmpty()) {
        out.textLine(QStringLiteral("Cerró: ") + closer);
    }

    out.dashedRule();
    // Written out instead of using arqueoMoneyRow, because this is a number of sales and must not
    // be formatted as money.
    out.row({{7, QStringLiteral("Ventas"), TicketStyle::normal()},
             {5, QString::number(totals.saleCount), TicketStyle::normalRight()}});
    arqueoMoneyRow(out, QStringLiteral("Total vendido"), totals.salesTotalCents);

    if (!totals.methodTotals.isEmpty()) {
        out.dashedRule();
        for (const CashMethodTotal& m : totals.methodTotals) arqueoMoneyRow(out, m.label, m.amountCents);
    }

    if (!in.movements.isEmpty()) {
        out.dashedRule();
        out.textLine(QStringLiteral("MOVIMIENTOS DE EFECTIVO"), TicketStyle::leftBold());
        for (const CashArqueoMovement& m : in.movements) {
            // The sign is part of the label, so the amount stays positive here: an expense reads
            // "- Gasto o pago en efectivo" beside its plain sum.
            arqueoMoneyRow(out, (m.isIn ? QStringLiteral("+ ") : QStringLiteral("- ")) + m.label,
                           std::llabs(m.amountCents));
            if (const QString note = m.note.value_or(QString()); !note.isEmpty()) {
                // Indented under its movement, also where it wraps.
                for (const QString& piece : ticketWrap(note, paper.columns - 3)) {
                    // Three spaces and a piece of at most columns - 3 fill the line without
                    // passing it: 3 + 45 on 48 columns.
                    out.textLine(QStringLiteral("   ") + piece);
                }
            }
        }
    }

    out.dashedRule();
    arqueoMoneyRow(out, QStringLiteral("Fondo inicial"), shift.openingCashCents);
    arqueoMoneyRow(out, QStringLiteral("Ventas efectivo"), totals.cashSalesCents);
    if (totals.cashInCents > 0) arqueoMoneyRow(out, QStringLiteral("Ingresos"), totals.cashInCents);
    // The total is held as a positive sum and negated for print, so that the row reads as a
    // deduction from the expected cash.
    if (totals.cashOutCents > 0) arqueoMoneyRow(out, QStringLiteral("Retiros y gastos"), -totals.cashOutCents);
    // Taken from the shift, not computed from the rows above. A shift without the figure prints
    // zero, here and in the next row; the verdict below tells an uncounted drawer from one counted
    // at zero.
    arqueoMoneyRow(out, QStringLiteral("EFECTIVO ESPERADO"), shift.expectedCashCents.value_or(0), true);
    arqueoMoneyRow(out, QStringLiteral("EFECTIVO CONTADO"), shift.countedCashCents.value_or(0), true);

    out.dashedRule();
    const qint64 difference = shift.differenceCents.value_or(0);
    // The missing count is tested first, because an absent difference defaults to 0 and would
    // otherwise read as CUADRA. A difference of -150000 cents gives FALTANTE.
    const QString verdict = !shift.countedCashCents ? QStringLiteral("SIN CONTEO")
                            : difference == 0       ? QStringLiteral("CUADRA")
                            : difference > 0        ? QStringLiteral("SOBRANTE")
                                                    : QStringLiteral("FALTANTE");
    // The verdict already tells the direction, so the amount is printed without a sign, and a zero
    // difference leaves the cell blank.
    out.row({{6, verdict, TicketStyle::largeLeft()},
             {6, difference == 0 ? QString() : formatCLP(std::llabs(difference)), TicketStyle::largeRight()}});

    out.dashedRule();
    if (const QString note = shift.openingNotes.value_or(QString()); !note.isEmpty()) {
        ticketWrappedLine(out, QStringLiteral("Nota apertura: ") + note, TicketStyle::normal());
    }
    if (const QString note = shift.closingNotes.value_or(QString()); !note.isEmpty()) {
        ticketWrappedLine(out, QStringLiteral("Nota cierre: ") + note, TicketStyle::normal());
    }

    // The blank lines leave room to sign above the line of underscores.
    out.feed(2);
    out.textLine(QString(21, QLatin1Char('_')), TicketStyle::centred());
    out.textLine(QStringLiteral("Firma cajero"), TicketStyle::centred());
    out.feed(2);
    out.cut();
    return out.take();
}

Provider<CashArqueoTicketBuilder> cashArqueoTicketBuilderProvider("cashArqueoTicketBuilderProvider",
                                                                  [](Container&) {
                                                                      return std::make_shared<CashArqueoTicketBuilder>();
                                                                  });

}  // namespace palvenor
