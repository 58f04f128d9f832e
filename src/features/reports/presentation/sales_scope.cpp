/*
 * Holds the period and shop that the reports share, and supplies coroutines that wait for the
 * session and fetch the shops. The setters build a new scope from the current state, publish it
 * with setState() and return the result. The provider feeds the session into followSession() once
 * at creation and again on each change.
 */
#include "features/reports/presentation/sales_scope.h"

#include "core/async/signal_wait.h"
#include "features/auth/domain/session_notifier.h"
#include "features/device/data/device_grpc_datasource.h"

#include <QPointer>

namespace palvenor {

Provider<ReportClock> reportClockProvider("reportClockProvider",
                                          [](Container&) { return std::make_shared<ReportClock>(); });

// The base class is initialised before m_clock, so clock->today() runs before the pointer is moved
// away; clock must not be null.
SalesScopeNotifier::SalesScopeNotifier(std::shared_ptr<ReportClock> clock, QObject* parent)
    : StateHolder<SalesScope>(SalesScope{SalesPeriod::preset(SalesPeriodPreset::thisMonth, clock->today()), {}},
                              parent),
      m_clock(std::move(clock)) {}

SalesScope SalesScopeNotifier::setPreset(SalesPeriodPreset preset) {
    setState(state().withPeriod(SalesPeriod::preset(preset, m_clock->today())));
    return state();
}

SalesScope SalesScopeNotifier::setCustom(const QDate& from, const QDate& to) {
    setState(state().withPeriod(SalesPeriod::custom(from, to)));
    return state();
}

SalesScope SalesScopeNotifier::setStore(const QString& storeId) {
    setState(state().withStore(storeId));
    return state();
}

void SalesScopeNotifier::followSession(const AuthSessionPtr& session) {
    const QString userId = session ? session->userId() : QString();
    const QString orgId = session ? session->orgId() : QString();
    if (!session) return;  // signing out keeps the scope; the next user decides
    // The first session only records its ids. User A signing out and back in keeps the scope,
    // while user B, or A in another organisation, resets it.
    if (m_seenSession && (userId != m_userId || orgId != m_orgId)) {
        setState(SalesScope{SalesPeriod::preset(SalesPeriodPreset::thisMonth, m_clock->today()), {}});
    }
    m_seenSession = true;
    m_userId = userId;
    m_orgId = orgId;
}

Provider<SalesScopeNotifier> salesScopeProvider("salesScopeProvider", [](Container& c) {
    auto notifier = std::make_shared<SalesScopeNotifier>(c.readShared(reportClockProvider));
    SessionNotifier& sessions = c.read(sessionProvider);
    // Records a session that is already present; otherwise the next user would count as the first
    // and inherit the scope.
    notifier->followSession(sessions.session());
    QPointer<SessionNotifier> source(&sessions);
    // The notifier is the connection's context object, so the connection ends with it and raw
    // cannot dangle.
    QObject::connect(&sessions, &StateHolderBase::changed, notifier.get(), [raw = notifier.get(), source] {
        if (source) raw->followSession(source->session());
    });
    return notifier;
});

QCoro::Task<AuthSessionPtr> awaitReportSession(Container& container) {
    QPointer<SessionNotifier> sessions(&container.read(sessionProvider));
    // A change need not mean that loading has ended, so the state and the pointer are tested again
    // after each signal.
    while (sessions && sessions->state().isLoading()) {
        co_await awaitSignal(sessions.data(), &StateHolderBase::changed);
    }
    co_return sessions ? sessions->session() : AuthSessionPtr{};
}

QCoro::Task<QList<StoreEntity>> loadSalesStores(Container& container) {
    const AuthSessionPtr session = co_await awaitReportSession(container);
    if (!session || session->orgId().isEmpty()) co_return QList<StoreEntity>{};
    // The shared pointer stays in the coroutine frame and keeps the data source alive until the
    // request ends.
    auto stores = container.readShared(storeGrpcProvider);
    auto task = stores->getStoresByOrg();
    co_return co_await std::move(task);
}

}  // namespace palvenor
