#pragma once

#include "core/grpc/session_token_store.h"
#include "core/providers/container.h"

#include <memory>

namespace palvenor {

class SessionLocalDatasource;

// The call interceptor's session token: the token of SessionLocalDatasource::load(), read anew at
// every call (never the session state), so a saved session reaches calls once its keys are written.
class StoredSessionTokenStore : public api::SessionTokenStore {
public:
    explicit StoredSessionTokenStore(std::shared_ptr<SessionLocalDatasource> datasource);
    QCoro::Task<std::optional<QString>> loadToken() override;

private:
    std::shared_ptr<SessionLocalDatasource> m_datasource;
};

// Points the container's session token store at the stored session; the program's root container
// calls it once, before the first client is built.
void useStoredSessionToken(Container& container);

}  // namespace palvenor
