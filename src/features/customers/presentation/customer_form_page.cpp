/*
 * Lets the user create a customer or change an existing one. The constructor builds the fields,
 * fills them, then follows two shared state holders: the city list through fillCities(), and the
 * notifier that saves and deletes through onState(). submit() reads the widgets into one input
 * value, checks it, converts it and starts the save without waiting. The outcome comes back as a
 * state change, which unlocks the form and, when framed, closes it or shows the error. Client
 * type, city code and active flag live in members beside their widgets, so a change must keep both
 * in step.
 */
#include "features/customers/presentation/customer_form_page.h"

#include "core/async/tasks.h"
#include "core/providers/container.h"
#include "core/theme/material_icons.h"
#include "core/utils/rut.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/pill_segmented_control.h"
#include "core/widgets/shared/section_label.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/shared/form_rows.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/auth/domain/session_notifier.h"
#include "features/catalog/domain/loaded_value.h"
#include "features/catalog/presentation/catalog_dialog.h"
#include "features/customers/data/city_grpc_datasource.h"
#include "features/customers/domain/customer_lookup_service.h"
#include "features/customers/presentation/customer_form_notifier.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace palvenor {

QString customerRutError(const QString& rut) {
    // Presence only: no format or check digit is tested here.
    return rut.trimmed().isEmpty() ? QStringLiteral("El RUT es obligatorio") : QString();
}

QString customerNameError(const QString& name) {
    return name.trimmed().isEmpty() ? QStringLiteral("Este campo es obligatorio") : QString();
}

// Only a company needs a giro, and one made of spaces counts as missing. For a person the text is
// not looked at, so a giro left behind in the hidden row cannot block the save.
QString customerGiroError(const QString& clientType, const QString& giro) {
    return clientType == QLatin1String("company") && giro.trimmed().isEmpty()
               ? QStringLiteral("El giro es obligatorio para empresas")
               : QString();
}

QString customerEmailError(const QString& email) {
    static const QRegularExpression pattern(QStringLiteral("^[^@]+@[^@]+\\.[^@]+$"));
    const QString t = email.trimmed();
    if (t.isEmpty() || pattern.match(t).hasMatch()) return {};
    return QStringLiteral("Email inválido");
}

QString customerDeleteQuestion(const QString& name) {
    return QStringLiteral("¿Seguro que deseas eliminar \"") + name + QStringLiteral("\"?\nEl cliente quedará inactivo.");
}

namespace {

// Turns blank text into "no value", so an untouched field is not sent as an empty string: "  Ana "
// gives "Ana", three spaces give nothing.
std::optional<QString> customerOptionalText(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    return t;
}

QLabel* customerFieldLabel(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(appFont(13, 600));
    return l;
}

// Starts hidden, because the error getters below read a hidden label as "no error".
QLabel* customerErrorLabel(QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setProperty("pvRole", QStringLiteral("error"));
    l->hide();
    return l;
}

QLineEdit* customerLineEdit(const QString& objectName, QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(objectName);
    return e;
}

}  // namespace

// Does no checking of its own: a blank name or RUT would go straight through, so submit() calls
// this only after the four checks. The active flag is not among these fields; submit() hands it to
// the notifier separately.
CustomerFields customerFieldsFrom(const CustomerFormInput& input) {
    CustomerFields f;
    f.clientType = input.clientType;
    f.rut = normalizeRut(input.rut);
    f.name = input.name.trimmed();
    // A giro typed before switching to "Persona" is dropped.
    if (input.clientType == QLatin1String("company")) f.giro = customerOptionalText(input.giro);
    f.phone = customerOptionalText(input.phone);
    f.email = customerOptionalText(input.email);
    f.note = customerOptionalText(input.note);
    // Passed on untouched: the code comes from the city list or from the stored customer, not from
    // typing.
    f.cityCode = input.cityCode;
    f.commune = customerOptionalText(input.commune);
    f.streetAddress = customerOptionalText(input.streetAddress);
    f.reference = customerOptionalText(input.reference);
    f.facebook = customerOptionalText(input.facebook);
    f.twitter = customerOptionalText(input.twitter);
    // Takes apart the single line of text that the constructor builds by joining the stored tags
    // with commas.
    f.tags = splitCsv(input.tags);
    return f;
}

