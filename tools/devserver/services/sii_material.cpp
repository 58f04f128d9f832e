/*
 * Makes signing material with OpenSSL, wholly in memory. One path creates an RSA key, wraps it in
 * a self-signed certificate and packs both into a PKCS#12 bundle under a random password. The
 * other keeps an authority key for the object's lifetime and uses it to sign each folio grant,
 * which carries a fresh key pair of its own. Small helpers turn OpenSSL buffers and numbers into
 * Qt byte arrays, and a failed check throws an exception naming the step.
 */
#include "services/sii_material.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace palvenor::devserver {

namespace {

void siiMaterialCheck(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("sii material: ") + what);
}

// The memory still belongs to the BIO, so the bytes are copied and the caller can free the BIO
// afterwards.
QByteArray siiBioBytes(BIO* bio) {
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(len));
}

// Gives the number as big-endian bytes without leading zeros, then base64. The usual exponent
// 65537 is 01 00 01 and becomes "AQAB".
QByteArray siiBnBase64(EVP_PKEY* key, const char* param) {
    BIGNUM* bn = nullptr;
    siiMaterialCheck(EVP_PKEY_get_bn_param(key, param, &bn) == 1, "key parameter");
    QByteArray bytes(BN_num_bytes(bn), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(bn);
    return bytes.toBase64();
}

QByteArray siiSha1Rsa(EVP_PKEY* key, const QByteArray& data) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t len = 0;
    siiMaterialCheck(EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, key) == 1, "sign init");
    // With no output buffer this call only reports the largest signature size; the second call
    // signs and sets the real length.
    EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()));
    QByteArray sig(int(len), '\0');
    const int ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                                  reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()));
    EVP_MD_CTX_free(ctx);
    siiMaterialCheck(ok == 1, "sign");
    sig.truncate(int(len));
    return sig;
}

QString siiXmlEscape(const QString& s) { return s.toHtmlEscaped(); }

}  // namespace

// Dashes are removed first and one is put back before the last character, so "12.345.678-k" and
// "12345678K" both give "12345678-K". Text under two characters has no body to split and comes
// back without a dash.
QString devCompactRut(const QString& rut) {
    QString s = rut.trimmed().toUpper();
    s.remove(QLatin1Char('.'));
    s.remove(QLatin1Char(' '));
    s.remove(QLatin1Char('-'));
    if (s.size() < 2) return s;
    return s.left(s.size() - 1) + QLatin1Char('-') + s.right(1);
}

DevSigningCertificate DevSigningCertificate::generate(const QString& holderName, const QString& holderRut) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    siiMaterialCheck(key != nullptr, "rsa key");
    X509* cert = X509_new();
    // Versions are numbered from zero, so 2 means X.509 v3.
    X509_set_version(cert, 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    // Starting an hour back lets a machine whose clock runs slightly behind accept the
    // certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    const QByteArray cn = holderName.toUtf8();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.constData()), -1,
                               -1, 0);
    // The holder's RUT where the processing service reads it: the subject's serialNumber.
    const QByteArray rut = holderRut.toUtf8();
    if (!rut.isEmpty()) {
        X509_NAME_add_entry_by_txt(name, "serialNumber", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(rut.constData()), -1, -1, 0);
    }
    // The issuer is copied from the subject, so this must follow the entries added above. Signing
    // comes last because it covers all these fields.
    X509_set_issuer_name(cert, name);
    siiMaterialCheck(X509_sign(cert, key, EVP_sha256()) > 0, "certificate");

    DevSigningCertificate out;
    unsigned char secret[18];
    RAND_bytes(secret, sizeof secret);
    // 18 random bytes give exactly 24 base64 characters, with no padding.
    out.password = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(secret), sizeof secret).toBase64());
    const QByteArray pass = out.password.toUtf8();
    PKCS12* p12 = PKCS12_create(pass.constData(), "firma", key, cert, nullptr, 0, 0, 0, 0, 0);
    siiMaterialCheck(p12 != nullptr, "pkcs12");
    unsigned char* der = nullptr;
    const int len = i2d_PKCS12(p12, &der);
    out.pfx = QByteArray(reinterpret_cast<const char*>(der), len);
    OPENSSL_free(der);
    PKCS12_free(p12);
    X509_free(cert);
    EVP_PKEY_free(key);
    out.holderName = holderName;
    out.holderRut = holderRut;
    out.validFrom = QDate::currentDate();
    out.validUntil = out.validFrom.addYears(1);
    return out;
}

// Defined here so the header needs no OpenSSL types; the destructor is defaulted below, where Key
// is complete.
struct DevCafAuthority::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

DevCafAuthority::DevCafAuthority() : m_key(std::make_unique<Key>()) {
    m_key->pkey = EVP_RSA_gen(1024);
    siiMaterialCheck(m_key->pkey != nullptr, "authority key");
}

DevCafAuthority::~DevCafAuthority() = default;

QByteArray DevCafAuthority::grant(const QString& rut, const QString& razonSocial, int dteCode, qint64 from, qint64 to,
                                  const QDate& authorised) const {
    // Each grant has a folio key of its own, as the authority's files do.
    EVP_PKEY* folioKey = EVP_RSA_gen(1024);
    siiMaterialCheck(folioKey != nullptr, "folio key");
    // The signature covers exactly these bytes, so the DA has no line breaks inside and goes into
    // the final XML unchanged. The name is cut to 40 characters before escaping, so an entity such
    // as &amp; is never split.
    const QString da = QStringLiteral("<DA><RE>%1</RE><RS>%2</RS><TD>%3</TD><RNG><D>%4</D><H>%5</H></RNG>"
                                      "<FA>%6</FA><RSAPK><M>%7</M><E>%8</E></RSAPK><IDK>100</IDK></DA>")
                           .arg(siiXmlEscape(rut), siiXmlEscape(razonSocial.left(40)))
                           .arg(dteCode)
                           .arg(from)
                           .arg(to)
                           .arg(authorised.toString(Qt::ISODate), QString::fromLatin1(siiBnBase64(folioKey, "n")),
                                QString::fromLatin1(siiBnBase64(folioKey, "e")));
    const QByteArray frma = siiSha1Rsa(m_key->pkey, da.toLatin1()).toBase64();
    BIO* priv = BIO_new(BIO_s_mem());
    // The traditional form writes an unencrypted "RSA PRIVATE KEY" block instead of PKCS#8.
    PEM_write_bio_PrivateKey_traditional(priv, folioKey, nullptr, nullptr, 0, nullptr, nullptr);
    const QByteArray privPem = siiBioBytes(priv);
    BIO_free(priv);
    BIO* pub = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(pub, folioKey);
    const QByteArray pubPem = siiBioBytes(pub);
    BIO_free(pub);
    EVP_PKEY_free(folioKey);
    const QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<AUTORIZACION>\n"
                                       "<CAF version=\"1.0\">\n%1\n<FRMA algoritmo=\"SHA1withRSA\">%2</FRMA>\n</CAF>\n"
                                       "<RSASK>%3</RSASK>\n<RSAPUBK>%4</RSAPUBK>\n</AUTORIZACION>\n")
                            .arg(da, QString::fromLatin1(frma), QString::fromLatin1(privPem),
                                 QString::fromLatin1(pubPem));
    return xml.toLatin1();
}

}  // namespace palvenor::devserver
