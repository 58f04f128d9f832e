/*
 * Holds the providers behind the commitment form, the calendar and the payables, and the work of
 * their notifiers. A load or save first sets a waiting state, then awaits the server through a
 * datasource and sets a loaded, success or error state for the views to draw; a refresh skips the
 * waiting state. Notifiers can be destroyed during a request, so the coroutines hold them by
 * QPointer and check it again after waiting. The calendar and payables notifiers also drop loaded
 * data that no longer belongs to the current month or request.
 */
#include "features/commitments/presentation/commitment_providers.h"

#include "core/async/signal_wait.h"
#include "core/async/tasks.h"
#include "database/app_database.h"
#include "database/daos/parameters_dao.h"
#include "database/database_provider.h"
#include "features/auth/domain/session_notifier.h"
#include "features/commitments/data/commitment_grpc_datasource.h"
#include "features/commitments/domain/calendar_math.h"
#include "features/commitments/domain/commitment_exceptions.h"
#include "features/purchases/data/purchase_grpc_datasource.h"
#include "features/purchases/domain/purchase_exceptions.h"

#include <stdexcept>

namespace palvenor {

Provider<CommitmentsClock> commitmentsClockProvider("commitmentsClockProvider",
                                                    [](Container&) { return std::make_shared<CommitmentsClock>(); });

namespace {

// Rethrows a purchase failure as InvoicePaymentException, the type that guard catches to show its
// message. Other exceptions pass unchanged and end there in the general message.
QCoro::Task<void> markInvoicePaidOnServer(Container* container, QString purchaseId, std::optional<QDate> paidAt) {
    // No day marks the invoice unpaid again.
    try {
        auto task = container->read(purchaseGrpcDatasourceProvider).markInvoicePaid(std::move(purchaseId), paidAt);
        co_await std::move(task);
    } catch (const PurchaseException& e) {
        throw InvoicePaymentException(e.message());
    }
}

}  // namespace

Provider<InvoicePayments> invoicePaymentsProvider("invoicePaymentsProvider", [](Container& c) {
    auto payments = std::make_shared<InvoicePayments>();
    // The function below outlives this call and keeps a bare pointer, so the container must still
    // exist whenever markInvoicePaid is called.
    Container* container = &c;
    payments->markInvoicePaid = [container](QString purchaseId, std::optional<QDate> paidAt) {
        return markInvoicePaidOnServer(container, std::move(purchaseId), paidAt);
    };
    return payments;
});

Provider<OrgNotifyDays> orgNotifyDaysProvider("orgNotifyDaysProvider",
                                              [](Container& c) { return std::make_shared<OrgNotifyDays>(c); });

Provider<CommitmentFormNotifier> commitmentFormProvider(
    "commitmentFormProvider", [](Container& c) { return std::make_shared<CommitmentFormNotifier>(c); });

Provider<CalendarNotifier> calendarProvider("calendarProvider", [](Container& c) {
    return std::make_shared<CalendarNotifier>(c, c.read(commitmentsClockProvider).today());
});

Provider<PayablesNotifier> payablesProvider("payablesProvider",
                                            [](Container& c) { return std::make_shared<PayablesNotifier>(c); });

// Waits until the session has finished loading, then gives its organisation id, or an empty string
// without a session. The empty id is no error here; the fetch methods turn it into the message for
// a missing organisation.
QCoro::Task<QString> commitmentsOrgId(Container& container) {
    QPointer<SessionNotifier> sessions(&container.read(sessionProvider));
    // A change need not mean that loading has ended, so the state is checked again after each
    // signal.
    while (sessions && sessions->state().isLoading()) {
        co_await awaitSignal(sessions.data(), &StateHolderBase::changed);
    }
    const AuthSessionPtr session = sessions ? sessions->session() : AuthSessionPtr{};
    co_return session ? session->orgId() : QString();
}

// --- organisation default notice ---

OrgNotifyDays::OrgNotifyDays(Container& container, QObject* parent) : StateHolderBase(parent) {
    startDetached(read(QPointer<OrgNotifyDays>(this), &container));
}

// Until the row has been read, m_value keeps its starting value; changed then tells the form to
// redraw its label. The container is used only before the wait.
QCoro::Task<void> OrgNotifyDays::read(QPointer<OrgNotifyDays> self, Container* container) {
    auto task = container->read(appDatabaseProvider).dao<ParametersDao>().getOrCreate();
    const Parameter row = co_await std::move(task);
    if (!self) co_return;
    self->m_value = static_cast<int>(row.commitmentNotifyDaysBefore);
    Q_EMIT self->changed();
}

// --- form ---

CommitmentFormNotifier::CommitmentFormNotifier(Container& container, QObject* parent)
    : StateHolder<CommitmentFormState>(CommitmentFormIdle{}, parent), m_container(container) {}

// Runs a form action between the saving state and its outcome. Exceptions from the action become a
// failure with a message, so callers can start it detached. The action is a by-value parameter and
// lives in the coroutine's frame, which keeps its captures alive until the request ends.
QCoro::Task<void> CommitmentFormNotifier::guard(QPointer<CommitmentFormNotifier> self, Action action) {
    if (!self) co_return;
    self->setState(CommitmentFormSaving{});
    CommitmentFormState outcome = CommitmentFormSuccess{};
    try {
        auto task = action();
        co_await std::move(task);
    } catch (const CommitmentException& e) {
        outcome = CommitmentFormFailure{e.message()};
    } catch (const InvoicePaymentException& e) {
        outcome = CommitmentFormFailure{e.message()};
    } catch (...) {
        outcome = CommitmentFormFailure{QString::fromUtf8(kCommitmentUnexpectedMessage)};
    }
    if (self) self->setState(std::move(outcome));
}

QCoro::Task<void> CommitmentFormNotifier::save(qint64 amountCents, QString category, QDate dueDate,
                                               std::optional<QString> id, QString notes,
                                               std::optional<int> notifyDaysBefore, QString title) {
    // Holding the shared pointer keeps the datasource alive for the whole request, even if the
    // notifier goes first.
    auto ds = m_container.readShared(commitmentGrpcDatasourceProvider);
    // This lambda is no coroutine itself: it returns the task of an inner one that captures
    // nothing and takes values as parameters. A coroutine's parameters are copied into its frame,
    // while captures stay in the lambda object and could be gone when it resumes.
    return guard(this, [ds, amountCents, category, dueDate, id, notes, notifyDaysBefore, title]() -> QCoro::Task<void> {
        if (id) return [](std::shared_ptr<CommitmentGrpcDatasource> d, qint64 a, QString cat, QDate due, QString i,
                          QString n, std::optional<int> notify, QString t) -> QCoro::Task<void> {
            auto task = d->updateCommitment(a, cat, due, i, n, notify, t);
            co_await std::move(task);
        }(ds, amountCents, category, dueDate, *id, notes, notifyDaysBefore, title);
        return [](std::shared_ptr<CommitmentGrpcDatasource> d, qint64 a, QString cat, QDate due, QString n,
                  std::optional<int> notify, QString t) -> QCoro::Task<void> {
            auto task = d->createCommitment(a, cat, due, n, notify, t);
            co_await std::move(task);
        }(ds, amountCents, category, dueDate, notes, notifyDaysBefore, title);
    });
}

QCoro::Task<void> CommitmentFormNotifier::remove(QString commitmentId) {
    auto ds = m_container.readShared(commitmentGrpcDatasourceProvider);
    return guard(this, [ds, commitmentId] { return ds->deleteCommitment(commitmentId); });
}

QCoro::Task<void> CommitmentFormNotifier::resolve(QString commitmentId, QDate occurrenceDate, QString status) {
    auto ds = m_container.readShared(commitmentGrpcDatasourceProvider);
    return guard(this, [ds, commitmentId, occurrenceDate, status] {
        return ds->resolveOccurrence(commitmentId, occurrenceDate, status);
    });
}

// paidAt comes first here but second in the function it calls. An empty paidAt marks the invoice
// unpaid again.
QCoro::Task<void> CommitmentFormNotifier::markInvoicePaid(std::optional<QDate> paidAt, QString purchaseId) {
    auto payments = m_container.readShared(invoicePaymentsProvider);
    return guard(this, [payments, paidAt, purchaseId] { return payments->markInvoicePaid(purchaseId, paidAt); });
}

// The form calls this once it has taken an outcome, so that a success or failure does not stay
// behind in the notifier.
void CommitmentFormNotifier::reset() {
    setState(CommitmentFormIdle{});
}

// --- calendar ---

CalendarNotifier::CalendarNotifier(Container& container, QDate today, QObject* parent)
    : StateHolder<CalendarState>(CalendarLoading{}, parent), m_container(container), m_month(firstOfMonth(today)) {}

QCoro::Task<void> CalendarNotifier::load(QString orgId) {
    m_month = firstOfMonth(m_month);
    setState(CalendarLoading{});
    return fetch(this, std::move(orgId));
}

QCoro::Task<void> CalendarNotifier::showMonth(QString orgId, QDate date) {
    m_month = firstOfMonth(date);
    // A loaded calendar stays on screen: it gets the new month at once, with no entries and the
    // loading flag set. From a loading or error state the plain loading state is used.
    if (std::holds_alternative<CalendarLoaded>(state())) setState(CalendarLoaded{{}, m_month, true});
    else setState(CalendarLoading{});
    return fetch(this, std::move(orgId));
}

// Leaves the state as it is, so the current entries stay visible until the answer replaces them.
QCoro::Task<void> CalendarNotifier::refresh(QString orgId) {
    return fetch(this, std::move(orgId));
}

QCoro::Task<void> CalendarNotifier::fetch(QPointer<CalendarNotifier> self, QString orgId) {
    if (!self) co_return;
    if (orgId.isEmpty()) {
        self->setState(CalendarError{QString::fromUtf8(kCommitmentNoOrgMessage), false});
        co_return;
    }
    // Kept for the comparison after the wait: if the user goes from March to April meanwhile, the
    // March entries no longer match m_month.
    const QDate m = self->m_month;
    const std::pair<QDate, QDate> window = monthGridWindow(m);
    auto ds = self->m_container.readShared(commitmentGrpcDatasourceProvider);
    CalendarState failure;
    try {
        auto task = ds->listCalendarEntries(window.first, window.second);
        QList<CalendarEntryEntity> entries = co_await std::move(task);
        // An answer for a month no longer shown is dropped.
        if (self && self->m_month == m) self->setState(CalendarLoaded{std::move(entries), m, false});
        co_return;
    } catch (const CommitmentOfflineException& e) {
        failure = CalendarError{e.message(), true};
    } catch (const CommitmentException& e) {
        failure = CalendarError{e.message(), false};
    } catch (...) {
        // Anything else ends in the error view too, never in an endless spinner.
        failure = CalendarError{QString::fromUtf8(kCommitmentUnexpectedMessage), false};
    }
    if (self) self->setState(std::move(failure));
}

// --- payables ---

PayablesNotifier::PayablesNotifier(Container& container, QObject* parent)
    : StateHolder<PayablesState>(PayablesLoading{}, parent), m_container(container), m_filter(PayableFilter::pending) {}

// Without a filter the last one is kept, which is pending at first.
QCoro::Task<void> PayablesNotifier::load(QString orgId, std::optional<PayableFilter> filter) {
    if (filter) m_filter = *filter;
    setState(PayablesLoading{});
    return fetch(this, std::move(orgId));
}

QCoro::Task<void> PayablesNotifier::refresh(QString orgId) {
    return fetch(this, std::move(orgId));
}

QCoro::Task<void> PayablesNotifier::fetch(QPointer<PayablesNotifier> self, QString orgId) {
    if (!self) co_return;
    // Numbers the requests: if 4 is still waiting when 5 starts, the answer to 4 is dropped, error
    // or not. Counting before the organisation check also voids older requests when the id is
    // empty, so they cannot replace that error.
    const quint64 ticket = ++self->m_latest;
    if (orgId.isEmpty()) {
        self->setState(PayablesError{QString::fromUtf8(kCommitmentNoOrgMessage), false});
        co_return;
    }
    const PayableFilter filter = self->m_filter;
    auto ds = self->m_container.readShared(commitmentGrpcDatasourceProvider);
    PayablesState failure;
    try {
        auto task = ds->listPayables(payableFilterStatus(filter));
        PayablesPage page = co_await std::move(task);
        // Only the newest request's answer is shown: a slow answer for an earlier filter would list
        // paid invoices under "Pendientes".
        if (self && self->m_latest == ticket) {
            self->setState(PayablesLoaded{std::move(page.payables), page.total, page.totalCents, filter});
        }
        co_return;
    } catch (const CommitmentOfflineException& e) {
        failure = PayablesError{e.message(), true};
    } catch (const CommitmentException& e) {
        failure = PayablesError{e.message(), false};
    } catch (...) {
        failure = PayablesError{QString::fromUtf8(kCommitmentUnexpectedMessage), false};
    }
    if (self && self->m_latest == ticket) self->setState(std::move(failure));
}

}  // namespace palvenor
