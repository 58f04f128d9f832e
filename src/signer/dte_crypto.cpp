/*
 * Signs with RSA keys through OpenSSL and adds XML signatures through xmlsec on a libxml2 tree.
 * ensureCryptoReady has to succeed before xmlsec is used, and signEnvelopedLatin1 calls it itself.
 * The plain RSA functions take a PEM key and keep nothing between calls, while the certificate key
 * is held in g_keyCache and handed out as duplicates. Failures to sign or to open a key are thrown
 * as SignerError; rsaPublicKeyMatches answers false instead.
 */
#include "dte_crypto.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <xmlsec/crypto.h>
#include <xmlsec/openssl/app.h>
#include <xmlsec/errors.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>
#include <xmlsec/templates.h>

#include <QCryptographicHash>

#include <memory>
#include <mutex>

namespace siidte {

namespace {

// xmlsec reports through a global callback; its texts never carry our inputs, but the
// library stays quiet: whoever calls us decides what reaches a log.
void quietErrors(const char*, int, const char*, const char*, const char*, int, const char*) {}

// The freeing function is a template argument, so the deleter carries no state and each alias
// below needs only its library's own free function.
template <class T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { if (p) F(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using DsigCtxPtr = std::unique_ptr<xmlSecDSigCtx, Deleter<xmlSecDSigCtx, xmlSecDSigCtxDestroy>>;

// The last certificate opened: a till signs with the same one all day, and reading a
// PKCS#12 costs more than the whole signature. Keyed by a digest, never by the secret.
struct KeyCache {
    QByteArray digest;
    // Owned by the cache and destroyed only when another certificate takes its place. Callers get
    // duplicates, never this pointer.
    xmlSecKeyPtr key = nullptr;
} g_keyCache;

}  // namespace

void ensureCryptoReady() {
    // A failed start is final: call_once counts an early return as done, so ready stays false and
    // each later call throws without trying again.
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        xmlInitParser();
        // Older certificates are sealed with ciphers that live in the legacy provider. Both stay
        // loaded for the life of the process, held here.
        static OSSL_PROVIDER* const legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        // Loading a provider by name turns off OpenSSL's automatic loading of the default one, so
        // it has to be asked for as well; with legacy alone the ordinary algorithms would be gone.
        static OSSL_PROVIDER* const standard = OSSL_PROVIDER_load(nullptr, "default");
        (void)legacy;
        (void)standard;
        // The order matters: the xmlsec core first, then the OpenSSL application layer, then the
        // crypto engine that registers the transforms used for signing.
        if (xmlSecInit() < 0) return;
        if (xmlSecCheckVersion() != 1) return;
        if (xmlSecCryptoAppInit(nullptr) < 0) return;
        if (xmlSecCryptoInit() < 0) return;
        xmlSecErrorsSetCallback(quietErrors);  // after init, which installs the default one
        ready = true;
    });
    if (!ready) throw SignerError(QStringLiteral("no se pudo iniciar la firma XML en este equipo"));
    // Someone else in the process may have put the default (printing) callback back.
    xmlSecErrorsSetCallback(quietErrors);
}

// Empties OpenSSL's error queue for the calling thread only.
void clearCryptoErrors() { ERR_clear_error(); }

// Returns the raw PKCS#1 v1.5 signature bytes, which the caller encodes. The memory BIO reads
// privateKeyPem in place without copying it, so the array has to outlive the BIO.
QByteArray signSha1WithRsaPem(const QByteArray& privateKeyPem, const QByteArray& data) {
    BioPtr bio(BIO_new_mem_buf(privateKeyPem.constData(), int(privateKeyPem.size())));
    PkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        throw SignerError(QStringLiteral("la clave privada del CAF no es una clave RSA válida"));
    }
    MdCtxPtr ctx(EVP_MD_CTX_new());
    size_t len = 0;
    // With no output buffer, EVP_DigestSign only reports the largest size the signature can take,
    // 128 bytes for a 1024-bit key. The second call does the signing and sets len to the size
    // really written.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha1(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &len,
                       reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size())) != 1) {
        throw SignerError(QStringLiteral("no se pudo firmar el timbre con la clave del CAF"));
    }
    QByteArray signature(qsizetype(len), '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &len,
                       reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size())) != 1) {
        throw SignerError(QStringLiteral("no se pudo firmar el timbre con la clave del CAF"));
    }
    signature.truncate(qsizetype(len));
    return signature;
}

bool rsaPublicKeyMatches(const QByteArray& privateKeyPem, const QByteArray& modulus,
                         const QByteArray& exponent) {
    BioPtr bio(BIO_new_mem_buf(privateKeyPem.constData(), int(privateKeyPem.size())));
    PkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key) return false;
    // Both start as null because EVP_PKEY_get_bn_param allocates them. If "n" is read and "e" is
    // not, the shared BN_free calls below still release the first and ignore the null.
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    bool same = false;
    if (EVP_PKEY_get_bn_param(key.get(), "n", &n) == 1 && EVP_PKEY_get_bn_param(key.get(), "e", &e) == 1) {
        // Compared as numbers, not as bytes, so leading zero bytes in the given modulus or
        // exponent make no difference.
        BIGNUM* wantN = BN_bin2bn(reinterpret_cast<const unsigned char*>(modulus.constData()),
                                  int(modulus.size()), nullptr);
        BIGNUM* wantE = BN_bin2bn(reinterpret_cast<const unsigned char*>(exponent.constData()),
                                  int(exponent.size()), nullptr);
        same = wantN && wantE && BN_cmp(n, wantN) == 0 && BN_cmp(e, wantE) == 0;
        BN_free(wantN);
        BN_free(wantE);
    }
    BN_free(n);
    BN_free(e);
    return same;
}

