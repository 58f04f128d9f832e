/*
 * Fetches the promotion list under two filters and publishes the outcome as state, and sends the
 * form's saves to the server. The setters store their filter and call load, which takes a ticket
 * and hands copies of the filters to runLoad; that waits for the session, asks the datasource and
 * sets the state. A save ends in the same load. The notifier can be destroyed while a request is
 * pending, so a QPointer is checked before it is used again.
 */
#include "features/promotions/presentation/promotion_list_notifier.h"

#include "core/async/tasks.h"
#include "features/promotions/data/promotion_grpc_datasource.h"
#include "features/promotions/domain/promotion_exceptions.h"
#include "features/reports/presentation/sales_scope.h"

#include <QTimer>

namespace palvenor {

PromotionListNotifier::PromotionListNotifier(Container& container, QObject* parent)
    : StateHolder<PromotionListState>(PromotionListLoading{}, parent), m_container(container) {
    // With this as the timer's context, a notifier destroyed before that turn starts no load.
    QTimer::singleShot(0, this, [this] { startDetached(load()); });
}

QCoro::Task<void> PromotionListNotifier::load() {
    // Ticket and filters are taken before the first suspension, so tickets follow the order of the
    // calls and a later filter change cannot alter this request.
    const LatestRequest::Ticket ticket = m_latest.next();
    auto task = runLoad(QPointer<PromotionListNotifier>(this), &m_container, ticket, m_onlyActive, m_search);
    co_await task;
}

// Static, so that after a suspension the notifier is reached only through self.
QCoro::Task<void> PromotionListNotifier::runLoad(QPointer<PromotionListNotifier> self, Container* container,
                                                 LatestRequest::Ticket ticket, bool onlyActive, QString search) {
    const AuthSessionPtr session = co_await awaitReportSession(*container);
    if (!self) co_return;
    PromotionListState next;
    if (!session || session->orgId().isEmpty()) {
        next = PromotionListFailure{kNoSession};
    } else {
        auto datasource = container->readShared(promotionGrpcDatasourceProvider);
        try {
            auto call = datasource->listPromotions(onlyActive, search);
            PromotionListResult result = co_await call;
            next = PromotionListLoaded{std::move(result.promotions), onlyActive, search};
        } catch (const PromotionException& e) {
            // Other exception types pass through to whoever awaits load, and the state stays as it
            // was.
            next = PromotionListFailure{e.message()};
        }
    }
    // An answer overtaken by a newer load (fast typing) is dropped.
    if (!self || !self->m_latest.isLatest(ticket)) co_return;
    self->setState(std::move(next));
}

QCoro::Task<void> PromotionListNotifier::setSearch(QString text) {
    m_search = text.trimmed();
    auto task = load();
    co_await task;
}

QCoro::Task<void> PromotionListNotifier::setOnlyActive(bool onlyActive) {
    m_onlyActive = onlyActive;
    auto task = load();
    co_await task;
}

QCoro::Task<std::optional<QString>> PromotionListNotifier::save(pricing::PromotionEntity entity, bool isNew, bool active,
                                                                std::optional<pricing::PromotionSyncItem> loaded) {
    QPointer<PromotionListNotifier> self(this);
    Container* container = &m_container;
    const AuthSessionPtr session = co_await awaitReportSession(*container);
    if (!session || session->orgId().isEmpty()) co_return std::optional<QString>(kNoSession);
    auto datasource = container->readShared(promotionGrpcDatasourceProvider);
    try {
        if (isNew) {
            auto call = datasource->createPromotion(std::move(entity));
            co_await call;
        } else {
            // An edit always goes with the item it was loaded from (its validity travels back).
            if (!loaded) co_return std::optional<QString>(QStringLiteral("Promoción inválida."));
            auto call = datasource->updatePromotion(std::move(*loaded), std::move(entity), active);
            co_await call;
        }
    } catch (const PromotionException& e) {
        co_return std::optional<QString>(e.message());
    }
    // The promotion is already stored here, so a vanished notifier only skips the reload; a
    // PromotionException during the reload becomes the failure state and the save still reports
    // success.
    if (self) {
        auto reload = self->load();
        co_await reload;
    }
    co_return std::nullopt;
}

Provider<PromotionListNotifier> promotionListProvider(
    "promotionListProvider", [](Container& c) { return std::make_shared<PromotionListNotifier>(c); });

}  // namespace palvenor
