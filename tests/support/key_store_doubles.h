#pragma once

#include "core/security/aes_gcm.h"
#include "platform/data_protection.h"

#include <memory>
#include <optional>
#include <vector>

namespace palvenor::test {

// One fixed key, as a key store that only ever knew it.
class OneKeyStore : public ProtectionKeyStore {
public:
    explicit OneKeyStore(QByteArray key) : m_key(std::move(key)) {}
    std::optional<QByteArray> load() override { return m_key; }
    QByteArray store(const QByteArray&) override { return m_key; }

private:
    QByteArray m_key;
};

// The keyring and the key file both holding a key: new blobs get `current`, older ones may have
// been made under `other`. Counts every look-up, as each may be a keyring round trip.
class TwoKeyStore : public ProtectionKeyStore {
public:
    QByteArray current = aesgcm::randomBytes(aesgcm::kKeyBytes);
    QByteArray other = aesgcm::randomBytes(aesgcm::kKeyBytes);
    int lookups = 0;

    std::optional<QByteArray> load() override {
        ++lookups;
        return current;
    }
    QByteArray store(const QByteArray&) override {
        ++lookups;
        return current;
    }
    std::vector<QByteArray> candidates() override {
        ++lookups;
        return {current, other};
    }

    std::shared_ptr<DataProtection> underCurrentOnly() const {
        return std::make_shared<DataProtection>(std::make_shared<OneKeyStore>(current));
    }
    std::shared_ptr<DataProtection> underOtherOnly() const {
        return std::make_shared<DataProtection>(std::make_shared<OneKeyStore>(other));
    }
};

}  // namespace palvenor::test
