/*
 * Authenticated encryption over OpenSSL's EVP interface, for callers that keep the key and supply
 * a new nonce per message. Encrypting and decrypting follow the same order: sizes checked, cipher
 * chosen, nonce length set, key and nonce loaded, associated data fed, then the text. They part at
 * the end, where one appends the tag and the other demands it. Library failures throw, while a
 * message that does not authenticate comes back as none. No state is kept between calls.
 */
#include "core/security/aes_gcm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace palvenor::aesgcm {

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx newContext() {
    // The deleter travels with the pointer, so the context is freed on every later throw or early
    // return.
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) throw CryptoError("AES-GCM: no cipher context");
    return ctx;
}

// The exact lengths matter because OpenSSL gets bare pointers to key and nonce and reads as many
// bytes as the cipher needs; a shorter array would be read past its end.
void checkSizes(const QByteArray& key, const QByteArray& nonce) {
    if (key.size() != kKeyBytes) throw CryptoError("AES-GCM: key must be 32 bytes");
    if (nonce.size() != kNonceBytes) throw CryptoError("AES-GCM: nonce must be 12 bytes");
}

const unsigned char* bytes(const QByteArray& a) {
    return reinterpret_cast<const unsigned char*>(a.constData());
}

}  // namespace

QByteArray encrypt(const QByteArray& key, const QByteArray& nonce, const QByteArray& plaintext,
                   const QByteArray& associatedData) {
    checkSizes(key, nonce);
    CipherCtx ctx = newContext();
    int len = 0;
    // Cipher first, then nonce length, then key and nonce: the length can be set only once the
    // cipher is known, and must stand before the nonce is read.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1) {
        throw CryptoError("AES-GCM: encrypt init failed");
    }
    // A null output pointer marks the input as associated data: authenticated, not encrypted. It
    // must go in before any text.
    if (!associatedData.isEmpty() &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(associatedData), int(associatedData.size())) != 1) {
        throw CryptoError("AES-GCM: associated data rejected");
    }
    // Room for text and tag together: 100 bytes of plaintext give 116.
    QByteArray out(plaintext.size() + kTagBytes, Qt::Uninitialized);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    int written = 0;
    if (!plaintext.isEmpty()) {
        if (EVP_EncryptUpdate(ctx.get(), o, &len, bytes(plaintext), int(plaintext.size())) != 1) {
            throw CryptoError("AES-GCM: encrypt failed");
        }
        written = len;
    }
    // GCM adds no padding, so this writes no bytes, but it completes the tag, which can be read
    // only afterwards.
    if (EVP_EncryptFinal_ex(ctx.get(), o + written, &len) != 1) throw CryptoError("AES-GCM: encrypt final failed");
    written += len;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, o + written) != 1) {
        throw CryptoError("AES-GCM: no tag");
    }
    out.resize(written + kTagBytes);
    return out;
}

std::optional<QByteArray> decrypt(const QByteArray& key, const QByteArray& nonce,
                                  const QByteArray& ciphertextAndTag, const QByteArray& associatedData) {
    checkSizes(key, nonce);
    // Exactly 16 bytes is still valid input: a tag over an empty plaintext, with ctLen 0.
    if (ciphertextAndTag.size() < kTagBytes) return std::nullopt;
    const qsizetype ctLen = ciphertextAndTag.size() - kTagBytes;
    QByteArray tag = ciphertextAndTag.right(kTagBytes);
    CipherCtx ctx = newContext();
    int len = 0;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1) {
        throw CryptoError("AES-GCM: decrypt init failed");
    }
    if (!associatedData.isEmpty() &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(associatedData), int(associatedData.size())) != 1) {
        throw CryptoError("AES-GCM: associated data rejected");
    }
    QByteArray out(ctLen, Qt::Uninitialized);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    int written = 0;
    if (ctLen > 0) {
        if (EVP_DecryptUpdate(ctx.get(), o, &len, bytes(ciphertextAndTag), int(ctLen)) != 1) {
            wipe(out);
            return std::nullopt;
        }
        written = len;
    }
    // The expected tag must be in place before the final call, which does the comparing.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1) {
        throw CryptoError("AES-GCM: tag rejected");
    }
    // The plaintext counts only once the tag verifies; before that it is thrown away.
    if (EVP_DecryptFinal_ex(ctx.get(), o + written, &len) != 1) {
        wipe(out);
        return std::nullopt;
    }
    out.resize(written + len);
    return out;
}

QByteArray randomBytes(int count) {
    QByteArray out(count, Qt::Uninitialized);
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1) {
        throw CryptoError("secure random source failed");
    }
    return out;
}

void wipe(QByteArray& bytes) {
    // data() detaches a shared array first, so the zeros land in this array alone and other
    // holders keep their bytes. The length stays as it was.
    if (!bytes.isEmpty()) OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
}

}  // namespace palvenor::aesgcm
