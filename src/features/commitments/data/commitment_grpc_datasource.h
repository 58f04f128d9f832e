#pragma once

#include "core/providers/container.h"
#include "features/commitments/domain/commitment_entities.h"

#include <QDate>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace palvenor {

// A day as the commitment service reads it: "0987-01-05" (its own calendar fields, no zone change).
QString commitmentWireDate(const QDate& day);
// A wire date or date-time read leniently as ISO-8601: "2025-03-01" is local midnight, a text with a
// zone keeps it. None for the empty or unreadable text.
std::optional<QDateTime> parseCommitmentDate(const QString& text);

// "/commitment.CommitmentService/*": a fresh client per call on the core channel, no deadline. gRPC
// failures become the CommitmentException family; a delete the server says it did not do fails as
// CommitmentNotDeletedError.
class CommitmentGrpcDatasource {
public:
    static constexpr int kCommitmentPageSize = 200;
    static constexpr int kPayablePageSize = 50;

    explicit CommitmentGrpcDatasource(Container& container) : m_container(container) {}
    virtual ~CommitmentGrpcDatasource() = default;

    virtual QCoro::Task<CommitmentPage> listCommitments();
    virtual QCoro::Task<QList<CalendarEntryEntity>> listCalendarEntries(QDate first, QDate last);
    virtual QCoro::Task<CommitmentEntity> createCommitment(qint64 amountCents, QString category, QDate dueDate,
                                                           QString notes, std::optional<int> notifyDaysBefore,
                                                           QString title);
    virtual QCoro::Task<CommitmentEntity> updateCommitment(qint64 amountCents, QString category, QDate dueDate, QString id,
                                                           QString notes, std::optional<int> notifyDaysBefore,
                                                           QString title);
    virtual QCoro::Task<void> deleteCommitment(QString id);
    virtual QCoro::Task<void> resolveOccurrence(QString commitmentId, QDate occurrenceDate, QString status);
    virtual QCoro::Task<PayablesPage> listPayables(QString status);

private:
    Container& m_container;
};

extern Provider<CommitmentGrpcDatasource> commitmentGrpcDatasourceProvider;

}  // namespace palvenor
