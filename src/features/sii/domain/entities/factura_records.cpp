/*
 * Turns invoice lines and references into JSON and back, and works out line amounts and document
 * totals from them. Writing leaves out optional values that are empty, zero or false, and reading
 * takes an absent key or null as the default, while a wrong type throws FacturaJsonError. Amounts
 * are not computed from the doubles directly: each number is first rendered as its JSON text, read
 * back in thousandths and passed to the dte rules. Totals then build on the line amounts, with one
 * value above kMaxDtePesos standing for whatever cannot be computed.
 */
#include "features/sii/domain/entities/factura_records.h"

#include "core/tax/dte_numbers.h"
#include "features/sii/data/ffi/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace palvenor {

int facturaTipoCode(FacturaTipo tipo) { return tipo == FacturaTipo::afecta ? 33 : 34; }

QString facturaTipoLabel(FacturaTipo tipo) {
    return tipo == FacturaTipo::afecta ? QStringLiteral("Factura afecta") : QStringLiteral("Factura exenta");
}

void DteNumber::write(OrderedJsonWriter& w, const char* key) const {
    if (isInteger) w.integer(key, qint64(value));
    else w.real(key, value);
}

namespace {

// A missing key arrives here as an undefined value, which is not a double, so required numbers
// throw when absent as well as when mistyped.
DteNumber numberFrom(const QJsonValue& v, const char* key) {
    if (!v.isDouble()) throw FacturaJsonError(std::string("\"") + key + "\" debe ser un número");
    const double d = v.toDouble();
    // JSON does not tell 3 from 3.0, so a value without fraction counts as an integer: 3.0 becomes
    // integer 3, 0.5 stays real. The 9e15 limit lies below 2^53, where a double still holds each
    // whole number exactly and the cast to qint64 loses nothing.
    return d == std::trunc(d) && std::fabs(d) < 9e15 ? DteNumber::integer(qint64(d)) : DteNumber::real(d);
}

// Absent and null both give none, but an empty string is kept as a present value; the writers are
// what drop it.
std::optional<QString> optionalText(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isString()) throw FacturaJsonError(std::string("\"") + key + "\" debe ser un texto");
    return v.toString();
}

bool optionalBool(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return false;
    if (!v.isBool()) throw FacturaJsonError(std::string("\"") + key + "\" debe ser verdadero o falso");
    return v.toBool();
}

}  // namespace

// Omitting a discount of 0 or an empty text means a written line read back has none in that field,
// not 0 or "". Nombre, cantidad and precio go out unconditionally because fromJson throws without
// them.
void FacturaDetalle::writeJson(OrderedJsonWriter& w) const {
    w.beginObject();
    w.text("nombre", nombre);
    cantidad.write(w, "cantidad");
    precio.write(w, "precio");
    if (descuentoPct && *descuentoPct > 0) w.real("descuento_pct", *descuentoPct);
    if (descuentoMonto && *descuentoMonto > 0) w.integer("descuento_monto", *descuentoMonto);
    if (unidadMedida && !unidadMedida->isEmpty()) w.text("unidad_medida", *unidadMedida);
    if (codigo && !codigo->isEmpty()) w.text("codigo", *codigo);
    if (exento) w.boolean("exento", true);
    w.endObject();
}

QByteArray FacturaDetalle::toJson() const {
    OrderedJsonWriter w;
    writeJson(w);
    return w.take();
}

FacturaDetalle FacturaDetalle::fromJson(const QJsonObject& o) {
    FacturaDetalle d;
    const QJsonValue nombre = o.value(QStringLiteral("nombre"));
    if (!nombre.isString()) throw FacturaJsonError("\"nombre\" debe ser un texto");
    d.nombre = nombre.toString();
    d.cantidad = numberFrom(o.value(QStringLiteral("cantidad")), "cantidad");
    d.precio = numberFrom(o.value(QStringLiteral("precio")), "precio");
    if (const QJsonValue v = o.value(QStringLiteral("descuento_pct")); !v.isUndefined() && !v.isNull()) {
        d.descuentoPct = numberFrom(v, "descuento_pct").value;
    }
    if (const QJsonValue v = o.value(QStringLiteral("descuento_monto")); !v.isUndefined() && !v.isNull()) {
        // Pesos are whole, so a stored fraction is cut towards zero: 150.9 is read as 150.
        d.descuentoMonto = qint64(std::trunc(numberFrom(v, "descuento_monto").value));
    }
    d.unidadMedida = optionalText(o, "unidad_medida");
    d.codigo = optionalText(o, "codigo");
    d.exento = optionalBool(o, "exento");
    return d;
}

