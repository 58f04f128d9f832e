/*
 * Connects the purchasing routes to their pages. Registration stores one page builder per route in
 * the router's table, and a builder runs when its route is opened. Form pages ask to be closed by
 * a signal, which goes back in the history or to the section's list. An order route without its
 * order first shows a page that reads it by id and then puts the wizard in its own place. The
 * builders keep a pointer to the container, so it must outlive the routes and their pages.
 */
#include "features/purchases/purchases_feature.h"

#include "core/async/tasks.h"
#include "core/router/app_router.h"
#include "core/widgets/shared/busy_spinner.h"
#include "features/customers/presentation/list_page_parts.h"
#include "features/purchases/domain/purchase_exceptions.h"
#include "features/purchases/domain/purchase_repository.h"
#include "features/purchases/presentation/purchase_wizard_page.h"
#include "features/purchases/presentation/purchases_page.h"
#include "features/purchases/presentation/suppliers_pages.h"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

// Lets the two entities travel inside a route's extra value, which the ":id" builders test with
// canConvert. The macro has to stand outside the namespace and before those uses.
Q_DECLARE_METATYPE(palvenor::PurchaseSummaryEntity)
Q_DECLARE_METATYPE(palvenor::SupplierEntity)

namespace palvenor {

namespace {

// Leaves a page opened by route: back when there is history, else to `fallback`.
void leavePurchasesRoute(Container* c, const QString& fallback) {
    // pop() tells whether it could go back; without that check a page opened directly by its
    // address would have nowhere to go.
    AppRouter& r = c->read(routerProvider);
    if (!r.pop()) r.go(fallback);
}

// No order opens the wizard for a new purchase. The page is also the connection's context, so the
// handler ends with it.
QWidget* wizardRoutePage(Container* c, std::optional<PurchaseSummaryEntity> order) {
    auto* page = new PurchaseFormPage(*c, std::move(order), nullptr, &c->read(routerProvider));
    QObject::connect(page, &PurchaseFormPage::closeRequested, page,
                     [c] { leavePurchasesRoute(c, QStringLiteral("/purchases")); });
    return page;
}

// "/purchases/:id" typed or restored without its order: the order is read by its id first.
class PurchaseByIdPage : public QWidget {
public:
    PurchaseByIdPage(Container* container, QString id) : m_container(container), m_id(std::move(id)) {
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_message = new ListMessageView(QStringLiteral("purchaseById"), this);
        m_message->hide();
        m_spinner = new BusySpinner(32, 3, this);
        m_layout->addStretch(1);
        m_layout->addWidget(m_spinner, 0, Qt::AlignCenter);
        m_layout->addWidget(m_message, 1);
        m_layout->addStretch(1);
        // Retry runs the same load again, which hides the message and shows the spinner first.
        QObject::connect(m_message, &ListMessageView::buttonClicked, this, [this] { startDetached(load(this)); });
        startDetached(load(this));
    }

private:
    // The page may be destroyed while the order is being read, so the coroutine holds a guarded
    // pointer and checks it after the wait on the success path and in both handlers. Before the
    // wait it is valid, since both callers pass this.
    static QCoro::Task<void> load(QPointer<PurchaseByIdPage> self) {
        Container* c = self->m_container;
        self->m_spinner->show();
        self->m_message->hide();
        try {
            auto call = c->read(purchaseRepositoryProvider).getPurchase(self->m_id);
            const PurchaseDetailEntity detail = co_await call;
            if (!self) co_return;
            self->m_spinner->hide();
            // Empties the layout so that the wizard gets the whole page. Of the four items, two
            // stretches, the spinner and the message, only the layout items are deleted; the two
            // widgets stay as hidden children because members still point to them.
            while (QLayoutItem* item = self->m_layout->takeAt(0)) {
                if (item->widget() && item->widget() != self->m_spinner && item->widget() != self->m_message) {
                    delete item->widget();
                }
                delete item;
            }
            self->m_message->hide();
            self->m_layout->addWidget(wizardRoutePage(c, detail.summary), 1);
        } catch (const PurchaseException& e) {
            // A purchase error brings its own text; the handler below shows what() of other
            // standard exceptions.
            if (!self) co_return;
            self->showFailure(e.message());
        } catch (const std::exception& e) {
            if (!self) co_return;
            self->showFailure(QString::fromUtf8(e.what()));
        }
    }

    void showFailure(const QString& text) {
        m_spinner->hide();
        m_message->show(QStringLiteral("error_outline"), QStringLiteral("No se pudo cargar la orden. ") + text,
                        QStringLiteral("Reintentar"), true);
        // Needed because the message was hidden by the constructor and by load().
        m_message->setVisible(true);
    }

    Container* m_container;
    QString m_id;
    QVBoxLayout* m_layout;
    ListMessageView* m_message;
    BusySpinner* m_spinner;
};

// Closing is requested after a save as well as after a delete, and both leave the route the same
// way.
QWidget* supplierRoutePage(Container* c, std::optional<SupplierEntity> supplier) {
    auto* page = new SupplierFormPage(*c, std::move(supplier));
    QObject::connect(page, &SupplierFormPage::closeRequested, page,
                     [c] { leavePurchasesRoute(c, QStringLiteral("/purchases/suppliers")); });
    return page;
}

}  // namespace

void registerPurchasesFeature(Container& container) {
    Container* c = &container;
    AppRouter& router = container.read(routerProvider);
    RouteTable& routes = router.routes();
    // Both entity routes also open without their entity: an order is read by its id, a
    // supplier route goes back to the list.
    for (RouteDef& def : routes.routes) {
        if (def.pattern == QLatin1String("/purchases/:id") || def.pattern == QLatin1String("/purchases/suppliers/:id")) {
            def.needsExtra = false;
        }
    }
    routes.setPage(QStringLiteral("/purchases"), [c](const RouteMatch&) -> QWidget* { return new PurchasesPage(*c); });
    routes.setPage(QStringLiteral("/purchases/suppliers"),
                   [c](const RouteMatch&) -> QWidget* { return new SuppliersPage(*c); });
    routes.setPage(QStringLiteral("/purchases/new"),
                   [c](const RouteMatch&) -> QWidget* { return wizardRoutePage(c, std::nullopt); });
    routes.setPage(QStringLiteral("/purchases/:id"), [c](const RouteMatch& match) -> QWidget* {
        // Opened from within the app the route carries the order and the wizard starts at once.
        // "/purchases/57" without it passes "57" to the page that reads the order.
        if (match.extra.canConvert<PurchaseSummaryEntity>()) {
            return wizardRoutePage(c, match.extra.value<PurchaseSummaryEntity>());
        }
        return new PurchaseByIdPage(c, match.pathParam(QStringLiteral("id")));
    });
    routes.setPage(QStringLiteral("/purchases/suppliers/new"),
                   [c](const RouteMatch&) -> QWidget* { return supplierRoutePage(c, std::nullopt); });
    routes.setPage(QStringLiteral("/purchases/suppliers/:id"), [c](const RouteMatch& match) -> QWidget* {
        if (match.extra.canConvert<SupplierEntity>()) return supplierRoutePage(c, match.extra.value<SupplierEntity>());
        // A builder must return a page, so an empty one stands in while the router moves on. The
        // move waits for the event loop, because the router is still opening this route, and is
        // dropped if the empty page is gone by then.
        auto* away = new QWidget;
        QTimer::singleShot(0, away, [c] { c->read(routerProvider).go(QStringLiteral("/purchases/suppliers")); });
        return away;
    });
}

}  // namespace palvenor