// The page keeps a reference to the container, which must therefore outlive it. initialRut counts
// only for a new customer; with a customer given, the stored RUT is shown instead. The steps
// depend on their order: widgets first, then the opening values, then the state holders whose
// handlers use both.
CustomerFormPage::CustomerFormPage(Container& container, std::optional<CustomerEntity> customer, bool framed,
                                   QString initialRut, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_customer(std::move(customer)),
      m_framed(framed),
      m_notifier(container.read(customerFormNotifierProvider, QString())) {
    setObjectName(QStringLiteral("customerFormPage"));
    // The delete button is asked for only when framed and editing. In the other cases m_delete
    // stays null, which setBusy() has to allow for.
    const FormPageFrame frame = buildFormPageFrame(
        this, m_framed, m_customer ? QStringLiteral("Editar cliente") : QStringLiteral("Nuevo cliente"),
        m_framed && m_customer);
    if (frame.title) frame.title->setObjectName(QStringLiteral("customerFormTitle"));
    if (frame.deleteButton) {
        m_delete = frame.deleteButton;
        m_delete->setObjectName(QStringLiteral("customerFormDelete"));
        // A slot cannot await, so the coroutine is started detached and deals with the page going
        // away by itself.
        connect(m_delete, &QToolButton::clicked, this, [this] { startDetached(confirmDelete()); });
    }
    QWidget* formHost = frame.host;
    QVBoxLayout* form = frame.rows;

    // Client type.
    form->addWidget(new SectionLabel(QStringLiteral("TIPO DE CLIENTE"), false, formHost));
    // m_clientType still holds its default here; the customer's own type reaches the control
    // through setClientType() at the end of the constructor.
    m_clientTypeControl = new PillSegmentedControl({{QStringLiteral("person"), QStringLiteral("Persona"), QStringLiteral("person")},
                                                    {QStringLiteral("company"), QStringLiteral("Empresa"), QStringLiteral("business")}},
                                                   m_clientType, formHost);
    m_clientTypeControl->setObjectName(QStringLiteral("customerClientType"));
    connect(m_clientTypeControl, &PillSegmentedControl::changed, this,
            [this](const QVariant& v) { setClientType(v.toString()); });
    form->addWidget(m_clientTypeControl, 0, Qt::AlignLeft);

    // RUT, name and giro.
    form->addWidget(customerFieldLabel(QStringLiteral("RUT *"), formHost));
    m_rut = customerLineEdit(QStringLiteral("customerRut"), formHost);
    m_rut->setPlaceholderText(QStringLiteral("Ej: 76.543.210-9"));
    form->addWidget(m_rut);
    m_rutError = customerErrorLabel(formHost);
    form->addWidget(m_rutError);
    // Left blank because its wording depends on the client type; setClientType() writes it.
    m_nameLabel = customerFieldLabel(QString(), formHost);
    form->addWidget(m_nameLabel);
    m_name = customerLineEdit(QStringLiteral("customerName"), formHost);
    form->addWidget(m_name);
    m_nameError = customerErrorLabel(formHost);
    form->addWidget(m_nameError);
    // Label, field and message share one widget so that they can be hidden together for a person;
    // a bare layout has no visibility of its own.
    m_giroRow = new QWidget(formHost);
    {
        auto* l = new QVBoxLayout(m_giroRow);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(customerFieldLabel(QStringLiteral("Giro *"), m_giroRow));
        m_giro = customerLineEdit(QStringLiteral("customerGiro"), m_giroRow);
        l->addWidget(m_giro);
        m_giroError = customerErrorLabel(m_giroRow);
        l->addWidget(m_giroError);
    }
    form->addWidget(m_giroRow);

    // Phone and e-mail, side by side.
    auto* contact = new QHBoxLayout;
    auto* phoneCol = new QVBoxLayout;
    phoneCol->addWidget(customerFieldLabel(QStringLiteral("Fono"), formHost));
    m_phone = customerLineEdit(QStringLiteral("customerPhone"), formHost);
    m_phone->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    phoneCol->addWidget(m_phone);
    // Keeps the phone at the top of its column when the message under the e-mail makes the column
    // beside it taller.
    phoneCol->addStretch(1);
    auto* emailCol = new QVBoxLayout;
    emailCol->addWidget(customerFieldLabel(QStringLiteral("Email"), formHost));
    m_email = customerLineEdit(QStringLiteral("customerEmail"), formHost);
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    emailCol->addWidget(m_email);
    m_emailError = customerErrorLabel(formHost);
    emailCol->addWidget(m_emailError);
    contact->addLayout(phoneCol, 1);
    contact->addLayout(emailCol, 1);
    form->addLayout(contact);

    // Note.
    form->addWidget(customerFieldLabel(QStringLiteral("Nota"), formHost));
    m_note = new QPlainTextEdit(formHost);
    m_note->setObjectName(QStringLiteral("customerNote"));
    // Tab moves on to the next field instead of typing a tab into the note.
    m_note->setTabChangesFocus(true);
    // Room for two lines of text plus 24 pixels: a line spacing of 16 gives a height of 56.
    m_note->setFixedHeight(QFontMetrics(m_note->font()).lineSpacing() * 2 + 24);
    form->addWidget(m_note);

    // Address.
    form->addSpacing(8);
    form->addWidget(new SectionLabel(QStringLiteral("DIRECCIÓN"), false, formHost));
    form->addWidget(customerFieldLabel(QStringLiteral("Ciudad"), formHost));
    m_city = new QComboBox(formHost);
    m_city->setObjectName(QStringLiteral("customerCity"));
    form->addWidget(m_city);
    m_cityProgress = new QProgressBar(formHost);
    m_cityProgress->setObjectName(QStringLiteral("customerCityProgress"));
    // An empty range makes QProgressBar show a moving busy indicator, as there is no known amount
    // of progress.
    m_cityProgress->setRange(0, 0);
    m_cityProgress->setTextVisible(false);
    m_cityProgress->setFixedHeight(3);
    form->addWidget(m_cityProgress);
    // activated fires only when the user picks an entry, not when code sets the index. So
    // fillCities() can rebuild the box without overwriting m_cityCode. An entry with an empty code
    // counts as no city.
    connect(m_city, &QComboBox::activated, this, [this](int i) {
        const QString code = m_city->itemData(i).toString();
        m_cityCode = code.isEmpty() ? std::nullopt : std::optional<QString>(code);
    });
    form->addWidget(customerFieldLabel(QStringLiteral("Comuna"), formHost));
    m_commune = customerLineEdit(QStringLiteral("customerCommune"), formHost);
    form->addWidget(m_commune);
    form->addWidget(customerFieldLabel(QStringLiteral("Calle y Número"), formHost));
    m_street = customerLineEdit(QStringLiteral("customerStreet"), formHost);
    form->addWidget(m_street);
    form->addWidget(customerFieldLabel(QStringLiteral("Dpto./Ofi./Casa"), formHost));
    m_reference = customerLineEdit(QStringLiteral("customerReference"), formHost);
    form->addWidget(m_reference);

    // Segments.
    form->addSpacing(8);
    form->addWidget(new SectionLabel(QStringLiteral("SEGMENTO"), false, formHost));
    form->addWidget(customerFieldLabel(QStringLiteral("Segmentos"), formHost));
    m_tags = customerLineEdit(QStringLiteral("customerTags"), formHost);
    form->addWidget(m_tags);
    auto* tagsHelp = new QLabel(
        QStringLiteral("Separados por coma. Las promociones para clientes VIP o mayoristas se aplican por acá."), formHost);
    tagsHelp->setProperty("pvRole", QStringLiteral("muted"));
    tagsHelp->setWordWrap(true);
    form->addWidget(tagsHelp);

    // Social networks.
    form->addSpacing(8);
    form->addWidget(new SectionLabel(QStringLiteral("REDES SOCIALES"), false, formHost));
    form->addWidget(customerFieldLabel(QStringLiteral("Facebook"), formHost));
    m_facebook = customerLineEdit(QStringLiteral("customerFacebook"), formHost);
    form->addWidget(m_facebook);
    form->addWidget(customerFieldLabel(QStringLiteral("X (Twitter)"), formHost));
    m_twitter = customerLineEdit(QStringLiteral("customerTwitter"), formHost);
    form->addWidget(m_twitter);

    // Active, when editing.
    if (m_customer) {
        // Only an existing customer gets this row. For a new one m_activeBox stays null and
        // m_active keeps its default, so customers are created active.
        auto* activeRow = new QWidget(formHost);
        auto* l = new QVBoxLayout(activeRow);
        l->setContentsMargins(0, 8, 0, 0);
        l->setSpacing(0);
        m_activeBox = new QCheckBox(QStringLiteral("Cliente activo"), activeRow);
        m_activeBox->setObjectName(QStringLiteral("customerActive"));
        l->addWidget(m_activeBox);
        auto* sub = new QLabel(QStringLiteral("Los clientes inactivos no aparecen en el listado"), activeRow);
        sub->setProperty("pvRole", QStringLiteral("muted"));
        sub->setContentsMargins(26, 0, 0, 0);
        sub->setWordWrap(true);
        l->addWidget(sub);
        form->addWidget(activeRow);
        connect(m_activeBox, &QCheckBox::toggled, this, [this](bool on) { m_active = on; });
    }

    // Submit.
    m_submit = new QPushButton(formHost);
    m_submit->setObjectName(QStringLiteral("customerSubmit"));
    m_submit->setMinimumHeight(44);
    m_submit->setAutoDefault(true);
    connect(m_submit, &QPushButton::clicked, this, [this] { submit(); });
    form->addSpacing(8);
    form->addWidget(m_submit);
    form->addStretch(1);
    m_snack = new SnackBar(this);

    // Enter in a one-line field submits, as the button would.
    for (QLineEdit* edit : findChildren<QLineEdit*>()) {
        // Line edits are looked up at all depths, which takes in the giro field inside its row but
        // would also find an editor belonging to the city box; that one is left out.
        if (edit->parentWidget() == m_city) continue;
        // submit() does its own busy test, so this needs no guard here.
        connect(edit, &QLineEdit::returnPressed, this, [this] { submit(); });
    }

    // Opening values.
    if (m_customer) {
        const CustomerEntity& c = *m_customer;
        // Any stored type other than "company" is shown, and later sent, as "person".
        m_clientType = c.clientType == QLatin1String("company") ? QStringLiteral("company") : QStringLiteral("person");
        m_rut->setText(formatRut(c.rut));  // normalised again when sent
        m_name->setText(c.name);
        m_giro->setText(c.giro.value_or(QString()));
        m_phone->setText(c.phone.value_or(QString()));
        m_email->setText(c.email.value_or(QString()));
        m_note->setPlainText(c.note.value_or(QString()));
        m_commune->setText(c.commune.value_or(QString()));
        m_street->setText(c.streetAddress.value_or(QString()));
        m_reference->setText(c.reference.value_or(QString()));
        m_facebook->setText(c.facebook.value_or(QString()));
        m_twitter->setText(c.twitter.value_or(QString()));
        m_tags->setText(c.tags.join(QStringLiteral(", ")));
        // An empty stored code is treated as no city, the same rule as for a choice in the box.
        if (c.cityCode && !c.cityCode->isEmpty()) m_cityCode = c.cityCode;
        m_active = c.active;
    } else {
        m_rut->setText(initialRut);
    }
    // toggled fires only on a change. The box starts unchecked, so an inactive customer raises no
    // signal, and m_active is right because it was set above.
    if (m_activeBox) m_activeBox->setChecked(m_active);
    // Has to follow both the widgets and the opening values: it writes the name label, shows or
    // hides the giro row and moves the control to the type just loaded.
    setClientType(m_clientType);

    // The list is shared through the container, so it may be loaded already or still on its way.
    auto cities = container.readShared(citiesProvider);
    m_cities = cities;
    connect(cities.get(), &StateHolderBase::changed, this, &CustomerFormPage::fillCities);
    // Called once by hand, since a list that is already there need not announce a change. m_cities
    // and m_cityCode must be set by now, as both are read.
    fillCities();
    connect(m_notifier.get(), &StateHolderBase::changed, this, &CustomerFormPage::onState);
    // Takes over the notifier's present state and also gives the submit button its first text,
    // which it was created without.
    setBusy(m_notifier->isLoading());
}

CustomerFormPage::~CustomerFormPage() = default;

// isHidden() tells whether the label itself was hidden, not whether it is on screen. These getters
// therefore work even while the page has not been shown.
QString CustomerFormPage::rutError() const { return m_rutError->isHidden() ? QString() : m_rutError->text(); }
QString CustomerFormPage::nameError() const { return m_nameError->isHidden() ? QString() : m_nameError->text(); }
// The row is tested too: after a switch to person a giro message may still be set, but it no
// longer counts.
QString CustomerFormPage::giroError() const {
    return m_giroRow->isHidden() || m_giroError->isHidden() ? QString() : m_giroError->text();
}
QString CustomerFormPage::emailError() const { return m_emailError->isHidden() ? QString() : m_emailError->text(); }

// Single place where the type changes, used by the control and by the constructor. Anything but
// "company" becomes "person", so the rest of the form deals with two values only.
void CustomerFormPage::setClientType(const QString& clientType) {
    m_clientType = clientType == QLatin1String("company") ? QStringLiteral("company") : QStringLiteral("person");
    m_clientTypeControl->setSelected(m_clientType);
    const bool company = m_clientType == QLatin1String("company");
    m_nameLabel->setText(company ? QStringLiteral("Razón social *") : QStringLiteral("Nombre *"));
    // Hiding the row keeps the typed giro, so it is back if the user returns to company.
    m_giroRow->setVisible(company);
}

// Runs at the start and again on each change of the city list. While there is no list the box
// stays hidden, and if loading has ended without one the bar is hidden as well. m_cityCode is not
// touched in that case, so a customer's stored city is still sent. The cast relies on m_cities
// holding just what citiesProvider returned.
void CustomerFormPage::fillCities() {
    const auto* cities = static_cast<LoadedValue<QList<CityEntity>>*>(m_cities.get());
    const auto& state = cities->state();
    m_cityProgress->setVisible(state.isLoading());
    m_city->setVisible(state.hasValue());
    if (!state.hasValue()) return;
    // Clearing and refilling move the current index; blocking keeps that from reaching anyone
    // listening to the box.
    const QSignalBlocker block(m_city);
    m_city->clear();
    for (const CityEntity& city : state.value()) m_city->addItem(city.name, city.code);
    if (!m_cityCode) {
        // QComboBox selects the first entry added to an empty box. Without this the form would
        // show a city while m_cityCode holds none.
        m_city->setCurrentIndex(-1);
        return;
    }
    // findData() answers -1 for a code that is not listed. With three cities at 0 to 2, the
    // unknown code is then appended and selected at 3.
    int at = m_city->findData(*m_cityCode);
    if (at < 0) {
        // A code the list does not know stays the customer's, shown as it is, and is sent back.
        m_city->addItem(*m_cityCode, *m_cityCode);
        at = m_city->count() - 1;
    }
    m_city->setCurrentIndex(at);
}

// Texts are taken raw, since trimming belongs to the checks and to customerFieldsFrom(). The city
// comes from m_cityCode and not from the box, which may be hidden or not yet filled.
CustomerFormInput CustomerFormPage::input() const {
    CustomerFormInput in;
    in.clientType = m_clientType;
    in.rut = m_rut->text();
    in.name = m_name->text();
    in.giro = m_giro->text();
    in.phone = m_phone->text();
    in.email = m_email->text();
    in.note = m_note->toPlainText();
    in.cityCode = m_cityCode;
    in.commune = m_commune->text();
    in.streetAddress = m_street->text();
    in.reference = m_reference->text();
    in.facebook = m_facebook->text();
    in.twitter = m_twitter->text();
    in.tags = m_tags->text();
    return in;
}

// An empty answer means that nothing was started, either because a request is running or because a
// check refused a field. Returned fields mean that the save was started, not that it succeeded.
std::optional<CustomerFields> CustomerFormPage::submit() {
    if (m_busy) return std::nullopt;
    const CustomerFormInput in = input();
    const QString rutErr = customerRutError(in.rut);
    const QString nameErr = customerNameError(in.name);
    const QString giroErr = customerGiroError(in.clientType, in.giro);
    const QString emailErr = customerEmailError(in.email);
    // All four results are handed over, the empty ones too, before the first refusal ends the
    // submit. The user thus sees every problem at once.
    showFieldError(m_rutError, m_rut, rutErr);
    showFieldError(m_nameError, m_name, nameErr);
    showFieldError(m_giroError, m_giro, giroErr);
    showFieldError(m_emailError, m_email, emailErr);
    // The button ends the form: the first refused field is brought into sight with its message.
    const std::pair<QLineEdit*, QLabel*> refused[] = {{rutErr.isEmpty() ? nullptr : m_rut, m_rutError},
                                                     {nameErr.isEmpty() ? nullptr : m_name, m_nameError},
                                                     {giroErr.isEmpty() ? nullptr : m_giro, m_giroError},
                                                     {emailErr.isEmpty() ? nullptr : m_email, m_emailError}};
    // The array follows the order of the fields on the page. With a blank name and a bad e-mail
    // both messages are set, but the name is the one revealed.
    for (const auto& [field, line] : refused) {
        if (!field) continue;
        revealFieldError(field, line);
        return std::nullopt;
    }
    const CustomerFields fields = customerFieldsFrom(in);
    // Without a session the organisation is passed as an empty string.
    const AuthSessionPtr session = m_container.read(sessionProvider).session();
    // The id decides between the two uses: a customer's id changes that customer, no id creates
    // one. The result arrives later in onState().
    startDetached(m_notifier->save(m_customer ? std::optional<QString>(m_customer->id) : std::nullopt,
                                   session ? session->orgId() : QString(), m_active, fields));
    return fields;
}

// Does nothing for a new customer or while a request is running. The page may be destroyed while
// the question is open, so after the wait it is reached only through the guarded pointer.
QCoro::Task<void> CustomerFormPage::confirmDelete() {
    if (!m_customer || m_busy) co_return;
    QPointer<CustomerFormPage> self(this);
    // Copied before the wait, so the removal does not depend on m_customer afterwards.
    const QString id = m_customer->id;
    auto asking = ConfirmDialog::ask(this, QStringLiteral("Eliminar cliente"), customerDeleteQuestion(m_customer->name),
                                     QStringLiteral("Eliminar"), true);
    const bool yes = co_await asking;
    // A page that is gone ends the deletion, even if the answer was yes.
    if (!yes || !self) co_return;
    startDetached(self->m_notifier->remove(id));
}

// Locks or unlocks the whole form along with m_busy, which submit() and confirmDelete() test. A
// new input widget has to be added to this list, or it stays editable during a save.
void CustomerFormPage::setBusy(bool busy) {
    m_busy = busy;
    const bool on = !busy;
    for (QWidget* w : std::initializer_list<QWidget*>{m_clientTypeControl, m_rut, m_name, m_giro, m_phone, m_email, m_note,
                                                      m_city, m_commune, m_street, m_reference, m_tags, m_facebook,
                                                      m_twitter, m_submit}) {
        w->setEnabled(on);
    }
    // These two exist only in some uses of the page and may be null.
    if (m_activeBox) m_activeBox->setEnabled(on);
    if (m_delete) m_delete->setEnabled(on);
    m_submit->setText(busy ? QStringLiteral("…")
                           : (m_customer ? QStringLiteral("Guardar cambios") : QStringLiteral("Crear cliente")));
}

// Receives the outcome of both save and delete. The lock is updated first and in every use of the
// page; closing and error messages are handled here only when framed.
void CustomerFormPage::onState() {
    const CustomerFormState& state = m_notifier->state();
    setBusy(std::holds_alternative<CustomerFormLoading>(state));
    if (!m_framed) return;  // the sheet around the form reacts
    if (std::holds_alternative<CustomerFormSuccess>(state) || std::holds_alternative<CustomerFormDeleted>(state)) {
        Q_EMIT closeRequested();
        return;
    }
    if (const auto* failure = std::get_if<CustomerFormFailure>(&state)) {
        // The message is read before reset(), which may replace the state that failure points
        // into. Resetting keeps the same failure from being left in the shared notifier.
        m_snack->showError(failure->message);
        m_notifier->reset();
    }
}

// The dialog can be destroyed during the wait, for instance along with its parent, so it is held
// by a guarded pointer and tested before it is released. A finished save or delete reaches it as
// closeRequested, which accepts the dialog and ends the wait.
QCoro::Task<void> openCustomerFormDialog(QWidget* context, Container& container, std::optional<CustomerEntity> customer) {
    QPointer<CatalogDialog> dialog = new CatalogDialog(context, QSize(620, 780));
    auto* form = new CustomerFormPage(container, std::move(customer), true);
    dialog->setPage(form);
    QObject::connect(form, &CustomerFormPage::closeRequested, dialog.data(), &QDialog::accept);
    co_await showUntilClosed(QPointer<QDialog>(dialog.data()));
    if (dialog) dialog->deleteLater();
}

}  // namespace palvenor
