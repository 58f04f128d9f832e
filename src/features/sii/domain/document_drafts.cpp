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
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9.0e15) {
        return DteNumber::integer(qint64(value));
    }
    return DteNumber::real(value);
}

qint64 draftRoundHalfAway(double value) { return qint64(std::llround(value)); }

}  // namespace

// ---- credit notes -------------------------------------------------------------------------

QList<NcOperation> ncOperations() { return {NcOperation::anulacion, NcOperation::devolucion, NcOperation::correccion}; }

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

bool dteStatusIsIssued(const QString& status) {
    return status.trimmed().compare(QLatin1String("issued"), Qt::CaseInsensitive) == 0;
}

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
                const __int128 num = __int128(line.descuentoMonto) * part;
                const __int128 den = whole;
                const __int128 m = (num < 0 ? -num : num) * 2 + (den < 0 ? -den : den);
                const qint64 r = qint64(m / (2 * (den < 0 ? -den : den)));
                return (num < 0) != (den < 0) ? -r : r;
            };
            d.descuentoMonto = share(after) - share(before);
        } else {
            d.descuentoMonto = line.descuentoMonto;
        }
    }
    if (line.descuentoPct > 0) d.descuentoPct = line.descuentoPct;
    if (!line.unidadMedida.isEmpty()) d.unidadMedida = line.unidadMedida;
    d.exento = line.exento;
    return d;
}

std::optional<bool> dteLinesIncludeTax(const DteLookupResult& document) {
    qint64 taxable = 0;
    qint64 exempt = 0;
    for (const DteReferenceDetalleDto& line : document.detalle) {
        (line.exento ? exempt : taxable) += facturaDetalleFromReference(line).montoPesos();
    }
    const qint64 total = document.totalCents / 100;
    const bool gross = taxable + exempt == total;
    const bool net = taxable + exempt + dteTaxSplit(taxable, false).iva == total;
    if (gross == net) return std::nullopt;
    return gross;
}

bool dteIsExempt(int dteCode) { return dteCode == 34 || dteCode == 41; }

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

}  // namespace

qint64 dteLineAmountFor(const DteReferenceDetalleDto& line, qint64 milli) {
    if (milli <= 0) return 0;
    const FacturaDetalle full = facturaDetalleFromReference(line);
    const qint64 whole = milliFromDouble(line.cantidad).value_or(0);
    if (whole <= 0 || milli >= whole) return full.montoPesos();
    FacturaDetalle part = full;
    part.cantidad = draftNumberOf(milliToDouble(milli));
    if (line.descuentoMonto >= 1) part.descuentoMonto = draftShare(line.descuentoMonto, milli, whole);
    return std::clamp<qint64>(part.montoPesos(), 0, full.montoPesos());
}

FacturaDetalle creditNoteLineFor(const DteReferenceDetalleDto& line, qint64 milli, qint64 beforeMilli) {
    FacturaDetalle d = facturaDetalleFromReference(line, milliToDouble(milli), milliToDouble(beforeMilli));
    if (milli <= 0 || line.precio <= 0 || milliFromDouble(line.cantidad).value_or(0) <= 0) return d;
    const qint64 credit =
        std::max<qint64>(dteLineAmountFor(line, beforeMilli + milli) - dteLineAmountFor(line, beforeMilli), 0);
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
    const qint64 raised = d.baseMontoPesos();
    if (raised > credit) d.descuentoMonto = raised - credit;
    return d;
}

EarlierCredit earlierCreditOf(const std::vector<EarlierCreditNote>& earlier) {
    EarlierCredit credit;
    for (const EarlierCreditNote& note : earlier) {
        const DteDocumentTotals t = dteDocumentTotals(note.detalle, 61, false);
        credit.taxable += t.neto;
        credit.taxableWithTax += t.neto + t.iva;
    }
    return credit;
}

