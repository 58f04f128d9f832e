#include "features/sii/sii_feature.h"

#include "core/providers/container.h"
#include "features/settings/presentation/config_sii_page.h"
#include "features/sii/data/services/dte_outbox_service.h"
#include "features/sync/sync_services.h"

namespace palvenor {

namespace {

// The document outbox's two runs as queues of the outbox run: signing before the sales go up,
// the report of issued documents after them.
class DteSignQueue : public OutboxQueue {
public:
    explicit DteSignQueue(Container& c) : m_c(c) {}
    QCoro::Task<void> push() override {
        auto run = m_c.read(dteOutboxServiceProvider).signPending();
        co_await run;
    }

private:
    Container& m_c;
};

class DteReportQueue : public OutboxQueue {
public:
    explicit DteReportQueue(Container& c) : m_c(c) {}
    QCoro::Task<void> push() override {
        auto run = m_c.read(dteOutboxServiceProvider).reportPending();
        co_await run;
    }

private:
    Container& m_c;
};

}  // namespace

void registerSiiFeature(Container& container) {
    container.overrideWith(documentSignQueueProvider, [](Container& c) { return std::make_shared<DteSignQueue>(c); });
    container.overrideWith(documentReportQueueProvider,
                           [](Container& c) { return std::make_shared<DteReportQueue>(c); });
    // The certificate and CAF administration of the settings section "SII".
    registerConfigSiiPage(container);
}

}  // namespace palvenor
