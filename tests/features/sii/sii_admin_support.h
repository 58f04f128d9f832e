#pragma once

// What the certificate and CAF tests share: a PKCS#12 made at test time (no key is kept in the
// repository), the sample CAF file, and a file chooser that answers what the test says.

#include "core/services/file_chooser.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <functional>
#include <optional>
#include <stdexcept>

namespace palvenor::test {

// A self-signed certificate for the holder (CN) with the RUT as the subject's serialNumber, valid
// from `from` for `days` days, in a PKCS#12 protected by the password (DER).
inline QByteArray makeTestPkcs12(const QString& holder, const QString& rut, const QString& password,
                                 long fromOffsetSeconds = -3600, long days = 365) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    if (!key) throw std::runtime_error("test key");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert), fromOffsetSeconds);
    X509_gmtime_adj(X509_getm_notAfter(cert), fromOffsetSeconds + days * 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    const QByteArray cn = holder.toUtf8();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.constData()), -1,
                               -1, 0);
    const QByteArray sn = rut.toUtf8();
    if (!sn.isEmpty()) {
        X509_NAME_add_entry_by_txt(name, "serialNumber", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(sn.constData()), -1, -1, 0);
    }
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    const QByteArray pass = password.toUtf8();
    PKCS12* p12 = PKCS12_create(pass.constData(), "firma", key, cert, nullptr, 0, 0, 0, 0, 0);
    unsigned char* der = nullptr;
    const int len = i2d_PKCS12(p12, &der);
    QByteArray out(reinterpret_cast<const char*>(der), len);
    OPENSSL_free(der);
    PKCS12_free(p12);
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

// A PKCS#12 whose private key comes with the certificate of another key.
inline QByteArray makeMismatchedPkcs12(const QString& password) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    EVP_PKEY* otherKey = EVP_RSA_gen(2048);
    X509* other = X509_new();
    X509_set_version(other, 2);
    X509_gmtime_adj(X509_getm_notBefore(other), -3600);
    X509_gmtime_adj(X509_getm_notAfter(other), 86400);
    X509_set_pubkey(other, otherKey);
    X509_set_issuer_name(other, X509_get_subject_name(other));
    X509_sign(other, otherKey, EVP_sha256());
    STACK_OF(X509)* certs = sk_X509_new_null();
    sk_X509_push(certs, other);
    const QByteArray pass = password.toUtf8();
    PKCS12* p12 = PKCS12_create(pass.constData(), "firma", key, nullptr, certs, 0, 0, 0, 0, 0);
    unsigned char* der = nullptr;
    const int len = i2d_PKCS12(p12, &der);
    QByteArray out(reinterpret_cast<const char*>(der), len);
    OPENSSL_free(der);
    PKCS12_free(p12);
    sk_X509_free(certs);
    X509_free(other);
    EVP_PKEY_free(otherKey);
    EVP_PKEY_free(key);
    return out;
}

inline QByteArray sampleCafXml() {
    QFile file(QStringLiteral(PALVENOR_SII_TEST_DATA "/sample_caf.xml"));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("sample_caf.xml");
    return file.readAll();
}

// Answers each pick with what `answer` gives (none: cancelled); records what it was asked.
class FakeFileChooser : public FileChooser {
public:
    std::function<std::optional<ChosenFile>()> answer = [] { return std::optional<ChosenFile>(); };
    QStringList lastExtensions;
    int picks = 0;

    QCoro::Task<std::optional<ChosenFile>> pickFile(QWidget*, QString, QString, QStringList extensions) override {
        ++picks;
        lastExtensions = extensions;
        co_return answer();
    }
};

}  // namespace palvenor::test
