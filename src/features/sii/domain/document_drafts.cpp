/*
 * Builds drafts of credit notes (type 61) and manual invoices, along with the labels, field checks
 * and preview texts shown around them. For a credit note, knownCreditOf gathers what earlier notes
 * returned and credited, creditNoteRefusal tells whether anything is left to credit, and
 * creditNoteDraft turns the document, those earlier figures and the typed quantities into lines.
 * Quantities are counted in integer thousandths ("milli") and amounts in whole pesos, so that
 * partial returns add up exactly. The per-line vectors are matched to the document's lines by
 * index, so both must keep the same order. Apart from one constant table, nothing is kept between
 * calls.
 */
#include "features/sii/domain/document_drafts.h"

#include "core/utils/price_formatter.h"
#include "core/utils/rut.h"
#include "core/utils/weigh_units.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace palvenor {

namespace {

// Whole values travel as integers, others as reals: the signer reads both.
DteNumber draftNumberOf(double value) {
    // Below 9.0e15 a double holds whole numbers exactly (2^53 is about 9.007e15), so the cast
    // loses nothing. NaN, infinities and larger values stay reals, since casting them to qint64
    // could be undefined.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9.0e15) {
        return DteNumber::integer(qint64(value));
    }
    return DteNumber::real(value);
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
qint64 draftRoundHalfAway(double value) { return qint64(std::llround(value)); }

}  // namespace

// ---- credit notes -------------------------------------------------------------------------

QList<NcOperation> ncOperations() { return {NcOperation::anulacion, NcOperation::devolucion, NcOperation::correccion}; }

// returnedByLine reads these codes back from earlier notes: 1 cancels the whole document, 2
// returns nothing, and others are counted line by line. The numbers do not follow the order of the
// enum. The switch has no default, so a compiler that warns about unhandled enumerators will point
// here when an operation is added.
int ncReferenceCode(NcOperation op) {
    switch (op) {
        case NcOperation::anulacion:
            return 1;
        case NcOperation::devolucion:
            return 3;
        case NcOperation::correccion:
            return 2;
    }
    return 1;
}

QString ncOperationTitle(NcOperation op) {
    switch (op) {
        case NcOperation::anulacion:
            return QStringLiteral("Anulación");
        case NcOperation::devolucion:
            return QStringLiteral("Devolución");
        case NcOperation::correccion:
            return QStringLiteral("Corrección");
    }
    return {};
}

QString ncOperationSubtitle(NcOperation op) {
    switch (op) {
        case NcOperation::anulacion:
            return QStringLiteral("Anula el documento completo: mismo detalle, mismo monto.");
        case NcOperation::devolucion:
            return QStringLiteral("Devuelve parte o todo el detalle; ajustas cantidades por línea.");
        case NcOperation::correccion:
            return QStringLiteral("Corrige un error de texto, sin afectar montos.");
    }
    return {};
}

// A code without a name of its own still gets a readable label: 52 gives "DTE 52".
QString dteLookupLabel(int dteCode) {
    switch (dteCode) {
        case 33:
            return QStringLiteral("Factura Afecta");
        case 34:
            return QStringLiteral("Factura Exenta");
        case 39:
            return QStringLiteral("Boleta Electrónica");
        case 41:
            return QStringLiteral("Boleta Exenta Electrónica");
        default:
            return QStringLiteral("DTE %1").arg(dteCode);
    }
}

// Case and outer spaces do not matter; an empty status does not count as issued.
bool dteStatusIsIssued(const QString& status) {
    return status.trimmed().compare(QLatin1String("issued"), Qt::CaseInsensitive) == 0;
}

// Matching is done on a trimmed, lower-case copy. An unknown status is shown as it came, only
// trimmed, so a new one from the server stays visible instead of being hidden behind a general
// label.
QString dteStatusLabel(const QString& status) {
    const QString s = status.trimmed().toLower();
    if (s.isEmpty()) return QStringLiteral("Sin estado");
    if (s == QLatin1String("issued")) return QStringLiteral("Emitido");
    if (s == QLatin1String("pending")) return QStringLiteral("Pendiente");
    if (s == QLatin1String("rejected")) return QStringLiteral("Rechazado");
    if (s == QLatin1String("voided") || s == QLatin1String("cancelled") || s == QLatin1String("canceled")) {
        return QStringLiteral("Anulado");
    }
    if (s == QLatin1String("returned")) return QStringLiteral("Devuelto");
    return status.trimmed();
}

// Turns a line of the looked-up document into a line of a draft. Without `cantidad` the whole line
// is meant, as for a cancellation; with it, `returnedBefore` says how much of the line went back
// earlier, which decides this part's share of a fixed discount. A percentage discount needs no
// such share and is copied as it is.
FacturaDetalle facturaDetalleFromReference(const DteReferenceDetalleDto& line, std::optional<double> cantidad,
                                           double returnedBefore) {
    const double quantity = cantidad.value_or(line.cantidad);
    FacturaDetalle d;
    d.nombre = line.nombre;
    d.cantidad = draftNumberOf(quantity);
    d.precio = draftNumberOf(line.precio);
    if (line.descuentoMonto >= 1) {
        // The discount follows the share of the quantity taken back, counted on the running total.
        const qint64 whole = milliFromDouble(line.cantidad).value_or(0);
        if (whole != 0) {
            const qint64 before = milliFromDouble(returnedBefore).value_or(0);
            const qint64 after = before + milliFromDouble(quantity).value_or(0);
            const auto share = [&](qint64 part) {
                // The product of discount and thousandths is taken in 128 bits so that it cannot
                // overflow. Adding half the denominator before dividing rounds to the nearest
                // peso; it works on magnitudes and puts the sign back afterwards, because integer
                // division cuts toward zero and would otherwise round negative values differently.
                const __int128 num = __int128(line.descuentoMonto) * part;
                const __int128 den = whole;
                const __int128 m = (num < 0 ? -num : num) * 2 + (den < 0 ? -den : den);
                const qint64 r = qint64(m / (2 * (den < 0 ? -den : den)));
                return (num < 0) != (den < 0) ? -r : r;
            };
            // Taking the difference of two running totals makes the parts add up to the whole
            // discount. $100 off 3 units, returned one at a time, has running shares 33, 67 and
            // 100, so the parts get 33, 34 and 33; rounding each third by itself would give only
            // 99.
            d.descuentoMonto = share(after) - share(before);
        } else {
            // With no quantity to divide by, the discount stays whole.
            d.descuentoMonto = line.descuentoMonto;
        }
    }
    if (line.descuentoPct > 0) d.descuentoPct = line.descuentoPct;
    if (!line.unidadMedida.isEmpty()) d.unidadMedida = line.unidadMedida;
    d.exento = line.exento;
    return d.withoutVanishingDiscount();
}

