#include "features/auth/domain/session_notifier.h"

#include "core/async/tasks.h"
#include "features/auth/data/session_local_datasource.h"

#include <QPointer>
#include <QTimer>

namespace palvenor {

SessionNotifier::SessionNotifier(std::shared_ptr<SessionLocalDatasource> datasource, QObject* parent)
    : StateHolder<SessionState>(SessionState::loading(), parent), m_datasource(std::move(datasource)) {
    // The stored session is read on the event loop, not in here (the read itself never waits):
    // the first reader finds the holder loading and hears the stored session as a change, so a
    // restart while signed in starts the organisation's work like a sign-in does.
    QTimer::singleShot(0, this, [this] { startDetached(build()); });
}

QCoro::Task<void> SessionNotifier::build() {
    QPointer<SessionNotifier> self(this);
    auto datasource = m_datasource;
    SessionState next;
    try {
        next = SessionState::data(co_await datasource->load());
    } catch (const std::exception& e) {
        next = SessionState::error(QString::fromUtf8(e.what()));
    }
    if (!self) co_return;
    // A save or clear that finished first already holds the newer truth.
    if (state().isLoading()) setState(std::move(next));
}

QCoro::Task<void> SessionNotifier::save(AuthSessionPtr session) {
    QPointer<SessionNotifier> self(this);
    auto datasource = m_datasource;
    co_await datasource->save(session);
    if (self) setState(SessionState::data(std::move(session)));
}

QCoro::Task<void> SessionNotifier::clear() {
    setState(SessionState::data(nullptr));
    auto datasource = m_datasource;
    co_await datasource->clear();
}

AuthSessionPtr SessionNotifier::session() const {
    if (const AuthSessionPtr* s = state().valueOrNull()) return *s;
    return nullptr;
}

Provider<SessionNotifier> sessionProvider("sessionProvider", [](Container& c) {
    return std::make_shared<SessionNotifier>(c.readShared(sessionLocalDatasourceProvider));
});

}  // namespace palvenor
