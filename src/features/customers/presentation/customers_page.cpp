/*
 * Shows the customer list of the sales module with its search, type chips and form dialog. The
 * list itself lives in a shared notifier: the chips, the search field, the retry button and a
 * closed dialog ask it to fetch, and its changed signal brings control back to render(), which
 * redraws from the state alone. The page keeps the chosen chip in m_filter, while the loaded state
 * remembers the search and type it was fetched for. The first load waits until the page is shown.
 */
#include "features/customers/presentation/customers_page.h"

#include "core/async/tasks.h"
#include "core/providers/container.h"
#include "core/router/app_router.h"
#include "core/utils/rut.h"
#include "core/widgets/shared/desktop_constrained.h"
#include "core/widgets/shared/list_page_body.h"
#include "core/widgets/shared/search_text_field.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/auth/domain/session_notifier.h"
#include "features/customers/presentation/customer_form_page.h"
#include "features/customers/presentation/customer_list_notifier.h"
#include "features/customers/presentation/list_page_parts.h"
#include "features/reports/presentation/sales_module_scaffold.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace palvenor {

// Blank parts are skipped before joining, so no separator is left hanging: a person with a RUT, no
// commune and a phone gets the RUT and the phone with one separator between them. A person's giro
// is left out even when it is filled in.
QString customerCardSubtitle(const CustomerEntity& customer) {
    QStringList parts;
    auto add = [&parts](const std::optional<QString>& v) {
        if (v && !v->trimmed().isEmpty()) parts << *v;
    };
    add(formatRut(customer.rut));
    if (customer.isCompany()) add(customer.giro);
    add(customer.commune);
    add(customer.phone);
    return parts.join(QStringLiteral("  ·  "));
}

// An empty chip value counts as "all". Other values pass through unchanged, so "company" is sent
// as "company" and the chip values must match the client types the server knows.
std::optional<QString> customerClientTypeFilter(const QString& chip) {
    if (chip == QLatin1String("all") || chip.isEmpty()) return std::nullopt;
    return chip;
}

namespace {

ListCardLook customerCardLook(const CustomerEntity& customer) {
    ListCardLook look;
    look.objectName = QStringLiteral("customerCard");
    look.icon = customer.isCompany() ? QStringLiteral("business") : QStringLiteral("person");
    look.title = customer.name;
    look.subtitle = customerCardSubtitle(customer);
    look.inactive = !customer.active;
    look.badgeObjectName = QStringLiteral("customerInactiveBadge");
    return look;
}

}  // namespace

CustomerCard::CustomerCard(const CustomerEntity& customer, QWidget* parent)
    : ListEntityCard(customerCardLook(customer), parent), m_customer(customer) {
    // Sends the card's own copy of the customer, not a reference into the notifier's list, which
    // may have been replaced since the card was made.
    connect(card(), &ClickableCard::clicked, this, [this] { Q_EMIT tapped(m_customer); });
}

