#pragma once

#include "core/providers/container.h"
#include "features/auth/domain/auth_session.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace palvenor {

class DpapiDeviceKeyStore;
class Preferences;

// The signed-in session in the preference store. The token is kept only wrapped: the value under
// "session_token" is the Base64 of the data-protection wrap of its UTF-8 bytes.
class SessionLocalDatasource {
public:
    SessionLocalDatasource(std::shared_ptr<Preferences> preferences, std::shared_ptr<DpapiDeviceKeyStore> keyStore);

    // The stored session, or null. A stored token that cannot be unwrapped signs the user out
    // (null) rather than failing; a token left in clear text by an earlier release is accepted
    // and stored wrapped at once.
    QCoro::Task<AuthSessionPtr> load();
    // Wraps the token first (a wrap failure writes nothing), then writes every key in order.
    QCoro::Task<void> save(AuthSessionPtr session);
    // Removes the session's keys and nothing else.
    QCoro::Task<void> clear();

private:
    std::shared_ptr<Preferences> m_preferences;
    std::shared_ptr<DpapiDeviceKeyStore> m_keyStore;
};

extern Provider<SessionLocalDatasource> sessionLocalDatasourceProvider;

}  // namespace palvenor
