#pragma once

#include "core/async/lifetime.h"
#include "core/providers/container.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <stdexcept>

class QDebug;

namespace palvenor {

class DeviceKeyStore;

// The clear certificate material: the PKCS#12 file in standard Base64 and its password.
struct SigningMaterial {
    QString pfxB64;
    QString password;
};

// Debug output names the fields only; the material itself never reaches a log.
QDebug operator<<(QDebug debug, const SigningMaterial& material);

// Why the vault cannot seal or open, in Spanish, as shown to the user.
class SigningMaterialUnavailable : public std::runtime_error {
public:
    explicit SigningMaterialUnavailable(const QString& reason);
    QString reason() const { return m_reason; }

private:
    QString m_reason;
};

namespace detail {
// One load of the device key, shared by every caller that arrives while it runs.
class PendingKeyLoad : public QObject {
    Q_OBJECT
public:
    bool done = false;
    QByteArray key;
    std::exception_ptr error;
Q_SIGNALS:
    void finished();
};
}  // namespace detail

// Seals the certificate material with AES-256-GCM under the device key, bound to the
// organisation: "v1:" + Base64(nonce | ciphertext | tag), the organisation id as associated data.
class SigningMaterialVault {
public:
    static constexpr const char* kPrefix = "v1:";

    explicit SigningMaterialVault(std::shared_ptr<DeviceKeyStore> keyStore);
    ~SigningMaterialVault();

    // May create the device key.
    QCoro::Task<QString> seal(QString orgId, SigningMaterial material);
    // Never creates a key.
    QCoro::Task<SigningMaterial> open(QString orgId, QString sealed);
    // False when open fails with SigningMaterialUnavailable; other failures pass through.
    QCoro::Task<bool> canOpen(QString orgId, QString sealed);
    // False on a terminal without a secure key store: material can then be neither sealed nor opened.
    bool hasKeyStore() const { return bool(m_keyStore); }
    // Ends with its container: a wait for the key then never resumes into it.
    void tieTo(const LifeToken& owner) { m_life.tieTo(owner); }

    // The compact JSON plaintext, "pfx_b64" first, then "password" (exposed for tests).
    static QByteArray plaintextFor(const SigningMaterial& material);

private:
    QCoro::Task<QByteArray> resolveKey(bool create);

    std::shared_ptr<DeviceKeyStore> m_keyStore;
    std::shared_ptr<detail::PendingKeyLoad> m_load;
    Lifetime m_life;
};

extern Provider<SigningMaterialVault> signingMaterialVaultProvider;

}  // namespace palvenor