std::vector<qint64> returnedMilliByLine(const QList<DteReferenceDetalleDto>& lines,
                                        const std::vector<EarlierCreditNote>& earlier) {
    std::vector<qint64> returned(size_t(lines.size()), 0);
    std::vector<qint64> whole(size_t(lines.size()), 0);
    for (qsizetype i = 0; i < lines.size(); ++i) whole[size_t(i)] = milliFromDouble(lines[i].cantidad).value_or(0);
    for (const EarlierCreditNote& note : earlier) {
        if (note.codRef == 2) continue;  // a text correction returns nothing
        if (note.codRef == 1) {          // a cancellation returns the whole document
            returned = whole;
            continue;
        }
        for (size_t k = 0; k < note.detalle.size(); ++k) {
            const FacturaDetalle& back = note.detalle[k];
            const QString productId = qsizetype(k) < note.productIds.size() ? note.productIds.at(qsizetype(k)) : QString();
            qint64 left = milliFromDouble(back.cantidad.value).value_or(0);
            // A return's unit price may carry the thousandths that make up a truncated peso
            // (creditNoteLineFor): a line of the same price is filled first, then one whose price
            // that raise, at most a peso over the quantity returned, explains.
            const double qty = back.cantidad.value;
            for (const bool samePrice : {true, false}) {
                for (qsizetype i = 0; i < lines.size() && left > 0; ++i) {
                    const DteReferenceDetalleDto& line = lines[i];
                    const double raise = back.precio.value - line.precio;
                    const bool priced = samePrice ? std::llround(line.precio) == std::llround(back.precio.value)
                                                  : raise >= 0 && raise * qty <= 1.0 + 0.001 * qty + 1e-9;
                    if (line.nombre != back.nombre || line.productId != productId || !priced) continue;
                    const qint64 room = std::max<qint64>(whole[size_t(i)] - returned[size_t(i)], 0);
                    const qint64 taken = std::min(room, left);
                    returned[size_t(i)] += taken;
                    left -= taken;
                }
            }
        }
    }
    return returned;
}

qint64 remainingMilli(const DteReferenceDetalleDto& line, qint64 returnedMilli) {
    return std::max<qint64>(milliFromDouble(line.cantidad).value_or(0) - returnedMilli, 0);
}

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

