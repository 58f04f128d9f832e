/*
 * Draws the services section from two observed sources: the list notifier's state, which decides
 * between spinner, message and cards, and the setting of what the organisation sells, which
 * decides whether the notice appears. User actions don't change the widgets directly: typing,
 * retrying and closing a form each start a notifier request, and its state change comes back
 * through render. Work that outlasts a click runs in static coroutines that hold their widgets by
 * QPointer and check them again after waiting. The first show of the page triggers the load.
 */
#include "features/services/presentation/services_page.h"

#include "core/async/tasks.h"
#include "core/utils/count_text.h"
#include "core/providers/container.h"
#include "core/router/app_router.h"
#include "core/theme/material_icons.h"
#include "core/utils/price_formatter.h"
#include "core/widgets/shared/desktop_constrained.h"
#include "core/widgets/shared/list_page_body.h"
#include "core/widgets/shared/search_text_field.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/auth/domain/session_notifier.h"
#include "features/catalog/presentation/products_module_scaffold.h"
#include "features/customers/presentation/list_page_parts.h"
#include "features/services/presentation/service_form_page.h"
#include "features/services/presentation/service_list_notifier.h"
#include "features/settings/domain/org_settings_writers.h"
#include "features/settings/presentation/org_config_providers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace palvenor {

QString serviceCardSubtitle(const ServiceEntity& service) {
    QString text = service.isHourly() ? formatCLP(service.unitPriceCents) + QStringLiteral(" / hora") : service.formattedPrice();
    if (service.category && !service.category->path.isEmpty()) text += QStringLiteral("  ·  ") + service.category->path;
    return text;
}

namespace {

ListCardLook serviceCardLook(const ServiceEntity& service) {
    ListCardLook look;
    look.objectName = QStringLiteral("serviceCard");
    look.icon = QStringLiteral("home_repair_service");
    look.title = service.name;
    look.subtitle = serviceCardSubtitle(service);
    // The list reads active rows only; an inactive one still reads as such.
    look.inactive = !service.active;
    look.inactiveMark = InactiveMark::badgeBeforeChevron;
    return look;
}

}  // namespace

ServiceCard::ServiceCard(const ServiceEntity& service, QWidget* parent)
    : ListEntityCard(serviceCardLook(service), parent), m_service(service) {
    // The signal carries the card's own copy of the service, so a tap opens it as it was when the
    // card was built.
    connect(card(), &ClickableCard::clicked, this, [this] { Q_EMIT tapped(m_service); });
}

PosSkipsServicesNotice::PosSkipsServicesNotice(Container& container, SnackBar* snack, QWidget* parent)
    : QFrame(parent), m_container(container), m_snack(snack) {
    setObjectName(QStringLiteral("posSkipsServicesNotice"));
    setProperty("pvRole", QStringLiteral("card"));
    const AppTheme& theme = widgetTheme(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    auto* icon = new QLabel(this);
    setMaterialIcon(icon, QStringLiteral("info_outline"), theme.scheme.primary, 22);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* text = new QLabel(
        QStringLiteral("El punto de venta no busca servicios: el negocio está configurado para vender solo productos."), this);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    m_button = new QPushButton(QStringLiteral("Vender también servicios"), this);
    m_button->setObjectName(QStringLiteral("posSkipsServicesEnable"));
    m_button->setProperty("variant", QStringLiteral("text"));
    m_button->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_button, 0, Qt::AlignVCenter);
    connect(m_button, &QPushButton::clicked, this, [this] { startDetached(enable()); });
}

// Does nothing without a session or with an empty organisation id, since the setting is saved per
// organisation. The id is read at the click, not when the notice is built.
QCoro::Task<void> PosSkipsServicesNotice::enable() {
    const AuthSessionPtr session = m_container.read(sessionProvider).session();
    const QString orgId = session ? session->orgId() : QString();
    if (orgId.isEmpty()) co_return;
    auto task = runEnable(QPointer<PosSkipsServicesNotice>(this), &m_container, m_snack, orgId);
    co_await task;
}

