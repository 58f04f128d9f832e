#pragma once

#include "core/providers/async_value.h"
#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "features/auth/domain/auth_session.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace palvenor {

class SessionLocalDatasource;

using SessionState = AsyncValue<AuthSessionPtr>;

// The observable session: loading until the stored session is read once, then data (a session,
// or null for none), or error when that first read failed. Never returns to loading. The read
// starts on the next turn of the event loop, so whoever creates the holder sees it loading and
// can listen before the stored session arrives.
class SessionNotifier : public StateHolder<SessionState> {
public:
    explicit SessionNotifier(std::shared_ptr<SessionLocalDatasource> datasource, QObject* parent = nullptr);

    // Publishes only after every key is written, so whoever reacts finds the new token stored.
    QCoro::Task<void> save(AuthSessionPtr session);
    // Publishes none first, then removes the keys.
    QCoro::Task<void> clear();

    // The current session, or null (also while loading or after a failed load).
    AuthSessionPtr session() const;

private:
    QCoro::Task<void> build();

    std::shared_ptr<SessionLocalDatasource> m_datasource;
};

extern Provider<SessionNotifier> sessionProvider;

}  // namespace palvenor
