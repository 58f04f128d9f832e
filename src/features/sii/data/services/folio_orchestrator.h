#pragma once

#include "core/providers/container.h"
#include "features/sii/domain/folio_lease_outcome.h"

#include <QHash>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace palvenor {

template <class T>
struct SharedResult;

// Keeps folio blocks leased to this terminal: a block before a charge, a reserve when the
// block in use is 90 % used, and the terminal's blocks brought back from the server.
// One lease per (code, environment) at a time: a second request joins the one on the wire.
class FolioOrchestrator {
public:
    explicit FolioOrchestrator(Container& c) : m_c(c) {}
    virtual ~FolioOrchestrator() = default;

    virtual QCoro::Task<FolioLeaseOutcome> ensureFoliosFor(int dteCode);
    virtual QCoro::Task<void> maybeRecharge(int dteCode);
    virtual QCoro::Task<void> restoreLeases();

    // "DTE 39, ambiente producción."
    static QString contextLabel(int dteCode, const QString& environment);

private:
    using Pending = SharedResult<FolioLeaseOutcome>;
    QCoro::Task<FolioLeaseOutcome> leaseBlock(int dteCode, bool active, QString environment);
    static QCoro::Task<void> driveLease(FolioOrchestrator* self, std::shared_ptr<Pending> pending, QString key,
                                        int dteCode, bool active, QString environment);
    QCoro::Task<FolioLeaseOutcome> leaseNow(int dteCode, bool active, QString environment);
    QCoro::Task<void> restoreFromBackend(QString deviceId, QString environment, std::optional<int> dteCode);

    Container& m_c;
    QHash<QString, std::shared_ptr<Pending>> m_leases;
};

extern Provider<FolioOrchestrator> folioOrchestratorProvider;

// The folio check of a document the outbox or an emission retries: any failure of it (the server
// out of reach in a way it does not report, the lease not stored) is an offline outcome, so the
// document waits for a folio and is tried again on the next pass instead of being held back as one
// the signer refused. The cause is logged.
QCoro::Task<FolioLeaseOutcome> ensureFoliosWaiting(Container& c, int dteCode);

// Why a document found no folio after asking for blocks on demand: "Sin folios disponibles
// offline para DTE <code>." while the server is out of reach (or answered but left none), else
// "No se pudo arrendar folio para DTE <code>: " and the server's reason.
QString folioUnavailableText(int dteCode, const FolioLeaseOutcome& lease);

}  // namespace palvenor
