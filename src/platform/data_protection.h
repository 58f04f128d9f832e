#pragma once

#include "core/providers/container.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace palvenor {

// The per-user wrap of small secrets (device key, session token): AES-256-GCM under a key that
// only this user can reach. Blob: "PV", a version byte, a 12-byte nonce, the ciphertext and the
// 16-byte tag; the header and the fixed entropy label are the associated data, so any change to
// the blob, the label or the key fails the tag.
class DataProtectionError : public std::runtime_error {
public:
    enum class Kind {
        MissingKey,  // no key to unwrap with (never created, or the key store lost it)
        Rejected,    // the tag does not verify: altered bytes, another key or another label
        BadFormat,   // not a blob of this layer (wrong header, version or length)
        KeyStore,    // the key store failed (file system, keyring)
        Crypto,      // the cipher or the random source failed
    };
    DataProtectionError(Kind kind, const QString& detail);
    Kind kind() const { return m_kind; }
    QString detail() const { return m_detail; }

private:
    Kind m_kind;
    QString m_detail;
};

// Where the wrap key lives. Implementations throw DataProtectionError(KeyStore) when the store
// cannot be used, and answer none when it works but holds no key.
class ProtectionKeyStore {
public:
    virtual ~ProtectionKeyStore() = default;
    // The key new blobs are wrapped with.
    virtual std::optional<QByteArray> load() = 0;
    // Stores a newly made key and answers the key stored afterwards: when another process
    // created one first, that one wins.
    virtual QByteArray store(const QByteArray& key) = 0;
    // Every key that may open an existing blob, the current one first.
    virtual std::vector<QByteArray> candidates();
};

// The key as 32 raw bytes in a file only this user may read (0600). Created with that mode from
// the start and never replaced once it exists; a file that others may read, or that another user
// owns, is refused.
class FileProtectionKeyStore : public ProtectionKeyStore {
public:
    explicit FileProtectionKeyStore(QString path);
    std::optional<QByteArray> load() override;
    QByteArray store(const QByteArray& key) override;
    QString path() const { return m_path; }

    // "<support>/data_protection.key"
    static QString defaultPath();

private:
    QString m_path;
};

// The key as a secret of the freedesktop Secret Service (schema "org.palvenor.DataProtection")
// through libsecret. Never prompts: a locked keyring counts as holding nothing and refuses to
// store. Every call gives up after the time-out.
class SecretServiceProtectionKeyStore : public ProtectionKeyStore {
public:
    explicit SecretServiceProtectionKeyStore(int timeoutMs = 3000);
    // True when a session bus is reachable and a Secret Service answers on it; asked once.
    bool available();
    std::optional<QByteArray> load() override;
    QByteArray store(const QByteArray& key) override;

    // A session bus address is known (environment or the per-user bus socket).
    static bool sessionBusConfigured();

private:
    bool libraryOpens();

    int m_timeoutMs;
    std::optional<bool> m_available;
};

// The program's key store: the keyring where one answers, otherwise the key file. A key already
// in the file keeps serving after a keyring appears, and blobs made under either key still open.
class PreferredProtectionKeyStore : public ProtectionKeyStore {
public:
    PreferredProtectionKeyStore(std::shared_ptr<SecretServiceProtectionKeyStore> keyring,
                                std::shared_ptr<FileProtectionKeyStore> file);
    std::optional<QByteArray> load() override;
    QByteArray store(const QByteArray& key) override;
    std::vector<QByteArray> candidates() override;

private:
    std::optional<QByteArray> fromKeyring();
    // Logs, once, that without a keyring the key file serves.
    void noteNoKeyring();
    std::shared_ptr<SecretServiceProtectionKeyStore> m_keyring;
    std::shared_ptr<FileProtectionKeyStore> m_file;
    bool m_noKeyringNoted = false;
};

class DataProtection {
public:
    static constexpr char kMagic0 = 'P';
    static constexpr char kMagic1 = 'V';
    static constexpr char kVersion = 1;
    static constexpr int kHeaderBytes = 3;
    static constexpr int kMinBlobBytes = kHeaderBytes + 12 + 16;

    // The fixed 19-character entropy label of every wrap of the program. A build setting;
    // changing it makes every stored blob unreadable.
    static QByteArray defaultEntropy();

    explicit DataProtection(std::shared_ptr<ProtectionKeyStore> keys, QByteArray entropy = defaultEntropy());

    // Wraps the bytes; makes and stores the key on first need.
    QByteArray protectData(const QByteArray& plain);
    // Unwraps a blob of protectData; never makes a key. Throws DataProtectionError. When the blob
    // opened only under another key than the one new blobs get (the keyring's and the key file's
    // differ), *underOtherKey is set: the owner should store it again, wrapped anew, so it stops
    // depending on the other store.
    QByteArray unprotectData(const QByteArray& blob, bool* underOtherKey = nullptr);

    // True when the bytes carry this layer's header and length (they may still fail to unwrap).
    static bool looksProtected(const QByteArray& blob);

private:
    QByteArray keyForProtect();

    std::shared_ptr<ProtectionKeyStore> m_keys;
    QByteArray m_entropy;
    std::mutex m_mutex;
    // Guarded by m_mutex. The key store is asked at most once for each: the current key (read or
    // made) and the other keys that may open older blobs, so no unwrap repeats a keyring look-up.
    std::optional<QByteArray> m_key;
    std::vector<QByteArray> m_otherKeys;
    bool m_candidatesRead = false;
};

// The program's wrap: keyring, else the key file in the support folder. Tests override it with
// a FileProtectionKeyStore in their temporary folder.
extern Provider<DataProtection> dataProtectionProvider;

}  // namespace palvenor