// Compares the lines with the document's total to learn whether their prices carry the tax.
// Taxable lines adding up to 1000 are gross when the total is 1000, and net when it is 1190 at 19%
// tax. If both readings fit, as when there is no tax to tell them apart, or neither does, the
// answer is nullopt and the caller needs another source.
std::optional<bool> dteLinesIncludeTax(const DteLookupResult& document) {
    qint64 taxable = 0;
    qint64 exempt = 0;
    for (const DteReferenceDetalleDto& line : document.detalle) {
        (line.exento ? exempt : taxable) += facturaDetalleFromReference(line).montoPesos();
    }
    const qint64 total = document.totalCents / 100;
    const bool gross = taxable + exempt == total;
    const bool net = taxable + exempt + dte::taxOnNet(taxable) == total;
    if (gross == net) return std::nullopt;
    return gross;
}

bool dteIsExempt(int dteCode) { return dteCode == 34 || dteCode == 41; }

// Sources are tried from the strongest to the weakest: a 34 is never gross, then what the lines
// and total show, then the stored mark, and last the custom of the document type, gross for
// boletas (39 and 41) and net otherwise. The stored mark therefore only counts when the amounts
// cannot decide.
bool creditNoteMontoBruto(const DteLookupResult& document, std::optional<bool> storedMark) {
    if (document.dteCode == 34) return false;
    if (const std::optional<bool> read = dteLinesIncludeTax(document)) return *read;
    if (storedMark) return *storedMark;
    return document.dteCode == 39 || document.dteCode == 41;
}

namespace {

// round(amount × part / whole), halves away from zero, in integers (whole > 0, amounts >= 0).
qint64 draftShare(qint64 amount, qint64 part, qint64 whole) {
    return qint64((__int128(amount) * part * 2 + whole) / (__int128(whole) * 2));
}

// A line of a credit note worth `credit` pesos for `milli` of the line: the price as the line's,
// less a discount amount, or raised by the thousandths a truncated amount left short.
FacturaDetalle creditNoteLineWorth(const DteReferenceDetalleDto& line, qint64 milli, qint64 credit) {
    FacturaDetalle d = facturaDetalleFromReference(line, milliToDouble(milli));
    // The original discounts are dropped first so that the base is plain price times quantity. The
    // gap between that base and `credit` is then the one thing to express, and the old discount is
    // not taken off twice.
    d.descuentoPct.reset();
    d.descuentoMonto.reset();
    const qint64 base = d.baseMontoPesos();
    if (credit < base) d.descuentoMonto = base - credit;
    if (credit <= base) return d;
    // The smallest price in thousandths whose truncated amount reaches the credit; a discount takes
    // off what a quantity of a thousand units or more carries beyond it.
    const __int128 priceMilli = (__int128(credit) * 1'000'000 + milli - 1) / milli;
    d.precio = priceMilli % 1000 == 0 ? DteNumber::integer(qint64(priceMilli / 1000))
                                      : DteNumber::real(double(qint64(priceMilli)) / 1000.0);
    // At 2000 units one thousandth on the price moves the amount by 2 pesos. A credit of 1001
    // gives a price of 0.501 and an amount of 1002, and the extra peso becomes a discount.
    const qint64 raised = d.baseMontoPesos();
    if (raised > credit) d.descuentoMonto = raised - credit;
    return d;
}

}  // namespace

// What the first `milli` thousandths of a line are worth, as a running total: 0 for nothing, and
// the line's full amount once the whole quantity is reached or when the line has no quantity.
// creditNoteLineFor subtracts earlier credits from this total, so its end point has to be exactly
// the amount charged.
qint64 dteLineAmountFor(const DteReferenceDetalleDto& line, qint64 milli) {
    if (milli <= 0) return 0;
    const FacturaDetalle full = facturaDetalleFromReference(line);
    const qint64 whole = milliFromDouble(line.cantidad).value_or(0);
    if (whole <= 0 || milli >= whole) return full.montoPesos();
    FacturaDetalle part = full;
    part.cantidad = draftNumberOf(milliToDouble(milli));
    // Only the fixed discount has to be cut to the part's share; a percentage copied from the full
    // line already follows the smaller quantity.
    if (line.descuentoMonto >= 1) part.descuentoMonto = draftShare(line.descuentoMonto, milli, whole);
    // Rounding in a part must not make it worth more than the full line, nor less than nothing.
    return std::clamp<qint64>(part.montoPesos(), 0, full.montoPesos());
}

// Credits the difference between the line's running total and what was already credited of it. 3
// units at $100 less a $50 discount have running totals of 83, 167 and 250, so three single
// returns credit 83, 84 and 83. If an earlier note credited less than its share, the next return
// of that line makes up for it.
FacturaDetalle creditNoteLineFor(const DteReferenceDetalleDto& line, qint64 milli, qint64 beforeMilli,
                                 qint64 creditedBefore) {
    const qint64 whole = milliFromDouble(line.cantidad).value_or(0);
    // A line without a price or quantity has no running total to follow, so it is copied with only
    // its discount shared.
    if (milli <= 0 || line.precio <= 0 || whole <= 0) {
        return facturaDetalleFromReference(line, milliToDouble(milli), milliToDouble(beforeMilli));
    }
    const qint64 left = std::max<qint64>(dteLineAmountFor(line, whole) - creditedBefore, 0);
    // The running total of the line less what was credited of it; what is left when this return
    // completes the line, never more than that before.
    const qint64 credit = beforeMilli + milli >= whole
                              ? left
                              : std::clamp<qint64>(dteLineAmountFor(line, beforeMilli + milli) - creditedBefore, 0, left);
    return creditNoteLineWorth(line, milli, credit);
}

