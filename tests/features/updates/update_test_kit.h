/*
 * Makes what the update tests feed to the code under test: Ed25519 keys, feed JSON with its
 * detached signature, tar archives and files on disk. A typical test builds a feed with feedWith,
 * signs exactly those bytes with signatureFile and pins publicBase64. Any change to the feed after
 * signing breaks the pair.
 */
#pragma once

// Signing keys, signed feeds and tar packages for the update path's tests.

#include "features/updates/domain/release_feed.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <vector>

namespace palvenor::update_test_kit {

// An Ed25519 key pair made for one test.
class SigningKey {
public:
    SigningKey() {
        // m_key starts as null, which tells EVP_PKEY_keygen to allocate the key itself. Each
        // object gets its own random pair.
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &m_key);
        EVP_PKEY_CTX_free(ctx);
    }
    // The key a PEM file holds (the build folder's development feed key); none when unreadable.
    static std::unique_ptr<SigningKey> fromPemFile(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return nullptr;
        const QByteArray pem = file.readAll();
        // The BIO reads from pem's memory without copying it, so pem must live until the BIO is
        // freed.
        BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
        EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        if (!key) return nullptr;
        // Hands the key to the object, which frees it. The constructor is private, so
        // std::make_unique could not call it.
        return std::unique_ptr<SigningKey>(new SigningKey(key));
    }
    ~SigningKey() { EVP_PKEY_free(m_key); }
    // A copy would hold the same pointer, and both destructors would free it.
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    // Encodes the bare 32-byte public key, without any PEM or DER wrapping.
    QString publicBase64() const {
        unsigned char raw[32];
        size_t len = sizeof raw;
        EVP_PKEY_get_raw_public_key(m_key, raw, &len);
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(raw), 32).toBase64());
    }

    QByteArray sign(const QByteArray& message) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // No digest is named because Ed25519 hashes the message itself; it also has to be signed
        // in one call, with no separate update steps.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, m_key);
        unsigned char sig[64];
        size_t len = sizeof sig;
        EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(message.constData()),
                       static_cast<size_t>(message.size()));
        EVP_MD_CTX_free(ctx);
        return QByteArray(reinterpret_cast<const char*>(sig), 64);
    }

    // The detached signature file for these feed bytes.
    QByteArray signatureFile(const QString& keyId, const QByteArray& feed) const {
        // The id goes into the JSON without escaping, so it must not hold quotes or backslashes.
        return "{\"keyId\": \"" + keyId.toUtf8() + "\", \"signature\": \"" + sign(feed).toBase64() + "\"}";
    }

private:
    explicit SigningKey(EVP_PKEY* key) : m_key(key) {}
    EVP_PKEY* m_key = nullptr;
};

// Writes the values unescaped and in the given order. An empty list still gives valid JSON with an
// empty Assets array.
inline QByteArray feedWith(const QList<updates::FeedAsset>& assets) {
    QByteArray out = "{\n  \"Assets\": [";
    for (qsizetype i = 0; i < assets.size(); ++i) {
        const auto& a = assets[i];
        out += (i ? ",\n    " : "\n    ");
        out += "{\"PackageId\": \"Palvenor\", \"Version\": \"" + a.version.toUtf8() + "\", \"Type\": \"" +
               a.type.toUtf8() + "\", \"FileName\": \"" + a.fileName.toUtf8() + "\", \"SHA256\": \"" +
               a.sha256.toUtf8() + "\"}";
    }
    out += "\n  ]\n}\n";
    return out;
}

inline QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// One entry of a test package.
struct TarEntry {
    QByteArray path;
    QByteArray content;  // a regular file's bytes
    int mode = 0644;
    // When set, content and mode are ignored.
    QByteArray symlinkTo;  // makes it a symbolic link
};

// A ustar/pax archive of the entries, written as given (no path cleaning).
inline QByteArray makeTar(const std::vector<TarEntry>& entries) {
    archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    // The whole archive, with headers and padding, has to fit in this 1 MiB, as the buffer does
    // not grow.
    std::vector<char> buffer(1 << 20);
    size_t used = 0;
    archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
    for (const TarEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.constData());
        if (!e.symlinkTo.isEmpty()) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.symlinkTo.constData());
            archive_entry_set_perm(entry, 0777);
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, e.mode);
            // The size is part of the header, so it must be set before the header is written.
            archive_entry_set_size(entry, e.content.size());
        }
        archive_write_header(a, entry);
        if (e.symlinkTo.isEmpty()) archive_write_data(a, e.content.constData(), static_cast<size_t>(e.content.size()));
        archive_entry_free(entry);
    }
    // Closing writes out the end of the archive, so used holds the final length only from here on.
    archive_write_close(a);
    archive_write_free(a);
    return QByteArray(buffer.data(), static_cast<qsizetype>(used));
}

// Replaces an existing file but does not create folders; false means the file would not open or
// not all bytes were taken.
inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

}  // namespace palvenor::update_test_kit