// The notice can disappear while the save is pending: once the setting is no longer products only,
// refreshNotice deletes it. That is why the code after the wait tests both pointers. The first
// line needs no test, because a QCoro task starts running inside the call, while enable is still
// on the notice.
QCoro::Task<void> PosSkipsServicesNotice::runEnable(QPointer<PosSkipsServicesNotice> notice, Container* container,
                                                    QPointer<SnackBar> snack, QString orgId) {
    // Disabled for the whole save so that a second click can't start another; it is enabled again
    // after success and failure alike.
    notice->m_button->setEnabled(false);
    try {
        auto saving = container->read(orgSellsWriterProvider).save(orgId, OrgSells::both);
        co_await saving;
    } catch (...) {
        if (snack) snack->showMessage(QStringLiteral("No se pudo cambiar. Revisa la conexión."), false, 4000);
    }
    if (notice) notice->m_button->setEnabled(true);
}

ServicesPage::ServicesPage(Container& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_notifier(container.readShared(serviceListNotifierProvider)) {
    setObjectName(QStringLiteral("servicesPage"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(8);

    // 1. The notice, while only products are sold.
    auto* noticeBox = new QWidget(body);
    m_noticeHost = new QVBoxLayout(noticeBox);
    m_noticeHost->setContentsMargins(16, 0, 16, 0);
    column->addWidget(noticeBox);

    // 2-3. Search and the count line.
    m_search = addListSearchRow(column, QStringLiteral("Buscar por nombre…"), QStringLiteral("servicesSearch"), body);
    m_count = addListCountLine(column, QStringLiteral("servicesCount"), body);

    // 4. The body.
    m_body = new ListPageBody(QStringLiteral("services"),
                              [n = m_notifier, self = QPointer<ServicesPage>(this)] {
                                  const auto* loaded = n->loaded();
                                  return n->fetch(self ? self->orgId() : QString(), loaded ? loaded->search : QString());
                              },
                              body);
    // One button serves two messages. After a failure it reads "Reintentar" and loads again;
    // otherwise it is "Limpiar búsqueda" under an empty result, so the state has to be looked at
    // when it is clicked.
    connect(m_body->messageView(), &ListMessageView::buttonClicked, this, [this] {
        if (std::holds_alternative<ServiceListFailure>(m_notifier->state())) {
            startDetached(m_notifier->load(orgId()));  // the search text stays in its field
        } else {
            m_search->clearSearch();
        }
    });
    column->addWidget(m_body, 1);

    // 5. "Nuevo servicio": in the bar on desktop windows, floating on narrow ones.
    m_actions = new ListActionButtons(QStringLiteral("Nuevo servicio"), QStringLiteral("servicesNew"), [this] { openNew(); });
    auto* scaffold = new ProductsModuleScaffold(container.read(routerProvider), ProductsTab::servicios,
                                                new DesktopConstrained(body), m_actions->barActions(), this);
    m_actions->attach(scaffold);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scaffold);
    m_snack = new SnackBar(this);

    // Uses fetch rather than load, so the current cards stay visible between keystrokes instead of
    // giving way to the loading view.
    connect(m_search, &SearchTextField::changed, this,
            [this](const QString& text) { startDetached(m_notifier->fetch(orgId(), text)); });
    connect(m_notifier.get(), &StateHolderBase::changed, this, &ServicesPage::render);
    connect(&container.read(orgSellsProvider), &StateHolderBase::changed, this, &ServicesPage::refreshNotice);
    // These come last because they use what was built above: refreshNotice hands m_snack to the
    // notice, and render writes to m_count and m_body. The signals are already connected, so no
    // later change is missed.
    refreshNotice();
    render();  // the list kept from an earlier visit, until load replaces it
}

ServicesPage::~ServicesPage() = default;

// Read from the session for each request, so a request made after a change of organisation uses
// the new id. Empty when there is no session.
QString ServicesPage::orgId() const {
    const AuthSessionPtr session = m_container.read(sessionProvider).session();
    return session ? session->orgId() : QString();
}

void ServicesPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_actions->place();
    // Loads on the first show only; later shows of the same page keep its list. The zero timer
    // puts the load off until the show event has been handled, and with the page as its context it
    // never fires once the page is destroyed.
    if (!m_loadedOnce) {
        m_loadedOnce = true;
        QTimer::singleShot(0, this, [this] { startDetached(m_notifier->load(orgId())); });
    }
}

QStackedWidget* ServicesPage::content() const { return m_body; }
QList<ServiceCard*> ServicesPage::cards() const { return m_body->cards<ServiceCard>(); }
QString ServicesPage::shownMessage() const { return m_body->shownMessage(); }
ListMessageView* ServicesPage::messageView() const { return m_body->messageView(); }
RefreshArea* ServicesPage::refreshArea() const { return m_body->refreshArea(); }

void ServicesPage::refreshNotice() {
    const auto& sells = m_container.read(orgSellsProvider).state();
    // While the setting has no value yet, the notice stays hidden rather than claiming that
    // services are not sold.
    const bool show = sells.hasValue() && sells.value() == OrgSells::products;
    if (show && !m_notice) {
        m_notice = new PosSkipsServicesNotice(m_container, m_snack, m_noticeHost->parentWidget());
        m_noticeHost->addWidget(m_notice);
    } else if (!show && m_notice) {
        // Hidden at once, but deleted from the event loop, because this can run while the notice's
        // own button click is still being handled. Clearing the pointer lets a later change back
        // to products only build a new notice.
        m_notice->hide();
        m_notice->deleteLater();
        m_notice = nullptr;
    }
    // The box around the notice is hidden too, so that the column leaves neither its row nor the
    // spacing beside it.
    m_noticeHost->parentWidget()->setVisible(show);
}

void ServicesPage::render() {
    const ServiceListState& state = m_notifier->state();
    const auto* loaded = std::get_if<ServiceListLoaded>(&state);
    m_count->setVisible(loaded != nullptr);
    // The count is the total reported with the answer, not the number of cards, so it can be
    // higher when the page of results holds fewer services than the total.
    if (loaded) m_count->setText(formatCount(loaded->total, QStringLiteral("servicio"), QStringLiteral("servicios")));
    if (std::holds_alternative<ServiceListLoading>(state)) {
        m_body->showLoading();
        return;
    }
    if (const auto* failure = std::get_if<ServiceListFailure>(&state)) {
        m_body->showMessage(QStringLiteral("error_outline"), failure->message, QStringLiteral("Reintentar"), true);
        return;
    }
    // Cards are made anew for each answer (one page of the local table).
    m_body->clearCards();
    // Loading and failure have returned above, so loaded is not null from here on. An empty list
    // has two meanings: with a search text nothing matched and the button offers to clear it;
    // without one there are no services yet, and the message gets an empty button label.
    if (loaded->services.isEmpty()) {
        if (!loaded->search.isEmpty()) {
            m_body->showMessage(QStringLiteral("search_off"), QStringLiteral("Sin resultados para esta búsqueda."),
                                QStringLiteral("Limpiar búsqueda"));
        } else {
            m_body->showMessage(QStringLiteral("home_repair_service"),
                                QStringLiteral("Aún no hay servicios.\nCrea el primero."), QString());
        }
        return;
    }
    for (const ServiceEntity& s : loaded->services) {
        auto* card = new ServiceCard(s, m_body->canvas());
        connect(card, &ServiceCard::tapped, this, &ServicesPage::openService);
        m_body->addCard(card);
    }
    m_body->showCards();
}

// Repeats the search behind the list on show, so closing a form does not drop the filter. In the
// loading or failure state no search is known and the whole list is asked for.
void ServicesPage::refetchCurrentSearch() {
    const auto* loaded = m_notifier->loaded();
    startDetached(m_notifier->fetch(orgId(), loaded ? loaded->search : QString()));
}

void ServicesPage::openNew() { startDetached(runForm(QPointer<ServicesPage>(this), &m_container, std::nullopt)); }

// The reference points into the tapped card, which render may replace while the form is open.
// runForm takes the service by value, so the form doesn't depend on the card.
void ServicesPage::openService(const ServiceEntity& service) {
    startDetached(runForm(QPointer<ServicesPage>(this), &m_container, service));
}

// m_dialogOpen lets one form open at a time; a second tap or "Nuevo servicio" meanwhile is
// ignored. The dialog doesn't report whether anything was saved or deleted, so the list is fetched
// again after every close. If the page was destroyed meanwhile, nothing is left to reset.
QCoro::Task<void> ServicesPage::runForm(QPointer<ServicesPage> page, Container* container,
                                        std::optional<ServiceEntity> service) {
    if (!page || page->m_dialogOpen) co_return;
    page->m_dialogOpen = true;
    auto dialog = openServiceFormDialog(page, *container, std::move(service));
    co_await dialog;
    if (!page) co_return;
    page->m_dialogOpen = false;
    page->refetchCurrentSearch();
}

}  // namespace palvenor