CustomersPage::CustomersPage(Container& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_notifier(container.readShared(customerListNotifierProvider)) {
    setObjectName(QStringLiteral("customersPage"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(8);

    // Search, then the client-type chips.
    m_search = addListSearchRow(column, QStringLiteral("Buscar por nombre o RUT…"), QStringLiteral("customersSearch"), body);
    // The first text of each chip is the value that reaches setFilter() and
    // customerClientTypeFilter(); the second is the label.
    m_chipBar = new ChoiceChipBar({{QStringLiteral("all"), QStringLiteral("Ambos"), {}},
                                   {QStringLiteral("person"), QStringLiteral("Personas"), {}},
                                   {QStringLiteral("company"), QStringLiteral("Empresas"), {}}},
                                  QStringLiteral("customersChip_"), body);
    m_chipBar->setObjectName(QStringLiteral("customersChips"));
    connect(m_chipBar, &ChoiceChipBar::chosen, this, [this](const QString& value) {
        // Every tap, the selected chip's too, fetches with the field's text.
        setFilter(value);
        startDetached(m_notifier->fetch(orgId(), m_search->text(), customerClientTypeFilter(m_filter)));
    });
    column->addWidget(m_chipBar);
    m_count = addListCountLine(column, QStringLiteral("customersCount"), body);

    // The refresh repeats the query behind the list on screen, not the text now in the field; with
    // nothing loaded it asks for the full list. The callback shares ownership of the notifier and
    // only watches the page, so it can run after the page is gone.
    m_body = new ListPageBody(QStringLiteral("customers"),
                              [n = m_notifier, self = QPointer<CustomersPage>(this)] {
                                  const auto* loaded = n->loaded();
                                  return n->fetch(self ? self->orgId() : QString(), loaded ? loaded->search : QString(),
                                                  loaded ? loaded->clientType : std::nullopt);
                              },
                              body);
    // One button serves two messages, and the state tells which: after a failure it loads again
    // with the same chip, otherwise it resets the search and the chip and fetches everything.
    connect(m_body->messageView(), &ListMessageView::buttonClicked, this, [this] {
        if (std::holds_alternative<CustomerListFailure>(m_notifier->state())) {
            startDetached(m_notifier->load(orgId(), customerClientTypeFilter(m_filter)));  // the field keeps its text
            return;
        }
        m_search->clear();
        setFilter(QStringLiteral("all"));
        startDetached(m_notifier->fetch(orgId(), QString(), std::nullopt));
    });
    column->addWidget(m_body, 1);

    // Created before the scaffold because the scaffold takes its bar actions, and attached
    // afterwards because that needs the scaffold.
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

// Read from the session on each request rather than stored, so a change of session is picked up.
// Without a session it is empty.
QString CustomersPage::orgId() const {
    const AuthSessionPtr session = m_container.read(sessionProvider).session();
    return session ? session->orgId() : QString();
}

void CustomersPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_actions->place();
    // The page may be shown many times, but the first load is started once; later visits show what
    // the notifier holds. The zero timer lets the show event finish first, and is dropped if the
    // page is destroyed before it fires.
    if (!m_loadedOnce) {
        m_loadedOnce = true;
        QTimer::singleShot(0, this,
                           [this] { startDetached(m_notifier->load(orgId(), customerClientTypeFilter(m_filter))); });
    }
}

// Marks the chip but fetches nothing; a caller that wants a new list has to ask the notifier
// itself.
void CustomersPage::setFilter(const QString& filter) {
    m_filter = filter;
    m_chipBar->setChosen(filter);
}

QList<QPushButton*> CustomersPage::chips() const { return m_chipBar->chips(); }
QStackedWidget* CustomersPage::content() const { return m_body; }
QList<CustomerCard*> CustomersPage::cards() const { return m_body->cards<CustomerCard>(); }
QString CustomersPage::shownMessage() const { return m_body->shownMessage(); }
ListMessageView* CustomersPage::messageView() const { return m_body->messageView(); }
RefreshArea* CustomersPage::refreshArea() const { return m_body->refreshArea(); }

// Loading and failure return early, so the code after them can use loaded without testing it for
// null.
void CustomersPage::render() {
    const CustomerListState& state = m_notifier->state();
    const auto* loaded = std::get_if<CustomerListLoaded>(&state);
    m_count->setVisible(loaded != nullptr);
    // The total reported with the list, not the number of cards, which may be smaller.
    if (loaded) m_count->setText(QString::number(loaded->total) + QStringLiteral(" clientes"));
    if (std::holds_alternative<CustomerListLoading>(state)) {
        m_body->showLoading();
        return;
    }
    if (const auto* failure = std::get_if<CustomerListFailure>(&state)) {
        m_body->showMessage(QStringLiteral("error_outline"), failure->message, QStringLiteral("Reintentar"), true);
        return;
    }
    // Must come before new cards are added, or each render would put them below the old ones.
    m_body->clearCards();
    if (loaded->customers.isEmpty()) {
        // Judged by the search and type this answer was fetched for, since the field may already
        // hold newer text. An empty list with neither means there are no customers yet.
        if (!loaded->search.isEmpty() || loaded->clientType) {
            m_body->showMessage(QStringLiteral("search_off"), QStringLiteral("Sin resultados para esta búsqueda o filtro."),
                                QStringLiteral("Limpiar búsqueda y filtros"));
        } else {
            m_body->showMessage(QStringLiteral("people_outline"),
                                QStringLiteral("Aún no hay clientes.\nCrea el primero."), QString());
        }
        return;
    }
    for (const CustomerEntity& customer : loaded->customers) {
        auto* card = new CustomerCard(customer, m_body->canvas());
        connect(card, &CustomerCard::tapped, this, &CustomersPage::openCustomer);
        m_body->addCard(card);
    }
    m_body->showCards();
}

// Combines the search of the last loaded list with the chip chosen now; when no list is loaded,
// the search is empty.
void CustomersPage::refreshWithCurrentSearch() {
    const auto* loaded = m_notifier->loaded();
    startDetached(m_notifier->fetch(orgId(), loaded ? loaded->search : QString(), customerClientTypeFilter(m_filter)));
}

void CustomersPage::openNew() { startDetached(runForm(QPointer<CustomersPage>(this), &m_container, std::nullopt)); }

void CustomersPage::openCustomer(const CustomerEntity& customer) {
    startDetached(runForm(QPointer<CustomersPage>(this), &m_container, customer));
}

// Opens the form, blank when no customer is given, and fetches the list again once it closes,
// saved or not. The customer is taken by value because a render during the dialog can delete the
// card it came from.
QCoro::Task<void> CustomersPage::runForm(QPointer<CustomersPage> page, Container* container,
                                         std::optional<CustomerEntity> customer) {
    // The flag keeps a double click from opening two dialogs. It is cleared after the wait, and
    // only if the page still exists.
    if (!page || page->m_dialogOpen) co_return;
    page->m_dialogOpen = true;
    auto dialog = openCustomerFormDialog(page, *container, std::move(customer));
    co_await dialog;
    if (!page) co_return;
    page->m_dialogOpen = false;
    page->refreshWithCurrentSearch();
}

}  // namespace palvenor
