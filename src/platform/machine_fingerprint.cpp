#include "platform/machine_fingerprint.h"

#include "core/services/preferences.h"

#include <QFile>
#include <QUuid>

namespace palvenor {

namespace {

constexpr qint64 kMaxIdBytes = 256;

bool usable(const QByteArray& id) {
    if (id.isEmpty() || id.size() > kMaxIdBytes || id == "uninitialized") return false;
    for (const char c : id) {
        if (c < 0x21 || c > 0x7e) return false;
    }
    return true;
}

}  // namespace

QStringList defaultMachineIdPaths() {
    return {QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id")};
}

std::optional<QString> readMachineId(const QStringList& paths) {
    for (const QString& path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QByteArray id = file.read(kMaxIdBytes + 2).trimmed();
        if (usable(id)) return QString::fromLatin1(id);
    }
    return std::nullopt;
}

DeviceFingerprintService::DeviceFingerprintService(std::shared_ptr<Preferences> preferences, QStringList machineIdPaths)
    : m_preferences(std::move(preferences)), m_paths(std::move(machineIdPaths)) {}

QCoro::Task<QString> DeviceFingerprintService::getFingerprint() {
    // A missing or unreadable machine id falls back instead of failing, so registration can
    // always go ahead with an id that stays the same for this user.
    if (auto id = readMachineId(m_paths)) co_return *id;
    co_return co_await webFallback();
}

QCoro::Task<QString> DeviceFingerprintService::webFallback() {
    const QString key = QLatin1String(kFallbackKey);
    if (auto stored = m_preferences->getString(key); stored && !stored->isEmpty()) co_return *stored;
    const QString fresh = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_preferences->setString(key, fresh);
    co_return fresh;
}

}  // namespace palvenor