namespace {

// A number as this line writes it into the request, in thousandths as the signer reads that text:
// the same digits on both sides, whatever the double held.
std::optional<qint64> writtenThousandths(const DteNumber& n) {
    const QByteArray text = n.isInteger ? QByteArray::number(qint64(n.value)) : OrderedJsonWriter::realText(n.value);
    const dte::Thousandths t = dte::thousandthsOf(text, dte::kMaxPesos * 1000);
    if (t.problem != dte::Thousandths::none) return std::nullopt;
    return t.value;
}

}  // namespace

std::optional<dte::LineOutcome> FacturaDetalle::figures() const {
    const std::optional<qint64> qty = writtenThousandths(cantidad);
    const std::optional<qint64> price = writtenThousandths(precio);
    // Starts at 0 rather than none, so a line without a percentage still passes the check below;
    // none is left for a percentage that cannot be read.
    std::optional<qint64> pct = 0;
    if (descuentoPct && *descuentoPct > 0) pct = writtenThousandths(DteNumber::real(*descuentoPct));
    if (!qty || !price || !pct) return std::nullopt;
    // Written only above 0, and read back in whole pesos.
    const qint64 monto = descuentoMonto && *descuentoMonto > 0 ? *descuentoMonto : 0;
    return dte::facturaLineFigures(*qty, *price, *pct, monto);
}

// An unreadable or out-of-range line gives one peso more than the largest amount allowed, so a
// comparison with kMaxDtePesos rejects it instead of taking it for a small sale. An invalid line
// counts as 0.
qint64 FacturaDetalle::baseMontoPesos() const {
    const std::optional<dte::LineOutcome> f = figures();
    if (!f || f->problem == dte::LineOutcome::Problem::outOfRange) return kMaxDtePesos + 1;
    if (f->problem == dte::LineOutcome::Problem::invalid) return 0;
    return f->figures.base;
}

// Gives 0 in the same cases where baseMontoPesos returns a substitute value, so montoPesos, their
// difference, keeps that value and is not pulled back under the limit.
qint64 FacturaDetalle::descuentoPesos() const {
    const std::optional<dte::LineOutcome> f = figures();
    if (!f || f->problem == dte::LineOutcome::Problem::outOfRange || f->problem == dte::LineOutcome::Problem::invalid) {
        return 0;
    }
    return f->figures.descuento;
}

// Works on a copy and leaves the percentage in place whenever the figures have a problem, since
// only a cleanly computed line can show that the discount comes to nothing.
FacturaDetalle FacturaDetalle::withoutVanishingDiscount() const {
    FacturaDetalle line = *this;
    const std::optional<dte::LineOutcome> f = figures();
    if (!f || f->problem != dte::LineOutcome::Problem::none || !descuentoPct) return line;
    const std::optional<qint64> pct = writtenThousandths(DteNumber::real(*descuentoPct));
    const qint64 monto = descuentoMonto && *descuentoMonto > 0 ? *descuentoMonto : 0;
    if (pct && dte::discountRoundsToNothing(*pct, monto, f->figures)) line.descuentoPct.reset();
    return line;
}

DteDocumentTotals dteDocumentTotals(const std::vector<FacturaDetalle>& lines, int tipoDte, bool montoBruto) {
    std::vector<dte::LineAmount> amounts;
    amounts.reserve(lines.size());
    // Amounts enter the sum already less their discount. For type 34 the flag passed below marks
    // the whole document as exempt, whatever each line says.
    for (const FacturaDetalle& line : lines) amounts.push_back({line.montoPesos(), line.exento});
    if (const std::optional<dte::Totals> totals = dte::totalsOf(amounts, tipoDte == 34, montoBruto)) return *totals;
    // A document the signer refuses (an amount below 0 or beyond the bound) is never shown as one.
    DteDocumentTotals beyond;
    // Only the total carries the out-of-bound mark, so callers must test the total and not the net
    // or the tax.
    beyond.total = kMaxDtePesos + 1;
    return beyond;
}

