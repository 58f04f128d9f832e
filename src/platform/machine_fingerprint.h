#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace palvenor {

class Preferences;

// The text that identifies this installation to the server at terminal registration: a version-4
// UUID made once and kept under "device_fingerprint_fallback" in this user's preference store.
// The machine's own id is not used: two installations on one machine (two users, two data
// folders) and machines cloned from one disk image share it, and the server would take them for
// one terminal with one set of folio blocks.
class DeviceFingerprintService {
public:
    static constexpr const char* kFallbackKey = "device_fingerprint_fallback";

    explicit DeviceFingerprintService(std::shared_ptr<Preferences> preferences);

    QCoro::Task<QString> getFingerprint();
    // A terminal already registered keeps the fingerprint it registered with (an earlier release
    // sent the machine's id): it becomes this installation's stored id.
    QCoro::Task<QString> keepRegistered(QString registered);
    // The stored id, made and stored on first need.
    QCoro::Task<QString> webFallback();

private:
    std::shared_ptr<Preferences> m_preferences;
};

}  // namespace palvenor
