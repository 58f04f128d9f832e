// Builds the tax document XML from a signing request: lines, totals, the stamp (TED)
// sealed with the CAF's key, and the enveloped signature with the certificate's key.

#include "dte_crypto.h"
#include "dte_validation.h"
#include "request_numbers.h"
#include "signer_internal.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonValue>

#include <cmath>
#include <algorithm>
#include <initializer_list>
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

// The text a document field holds: ISO-8859-1, without blanks at its ends, cut to the format's
// length when it has one.
QString documentText(const char* tag, const QString& value) {
    return cutAtWord(toLatin1Safe(value).trimmed(), dteFieldLength(QLatin1StringView(tag)));
}

QString element(const char* name, const QString& latin1Text) {
    return QLatin1Char('<') + QLatin1String(name) + QLatin1Char('>') + xmlEscape(latin1Text) + QLatin1String("</") +
           QLatin1String(name) + QLatin1Char('>');
}

// Every element of the document's own fields goes through here.
QString el(const char* name, const QString& value) { return element(name, documentText(name, value)); }
QString el(const char* name, qint64 value) { return el(name, QString::number(value)); }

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

// A text the document cannot go without, as the document holds it: refused, with the field's
// name, when nothing printable is left of it.
QString requiredText(const QJsonObject& o, const QString& key, const char* tag, const QString& what) {
    const QString text = documentText(tag, textAt(o, key));
    if (text.isEmpty()) {
        throw SignerError(QStringLiteral("falta %1: el campo \"%2\" está vacío o no tiene caracteres imprimibles")
                              .arg(what, key));
    }
    return text;
}

// An optional text field's element, or nothing when nothing printable is left of it.
QString optionalEl(const QJsonObject& o, const QString& key, const char* tag) {
    const QString text = documentText(tag, optionalText(o, key));
    return text.isEmpty() ? QString() : element(tag, text);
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

// A code the format allows only within [lo, hi].
qint64 codeAt(const QJsonObject& o, const QString& key, qint64 lo, qint64 hi, const QString& what) {
    const qint64 code = integerAt(o, key);
    if (code < lo || code > hi) {
        throw SignerError(QStringLiteral("%1 (\"%2\") debe estar entre %3 y %4, no %5")
                              .arg(what, key).arg(lo).arg(hi).arg(code));
    }
    return code;
}

bool optionalBool(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) return false;
    if (!v.isBool()) throw SignerError(missing(key));
    return v.toBool();
}

// A date as the format writes it (AAAA-MM-DD), real and within the years a document can carry:
// none before the electronic documents began, none more than a year ahead.
QDate checkedDate(const QString& text, const QString& what) {
    const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid() || date.toString(Qt::ISODate) != text) {
        throw SignerError(QStringLiteral("%1 \"%2\" no es una fecha AAAA-MM-DD").arg(what, toLatin1Safe(text)));
    }
    if (date < QDate(2003, 1, 1) || date > QDate::currentDate().addYears(1)) {
        throw SignerError(QStringLiteral("%1 %2 está fuera del rango admitido (2003-01-01 a un año desde hoy)")
                              .arg(what, text));
    }
    return date;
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
    QString nombre;     // as the document holds it
    qint64 cantidad = 0;  // thousandths
    qint64 precio = 0;    // thousandths of a peso
    QString unidad;
    QString codigo;
    qint64 descuentoPct = 0;  // thousandths of a percent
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

// The format's most detail lines and references per document.
constexpr qsizetype kMaxBoletaLines = 1000;
constexpr qsizetype kMaxFacturaLines = 60;
constexpr qsizetype kMaxReferences = 40;

QString nowStamp() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")); }

QDate emissionDate(const QJsonObject& doc) {
    return checkedDate(textAt(doc, QStringLiteral("fch_emis")), QStringLiteral("la fecha de emisión \"fch_emis\""));
}

