#pragma once

#include "core/providers/async_value.h"
#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "features/auth/domain/auth_session.h"
#include "features/settings/domain/org_entities.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace palvenor {

class AppDatabase;
class GetOrganization;
class SessionNotifier;

namespace db {
class LiveQueryBase;
}

// Follows one value of the signed-in organisation's local issuer row: loading until the session
// is known, the default without an organisation, otherwise every new value of the row (a live
// query, so the selling page follows a change without a restart). Restarts whenever the
// session's organisation changes. A failed read before any value counts as an error; readers
// use current(), which falls back to the default.
template <class T>
class OrgConfigNotifier : public StateHolder<AsyncValue<T>> {
public:
    // Starts the live query of the organisation's value; it reports through the callbacks.
    using Follow = std::function<std::unique_ptr<db::LiveQueryBase>(
        const QString& orgId, std::function<void(T)> onValue, std::function<void(QString)> onError)>;

    OrgConfigNotifier(std::shared_ptr<SessionNotifier> session, Follow follow, T fallback);
    ~OrgConfigNotifier() override;

    // The value, or the default while loading or after a failed read.
    T current() const;
    // The value once known (the default when reading it failed).
    QCoro::Task<T> value();

private:
    void onSession();

    std::shared_ptr<SessionNotifier> m_session;
    Follow m_follow;
    T m_fallback;
    std::optional<QString> m_orgId;  // none until the session is known
    std::unique_ptr<db::LiveQueryBase> m_query;
};

using PosLayoutNotifier = OrgConfigNotifier<PosLayout>;
using OrgSellsNotifier = OrgConfigNotifier<OrgSells>;
using ScaleEncodingNotifier = OrgConfigNotifier<ScaleEncoding>;
// The VAT percent: 19 without an organisation or row, or when the row's rate is not above 0.
using OrgTaxRateNotifier = OrgConfigNotifier<double>;

extern template class OrgConfigNotifier<PosLayout>;
extern template class OrgConfigNotifier<OrgSells>;
extern template class OrgConfigNotifier<ScaleEncoding>;
extern template class OrgConfigNotifier<double>;

// Live for the life of the process; each follows the issuer row of the session's organisation.
extern Provider<PosLayoutNotifier> posLayoutProvider;          // cafe by default
extern Provider<OrgSellsNotifier> orgSellsProvider;            // products by default
extern Provider<ScaleEncodingNotifier> scaleEncodingProvider;  // price by default
// Follows the row too (not only the session): a configuration pull or the mirror writing the
// row changes it at once.
extern Provider<OrgTaxRateNotifier> orgTaxRatePctProvider;

// The organisation of the session from the server: loading, then the organisation, none without
// an organisation, or the error. Recomputed on every change of the session and on invalidate()
// (the company page calls it after a save).
class CurrentOrgNotifier : public StateHolder<AsyncValue<std::optional<OrgEntity>>> {
public:
    CurrentOrgNotifier(std::shared_ptr<SessionNotifier> session, std::shared_ptr<GetOrganization> getOrganization,
                       QObject* parent = nullptr);

    void invalidate();
    // The organisation once computed; the failure of the call is raised.
    QCoro::Task<std::optional<OrgEntity>> loaded();

private:
    void onSession();
    QCoro::Task<void> compute(quint64 generation, QString orgId);

    std::shared_ptr<SessionNotifier> m_session;
    std::shared_ptr<GetOrganization> m_getOrganization;
    AuthSessionPtr m_seen;
    bool m_seenKnown = false;
    quint64 m_generation = 0;
};

extern Provider<CurrentOrgNotifier> currentOrgProvider;

}  // namespace palvenor
