#pragma once

#include "core/providers/container.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace palvenor {

class DataProtection;

// A failed wrap or unwrap of the terminal's secrets.
class DeviceKeyStoreException : public std::runtime_error {
public:
    explicit DeviceKeyStoreException(const QString& message);
    QString message() const { return m_message; }

private:
    QString m_message;
};

// Where the terminal's own key lives. read() answers none when no key was ever written.
class DeviceKeyStore {
public:
    virtual ~DeviceKeyStore() = default;
    virtual QCoro::Task<std::optional<QByteArray>> read() = 0;
    virtual QCoro::Task<void> write(QByteArray bytes) = 0;
};

// The device key in "device_key.dpapi" of the support folder, wrapped by the per-user data
// protection; the same wrap serves the stored session token. Keeps nothing in memory.
class DpapiDeviceKeyStore : public DeviceKeyStore {
public:
    static constexpr const char* kFileName = "device_key.dpapi";

    // supportDir empty: the program's support folder, looked up at every call.
    explicit DpapiDeviceKeyStore(std::shared_ptr<DataProtection> protection, QString supportDir = {});

    // The unwrapped bytes of the key file, of any length; none when there is no file.
    // An unwrap failure is a DeviceKeyStoreException; file errors pass as they are. A file that
    // opened only under the other key store's key is written again under the current key.
    QCoro::Task<std::optional<QByteArray>> read() override;
    // Wraps the bytes and replaces the key file through "<file>.tmp", flushed to disk first,
    // so an interrupted write leaves the previous key file whole.
    QCoro::Task<void> write(QByteArray bytes) override;

    QByteArray protectData(const QByteArray& bytes);
    // underOtherKey: see DataProtection::unprotectData (the caller stores the bytes wrapped anew).
    QByteArray unprotectData(const QByteArray& bytes, bool* underOtherKey = nullptr);

    QString keyFilePath() const;

private:
    QByteArray transform(const QByteArray& bytes, bool protect, bool* underOtherKey = nullptr);

    std::shared_ptr<DataProtection> m_protection;
    QString m_supportDir;
};

// The terminal's key store. Consumers handle a null store (no secure store on this terminal).
extern Provider<DeviceKeyStore> deviceKeyStoreProvider;

}  // namespace palvenor
