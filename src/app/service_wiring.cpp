#include "app/service_wiring.h"

#include "core/grpc/api_key_interceptor.h"
#include "core/providers/container.h"
#include "core/services/background_services.h"
#include "features/auth/auth_feature.h"
#include "features/auth/data/stored_session_token_store.h"
#include "features/cash/presentation/providers/cash_providers.h"
#include "features/catalog/catalog_feature.h"
#include "features/commitments/commitments_feature.h"
#include "features/customers/customers_feature.h"
#include "features/stock/stock_feature.h"
#include "features/device/device_feature.h"
#include "features/devtools/devtools_feature.h"
#include "features/home/home_feature.h"
#include "features/notifications/notifications_feature.h"
#include "features/pos/presentation/providers/sale_sync_notifier.h"
#include "features/price_lists/price_lists_feature.h"
#include "features/promotions/promotions_feature.h"
#include "features/purchases/purchases_feature.h"
#include "features/reports/reports_feature.h"
#include "features/services/services_feature.h"
#include "features/settings/settings_feature.h"
#include "features/sii/sii_feature.h"
#include "features/sync/sync_services.h"
#include "features/updates/updates_feature.h"
#include "features/users/presentation/users_pages.h"

namespace palvenor {

void wireFeatureServices(Container& container) {
    // Every call carries the stored session's token.
    useStoredSessionToken(container);
    // The call interceptor's broadcast of rejected session tokens reaches the root view.
    container.overrideWith(sessionRejectionsProvider, [](Container&) {
        auto source = std::make_shared<SessionRejectionSource>();
        QObject::connect(api::SessionRejections::instance(), &api::SessionRejections::rejected, source.get(),
                         &SessionRejectionSource::publish);
        return source;
    });
    // Accounts: the server sign-out of a session that ends, and the login page.
    registerAuthFeature(container);
    // Terminal: the device record, registration and the device setup page.
    registerDeviceFeature(container);
    // The home page with its module cards.
    registerHomeFeature(container);
    // The sync engine: the runner, the start-up sync, the poller and the connectivity trigger.
    registerSyncFeature(container);
    // Cash shifts: their upload is the outbox run's shift step.
    registerCashFeature(container);
    // Tax documents: the document outbox's sign and report runs in the outbox run.
    registerSiiFeature(container);
    // Till: the sale upload is the outbox run's sales step.
    registerPosFeature(container);
    // The catalogue: products, their detail and form, and the category pages.
    registerCatalogFeature(container);
    // Developer tools: the password dialog and the "/dev" pages.
    registerDevToolsFeature(container);
    // Updates: the start-up hook and check over the signed feed, the update screen.
    registerUpdatesFeature(container);
    // Users and roles: the two lists of the users module and their forms.
    registerUsersFeature(container);
    // Services and customers: their lists and forms, and the customer sheet of the till.
    registerServicesFeature(container);
    registerCustomersFeature(container);
    // Stock: the stock, movement and count pages and the product detail's "Stock" tab.
    registerStockFeature(container);
    // Reports: the sales reports page.
    registerReportsFeature(container);
    // Promotions: the list of the sales module and the promotion form over it.
    registerPromotionsFeature(container);
    // Price lists: their page, the editor and the product detail's "Precios" tab.
    registerPriceListsFeature(container);
    // Notifications: the inbox poller, desktop alerts, the sync engine's "notifications" effect
    // and the notification groups page.
    registerNotificationsFeature(container);
    // Purchasing: orders, their wizard and reception, and suppliers.
    registerPurchasesFeature(container);
    // Settings: the pages of the settings shell (after stock, whose locations editor they embed).
    registerSettingsFeature(container);
    // Commitments: the month calendar and the supplier invoices to pay.
    registerCommitmentsFeature(container);
}

}  // namespace palvenor