// Each note is totalled separately and then summed, because each was issued with its own rounded
// tax. With gross prices `taxable` includes the tax, and with net prices it does not;
// keepOnChargedTax expects the same reading in its document amount.
EarlierCredit earlierCreditOf(const std::vector<EarlierCreditNote>& earlier, bool montoBruto) {
    EarlierCredit credit;
    for (const EarlierCreditNote& note : earlier) {
        const DteDocumentTotals t = dteDocumentTotals(note.detalle, 61, montoBruto);
        credit.taxable += montoBruto ? t.neto + t.iva : t.neto;
        credit.iva += t.iva;
    }
    return credit;
}

// Rebuilds, line by line, how much quantity and how many pesos earlier notes took from the
// document. Notes carry no line number, so lines are matched by name, product id and price; equal
// lines are filled in document order, each up to its own quantity. Quantity that fits no line is
// left out of the count.
ReturnedByLine returnedByLine(const QList<DteReferenceDetalleDto>& lines, const std::vector<EarlierCreditNote>& earlier) {
    ReturnedByLine returned{std::vector<qint64>(size_t(lines.size()), 0), std::vector<qint64>(size_t(lines.size()), 0)};
    std::vector<qint64> whole(size_t(lines.size()), 0);
    std::vector<qint64> paid(size_t(lines.size()), 0);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        whole[size_t(i)] = milliFromDouble(lines[i].cantidad).value_or(0);
        paid[size_t(i)] = facturaDetalleFromReference(lines[i]).montoPesos();
    }
    for (const EarlierCreditNote& note : earlier) {
        if (note.codRef == 2) continue;  // a text correction returns nothing
        if (note.codRef == 1) {          // a cancellation returns the whole document
            // Assigned rather than added: whatever was returned before, the document now counts as
            // returned in full. Later returns then find no room in any line.
            returned = {whole, paid};
            continue;
        }
        for (size_t k = 0; k < note.detalle.size(); ++k) {
            const FacturaDetalle& back = note.detalle[k];
            // A note may have fewer product ids than lines; a missing one counts as empty and
            // matches only a document line whose id is empty too.
            const QString productId = qsizetype(k) < note.productIds.size() ? note.productIds.at(qsizetype(k)) : QString();
            const qint64 qtyMilli = milliFromDouble(back.cantidad.value).value_or(0);
            const qint64 amount = back.montoPesos();
            // Must come before the quantity matching: with nothing to hand out, that loop would
            // skip the note line and lose its pesos. The division in draftShare also relies on
            // qtyMilli not being zero.
            if (qtyMilli == 0) {
                // An adjustment: pesos kept back earlier from a line whose quantity is all returned.
                qint64 pesosLeft = amount;
                for (qsizetype i = 0; i < lines.size() && pesosLeft > 0; ++i) {
                    if (lines[i].nombre != back.nombre || lines[i].productId != productId) continue;
                    const qint64 owed = paid[size_t(i)] - returned.pesos[size_t(i)];
                    const qint64 taken = std::min(std::max<qint64>(owed, 0), pesosLeft);
                    returned.pesos[size_t(i)] += taken;
                    pesosLeft -= taken;
                }
                continue;
            }
            qint64 left = qtyMilli;
            qint64 amountLeft = amount;
            // A return's unit price may carry what makes up for a truncated or earlier withheld peso
            // (creditNoteLineFor): a line of the same price is filled first, then one whose price it
            // was raised from.
            for (const bool samePrice : {true, false}) {
                for (qsizetype i = 0; i < lines.size() && left > 0; ++i) {
                    const DteReferenceDetalleDto& line = lines[i];
                    // Prices are compared in whole pesos, so 333.334 still matches a line at 333.
                    // The second pass accepts a line at or below the returned price, since
                    // creditNoteLineWorth raises prices but does not lower them.
                    const bool priced = samePrice ? std::llround(line.precio) == std::llround(back.precio.value)
                                                  : back.precio.value >= line.precio;
                    if (line.nombre != back.nombre || line.productId != productId || !priced) continue;
                    const qint64 room = std::max<qint64>(whole[size_t(i)] - returned.milli[size_t(i)], 0);
                    const qint64 taken = std::min(room, left);
                    if (taken <= 0) continue;
                    // The note's amount goes with its quantity; the last piece takes the rest.
                    const qint64 pesos = taken == left ? amountLeft : draftShare(amount, taken, qtyMilli);
                    returned.milli[size_t(i)] += taken;
                    returned.pesos[size_t(i)] += pesos;
                    left -= taken;
                    amountLeft -= pesos;
                }
            }
        }
    }
    return returned;
}

std::vector<qint64> returnedMilliByLine(const QList<DteReferenceDetalleDto>& lines,
                                        const std::vector<EarlierCreditNote>& earlier) {
    return returnedByLine(lines, earlier).milli;
}

// Does not go below zero, so a line returned beyond its quantity reads as finished.
qint64 remainingMilli(const DteReferenceDetalleDto& line, qint64 returnedMilli) {
    return std::max<qint64>(milliFromDouble(line.cantidad).value_or(0) - returnedMilli, 0);
}

// All or nothing: one line without a count makes the whole answer nullopt. Mixing counted and
// uncounted lines would make a missing count look like nothing returned. Counts are held between
// zero and the line's quantity.
std::optional<std::vector<qint64>> serverReturnedMilli(const QList<DteReferenceDetalleDto>& lines) {
    if (lines.isEmpty()) return std::nullopt;
    std::vector<qint64> out;
    out.reserve(size_t(lines.size()));
    for (const DteReferenceDetalleDto& line : lines) {
        if (!line.cantidadDevuelta) return std::nullopt;
        out.push_back(std::clamp<qint64>(milliFromDouble(*line.cantidadDevuelta).value_or(0), 0,
                                         milliFromDouble(line.cantidad).value_or(0)));
    }
    return out;
}

