/*
 * Answers each request for the call token by loading the stored session and handing out its token,
 * or nullopt when no session loads, and installs that reader in the container.
 */
#include "features/auth/data/stored_session_token_store.h"

#include "features/auth/data/session_local_datasource.h"

namespace palvenor {

StoredSessionTokenStore::StoredSessionTokenStore(std::shared_ptr<SessionLocalDatasource> datasource)
    : m_datasource(std::move(datasource)) {}

QCoro::Task<std::optional<QString>> StoredSessionTokenStore::loadToken() {
    // The coroutine keeps its own reference, so the datasource outlives the wait.
    auto datasource = m_datasource;
    auto load = datasource->load();
    const AuthSessionPtr session = co_await load;
    if (!session) co_return std::nullopt;
    co_return std::optional<QString>(session->sessionToken());
}

void useStoredSessionToken(Container& container) {
    container.overrideWith(api::sessionTokenStoreProvider, [](Container& c) {
        return std::shared_ptr<api::SessionTokenStore>(
            std::make_shared<StoredSessionTokenStore>(c.readShared(sessionLocalDatasourceProvider)));
    });
}

}  // namespace palvenor
