#pragma once

#include "core/providers/async_value.h"
#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "features/auth/domain/auth_session.h"
#include "features/device/domain/store_entity.h"
#include "features/reports/domain/sales_period.h"

#include <QDateTime>
#include <QList>

#include <qcoro/qcorotask.h>

#include <functional>

namespace palvenor {

// Where the reports read the current time (tests put a fixed clock here).
struct ReportClock {
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    QDate today() const { return now().date(); }
};
extern Provider<ReportClock> reportClockProvider;

// The report scope of the whole program: this month and every shop at first.
class SalesScopeNotifier : public StateHolder<SalesScope> {
    Q_OBJECT
public:
    explicit SalesScopeNotifier(std::shared_ptr<ReportClock> clock, QObject* parent = nullptr);

    SalesScope setPreset(SalesPeriodPreset preset);
    SalesScope setCustom(const QDate& from, const QDate& to);
    SalesScope setStore(const QString& storeId);
    // A different user or organisation starts again from this month and every shop.
    void followSession(const AuthSessionPtr& session);

private:
    std::shared_ptr<ReportClock> m_clock;
    QString m_userId;
    QString m_orgId;
    bool m_seenSession = false;
};
extern Provider<SalesScopeNotifier> salesScopeProvider;

// The current session once it has been read (null for none).
QCoro::Task<AuthSessionPtr> awaitReportSession(Container& container);

// The organisation's shops for the shop picker; an empty list without a session. Errors raise.
QCoro::Task<QList<StoreEntity>> loadSalesStores(Container& container);

}  // namespace palvenor
