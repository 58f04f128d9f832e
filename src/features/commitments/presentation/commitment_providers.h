#pragma once

#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "features/auth/domain/auth_session.h"
#include "features/commitments/domain/commitment_entities.h"
#include "features/commitments/domain/commitment_texts.h"

#include <QDate>
#include <QDateTime>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <variant>

namespace palvenor {

// Where the commitment screens read the time (tests put a fixed clock here).
struct CommitmentsClock {
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    QDate today() const { return now().date(); }
};
extern Provider<CommitmentsClock> commitmentsClockProvider;

// The organisation id of the current session once it has been read; empty without one.
QCoro::Task<QString> commitmentsOrgId(Container& container);

// The text of a failure that is not a commitment error.
inline const char* const kCommitmentUnexpectedMessage = "Error inesperado. Intenta de nuevo.";

// A refused change of an invoice's paid state, with the purchase service's text.
class InvoicePaymentException : public std::runtime_error {
public:
    explicit InvoicePaymentException(QString message)
        : std::runtime_error(message.toStdString()), m_message(std::move(message)) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// Marks a supplier invoice paid on a day, or unpaid again with none (the purchase service).
struct InvoicePayments {
    std::function<QCoro::Task<void>(QString purchaseId, std::optional<QDate> paidAt)> markInvoicePaid;
};
extern Provider<InvoicePayments> invoicePaymentsProvider;

// The organisation's default notice period in days, read once from the local parameters row.
class OrgNotifyDays : public StateHolderBase {
    Q_OBJECT
public:
    explicit OrgNotifyDays(Container& container, QObject* parent = nullptr);
    // None until the row has been read.
    std::optional<int> value() const { return m_value; }

private:
    static QCoro::Task<void> read(QPointer<OrgNotifyDays> self, Container* container);
    std::optional<int> m_value;
};
extern Provider<OrgNotifyDays> orgNotifyDaysProvider;

// The commitment form's saving state, shared with the payables' mark-paid sheet.
struct CommitmentFormIdle {};
struct CommitmentFormSaving {};
struct CommitmentFormSuccess {};
struct CommitmentFormFailure {
    QString message;
};
using CommitmentFormState =
    std::variant<CommitmentFormIdle, CommitmentFormSaving, CommitmentFormSuccess, CommitmentFormFailure>;

class CommitmentFormNotifier : public StateHolder<CommitmentFormState> {
    Q_OBJECT
public:
    explicit CommitmentFormNotifier(Container& container, QObject* parent = nullptr);

    // Creates (no id) or updates a commitment.
    QCoro::Task<void> save(qint64 amountCents, QString category, QDate dueDate, std::optional<QString> id, QString notes,
                           std::optional<int> notifyDaysBefore, QString title);
    QCoro::Task<void> remove(QString commitmentId);
    QCoro::Task<void> resolve(QString commitmentId, QDate occurrenceDate, QString status);
    QCoro::Task<void> markInvoicePaid(std::optional<QDate> paidAt, QString purchaseId);
    void reset();

    bool isSaving() const { return std::holds_alternative<CommitmentFormSaving>(state()); }

private:
    using Action = std::function<QCoro::Task<void>()>;
    static QCoro::Task<void> guard(QPointer<CommitmentFormNotifier> self, Action action);

    Container& m_container;
};
extern Provider<CommitmentFormNotifier> commitmentFormProvider;

// The calendar's states.
struct CalendarLoading {};
struct CalendarLoaded {
    QList<CalendarEntryEntity> entries;  // the whole grid window, in answer order
    QDate month;                         // the first of the shown month
    bool loading = false;                // another month is being fetched (entries then empty)
};
struct CalendarError {
    QString message;
    bool offline = false;
};
using CalendarState = std::variant<CalendarLoading, CalendarLoaded, CalendarError>;

class CalendarNotifier : public StateHolder<CalendarState> {
    Q_OBJECT
public:
    CalendarNotifier(Container& container, QDate today, QObject* parent = nullptr);

    QDate month() const { return m_month; }
    QCoro::Task<void> load(QString orgId);
    QCoro::Task<void> showMonth(QString orgId, QDate date);
    QCoro::Task<void> refresh(QString orgId);

private:
    static QCoro::Task<void> fetch(QPointer<CalendarNotifier> self, QString orgId);

    Container& m_container;
    QDate m_month;
};
extern Provider<CalendarNotifier> calendarProvider;

// The payables' states.
struct PayablesLoading {};
struct PayablesLoaded {
    QList<PayableEntity> payables;
    int total = 0;
    qint64 totalCents = 0;
    PayableFilter filter = PayableFilter::pending;
};
struct PayablesError {
    QString message;
    bool offline = false;
};
using PayablesState = std::variant<PayablesLoading, PayablesLoaded, PayablesError>;

class PayablesNotifier : public StateHolder<PayablesState> {
    Q_OBJECT
public:
    explicit PayablesNotifier(Container& container, QObject* parent = nullptr);

    PayableFilter filter() const { return m_filter; }
    QCoro::Task<void> load(QString orgId, std::optional<PayableFilter> filter = std::nullopt);
    QCoro::Task<void> refresh(QString orgId);

private:
    static QCoro::Task<void> fetch(QPointer<PayablesNotifier> self, QString orgId);

    Container& m_container;
    PayableFilter m_filter;
    quint64 m_latest = 0;
};
extern Provider<PayablesNotifier> payablesProvider;

}  // namespace palvenor
