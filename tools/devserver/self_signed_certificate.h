#pragma once

// Development trust only: the development server and the test kit make their TLS certificate here.
// The program itself never makes or trusts one (a CA file is honoured for loopback hosts only).
// Header-only so both can use it without one linking the other.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

namespace palvenor {

// A self-signed TLS certificate made in memory (EC P-256) for one host name and 127.0.0.1.
// It is its own root: a client trusts it by taking certificatePem as its root certificates.
struct SelfSignedCertificate {
    std::string certificatePem;
    std::string privateKeyPem;  // secret: never logged

    // Valid from an hour back (clock skew) to `validFor` ahead.
    static SelfSignedCertificate generate(const std::string& commonName = "localhost",
                                          std::chrono::hours validFor = std::chrono::hours(24));
};

namespace self_signed_detail {
template <class T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Freer<T, Free>>;

inline void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("self-signed certificate: ") + what);
}

inline std::string drain(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(size));
}

inline void addExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    Owned<X509_EXTENSION, X509_EXTENSION_free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    check(ext != nullptr, "extension");
    check(X509_add_ext(cert, ext.get(), -1) == 1, "add extension");
}
}  // namespace self_signed_detail

inline SelfSignedCertificate SelfSignedCertificate::generate(const std::string& commonName, std::chrono::hours validFor) {
    using namespace self_signed_detail;
    Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    check(key != nullptr, "key");

    Owned<X509, X509_free> cert(X509_new());
    check(cert != nullptr, "x509");
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7f;
    Owned<BIGNUM, BN_free> bn(BN_bin2bn(serial, sizeof serial, nullptr));
    BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()));
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(validFor.count()) * 3600);
    X509_set_pubkey(cert.get(), key.get());

    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);

    addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
    addExtension(cert.get(), NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), NID_subject_key_identifier, "hash");
    const std::string san = "DNS:" + commonName + ",IP:127.0.0.1";
    addExtension(cert.get(), NID_subject_alt_name, san.c_str());
    check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign");

    SelfSignedCertificate out;
    Owned<BIO, BIO_free_all> certBio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(certBio.get(), cert.get()) == 1, "write certificate");
    out.certificatePem = drain(certBio.get());
    Owned<BIO, BIO_free_all> keyBio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1, "write key");
    out.privateKeyPem = drain(keyBio.get());
    return out;
}

}  // namespace palvenor
