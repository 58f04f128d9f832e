/*
 * Builds JSON signing requests, passes them through the C exports of a signer library opened at
 * run time, and checks what comes back. Requests default to one process-wide certificate and to
 * cached CAFs, so key generation is paid once and reused across tests. The raw call deals in bytes
 * and the JSON call wraps it, converting any signed document to Latin-1 and handing it to the
 * external verifier. A second, in-process verification and two text lookups let tests inspect the
 * result further.
 */
#include "signer_test_kit.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <xmlsec/crypto.h>
#include <xmlsec/openssl/app.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <QJsonDocument>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <mutex>
#include <stdexcept>

namespace palvenor::test {

namespace {

// Runs the three initialisers once per process. A throw leaves the once_flag unset, so the next
// caller tries again instead of going on with a half-initialised library.
void ensureXmlsec() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        if (xmlSecInit() < 0 || xmlSecCryptoAppInit(nullptr) < 0 || xmlSecCryptoInit() < 0) {
            throw std::runtime_error("xmlsec init failed");
        }
    });
}

using ExportFn = char* (*)(const char*);
using FreeFn = void (*)(char*);

// The handle is opened on first use and kept for the rest of the process. RTLD_NOW makes an
// unresolved symbol fail here, with dlerror's text, instead of in the middle of a test; RTLD_LOCAL
// keeps the library's symbols from resolving those of libraries loaded later.
void* signerLibrary() {
    static void* handle = [] {
        void* h = dlopen(PALVENOR_SIIDTE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!h) throw std::runtime_error(dlerror());
        return h;
    }();
    return handle;
}

}  // namespace

// Made with the default offsets, so it is valid from one hour before its first use until a day
// after it.
const SigningCertificate& sharedCertificate() {
    static const SigningCertificate cert = makeCertificate();
    return cert;
}

// Works on its own copy of the request and replaces both fields together, since the password only
// opens the PKCS#12 it came with.
QJsonObject withCertificate(QJsonObject request, const QByteArray& pfx, const QString& password) {
    request["cert_pfx_b64"] = QString::fromLatin1(pfx.toBase64());
    request["cert_password"] = password;
    return request;
}

// The default CAF carries the same RUT and type 39 as the request and covers folios 1 to 1000.
// Nothing here compares the folio with that range, so a test can ask for 1001 to step outside it.
// A caller's CAF is only read during the call.
QJsonObject boletaRequest(const QJsonArray& detalle, qint64 folio, const CafFile* caf) {
    static const CafFile defaultCaf = makeCaf(kRutEmisor, 39, 1, 1000);
    const CafFile& c = caf ? *caf : defaultCaf;
    const auto& cert = sharedCertificate();
    QJsonObject boleta{
        {"emisor", QJsonObject{{"rut_emisor", kRutEmisor},
                               {"rzn_soc", QStringLiteral("Comercial Ñandú Limitada")},
                               {"giro_emis", QStringLiteral("Venta al por menor & servicios")},
                               {"dir_origen", QStringLiteral("Av. Peñalolén 123")},
                               {"cmna_origen", QStringLiteral("Ñuñoa")},
                               {"ciudad_origen", QStringLiteral("Santiago")}}},
        {"tipo_dte", 39},
        {"folio", folio},
        {"fch_emis", QDate::currentDate().toString(Qt::ISODate)},
        {"ind_mnt_neto", false},
        {"ind_servicio", 3},
        {"receptor", QJsonObject{{"rut", ""}, {"razon_social", ""}}},
        {"detalle", detalle}};
    return QJsonObject{{"cert_pfx_b64", QString::fromLatin1(cert.pfx.toBase64())},
                       {"cert_password", cert.password},
                       {"caf_b64", QString::fromLatin1(c.xml.toBase64())},
                       {"skip_caf_expiry", true},
                       {"boleta", boleta}};
}

// Without a CAF, the first request for a type makes one for folios 1 to 500 and later requests for
// that type reuse it, so they share one folio key. As in boletaRequest, the folio is passed on
// without a range check.
QJsonObject facturaRequest(int tipo, const QJsonArray& detalle, const QJsonArray& referencias, qint64 folio,
                           const CafFile* caf) {
    static std::map<int, CafFile> cafs;
    if (!caf) {
        if (!cafs.count(tipo)) cafs[tipo] = makeCaf(kRutEmisor, tipo, 1, 500);
        // Map elements keep their address when others are inserted, so this pointer stays good.
        caf = &cafs[tipo];
    }
    const auto& cert = sharedCertificate();
    QJsonObject factura{
        {"emisor", QJsonObject{{"rut_emisor", kRutEmisor},
                               {"rzn_soc", QStringLiteral("Comercial Ñandú Limitada")},
                               {"giro_emis", QStringLiteral("Venta al por menor")},
                               {"acteco", 479100},
                               {"dir_origen", QStringLiteral("Av. Peñalolén 123")},
                               {"cmna_origen", QStringLiteral("Ñuñoa")},
                               {"ciudad_origen", QStringLiteral("Santiago")}}},
        {"tipo_dte", tipo},
        {"folio", folio},
        {"fch_emis", QDate::currentDate().toString(Qt::ISODate)},
        {"fma_pago", 1},
        {"receptor", QJsonObject{{"rut", "11.111.111-1"},
                                 {"razon_social", QStringLiteral("Ferretería Muñoz SpA")},
                                 {"giro", "Ferretería"},
                                 {"direccion", "Calle 1"},
                                 {"comuna", "Maipú"},
                                 {"ciudad", "Santiago"}}},
        {"detalle", detalle}};
    // With no references the key is left out altogether, not sent as an empty array.
    if (!referencias.isEmpty()) factura.insert("referencias", referencias);
    return QJsonObject{{"cert_pfx_b64", QString::fromLatin1(cert.pfx.toBase64())},
                       {"cert_password", cert.password},
                       {"caf_b64", QString::fromLatin1(caf->xml.toBase64())},
                       {"skip_caf_expiry", true},
                       {"factura", factura}};
}

