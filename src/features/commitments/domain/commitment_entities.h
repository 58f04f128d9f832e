#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace palvenor {

// One recorded occurrence of a commitment (the server decides which occurrences exist).
struct OccurrenceEntity {
    QDateTime occurrenceDate;
    QString status;  // "done", "pending", or whatever the server sent
    std::optional<QDateTime> resolvedAt;

    bool isDone() const { return status == QLatin1String("done"); }
    friend bool operator==(const OccurrenceEntity&, const OccurrenceEntity&) = default;
};

// A dated obligation of the organisation. An amount of 0 means none was given.
struct CommitmentEntity {
    QString id;
    QString title;
    QString notes;
    QDateTime dueDate;
    qint64 amountCents = 0;
    QString category;
    std::optional<int> notifyDaysBefore;  // none: the organisation's default
    QList<OccurrenceEntity> occurrences;

    // The first occurrence recorded on that calendar day (its time of day plays no part).
    std::optional<OccurrenceEntity> occurrenceOn(const QDate& day) const;
    friend bool operator==(const CommitmentEntity&, const CommitmentEntity&) = default;
};

enum class CalendarEntryKind { commitment, invoiceDue, certExpiry };

// One dated entry of the calendar, as the server composes it.
struct CalendarEntryEntity {
    CalendarEntryKind kind = CalendarEntryKind::commitment;
    QDateTime date;
    QString title;
    QString subtitle;
    qint64 amountCents = 0;
    QString status;  // "done", "paid", "skipped", or anything else the server sends
    bool overdue = false;
    QString sourceId;  // a commitment entry: its commitment's id

    QDate day() const { return date.date(); }
    bool isResolved() const { return status == QLatin1String("done") || status == QLatin1String("paid"); }
    friend bool operator==(const CalendarEntryEntity&, const CalendarEntryEntity&) = default;
};

// One supplier invoice to pay (a received purchase order with a payment due date).
struct PayableEntity {
    QString purchaseId;
    QString purchaseNumber;
    QString supplierName;
    QString reference;  // the supplier's invoice number, may be empty
    std::optional<QDateTime> dueDate;
    qint64 amountCents = 0;  // 0: not declared
    std::optional<QDateTime> paidAt;
    bool overdue = false;

    friend bool operator==(const PayableEntity&, const PayableEntity&) = default;
};

struct CommitmentPage {
    QList<CommitmentEntity> commitments;
    int total = 0;
};

struct PayablesPage {
    QList<PayableEntity> payables;
    int total = 0;
    qint64 totalCents = 0;
};

}  // namespace palvenor
