#include "features/sii/sii_feature.h"

#include "core/providers/container.h"
#include "features/sii/data/services/dte_outbox_service.h"
#include "features/sync/sync_services.h"

namespace palvenor {

namespace {

class DteOutboxSteps : public OutboxSteps {
public:
    explicit DteOutboxSteps(Container& c) : m_c(c) {}

    QCoro::Task<void> signDocuments() override {
        auto run = m_c.read(dteOutboxServiceProvider).signPending();
        co_await run;
    }
    QCoro::Task<void> uploadSales() override {
        auto sales = OutboxSteps::uploadSales();
        co_await sales;
        auto report = m_c.read(dteOutboxServiceProvider).reportPending();
        co_await report;
    }

private:
    Container& m_c;
};

}  // namespace

void registerSiiFeature(Container& container) {
    container.overrideWith(outboxStepsProvider, [](Container& c) { return std::make_shared<DteOutboxSteps>(c); });
}

}  // namespace palvenor