// A null QByteArray reaches the export as a null pointer, while an empty but non-null one arrives
// as an empty C string, so tests can exercise both. The export sees the request only up to its
// first zero byte.
QByteArray callSignerRaw(const char* exportName, const QByteArray& request) {
    auto fn = reinterpret_cast<ExportFn>(dlsym(signerLibrary(), exportName));
    auto freeFn = reinterpret_cast<FreeFn>(dlsym(signerLibrary(), "FreeCString"));
    if (!fn || !freeFn) throw std::runtime_error("missing export");
    char* out = fn(request.isNull() ? nullptr : request.constData());
    // The answer is copied before its buffer goes back to the library, whose own FreeCString must
    // release it because the two sides may not share an allocator.
    QByteArray text(out);
    freeFn(out);
    return text;
}

// An answer that is not a JSON object comes back as an empty one, and a refusal is returned
// unchecked for the test to examine. ADD_FAILURE does not stop the test, so the answer is returned
// even when the verifier rejects the document.
QJsonObject callSigner(const char* exportName, const QJsonObject& request) {
    const QJsonObject answer =
        QJsonDocument::fromJson(callSignerRaw(exportName, QJsonDocument(request).toJson(QJsonDocument::Compact)))
            .object();
    // Every document the tests get signed must stand on its own before the command-line verifier.
    if (answer.value("ok").toBool() && answer.contains("dte_xml")) {
        const QString problem = xmlsec1Refusal(latin1File(answer.value("dte_xml").toString()),
                                               certificatePemOf(request));
        if (!problem.isEmpty()) ADD_FAILURE() << exportName << ": " << problem.toStdString();
    }
    return answer;
}

// The password goes in as UTF-8, the same encoding pkcs12Der uses when it seals the file.
QByteArray certificatePemOf(const QJsonObject& request) {
    return pkcs12CertificatePem(QByteArray::fromBase64(request.value("cert_pfx_b64").toString().toLatin1()),
                                request.value("cert_password").toString().toUtf8());
}

// An Ñ becomes the single byte 0xD1 here; in UTF-8 it would be two bytes, which a parser told
// ISO-8859-1 would read as two characters.
QByteArray latin1File(const QString& dteXml) { return dteXml.toLatin1(); }

// Returns false for unparsable XML, for a root without a Documento child carrying an ID, and for a
// missing Signature, as well as for a signature that does not match.
bool xmlSignatureVerifies(const QByteArray& savedDocument, const QByteArray& certPem) {
    ensureXmlsec();
    xmlDocPtr doc = xmlReadMemory(savedDocument.constData(), savedDocument.size(), nullptr, nullptr, XML_PARSE_NONET);
    if (!doc) return false;
    bool ok = false;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    xmlNodePtr documento = xmlSecFindChild(root, BAD_CAST "Documento", BAD_CAST "http://www.sii.cl/SiiDte");
    xmlAttrPtr id = documento ? xmlHasProp(documento, BAD_CAST "ID") : nullptr;
    xmlNodePtr signature = xmlSecFindNode(root, xmlSecNodeSignature, xmlSecDSigNs);
    if (id && signature) {
        xmlChar* idValue = xmlNodeListGetString(doc, id->children, 1);
        // Without a DTD libxml2 does not know that this attribute is an identifier. It has to be
        // registered before verification, or a reference of the form #value would find no target.
        xmlAddID(nullptr, doc, idValue, id);
        xmlFree(idValue);
        xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(nullptr);
        // Setting signKey beforehand ties the check to the given certificate instead of a key
        // found in the document's KeyInfo. The context owns the key and frees it when destroyed.
        ctx->signKey = xmlSecCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte*>(certPem.constData()),
                                                    certPem.size(), xmlSecKeyDataFormatCertPem, nullptr,
                                                    nullptr, nullptr);
        // A non-negative return only says that processing finished; the status says whether digest
        // and signature matched. A key that failed to load ends the check first, because a null
        // signKey would send xmlsec to KeyInfo.
        ok = ctx->signKey && xmlSecDSigCtxVerify(ctx, signature) >= 0 && ctx->status == xmlSecDSigStatusSucceeded;
        xmlSecDSigCtxDestroy(ctx);
    }
    xmlFreeDoc(doc);
    return ok;
}

// Matches only an opening tag without attributes whose content has no child elements. Entities
// stay as written, so an ampersand reads as &amp;. An empty element and an absent one both give
// empty text; hasTag tells them apart.
QString tagText(const QString& xml, const QString& tag) {
    const QRegularExpression re(QStringLiteral("<%1>([^<]*)</%1>").arg(tag));
    const auto m = re.match(xml);
    return m.hasMatch() ? m.captured(1) : QString();
}

// The name must be followed by a closing bracket or a space, so asking for DD does not match a
// longer name such as DDX.
bool hasTag(const QString& xml, const QString& tag) {
    return xml.contains(QStringLiteral("<%1>").arg(tag)) || xml.contains(QStringLiteral("<%1 ").arg(tag));
}

}  // namespace palvenor::test