// The document's type, refused before it is narrowed: only the types this signer makes.
int documentType(const QJsonObject& doc, std::initializer_list<int> allowed, const QString& what) {
    const qint64 tipo = integerAt(doc, QStringLiteral("tipo_dte"));
    for (int t : allowed) {
        if (tipo == t) return t;
    }
    throw SignerError(QStringLiteral("%1 no admitido: %2").arg(what).arg(tipo));
}

// ---- line amounts -------------------------------------------------------------------------
// Quantities count in thousandths and prices in thousandths of a peso, both integers read from
// the request's decimal text, so the signed amount of 2.3 kg at $2.990 is $6.877 as the till
// charged it, and a price of thirteen digits keeps its thousandths.

// The largest amount a line, a discount, a running sum or a total may carry: 15 digits.
constexpr qint64 kMaxPesos = 999'999'999'999'999;

QString outOfRange(int line) {
    return QStringLiteral("la línea %1 tiene un monto fuera de rango").arg(line);
}

QString totalOutOfRange() { return QStringLiteral("el total del documento está fuera de rango"); }

// A number of line `line` in thousandths, exactly as the request wrote it.
qint64 thousandthsAt(const RequestNumbers& numbers, const QString& linePath, const QString& key, int line,
                     const QString& what) {
    const Thousandths t = thousandthsOf(numbers.text(linePath + QLatin1Char('/') + key), kMaxPesos * 1000);
    switch (t.problem) {
    case Thousandths::none: return t.value;
    case Thousandths::tooManyDecimals:
        throw SignerError(QStringLiteral("%1 de la línea %2 tiene más de 3 decimales").arg(what).arg(line));
    case Thousandths::outOfRange: throw SignerError(outOfRange(line));
    case Thousandths::notANumber: break;
    }
    throw SignerError(missing(key));
}

