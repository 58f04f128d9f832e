/*
 * Shows the suppliers as a searchable list of cards and edits one supplier in a form that can fill
 * a page or sit in a dialog. Both pages follow a notifier: user actions start one of its tasks,
 * and its changed signal leads to render() or onState(), which redraw from the new state. A tapped
 * card or the new button runs runForm(), which opens the dialog, waits until it closes and fetches
 * the list again. The form reports a finished save or delete through closeRequested and leaves the
 * closing to whoever opened it.
 */
#include "features/purchases/presentation/suppliers_pages.h"

#include "core/async/tasks.h"
#include "core/providers/container.h"
#include "core/router/app_router.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/desktop_constrained.h"
#include "core/widgets/shared/form_rows.h"
#include "core/widgets/shared/list_page_body.h"
#include "core/widgets/shared/search_text_field.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/catalog/presentation/catalog_dialog.h"
#include "features/customers/presentation/list_page_parts.h"
#include "features/purchases/presentation/purchase_notifiers.h"
#include "features/purchases/presentation/purchases_module_scaffold.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace palvenor {

// Unset and empty parts are dropped before joining, so no separator is left dangling. RUT
// 76.543.210-9, an empty e-mail and phone 221234567 give "RUT: 76.543.210-9  ·  221234567"; with
// none of the three the text is empty.
QString supplierCardSubtitle(const SupplierEntity& s) {
    QStringList parts;
    if (s.taxId && !s.taxId->isEmpty()) parts << QStringLiteral("RUT: ") + *s.taxId;
    if (s.email && !s.email->isEmpty()) parts << *s.email;
    if (s.phone && !s.phone->isEmpty()) parts << *s.phone;
    return parts.join(QStringLiteral("  ·  "));
}

QString supplierDeleteQuestion(const QString& name) {
    return QStringLiteral("¿Seguro que deseas eliminar \"") + name + QStringLiteral("\"?\nEl proveedor quedará inactivo.");
}

namespace {

// A free function, because SupplierCard needs the look for its base class before its own
// m_supplier is constructed.
ListCardLook supplierCardLook(const SupplierEntity& supplier) {
    ListCardLook look;
    look.objectName = QStringLiteral("supplierCard");
    look.icon = QStringLiteral("local_shipping");
    look.title = supplier.name;
    look.subtitle = supplierCardSubtitle(supplier);
    look.inactive = !supplier.active;
    look.badgeObjectName = QStringLiteral("supplierInactiveBadge");
    look.badgeCornerRadius = 8;
    look.badgeSidePadding = 8;
    return look;
}

}  // namespace

SupplierCard::SupplierCard(const SupplierEntity& supplier, QWidget* parent)
    : ListEntityCard(supplierCardLook(supplier), parent), m_supplier(supplier) {
    // Turns the plain click into tapped with the card's own copy of the supplier, so a listener
    // needs no lookup in the list.
    connect(card(), &ClickableCard::clicked, this, [this] { Q_EMIT tapped(m_supplier); });
}