// Joins the server's count of returns with the notes known here. Without server counts, the notes
// given in `here` are all there is to go by. With them, only notes not yet on the server are added
// on top, because adding the others would count them twice. The last member of the result tells
// whether the server's counts were used.
KnownCredit knownCreditOf(const DteLookupResult& document, const std::vector<EarlierCreditNote>& here,
                          bool montoBruto) {
    const QList<DteReferenceDetalleDto>& lines = document.detalle;
    const ReturnedByLine mine = returnedByLine(lines, here);
    const std::optional<std::vector<qint64>> server = serverReturnedMilli(lines);
    if (!server) return {mine.milli, mine.pesos, earlierCreditOf(here, montoBruto), false};

    std::vector<EarlierCreditNote> notCounted;
    for (const EarlierCreditNote& note : here) {
        if (!note.onServer) notCounted.push_back(note);
    }
    const ReturnedByLine pending = returnedByLine(lines, notCounted);
    KnownCredit known{std::vector<qint64>(size_t(lines.size()), 0), std::vector<qint64>(size_t(lines.size()), 0), {},
                      true};
    std::vector<FacturaDetalle> charged;
    qint64 creditedTaxable = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const DteReferenceDetalleDto& line = lines[i];
        const size_t at = size_t(i);
        charged.push_back(facturaDetalleFromReference(line));
        const qint64 whole = milliFromDouble(line.cantidad).value_or(0);
        // Kept at zero or above because it is the upper bound of the clamps below, and std::clamp
        // needs its lower bound not to exceed the upper one.
        const qint64 paid = std::max<qint64>(charged.back().montoPesos(), 0);
        // What this terminal knows it credited is never forgotten, whatever the server counted.
        const qint64 all = std::min(whole, std::max((*server)[at] + pending.milli[at], mine.milli[at]));
        qint64 pesos = 0;
        if (line.montoDevuelto) {
            pesos = std::clamp<qint64>(*line.montoDevuelto, 0, paid) + pending.pesos[at];
        } else {
            // The server gave a quantity but no pesos. Units beyond those known here are priced on
            // the line's running total, from this terminal's count up to the full count, and added
            // to the pesos the notes here really credited.
            const qint64 elsewhere = dteLineAmountFor(line, all) - dteLineAmountFor(line, std::min(mine.milli[at], all));
            pesos = mine.pesos[at] + std::max<qint64>(elsewhere, 0);
        }
        known.returnedMilli[at] = all;
        known.creditedPesos[at] = std::clamp<qint64>(std::max(pesos, mine.pesos[at]), 0, paid);
        if (!line.exento) creditedTaxable += known.creditedPesos[at];
    }
    const EarlierCredit local = earlierCreditOf(here, montoBruto);
    if (document.acreditado) {
        const EarlierCredit notYet = earlierCreditOf(notCounted, montoBruto);
        const DteCreditedTotals& s = *document.acreditado;
        // The server's totals are preferred when present, with pending notes added. Taking the
        // larger of that and the local sum keeps an outdated server figure from allowing the same
        // pesos to be credited again.
        known.earlierCredit.taxable = std::max((montoBruto ? s.neto + s.iva : s.neto) + notYet.taxable, local.taxable);
        known.earlierCredit.iva = std::max(s.iva + notYet.iva, local.iva);
        return known;
    }
    // Every note keeps the tax credited so far at the document's tax less the tax of what is left.
    const DteDocumentTotals t = dteDocumentTotals(charged, document.dteCode == 34 ? 34 : 33, montoBruto);
    const qint64 documentTaxable = montoBruto ? t.neto + t.iva : t.neto;
    known.earlierCredit.taxable = std::max(creditedTaxable, local.taxable);
    const qint64 left = std::max<qint64>(documentTaxable - known.earlierCredit.taxable, 0);
    // Without server totals the tax is inferred. For a $2943 gross document with $470 of tax and
    // $981 credited, $1962 is left with about $313 of tax in it, so $157 counts as already
    // credited. This matches the rule keepOnChargedTax applies when it builds a note.
    known.earlierCredit.iva = std::max(std::clamp<qint64>(t.iva - dte::taxOf(left, montoBruto), 0, t.iva), local.iva);
    return known;
}

// Returns the message to show, or nullopt when a note may still be made. Cancellation is tested
// first, so a cancelled document gets that message even when its lines are all returned too.
std::optional<QString> creditNoteRefusal(const DteLookupResult& document, bool cancelledBefore,
                                         const std::vector<qint64>& returnedMilli) {
    const QString status = document.status.trimmed().toLower();
    if (cancelledBefore || status == QLatin1String("cancelled") || status == QLatin1String("canceled") ||
        status == QLatin1String("voided")) {
        return QStringLiteral("Este documento ya fue anulado con una nota de crédito: no se puede anular ni devolver "
                              "otra vez.");
    }
    bool whole = status == QLatin1String("returned");
    // A document without lines is not taken as fully returned, since there is nothing to prove it.
    // With lines, every one must have nothing left; a line missing from `returnedMilli` counts as
    // not returned at all.
    if (!whole && !document.detalle.isEmpty()) {
        whole = true;
        for (qsizetype i = 0; i < document.detalle.size(); ++i) {
            const qint64 back = size_t(i) < returnedMilli.size() ? returnedMilli[size_t(i)] : 0;
            whole = whole && remainingMilli(document.detalle[i], back) == 0;
        }
    }
    if (whole) {
        return QStringLiteral("Este documento ya se devolvió por completo con notas de crédito: no queda nada que "
                              "anular ni devolver.");
    }
    return std::nullopt;
}

