#pragma once

#include "core/providers/container.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace palvenor {

template <class T>
struct SharedResult;

// Drives the two document queues: a sign run (pending boletas, then facturas and credit notes)
// and a report run (issued boletas, then facturas and credit notes). Each run is single-flight:
// a call during a run shares its completion and its failure.
class DteOutboxService {
public:
    explicit DteOutboxService(Container& c) : m_c(c) {}
    virtual ~DteOutboxService() = default;

    virtual QCoro::Task<void> signPending();
    virtual QCoro::Task<void> reportPending();
    // Whether an issued document still waits to be reported (pending ones do not count).
    virtual QCoro::Task<bool> hasUnreported();
    // No sign or report run under way. Each step of a run resumes on the event loop and reads its
    // services from the container: whoever closes a container with the event loop still turning
    // (a test's fixture) waits for this first.
    bool idle() const { return !m_sign && !m_report; }

private:
    using Run = SharedResult<bool>;
    static QCoro::Task<void> driveSign(DteOutboxService* self, std::shared_ptr<Run> run);
    static QCoro::Task<void> driveReport(DteOutboxService* self, std::shared_ptr<Run> run);

    Container& m_c;
    std::shared_ptr<Run> m_sign;
    std::shared_ptr<Run> m_report;
};

extern Provider<DteOutboxService> dteOutboxServiceProvider;

}  // namespace palvenor
