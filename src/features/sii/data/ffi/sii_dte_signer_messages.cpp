/*
 * Turns the request structs into the JSON text for the native signer, and the signer's JSON
 * answers into result structs. Each toJson opens the root object on its own OrderedJsonWriter,
 * passes that writer by reference down through the nested writeJson methods, and takes the bytes
 * once the root is closed, so the order of the calls is the order of the keys. In the other
 * direction each fromJson goes through resultObject and then reads single fields; text that is not
 * a JSON object, or a text field of another type, ends in SiiSignerResultError. The last function
 * chooses the encoding in which a signed document is saved.
 */
#include "features/sii/data/ffi/sii_dte_signer_messages.h"

#include "features/sii/data/ffi/ordered_json.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringConverter>

namespace palvenor {

void BoletaEmisor::writeJson(OrderedJsonWriter& w) const {
    w.beginObject("emisor")
        .text("rut_emisor", rutEmisor)
        .text("rzn_soc", rznSoc)
        .text("giro_emis", giroEmis)
        .text("dir_origen", dirOrigen)
        .text("cmna_origen", cmnaOrigen)
        .text("ciudad_origen", ciudadOrigen)
        .endObject();
}

void BoletaDetalle::writeJson(OrderedJsonWriter& w) const {
    // Opened without a key because each line is an element of the "detalle" array; the emisor and
    // receptor objects are named members instead.
    w.beginObject().text("nombre", nombre);
    // The quantity writes itself, since only DteNumber knows whether it holds an integer or a
    // real.
    cantidad.write(w, "cantidad");
    w.integer("precio", precio).text("unidad_medida", unidadMedida);
    // The test is > 0, so a negative discount is left out just like a zero one.
    if (descuentoMonto > 0) w.integer("descuento_monto", descuentoMonto);
    if (indExe > 0) w.integer("ind_exe", indExe);
    w.endObject();
}

void BoletaInput::writeJson(OrderedJsonWriter& w) const {
    w.beginObject("boleta");
    emisor.writeJson(w);
    w.integer("tipo_dte", tipoDte)
        .integer("folio", folio)
        .text("fch_emis", fchEmis)
        .boolean("ind_mnt_neto", indMntNeto)
        .integer("ind_servicio", indServicio);
    w.beginObject("receptor").text("rut", receptor.rut).text("razon_social", receptor.razonSocial).endObject();
    w.beginArray("detalle");
    for (const auto& d : detalle) d.writeJson(w);
    w.endArray().endObject();
}

QByteArray FirmarBoletaRequest::toJson() const {
    OrderedJsonWriter w;
    w.beginObject()
        .text("cert_pfx_b64", certPfxB64)
        .text("cert_password", certPassword)
        .text("caf_b64", cafB64)
        .boolean("skip_caf_expiry", skipCafExpiry);
    boleta.writeJson(w);
    w.endObject();
    return w.take();
}

void FacturaEmisor::writeJson(OrderedJsonWriter& w) const {
    w.beginObject("emisor").text("rut_emisor", rutEmisor).text("rzn_soc", rznSoc).text("giro_emis", giroEmis);
    // Phone, mail and activity code are dropped as whole keys when unset, while the address texts
    // below are written even when empty.
    if (!telefono.isEmpty()) w.text("telefono", telefono);
    if (!correoEmisor.isEmpty()) w.text("correo_emisor", correoEmisor);
    if (acteco != 0) w.integer("acteco", acteco);
    w.text("dir_origen", dirOrigen).text("cmna_origen", cmnaOrigen).text("ciudad_origen", ciudadOrigen).endObject();
}

void FacturaReceptor::writeJson(OrderedJsonWriter& w) const {
    w.beginObject("receptor")
        .text("rut", rut)
        .text("razon_social", razonSocial)
        .text("giro", giro)
        .text("direccion", direccion)
        .text("comuna", comuna)
        .text("ciudad", ciudad)
        .endObject();
}

void FacturaInput::writeJson(OrderedJsonWriter& w) const {
    w.beginObject("factura");
    emisor.writeJson(w);
    w.integer("tipo_dte", tipoDte).integer("folio", folio).text("fch_emis", fchEmis).integer("fma_pago", fmaPago);
    if (mntBruto) w.boolean("mnt_bruto", true);
    receptor.writeJson(w);
    w.beginArray("detalle");
    for (const auto& d : detalle) d.writeJson(w);
    w.endArray();
    // With no references the key is absent, whereas "detalle" is written even as an empty array.
    if (!referencias.empty()) {
        w.beginArray("referencias");
        for (const auto& r : referencias) r.writeJson(w);
        w.endArray();
    }
    w.endObject();
}

QByteArray FirmarFacturaRequest::toJson() const {
    OrderedJsonWriter w;
    w.beginObject()
        .text("cert_pfx_b64", certPfxB64)
        .text("cert_password", certPassword)
        .text("caf_b64", cafB64)
        .boolean("skip_caf_expiry", skipCafExpiry);
    factura.writeJson(w);
    w.endObject();
    return w.take();
}

QByteArray ImprimirFacturaRequest::toJson() const {
    OrderedJsonWriter w;
    w.beginObject().text("dte_xml", dteXml);
    if (!sucursalSii.isEmpty()) w.text("sucursal_sii", sucursalSii);
    w.boolean("incluir_tributario", incluirTributario).boolean("incluir_cedible", incluirCedible).endObject();
    return w.take();
}

// Only the column count varies; the module size is fixed at 2 by 6 pixels for every caller.
QByteArray generarTimbreRequestJson(const QString& dteXml, int columns) {
    OrderedJsonWriter w;
    w.beginObject()
        .text("dte_xml", dteXml)
        .integer("columns", columns)
        .integer("module_px_x", 2)
        .integer("module_px_y", 6)
        .endObject();
    return w.take();
}

namespace {

QJsonObject resultObject(const QByteArray& text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        throw SiiSignerResultError("la librería nativa no devolvió JSON: " + error.errorString().toStdString());
    }
    // Valid JSON of another kind, such as [1], passes the parse check and is stopped here.
    if (!doc.isObject()) throw SiiSignerResultError("la librería nativa no devolvió un objeto JSON");
    return doc.object();
}

// "ok" is true only as the JSON boolean true.
bool okOf(const QJsonObject& o) {
    const QJsonValue v = o.value(QStringLiteral("ok"));
    return v.isBool() && v.toBool();
}

// A missing key and a JSON null both give nullopt, an empty text gives an optional holding "", and
// a number or object throws.
std::optional<QString> textOf(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isString()) throw SiiSignerResultError(std::string("\"") + key + "\" no es un texto");
    return v.toString();
}