namespace {

// Gives the caller a key of its own, from the cache when the same file and password come again. A
// duplicate is needed because the signature context destroys its signKey when it goes; the cached
// key would otherwise be freed after the first document.
xmlSecKeyPtr loadCertificateKey(const QByteArray& pfx, const QByteArray& password) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(pfx);
    // The zero byte parts file from password: without it, "ab" with "c" and "a" with "bc" would
    // give the same digest.
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(password);
    const QByteArray digest = hash.result();
    if (g_keyCache.key && g_keyCache.digest == digest) {
        return xmlSecKeyDuplicate(g_keyCache.key);
    }
    xmlSecKeyPtr key = xmlSecOpenSSLAppPkcs12LoadMemory(
        reinterpret_cast<const xmlSecByte*>(pfx.constData()), static_cast<xmlSecSize>(pfx.size()),
        password.constData(), nullptr, nullptr);
    // Thrown before the cache is touched, so a wrong password leaves the previous certificate
    // ready for use.
    if (!key) {
        throw SignerError(QStringLiteral(
            "no se pudo abrir el certificado: la contraseña no corresponde o el archivo está dañado"));
    }
    if (g_keyCache.key) xmlSecKeyDestroy(g_keyCache.key);
    g_keyCache.key = key;
    g_keyCache.digest = digest;
    return xmlSecKeyDuplicate(key);
}

}  // namespace

// Parses the document, registers its ID, hangs an empty signature template under the root, lets
// xmlsec fill it in, and serialises the tree. The doc pointer is declared before the context, so
// the context, which works on the tree, is destroyed first.
QByteArray signEnvelopedLatin1(const QByteArray& utf8Document, const QString& documentId,
                               const QByteArray& pfx, const QByteArray& password) {
    ensureCryptoReady();
    std::unique_ptr<xmlDoc, Deleter<xmlDoc, xmlFreeDoc>> doc(xmlReadMemory(
        utf8Document.constData(), int(utf8Document.size()), nullptr, "UTF-8", XML_PARSE_NONET));
    if (!doc) throw SignerError(QStringLiteral("no se pudo armar el XML del documento"));
    xmlNodePtr root = xmlDocGetRootElement(doc.get());

    // The reference points at the document by its ID; without a schema the parser
    // does not know that attribute is an ID, so it is registered by hand.
    const QByteArray id = documentId.toUtf8();
    xmlNodePtr documento = xmlSecFindChild(root, BAD_CAST "Documento", BAD_CAST "http://www.sii.cl/SiiDte");
    xmlAttrPtr idAttr = documento ? xmlHasProp(documento, BAD_CAST "ID") : nullptr;
    // The ID is registered under documentId, the same text the reference URI is built from.
    // xmlAddID returns null when that ID is already taken in the document.
    if (!idAttr || !xmlAddID(nullptr, doc.get(), BAD_CAST id.constData(), idAttr)) {
        throw SignerError(QStringLiteral("no se pudo armar el XML del documento"));
    }

    xmlNodePtr signature = xmlSecTmplSignatureCreate(doc.get(), xmlSecTransformInclC14NId,
                                                     xmlSecTransformRsaSha1Id, nullptr);
    if (!signature) throw SignerError(QStringLiteral("no se pudo preparar la firma XML"));
    // From here the tree owns the signature, so a later throw frees it with the document. It
    // becomes a sibling of Documento, outside the referenced element, which is why the reference
    // needs no transform to exclude it.
    xmlAddChild(root, signature);
    const QByteArray uri = "#" + id;
    xmlNodePtr reference = xmlSecTmplSignatureAddReference(signature, xmlSecTransformSha1Id, nullptr,
                                                           BAD_CAST uri.constData(), nullptr);
    // KeyValue and the X509 certificate are added as empty nodes; signing fills them from the key,
    // so a receiver finds the public key and certificate in the document.
    xmlNodePtr keyInfo = xmlSecTmplSignatureEnsureKeyInfo(signature, nullptr);
    xmlNodePtr x509 = keyInfo ? xmlSecTmplKeyInfoAddX509Data(keyInfo) : nullptr;
    if (!reference || !keyInfo || !xmlSecTmplKeyInfoAddKeyValue(keyInfo) || !x509 ||
        !xmlSecTmplX509DataAddCertificate(x509)) {
        throw SignerError(QStringLiteral("no se pudo preparar la firma XML"));
    }

    DsigCtxPtr ctx(xmlSecDSigCtxCreate(nullptr));
    if (!ctx) throw SignerError(QStringLiteral("no se pudo preparar la firma XML"));
    // The context takes ownership and destroys the key along with itself.
    ctx->signKey = loadCertificateKey(pfx, password);
    if (!ctx->signKey) throw SignerError(QStringLiteral("no se pudo leer la clave del certificado"));
    if (xmlSecDSigCtxSign(ctx.get(), signature) < 0) {
        throw SignerError(QStringLiteral("no se pudo firmar el documento con el certificado"));
    }

    xmlChar* out = nullptr;
    int outLen = 0;
    // Changing the encoding after signing is harmless: canonical XML is digested as UTF-8 whatever
    // the file's encoding. Indenting here would break the signature, since added blanks inside
    // Documento are part of the digest.
    xmlDocDumpMemoryEnc(doc.get(), &out, &outLen, "ISO-8859-1");
    if (!out) throw SignerError(QStringLiteral("no se pudo escribir el documento firmado"));
    QByteArray latin1(reinterpret_cast<const char*>(out), outLen);
    xmlFree(out);
    return latin1;
}

}  // namespace siidte