// The order of construction matters: the scaffold takes barActions() from the action buttons, and
// the buttons can attach only once the scaffold exists. The shared pointer keeps the notifier
// alive as long as the page.
SuppliersPage::SuppliersPage(Container& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_notifier(container.readShared(supplierListNotifierProvider)) {
    setObjectName(QStringLiteral("suppliersPage"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(8);
    m_search =
        addListSearchRow(column, QStringLiteral("Buscar por nombre, RUT o email…"), QStringLiteral("suppliersSearch"), body);
    m_count = addListCountLine(column, QStringLiteral("suppliersCount"), body);

    m_body = new ListPageBody(QStringLiteral("suppliers"),
                              [n = m_notifier] {
                                  // Holds the notifier itself instead of the page. It repeats the
                                  // search of the loaded list, or an empty search when no list is
                                  // loaded.
                                  const auto* loaded = n->loaded();
                                  return n->fetch(loaded ? loaded->search : QString());
                              },
                              body);
    // One button serves several messages, so the state decides: after a failure it loads again,
    // otherwise it clears the search field and fetches without a filter.
    connect(m_body->messageView(), &ListMessageView::buttonClicked, this, [this] {
        if (std::holds_alternative<SupplierListFailure>(m_notifier->state())) {
            startDetached(m_notifier->load());
            return;
        }
        m_search->clear();
        startDetached(m_notifier->fetch(QString()));
    });
    column->addWidget(m_body, 1);

    m_actions = new ListActionButtons(QStringLiteral("Nuevo proveedor"), QStringLiteral("suppliersNew"), [this] { openNew(); });
    auto* scaffold = new PurchasesModuleScaffold(container.read(routerProvider), PurchasesTab::proveedores,
                                                 new DesktopConstrained(body), m_actions->barActions(), this);
    m_actions->attach(scaffold);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scaffold);

    connect(m_search, &SearchTextField::changed, this, [this](const QString& text) { startDetached(m_notifier->fetch(text)); });
    connect(m_notifier.get(), &StateHolderBase::changed, this, &SuppliersPage::render);
    // The signal reports only later changes, so the state the notifier already holds is drawn once
    // here.
    render();
}

SuppliersPage::~SuppliersPage() = default;

void SuppliersPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_actions->place();
    // Only the first show loads; later shows just place the buttons again. The zero timer lets the
    // show event finish first, and with the page as its context it is dropped if the page is
    // destroyed before it fires.
    if (!m_loadedOnce) {
        m_loadedOnce = true;
        QTimer::singleShot(0, this, [this] { startDetached(m_notifier->load()); });
    }
}

QList<SupplierCard*> SuppliersPage::cards() const { return m_body->cards<SupplierCard>(); }
QString SuppliersPage::shownMessage() const { return m_body->shownMessage(); }
ListMessageView* SuppliersPage::messageView() const { return m_body->messageView(); }

void SuppliersPage::render() {
    const SupplierListState& state = m_notifier->state();
    const auto* loaded = std::get_if<SupplierListLoaded>(&state);
    // A total exists only with a loaded list, so the line is hidden while loading and after a
    // failure.
    m_count->setVisible(loaded != nullptr);
    if (loaded) m_count->setText(QString::number(loaded->total) + QStringLiteral(" proveedores"));
    if (std::holds_alternative<SupplierListLoading>(state)) {
        m_body->showLoading();
        return;
    }
    if (const auto* failure = std::get_if<SupplierListFailure>(&state)) {
        m_body->showMessage(QStringLiteral("cloud_off"), failure->message, QStringLiteral("Reintentar"), true);
        return;
    }
    // Loading and failure have returned above, so loaded is used unchecked from here on. The old
    // cards go before the empty test, so an empty result does not keep them.
    m_body->clearCards();
    if (loaded->suppliers.isEmpty()) {
        // An empty result has two meanings: a search without matches offers to clear it, while an
        // empty list without a search invites to create the first supplier.
        if (!loaded->search.isEmpty()) {
            m_body->showMessage(QStringLiteral("search_off"), QStringLiteral("Sin resultados para esta búsqueda."),
                                QStringLiteral("Limpiar búsqueda"));
        } else {
            m_body->showMessage(QStringLiteral("local_shipping"),
                                QStringLiteral("Aún no hay proveedores.\nCrea el primero."), QString());
        }
        return;
    }
    for (const SupplierEntity& s : loaded->suppliers) {
        auto* card = new SupplierCard(s, m_body->canvas());
        connect(card, &SupplierCard::tapped, this, &SuppliersPage::openSupplier);
        m_body->addCard(card);
    }
    m_body->showCards();
}

// Takes the search from the loaded state, not from the text field, and falls back to an empty
// search when no list is loaded.
void SuppliersPage::refreshWithCurrentSearch() {
    const auto* loaded = m_notifier->loaded();
    startDetached(m_notifier->fetch(loaded ? loaded->search : QString()));
}

void SuppliersPage::openNew() { startDetached(runForm(QPointer<SuppliersPage>(this), &m_container, std::nullopt)); }

// The supplier is copied into the coroutine's optional parameter. That matters because the
// reference may point into a card, and render() can remove the cards while the dialog is open.
void SuppliersPage::openSupplier(const SupplierEntity& supplier) {
    startDetached(runForm(QPointer<SuppliersPage>(this), &m_container, supplier));
}

// Static with a guarded pointer, since the page may be destroyed while the dialog is open; after
// the wait nothing of the page is touched before checking it.
QCoro::Task<void> SuppliersPage::runForm(QPointer<SuppliersPage> page, Container* container,
                                         std::optional<SupplierEntity> supplier) {
    // m_dialogOpen allows one form at a time, so a second tap while a dialog is open does nothing.
    if (!page || page->m_dialogOpen) co_return;
    page->m_dialogOpen = true;
    auto dialog = openSupplierFormDialog(page, *container, std::move(supplier));
    co_await dialog;
    if (!page) co_return;
    page->m_dialogOpen = false;
    // Runs after every close, also a cancelled one, because the dialog's task does not tell
    // whether something was saved.
    page->refreshWithCurrentSearch();
}

namespace {

QLineEdit* supplierLineEdit(const QString& objectName, const QString& icon, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    edit->setMinimumHeight(40);
    edit->addAction(materialIcon(icon, widgetTheme(parent).scheme.onSurfaceVariant, 18), QLineEdit::LeadingPosition);
    return edit;
}

// Returns the inner column so that the caller can put the field, and an error line if it has one,
// 4 px below the label, apart from the form's wider row spacing.
QVBoxLayout* supplierFieldColumn(QVBoxLayout* form, QWidget* host, const QString& label) {
    auto* col = new QVBoxLayout;
    col->setSpacing(4);
    col->addWidget(formFieldLabel(label, host));
    form->addLayout(col);
    return col;
}

}  // namespace

// Whether a supplier was given fixes the mode for the form's whole life: title, delete button,
// active box and submit text follow from it. The notifier is created here and not read from the
// container, so each form has its own save state.
SupplierFormPage::SupplierFormPage(Container& container, std::optional<SupplierEntity> supplier, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_supplier(std::move(supplier)),
      m_notifier(std::make_shared<SupplierFormNotifier>(container, container.read(supplierRepositoryProvider))) {
    setObjectName(QStringLiteral("supplierFormPage"));
    const bool editing = m_supplier.has_value();
    const FormPageFrame frame = buildFormPageFrame(
        this, true, editing ? QStringLiteral("Editar proveedor") : QStringLiteral("Nuevo proveedor"), editing);
    m_delete = frame.deleteButton;
    // The frame may come without a delete button, so m_delete can stay null and its users check
    // it.
    if (m_delete) {
        m_delete->setObjectName(QStringLiteral("supplierDelete"));
        m_delete->setToolTip(QStringLiteral("Eliminar"));
        connect(m_delete, &QToolButton::clicked, this, [this] { startDetached(confirmDelete()); });
    }
    QWidget* host = frame.host;
    QVBoxLayout* form = frame.rows;
    form->setSpacing(16);

    auto* nameCol = supplierFieldColumn(form, host, QStringLiteral("Nombre *"));
    m_name = supplierLineEdit(QStringLiteral("supplierName"), QStringLiteral("business"), host);
    nameCol->addWidget(m_name);
    m_nameError = formErrorLine(host);
    nameCol->addWidget(m_nameError);

    auto* rutCol = supplierFieldColumn(form, host, QStringLiteral("RUT"));
    m_taxId = supplierLineEdit(QStringLiteral("supplierTaxId"), QStringLiteral("badge"), host);
    m_taxId->setPlaceholderText(QStringLiteral("Ej: 76.543.210-9"));
    rutCol->addWidget(m_taxId);

    auto* contactCol = supplierFieldColumn(form, host, QStringLiteral("Persona de contacto"));
    m_contact = supplierLineEdit(QStringLiteral("supplierContact"), QStringLiteral("person"), host);
    contactCol->addWidget(m_contact);

    auto* pair = new QHBoxLayout;
    pair->setSpacing(12);
    auto* emailCol = new QVBoxLayout;
    emailCol->setSpacing(4);
    emailCol->addWidget(formFieldLabel(QStringLiteral("Email"), host));
    m_email = supplierLineEdit(QStringLiteral("supplierEmail"), QStringLiteral("email"), host);
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    emailCol->addWidget(m_email);
    m_emailError = formErrorLine(host);
    emailCol->addWidget(m_emailError);
    auto* phoneCol = new QVBoxLayout;
    phoneCol->setSpacing(4);
    phoneCol->addWidget(formFieldLabel(QStringLiteral("Teléfono"), host));
    m_phone = supplierLineEdit(QStringLiteral("supplierPhone"), QStringLiteral("phone"), host);
    m_phone->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    phoneCol->addWidget(m_phone);
    // The stretch keeps the phone field at the top when the e-mail column grows by its error line.
    phoneCol->addStretch(1);
    pair->addLayout(emailCol, 1);
    pair->addLayout(phoneCol, 1);
    form->addLayout(pair);

    auto* addressCol = supplierFieldColumn(form, host, QStringLiteral("Dirección"));
    m_address = new QPlainTextEdit(host);
    m_address->setObjectName(QStringLiteral("supplierAddress"));
    // Tab moves on to the next field here instead of inserting a tab character.
    m_address->setTabChangesFocus(true);
    // Room for two text lines plus 20 px: a line spacing of 18 gives 18 * 2 + 20 = 56.
    m_address->setFixedHeight(QFontMetrics(m_address->font()).lineSpacing() * 2 + 20);
    addressCol->addWidget(m_address);

    // Only an existing supplier can be switched inactive. For a new one the box stays null and
    // m_active keeps its default, true.
    if (editing) {
        m_activeBox = new QCheckBox(QStringLiteral("Proveedor activo"), host);
        m_activeBox->setObjectName(QStringLiteral("supplierActive"));
        form->addWidget(formCheckRow(m_activeBox, QStringLiteral("Los proveedores inactivos no aparecen en el listado"), host));
        connect(m_activeBox, &QCheckBox::toggled, this, [this](bool on) { m_active = on; });
    }
    form->addSpacing(16);
    m_submit = new QPushButton(editing ? QStringLiteral("Guardar cambios") : QStringLiteral("Crear proveedor"), host);
    m_submit->setObjectName(QStringLiteral("supplierSubmit"));
    m_submit->setMinimumHeight(44);
    connect(m_submit, &QPushButton::clicked, this, [this] { submit(); });
    addFormSubmit(form, m_submit);
    m_snack = new SnackBar(this);

    // Enter submits from the one-line fields. The address is left out because Enter starts a new
    // line there.
    for (QLineEdit* edit : {m_name, m_taxId, m_contact, m_email, m_phone}) {
        connect(edit, &QLineEdit::returnPressed, this, [this] { submit(); });
    }
    if (m_supplier) {
        const SupplierEntity& s = *m_supplier;
        m_name->setText(s.name);
        m_taxId->setText(s.taxId.value_or(QString()));
        m_contact->setText(s.contact.value_or(QString()));
        m_email->setText(s.email.value_or(QString()));
        m_phone->setText(s.phone.value_or(QString()));
        m_address->setPlainText(s.address.value_or(QString()));
        // Set directly and not left to the box: a new check box is unchecked, so setChecked(false)
        // emits no toggled, and m_active would stay true for an inactive supplier.
        m_active = s.active;
        m_activeBox->setChecked(m_active);
    }
    connect(m_notifier.get(), &StateHolderBase::changed, this, &SupplierFormPage::onState);
}

SupplierFormPage::~SupplierFormPage() = default;

// isHidden() looks at the label's own flag, so the answer is also right while the page itself is
// not on screen; isVisible() would be false then.
QString SupplierFormPage::nameError() const { return m_nameError->isHidden() ? QString() : m_nameError->text(); }
QString SupplierFormPage::emailError() const { return m_emailError->isHidden() ? QString() : m_emailError->text(); }

// True means that the save was started, not that it succeeded; the outcome arrives later in
// onState(). While a task is running the call is refused without validating.
bool SupplierFormPage::submit() {
    if (m_busy) return false;
    const QString name = m_name->text().trimmed();
    const QString email = m_email->text().trimmed();
    const QString nameErr = name.isEmpty() ? QStringLiteral("El nombre es obligatorio") : QString();
    // The e-mail is optional: an empty one passes, and only a filled one is checked for its form.
    const QString emailErr =
        !email.isEmpty() && !isValidSupplierEmail(email) ? QStringLiteral("Email inválido") : QString();
    // Both errors are shown before returning, so the user sees them together, and an empty text is
    // passed for a field that has become valid.
    showFieldError(m_nameError, m_name, nameErr);
    showFieldError(m_emailError, m_email, emailErr);
    if (!nameErr.isEmpty() || !emailErr.isEmpty()) return false;
    // Blank input becomes "no value" instead of an empty string: "  " gives nullopt and " 221 "
    // gives "221".
    auto optionalOf = [](const QString& text) -> std::optional<QString> {
        const QString t = text.trimmed();
        if (t.isEmpty()) return std::nullopt;
        return t;
    };
    SupplierFields fields{name,
                          optionalOf(m_taxId->text()),
                          optionalOf(m_contact->text()),
                          optionalOf(email),
                          optionalOf(m_phone->text()),
                          optionalOf(m_address->toPlainText())};
    // An id makes this an update, no id a creation.
    startDetached(m_notifier->save(m_supplier ? std::optional<QString>(m_supplier->id) : std::nullopt, m_active,
                                   std::move(fields)));
    return true;
}

QCoro::Task<void> SupplierFormPage::confirmDelete() {
    if (!m_supplier || m_busy) co_return;
    // The form may be gone by the time the question is answered. The id is therefore copied
    // beforehand, and after the wait only the guarded pointer and locals are used.
    QPointer<SupplierFormPage> self(this);
    const QString id = m_supplier->id;
    auto asking = ConfirmDialog::ask(this, QStringLiteral("Eliminar proveedor"), supplierDeleteQuestion(m_supplier->name),
                                     QStringLiteral("Eliminar"), true);
    const bool yes = co_await asking;
    if (!yes || !self) co_return;
    startDetached(self->m_notifier->remove(id));
}

void SupplierFormPage::setBusy(bool busy) {
    m_busy = busy;
    // The list type is spelled out because the fields are of different widget classes and have no
    // common type to deduce.
    for (QWidget* w : std::initializer_list<QWidget*>{m_name, m_taxId, m_contact, m_email, m_phone, m_address, m_submit}) {
        w->setEnabled(!busy);
    }
    if (m_activeBox) m_activeBox->setEnabled(!busy);
    if (m_delete) m_delete->setEnabled(!busy);
    m_submit->setText(busy ? QStringLiteral("…")
                           : (m_supplier ? QStringLiteral("Guardar cambios") : QStringLiteral("Crear proveedor")));
}

void SupplierFormPage::onState() {
    const SupplierFormState& state = m_notifier->state();
    // Every state other than loading unlocks the form, so the fields are usable again after a
    // failure.
    setBusy(std::holds_alternative<SupplierFormLoading>(state));
    if (std::holds_alternative<SupplierFormSuccess>(state) || std::holds_alternative<SupplierFormDeleted>(state)) {
        Q_EMIT closeRequested();
        return;
    }
    if (const auto* failure = std::get_if<SupplierFormFailure>(&state)) {
        // The failure points into the notifier's state, so its message is shown before reset() is
        // called.
        m_snack->showError(failure->message);
        m_notifier->reset();
    }
}

QCoro::Task<void> openSupplierFormDialog(QWidget* context, Container& container, std::optional<SupplierEntity> supplier) {
    // Guarded because the dialog may already be deleted when the wait ends. The context and
    // container references are used only before the wait, so they need not outlive it.
    QPointer<CatalogDialog> dialog = new CatalogDialog(context, QSize(620, 760));
    auto* form = new SupplierFormPage(container, std::move(supplier));
    dialog->setPage(form);
    // Accepting the dialog is what ends the wait below after a save or a delete.
    QObject::connect(form, &SupplierFormPage::closeRequested, dialog.data(), &QDialog::accept);
    co_await showUntilClosed(QPointer<QDialog>(dialog.data()));
    if (dialog) dialog->deleteLater();
}

}  // namespace palvenor