// Reduces a timestamp or plain date to year-month-day with zeros in front, or nullopt when it
// cannot be read. The day is kept as written: a time of 23:30 in UTC is not moved to another day
// by the terminal's own zone.
std::optional<QString> dteReferenceDate(const QString& issuedAt) {
    const QString text = issuedAt.trimmed();
    if (text.isEmpty()) return std::nullopt;
    QDate date;
    QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!at.isValid()) at = QDateTime::fromString(text, Qt::ISODate);
    if (at.isValid()) {
        date = at.date();  // as written: no change of time zone
    } else {
        date = QDate::fromString(text, Qt::ISODate);
    }
    if (!date.isValid()) return std::nullopt;
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

bool dteLineSoldByUnit(const DteReferenceDetalleDto& line) {
    // A line without a unit says nothing of how it was sold (a manual factura's kilos or hours).
    const QString unit = line.unidadMedida.trimmed().toUpper();
    return unit == QLatin1String("UN") || unit == QLatin1String("U") || unit == QLatin1String("UND") ||
           unit == QLatin1String("UNID") || unit == QLatin1String("UNIDAD");
}

// An empty result means the text is accepted. The whole-unit and maximum checks run only on text
// read as a number. "1,5" is 1500 thousandths, which leaves a remainder, so it is refused for a
// line sold by the unit.
QString validateReturnQuantity(const QString& text, double remaining, bool wholeUnits) {
    const TypedQty typed = readTypedQty(text);
    if (const QString problem = typedQtyProblem(typed); !problem.isEmpty()) return problem;
    if (wholeUnits && typed.ok() && typed.milli % kMilliPerUnit != 0) return QStringLiteral("Solo unidades enteras");
    if (typed.ok() && typed.milli > milliFromDouble(remaining).value_or(0)) {
        return QStringLiteral("Máx. ") + displayQty(remaining);
    }
    return {};
}

namespace {

// One line of a return being prepared: the line of the document it credits, whether this note
// returns the last of that line's quantity, and whether it is only an adjustment (a line whose
// quantity was all returned but of whose amount an earlier note kept a few pesos back).
struct ReturnLine {
    FacturaDetalle detalle;
    // Index of the line in the document; it supplies the product id and restores document order
    // once adjustments have been appended.
    int documentLine = 0;
    bool completes = false;
    bool adjustment = false;
    qint64 room = 0;  // an adjustment: how much more it may credit
};

// The adjustment line that credits `pesos` of a document line whose quantity was all returned: no
// quantity (which counts as one unit), the pesos as its price.
FacturaDetalle adjustmentLine(const DteReferenceDetalleDto& line, qint64 pesos) {
    FacturaDetalle d;
    d.nombre = line.nombre;
    // returnedByLine recognises an adjustment by this zero quantity and counts its pesos without
    // returning any units.
    d.cantidad = DteNumber::integer(0);
    d.precio = DteNumber::integer(pesos);
    d.exento = line.exento;
    return d;
}

// Each note rounds its own tax: three notes returning a third each of a $2.943 till factura (IVA
// $470) would credit $157 of IVA each, $471. The note's taxable amount c is chosen so that the tax
// credited so far is the document's tax less the tax of what is left to return:
//     earlier.iva + tax(c) == I − tax(R − c),   R = what was left before this note.
// Then the tax credited is never above the tax charged, the net credited never above the net
// charged, and the note that returns the last of everything credits exactly what is left, so all
// the notes together credit exactly what was charged. c comes a few pesos below what the units are
// worth (from the lines this note does not complete first; a completed line's pesos kept back are
// credited by a later note as an adjustment), or above it by pesos kept back earlier. The last note
// takes no choice: it credits everything left. When no c on the curve is within reach the note
// still keeps within what was charged.
void keepOnChargedTax(std::vector<ReturnLine>& lines, const QList<DteReferenceDetalleDto>& document, bool last,
                      qint64 documentTaxable, qint64 documentIva, const EarlierCredit& earlier, bool gross) {
    const auto tax = [gross](qint64 amount) { return dte::taxOf(amount, gross); };
    // c0 is the taxable amount of the note as prepared. `down` is how much can be taken off the
    // ordinary lines and `up` how much adjustments can add. Exempt lines stay out, since they
    // carry no tax.
    qint64 c0 = 0;
    qint64 down = 0;
    qint64 up = 0;
    for (const ReturnLine& l : lines) {
        if (l.detalle.exento) continue;
        const qint64 amount = std::max<qint64>(l.detalle.montoPesos(), 0);
        c0 += amount;
        if (!l.adjustment) down += amount;
        if (l.adjustment) up += l.room;
    }
    // With both at zero, the search below can only accept c0 itself.
    if (last) down = up = 0;
    const qint64 left = std::max<qint64>(documentTaxable - earlier.taxable, 0);
    const auto onCurve = [&](qint64 c) {
        // Traced at 19% rounded to the peso, on $2943 with $470 of tax and a first note of $981
        // with $157: for the second, 981 gives 157 + 157 = 314 but 470 - 157 = 313, so it fails.
        // 980 gives 157 + 156 = 313 and fits. The last note gets $982 with $157 of tax, and the
        // three taxes add up to 470.
        return earlier.iva + tax(c) == documentIva - tax(std::max<qint64>(left - c, 0));
    };
    const auto withinCharged = [&](qint64 c) {
        const qint64 iva = earlier.iva + tax(c);
        // With gross prices the taxable sums contain the tax, so it is taken off on both sides to
        // compare net with net.
        const qint64 neto = gross ? earlier.taxable + c - iva : earlier.taxable + c;
        return iva <= documentIva && neto <= documentTaxable - (gross ? documentIva : 0);
    };
    // The tax steps by a peso every five or six pesos: a few dozen pesos either way reach the curve.
    constexpr qint64 kReach = 40;
    std::optional<qint64> chosen;
    // Looks outward from c0, so the smallest change wins; at equal distance the lower amount is
    // tried first.
    for (qint64 delta = 0; delta <= kReach && !chosen; ++delta) {
        if (delta <= down && c0 - delta >= 0 && onCurve(c0 - delta)) chosen = c0 - delta;
        else if (delta > 0 && delta <= up && onCurve(c0 + delta)) chosen = c0 + delta;
    }
    // Reached with nothing chosen when no amount on the curve is near. It takes the highest amount
    // from c0 downward whose running tax and net stay within the document's, and if there is none
    // in reach the note keeps c0.
    for (qint64 c = c0; c >= std::max<qint64>(c0 - kReach, 0) && !chosen; --c) {
        if (withinCharged(c)) chosen = c;
    }
    const qint64 target = chosen.value_or(c0);
    qint64 take = c0 - target;
    // Pesos come off the lines this note does not complete first, the last of them first.
    for (const bool completing : {false, true}) {
        for (size_t k = lines.size(); k-- > 0 && take > 0;) {
            FacturaDetalle& line = lines[k].detalle;
            if (line.exento || lines[k].adjustment || lines[k].completes != completing) continue;
            const qint64 room = std::min(std::max<qint64>(line.montoPesos(), 0), take);
            if (room <= 0) continue;
            // The discount in force is read in pesos before the percentage is cleared, so a
            // percentage becomes part of the fixed amount. Clearing it first would lose it, and
            // leaving it would leave two discounts on the line.
            line.descuentoMonto = line.descuentoPesos() + room;
            line.descuentoPct.reset();
            take -= room;
        }
    }
    qint64 give = target - c0;
    for (ReturnLine& l : lines) {
        if (give <= 0) break;
        if (!l.adjustment || l.detalle.exento || l.room <= 0) continue;
        const qint64 more = std::min(l.room, give);
        // The adjustment is rebuilt with a higher price, since its pesos are its price; `room`
        // keeps it within what is still owed on that document line.
        l.detalle = adjustmentLine(document.at(l.documentLine), l.detalle.montoPesos() + more);
        give -= more;
    }
}

}  // namespace