// Validates without returning the value; a missing or null key passes.
void checkInteger(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return;
    // JSON numbers arrive as doubles, so 300.0 passes, while 300.5 truncates to 300, differs from
    // itself and throws.
    if (!v.isDouble() || v.toDouble() != double(qint64(v.toDouble()))) {
        throw SiiSignerResultError(std::string("\"") + key + "\" no es un entero");
    }
}

}  // namespace

BoletaSignResult BoletaSignResult::fromJson(const QByteArray& text) {
    const QJsonObject o = resultObject(text);
    // The values fill the struct by position: ok, document, error. The last two share a type, so
    // swapping them would still compile.
    return {okOf(o), textOf(o, "dte_xml"), textOf(o, "error")};
}

GenerarTimbreResult GenerarTimbreResult::fromJson(const QByteArray& text) {
    const QJsonObject o = resultObject(text);
    // The image size is not kept in the result; it is only required to be well formed.
    checkInteger(o, "width");
    checkInteger(o, "height");
    return {okOf(o), textOf(o, "png_b64"), textOf(o, "error")};
}

ImprimirFacturaResult ImprimirFacturaResult::fromJson(const QByteArray& text) {
    const QJsonObject o = resultObject(text);
    return {okOf(o), textOf(o, "pdf_b64"), textOf(o, "error")};
}

QByteArray dteXmlFileBytes(const QString& dteXml) {
    // Anchored at the start, with [^>]* keeping the match inside the declaration, so the word
    // "encoding" further down the document is not picked up. Built once and reused.
    static const QRegularExpression declared(
        QStringLiteral("^\\s*<\\?xml[^>]*encoding\\s*=\\s*[\"']([A-Za-z0-9._-]+)[\"']"));
    const auto match = declared.match(dteXml);
    if (match.hasMatch()) {
        // Upper-cased so that iso-8859-1 is recognised as well.
        const QString name = match.captured(1).toUpper();
        if (name == QLatin1String("ISO-8859-1") || name == QLatin1String("LATIN1")) {
            // Characters outside the encoding cannot be in a signed document of it.
            QStringEncoder encoder(QStringConverter::Latin1);
            // An é becomes the single byte E9 here; in UTF-8 it would be the two bytes C3 A9 and
            // contradict the declaration.
            return encoder.encode(dteXml);
        }
    }
    // Reached when there is no declared encoding or it names another one.
    return dteXml.toUtf8();
}

}  // namespace palvenor
