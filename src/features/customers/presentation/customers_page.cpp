#include "features/customers/presentation/customers_page.h"

#include "core/async/tasks.h"
#include "core/providers/container.h"
#include "core/router/app_router.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/desktop_constrained.h"
#include "core/widgets/shared/elided_label.h"
#include "core/widgets/shared/filter_chip_bar.h"
#include "core/widgets/shared/refresh_area.h"
#include "core/widgets/shared/search_text_field.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/auth/domain/session_notifier.h"
#include "features/customers/presentation/customer_form_page.h"
#include "features/customers/presentation/customer_list_notifier.h"
#include "features/customers/presentation/list_page_parts.h"
#include "features/reports/presentation/sales_module_scaffold.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace palvenor {

QString customerCardSubtitle(const CustomerEntity& customer) {
    QStringList parts;
    auto add = [&parts](const std::optional<QString>& v) {
        if (v && !v->trimmed().isEmpty()) parts << *v;
    };
    add(customer.rut);
    if (customer.isCompany()) add(customer.giro);
    add(customer.commune);
    add(customer.phone);
    return parts.join(QStringLiteral("  ·  "));
}

std::optional<QString> customerClientTypeFilter(const QString& chip) {
    if (chip == QLatin1String("all") || chip.isEmpty()) return std::nullopt;
    return chip;
}

CustomerCard::CustomerCard(const CustomerEntity& customer, QWidget* parent) : QWidget(parent), m_customer(customer) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_card = new ClickableCard(this);
    m_card->setObjectName(QStringLiteral("customerCard"));
    m_card->setAccessibleName(customer.name);
    outer->addWidget(m_card);
    auto* row = new QHBoxLayout(m_card);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    row->addWidget(cardIconTile(customer.isCompany() ? QStringLiteral("business") : QStringLiteral("person"), m_card));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    m_title = new ElidedLabel(customer.name, 1, m_card);
    m_title->setFont(appFont(15, 600));
    titleRow->addWidget(m_title, 1);
    if (!customer.active) {
        auto* dim = new QGraphicsOpacityEffect(m_title);
        dim->setOpacity(0.4);
        m_title->setGraphicsEffect(dim);
        const AppTheme& theme = widgetTheme(this);
        m_badge = new QLabel(QStringLiteral("INACTIVO"), m_card);
        m_badge->setObjectName(QStringLiteral("customerInactiveBadge"));
        m_badge->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 6px; padding: 2px 6px;")
                                   .arg(cssColor(theme.scheme.errorContainer), cssColor(theme.scheme.onErrorContainer)));
        m_badge->setFont(appFont(11, 700));
        titleRow->addWidget(m_badge, 0);
    }
    texts->addLayout(titleRow);
    m_subtitle = new ElidedLabel(customerCardSubtitle(customer), 1, m_card);
    m_subtitle->setProperty("pvRole", QStringLiteral("muted"));
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    row->addWidget(cardChevron(m_card));
    connect(m_card, &ClickableCard::clicked, this, [this] { Q_EMIT tapped(m_customer); });
}

QString CustomerCard::title() const { return static_cast<ElidedLabel*>(m_title)->fullText(); }
QString CustomerCard::subtitle() const { return static_cast<ElidedLabel*>(m_subtitle)->fullText(); }