// Builds the note for one of three operations: a cancellation copies every line, a return credits
// the typed quantities, and a correction carries one line without value. Returns nullopt only for
// a return with no usable quantity. The form's texts are taken as they are, so
// validateReturnQuantity has to be applied beforehand: a quantity above what is left is not
// refused here.
std::optional<FacturaDraft> creditNoteDraft(const DteLookupResult& document, NcOperation op,
                                            const CreditNoteForm& form) {
    FacturaDraft draft;
    switch (op) {
        case NcOperation::anulacion:
            for (const DteReferenceDetalleDto& line : document.detalle) {
                draft.detalle.push_back(facturaDetalleFromReference(line));
                draft.detalleProductIds << line.productId;
            }
            break;
        case NcOperation::devolucion: {
            std::vector<ReturnLine> lines;
            std::vector<bool> returnedAll(size_t(document.detalle.size()), false);
            for (int i = 0; i < document.detalle.size(); ++i) {
                const DteReferenceDetalleDto& line = document.detalle.at(i);
                const qint64 whole = milliFromDouble(line.cantidad).value_or(0);
                const qint64 before = size_t(i) < form.returnedBefore.size() ? form.returnedBefore[size_t(i)] : 0;
                const TypedQty typed = readTypedQty(i < form.returned.size() ? form.returned.at(i) : QString());
                const qint64 milli = typed.ok() ? typed.milli : 0;
                // Recorded before untouched lines are skipped, because a line finished by earlier
                // notes also counts towards this being the last note.
                returnedAll[size_t(i)] = before + milli >= whole;
                if (milli <= 0) continue;
                // When the pesos credited earlier are not known, the units returned before are
                // taken to have been credited at their running value.
                const qint64 credited = size_t(i) < form.creditedBefore.size() ? form.creditedBefore[size_t(i)]
                                                                               : dteLineAmountFor(line, before);
                lines.push_back({creditNoteLineFor(line, milli, before, credited), i, before + milli >= whole, false, 0});
            }
            // Checked before adjustments are added, so pesos kept back earlier do not make a note
            // by themselves; at least one quantity must be returned.
            if (lines.empty()) return std::nullopt;
            const bool last = std::all_of(returnedAll.begin(), returnedAll.end(), [](bool all) { return all; });
            // Pesos an earlier note kept back from a line whose quantity is all returned: the last note
            // credits them, an earlier one may.
            for (int i = 0; i < document.detalle.size(); ++i) {
                const DteReferenceDetalleDto& line = document.detalle.at(i);
                const qint64 whole = milliFromDouble(line.cantidad).value_or(0);
                const qint64 before = size_t(i) < form.returnedBefore.size() ? form.returnedBefore[size_t(i)] : 0;
                if (before < whole || size_t(i) >= form.creditedBefore.size()) continue;
                const qint64 owed = facturaDetalleFromReference(line).montoPesos() - form.creditedBefore[size_t(i)];
                if (owed <= 0) continue;
                // On the last note the adjustment starts with all that is owed and no room to
                // grow. On an earlier one it starts at 0 with the owed pesos as room, which
                // keepOnChargedTax may use to reach its target.
                lines.push_back({adjustmentLine(line, last ? owed : 0), i, true, true, last ? 0 : owed});
            }
            // Exempt documents carry no tax to keep in step, so their lines go through unchanged.
            if (!dteIsExempt(document.dteCode)) {
                std::vector<FacturaDetalle> charged;
                for (const DteReferenceDetalleDto& line : document.detalle) charged.push_back(facturaDetalleFromReference(line));
                const DteDocumentTotals t = dteDocumentTotals(charged, document.dteCode == 34 ? 34 : 33, form.montoBruto);
                keepOnChargedTax(lines, document.detalle, last, form.montoBruto ? t.neto + t.iva : t.neto, t.iva,
                                 form.earlierCredit, form.montoBruto);
            }
            // Adjustments were appended at the end; sorting puts them back in document order.
            // Being stable, it keeps a return ahead of an adjustment of the same line.
            std::stable_sort(lines.begin(), lines.end(),
                             [](const ReturnLine& a, const ReturnLine& b) { return a.documentLine < b.documentLine; });
            for (const ReturnLine& l : lines) {
                // An adjustment that was offered but not used is still worth 0 and is left out.
                if (l.adjustment && l.detalle.montoPesos() <= 0) continue;
                draft.detalle.push_back(l.detalle);
                draft.detalleProductIds << document.detalle.at(l.documentLine).productId;
            }
            break;
        }
        case NcOperation::correccion: {
            FacturaDetalle line;
            line.nombre = form.correctedText.trimmed();
            // One unit at price 0 gives the correction a line to carry the text while its amount
            // stays 0.
            line.cantidad = DteNumber::integer(1);
            line.precio = DteNumber::integer(0);
            draft.detalle.push_back(line);
            // Product ids are matched to the lines by index, so a line without a product still
            // needs an empty entry.
            draft.detalleProductIds << QString();
            break;
        }
    }
    FacturaReferencia ref;
    ref.tpoDocRef = QString::number(document.dteCode);
    ref.folioRef = document.folio;
    switch (op) {
        case NcOperation::anulacion:
            ref.razonRef = QStringLiteral("Anula Documento de Referencia");
            break;
        case NcOperation::devolucion:
            ref.razonRef = QStringLiteral("Devolución de mercadería");
            break;
        case NcOperation::correccion:
            ref.razonRef = form.correctedText.trimmed();
            break;
    }
    ref.codRef = ncReferenceCode(op);
    // Only a cancellation refers to the document as a whole.
    ref.indGlobal = op == NcOperation::anulacion;
    ref.fchRef = dteReferenceDate(document.issuedAt);

    auto customer = std::make_shared<CustomerEntity>();
    customer->orgId = form.orgId;
    customer->clientType = QStringLiteral("person");
    customer->rut = normalizeRut(form.rut);
    customer->name = form.razonSocial.trimmed();
    customer->active = true;

    // A note on an exempt document credits no tax: every line is exempt, as the document's were.
    if (dteIsExempt(document.dteCode)) {
        for (FacturaDetalle& line : draft.detalle) line.exento = true;
    }
    draft.tipoDte = 61;
    draft.montoBruto = form.montoBruto;
    draft.rut = normalizeRut(form.rut);
    draft.razonSocial = form.razonSocial.trimmed();
    draft.giro = form.giro.trimmed();
    draft.direccion = form.direccion.trimmed();
    draft.comuna = form.comuna.trimmed();
    draft.ciudad = form.ciudad.trimmed();
    draft.fmaPago = 1;
    draft.referencias = {ref};
    draft.customer = std::move(customer);
    return draft;
}

