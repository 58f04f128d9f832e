// Builds the tax document XML from a signing request: lines, totals, the stamp (TED)
// sealed with the CAF's key, and the enveloped signature with the certificate's key. What the
// request may carry and its amounts are the document rules the program shares (core/tax).

#include "core/tax/dte_numbers.h"
#include "dte_crypto.h"
#include "dte_validation.h"
#include "signer_internal.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <QDate>
#include <QDateTime>
#include <QJsonObject>

#include <memory>
#include <vector>

namespace siidte {

using palvenor::dte::Document;
using palvenor::dte::Line;
using palvenor::dte::Reference;
using palvenor::dte::documentText;
using palvenor::dte::kTasaIva;
using palvenor::dte::thousandthsText;

// ---- text helpers ----------------------------------------------------------------------
QString xmlEscape(const QString& text, bool attribute) {
    // Eight spare characters cover two escaped ampersands, which grow by four each; more than that
    // just makes the string grow.
    QString out;
    out.reserve(text.size() + 8);
    // One pass over the input, so the ampersand of an entity just written is not escaped a second
    // time.
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        // Quotes need escaping only inside an attribute value. In element text they stay plain, as
        // libxml2 writes them; an entity here would make the sealed DD differ from the saved one
        // and wrapAndSign would refuse the document.
        case '"':
            if (attribute) out += QLatin1String("&quot;");
            else out += c;
            break;
        default: out += c;
        }
    }
    return out;
}


namespace {

// Escapes but does not convert: the text must already be in the form the document holds. Raw
// values go through el, which applies documentText first.
QString element(const char* name, const QString& latin1Text) {
    return QLatin1Char('<') + QLatin1String(name) + QLatin1Char('>') + xmlEscape(latin1Text) + QLatin1String("</") +
           QLatin1String(name) + QLatin1Char('>');
}

// Every element of the document's own fields goes through here.
QString el(const char* name, const QString& value) { return element(name, documentText(name, value)); }
QString el(const char* name, qint64 value) { return el(name, QString::number(value)); }

// An optional text element, left out when the document holds nothing of it.
QString optionalEl(const char* tag, const QString& documentHeld) {
    // Takes text already prepared for the document, hence element and not el.
    return documentHeld.isEmpty() ? QString() : element(tag, documentHeld);
}

// An absent key yields an undefined value, so missing, null and wrongly typed fields all end in
// the same error, which names the key and not the content.
QJsonObject objectAt(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    if (!v.isObject()) throw SignerError(QStringLiteral("falta el campo \"%1\" o no es del tipo esperado").arg(key));
    return v.toObject();
}

// An empty string passes; callers that need content test for it themselves.
QString textAt(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    if (!v.isString()) throw SignerError(QStringLiteral("falta el campo \"%1\" o no es del tipo esperado").arg(key));
    return v.toString();
}

// Absent and null both mean false, but a value of another type, such as 1 or the text "true", is
// refused rather than converted.
bool optionalBool(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) return false;
    if (!v.isBool()) throw SignerError(QStringLiteral("falta el campo \"%1\" o no es del tipo esperado").arg(key));
    return v.toBool();
}

// ---- the CAF ------------------------------------------------------------------------------
struct Caf {
    // Normalised by readCaf, since checkCaf compares it with the issuer's RUT as plain text.
    QString rut;
    int tipo = 0;
    // First and last authorised folio, both included.
    qint64 desde = 0;
    qint64 hasta = 0;
    QDate autorizado;
    // Seals the stamp. It is a different key from the certificate's, which signs the whole
    // document.
    QByteArray privateKeyPem;
    QString compact;  // the CAF element without blanks between tags, as the stamp carries it
};

// First direct child element of that name, whatever its namespace. A null parent gives null, so
// lookups can be chained and a missing level shows up only at the end, as empty content.
xmlNodePtr child(xmlNodePtr parent, const char* name) {
    for (xmlNodePtr n = parent ? parent->children : nullptr; n; n = n->next) {
        if (n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST name) == 0) return n;
    }
    return nullptr;
}