// trunc(price × quantity) in whole pesos; a refusal when it passes the bound.
qint64 lineAmount(qint64 precio, qint64 cantidad, int line) {
    const __int128 amount = __int128(precio) * __int128(cantidad) / 1'000'000;
    if (amount > kMaxPesos || amount < 0) throw SignerError(outOfRange(line));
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

// Adds a line's amount to a running sum that stays within the bound at every step.
void addToSum(qint64& sum, qint64 amount) {
    if (amount < 0 || amount > kMaxPesos - sum) throw SignerError(totalOutOfRange());
    sum += amount;
}

void checkTotals(const Totals& t) {
    for (qint64 v : {t.neto, t.exento, t.iva, t.total}) {
        if (v < 0 || v > kMaxPesos) throw SignerError(totalOutOfRange());
    }
}

QString linePath(const char* part, int line) {
    return QLatin1String(part) + QLatin1String("/detalle/") + QString::number(line - 1);
}

std::vector<Line> readBoletaLines(const QJsonArray& detalle, const RequestNumbers& numbers, int tipo) {
    std::vector<Line> lines;
    int n = 0;
    for (const QJsonValue& v : detalle) {
        ++n;
        if (!v.isObject()) throw SignerError(missing(QStringLiteral("detalle")));
        const QJsonObject o = v.toObject();
        const QString path = linePath("boleta", n);
        Line l;
        l.nombre = requiredText(o, QStringLiteral("nombre"), "NmbItem", QStringLiteral("el nombre de la línea %1").arg(n));
        l.cantidad = thousandthsAt(numbers, path, QStringLiteral("cantidad"), n, QStringLiteral("la cantidad"));
        l.precio = thousandthsAt(numbers, path, QStringLiteral("precio"), n, QStringLiteral("el precio"));
        if (l.precio % 1000 != 0) {
            throw SignerError(QStringLiteral("el precio de la línea %1 debe ser un número entero de pesos").arg(n));
        }
        l.unidad = optionalText(o, QStringLiteral("unidad_medida"));
        l.descuentoMonto = optionalInteger(o, QStringLiteral("descuento_monto"));
        const qint64 indExe = optionalInteger(o, QStringLiteral("ind_exe"));
        if (indExe != 0 && indExe != 1) {
            throw SignerError(QStringLiteral("la línea %1 tiene \"ind_exe\" %2: solo se admite 1 (exenta)").arg(n).arg(indExe));
        }
        l.exento = indExe == 1;
        if (tipo == 41 && !l.exento) {
            throw SignerError(QStringLiteral("la línea %1 no es exenta: una boleta exenta no lleva líneas afectas").arg(n));
        }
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

std::vector<Line> readFacturaLines(const QJsonArray& detalle, const RequestNumbers& numbers) {
    std::vector<Line> lines;
    int n = 0;
    for (const QJsonValue& v : detalle) {
        ++n;
        if (!v.isObject()) throw SignerError(missing(QStringLiteral("detalle")));
        const QJsonObject o = v.toObject();
        const QString path = linePath("factura", n);
        Line l;
        l.nombre = requiredText(o, QStringLiteral("nombre"), "NmbItem", QStringLiteral("el nombre de la línea %1").arg(n));
        l.cantidad = thousandthsAt(numbers, path, QStringLiteral("cantidad"), n, QStringLiteral("la cantidad"));
        l.precio = thousandthsAt(numbers, path, QStringLiteral("precio"), n, QStringLiteral("el precio"));
        if (o.contains(QStringLiteral("descuento_pct")) && !o.value(QStringLiteral("descuento_pct")).isNull()) {
            l.descuentoPct = thousandthsAt(numbers, path, QStringLiteral("descuento_pct"), n, QStringLiteral("el descuento"));
        }
        if (o.contains(QStringLiteral("descuento_monto")) && !o.value(QStringLiteral("descuento_monto")).isNull()) {
            // Whole pesos: a fraction is cut off, as the program reads its own lines.
            l.descuentoMonto =
                thousandthsAt(numbers, path, QStringLiteral("descuento_monto"), n, QStringLiteral("el descuento")) / 1000;
        }
        l.unidad = optionalText(o, QStringLiteral("unidad_medida"));
        l.codigo = optionalText(o, QStringLiteral("codigo"));
        l.exento = optionalBool(o, QStringLiteral("exento"));
        if (l.cantidad < 0 || l.precio < 0 || l.descuentoMonto < 0 || l.descuentoPct < 0 || l.descuentoPct > 100'000) {
            throw SignerError(QStringLiteral("la línea %1 tiene cantidad, precio o descuento inválidos").arg(n));
        }
        // A quantity of 0 counts as one unit; a line without price is worth nothing.
        const qint64 base = l.precio == 0 ? 0 : lineAmount(l.precio, l.cantidad == 0 ? 1000 : l.cantidad, n);
        qint64 descuento = 0;
        if (l.descuentoMonto > 0) descuento = l.descuentoMonto;
        else if (l.descuentoPct > 0) descuento = roundedShare(base, l.descuentoPct, 100'000);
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
        const QString codigo = documentText("VlrCodigo", l.codigo);
        if (!codigo.isEmpty()) {
            out += QLatin1String("<CdgItem>") + el("TpoCodigo", QStringLiteral("INT1")) + element("VlrCodigo", codigo) +
                   QLatin1String("</CdgItem>");
        }
        if (l.exento) out += el("IndExe", 1);
        out += element("NmbItem", l.nombre);
        if (l.cantidad > 0) out += el("QtyItem", thousandthsText(l.cantidad));
        const QString unidad = documentText("UnmdItem", l.unidad);
        if (!unidad.isEmpty()) out += element("UnmdItem", unidad);
        if (l.precio > 0) out += el("PrcItem", thousandthsText(l.precio));
        if (factura && l.descuentoMonto <= 0 && l.descuentoPct > 0) {
            out += el("DescuentoPct", thousandthsText(l.descuentoPct));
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

// The stamp's copies of RznSocRecep and the first NmbItem: the first 40 characters of the
// document's own text, as the format defines them (a plain cut: the cut at a word is the
// document fields' own).
QString sealCopy(const QString& documentText) { return documentText.left(40); }

// The stamp: its DD is written without blanks between tags, so the signed bytes are exactly
// the bytes the saved document and the barcode carry (checked once the document is signed).
struct Ted {
    QString xml;
    QByteArray dd;  // the sealed bytes
};

Ted tedXml(const Stamp& s, const Caf& caf) {
    const QString dd = QLatin1String("<DD>") + el("RE", s.rutEmisor) + el("TD", s.tipo) + el("F", s.folio) +
                       el("FE", s.fecha.toString(Qt::ISODate)) + el("RR", s.rutReceptor) +
                       element("RSR", sealCopy(s.razonReceptor)) + el("MNT", s.monto) +
                       element("IT1", sealCopy(s.primerItem)) + caf.compact + el("TSTED", nowStamp()) +
                       QLatin1String("</DD>");
    Ted ted;
    ted.dd = dd.toLatin1();
    const QByteArray frmt = signSha1WithRsaPem(caf.privateKeyPem, ted.dd).toBase64();
    ted.xml = QLatin1String("<TED version=\"1.0\">") + dd + QLatin1String("<FRMT algoritmo=\"SHA1withRSA\">") +
              QString::fromLatin1(frmt) + QLatin1String("</FRMT></TED>");
    return ted;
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

QString wrapAndSign(const Signing& signing, int tipo, qint64 folio, const QString& body, const Ted& ted) {
    const QString id = documentId(tipo, folio);
    const QString xml = QLatin1String("<DTE xmlns=\"http://www.sii.cl/SiiDte\" version=\"1.0\"><Documento ID=\"") + id +
                        QLatin1String("\">") + body + ted.xml + el("TmstFirma", nowStamp()) +
                        QLatin1String("</Documento></DTE>");
    const QByteArray signedLatin1 = signEnvelopedLatin1(xml.toUtf8(), id, signing.pfx, signing.password);
    // The seal must verify against the saved document: its DD holds exactly the sealed bytes.
    const qsizetype start = signedLatin1.indexOf("<DD>");
    const qsizetype end = signedLatin1.indexOf("</DD>");
    if (start < 0 || end < start || signedLatin1.sliced(start, end + 5 - start) != ted.dd) {
        throw SignerError(QStringLiteral("el timbre no coincide con el documento firmado; no se emite"));
    }
    return QString::fromLatin1(signedLatin1);
}

QString signBoleta(const QJsonObject& request, const RequestNumbers& numbers) {
    const QJsonObject boleta = objectAt(request, QStringLiteral("boleta"));
    const QJsonObject emisor = objectAt(boleta, QStringLiteral("emisor"));
    const int tipo = documentType(boleta, {39, 41}, QStringLiteral("tipo de boleta"));
    const qint64 folio = integerAt(boleta, QStringLiteral("folio"));
    if (folio <= 0) throw SignerError(QStringLiteral("el folio debe ser positivo"));
    const QDate fecha = emissionDate(boleta);
    const bool montosNetos = optionalBool(boleta, QStringLiteral("ind_mnt_neto"));
    const QJsonValue servicio = boleta.value(QStringLiteral("ind_servicio"));
    const qint64 indServicio =
        servicio.isUndefined() || servicio.isNull()
            ? 3
            : codeAt(boleta, QStringLiteral("ind_servicio"), 1, 4, QStringLiteral("el indicador de servicio"));
    const QString rutEmisor = issuerRut(emisor);
    if (rutEmisor.size() < 3) throw SignerError(QStringLiteral("faltan el RUT o la razón social del emisor"));
    const QString razon = requiredText(emisor, QStringLiteral("rzn_soc"), "RznSocEmisor",
                                       QStringLiteral("la razón social del emisor"));
    QJsonObject receptor = boleta.value(QStringLiteral("receptor")).toObject();
    QString rutReceptor = normalizeRut(optionalText(receptor, QStringLiteral("rut")));
    const QString razonReceptor = documentText("RznSocRecep", optionalText(receptor, QStringLiteral("razon_social")));
    if (rutReceptor.size() < 3) rutReceptor = QStringLiteral("66666666-6");  // consumer without RUT
    else rutReceptor = checkedRut(rutReceptor, QStringLiteral("del receptor"));

    const QJsonValue detalleValue = boleta.value(QStringLiteral("detalle"));
    if (!detalleValue.isArray() || detalleValue.toArray().isEmpty()) {
        throw SignerError(QStringLiteral("la boleta no tiene líneas de detalle"));
    }
    if (detalleValue.toArray().size() > kMaxBoletaLines) {
        throw SignerError(QStringLiteral("la boleta tiene más de %1 líneas de detalle").arg(kMaxBoletaLines));
    }
    const std::vector<Line> lines = readBoletaLines(detalleValue.toArray(), numbers, tipo);

    Totals t;
    qint64 afecto = 0;
    for (const Line& l : lines) addToSum(l.exento ? t.exento : afecto, l.monto);
    if (montosNetos) {
        t.neto = afecto;
        t.iva = taxOnNet(afecto);
    } else {
        // Prices include the tax: the tax is the part of the amount that is tax.
        t.iva = taxIncludedIn(afecto);
        t.neto = afecto - t.iva;
    }
    t.total = t.neto;
    addToSum(t.total, t.iva);
    addToSum(t.total, t.exento);
    checkTotals(t);

    const Signing signing = readSigning(request);
    checkCaf(signing.caf, rutEmisor, tipo, folio, fecha, signing.skipExpiry);

    QString body = QLatin1String("<Encabezado><IdDoc>") + el("TipoDTE", tipo) + el("Folio", folio) +
                   el("FchEmis", fecha.toString(Qt::ISODate)) + el("IndServicio", indServicio);
    if (montosNetos) body += el("IndMntNeto", 2);
    body += QLatin1String("</IdDoc><Emisor>") + el("RUTEmisor", rutEmisor) + element("RznSocEmisor", razon);
    const std::pair<const char*, const char*> emisorFields[] = {
        {"giro_emis", "GiroEmisor"}, {"dir_origen", "DirOrigen"}, {"cmna_origen", "CmnaOrigen"},
        {"ciudad_origen", "CiudadOrigen"}};
    for (const auto& [key, tag] : emisorFields) body += optionalEl(emisor, QLatin1String(key), tag);
    body += QLatin1String("</Emisor><Receptor>") + el("RUTRecep", rutReceptor);
    if (!razonReceptor.isEmpty()) body += element("RznSocRecep", razonReceptor);
    body += QLatin1String("</Receptor><Totales>");
    if (t.neto > 0) body += el("MntNeto", t.neto);
    if (t.exento > 0) body += el("MntExe", t.exento);
    if (t.neto > 0) body += el("IVA", t.iva);
    body += el("MntTotal", t.total) + QLatin1String("</Totales></Encabezado>") + detalleXml(lines, false);

    const Stamp stamp{rutEmisor, tipo, folio, fecha, rutReceptor,
                      razonReceptor.isEmpty() ? QStringLiteral("Sin RUT") : razonReceptor, t.total,
                      lines.front().nombre};
    return wrapAndSign(signing, tipo, folio, body, tedXml(stamp, signing.caf));
}

Totals facturaTotals(const std::vector<Line>& lines, int tipo, bool montosBrutos) {
    Totals t;
    qint64 afecto = 0;
    for (const Line& l : lines) addToSum((tipo == 34 || l.exento) ? t.exento : afecto, l.monto);
    if (tipo == 34) {
        t.neto = afecto;
    } else if (montosBrutos) {
        t.iva = taxIncludedIn(afecto);
        t.neto = afecto - t.iva;
    } else {
        t.neto = afecto;
        t.iva = taxOnNet(afecto);
    }
    t.total = t.neto;
    addToSum(t.total, t.exento);
    addToSum(t.total, t.iva);
    checkTotals(t);
    return t;
}

QString referenciasXml(const QJsonArray& refs) {
    QString out;
    int n = 0;
    for (const QJsonValue& v : refs) {
        ++n;
        if (!v.isObject()) throw SignerError(missing(QStringLiteral("referencias")));
        const QJsonObject o = v.toObject();
        const QString tipo = documentText("TpoDocRef", textAt(o, QStringLiteral("tpo_doc_ref")));
        bool okFolio = false;
        const qint64 folio = textAt(o, QStringLiteral("folio_ref")).trimmed().toLongLong(&okFolio);
        if (tipo.isEmpty() || !okFolio || folio < 0) {
            throw SignerError(QStringLiteral("la referencia %1 no tiene tipo o folio válidos").arg(n));
        }
        // A longer code would be cut into another document type.
        if (toLatin1Safe(textAt(o, QStringLiteral("tpo_doc_ref"))).trimmed().size() > 3) {
            throw SignerError(QStringLiteral("el tipo de documento de la referencia %1 tiene más de 3 caracteres").arg(n));
        }
        out += QLatin1String("<Referencia>") + el("NroLinRef", n) + element("TpoDocRef", tipo);
        if (optionalBool(o, QStringLiteral("ind_global"))) out += el("IndGlobal", 1);
        out += el("FolioRef", folio);
        const QString rutOtr = optionalText(o, QStringLiteral("rut_otr"));
        if (!rutOtr.isEmpty()) out += el("RUTOtr", checkedRut(rutOtr, QStringLiteral("de la referencia %1").arg(n)));
        const QString fch = optionalText(o, QStringLiteral("fch_ref"));
        if (!fch.isEmpty()) {
            const QDate date = checkedDate(fch, QStringLiteral("la fecha de la referencia %1 \"fch_ref\"").arg(n));
            out += el("FchRef", date.toString(Qt::ISODate));
        }
        if (o.contains(QStringLiteral("cod_ref")) && !o.value(QStringLiteral("cod_ref")).isNull()) {
            out += el("CodRef", codeAt(o, QStringLiteral("cod_ref"), 1, 3,
                                       QStringLiteral("el código de la referencia %1").arg(n)));
        }
        out += optionalEl(o, QStringLiteral("razon_ref"), "RazonRef");
        out += QLatin1String("</Referencia>");
    }
    return out;
}

QString signFactura(const QJsonObject& request, const RequestNumbers& numbers) {
    const QJsonObject factura = objectAt(request, QStringLiteral("factura"));
    const QJsonObject emisor = objectAt(factura, QStringLiteral("emisor"));
    const QJsonObject receptor = objectAt(factura, QStringLiteral("receptor"));
    const int tipo = documentType(factura, {33, 34, 56, 61}, QStringLiteral("tipo de documento"));
    const qint64 folio = integerAt(factura, QStringLiteral("folio"));
    if (folio <= 0) throw SignerError(QStringLiteral("el folio debe ser positivo"));
    const QDate fecha = emissionDate(factura);
    // 0 or absent: the document does not state it.
    const qint64 fmaPago = optionalInteger(factura, QStringLiteral("fma_pago")) == 0
                               ? 0
                               : codeAt(factura, QStringLiteral("fma_pago"), 1, 3, QStringLiteral("la forma de pago"));
    const QString rutEmisor = issuerRut(emisor);
    if (rutEmisor.size() < 3) throw SignerError(QStringLiteral("faltan el RUT o la razón social del emisor"));
    const QString razon = requiredText(emisor, QStringLiteral("rzn_soc"), "RznSoc",
                                       QStringLiteral("la razón social del emisor"));
    if (optionalInteger(emisor, QStringLiteral("acteco")) == 0) {
        throw SignerError(QStringLiteral(
            "falta el código de actividad económica (acteco) del emisor: sin él no se puede emitir este documento"));
    }
    const qint64 acteco = codeAt(emisor, QStringLiteral("acteco"), 1, 999'999,
                                 QStringLiteral("el código de actividad económica del emisor"));
    const QString rutReceptor = normalizeRut(textAt(receptor, QStringLiteral("rut")));
    if (rutReceptor.size() < 3) throw SignerError(QStringLiteral("faltan el RUT o la razón social del receptor"));
    const QString razonReceptor = requiredText(receptor, QStringLiteral("razon_social"), "RznSocRecep",
                                               QStringLiteral("la razón social del receptor"));
    checkedRut(rutReceptor, QStringLiteral("del receptor"));
    // A factura names the buyer's activity; a credit note may go without it.
    if ((tipo == 33 || tipo == 34) && documentText("GiroRecep", optionalText(receptor, QStringLiteral("giro"))).isEmpty()) {
        throw SignerError(QStringLiteral("falta el giro del receptor: una factura no se emite sin la actividad del comprador"));
    }
    const QJsonValue detalleValue = factura.value(QStringLiteral("detalle"));
    if (!detalleValue.isArray() || detalleValue.toArray().isEmpty()) {
        throw SignerError(QStringLiteral("el documento no tiene líneas de detalle"));
    }
    if (detalleValue.toArray().size() > kMaxFacturaLines) {
        throw SignerError(QStringLiteral("el documento tiene más de %1 líneas de detalle").arg(kMaxFacturaLines));
    }
    const std::vector<Line> lines = readFacturaLines(detalleValue.toArray(), numbers);
    const QJsonValue refsValue = factura.value(QStringLiteral("referencias"));
    if (!refsValue.isUndefined() && !refsValue.isNull() && !refsValue.isArray()) {
        throw SignerError(missing(QStringLiteral("referencias")));
    }
    if (refsValue.toArray().size() > kMaxReferences) {
        throw SignerError(QStringLiteral("el documento tiene más de %1 referencias").arg(kMaxReferences));
    }
    if (tipo == 61 && refsValue.toArray().isEmpty()) {
        throw SignerError(QStringLiteral("una nota de crédito debe referir al documento que corrige"));
    }
    if (tipo == 56 && refsValue.toArray().isEmpty()) {
        throw SignerError(QStringLiteral("una nota de débito debe referir al documento que corrige"));
    }
    const QString referencias = referenciasXml(refsValue.toArray());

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
    body += QLatin1String("</IdDoc><Emisor>") + el("RUTEmisor", rutEmisor) + element("RznSoc", razon);
    body += optionalEl(emisor, QStringLiteral("giro_emis"), "GiroEmis");
    body += optionalEl(emisor, QStringLiteral("telefono"), "Telefono");
    body += optionalEl(emisor, QStringLiteral("correo_emisor"), "CorreoEmisor");
    body += el("Acteco", acteco);
    const std::pair<const char*, const char*> origen[] = {
        {"dir_origen", "DirOrigen"}, {"cmna_origen", "CmnaOrigen"}, {"ciudad_origen", "CiudadOrigen"}};
    for (const auto& [key, tag] : origen) body += optionalEl(emisor, QLatin1String(key), tag);
    body += QLatin1String("</Emisor><Receptor>") + el("RUTRecep", rutReceptor) + element("RznSocRecep", razonReceptor);
    const std::pair<const char*, const char*> receptorFields[] = {
        {"giro", "GiroRecep"}, {"direccion", "DirRecep"}, {"comuna", "CmnaRecep"}, {"ciudad", "CiudadRecep"}};
    for (const auto& [key, tag] : receptorFields) body += optionalEl(receptor, QLatin1String(key), tag);
    body += QLatin1String("</Receptor><Totales>");
    if (tipo != 34) body += el("MntNeto", t.neto);
    if (t.exento > 0 || tipo == 34) body += el("MntExe", t.exento);
    if (tipo != 34) body += el("TasaIVA", kTasaIva) + el("IVA", t.iva);
    body += el("MntTotal", t.total) + QLatin1String("</Totales></Encabezado>") + detalleXml(lines, true) + referencias;

    const Stamp stamp{rutEmisor, tipo, folio, fecha, rutReceptor, razonReceptor, t.total, lines.front().nombre};
    return wrapAndSign(signing, tipo, folio, body, tedXml(stamp, signing.caf));
}

}  // namespace

QString signDocument(const QJsonObject& request, const RequestNumbers& numbers, bool boleta) {
    ensureCryptoReady();
    return boleta ? signBoleta(request, numbers) : signFactura(request, numbers);
}

}  // namespace siidte
