/*
 * Generates throwaway RSA keys and packs them into PKCS#12 files and CAF documents, and checks
 * stamps against a CAF's public key. The helpers turn OpenSSL objects into byte arrays that own
 * their data, so each public function can free its keys and certificates before returning. What
 * gets signed is always the exact Latin-1 bytes that end up in the file, and the stamp check
 * likewise works on raw bytes without parsing the XML.
 */
#include "signing_material.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace palvenor::test {

namespace {

// BIO_get_mem_data lends a pointer into the BIO's own buffer. The QByteArray copies it, so callers
// may free the BIO straight afterwards.
QByteArray bioText(BIO* bio) {
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(len));
}

// Writes the SubjectPublicKeyInfo form, which is what PEM_read_bio_PUBKEY expects in
// tedSignatureVerifies.
QByteArray publicKeyPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    QByteArray pem = bioText(bio);
    BIO_free(bio);
    return pem;
}

// The traditional writer gives an RSA PRIVATE KEY block, where the ordinary one would give PKCS#8.
// With no cipher passed, the key is written unencrypted.
QByteArray rsaPrivatePem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    QByteArray pem = bioText(bio);
    BIO_free(bio);
    return pem;
}

// The number is written big-endian with no leading zero bytes. The usual exponent 65537 is the
// bytes 01 00 01 and becomes AQAB; a 1024-bit modulus is 128 bytes and becomes 172 characters.
// Starting from a null bn makes OpenSSL allocate it, so it is freed here.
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
    // With no output buffer this call only reports the largest signature size. The second call
    // signs and sets len to the length really used, hence the truncate.
    EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(data.constData()), data.size());
    QByteArray sig(int(len), '\0');
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(data.constData()), data.size());
    EVP_MD_CTX_free(ctx);
    sig.truncate(int(len));
    return sig;
}

// Both offsets count from now, so a negative untilOffsetSeconds gives a certificate that has
// already expired. The key stays the caller's to free.
X509* selfSigned(EVP_PKEY* key, long fromOffsetSeconds, long untilOffsetSeconds) {
    X509* cert = X509_new();
    // Versions are counted from zero, so 2 means X.509 v3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 4242);
    X509_gmtime_adj(X509_getm_notBefore(cert), fromOffsetSeconds);
    X509_gmtime_adj(X509_getm_notAfter(cert), untilOffsetSeconds);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Firmante de Prueba"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    // Signing comes last because the signature covers every field set above; changing one
    // afterwards would invalidate it.
    X509_sign(cert, key, EVP_sha256());
    return cert;
}

// Either certificate may be null. PKCS12_create refuses a cert that does not belong to the key, so
// a foreign one can only go in through other. The zeros select OpenSSL's default algorithms and
// iteration counts.
QByteArray pkcs12Der(const QString& password, EVP_PKEY* key, X509* cert, X509* other) {
    const QByteArray pass = password.toUtf8();
    STACK_OF(X509)* others = nullptr;
    if (other) {
        others = sk_X509_new_null();
        sk_X509_push(others, other);
    }
    PKCS12* p12 = PKCS12_create(pass.constData(), "firma", key, cert, others, 0, 0, 0, 0, 0);
    // Frees the list but not the certificate in it, which still belongs to the caller.
    sk_X509_free(others);
    if (!p12) throw std::runtime_error("PKCS12_create");
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_PKCS12 allocates the buffer itself, so it must be released with
    // OPENSSL_free once copied.
    const int len = i2d_PKCS12(p12, &der);
    QByteArray out(reinterpret_cast<const char*>(der), len);
    OPENSSL_free(der);
    PKCS12_free(p12);
    return out;
}

}  // namespace

// Each call makes a new key, so two certificates never verify each other's signatures.
SigningCertificate makeCertificate(long fromOffsetSeconds, long untilOffsetSeconds) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* cert = selfSigned(key, fromOffsetSeconds, untilOffsetSeconds);

    SigningCertificate out;
    // The non-ASCII letters make the encoding matter: this password opens the file only if it is
    // passed as UTF-8.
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

QByteArray mismatchedPkcs12(const QString& password) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    EVP_PKEY* otherKey = EVP_RSA_gen(2048);
    // Valid now, so the wrong key is what sets this certificate apart, not its dates.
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

// One authority key seals every CAF of the process, while each call makes its own folio key. A
// stamp made with one CAF therefore fails against the public key of another, even for the same
// type and range.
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
    // Seals the Latin-1 bytes of DA, the same bytes the file will hold, since da is inserted below
    // unchanged and converted the same way. Sealing UTF-8 would give another digest because of the
    // Ñ in the name.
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

// Looks at the first DD and the first FRMT in the document. The seal covers DD byte for byte, tags
// included, so reformatting or re-encoding the document makes this return false.
bool tedSignatureVerifies(const QByteArray& savedDocument, const QByteArray& cafPublicKeyPem) {
    const qsizetype start = savedDocument.indexOf("<DD>");
    const qsizetype end = savedDocument.indexOf("</DD>");
    const qsizetype frmtStart = savedDocument.indexOf("<FRMT algoritmo=\"SHA1withRSA\">");
    const qsizetype frmtEnd = savedDocument.indexOf("</FRMT>");
    // Stops before slicing when a marker is absent or a closing one comes before its opening one.
    if (start < 0 || end < start || frmtStart < 0 || frmtEnd < frmtStart) return false;
    // The 5 is the length of DD's closing tag. With start 100 and end 300 this takes 205 bytes,
    // from 100 to 304.
    const QByteArray dd = savedDocument.mid(start, end + 5 - start);
    const qsizetype sigStart = frmtStart + int(qstrlen("<FRMT algoritmo=\"SHA1withRSA\">"));
    // fromBase64 skips characters outside its alphabet, so line breaks inside the seal do no harm.
    const QByteArray sig = QByteArray::fromBase64(savedDocument.mid(sigStart, frmtEnd - sigStart));
    BIO* bio = BIO_new_mem_buf(cafPublicKeyPem.constData(), cafPublicKeyPem.size());
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // An unreadable PEM leaves key null and gives false. OpenSSL reports a mismatch as 0 and some
    // errors as negative values, so only an exact 1 counts as verified.
    const bool ok = key && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.constData()), sig.size(),
                                     reinterpret_cast<const unsigned char*>(dd.constData()), dd.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

}  // namespace palvenor::test