// The folio is written as text, and fromJson insists on text in return; a numeric folio_ref would
// throw.
void FacturaReferencia::writeJson(OrderedJsonWriter& w) const {
    w.beginObject();
    w.text("tpo_doc_ref", tpoDocRef);
    w.text("folio_ref", QString::number(folioRef));
    if (razonRef && !razonRef->isEmpty()) w.text("razon_ref", *razonRef);
    if (codRef) w.integer("cod_ref", *codRef);
    if (indGlobal) w.boolean("ind_global", true);
    if (rutOtr && !rutOtr->isEmpty()) w.text("rut_otr", *rutOtr);
    if (fchRef && !fchRef->isEmpty()) w.text("fch_ref", *fchRef);
    w.endObject();
}

QByteArray FacturaReferencia::toJson() const {
    OrderedJsonWriter w;
    writeJson(w);
    return w.take();
}

FacturaReferencia FacturaReferencia::fromJson(const QJsonObject& o) {
    FacturaReferencia r;
    const QJsonValue tipo = o.value(QStringLiteral("tpo_doc_ref"));
    const QJsonValue folio = o.value(QStringLiteral("folio_ref"));
    if (!tipo.isString()) throw FacturaJsonError("\"tpo_doc_ref\" debe ser un texto");
    if (!folio.isString()) throw FacturaJsonError("\"folio_ref\" debe ser un texto");
    r.tpoDocRef = tipo.toString();
    bool ok = false;
    const qint64 parsed = folio.toString().toLongLong(&ok);
    // Text that is no whole number, or overflows 64 bits, becomes folio 0 instead of an error,
    // unlike a folio of the wrong JSON type.
    r.folioRef = ok ? parsed : 0;
    r.razonRef = optionalText(o, "razon_ref");
    if (const QJsonValue v = o.value(QStringLiteral("cod_ref")); !v.isUndefined() && !v.isNull()) {
        const DteNumber n = numberFrom(v, "cod_ref");
        // A code stored as 1.0 passes, because numberFrom already made it an integer; 1.5 is
        // refused rather than cut to 1.
        if (!n.isInteger) throw FacturaJsonError("\"cod_ref\" debe ser un entero");
        r.codRef = int(n.value);
    }
    r.indGlobal = optionalBool(o, "ind_global");
    r.rutOtr = optionalText(o, "rut_otr");
    r.fchRef = optionalText(o, "fch_ref");
    return r;
}

QByteArray facturaDetallesToJson(const std::vector<FacturaDetalle>& lines) {
    OrderedJsonWriter w;
    w.beginArray();
    for (const auto& l : lines) l.writeJson(w);
    w.endArray();
    return w.take();
}

QByteArray facturaReferenciasToJson(const std::vector<FacturaReferencia>& refs) {
    OrderedJsonWriter w;
    w.beginArray();
    for (const auto& r : refs) r.writeJson(w);
    w.endArray();
    return w.take();
}

}  // namespace palvenor

namespace palvenor {

namespace {

// Empty bytes are a parse error and throw, so an empty list has to be stored as "[]". The name in
// `what` opens the message to tell which list failed.
QJsonArray facturaJsonArray(const QByteArray& json, const char* what) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
        throw FacturaJsonError(std::string(what) + ": no es un arreglo JSON");
    }
    return doc.array();
}

}  // namespace

// One bad element throws out of the loop, so the caller gets the whole list or nothing.
std::vector<FacturaDetalle> facturaDetallesFromJson(const QByteArray& json) {
    std::vector<FacturaDetalle> out;
    for (const QJsonValue& v : facturaJsonArray(json, "detalle")) {
        if (!v.isObject()) throw FacturaJsonError("detalle: cada línea debe ser un objeto");
        out.push_back(FacturaDetalle::fromJson(v.toObject()));
    }
    return out;
}

std::vector<FacturaReferencia> facturaReferenciasFromJson(const QByteArray& json) {
    std::vector<FacturaReferencia> out;
    for (const QJsonValue& v : facturaJsonArray(json, "referencias")) {
        if (!v.isObject()) throw FacturaJsonError("referencias: cada referencia debe ser un objeto");
        out.push_back(FacturaReferencia::fromJson(v.toObject()));
    }
    return out;
}

// Order is kept, empty ids included, because ids are matched to invoice lines by position;
// skipping one would shift those after it.
QStringList facturaProductIdsFromJson(const QByteArray& json) {
    QStringList out;
    for (const QJsonValue& v : facturaJsonArray(json, "productos")) {
        if (!v.isString()) throw FacturaJsonError("productos: cada id debe ser un texto");
        out.append(v.toString());
    }
    return out;
}

QByteArray facturaProductIdsToJson(const QStringList& ids) {
    return QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact);
}

}  // namespace palvenor
