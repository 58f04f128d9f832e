#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace palvenor {

class Preferences;

// "/etc/machine-id", then "/var/lib/dbus/machine-id".
QStringList defaultMachineIdPaths();

// The machine id of the first file that reads as one, trimmed of its line end; none when no file
// exists, can be read, or holds a usable id (empty, "uninitialized", or not printable text).
std::optional<QString> readMachineId(const QStringList& paths = defaultMachineIdPaths());

// The text that identifies this machine to the server at terminal registration: the machine id,
// else a version-4 UUID made once and kept under "device_fingerprint_fallback".
class DeviceFingerprintService {
public:
    static constexpr const char* kFallbackKey = "device_fingerprint_fallback";

    explicit DeviceFingerprintService(std::shared_ptr<Preferences> preferences,
                                      QStringList machineIdPaths = defaultMachineIdPaths());

    QCoro::Task<QString> getFingerprint();
    // The stored fallback, made and stored on first need.
    QCoro::Task<QString> webFallback();

private:
    std::shared_ptr<Preferences> m_preferences;
    QStringList m_paths;
};

}  // namespace palvenor
