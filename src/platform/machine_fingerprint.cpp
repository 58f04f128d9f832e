/*
 * Hands out one stored id: an empty registered value and getFingerprint both end in webFallback,
 * which creates a UUID only when the store holds nothing usable.
 */
#include "platform/machine_fingerprint.h"

#include "core/services/preferences.h"

#include <QUuid>

namespace palvenor {

DeviceFingerprintService::DeviceFingerprintService(std::shared_ptr<Preferences> preferences)
    : m_preferences(std::move(preferences)) {}

QCoro::Task<QString> DeviceFingerprintService::getFingerprint() { co_return co_await webFallback(); }

QCoro::Task<QString> DeviceFingerprintService::keepRegistered(QString registered) {
    if (registered.isEmpty()) co_return co_await webFallback();
    const QString key = QLatin1String(kFallbackKey);
    // An absent key compares unequal too, so it is written; an equal value skips the write.
    if (m_preferences->getString(key) != registered) m_preferences->setString(key, registered);
    co_return registered;
}

QCoro::Task<QString> DeviceFingerprintService::webFallback() {
    const QString key = QLatin1String(kFallbackKey);
    // An empty stored string counts as missing.
    if (auto stored = m_preferences->getString(key); stored && !stored->isEmpty()) co_return *stored;
    const QString fresh = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_preferences->setString(key, fresh);
    co_return fresh;
}

}  // namespace palvenor
