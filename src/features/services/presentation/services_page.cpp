#include "features/services/presentation/services_page.h"

#include "core/async/tasks.h"
#include "core/providers/container.h"
#include "core/router/app_router.h"
#include "core/theme/material_icons.h"
#include "core/utils/price_formatter.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/desktop_constrained.h"
#include "core/widgets/shared/elided_label.h"
#include "core/widgets/shared/refresh_area.h"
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
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace palvenor {

QString serviceCardSubtitle(const ServiceEntity& service) {
    QString text = service.isHourly() ? formatCLP(service.unitPriceCents) + QStringLiteral(" / hora") : service.formattedPrice();
    if (service.category && !service.category->path.isEmpty()) text += QStringLiteral("  ·  ") + service.category->path;
    return text;
}

ServiceCard::ServiceCard(const ServiceEntity& service, QWidget* parent) : QWidget(parent), m_service(service) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_card = new ClickableCard(this);
    m_card->setObjectName(QStringLiteral("serviceCard"));
    m_card->setAccessibleName(service.name);
    outer->addWidget(m_card);
    auto* row = new QHBoxLayout(m_card);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    row->addWidget(cardIconTile(QStringLiteral("home_repair_service"), m_card));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new ElidedLabel(service.name, 1, m_card);
    m_title->setFont(appFont(15, 600));
    texts->addWidget(m_title);
    m_subtitle = new ElidedLabel(serviceCardSubtitle(service), 1, m_card);
    m_subtitle->setProperty("pvRole", QStringLiteral("muted"));
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    if (!service.active) {
        // The list reads active rows only; an inactive one still reads as such.
        auto* badge = new QLabel(QStringLiteral("INACTIVO"), m_card);
        const AppTheme& theme = widgetTheme(this);
        badge->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 6px; padding: 2px 6px;")
                                 .arg(cssColor(theme.scheme.errorContainer), cssColor(theme.scheme.onErrorContainer)));
        badge->setFont(appFont(11, 700));
        row->addWidget(badge);
    }
    row->addWidget(cardChevron(m_card));
    connect(m_card, &ClickableCard::clicked, this, [this] { Q_EMIT tapped(m_service); });
}

QString ServiceCard::title() const { return static_cast<ElidedLabel*>(m_title)->fullText(); }
QString ServiceCard::subtitle() const { return static_cast<ElidedLabel*>(m_subtitle)->fullText(); }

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

QCoro::Task<void> PosSkipsServicesNotice::enable() {
    const AuthSessionPtr session = m_container.read(sessionProvider).session();
    const QString orgId = session ? session->orgId() : QString();
    if (orgId.isEmpty()) co_return;
    auto task = runEnable(QPointer<PosSkipsServicesNotice>(this), &m_container, m_snack, orgId);
    co_await task;
}

QCoro::Task<void> PosSkipsServicesNotice::runEnable(QPointer<PosSkipsServicesNotice> notice, Container* container,
                                                    QPointer<SnackBar> snack, QString orgId) {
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
    m_search = new SearchTextField(QStringLiteral("Buscar por nombre…"), false, body);
    m_search->setObjectName(QStringLiteral("servicesSearch"));
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(16, 0, 16, 0);
    searchRow->addWidget(m_search);
    column->addLayout(searchRow);
    m_count = new QLabel(body);
    m_count->setObjectName(QStringLiteral("servicesCount"));
    m_count->setProperty("pvRole", QStringLiteral("muted"));
    m_count->setContentsMargins(16, 0, 16, 0);
    column->addWidget(m_count);

    // 4. The body.
    m_stack = new QStackedWidget(body);
    m_loadingView = new QWidget;
    {
        auto* l = new QVBoxLayout(m_loadingView);
        l->addStretch(1);
        l->addWidget(new BusySpinner(32, 3, m_loadingView), 0, Qt::AlignCenter);
        l->addStretch(1);
    }
    m_message = new ListMessageView(QStringLiteral("services"));
    connect(m_message, &ListMessageView::buttonClicked, this, [this] {
        if (std::holds_alternative<ServiceListFailure>(m_notifier->state())) {
            startDetached(m_notifier->load(orgId()));  // the search text stays in its field
        } else {
            m_search->clearSearch();
        }
    });
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("servicesList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listCanvas = new QWidget;
    m_list = new QVBoxLayout(m_listCanvas);
    m_list->setContentsMargins(16, 0, 16, 16);
    m_list->setSpacing(8);
    m_list->addStretch(1);
    scroll->setWidget(m_listCanvas);
    m_refresh = new RefreshArea(scroll, [n = m_notifier, self = QPointer<ServicesPage>(this)] {
        const auto* loaded = n->loaded();
        return n->fetch(self ? self->orgId() : QString(), loaded ? loaded->search : QString());
    });
    m_stack->addWidget(m_loadingView);
    m_stack->addWidget(m_message);
    m_stack->addWidget(m_refresh);
    column->addWidget(m_stack, 1);

    // 5. "Nuevo servicio": in the bar on desktop windows, floating on narrow ones.
    m_actions = new ListActionButtons(QStringLiteral("Nuevo servicio"), QStringLiteral("servicesNew"), [this] { openNew(); });
    auto* scaffold = new ProductsModuleScaffold(container.read(routerProvider), ProductsTab::servicios,
                                                new DesktopConstrained(body), m_actions->barActions(), this);
    m_actions->attach(scaffold);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scaffold);
    m_snack = new SnackBar(this);

    connect(m_search, &SearchTextField::changed, this,
            [this](const QString& text) { startDetached(m_notifier->fetch(orgId(), text)); });
    connect(m_notifier.get(), &StateHolderBase::changed, this, &ServicesPage::render);
    connect(&container.read(orgSellsProvider), &StateHolderBase::changed, this, &ServicesPage::refreshNotice);
    refreshNotice();
    render();  // the list kept from an earlier visit, until load replaces it
}

