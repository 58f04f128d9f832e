#pragma once

#include "core/providers/container.h"
#include "features/cash/domain/cash_exceptions.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace palvenor {

// What the shift service is told, as the upload reads it from the local rows.
struct ShiftOpeningUpload {
    QString deviceId;
    QString localId;
    QString notes;  // "" when none
    QDateTime openedAt;
    qint64 openingCashCents = 0;
};

struct ShiftMovementUpload {
    qint64 amountCents = 0;
    QDateTime createdAt;
    QString kind;  // "in" or "out"
    QString localId;
    QString notes;   // "" when none
    QString reason;  // the reason's code
    QString shiftLocalId;
};

struct ShiftClosingUpload {
    QDateTime closedAt;
    qint64 countedCashCents = 0;
    qint64 differenceCents = 0;
    qint64 expectedCashCents = 0;
    QString localId;
    QString notes;  // "" when none
};

// A time as the shift service takes it: UTC, ISO-8601 with milliseconds and "Z".
QString shiftWireTime(const QDateTime& time);

// "/shift.ShiftService/*" on the core channel, one unary call per operation with a client built
// for the call (call interceptor over the stored session) and a deadline of its own. Status 6 is
// CashSessionConflictException, 5 CashSessionNotFoundException, 9 CashSessionNotSyncedException;
// any other failure passes unchanged (api::GrpcError for the wire). Keeps no state.
class ShiftGrpcDatasource {
public:
    static constexpr std::chrono::milliseconds kCallTimeout{20'000};

    explicit ShiftGrpcDatasource(Container& container, std::chrono::milliseconds timeout = kCallTimeout)
        : m_container(container), m_timeout(timeout) {}
    virtual ~ShiftGrpcDatasource() = default;

    // The server's id of the shift ("" when the answer carries none).
    virtual QCoro::Task<QString> openShift(ShiftOpeningUpload opening);
    virtual QCoro::Task<void> registerMovement(ShiftMovementUpload movement);
    virtual QCoro::Task<void> closeShift(ShiftClosingUpload closing);

private:
    Container& m_container;
    std::chrono::milliseconds m_timeout;
};

extern Provider<ShiftGrpcDatasource> shiftGrpcDatasourceProvider;

}  // namespace palvenor