std::optional<QString> creditNoteRefusal(const DteLookupResult& document, bool cancelledBefore,
                                         const std::vector<qint64>& returnedMilli) {
    const QString status = document.status.trimmed().toLower();
    if (cancelledBefore || status == QLatin1String("cancelled") || status == QLatin1String("canceled") ||
        status == QLatin1String("voided")) {
        return QStringLiteral("Este documento ya fue anulado con una nota de crédito: no se puede anular ni devolver "
                              "otra vez.");
    }
    bool whole = status == QLatin1String("returned");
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

std::optional<double> parseDraftNumber(const QString& text) {
    QString t = text.trimmed();
    if (t.isEmpty()) return 0.0;
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    const double value = c.toDouble(t, &ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

namespace {

// "Inválido" or "Máximo 3 decimales" for a typed quantity that cannot be read; empty otherwise.
QString typedQtyProblem(const TypedQty& typed) {
    if (typed.status == TypedQty::Status::tooManyDecimals) return QStringLiteral("Máximo 3 decimales");
    if (typed.status == TypedQty::Status::invalid) return QStringLiteral("Inválido");
    return {};
}

}  // namespace

QString validateReturnQuantity(const QString& text, double remaining) {
    const TypedQty typed = readTypedQty(text);
    if (const QString problem = typedQtyProblem(typed); !problem.isEmpty()) return problem;
    if (typed.ok() && typed.milli > milliFromDouble(remaining).value_or(0)) {
        return QStringLiteral("Máx. ") + displayQty(remaining);
    }
    return {};
}

namespace {

// Each note of a net document takes its own 19 %, rounded: three notes of $3 would credit $4 each
// for $11 charged. A peso comes off the note's taxable lines until what the notes credited with
// tax is not above what their net was charged with it.
void keepWithinChargedTax(std::vector<FacturaDetalle>& lines, const EarlierCredit& earlier) {
    const auto tax = [](qint64 net) { return dteTaxSplit(net, false).iva; };
    qint64 net = dteDocumentTotals(lines, 61, false).neto;
    while (net > 0 && earlier.taxableWithTax + net + tax(net) > earlier.taxable + net + tax(earlier.taxable + net)) {
        FacturaDetalle* room = nullptr;
        for (FacturaDetalle& line : lines) {
            if (!line.exento && line.montoPesos() > 0) room = &line;
        }
        if (!room) break;
        room->descuentoMonto = room->descuentoPesos() + 1;
        room->descuentoPct.reset();
        net = dteDocumentTotals(lines, 61, false).neto;
    }
}

}  // namespace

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
        case NcOperation::devolucion:
            for (int i = 0; i < document.detalle.size(); ++i) {
                const TypedQty typed = readTypedQty(i < form.returned.size() ? form.returned.at(i) : QString());
                if (!typed.ok() || typed.milli <= 0) continue;
                const qint64 before = size_t(i) < form.returnedBefore.size() ? form.returnedBefore[size_t(i)] : 0;
                draft.detalle.push_back(creditNoteLineFor(document.detalle.at(i), typed.milli, before));
                draft.detalleProductIds << document.detalle.at(i).productId;
            }
            if (draft.detalle.empty()) return std::nullopt;
            if (!form.montoBruto && !dteIsExempt(document.dteCode)) keepWithinChargedTax(draft.detalle, form.earlierCredit);
            break;
        case NcOperation::correccion: {
            FacturaDetalle line;
            line.nombre = form.correctedText.trimmed();
            line.cantidad = DteNumber::integer(1);
            line.precio = DteNumber::integer(0);
            draft.detalle.push_back(line);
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

QString validateLineQuantity(const QString& text) {
    const TypedQty typed = readTypedQty(text);
    if (const QString problem = typedQtyProblem(typed); !problem.isEmpty()) return problem;
    if (!typed.ok() || typed.milli <= 0) return QStringLiteral("Inválido");
    return {};
}

QString validateDiscountPct(const QString& text) {
    if (text.trimmed().isEmpty()) return {};
    const std::optional<double> n = parseDraftNumber(text);
    if (!n) return QStringLiteral("Inválido");
    if (*n < 0 || *n > 100) return QStringLiteral("Entre 0 y 100");
    return {};
}

FacturaDraft manualInvoiceDraft(const ManualInvoiceForm& form, const CustomerEntity& customer) {
    FacturaDraft draft;
    for (const ManualInvoiceLine& row : form.lines) {
        FacturaDetalle line;
        line.nombre = row.nombre.trimmed();
        const TypedQty typed = readTypedQty(row.cantidad);
        const qint64 milli = typed.ok() ? typed.milli : 0;
        line.cantidad = milli % kMilliPerUnit == 0 ? DteNumber::integer(milli / kMilliPerUnit)
                                                   : DteNumber::real(milliToDouble(milli));
        line.precio = DteNumber::integer(row.precioPesos);
        if (!row.descuentoPct.trimmed().isEmpty()) {
            if (const std::optional<double> pct = parseDraftNumber(row.descuentoPct)) line.descuentoPct = *pct;
        }
        // An exempt factura carries exempt lines only: the box need not be ticked on each.
        line.exento = row.exento || form.tipo == FacturaTipo::exenta;
        draft.detalle.push_back(line);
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

QString facturaKindLabel(int tipoDte) {
    if (tipoDte == 34) return QStringLiteral("Factura Exenta");
    if (tipoDte == 61) return QStringLiteral("Nota de Crédito Electrónica");
    return QStringLiteral("Factura Afecta");
}

QString facturaPdfFileName(int tipoDte, qint64 folio) {
    return (tipoDte == 61 ? QStringLiteral("nota_credito") : QStringLiteral("factura")) + QLatin1Char('_') +
           QString::number(folio) + QStringLiteral(".pdf");
}

QString previewQuantityText(const FacturaDetalle& line) {
    if (line.unidadMedida && !line.unidadMedida->isEmpty()) {
        return displaySoldQty(*line.unidadMedida, QString(), line.cantidad.value);
    }
    if (line.cantidad.isInteger) return QString::number(qint64(line.cantidad.value));
    return displayQty(line.cantidad.value);
}

QString previewUnitPriceText(const FacturaDetalle& line) {
    QString text = QStringLiteral("$") + formatThousands(draftRoundHalfAway(line.precio.value));
    if (line.unidadMedida && !line.unidadMedida->isEmpty()) text += QStringLiteral(" x ") + *line.unidadMedida;
    return text;
}

QString previewAmountText(const FacturaDetalle& line) {
    return QStringLiteral("$") + formatThousands(line.baseMontoPesos() - line.descuentoPesos());
}

}  // namespace palvenor
