#include "features/sii/domain/entities/factura_records.h"

#include "core/utils/price_formatter.h"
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

DteNumber numberFrom(const QJsonValue& v, const char* key) {
    if (!v.isDouble()) throw FacturaJsonError(std::string("\"") + key + "\" debe ser un número");
    const double d = v.toDouble();
    return d == std::trunc(d) && std::fabs(d) < 9e15 ? DteNumber::integer(qint64(d)) : DteNumber::real(d);
}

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
        d.descuentoMonto = qint64(std::trunc(numberFrom(v, "descuento_monto").value));
    }
    d.unidadMedida = optionalText(o, "unidad_medida");
    d.codigo = optionalText(o, "codigo");
    d.exento = optionalBool(o, "exento");
    return d;
}

namespace {

// A number in thousandths, rounded to the nearest one; none beyond what a document carries.
std::optional<qint64> dteThousandths(double value) {
    if (!std::isfinite(value) || std::fabs(value) > double(kMaxDtePesos)) return std::nullopt;
    return qint64(std::llround(value * 1000.0));
}

bool hasMoreThanThreeDecimals(double value) {
    const double scaled = value * 1000.0;
    return std::fabs(scaled - std::round(scaled)) > 1e-6 * std::max(1.0, std::fabs(scaled));
}

// trunc(price × quantity) in integers, the way the signer computes a line: 2.3 × 2990 is 6877,
// where the double product (6876.999...) loses a peso. Saturates beyond what a document carries
// (facturaRangeError refuses such a line before it is signed).
qint64 dteLineAmount(double precio, double cantidad) {
    const std::optional<qint64> price = dteThousandths(precio);
    const std::optional<qint64> qty = dteThousandths(cantidad);
    if (!price || !qty) return (precio < 0) != (cantidad < 0) ? -kMaxDtePesos - 1 : kMaxDtePesos + 1;
    const __int128 amount = __int128(*price) * __int128(*qty) / 1'000'000;
    if (amount > kMaxDtePesos) return kMaxDtePesos + 1;
    if (amount < -kMaxDtePesos) return -kMaxDtePesos - 1;
    return qint64(amount);
}

}  // namespace

qint64 FacturaDetalle::baseMontoPesos() const {
    if (precio.value == 0) return 0;
    return dteLineAmount(precio.value, cantidad.value == 0 ? 1 : cantidad.value);
}

qint64 FacturaDetalle::descuentoPesos() const {
    if (descuentoMonto && *descuentoMonto > 0) return *descuentoMonto;
    if (!descuentoPct || *descuentoPct <= 0) return 0;
    return qint64(std::round(double(baseMontoPesos()) * *descuentoPct / 100.0));
}

DteTaxSplit dteTaxSplit(qint64 taxablePesos, bool montoBruto) {
    if (montoBruto) {
        const NetTax split = splitGrossPrice(taxablePesos, 19.0);
        return {split.net, split.tax};
    }
    // 19 % in integers, halves away from zero (0.19 has no exact binary form).
    const qint64 scaled = taxablePesos * 19;
    const qint64 magnitude = (std::llabs(scaled) + 50) / 100;
    return {taxablePesos, scaled < 0 ? -magnitude : magnitude};
}

std::optional<QString> facturaRangeError(const std::vector<FacturaDetalle>& lines) {
    for (size_t i = 0; i < lines.size(); ++i) {
        const FacturaDetalle& l = lines[i];
        const QString where = QStringLiteral("La línea %1 ").arg(i + 1);
        if (hasMoreThanThreeDecimals(l.cantidad.value)) {
            return where + QStringLiteral("tiene más de 3 decimales en la cantidad.");
        }
        const bool inRange = dteThousandths(l.precio.value) && dteThousandths(l.cantidad.value) &&
                             (!l.descuentoMonto || qAbs(*l.descuentoMonto) <= kMaxDtePesos) &&
                             qAbs(l.baseMontoPesos()) <= kMaxDtePesos;
        if (!inRange) return where + QStringLiteral("tiene un monto fuera de rango.");
    }
    return std::nullopt;
}

DteDocumentTotals dteDocumentTotals(const std::vector<FacturaDetalle>& lines, int tipoDte, bool montoBruto) {
    DteDocumentTotals t;
    qint64 afecto = 0;
    const bool exemptDocument = tipoDte == 34;
    for (const FacturaDetalle& line : lines) (exemptDocument || line.exento ? t.exento : afecto) += line.montoPesos();
    if (exemptDocument) {
        t.neto = afecto;
    } else {
        const DteTaxSplit split = dteTaxSplit(afecto, montoBruto);
        t.neto = split.neto;
        t.iva = split.iva;
    }
    t.total = t.neto + t.exento + t.iva;
    return t;
}

std::optional<QString> facturaDraftRangeError(const FacturaDraft& draft) {
    if (std::optional<QString> line = facturaRangeError(draft.detalle)) return line;
    // Each line fits, so the sums of at most a few dozen of them stay far inside 64 bits.
    if (dteDocumentTotals(draft.detalle, draft.tipoDte, draft.montoBruto).total > kMaxDtePesos) {
        return QStringLiteral("El total del documento con IVA supera el máximo que admite un documento tributario "
                              "($999.999.999.999.999).");
    }
    return std::nullopt;
}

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
    r.folioRef = ok ? parsed : 0;
    r.razonRef = optionalText(o, "razon_ref");
    if (const QJsonValue v = o.value(QStringLiteral("cod_ref")); !v.isUndefined() && !v.isNull()) {
        const DteNumber n = numberFrom(v, "cod_ref");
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

QJsonArray facturaJsonArray(const QByteArray& json, const char* what) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
        throw FacturaJsonError(std::string(what) + ": no es un arreglo JSON");
    }
    return doc.array();
}

}  // namespace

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