// ---- manual invoices ----------------------------------------------------------------------

const QList<SiiDocumentType>& siiDocumentTypes() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Codes are strings because "SET" is not a number.
    static const QList<SiiDocumentType> types = {
        {QStringLiteral("30"), QStringLiteral("Factura")},
        {QStringLiteral("32"), QStringLiteral("Factura de ventas y servicios no afectos o exentos de IVA")},
        {QStringLiteral("33"), QStringLiteral("Factura Electrónica")},
        {QStringLiteral("34"), QStringLiteral("Factura No Afecta o Exenta Electrónica")},
        {QStringLiteral("35"), QStringLiteral("Boleta")},
        {QStringLiteral("38"), QStringLiteral("Boleta Exenta")},
        {QStringLiteral("39"), QStringLiteral("Boleta Electrónica")},
        {QStringLiteral("40"), QStringLiteral("Liquidación Factura")},
        {QStringLiteral("41"), QStringLiteral("Boleta Exenta Electrónica")},
        {QStringLiteral("43"), QStringLiteral("Liquidación-Factura Electrónica")},
        {QStringLiteral("45"), QStringLiteral("Factura de Compra")},
        {QStringLiteral("46"), QStringLiteral("Factura de Compra Electrónica")},
        {QStringLiteral("50"), QStringLiteral("Guía de Despacho")},
        {QStringLiteral("52"), QStringLiteral("Guía de Despacho Electrónica")},
        {QStringLiteral("55"), QStringLiteral("Nota de Débito")},
        {QStringLiteral("56"), QStringLiteral("Nota de Débito Electrónica")},
        {QStringLiteral("60"), QStringLiteral("Nota de Crédito")},
        {QStringLiteral("61"), QStringLiteral("Nota de Crédito Electrónica")},
        {QStringLiteral("110"), QStringLiteral("Factura de Exportación Electrónica")},
        {QStringLiteral("111"), QStringLiteral("Nota de Débito de Exportación Electrónica")},
        {QStringLiteral("112"), QStringLiteral("Nota de Crédito de Exportación Electrónica")},
        {QStringLiteral("801"), QStringLiteral("Orden de Compra")},
        {QStringLiteral("802"), QStringLiteral("Nota de Pedido")},
        {QStringLiteral("803"), QStringLiteral("Contrato")},
        {QStringLiteral("804"), QStringLiteral("Resolución")},
        {QStringLiteral("805"), QStringLiteral("Proceso ChileCompra")},
        {QStringLiteral("806"), QStringLiteral("Ficha ChileCompra")},
        {QStringLiteral("807"), QStringLiteral("DUS (Documento Único de Salida)")},
        {QStringLiteral("808"), QStringLiteral("Conocimiento de Embarque (B/L)")},
        {QStringLiteral("809"), QStringLiteral("AWB (Air Waybill)")},
        {QStringLiteral("810"), QStringLiteral("MIC/DTA")},
        {QStringLiteral("811"), QStringLiteral("Carta de Porte")},
        {QStringLiteral("812"), QStringLiteral("Resolución del SNA")},
        {QStringLiteral("813"), QStringLiteral("Pasaporte")},
        {QStringLiteral("814"), QStringLiteral("Certificado de Depósito Bolsa Prod. Chile")},
        {QStringLiteral("815"), QStringLiteral("Vale de Prenda Bolsa Prod. Chile")},
        {QStringLiteral("SET"), QStringLiteral("Referencia al Set de Pruebas (certificación)")},
    };
    return types;
}

QString fmaPagoLabel(int fmaPago) {
    switch (fmaPago) {
        case 1:
            return QStringLiteral("Contado");
        case 2:
            return QStringLiteral("Crédito");
        case 3:
            return QStringLiteral("Sin costo");
        default:
            return QStringLiteral("Desconocido");
    }
}

