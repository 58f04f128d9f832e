/*
 * Lets the cashier attach a customer to a sale by RUT, by name or by creating one, and shows who
 * is attached. The field's state sits in a few members (customer, required, expanded, busy,
 * message), and rebuild() turns them into what is visible. Work that waits runs in static
 * coroutines that hold a QPointer and test it afterwards, because the widget may be gone by then.
 * Their results meet in choose(), which emits changed(); the owner answers with setCustomer(),
 * which stores the customer. The name sheet numbers its searches to tell a late answer from the
 * newest.
 */
#include "features/customers/presentation/customer_sale_field.h"

#include "core/async/tasks.h"
#include "core/diagnostics/app_logger.h"
#include "core/providers/container.h"
#include "core/theme/material_icons.h"
#include "core/utils/rut.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/search_text_field.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/customers/domain/customer_lookup_service.h"
#include "features/customers/presentation/customer_create_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// Shared by the name sheet and the field so that an unexpected failure reads the same in both; the
// details go to the log.
const QString kUnexpectedSaleFieldError = QStringLiteral("Error inesperado. Intenta de nuevo.");

}  // namespace

// ---- name search -------------------------------------------------------------

CustomerNameSearchSheet::CustomerNameSearchSheet(Container& container, const QString& orgId, QWidget* parent)
    : SearchSheet(parent, QString(), QStringLiteral("Nombre o RUT…"), container.read(searchDebounceProvider).nameSearchMs,
                  HandleTone::Outline),
      m_container(container),
      m_orgId(orgId) {
    setObjectName(QStringLiteral("customerNameSearchSheet"));
    connect(this, &SearchSheet::queryChanged, this, &CustomerNameSearchSheet::search);
    // An empty query runs at once, so the sheet asks for customers before a key is pressed. It
    // takes ticket 1, since m_latest starts at 0.
    search(QString());
}

// Starts one search and returns without waiting for it. Earlier searches are not cancelled; they
// run on and are ignored when they answer.
void CustomerNameSearchSheet::search(const QString& query) {
    ++m_searches;
    showLoading();
    // The newest search wins: an older answer arriving late is dropped.
    const quint64 ticket = ++m_latest;
    startDetached(runSearch(QPointer<CustomerNameSearchSheet>(this), &m_container, m_orgId, query, ticket));
}

// Static, with the query and the organisation id taken by value, because the sheet can be closed
// while the service is still searching. The container is a plain pointer and must outlive the
// search.
QCoro::Task<void> CustomerNameSearchSheet::runSearch(QPointer<CustomerNameSearchSheet> sheet, Container* container,
                                                     QString orgId, QString query, quint64 ticket) {
    QList<CustomerEntity> found;
    bool failed = false;
    try {
        auto searching = container->read(customerLookupServiceProvider).search(orgId, query);
        found = co_await searching;
    } catch (...) {
        // Only noted here, so that a failure passes the same ticket test below as a result does. A
        // failed old search then cannot put its error over newer rows.
        failed = true;
        AppLogger::warn(QStringLiteral("db"), QStringLiteral("búsqueda de clientes: ") +
                                                  describeException(std::current_exception()));
    }
    // The pointer is tested first because the ticket is read through it. For example, typing gives
    // tickets 2 and then 3; if 2 answers last, m_latest is 3 and the answer is dropped without
    // touching the sheet.
    if (!sheet || sheet->m_latest != ticket) co_return;
    if (failed) {
        // Emptied together with the rows, so chosen() cannot return a customer from the previous
        // search under an error message.
        sheet->m_shown.clear();
        sheet->showMessage(kUnexpectedSaleFieldError, true);
        co_return;
    }
    // Stored in the same order as the rows shown below, because chosen() uses the row number as an
    // index into this list.
    sheet->m_shown = found;
    if (found.isEmpty()) {
        sheet->showMessage(QStringLiteral("Sin resultados en este terminal"));
        co_return;
    }
    // The lambda holds its own copy of the list, so rows can still be built from it after this
    // coroutine has ended.
    sheet->showRows(static_cast<int>(found.size()), [found](int i) {
        return PickerRow{found[i].name, formatRut(found[i].rut), avatarLetter(found[i].name)};
    });
}

