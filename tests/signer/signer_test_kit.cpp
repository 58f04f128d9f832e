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

QByteArray bioText(BIO* bio) {
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(len));
}

QByteArray publicKeyPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    QByteArray pem = bioText(bio);
    BIO_free(bio);
    return pem;
}

QByteArray rsaPrivatePem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    QByteArray pem = bioText(bio);
    BIO_free(bio);
    return pem;
}

QByteArray bnBase64(EVP_PKEY* key, const char* param) {
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(key, param, &bn);
    QByteArray bytes(BN_num_bytes(bn), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(bn);
    return bytes.toBase64();
}

QByteArray sha1Rsa(EVP_PKEY* key, const QByteArray& data) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t len = 0;
    EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, key);
    EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(data.constData()), data.size());
    QByteArray sig(int(len), '\0');
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(data.constData()), data.size());
    EVP_MD_CTX_free(ctx);
    sig.truncate(int(len));
    return sig;
}

void ensureXmlsec() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        if (xmlSecInit() < 0 || xmlSecCryptoAppInit(nullptr) < 0 || xmlSecCryptoInit() < 0) {
            throw std::runtime_error("xmlsec init failed");
        }
    });
}

X509* selfSigned(EVP_PKEY* key, long fromOffsetSeconds, long untilOffsetSeconds) {
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 4242);
    X509_gmtime_adj(X509_getm_notBefore(cert), fromOffsetSeconds);
    X509_gmtime_adj(X509_getm_notAfter(cert), untilOffsetSeconds);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Firmante de Prueba"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    return cert;
}

QByteArray pkcs12Der(const QString& password, EVP_PKEY* key, X509* cert, X509* other) {
    const QByteArray pass = password.toUtf8();
    STACK_OF(X509)* others = nullptr;
    if (other) {
        others = sk_X509_new_null();
        sk_X509_push(others, other);
    }
    PKCS12* p12 = PKCS12_create(pass.constData(), "firma", key, cert, others, 0, 0, 0, 0, 0);
    sk_X509_free(others);
    if (!p12) throw std::runtime_error("PKCS12_create");
    unsigned char* der = nullptr;
    const int len = i2d_PKCS12(p12, &der);
    QByteArray out(reinterpret_cast<const char*>(der), len);
    OPENSSL_free(der);
    PKCS12_free(p12);
    return out;
}

SigningCertificate generateCertificate(long fromOffsetSeconds = -3600, long untilOffsetSeconds = 86400) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* cert = selfSigned(key, fromOffsetSeconds, untilOffsetSeconds);

    SigningCertificate out;
    out.password = QStringLiteral("clave-ñandú-123");
    out.pfx = pkcs12Der(out.password, key, cert, nullptr);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    out.certPem = bioText(bio);
    BIO_free(bio);
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

using ExportFn = char* (*)(const char*);
using FreeFn = void (*)(char*);

void* signerLibrary() {
    static void* handle = [] {
        void* h = dlopen(PALVENOR_SIIDTE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!h) throw std::runtime_error(dlerror());
        return h;
    }();
    return handle;
}

}  // namespace

const SigningCertificate& sharedCertificate() {
    static const SigningCertificate cert = generateCertificate();
    return cert;
}

SigningCertificate makeCertificate(long fromOffsetSeconds, long untilOffsetSeconds) {
    return generateCertificate(fromOffsetSeconds, untilOffsetSeconds);
}

QByteArray mismatchedPkcs12(const QString& password) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    EVP_PKEY* otherKey = EVP_RSA_gen(2048);
    X509* otherCert = selfSigned(otherKey, -3600, 86400);
    // The certificate travels beside the key, as a file put together by hand would carry it.
    const QByteArray der = pkcs12Der(password, key, nullptr, otherCert);
    X509_free(otherCert);
    EVP_PKEY_free(otherKey);
    EVP_PKEY_free(key);
    return der;
}

QByteArray keyOnlyPkcs12(const QString& password) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    const QByteArray der = pkcs12Der(password, key, nullptr, nullptr);
    EVP_PKEY_free(key);
    return der;
}

QJsonObject withCertificate(QJsonObject request, const QByteArray& pfx, const QString& password) {
    request["cert_pfx_b64"] = QString::fromLatin1(pfx.toBase64());
    request["cert_password"] = password;
    return request;
}