CustomersPage::CustomersPage(Container& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_notifier(container.readShared(customerListNotifierProvider)) {
    setObjectName(QStringLiteral("customersPage"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(8);

    // Search, then the client-type chips.
    m_search = new SearchTextField(QStringLiteral("Buscar por nombre o RUT…"), false, body);
    m_search->setObjectName(QStringLiteral("customersSearch"));
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(16, 0, 16, 0);
    searchRow->addWidget(m_search);
    column->addLayout(searchRow);
    QList<QWidget*> chipWidgets;
    const QList<std::pair<QString, QString>> chipDefs = {{QStringLiteral("all"), QStringLiteral("Ambos")},
                                                         {QStringLiteral("person"), QStringLiteral("Personas")},
                                                         {QStringLiteral("company"), QStringLiteral("Empresas")}};
    for (const auto& [value, label] : chipDefs) {
        auto* chip = new QPushButton(label);
        chip->setObjectName(QStringLiteral("customersChip_") + value);
        chip->setProperty("variant", QStringLiteral("chip"));
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        chip->setMinimumWidth(QFontMetrics(appFont(13, 700)).horizontalAdvance(label) + 34);
        const QString v = value;
        connect(chip, &QPushButton::clicked, this, [this, v] {
            // Every tap, the selected chip's too, fetches with the field's text.
            setFilter(v);
            startDetached(m_notifier->fetch(orgId(), m_search->text(), customerClientTypeFilter(m_filter)));
        });
        m_chips << chip;
        chipWidgets << chip;
    }
    auto* chipBar = new FilterChipBar(chipWidgets, nullptr, FilterChipBar::defaultPadding(), body);
    chipBar->setObjectName(QStringLiteral("customersChips"));
    column->addWidget(chipBar);
    m_count = new QLabel(body);
    m_count->setObjectName(QStringLiteral("customersCount"));
    m_count->setProperty("pvRole", QStringLiteral("muted"));
    m_count->setContentsMargins(16, 0, 16, 0);
    column->addWidget(m_count);

    m_stack = new QStackedWidget(body);
    m_loadingView = new QWidget;
    {
        auto* l = new QVBoxLayout(m_loadingView);
        l->addStretch(1);
        l->addWidget(new BusySpinner(32, 3, m_loadingView), 0, Qt::AlignCenter);
        l->addStretch(1);
    }
    m_message = new ListMessageView(QStringLiteral("customers"));
    connect(m_message, &ListMessageView::buttonClicked, this, [this] {
        if (std::holds_alternative<CustomerListFailure>(m_notifier->state())) {
            startDetached(m_notifier->load(orgId(), customerClientTypeFilter(m_filter)));  // the field keeps its text
            return;
        }
        m_search->clear();
        setFilter(QStringLiteral("all"));
        startDetached(m_notifier->fetch(orgId(), QString(), std::nullopt));
    });
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("customersList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listCanvas = new QWidget;
    m_list = new QVBoxLayout(m_listCanvas);
    m_list->setContentsMargins(16, 0, 16, 16);
    m_list->setSpacing(8);
    m_list->addStretch(1);
    scroll->setWidget(m_listCanvas);
    m_refresh = new RefreshArea(scroll, [n = m_notifier, self = QPointer<CustomersPage>(this)] {
        const auto* loaded = n->loaded();
        return n->fetch(self ? self->orgId() : QString(), loaded ? loaded->search : QString(),
                        loaded ? loaded->clientType : std::nullopt);
    });
    m_stack->addWidget(m_loadingView);
    m_stack->addWidget(m_message);
    m_stack->addWidget(m_refresh);
    column->addWidget(m_stack, 1);

    m_actions = new ListActionButtons(QStringLiteral("Nuevo cliente"), QStringLiteral("customersNew"), [this] { openNew(); });
    auto* scaffold = new SalesModuleScaffold(container.read(routerProvider), SalesTab::clientes,
                                             new DesktopConstrained(body), m_actions->barActions(), nullptr, this);
    m_actions->attach(scaffold);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scaffold);

    connect(m_search, &SearchTextField::changed, this, [this](const QString& text) {
        startDetached(m_notifier->fetch(orgId(), text, customerClientTypeFilter(m_filter)));
    });
    connect(m_notifier.get(), &StateHolderBase::changed, this, &CustomersPage::render);
    setFilter(m_filter);
    render();  // the list kept from an earlier visit, until load replaces it
}

CustomersPage::~CustomersPage() = default;

QString CustomersPage::orgId() const {
    const AuthSessionPtr session = m_container.read(sessionProvider).session();
    return session ? session->orgId() : QString();
}

void CustomersPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_actions->place();
    if (!m_loadedOnce) {
        m_loadedOnce = true;
        QTimer::singleShot(0, this,
                           [this] { startDetached(m_notifier->load(orgId(), customerClientTypeFilter(m_filter))); });
    }
}

void CustomersPage::setFilter(const QString& filter) {
    m_filter = filter;
    static const QStringList values = {QStringLiteral("all"), QStringLiteral("person"), QStringLiteral("company")};
    for (int i = 0; i < m_chips.size(); ++i) m_chips[i]->setChecked(values[i] == filter);
}

QList<CustomerCard*> CustomersPage::cards() const {
    return m_listCanvas->findChildren<CustomerCard*>(Qt::FindDirectChildrenOnly);
}

QString CustomersPage::shownMessage() const {
    return m_stack->currentWidget() == m_message ? m_message->text() : QString();
}

void CustomersPage::render() {
    const CustomerListState& state = m_notifier->state();
    const auto* loaded = std::get_if<CustomerListLoaded>(&state);
    m_count->setVisible(loaded != nullptr);
    if (loaded) m_count->setText(QString::number(loaded->total) + QStringLiteral(" clientes"));
    if (std::holds_alternative<CustomerListLoading>(state)) {
        m_stack->setCurrentWidget(m_loadingView);
        return;
    }
    if (const auto* failure = std::get_if<CustomerListFailure>(&state)) {
        m_message->show(QStringLiteral("error_outline"), failure->message, QStringLiteral("Reintentar"), true);
        m_stack->setCurrentWidget(m_message);
        return;
    }
    for (CustomerCard* card : cards()) delete card;
    if (loaded->customers.isEmpty()) {
        if (!loaded->search.isEmpty() || loaded->clientType) {
            m_message->show(QStringLiteral("search_off"), QStringLiteral("Sin resultados para esta búsqueda o filtro."),
                            QStringLiteral("Limpiar búsqueda y filtros"));
        } else {
            m_message->show(QStringLiteral("people_outline"), QStringLiteral("Aún no hay clientes.\nCrea el primero."),
                            QString());
        }
        m_stack->setCurrentWidget(m_message);
        return;
    }
    int at = 0;
    for (const CustomerEntity& customer : loaded->customers) {
        auto* card = new CustomerCard(customer, m_listCanvas);
        connect(card, &CustomerCard::tapped, this, &CustomersPage::openCustomer);
        m_list->insertWidget(at++, card);
    }
    m_stack->setCurrentWidget(m_refresh);
}

void CustomersPage::refreshWithCurrentSearch() {
    const auto* loaded = m_notifier->loaded();
    startDetached(m_notifier->fetch(orgId(), loaded ? loaded->search : QString(), customerClientTypeFilter(m_filter)));
}

void CustomersPage::openNew() { startDetached(runForm(QPointer<CustomersPage>(this), &m_container, std::nullopt)); }

void CustomersPage::openCustomer(const CustomerEntity& customer) {
    startDetached(runForm(QPointer<CustomersPage>(this), &m_container, customer));
}

QCoro::Task<void> CustomersPage::runForm(QPointer<CustomersPage> page, Container* container,
                                         std::optional<CustomerEntity> customer) {
    if (!page || page->m_dialogOpen) co_return;
    page->m_dialogOpen = true;
    auto dialog = openCustomerFormDialog(page, *container, std::move(customer));
    co_await dialog;
    if (!page) co_return;
    page->m_dialogOpen = false;
    page->refreshWithCurrentSearch();
}

}  // namespace palvenor