// Gives nothing for a row number that is negative or past the end of the current list, so a caller
// need not check the row itself.
std::optional<CustomerEntity> CustomerNameSearchSheet::chosen() const {
    if (chosenRow() < 0 || chosenRow() >= m_shown.size()) return std::nullopt;
    return m_shown[chosenRow()];
}

// ---- the field ---------------------------------------------------------------

CustomerSaleField::CustomerSaleField(Container& container, QString orgId, std::optional<CustomerEntity> customer,
                                     bool required, QString requiredMessage, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_orgId(std::move(orgId)),
      m_customer(std::move(customer)),
      m_required(required),
      m_requiredMessage(std::move(requiredMessage)),
      m_expanded(required && !m_customer) {
    setObjectName(QStringLiteral("customerSaleField"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* head = new QHBoxLayout();
    head->setSpacing(8);
    m_icon = new QLabel(this);
    m_icon->setFixedSize(20, 20);
    head->addWidget(m_icon);
    m_placeholder = new QLabel(QStringLiteral("Cliente"), this);
    m_placeholder->setProperty("pvRole", QStringLiteral("muted"));
    head->addWidget(m_placeholder, 1);
    auto* who = new QVBoxLayout();
    who->setSpacing(0);
    m_name = new QLabel(this);
    m_name->setFont(appFont(14, 600));
    m_name->setObjectName(QStringLiteral("customerName"));
    m_rutLabel = new QLabel(this);
    m_rutLabel->setProperty("pvRole", QStringLiteral("muted"));
    m_rutLabel->setFont(appFont(12));
    who->addWidget(m_name);
    who->addWidget(m_rutLabel);
    head->addLayout(who, 1);
    m_add = new QPushButton(QStringLiteral("Agregar"), this);
    m_add->setProperty("variant", QStringLiteral("text"));
    head->addWidget(m_add);
    m_remove = new QToolButton(this);
    m_remove->setToolTip(QStringLiteral("Quitar cliente"));
    m_remove->setAccessibleName(QStringLiteral("Quitar cliente"));
    m_remove->setAutoRaise(true);
    head->addWidget(m_remove);
    column->addLayout(head);

    // The RUT row and the two buttons under it share one parent widget, so rebuild() shows or
    // hides the whole entry with a single call.
    m_entry = new QWidget(this);
    auto* entry = new QVBoxLayout(m_entry);
    entry->setContentsMargins(0, 8, 0, 0);
    entry->setSpacing(4);
    auto* rutLabel = new QLabel(QStringLiteral("RUT"), m_entry);
    rutLabel->setProperty("pvRole", QStringLiteral("muted"));
    rutLabel->setFont(appFont(12, 500));
    entry->addWidget(rutLabel);
    auto* rutRow = new QHBoxLayout();
    rutRow->setSpacing(8);
    m_rut = new QLineEdit(m_entry);
    m_rut->setObjectName(QStringLiteral("customerRutEdit"));
    m_rut->setPlaceholderText(QStringLiteral("Ej: 12.345.678-9"));
    m_rut->setAccessibleName(QStringLiteral("RUT"));
    m_rut->setToolTip(QStringLiteral("RUT"));
    rutRow->addWidget(m_rut, 1, Qt::AlignTop);
    m_lookup = new QPushButton(m_entry);
    m_lookup->setToolTip(QStringLiteral("Buscar"));
    m_lookup->setAccessibleName(QStringLiteral("Buscar"));
    m_lookup->setIconSize(QSize(20, 20));
    // A layout inside the button keeps the spinner centred over it. While a lookup runs, rebuild()
    // removes the icon and shows the spinner in its place.
    auto* spinnerLayout = new QHBoxLayout(m_lookup);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    m_lookupSpinner = new BusySpinner(16, 2, m_lookup);
    spinnerLayout->addWidget(m_lookupSpinner, 0, Qt::AlignCenter);
    m_lookupSpinner->hide();
    rutRow->addWidget(m_lookup, 0, Qt::AlignTop);
    entry->addLayout(rutRow);
    auto* actions = new QHBoxLayout();
    m_byName = new QPushButton(QStringLiteral("Buscar por nombre"), m_entry);
    m_byName->setProperty("variant", QStringLiteral("text"));
    actions->addWidget(m_byName);
    actions->addStretch(1);
    m_noCustomer = new QPushButton(QStringLiteral("Sin cliente"), m_entry);
    m_noCustomer->setProperty("variant", QStringLiteral("text"));
    actions->addWidget(m_noCustomer);
    entry->addLayout(actions);
    column->addWidget(m_entry);

    // Two separate labels, because a message about the RUT and the note that a customer is
    // required can be visible at the same time.
    m_messageLabel = new QLabel(this);
    m_messageLabel->setProperty("pvRole", QStringLiteral("error"));
    m_messageLabel->setFont(appFont(12));
    m_messageLabel->setWordWrap(true);
    m_messageLabel->setContentsMargins(0, 4, 0, 0);
    column->addWidget(m_messageLabel);
    m_requiredLabel = new QLabel(this);
    m_requiredLabel->setProperty("pvRole", QStringLiteral("error"));
    m_requiredLabel->setFont(appFont(12));
    m_requiredLabel->setWordWrap(true);
    m_requiredLabel->setContentsMargins(0, 4, 0, 0);
    column->addWidget(m_requiredLabel);

    connect(m_add, &QPushButton::clicked, this, [this] {
        m_expanded = true;
        rebuild();
        m_rut->setFocus(Qt::OtherFocusReason);
    });
    // Removing goes through choose() as attaching does, so the owner hears of it through changed()
    // and decides what is stored.
    connect(m_remove, &QToolButton::clicked, this, [this] { choose(std::nullopt); });
    connect(m_rut, &QLineEdit::returnPressed, this, &CustomerSaleField::lookup);
    // A wrong check digit is said while typing; the lookup still runs (records may hold such a
    // RUT), but no factura goes out with it.
    connect(m_rut, &QLineEdit::textChanged, this, [this] {
        // The last lookup's message was about the old text. With it gone, message() falls back to
        // checking what is typed now.
        m_message.clear();
        rebuild();
    });
    connect(m_lookup, &QPushButton::clicked, this, &CustomerSaleField::lookup);
    connect(m_byName, &QPushButton::clicked, this, &CustomerSaleField::openNameSearch);
    // Folds the entry without emitting changed(): the entry is visible only while no customer is
    // attached, so there is nothing to report. The typed RUT stays in the edit.
    connect(m_noCustomer, &QPushButton::clicked, this, [this] {
        m_expanded = false;
        m_message.clear();
        rebuild();
    });
    // rebuild() uses the widget pointers, which have no initial value, so it can first run only
    // when the last widget has been created.
    rebuild();
}

// Emits nothing, so the owner can call it from its changed() handler without starting a loop. When
// the customer is taken away from a required field the entry opens; an optional field keeps the
// state it had.
void CustomerSaleField::setCustomer(const std::optional<CustomerEntity>& customer) {
    m_customer = customer;
    if (!m_customer && m_required) m_expanded = true;
    rebuild();
}

void CustomerSaleField::setRequired(bool required) {
    const bool wasRequired = m_required;
    m_required = required;
    // Only the step from optional to required opens the entry; repeating the same value changes
    // nothing. Going back to optional leaves an open entry open, and rebuild() then offers "Sin
    // cliente" again.
    if (required && !wasRequired && !m_customer) m_expanded = true;
    rebuild();
}

void CustomerSaleField::openAndFocus() {
    if (m_customer) return;
    if (!m_expanded) {
        m_expanded = true;
        rebuild();
    }
    QPointer<CustomerSaleField> self(this);
    // The focus waits for the next pass of the event loop, after the entry has been shown.
    // Visibility is tested again at that point because a customer may have been attached or the
    // page hidden meanwhile.
    QTimer::singleShot(0, this, [self] {
        if (self && self->m_rut->isVisible()) self->m_rut->setFocus(Qt::ShortcutFocusReason);
    });
}

bool CustomerSaleField::isEditing() const { return m_rut->hasFocus(); }

void CustomerSaleField::lookup() {
    // Enter and the button both lead here, so this guard keeps a second lookup from starting while
    // one is running.
    if (m_busy) return;
    const QString text = m_rut->text().trimmed();
    if (text.isEmpty()) {
        setMessage(QStringLiteral("Ingresa el RUT del cliente."));
        return;
    }
    // Needs no rebuild of its own: setBusy() does one straight after.
    m_message.clear();
    setBusy(true);
    startDetached(runLookup(QPointer<CustomerSaleField>(this), &m_container, m_orgId, text));
}

// Asks the service for the RUT and splits three ways: a found customer is chosen, an unknown RUT
// leads to the create sheet, and the remaining answer, no connection, becomes a message. The RUT
// is the text as it was when the lookup started.
QCoro::Task<void> CustomerSaleField::runLookup(QPointer<CustomerSaleField> field, Container* container, QString orgId,
                                               QString rut) {
    // Just a starting value. If the call throws, the failed branch returns before this is read.
    CustomerLookup result = CustomerNotFound{};
    bool failed = false;
    try {
        auto finding = container->read(customerLookupServiceProvider).findByRut(orgId, rut);
        result = co_await finding;
    } catch (...) {
        // A local failure the service does not call offline: the field must not stay busy.
        failed = true;
        AppLogger::warn(QStringLiteral("db"), QStringLiteral("búsqueda de RUT: ") + describeException(std::current_exception()));
    }
    if (!field) co_return;
    // Comes before the outcomes are told apart, so that each of them, the early returns included,
    // leaves the field usable again.
    field->setBusy(false);
    if (failed) {
        field->setMessage(kUnexpectedSaleFieldError);
        co_return;
    }
    if (auto* found = std::get_if<CustomerFound>(&result)) {
        field->choose(found->customer);
    } else if (std::holds_alternative<CustomerNotFound>(result)) {
        // No customer is made with a RUT that cannot be one: the cashier corrects it here rather
        // than after filling the whole form.
        if (!isValidRut(rut)) {
            // For example, 12.345.678-9 ends here when no record has it: modulo 11 gives the check
            // digit 5, not 9.
            field->refuseRut(rutInvalidMessage(rut));
            co_return;
        }
        co_await runCreate(field, container, normalizeRut(rut));
    } else {
        field->setMessage(QStringLiteral("Sin conexión: ese RUT no está en este terminal y no se pudo consultar al "
                                         "servidor. Puedes cobrar sin cliente."));
    }
}

// Opens the create sheet with the RUT filled in and attaches the customer that comes back. An
// empty result means that none was created, and the field stays as it was.
QCoro::Task<void> CustomerSaleField::runCreate(QPointer<CustomerSaleField> field, Container* container, QString rut) {
    std::optional<CustomerEntity> created;
    try {
        auto opening = openCustomerCreateSheet(*container, field, rut);
        created = co_await opening;
        // The new customer is cached on the terminal before it is chosen, so that a later local
        // search can find it.
        if (created && field) {
            auto caching = container->read(customerLookupServiceProvider).cacheLocally(*created);
            co_await caching;
        }
    } catch (...) {
        AppLogger::warn(QStringLiteral("db"), QStringLiteral("cliente nuevo: ") + describeException(std::current_exception()));
        if (field) field->setMessage(kUnexpectedSaleFieldError);
        co_return;
    }
    if (!field || !created) co_return;
    field->choose(*created);
}

void CustomerSaleField::openNameSearch() {
    // One name sheet at a time, and none during a RUT lookup, so two answers do not compete for
    // the same sale.
    if (m_busy || m_nameSheet) return;
    startDetached(runNameSearch(QPointer<CustomerSaleField>(this), &m_container, m_orgId));
}

QCoro::Task<void> CustomerSaleField::runNameSearch(QPointer<CustomerSaleField> field, Container* container, QString orgId) {
    // QCoro tasks start running at once, so up to the first co_await this is still inside
    // openNameSearch() and the field is certain to exist. After the wait both pointers have to be
    // tested.
    QPointer<CustomerNameSearchSheet> sheet = new CustomerNameSearchSheet(*container, orgId, field);
    field->m_nameSheet = sheet;
    co_await showUntilClosed(QPointer<QDialog>(sheet.data()));
    if (field) field->m_nameSheet = nullptr;
    if (!sheet) co_return;
    // The choice is copied out before the sheet is handed over for deletion. A sheet closed
    // without accepting gives nothing, and the field is left alone.
    const auto choice = sheet->result() == QDialog::Accepted ? sheet->chosen() : std::nullopt;
    sheet->deleteLater();
    if (field && choice) field->choose(*choice);
}

// Announces the choice first and then tidies the entry. It does not write m_customer: that happens
// when the owner calls setCustomer(), so without that answer the field keeps showing the previous
// customer.
void CustomerSaleField::choose(const std::optional<CustomerEntity>& customer) {
    QPointer<CustomerSaleField> self(this);
    Q_EMIT changed(customer);
    // A listener of changed() may destroy this field, for instance by rebuilding the checkout, so
    // no member is touched before this test.
    if (!self) return;
    // Removing the customer of a required sale reopens the entry; on an optional sale the field
    // folds back to "Agregar".
    m_expanded = !customer && m_required;
    m_message.clear();
    if (customer) m_rut->clear();
    rebuild();
}

void CustomerSaleField::refuseRut(const QString& message) {
    setMessage(message);
    m_rut->setFocus(Qt::OtherFocusReason);
    // With the whole text selected, the next key typed replaces the refused RUT.
    m_rut->selectAll();
}

QString CustomerSaleField::message() const {
    // A message set by a lookup goes before the check of the typed text, and lasts until the text
    // changes or another action clears it.
    if (!m_message.isEmpty()) return m_message;
    return m_customer ? QString() : rutInvalidMessage(m_rut->text());
}

void CustomerSaleField::setBusy(bool busy) {
    m_busy = busy;
    rebuild();
}

void CustomerSaleField::setMessage(const QString& message) {
    m_message = message;
    rebuild();
}

// Sets each widget from the current state and changes none of that state, so it can be called at
// any time and as often as needed. It must not edit the text of m_rut, whose textChanged signal
// calls back here.
void CustomerSaleField::rebuild() {
    const AppTheme& theme = widgetTheme(this);
    const QColor muted = theme.scheme.onSurfaceVariant;
    setMaterialIcon(m_icon, QStringLiteral("person"), muted, 20);
    const bool attached = m_customer.has_value();
    m_placeholder->setVisible(!attached);
    m_name->setVisible(attached);
    m_rutLabel->setVisible(attached);
    if (attached) {
        m_name->setText(m_customer->name);
        m_rutLabel->setText(formatRut(m_customer->rut));
    }
    // An attached customer outranks m_expanded: both the add button and the entry are hidden then,
    // even if the flag is still true.
    m_add->setVisible(!attached && !m_expanded);
    m_add->setIcon(materialIcon(QStringLiteral("add"), theme.scheme.primary, 18));
    m_remove->setVisible(attached);
    m_remove->setIcon(materialIcon(QStringLiteral("close"), muted, 18));
    m_entry->setVisible(!attached && m_expanded);
    m_rut->setEnabled(!m_busy);
    m_lookup->setEnabled(!m_busy);
    m_lookup->setIcon(m_busy ? QIcon() : materialIcon(QStringLiteral("search"), theme.scheme.onPrimary, 20));
    m_lookupSpinner->setVisible(m_busy);
    m_byName->setEnabled(!m_busy);
    m_noCustomer->setEnabled(!m_busy);
    m_noCustomer->setVisible(!m_required);
    const QString shown = message();
    m_messageLabel->setText(shown);
    m_messageLabel->setVisible(!shown.isEmpty() && !attached);
    // The field the message is about is marked with it.
    const bool marked = !shown.isEmpty() && !attached;
    // Qt does not reapply style sheet rules when a property changes, hence the unpolish and
    // polish. They run only when the mark flips, as this method runs on each keystroke; a property
    // not yet set reads as false.
    if (m_rut->property("error").toBool() != marked) {
        m_rut->setProperty("error", marked);
        m_rut->style()->unpolish(m_rut);
        m_rut->style()->polish(m_rut);
    }
    m_requiredLabel->setText(m_requiredMessage);
    m_requiredLabel->setVisible(m_required && !attached);
}

}  // namespace palvenor