// Empty text is tested before the general problems so that it gets its own message. Unlike a
// return quantity, an invoice line must be above zero.
QString validateLineQuantity(const QString& text) {
    const TypedQty typed = readTypedQty(text);
    // An emptied field or a 0 is a slip, not a wrong number: say what the line needs.
    if (typed.status == TypedQty::Status::empty) return QStringLiteral("Ingresa la cantidad");
    if (const QString problem = typedQtyProblem(typed); !problem.isEmpty()) return problem;
    if (!typed.ok() || typed.milli <= 0) return QStringLiteral("Debe ser mayor que 0");
    return {};
}

QString validateDiscountPct(const QString& text) {
    const TypedQty typed = readTypedQty(text);
    if (const QString problem = typedQtyProblem(typed); !problem.isEmpty()) return problem;
    // The percentage is read with the quantity reader, so it has up to thousandths: "100,5" is
    // 100500 and is refused, while exactly 100 passes. An empty result means accepted.
    if (typed.ok() && typed.milli > 100 * kMilliPerUnit) return QStringLiteral("Entre 0 y 100");
    return {};
}

// Copies the form into a draft without refusing anything: a quantity that cannot be read becomes
// 0, and a folio that cannot be read becomes 0 as well. The field checks above therefore have to
// run before this.
FacturaDraft manualInvoiceDraft(const ManualInvoiceForm& form, const CustomerEntity& customer) {
    FacturaDraft draft;
    for (const ManualInvoiceLine& row : form.lines) {
        FacturaDetalle line;
        line.nombre = row.nombre.trimmed();
        const TypedQty typed = readTypedQty(row.cantidad);
        const qint64 milli = typed.ok() ? typed.milli : 0;
        // Decided on the integer thousandths rather than on a double: 2000 becomes the integer 2
        // and 1500 the real 1.5.
        line.cantidad = milli % kMilliPerUnit == 0 ? DteNumber::integer(milli / kMilliPerUnit)
                                                   : DteNumber::real(milliToDouble(milli));
        line.precio = DteNumber::integer(row.precioPesos);
        // Thousandths of a percent, written as the decimal the field showed ("5,1" is 5.1).
        if (const TypedQty pct = readTypedQty(row.descuentoPct); pct.ok()) line.descuentoPct = milliToDouble(pct.milli);
        // An exempt factura carries exempt lines only: the box need not be ticked on each.
        line.exento = row.exento || form.tipo == FacturaTipo::exenta;
        draft.detalle.push_back(line.withoutVanishingDiscount());
        draft.detalleProductIds << QString();
    }
    for (const ManualInvoiceReference& row : form.references) {
        FacturaReferencia ref;
        ref.tpoDocRef = row.tipoCode.value_or(QString());
        bool ok = false;
        const qint64 folio = row.folio.trimmed().toLongLong(&ok);
        ref.folioRef = ok ? folio : 0;
        if (!row.razon.trimmed().isEmpty()) ref.razonRef = row.razon.trimmed();
        draft.referencias.push_back(ref);
    }
    draft.tipoDte = facturaTipoCode(form.tipo);
    draft.rut = normalizeRut(form.rut);
    draft.razonSocial = form.razonSocial.trimmed();
    draft.giro = form.giro.trimmed();
    draft.direccion = form.direccion.trimmed();
    draft.comuna = form.comuna.trimmed();
    draft.ciudad = form.ciudad;
    draft.fmaPago = form.fmaPago;
    // The draft gets its own copy of the customer, so later changes to the caller's object do not
    // reach it.
    draft.customer = std::make_shared<CustomerEntity>(customer);
    return draft;
}

// ---- preview ------------------------------------------------------------------------------

FacturaPreviewTotals facturaPreviewTotals(const FacturaDraft& draft) {
    const DteDocumentTotals t = dteDocumentTotals(draft.detalle, draft.tipoDte, draft.montoBruto);
    // The preview names the taxable part "afecto": on an exempt factura nothing is.
    if (draft.tipoDte == 34) return {0, t.neto + t.exento, 0, t.total};
    return {t.neto, t.exento, t.iva, t.total};
}

// Codes other than 34 and 61 all read as a taxable invoice.
QString facturaKindLabel(int tipoDte) {
    if (tipoDte == 34) return QStringLiteral("Factura Exenta");
    if (tipoDte == 61) return QStringLiteral("Nota de Crédito Electrónica");
    return QStringLiteral("Factura Afecta");
}

// Folio 123 gives "nota_credito_123.pdf" for a credit note and "factura_123.pdf" for other types.
QString facturaPdfFileName(int tipoDte, qint64 folio) {
    return (tipoDte == 61 ? QStringLiteral("nota_credito") : QStringLiteral("factura")) + QLatin1Char('_') +
           QString::number(folio) + QStringLiteral(".pdf");
}

// A line with a unit is formatted by that unit. Without one, a whole quantity is printed as a
// plain integer and a fraction goes through displayQty.
QString previewQuantityText(const FacturaDetalle& line) {
    if (line.unidadMedida && !line.unidadMedida->isEmpty()) {
        return displaySoldQty(*line.unidadMedida, QString(), line.cantidad.value);
    }
    if (line.cantidad.isInteger) return QString::number(qint64(line.cantidad.value));
    return displayQty(line.cantidad.value);
}

// The price is rounded to the peso for display only; the line keeps its thousandths, so 333.334 is
// shown as 333.
QString previewUnitPriceText(const FacturaDetalle& line) {
    QString text = QStringLiteral("$") + formatThousands(draftRoundHalfAway(line.precio.value));
    if (line.unidadMedida && !line.unidadMedida->isEmpty()) text += QStringLiteral(" x ") + *line.unidadMedida;
    return text;
}

// Worked out from the stored price and discount, not from the rounded price on display. Three
// units at 333.334 therefore show a unit price of 333 next to an amount of 1000.
QString previewAmountText(const FacturaDetalle& line) {
    return QStringLiteral("$") + formatThousands(line.baseMontoPesos() - line.descuentoPesos());
}

}  // namespace palvenor