ServicesPage::~ServicesPage() = default;

QString ServicesPage::orgId() const {
    const AuthSessionPtr session = m_container.read(sessionProvider).session();
    return session ? session->orgId() : QString();
}

void ServicesPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_actions->place();
    if (!m_loadedOnce) {
        m_loadedOnce = true;
        QTimer::singleShot(0, this, [this] { startDetached(m_notifier->load(orgId())); });
    }
}

QList<ServiceCard*> ServicesPage::cards() const {
    return m_listCanvas->findChildren<ServiceCard*>(Qt::FindDirectChildrenOnly);
}

QString ServicesPage::shownMessage() const {
    return m_stack->currentWidget() == m_message ? m_message->text() : QString();
}

void ServicesPage::refreshNotice() {
    const auto& sells = m_container.read(orgSellsProvider).state();
    const bool show = sells.hasValue() && sells.value() == OrgSells::products;
    if (show && !m_notice) {
        m_notice = new PosSkipsServicesNotice(m_container, m_snack, m_noticeHost->parentWidget());
        m_noticeHost->addWidget(m_notice);
    } else if (!show && m_notice) {
        m_notice->hide();
        m_notice->deleteLater();
        m_notice = nullptr;
    }
    m_noticeHost->parentWidget()->setVisible(show);
}

void ServicesPage::render() {
    const ServiceListState& state = m_notifier->state();
    const auto* loaded = std::get_if<ServiceListLoaded>(&state);
    m_count->setVisible(loaded != nullptr);
    if (loaded) m_count->setText(QString::number(loaded->total) + QStringLiteral(" servicios"));
    if (std::holds_alternative<ServiceListLoading>(state)) {
        m_stack->setCurrentWidget(m_loadingView);
        return;
    }
    if (const auto* failure = std::get_if<ServiceListFailure>(&state)) {
        m_message->show(QStringLiteral("error_outline"), failure->message, QStringLiteral("Reintentar"), true);
        m_stack->setCurrentWidget(m_message);
        return;
    }
    // Cards are made anew for each answer (one page of the local table).
    for (ServiceCard* card : cards()) delete card;
    if (loaded->services.isEmpty()) {
        if (!loaded->search.isEmpty()) {
            m_message->show(QStringLiteral("search_off"), QStringLiteral("Sin resultados para esta búsqueda."),
                            QStringLiteral("Limpiar búsqueda"));
        } else {
            m_message->show(QStringLiteral("home_repair_service"), QStringLiteral("Aún no hay servicios.\nCrea el primero."),
                            QString());
        }
        m_stack->setCurrentWidget(m_message);
        return;
    }
    int at = 0;
    for (const ServiceEntity& s : loaded->services) {
        auto* card = new ServiceCard(s, m_listCanvas);
        connect(card, &ServiceCard::tapped, this, &ServicesPage::openService);
        m_list->insertWidget(at++, card);
    }
    m_stack->setCurrentWidget(m_refresh);
}

void ServicesPage::refetchCurrentSearch() {
    const auto* loaded = m_notifier->loaded();
    startDetached(m_notifier->fetch(orgId(), loaded ? loaded->search : QString()));
}

void ServicesPage::openNew() { startDetached(runForm(QPointer<ServicesPage>(this), &m_container, std::nullopt)); }

void ServicesPage::openService(const ServiceEntity& service) {
    startDetached(runForm(QPointer<ServicesPage>(this), &m_container, service));
}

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
