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

    // The stored session, or null. A stored value in the wrapped form (even one with a damaged
    // header byte) that does not open, or opens to no usable token, is no session rather than a
    // failure, and is never taken for a clear token; a token left in clear text by an earlier
    // release is accepted and stored wrapped at once, and one wrapped under the other key store's
    // key is wrapped again under the current key.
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

// A session token the program can use: 1 to 4096 printable ASCII characters without blanks. Any
// other text would fail every call it rides on (a metadata value gRPC refuses) until sign-out.
bool isUsableSessionToken(const QString& token);

}  // namespace palvenor
