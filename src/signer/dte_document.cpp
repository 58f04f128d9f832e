// Builds the tax document XML from a signing request: lines, totals, the stamp (TED)
// sealed with the CAF's key, and the enveloped signature with the certificate's key.

#include "dte_crypto.h"
#include "dte_validation.h"
#include "signer_internal.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonValue>

#include <cmath>
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace siidte {

// ---- text helpers ----------------------------------------------------------------------

QString toLatin1Safe(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const ushort u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) out += QLatin1Char(' ');
        else if (u <= 0xFF) out += c;
        else {
            // One mark per character: a pair of surrogates is one character outside the set.
            if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
            out += QLatin1Char('?');
        }
    }
    return out;
}

QString xmlEscape(const QString& text, bool attribute) {
    QString out;
    out.reserve(text.size() + 8);
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"':
            if (attribute) out += QLatin1String("&quot;");
            else out += c;
            break;
        default: out += c;
        }
    }
    return out;
}

qint64 roundHalfAwayFromZero(double value) { return qint64(std::round(value)); }

namespace {

// Every element goes through here: the text in ISO-8859-1, cut to the format's length when it has one.
QString el(const char* name, const QString& value) {
    const QString text = cutAtWord(toLatin1Safe(value), dteFieldLength(QLatin1StringView(name)));
    return QLatin1Char('<') + QLatin1String(name) + QLatin1Char('>') + xmlEscape(text) + QLatin1String("</") +
           QLatin1String(name) + QLatin1Char('>');
}
QString el(const char* name, qint64 value) { return el(name, QString::number(value)); }

QString decimalText(double value) {
    QString s = QString::number(value, 'f', 6);
    while (s.endsWith(QLatin1Char('0'))) s.chop(1);
    if (s.endsWith(QLatin1Char('.'))) s.chop(1);
    return s;
}

// ---- reading the request ----------------------------------------------------------------

QString missing(const QString& key) {
    return QStringLiteral("falta el campo \"%1\" o no es del tipo esperado").arg(key);
}

QJsonObject objectAt(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    if (!v.isObject()) throw SignerError(missing(key));
    return v.toObject();
}

QString textAt(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    if (!v.isString()) throw SignerError(missing(key));
    return v.toString();
}

QString optionalText(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) return {};
    if (!v.isString()) throw SignerError(missing(key));
    return v.toString().trimmed();
}

double numberAt(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    if (!v.isDouble() || !std::isfinite(v.toDouble())) throw SignerError(missing(key));
    return v.toDouble();
}

qint64 integerAt(const QJsonObject& o, const QString& key) {
    const double d = numberAt(o, key);
    if (d != std::trunc(d) || std::fabs(d) > 9e15) throw SignerError(missing(key));
    return qint64(d);
}

qint64 optionalInteger(const QJsonObject& o, const QString& key, qint64 fallback = 0) {
    if (!o.contains(key) || o.value(key).isNull()) return fallback;
    return integerAt(o, key);
}

double optionalNumber(const QJsonObject& o, const QString& key, double fallback = 0) {
    if (!o.contains(key) || o.value(key).isNull()) return fallback;
    return numberAt(o, key);
}

bool optionalBool(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) return false;
    if (!v.isBool()) throw SignerError(missing(key));
    return v.toBool();
}

// ---- the CAF ------------------------------------------------------------------------------

struct Caf {
    QString rut;
    int tipo = 0;
    qint64 desde = 0;
    qint64 hasta = 0;
    QDate autorizado;
    QByteArray privateKeyPem;
    QString compact;  // the CAF element without blanks between tags, as the stamp carries it
};

xmlNodePtr child(xmlNodePtr parent, const char* name) {
    for (xmlNodePtr n = parent ? parent->children : nullptr; n; n = n->next) {
        if (n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST name) == 0) return n;
    }
    return nullptr;
}

QString contentOf(xmlNodePtr node) {
    if (!node) return {};
    xmlChar* c = xmlNodeGetContent(node);
    QString s = QString::fromUtf8(reinterpret_cast<const char*>(c)).trimmed();
    xmlFree(c);
    return s;
}

