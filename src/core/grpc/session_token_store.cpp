/*
 * Supplies the fallback token store, which answers each lookup with no token, and the provider
 * that builds it.
 */
#include "core/grpc/session_token_store.h"

#include "core/diagnostics/app_logger.h"

#include <atomic>

namespace palvenor::api {

QCoro::Task<std::optional<QString>> NoSessionTokenStore::loadToken() {
    co_return std::nullopt;
}

Provider<SessionTokenStore> sessionTokenStoreProvider("sessionTokenStoreProvider", [](Container&) {
    // exchange returns the previous value, so just the first build in the process logs, even when
    // containers build stores concurrently.
    static std::atomic_bool told{false};
    if (!told.exchange(true)) {
        AppLogger::warn(QStringLiteral("grpc"),
                        QStringLiteral("no session store is wired: calls go without a session token"));
    }
    return std::make_shared<NoSessionTokenStore>();
});

}  // namespace palvenor::api
