/*
 * Connects the notifications feature to the rest of the program. It replaces the default providers
 * with factories for this feature's services, gives the sync engine an effect that refreshes the
 * inbox, and adds the groups page to the router. The lambdas for the effect and the page keep a
 * pointer to the container, so it must outlive them.
 */
#include "features/notifications/notifications_feature.h"

#include "core/providers/container.h"
#include "core/router/app_router.h"
#include "core/services/background_services.h"
#include "features/notifications/presentation/desktop_notification_service.h"
#include "features/notifications/presentation/notification_groups_page.h"
#include "features/notifications/presentation/notification_inbox_notifier.h"
#include "features/sync/sync_contract.h"

namespace palvenor {

namespace {

// The sync engine's effect for "notifications": the inbox lists again.
QCoro::Task<bool> refreshInboxEffect(Container* c, QString) {
    // The shared handle stays in the coroutine frame, so the notifier lives until the refresh
    // ends.
    auto inbox = c->readShared(notificationInboxProvider);
    auto task = inbox->refresh();
    co_await task;
    // Reached whenever the refresh ends without throwing; the organisation id passed to the effect
    // plays no part.
    co_return true;
}

}  // namespace

void registerNotificationsFeature(Container& container) {
    container.overrideWith(notificationPollerProvider, [](Container& c) {
        return std::make_shared<NotificationPollerImpl>(c, c.read(notificationPollIntervalProvider));
    });
    container.overrideWith(desktopNotificationServiceProvider,
                           [](Container& c) { return std::make_shared<DesktopNotificationServiceImpl>(c); });
    container.overrideWith(pushNotificationServiceProvider,
                           [](Container&) { return std::make_shared<PushNotificationServiceImpl>(); });
    container.overrideWith(entityEffectsProvider, [](Container& c) {
        auto effects = std::make_shared<EntityEffects>();
        Container* container = &c;
        // The id is moved into the coroutine, which owns it while it waits.
        effects->insert(QStringLiteral("notifications"),
                        [container](QString orgId) { return refreshInboxEffect(container, std::move(orgId)); });
        return effects;
    });
    Container* c = &container;
    // Unlike the overrides, which only hand over factories, this reads the router at once. The
    // page itself is built when the route's lambda is called.
    container.read(routerProvider).routes().setPage(
        QStringLiteral("/settings/notifications"),
        [c](const RouteMatch&) -> QWidget* { return new NotificationGroupsPage(*c); });
}

}  // namespace palvenor