void flatten(xmlNodePtr node, QString& out) {
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
        const QString text = QString::fromUtf8(reinterpret_cast<const char*>(node->content));
        if (!text.trimmed().isEmpty()) out += xmlEscape(text);
        return;
    }
    if (node->type != XML_ELEMENT_NODE) return;
    out += QLatin1Char('<') + QString::fromUtf8(reinterpret_cast<const char*>(node->name));
    for (xmlAttrPtr a = node->properties; a; a = a->next) {
        xmlChar* v = xmlNodeListGetString(node->doc, a->children, 1);
        out += QLatin1Char(' ') + QString::fromUtf8(reinterpret_cast<const char*>(a->name)) +
               QLatin1String("=\"") + xmlEscape(QString::fromUtf8(reinterpret_cast<const char*>(v)), true) +
               QLatin1Char('"');
        xmlFree(v);
    }
    out += QLatin1Char('>');
    for (xmlNodePtr c = node->children; c; c = c->next) flatten(c, out);
    out += QLatin1String("</") + QString::fromUtf8(reinterpret_cast<const char*>(node->name)) + QLatin1Char('>');
}

Caf readCaf(const QString& cafB64) {
    const auto decoded = QByteArray::fromBase64Encoding(cafB64.toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) {
        throw SignerError(QStringLiteral("el CAF no es un base64 válido"));
    }
    const QByteArray& bytes = decoded.decoded;
    checkCafShape(bytes);
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
        xmlReadMemory(bytes.constData(), int(bytes.size()), nullptr, nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    if (!doc) throw SignerError(QStringLiteral("el CAF no es un XML válido"));
    xmlNodePtr root = xmlDocGetRootElement(doc.get());
    xmlNodePtr cafNode = root && xmlStrcmp(root->name, BAD_CAST "CAF") == 0 ? root : child(root, "CAF");
    xmlNodePtr da = child(cafNode, "DA");
    xmlNodePtr rng = child(da, "RNG");
    Caf caf;
    caf.rut = normalizeRut(contentOf(child(da, "RE")));
    caf.tipo = contentOf(child(da, "TD")).toInt();
    caf.desde = contentOf(child(rng, "D")).toLongLong();
    caf.hasta = contentOf(child(rng, "H")).toLongLong();
    caf.autorizado = QDate::fromString(contentOf(child(da, "FA")), Qt::ISODate);
    caf.privateKeyPem = contentOf(child(root, "RSASK")).toLatin1();
    if (!cafNode || !da || caf.rut.isEmpty() || caf.tipo <= 0 || caf.desde <= 0 || caf.hasta < caf.desde ||
        caf.privateKeyPem.isEmpty()) {
        throw SignerError(QStringLiteral("el CAF está incompleto (faltan datos de autorización o su clave privada)"));
    }
    xmlNodePtr rsapk = child(da, "RSAPK");
    const QByteArray modulus = QByteArray::fromBase64(contentOf(child(rsapk, "M")).toLatin1());
    const QByteArray exponent = QByteArray::fromBase64(contentOf(child(rsapk, "E")).toLatin1());
    if (!rsaPublicKeyMatches(caf.privateKeyPem, modulus, exponent)) {
        throw SignerError(QStringLiteral("la clave privada del CAF no corresponde a su clave pública"));
    }
    flatten(cafNode, caf.compact);
    caf.compact = toLatin1Safe(caf.compact);
    return caf;
}

// ---- the document --------------------------------------------------------------------------

struct Line {
    QString nombre;
    double cantidad = 0;
    double precio = 0;
    QString unidad;
    QString codigo;
    double descuentoPct = 0;
    qint64 descuentoMonto = 0;
    bool exento = false;
    qint64 descuento = 0;  // pesos taken off the line
    qint64 monto = 0;
};

struct Totals {
    qint64 neto = 0;
    qint64 exento = 0;
    qint64 iva = 0;
    qint64 total = 0;
};

constexpr int kTasaIva = 19;

QString nowStamp() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")); }

QDate emissionDate(const QJsonObject& doc) {
    const QDate date = QDate::fromString(textAt(doc, QStringLiteral("fch_emis")), QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid()) throw SignerError(QStringLiteral("la fecha de emisión \"fch_emis\" no es una fecha AAAA-MM-DD"));
    return date;
}

// ---- line amounts -------------------------------------------------------------------------
// Quantities count in thousandths and prices in thousandths of a peso, both integers, so the
// signed amount of 2.3 kg at $2.990 is $6.877 as the till charged it (a double product gives
// 6876.99..., which truncates a peso away).

// The largest amount a line, a discount or a total may carry: 15 digits, exact in a JSON number.
constexpr qint64 kMaxPesos = 999'999'999'999'999;

QString outOfRange(int line) {
    return QStringLiteral("la línea %1 tiene un monto fuera de rango").arg(line);
}

// A JSON number in thousandths; none when it has more than three decimals or is out of range.
std::optional<qint64> thousandths(double value) {
    if (!std::isfinite(value) || std::fabs(value) > double(kMaxPesos)) return std::nullopt;
    const double scaled = value * 1000.0;
    const double rounded = std::round(scaled);
    if (std::fabs(scaled - rounded) > 1e-6 * std::max(1.0, std::fabs(scaled))) return std::nullopt;
    return qint64(rounded);
}

// trunc(price × quantity) in whole pesos; a refusal when it cannot be written exactly.
qint64 lineAmount(double precio, double cantidad, int line) {
    if (precio > double(kMaxPesos)) throw SignerError(outOfRange(line));
    const std::optional<qint64> price = thousandths(precio);
    if (!price) throw SignerError(outOfRange(line));
    const std::optional<qint64> qty = thousandths(cantidad);
    if (!qty) {
        throw SignerError(QStringLiteral("la cantidad de la línea %1 tiene más de 3 decimales").arg(line));
    }
    const __int128 amount = __int128(*price) * __int128(*qty) / 1'000'000;
    if (amount > kMaxPesos || amount < -kMaxPesos) throw SignerError(outOfRange(line));
    return qint64(amount);
}

// round(amount × num / den), halves away from zero, in integers.
qint64 roundedShare(qint64 amount, qint64 num, qint64 den) {
    const __int128 a = amount < 0 ? -__int128(amount) : __int128(amount);
    const qint64 share = qint64((a * num * 2 + den) / (2 * den));
    return amount < 0 ? -share : share;
}

// The tax inside a gross amount and the tax on a net amount.
qint64 taxIncludedIn(qint64 gross) { return roundedShare(gross, kTasaIva, 100 + kTasaIva); }
qint64 taxOnNet(qint64 net) { return roundedShare(net, kTasaIva, 100); }

void checkTotal(qint64 total) {
    if (total > kMaxPesos) throw SignerError(QStringLiteral("el total del documento está fuera de rango"));
}

std::vector<Line> readBoletaLines(const QJsonArray& detalle) {
    std::vector<Line> lines;
    int n = 0;
    for (const QJsonValue& v : detalle) {
        ++n;
        if (!v.isObject()) throw SignerError(missing(QStringLiteral("detalle")));
        const QJsonObject o = v.toObject();
        Line l;
        l.nombre = textAt(o, QStringLiteral("nombre")).trimmed();
        l.cantidad = numberAt(o, QStringLiteral("cantidad"));
        l.precio = double(integerAt(o, QStringLiteral("precio")));
        l.unidad = optionalText(o, QStringLiteral("unidad_medida"));
        l.descuentoMonto = optionalInteger(o, QStringLiteral("descuento_monto"));
        l.exento = optionalInteger(o, QStringLiteral("ind_exe")) == 1;
        if (l.nombre.isEmpty()) throw SignerError(QStringLiteral("la línea %1 no tiene nombre").arg(n));
        if (l.cantidad <= 0 || l.precio < 0 || l.descuentoMonto < 0) {
            throw SignerError(QStringLiteral("la línea %1 tiene cantidad, precio o descuento inválidos").arg(n));
        }
        const qint64 bruto = lineAmount(l.precio, l.cantidad, n);
        if (l.descuentoMonto > bruto) {
            throw SignerError(QStringLiteral("el descuento de la línea %1 supera su monto").arg(n));
        }
        l.descuento = l.descuentoMonto;
        l.monto = bruto - l.descuento;
        lines.push_back(l);
    }
    return lines;
}

std::vector<Line> readFacturaLines(const QJsonArray& detalle) {
    std::vector<Line> lines;
    int n = 0;
    for (const QJsonValue& v : detalle) {
        ++n;
        if (!v.isObject()) throw SignerError(missing(QStringLiteral("detalle")));
        const QJsonObject o = v.toObject();
        Line l;
        l.nombre = textAt(o, QStringLiteral("nombre")).trimmed();
        l.cantidad = numberAt(o, QStringLiteral("cantidad"));
        l.precio = numberAt(o, QStringLiteral("precio"));
        l.descuentoPct = optionalNumber(o, QStringLiteral("descuento_pct"));
        const double descuentoMonto = optionalNumber(o, QStringLiteral("descuento_monto"));
        if (std::fabs(descuentoMonto) > double(kMaxPesos)) throw SignerError(outOfRange(n));
        l.descuentoMonto = qint64(std::trunc(descuentoMonto));
        l.unidad = optionalText(o, QStringLiteral("unidad_medida"));
        l.codigo = optionalText(o, QStringLiteral("codigo"));
        l.exento = optionalBool(o, QStringLiteral("exento"));
        if (l.nombre.isEmpty()) throw SignerError(QStringLiteral("la línea %1 no tiene nombre").arg(n));
        if (l.cantidad < 0 || l.precio < 0 || l.descuentoMonto < 0 || l.descuentoPct < 0 || l.descuentoPct > 100) {
            throw SignerError(QStringLiteral("la línea %1 tiene cantidad, precio o descuento inválidos").arg(n));
        }
        // A quantity of 0 counts as one unit; a line without price is worth nothing.
        const qint64 base = l.precio == 0 ? 0 : lineAmount(l.precio, l.cantidad == 0 ? 1 : l.cantidad, n);
        qint64 descuento = 0;
        if (l.descuentoMonto > 0) descuento = l.descuentoMonto;
        else if (l.descuentoPct > 0) descuento = roundHalfAwayFromZero(double(base) * l.descuentoPct / 100.0);
        descuento = std::min(std::max<qint64>(descuento, 0), kMaxPesos);
        if (descuento > base) {
            throw SignerError(QStringLiteral("el descuento de la línea %1 supera su monto").arg(n));
        }
        l.descuento = descuento;
        l.monto = base - descuento;
        lines.push_back(l);
    }
    return lines;
}

QString detalleXml(const std::vector<Line>& lines, bool factura) {
    QString out;
    int n = 0;
    for (const Line& l : lines) {
        out += QLatin1String("<Detalle>") + el("NroLinDet", ++n);
        if (!l.codigo.isEmpty()) {
            out += QLatin1String("<CdgItem>") + el("TpoCodigo", QStringLiteral("INT1")) +
                   el("VlrCodigo", l.codigo) + QLatin1String("</CdgItem>");
        }
        if (l.exento) out += el("IndExe", 1);
        out += el("NmbItem", l.nombre);
        if (l.cantidad > 0) out += el("QtyItem", decimalText(l.cantidad));
        if (!l.unidad.isEmpty()) out += el("UnmdItem", l.unidad);
        if (l.precio > 0) out += el("PrcItem", decimalText(l.precio));
        if (factura && l.descuentoMonto <= 0 && l.descuentoPct > 0) {
            out += el("DescuentoPct", decimalText(l.descuentoPct));
        }
        if (l.descuento > 0) out += el("DescuentoMonto", l.descuento);
        out += el("MontoItem", l.monto) + QLatin1String("</Detalle>");
    }
    return out;
}

struct Stamp {
    QString rutEmisor;
    int tipo = 0;
    qint64 folio = 0;
    QDate fecha;
    QString rutReceptor;
    QString razonReceptor;
    qint64 monto = 0;
    QString primerItem;
};

// The stamp: its DD is written without blanks between tags, so the signed bytes are exactly
// the bytes the saved document and the barcode carry.
QString tedXml(const Stamp& s, const Caf& caf) {
    const QString dd = QLatin1String("<DD>") + el("RE", s.rutEmisor) + el("TD", s.tipo) + el("F", s.folio) +
                       el("FE", s.fecha.toString(Qt::ISODate)) + el("RR", s.rutReceptor) +
                       el("RSR", s.razonReceptor) + el("MNT", s.monto) + el("IT1", s.primerItem) +
                       caf.compact + el("TSTED", nowStamp()) + QLatin1String("</DD>");
    const QByteArray frmt = signSha1WithRsaPem(caf.privateKeyPem, dd.toLatin1()).toBase64();
    return QLatin1String("<TED version=\"1.0\">") + dd + QLatin1String("<FRMT algoritmo=\"SHA1withRSA\">") +
           QString::fromLatin1(frmt) + QLatin1String("</FRMT></TED>");
}

void checkCaf(const Caf& caf, const QString& rutEmisor, int tipo, qint64 folio, const QDate& fecha,
              bool skipExpiry) {
    if (caf.rut != rutEmisor) {
        throw SignerError(QStringLiteral("el CAF pertenece al RUT %1 y no al emisor %2").arg(caf.rut, rutEmisor));
    }
    if (caf.tipo != tipo) {
        throw SignerError(QStringLiteral("el CAF es para documentos tipo %1, no tipo %2").arg(caf.tipo).arg(tipo));
    }
    if (folio < caf.desde || folio > caf.hasta) {
        throw SignerError(QStringLiteral("el folio %1 está fuera del rango del CAF (%2 a %3)")
                              .arg(folio).arg(caf.desde).arg(caf.hasta));
    }
    // Folios of facturas and notes lapse six months after they were authorised.
    if (!skipExpiry && tipo != 39 && tipo != 41 && caf.autorizado.isValid() &&
        fecha > caf.autorizado.addMonths(6)) {
        throw SignerError(QStringLiteral("el CAF venció el %1").arg(caf.autorizado.addMonths(6).toString(Qt::ISODate)));
    }
}

struct Signing {
    QByteArray pfx;
    QByteArray password;
    Caf caf;
    bool skipExpiry = false;
};

Signing readSigning(const QJsonObject& request) {
    Signing s;
    const auto pfx = QByteArray::fromBase64Encoding(textAt(request, QStringLiteral("cert_pfx_b64")).toLatin1(),
                                                    QByteArray::AbortOnBase64DecodingErrors);
    if (!pfx || pfx.decoded.isEmpty()) throw SignerError(QStringLiteral("el certificado no es un base64 válido"));
    s.pfx = pfx.decoded;
    s.password = textAt(request, QStringLiteral("cert_password")).toUtf8();
    // Before xmlsec ever sees it: a key without its certificate must be a refusal, not a crash.
    checkSigningCertificate(s.pfx, s.password);
    s.caf = readCaf(textAt(request, QStringLiteral("caf_b64")));
    s.skipExpiry = optionalBool(request, QStringLiteral("skip_caf_expiry"));
    return s;
}

// The issuer's RUT in document form; blank stays blank for the caller's own refusal.
QString issuerRut(const QJsonObject& emisor) {
    const QString rut = textAt(emisor, QStringLiteral("rut_emisor"));
    return rut.trimmed().isEmpty() ? QString() : checkedRut(rut, QStringLiteral("del emisor"));
}

QString documentId(int tipo, qint64 folio) { return QStringLiteral("T%1F%2").arg(tipo).arg(folio); }

QString wrapAndSign(const Signing& signing, int tipo, qint64 folio, const QString& body) {
    const QString id = documentId(tipo, folio);
    const QString xml = QLatin1String("<DTE xmlns=\"http://www.sii.cl/SiiDte\" version=\"1.0\"><Documento ID=\"") + id +
                        QLatin1String("\">") + body + el("TmstFirma", nowStamp()) +
                        QLatin1String("</Documento></DTE>");
    const QByteArray signedLatin1 = signEnvelopedLatin1(xml.toUtf8(), id, signing.pfx, signing.password);
    return QString::fromLatin1(signedLatin1);
}

QString signBoleta(const QJsonObject& request) {
    const QJsonObject boleta = objectAt(request, QStringLiteral("boleta"));
    const QJsonObject emisor = objectAt(boleta, QStringLiteral("emisor"));
    const int tipo = int(integerAt(boleta, QStringLiteral("tipo_dte")));
    if (tipo != 39 && tipo != 41) throw SignerError(QStringLiteral("tipo de boleta no admitido: %1").arg(tipo));
    const qint64 folio = integerAt(boleta, QStringLiteral("folio"));
    if (folio <= 0) throw SignerError(QStringLiteral("el folio debe ser positivo"));
    const QDate fecha = emissionDate(boleta);
    const bool montosNetos = optionalBool(boleta, QStringLiteral("ind_mnt_neto"));
    const qint64 indServicio = optionalInteger(boleta, QStringLiteral("ind_servicio"), 3);
    const QString rutEmisor = issuerRut(emisor);
    const QString razon = textAt(emisor, QStringLiteral("rzn_soc")).trimmed();
    if (rutEmisor.size() < 3 || razon.isEmpty()) {
        throw SignerError(QStringLiteral("faltan el RUT o la razón social del emisor"));
    }
    QJsonObject receptor = boleta.value(QStringLiteral("receptor")).toObject();
    QString rutReceptor = normalizeRut(optionalText(receptor, QStringLiteral("rut")));
    const QString razonReceptor = optionalText(receptor, QStringLiteral("razon_social"));
    if (rutReceptor.size() < 3) rutReceptor = QStringLiteral("66666666-6");  // consumer without RUT
    else rutReceptor = checkedRut(rutReceptor, QStringLiteral("del receptor"));

    const QJsonValue detalleValue = boleta.value(QStringLiteral("detalle"));
    if (!detalleValue.isArray() || detalleValue.toArray().isEmpty()) {
        throw SignerError(QStringLiteral("la boleta no tiene líneas de detalle"));
    }
    const std::vector<Line> lines = readBoletaLines(detalleValue.toArray());

    Totals t;
    qint64 afecto = 0;
    for (const Line& l : lines) (l.exento ? t.exento : afecto) += l.monto;
    if (montosNetos) {
        t.neto = afecto;
        t.iva = taxOnNet(afecto);
    } else {
        // Prices include the tax: the tax is the part of the amount that is tax.
        t.iva = taxIncludedIn(afecto);
        t.neto = afecto - t.iva;
    }
    t.total = t.neto + t.iva + t.exento;
    checkTotal(t.total);

    const Signing signing = readSigning(request);
    checkCaf(signing.caf, rutEmisor, tipo, folio, fecha, signing.skipExpiry);

    QString body = QLatin1String("<Encabezado><IdDoc>") + el("TipoDTE", tipo) + el("Folio", folio) +
                   el("FchEmis", fecha.toString(Qt::ISODate)) + el("IndServicio", indServicio);
    if (montosNetos) body += el("IndMntNeto", 2);
    body += QLatin1String("</IdDoc><Emisor>") + el("RUTEmisor", rutEmisor) + el("RznSocEmisor", razon);
    const std::pair<const char*, const char*> emisorFields[] = {
        {"giro_emis", "GiroEmisor"}, {"dir_origen", "DirOrigen"}, {"cmna_origen", "CmnaOrigen"},
        {"ciudad_origen", "CiudadOrigen"}};
    for (const auto& [key, tag] : emisorFields) {
        const QString v = optionalText(emisor, QLatin1String(key));
        if (!v.isEmpty()) body += el(tag, v);
    }
    body += QLatin1String("</Emisor><Receptor>") + el("RUTRecep", rutReceptor);
    if (!razonReceptor.isEmpty()) body += el("RznSocRecep", razonReceptor);
    body += QLatin1String("</Receptor><Totales>");
    if (t.neto > 0) body += el("MntNeto", t.neto);
    if (t.exento > 0) body += el("MntExe", t.exento);
    if (t.neto > 0) body += el("IVA", t.iva);
    body += el("MntTotal", t.total) + QLatin1String("</Totales></Encabezado>") + detalleXml(lines, false);

    Stamp stamp{rutEmisor, tipo, folio, fecha, rutReceptor,
                razonReceptor.isEmpty() ? QStringLiteral("Sin RUT") : razonReceptor, t.total, lines.front().nombre};
    body += tedXml(stamp, signing.caf);
    return wrapAndSign(signing, tipo, folio, body);
}

Totals facturaTotals(const std::vector<Line>& lines, int tipo, bool montosBrutos) {
    Totals t;
    qint64 afecto = 0;
    for (const Line& l : lines) ((tipo == 34 || l.exento) ? t.exento : afecto) += l.monto;
    if (tipo == 34) {
        t.neto = afecto;
    } else if (montosBrutos) {
        t.iva = taxIncludedIn(afecto);
        t.neto = afecto - t.iva;
    } else {
        t.neto = afecto;
        t.iva = taxOnNet(afecto);
    }
    t.total = t.neto + t.exento + t.iva;
    checkTotal(t.total);
    return t;
}

QString referenciasXml(const QJsonArray& refs) {
    QString out;
    int n = 0;
    for (const QJsonValue& v : refs) {
        ++n;
        if (!v.isObject()) throw SignerError(missing(QStringLiteral("referencias")));
        const QJsonObject o = v.toObject();
        const QString tipo = textAt(o, QStringLiteral("tpo_doc_ref")).trimmed();
        bool okFolio = false;
        const qint64 folio = textAt(o, QStringLiteral("folio_ref")).trimmed().toLongLong(&okFolio);
        if (tipo.isEmpty() || !okFolio || folio < 0) {
            throw SignerError(QStringLiteral("la referencia %1 no tiene tipo o folio válidos").arg(n));
        }
        out += QLatin1String("<Referencia>") + el("NroLinRef", n) + el("TpoDocRef", tipo);
        if (optionalBool(o, QStringLiteral("ind_global"))) out += el("IndGlobal", 1);
        out += el("FolioRef", folio);
        const QString rutOtr = optionalText(o, QStringLiteral("rut_otr"));
        if (!rutOtr.isEmpty()) out += el("RUTOtr", checkedRut(rutOtr, QStringLiteral("de la referencia %1").arg(n)));
        const QString fch = optionalText(o, QStringLiteral("fch_ref"));
        if (!fch.isEmpty()) out += el("FchRef", fch);
        if (o.contains(QStringLiteral("cod_ref")) && !o.value(QStringLiteral("cod_ref")).isNull()) {
            out += el("CodRef", integerAt(o, QStringLiteral("cod_ref")));
        }
        const QString razon = optionalText(o, QStringLiteral("razon_ref"));
        if (!razon.isEmpty()) out += el("RazonRef", razon);
        out += QLatin1String("</Referencia>");
    }
    return out;
}

QString signFactura(const QJsonObject& request) {
    const QJsonObject factura = objectAt(request, QStringLiteral("factura"));
    const QJsonObject emisor = objectAt(factura, QStringLiteral("emisor"));
    const QJsonObject receptor = objectAt(factura, QStringLiteral("receptor"));
    const int tipo = int(integerAt(factura, QStringLiteral("tipo_dte")));
    if (tipo != 33 && tipo != 34 && tipo != 56 && tipo != 61) {
        throw SignerError(QStringLiteral("tipo de documento no admitido: %1").arg(tipo));
    }
    const qint64 folio = integerAt(factura, QStringLiteral("folio"));
    if (folio <= 0) throw SignerError(QStringLiteral("el folio debe ser positivo"));
    const QDate fecha = emissionDate(factura);
    const qint64 fmaPago = optionalInteger(factura, QStringLiteral("fma_pago"));
    const QString rutEmisor = issuerRut(emisor);
    const QString razon = textAt(emisor, QStringLiteral("rzn_soc")).trimmed();
    if (rutEmisor.size() < 3 || razon.isEmpty()) {
        throw SignerError(QStringLiteral("faltan el RUT o la razón social del emisor"));
    }
    const qint64 acteco = optionalInteger(emisor, QStringLiteral("acteco"));
    if (acteco <= 0) {
        throw SignerError(QStringLiteral(
            "falta el código de actividad económica (acteco) del emisor: sin él no se puede emitir este documento"));
    }
    const QString rutReceptor = normalizeRut(textAt(receptor, QStringLiteral("rut")));
    const QString razonReceptor = textAt(receptor, QStringLiteral("razon_social")).trimmed();
    if (rutReceptor.size() < 3 || razonReceptor.isEmpty()) {
        throw SignerError(QStringLiteral("faltan el RUT o la razón social del receptor"));
    }
    checkedRut(rutReceptor, QStringLiteral("del receptor"));
    // A factura names the buyer's activity; a credit note may go without it.
    if ((tipo == 33 || tipo == 34) && optionalText(receptor, QStringLiteral("giro")).isEmpty()) {
        throw SignerError(QStringLiteral("falta el giro del receptor: una factura no se emite sin la actividad del comprador"));
    }
    const QJsonValue detalleValue = factura.value(QStringLiteral("detalle"));
    if (!detalleValue.isArray() || detalleValue.toArray().isEmpty()) {
        throw SignerError(QStringLiteral("el documento no tiene líneas de detalle"));
    }
    if (detalleValue.toArray().size() > 60) {
        throw SignerError(QStringLiteral("el documento tiene más de 60 líneas de detalle"));
    }
    const std::vector<Line> lines = readFacturaLines(detalleValue.toArray());
    const QJsonValue refsValue = factura.value(QStringLiteral("referencias"));
    if (!refsValue.isUndefined() && !refsValue.isNull() && !refsValue.isArray()) {
        throw SignerError(missing(QStringLiteral("referencias")));
    }
    if (tipo == 61 && refsValue.toArray().isEmpty()) {
        throw SignerError(QStringLiteral("una nota de crédito debe referir al documento que corrige"));
    }

    // Line amounts are net unless "mnt_bruto" says they include the tax (a factura made from a
    // till sale keeps what the customer paid); an exempt factura has no tax at all.
    const bool montosBrutos = optionalBool(factura, QStringLiteral("mnt_bruto"));
    const Totals t = facturaTotals(lines, tipo, montosBrutos);

    const Signing signing = readSigning(request);
    checkCaf(signing.caf, rutEmisor, tipo, folio, fecha, signing.skipExpiry);

    QString body = QLatin1String("<Encabezado><IdDoc>") + el("TipoDTE", tipo) + el("Folio", folio) +
                   el("FchEmis", fecha.toString(Qt::ISODate));
    if (montosBrutos) body += el("MntBruto", 1);
    if (fmaPago > 0) body += el("FmaPago", fmaPago);
    body += QLatin1String("</IdDoc><Emisor>") + el("RUTEmisor", rutEmisor) + el("RznSoc", razon);
    const QString giro = optionalText(emisor, QStringLiteral("giro_emis"));
    if (!giro.isEmpty()) body += el("GiroEmis", giro);
    const QString fono = optionalText(emisor, QStringLiteral("telefono"));
    if (!fono.isEmpty()) body += el("Telefono", fono);
    const QString correo = optionalText(emisor, QStringLiteral("correo_emisor"));
    if (!correo.isEmpty()) body += el("CorreoEmisor", correo);
    body += el("Acteco", acteco);
    const std::pair<const char*, const char*> origen[] = {
        {"dir_origen", "DirOrigen"}, {"cmna_origen", "CmnaOrigen"}, {"ciudad_origen", "CiudadOrigen"}};
    for (const auto& [key, tag] : origen) {
        const QString v = optionalText(emisor, QLatin1String(key));
        if (!v.isEmpty()) body += el(tag, v);
    }
    body += QLatin1String("</Emisor><Receptor>") + el("RUTRecep", rutReceptor) + el("RznSocRecep", razonReceptor);
    const std::pair<const char*, const char*> receptorFields[] = {
        {"giro", "GiroRecep"}, {"direccion", "DirRecep"}, {"comuna", "CmnaRecep"}, {"ciudad", "CiudadRecep"}};
    for (const auto& [key, tag] : receptorFields) {
        const QString v = optionalText(receptor, QLatin1String(key));
        if (!v.isEmpty()) body += el(tag, v);
    }
    body += QLatin1String("</Receptor><Totales>");
    if (tipo != 34) body += el("MntNeto", t.neto);
    if (t.exento > 0 || tipo == 34) body += el("MntExe", t.exento);
    if (tipo != 34) body += el("TasaIVA", kTasaIva) + el("IVA", t.iva);
    body += el("MntTotal", t.total) + QLatin1String("</Totales></Encabezado>") + detalleXml(lines, true) +
            referenciasXml(refsValue.toArray());

    Stamp stamp{rutEmisor, tipo, folio, fecha, rutReceptor, razonReceptor, t.total, lines.front().nombre};
    body += tedXml(stamp, signing.caf);
    return wrapAndSign(signing, tipo, folio, body);
}

}  // namespace

QString signDocument(const QJsonObject& request, bool boleta) {
    ensureCryptoReady();
    return boleta ? signBoleta(request) : signFactura(request);
}

}  // namespace siidte