// A null node reads as empty text, which toInt and toLongLong turn into 0; the checks in readCaf
// then refuse it. libxml2 allocates the content, so it is copied and released here.
QString contentOf(xmlNodePtr node) {
    if (!node) return {};
    xmlChar* c = xmlNodeGetContent(node);
    QString s = QString::fromUtf8(reinterpret_cast<const char*>(c)).trimmed();
    xmlFree(c);
    return s;
}

// Writes the element again from its parsed tree, depth first. Line breaks and indents between tags
// disappear, while text with any content keeps its inner and outer blanks and is escaped anew: a
// name held as A & B gets its entity back. Comments and processing instructions are dropped.
void flatten(xmlNodePtr node, QString& out) {
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
        const QString text = QString::fromUtf8(reinterpret_cast<const char*>(node->content));
        if (!text.trimmed().isEmpty()) out += xmlEscape(text);
        return;
    }
    if (node->type != XML_ELEMENT_NODE) return;
    out += QLatin1Char('<') + QString::fromUtf8(reinterpret_cast<const char*>(node->name));
    for (xmlAttrPtr a = node->properties; a; a = a->next) {
        // The last argument resolves entities, so v is plain text and has to be escaped again,
        // this time with quotes.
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

// Decodes, parses and checks the CAF, then keeps what the stamp needs. Everything is copied into
// the result, because the XML tree is freed on return. The checks run from form to content:
// base64, shape, XML, required fields, and last whether the two keys belong together.
Caf readCaf(const QString& cafB64) {
    // Without the abort option Qt skips characters outside the alphabet and decodes the rest, so a
    // damaged text would get past this point.
    const auto decoded = QByteArray::fromBase64Encoding(cafB64.toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) {
        throw SignerError(QStringLiteral("el CAF no es un base64 válido"));
    }
    // A reference into decoded, which has to stay alive until parsing is done.
    const QByteArray& bytes = decoded.decoded;
    checkCafShape(bytes);
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
        xmlReadMemory(bytes.constData(), int(bytes.size()), nullptr, nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    if (!doc) throw SignerError(QStringLiteral("el CAF no es un XML válido"));
    xmlNodePtr root = xmlDocGetRootElement(doc.get());
    // The CAF element may be the root itself or a direct child of it. The private key is looked up
    // under the root in both cases.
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
    // Numbers that could not be read are 0 by now, so these limits also catch missing or garbled
    // fields. A range of a single folio, such as 5 to 5, is accepted.
    if (!cafNode || !da || caf.rut.isEmpty() || caf.tipo <= 0 || caf.desde <= 0 || caf.hasta < caf.desde ||
        caf.privateKeyPem.isEmpty()) {
        throw SignerError(QStringLiteral("el CAF está incompleto (faltan datos de autorización o su clave privada)"));
    }
    xmlNodePtr rsapk = child(da, "RSAPK");
    // Decoded leniently, unlike the CAF as a whole, so line breaks inside the value do no harm. A
    // missing modulus becomes an empty array, which matches no key and is refused below.
    const QByteArray modulus = QByteArray::fromBase64(contentOf(child(rsapk, "M")).toLatin1());
    const QByteArray exponent = QByteArray::fromBase64(contentOf(child(rsapk, "E")).toLatin1());
    // The stamp carries this public key inside the CAF and is sealed with the private one; if they
    // were not a pair, no reader could verify the seal.
    if (!rsaPublicKeyMatches(caf.privateKeyPem, modulus, exponent)) {
        throw SignerError(QStringLiteral("la clave privada del CAF no corresponde a su clave pública"));
    }
    flatten(cafNode, caf.compact);
    caf.compact = toLatin1Safe(caf.compact);
    return caf;
}

// ---- the document --------------------------------------------------------------------------

// ---- the document --------------------------------------------------------------------------

QString nowStamp() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")); }

// One Detalle per line, numbered from 1 in the order of the vector. Elements whose value is zero
// or empty are left out, except MontoItem, which is written even at 0.
QString detalleXml(const std::vector<Line>& lines, bool factura) {
    QString out;
    int n = 0;
    for (const Line& l : lines) {
        out += QLatin1String("<Detalle>") + el("NroLinDet", ++n);
        // Converted before the test, so that a code with nothing left after conversion leaves out
        // the whole CdgItem. It is then written with element to avoid converting it twice.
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
        // The percentage appears only on facturas, only when the discount was not given as an
        // amount, and only when it comes to something. With descuentoPct set but descuento 0,
        // neither discount element is written.
        if (factura && l.descuentoMonto <= 0 && l.descuentoPct > 0 && l.descuento > 0) {
            out += el("DescuentoPct", thousandthsText(l.descuentoPct));
        }
        if (l.descuento > 0) out += el("DescuentoMonto", l.descuento);
        out += el("MontoItem", l.monto) + QLatin1String("</Detalle>");
    }
    return out;
}

struct Stamp {
    // Both signing functions fill this struct by position. Several neighbours share a type, so
    // reordering the fields would still compile and put the wrong text in the seal.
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
    // Kept apart from xml so that wrapAndSign can compare them with the signed output.
    QByteArray dd;  // the sealed bytes
};

// Builds the DD once as text, seals its Latin-1 bytes and puts the same text into the TED. The
// time in TSTED is therefore read a single time; building the DD again for the output could give
// another second and a seal that does not match.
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

// Makes sure the CAF covers this very document: same issuer, same type, folio inside the range.
// Expiry is measured against the document's date, not today's, and the last day still counts:
// authorised on 15 January, it serves a document of 15 July and is refused for 16 July. Types 39
// and 41 have no such limit, and skipExpiry lifts it for the others.
void checkCaf(const Caf& caf, const QString& rutEmisor, int tipo, qint64 folio, const QDate& fecha,
              bool skipExpiry) {
    if (caf.rut != rutEmisor) {
        throw SignerError(QStringLiteral("el CAF pertenece al RUT %1 y no al emisor %2").arg(caf.rut, rutEmisor));
    }
    if (caf.tipo != tipo) {
        throw SignerError(QStringLiteral("el CAF es para documentos tipo %1, no tipo %2").arg(caf.tipo).arg(tipo));
    }
    // Both ends belong to the range: with 1 to 50, folios 1 and 50 pass and 51 is refused.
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

// Reads the signing material from the top level of the request, beside the document object. The
// certificate is checked before the CAF is opened, so when both are bad the certificate's error is
// the one reported.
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
    // The only optional field here; left out, expiry is enforced.
    s.skipExpiry = optionalBool(request, QStringLiteral("skip_caf_expiry"));
    return s;
}

// Type 33 with folio 120 gives T33F120. The same text serves as the ID attribute and as the target
// of the signature's reference.
QString documentId(int tipo, qint64 folio) { return QStringLiteral("T%1F%2").arg(tipo).arg(folio); }

// Puts body and stamp inside Documento, signs it, and returns the result only if the stamp
// survived unchanged. The pieces are joined without blanks, and TmstFirma takes its own reading of
// the clock, after the one in the stamp.
QString wrapAndSign(const Signing& signing, int tipo, qint64 folio, const QString& body, const Ted& ted) {
    const QString id = documentId(tipo, folio);
    const QString xml = QLatin1String("<DTE xmlns=\"http://www.sii.cl/SiiDte\" version=\"1.0\"><Documento ID=\"") + id +
                        QLatin1String("\">") + body + ted.xml + el("TmstFirma", nowStamp()) +
                        QLatin1String("</Documento></DTE>");
    const QByteArray signedLatin1 = signEnvelopedLatin1(xml.toUtf8(), id, signing.pfx, signing.password);
    // The seal must verify against the saved document: its DD holds exactly the sealed bytes.
    const qsizetype start = signedLatin1.indexOf("<DD>");
    // The search is on raw bytes, so escaped text in a field cannot be taken for these tags.
    const qsizetype end = signedLatin1.indexOf("</DD>");
    // The 5 takes in the closing tag itself: with start at 100 and end at 400, the 305 bytes from
    // 100 are compared. The position tests come first because sliced requires a valid range.
    // Parsing and serialising could have altered an escape or a character, and the seal would then
    // fail for whoever checks it.
    if (start < 0 || end < start || signedLatin1.sliced(start, end + 5 - start) != ted.dd) {
        throw SignerError(QStringLiteral("el timbre no coincide con el documento firmado; no se emite"));
    }
    // One character per byte, so converting the string back to Latin-1 yields exactly the signed
    // bytes. Written out in another encoding, it would contradict its own XML declaration.
    return QString::fromLatin1(signedLatin1);
}


// The document is read and checked first, then the certificate and CAF, and only then are the two
// compared. Nothing is sealed until all of that has passed.
QString signBoleta(const QJsonObject& request, const RequestNumbers& numbers) {
    const Document d = palvenor::dte::readBoleta(objectAt(request, QStringLiteral("boleta")), numbers);
    const Signing signing = readSigning(request);
    checkCaf(signing.caf, d.emisor.rut, d.tipo, d.folio, d.fecha, signing.skipExpiry);

    QString body = QLatin1String("<Encabezado><IdDoc>") + el("TipoDTE", d.tipo) + el("Folio", d.folio) +
                   el("FchEmis", d.fecha.toString(Qt::ISODate)) + el("IndServicio", d.indServicio);
    if (d.montosNetos) body += el("IndMntNeto", 2);
    body += QLatin1String("</IdDoc><Emisor>") + el("RUTEmisor", d.emisor.rut) + element("RznSocEmisor", d.emisor.razonSocial);
    body += optionalEl("GiroEmisor", d.emisor.giro) + optionalEl("DirOrigen", d.emisor.direccion) +
            optionalEl("CmnaOrigen", d.emisor.comuna) + optionalEl("CiudadOrigen", d.emisor.ciudad);
    body += QLatin1String("</Emisor><Receptor>") + el("RUTRecep", d.receptor.rut);
    // An unnamed receiver has no element here, though the stamp below still needs a text for it.
    if (!d.receptor.razonSocial.isEmpty()) body += element("RznSocRecep", d.receptor.razonSocial);
    body += QLatin1String("</Receptor><Totales>");
    const palvenor::dte::Totals& t = d.totals;
    // Net amount and IVA appear together or not at all, so a boleta with only exempt lines shows
    // MntExe and MntTotal alone.
    if (t.neto > 0) body += el("MntNeto", t.neto);
    if (t.exento > 0) body += el("MntExe", t.exento);
    if (t.neto > 0) body += el("IVA", t.iva);
    body += el("MntTotal", t.total) + QLatin1String("</Totales></Encabezado>") + detalleXml(d.lines, false);

    // The stamp repeats values from the same Document the body was built from, so the two cannot
    // disagree. front() needs at least one line in the document.
    const Stamp stamp{d.emisor.rut, d.tipo, d.folio, d.fecha, d.receptor.rut,
                      d.receptor.razonSocial.isEmpty() ? QStringLiteral("Sin RUT") : d.receptor.razonSocial, t.total,
                      d.lines.front().nombre};
    return wrapAndSign(signing, d.tipo, d.folio, body, tedXml(stamp, signing.caf));
}

// Numbered from 1 in the given order. An empty list gives an empty string, so signFactura can
// append the result without a test.
QString referenciasXml(const std::vector<Reference>& refs) {
    QString out;
    int n = 0;
    for (const Reference& r : refs) {
        out += QLatin1String("<Referencia>") + el("NroLinRef", ++n) + element("TpoDocRef", r.tipo);
        if (r.indGlobal) out += el("IndGlobal", 1);
        out += el("FolioRef", r.folio);
        if (!r.rutOtr.isEmpty()) out += el("RUTOtr", r.rutOtr);
        // The date and the code are tested for presence, not for value, so a code of 0 that is
        // present would still be written.
        if (r.fecha) out += el("FchRef", r.fecha->toString(Qt::ISODate));
        if (r.codRef) out += el("CodRef", *r.codRef);
        out += optionalEl("RazonRef", r.razon);
        out += QLatin1String("</Referencia>");
    }
    return out;
}

// Follows the same steps as signBoleta, with its own element names, further issuer and receiver
// fields, and the references after the lines.
QString signFactura(const QJsonObject& request, const RequestNumbers& numbers) {
    const Document d = palvenor::dte::readFactura(objectAt(request, QStringLiteral("factura")), numbers);
    const Signing signing = readSigning(request);
    checkCaf(signing.caf, d.emisor.rut, d.tipo, d.folio, d.fecha, signing.skipExpiry);

    QString body = QLatin1String("<Encabezado><IdDoc>") + el("TipoDTE", d.tipo) + el("Folio", d.folio) +
                   el("FchEmis", d.fecha.toString(Qt::ISODate));
    if (d.montosBrutos) body += el("MntBruto", 1);
    // Zero means no payment form was stated, and the element is left out.
    if (d.fmaPago > 0) body += el("FmaPago", d.fmaPago);
    body += QLatin1String("</IdDoc><Emisor>") + el("RUTEmisor", d.emisor.rut) + element("RznSoc", d.emisor.razonSocial);
    body += optionalEl("GiroEmis", d.emisor.giro) + optionalEl("Telefono", d.emisor.telefono) +
            optionalEl("CorreoEmisor", d.emisor.correo);
    body += el("Acteco", d.acteco);
    body += optionalEl("DirOrigen", d.emisor.direccion) + optionalEl("CmnaOrigen", d.emisor.comuna) +
            optionalEl("CiudadOrigen", d.emisor.ciudad);
    body += QLatin1String("</Emisor><Receptor>") + el("RUTRecep", d.receptor.rut) +
            element("RznSocRecep", d.receptor.razonSocial);
    body += optionalEl("GiroRecep", d.receptor.giro) + optionalEl("DirRecep", d.receptor.direccion) +
            optionalEl("CmnaRecep", d.receptor.comuna) + optionalEl("CiudadRecep", d.receptor.ciudad);
    body += QLatin1String("</Receptor><Totales>");
    const palvenor::dte::Totals& t = d.totals;
    // The type decides here, not the amount as on a boleta. Type 34 has no net amount, rate or IVA
    // but states MntExe even at 0; the other types state MntNeto and IVA even at 0 and MntExe only
    // when there is some. With type 33 and exento 0, the totals are MntNeto, TasaIVA, IVA and
    // MntTotal.
    if (d.tipo != 34) body += el("MntNeto", t.neto);
    if (t.exento > 0 || d.tipo == 34) body += el("MntExe", t.exento);
    if (d.tipo != 34) body += el("TasaIVA", kTasaIva) + el("IVA", t.iva);
    body += el("MntTotal", t.total) + QLatin1String("</Totales></Encabezado>") + detalleXml(d.lines, true) +
            referenciasXml(d.references);

    // No substitute for the receiver's name is needed, as the body above writes the same name
    // unconditionally.
    const Stamp stamp{d.emisor.rut, d.tipo, d.folio, d.fecha, d.receptor.rut, d.receptor.razonSocial, t.total,
                      d.lines.front().nombre};
    return wrapAndSign(signing, d.tipo, d.folio, body, tedXml(stamp, signing.caf));
}

}  // namespace

// The way in for both kinds of document; the flag also decides whether the request's "boleta" or
// "factura" object is read. The libraries are started first because the certificate and the CAF
// are opened well before signEnvelopedLatin1 makes its own call. Any refusal leaves as an
// exception, so a returned string is a complete signed document.
QString signDocument(const QJsonObject& request, const RequestNumbers& numbers, bool boleta) {
    ensureCryptoReady();
    return boleta ? signBoleta(request, numbers) : signFactura(request, numbers);
}

}  // namespace siidte
