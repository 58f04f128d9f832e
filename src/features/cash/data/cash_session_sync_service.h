#pragma once

#include "core/providers/container.h"
#include "database/tables/cash_outbox_rejections_table.h"
#include "database/tables/local_shifts_table.h"

#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace palvenor {

// Pushes the cash records written on the terminal to the shift service, shift by shift from the
// oldest opening: each shift's opening, then its unsent movements, then its close.
//
// - A record is marked sent only when the server took it. An opening or close that fails for any
//   other reason stops the run (the server is likely away); a failed movement does not.
// - Status 9 (the shift is not on the server yet) keeps the record pending for a later run.
//   Movements and the close are sent only once their shift's opening has been accepted.
// - Status 5 and 6 are refusals for good: the record gets a rejection mark
//   (CashSessionsDao::markRejected) and stays unsent, so it is neither lost nor counted as sent;
//   later runs leave it alone until retryRejected() clears the marks. The movements and close
//   of a shift whose opening was refused wait with it.
// - Every call has the data source's deadline.
// - One run at a time: a call during a run waits for one more run that starts after the
//   current one (however many asked meanwhile, one), so what it recorded is covered.
class CashSessionSyncService {
public:
    explicit CashSessionSyncService(Container& container) : m_container(container) {}
    virtual ~CashSessionSyncService();

    // Completes when the run that covers this call has ended. Fails only when reading the local
    // tables fails; every server failure is handled inside.
    virtual QCoro::Task<void> syncPending();
    bool isRunning() const { return bool(m_current); }

    // Diagnostics: the records the server refused that are still unsent, oldest first.
    QCoro::Task<QList<CashOutboxRejection>> rejectedRecords();
    // Clears every rejection mark and runs the upload again.
    QCoro::Task<void> retryRejected();

private:
    struct Pass;
    enum class ShiftOutcome { next, stop };
    struct Rejected {
        QSet<QString> openings;
        QSet<QString> closes;
        QSet<QString> movements;
    };

    static QCoro::Task<void> drive(CashSessionSyncService* self, std::shared_ptr<Pass> pass);
    QCoro::Task<void> runPass();
    QCoro::Task<ShiftOutcome> pushShift(LocalShift shift, Rejected rejected);

    Container& m_container;
    std::shared_ptr<Pass> m_current;
    std::shared_ptr<Pass> m_queued;
};

extern Provider<CashSessionSyncService> cashSessionSyncServiceProvider;

}  // namespace palvenor
