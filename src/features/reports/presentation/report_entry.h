#pragma once

#include "core/async/tasks.h"
#include "core/providers/async_value.h"
#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "core/widgets/shared/latest_request.h"
#include "features/reports/data/report_grpc_datasource.h"
#include "features/reports/domain/report_exceptions.h"
#include "features/reports/presentation/sales_scope.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>

namespace palvenor {

// What a report view shows: the last outcome, and whether a newer fetch is running meanwhile.
template <class T>
struct ReportLoad {
    AsyncValue<T> value;
    bool fetching = false;
};

// One report call for the current scope, owned by the view that shows it (so it goes with the
// view). Checks the session first ("Sesión sin organización."), then calls the data source. Only
// the answer to the latest fetch is kept; an earlier one arriving late is dropped.
template <class T>
class ReportEntry : public StateHolder<ReportLoad<T>> {
public:
    using Fetch = std::function<QCoro::Task<T>(ReportGrpcDatasource&, SalesScope)>;

    ReportEntry(Container& container, Fetch fetch, QString otherErrorText, QObject* parent = nullptr)
        : StateHolder<ReportLoad<T>>(ReportLoad<T>{}, parent),
          m_container(container),
          m_fetch(std::move(fetch)),
          m_otherErrorText(std::move(otherErrorText)) {}

    // keepShown: a refresh keeps the shown value until the new one arrives; a scope change does not.
    void refetch(bool keepShown) {
        const auto ticket = m_latest.next();
        ReportLoad<T> next = this->state();
        next.fetching = true;
        if (!keepShown || next.value.hasError()) next.value = AsyncValue<T>::loading();
        this->setState(std::move(next));
        startDetached(run(QPointer<ReportEntry>(this), ticket));
    }

    // Follows the program's report scope: a change fetches again from scratch.
    void followScope() {
        QObject::connect(&m_container.read(salesScopeProvider), &StateHolderBase::changed, this,
                         [this] { refetch(false); });
    }

    Container& container() const { return m_container; }

private:
    static QCoro::Task<void> run(QPointer<ReportEntry> self, LatestRequest::Ticket ticket) {
        Container& c = self->m_container;
        const Fetch fetch = self->m_fetch;
        const QString otherText = self->m_otherErrorText;
        const SalesScope scope = c.read(salesScopeProvider).state();
        AsyncValue<T> outcome;
        const AuthSessionPtr session = co_await awaitReportSession(c);
        if (!self) co_return;
        if (!session || session->orgId().isEmpty()) {
            outcome = AsyncValue<T>::error(QString::fromUtf8(kReportNoOrgMessage));
        } else {
            auto datasource = c.readShared(reportGrpcDatasourceProvider);
            try {
                auto task = fetch(*datasource, scope);
                outcome = AsyncValue<T>::data(co_await std::move(task));
            } catch (...) {
                outcome = AsyncValue<T>::error(reportErrorText(std::current_exception(), otherText));
            }
        }
        if (!self || !self->m_latest.isLatest(ticket)) co_return;
        self->setState(ReportLoad<T>{std::move(outcome), false});
    }

    Container& m_container;
    Fetch m_fetch;
    QString m_otherErrorText;
    LatestRequest m_latest;
};

}  // namespace palvenor