CafFile makeCaf(const QString& rut, int tipo, qint64 desde, qint64 hasta, const QDate& autorizado) {
    // The authority seals the grant with its own key; the folio key comes with it.
    static EVP_PKEY* authority = EVP_RSA_gen(1024);
    EVP_PKEY* folioKey = EVP_RSA_gen(1024);
    const QString da =
        QStringLiteral("<DA><RE>%1</RE><RS>COMERCIAL ÑANDÚ LIMITADA</RS><TD>%2</TD><RNG><D>%3</D><H>%4</H></RNG>"
                       "<FA>%5</FA><RSAPK><M>%6</M><E>%7</E></RSAPK><IDK>100</IDK></DA>")
            .arg(rut).arg(tipo).arg(desde).arg(hasta).arg(autorizado.toString(Qt::ISODate),
                                                          QString::fromLatin1(bnBase64(folioKey, "n")),
                                                          QString::fromLatin1(bnBase64(folioKey, "e")));
    const QByteArray frma = sha1Rsa(authority, da.toLatin1()).toBase64();
    const QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<AUTORIZACION>\n"
                                       "<CAF version=\"1.0\">\n%1\n<FRMA algoritmo=\"SHA1withRSA\">%2</FRMA>\n</CAF>\n"
                                       "<RSASK>%3</RSASK>\n<RSAPUBK>%4</RSAPUBK>\n</AUTORIZACION>\n")
                            .arg(da, QString::fromLatin1(frma), QString::fromLatin1(rsaPrivatePem(folioKey)),
                                 QString::fromLatin1(publicKeyPem(folioKey)));
    CafFile caf{xml.toLatin1(), publicKeyPem(folioKey)};
    EVP_PKEY_free(folioKey);
    return caf;
}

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

QJsonObject facturaRequest(int tipo, const QJsonArray& detalle, const QJsonArray& referencias, qint64 folio,
                           const CafFile* caf) {
    static std::map<int, CafFile> cafs;
    if (!caf) {
        if (!cafs.count(tipo)) cafs[tipo] = makeCaf(kRutEmisor, tipo, 1, 500);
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
    if (!referencias.isEmpty()) factura.insert("referencias", referencias);
    return QJsonObject{{"cert_pfx_b64", QString::fromLatin1(cert.pfx.toBase64())},
                       {"cert_password", cert.password},
                       {"caf_b64", QString::fromLatin1(caf->xml.toBase64())},
                       {"skip_caf_expiry", true},
                       {"factura", factura}};
}

QByteArray callSignerRaw(const char* exportName, const QByteArray& request) {
    auto fn = reinterpret_cast<ExportFn>(dlsym(signerLibrary(), exportName));
    auto freeFn = reinterpret_cast<FreeFn>(dlsym(signerLibrary(), "FreeCString"));
    if (!fn || !freeFn) throw std::runtime_error("missing export");
    char* out = fn(request.isNull() ? nullptr : request.constData());
    QByteArray text(out);
    freeFn(out);
    return text;
}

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

QByteArray certificatePemOf(const QJsonObject& request) {
    return pkcs12CertificatePem(QByteArray::fromBase64(request.value("cert_pfx_b64").toString().toLatin1()),
                                request.value("cert_password").toString().toUtf8());
}

QByteArray latin1File(const QString& dteXml) { return dteXml.toLatin1(); }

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
        xmlAddID(nullptr, doc, idValue, id);
        xmlFree(idValue);
        xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(nullptr);
        ctx->signKey = xmlSecCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte*>(certPem.constData()),
                                                    certPem.size(), xmlSecKeyDataFormatCertPem, nullptr,
                                                    nullptr, nullptr);
        ok = ctx->signKey && xmlSecDSigCtxVerify(ctx, signature) >= 0 && ctx->status == xmlSecDSigStatusSucceeded;
        xmlSecDSigCtxDestroy(ctx);
    }
    xmlFreeDoc(doc);
    return ok;
}

bool tedSignatureVerifies(const QByteArray& savedDocument, const QByteArray& cafPublicKeyPem) {
    const qsizetype start = savedDocument.indexOf("<DD>");
    const qsizetype end = savedDocument.indexOf("</DD>");
    const qsizetype frmtStart = savedDocument.indexOf("<FRMT algoritmo=\"SHA1withRSA\">");
    const qsizetype frmtEnd = savedDocument.indexOf("</FRMT>");
    if (start < 0 || end < start || frmtStart < 0 || frmtEnd < frmtStart) return false;
    const QByteArray dd = savedDocument.mid(start, end + 5 - start);
    const qsizetype sigStart = frmtStart + int(qstrlen("<FRMT algoritmo=\"SHA1withRSA\">"));
    const QByteArray sig = QByteArray::fromBase64(savedDocument.mid(sigStart, frmtEnd - sigStart));
    BIO* bio = BIO_new_mem_buf(cafPublicKeyPem.constData(), cafPublicKeyPem.size());
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = key && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.constData()), sig.size(),
                                     reinterpret_cast<const unsigned char*>(dd.constData()), dd.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

QString tagText(const QString& xml, const QString& tag) {
    const QRegularExpression re(QStringLiteral("<%1>([^<]*)</%1>").arg(tag));
    const auto m = re.match(xml);
    return m.hasMatch() ? m.captured(1) : QString();
}

bool hasTag(const QString& xml, const QString& tag) {
    return xml.contains(QStringLiteral("<%1>").arg(tag)) || xml.contains(QStringLiteral("<%1 ").arg(tag));
}

}  // namespace palvenor::test
