/*
 * Builds a self-signed RSA certificate with its private key, packs both into a password-protected
 * PKCS#12 blob and keeps the result in memory for the life of the process. The public function at
 * the end builds it once and hands out a reference to it. Each OpenSSL object sits in an owning
 * pointer, so a failed check can throw midway without leaking.
 */
#include "services/demo_signing_certificate.h"

#include "demo_state.h"

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <QByteArray>
#include <QDateTime>

#include <memory>
#include <stdexcept>

namespace palvenor::devserver {

namespace {

// Turns an OpenSSL free function into a deleter type, so the owning pointer stores no function
// pointer and frees with the matching call.
template <class T, void (*Free)(T*)>
struct DemoCertFreer {
    void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using DemoCertOwned = std::unique_ptr<T, DemoCertFreer<T, Free>>;

void demoCertCheck(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("demo signing certificate: ") + what);
}

void addNameEntry(X509_NAME* name, const char* field, const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(utf8.constData()),
                               int(utf8.size()), -1, 0);
}

DemoSigningCertificate makeDemoSigningCertificate(const QString& holderName) {
    DemoSigningCertificate out;
    out.id = DemoState::newId();
    out.holderName = holderName;
    out.holderRut = QStringLiteral("12.345.678-5");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime from = now.addSecs(-3600);
    const QDateTime until = now.addYears(1);
    out.validFrom = from.toString(Qt::ISODate);
    out.validUntil = until.toString(Qt::ISODate);
    out.updatedAt = now.toString(Qt::ISODateWithMs);

    DemoCertOwned<EVP_PKEY, EVP_PKEY_free> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048)));
    demoCertCheck(key != nullptr, "key");
    DemoCertOwned<X509, X509_free> cert(X509_new());
    demoCertCheck(cert != nullptr, "x509");
    // X.509 counts versions from zero, so 2 means a v3 certificate.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    demoCertCheck(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // ASN.1 integers are signed: clearing the top bit keeps the serial within 16 bytes, so a first
    // byte of 0xff becomes 0x7f.
    serial[0] &= 0x7f;
    DemoCertOwned<BIGNUM, BN_free> bn(BN_bin2bn(serial, sizeof serial, nullptr));
    BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()));
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    // Both offsets count from the current time. The span from start to end includes the hour of
    // backdating, so it is taken off again: 31,539,600 - 3,600 = 31,536,000 seconds for a 365-day
    // year.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), long(from.secsTo(until)) - 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    addNameEntry(name, "CN", holderName);
    addNameEntry(name, "serialNumber", QStringLiteral("12345678-5"));
    // Issuer and subject are the same name, which makes it self-signed. The signature covers all
    // the fields, so signing comes last.
    X509_set_issuer_name(cert.get(), name);
    demoCertCheck(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign");

    unsigned char secret[18];
    demoCertCheck(RAND_bytes(secret, sizeof secret) == 1, "password");
    // 18 random bytes give exactly 24 Base64 characters, with no padding.
    out.password = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(secret), sizeof secret).toBase64());
    const QByteArray password = out.password.toUtf8();
    const QByteArray friendly = holderName.toUtf8();
    DemoCertOwned<PKCS12, PKCS12_free> p12(PKCS12_create(password.constData(), friendly.constData(), key.get(),
                                                        cert.get(), nullptr, 0, 0, 0, 0, 0));
    demoCertCheck(p12 != nullptr, "pkcs12");
    // A null pointer makes OpenSSL allocate the output buffer, which this function then owns.
    unsigned char* der = nullptr;
    const int size = i2d_PKCS12(p12.get(), &der);
    demoCertCheck(size > 0, "pkcs12 encoding");
    out.pfxB64 = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(der), size).toBase64());
    // The buffer holds the private key's container, so it is wiped as it is freed.
    OPENSSL_clear_free(der, size_t(size));
    return out;
}

}  // namespace

// Only the first successful call's holder name counts; later calls get the same certificate
// whatever name they pass. If making it throws, the once flag stays unset and the next call tries
// again.
const DemoSigningCertificate& demoSigningCertificate(const QString& holderName) {
    static std::once_flag once;
    static std::unique_ptr<DemoSigningCertificate> made;
    std::call_once(once, [&] { made = std::make_unique<DemoSigningCertificate>(makeDemoSigningCertificate(holderName)); });
    return *made;
}

}  // namespace palvenor::devserver
