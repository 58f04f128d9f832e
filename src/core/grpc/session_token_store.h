#pragma once

#include "core/providers/container.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace palvenor::api {

// Where the call interceptor reads the stored session's token at every call. The accounts
// feature implements it over its session store; the call layer knows nothing more of sessions.
// loadToken() gives the token of the stored session, or nothing when no complete session is
// stored; it must read anew every time (no caching), and a failure fails the call with status 14.
class SessionTokenStore {
public:
    virtual ~SessionTokenStore() = default;
    virtual QCoro::Task<std::optional<QString>> loadToken() = 0;
};

// A store that never has a session (until the accounts feature overrides the entry).
class NoSessionTokenStore : public SessionTokenStore {
public:
    QCoro::Task<std::optional<QString>> loadToken() override;
};

// The one session store of the process. The default holds no session and says so once in the log;
// the accounts feature replaces it (Container::overrideWith at the root, or by changing this factory).
extern Provider<SessionTokenStore> sessionTokenStoreProvider;

}  // namespace palvenor::api
