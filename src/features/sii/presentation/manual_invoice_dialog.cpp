/*
 * Builds the form for a manual factura and turns what was typed into a FacturaDraft. The
 * constructor lays out the sections once, while line and reference cards come and go later,
 * tracked by m_lines and m_references in the order shown. Some choices live in members beside
 * their widgets (the customer, the city code, the kind and the form of payment), and confirm()
 * reads those rather than the controls. confirm() checks the fields first, then builds the draft
 * and has it checked as a whole, and accepts only when both pass. showManualInvoiceModal() runs
 * the dialog and hands the draft to the caller.
 */
#include "features/sii/presentation/manual_invoice_dialog.h"

#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/utils/rut.h"
#include "core/widgets/clp_price_field.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/pill_segmented_control.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/auth/presentation/auth_form_widgets.h"
#include "features/customers/data/city_grpc_datasource.h"
#include "features/customers/presentation/customer_picker_field.h"
#include "features/sii/data/services/dte_request_check.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// A numbered card of the form (a line or a reference): its title and delete button on top, its
// fields in the column below.
struct ManualInvoiceCard {
    // Qt parent of the title and the button and holder of the column, so deleting the card frees
    // the whole group and leaves the other three pointers dangling.
    QFrame* card;
    QVBoxLayout* column;
    QLabel* title;
    QToolButton* remove;
};

// Builds an empty card owned by parent. It is not yet in a layout of the parent: the caller adds
// its fields to the column, puts the card in its box and connects the remove button.
ManualInvoiceCard manualInvoiceCard(QWidget* parent, const QString& removeTip) {
    ManualInvoiceCard made{};
    made.card = new QFrame(parent);
    made.card->setProperty("pvRole", QStringLiteral("card"));
    made.card->setAttribute(Qt::WA_StyledBackground);
    made.column = new QVBoxLayout(made.card);
    made.column->setContentsMargins(14, 10, 14, 12);
    made.column->setSpacing(8);
    auto* head = new QHBoxLayout;
    made.title = new QLabel(made.card);
    made.title->setFont(AppTextStyles::productName().font());
    made.remove = new QToolButton(made.card);
    made.remove->setAutoRaise(true);
    made.remove->setToolTip(removeTip);
    made.remove->setIcon(materialIcon(QStringLiteral("delete_outline"), widgetTheme(parent).scheme.error, 20));
    made.remove->setIconSize(QSize(20, 20));
    // The stretch of 1 gives the title the spare width and so pushes the delete button to the
    // right edge.
    head->addWidget(made.title, 1);
    head->addWidget(made.remove);
    made.column->addLayout(head);
    return made;
}

// Takes the card's row out of the rows and drops its widgets.
template <class Row>
void manualInvoiceDropCard(std::vector<Row>& rows, QWidget* card) {
    // Rows are matched by their card pointer, not by a position, since positions shift when an
    // earlier row goes. A card that is not in the rows changes nothing.
    for (auto it = rows.begin(); it != rows.end(); ++it) {
        if (it->card != card) continue;
        // Hidden at once because the deletion comes later; until then the card would still take up
        // room when the dialog is fitted to its content.
        it->card->hide();
        // Deferred because this runs from the clicked signal of a button inside the card, which
        // must outlive its own signal.
        it->card->deleteLater();
        // Erasing invalidates the iterator, so the loop has to end here.
        rows.erase(it);
        return;
    }
}

// Makes a heading row with an optional button at its right; a null action gives the heading alone.
// The heading gets its parent widget when the caller adds the row to a layout that is already
// installed.
QHBoxLayout* manualInvoiceHeading(const QString& text, QPushButton* action) {
    auto* row = new QHBoxLayout;
    row->addWidget(documentSectionHeading(text), 1, Qt::AlignBottom);
    if (action) row->addWidget(action);
    return row;
}

}  // namespace

// Keeps a reference to the container, which must outlive the dialog because showCities() and
// confirm() read the cities from it again. The order of the sections below is also the order in
// which they appear on screen.
ManualInvoiceDialog::ManualInvoiceDialog(Container& container, const QString& orgId, QWidget* parent)
    : DocumentDialogFrame(parent, 720, QStringLiteral("Factura Manual")), m_container(container), m_orgId(orgId) {
    setObjectName(QStringLiteral("manualInvoiceDialog"));
    // A whole form of lines is not lost to Escape, a click beside or "Cancelar" without a question.
    setAsksBeforeDiscarding(true);
    // The widget that carries the body layout; the sections are created as its children from the
    // start, not as children of the dialog itself.
    QWidget* host = body()->parentWidget();

    // 1. Receptor
    body()->addWidget(documentSectionHeading(QStringLiteral("Receptor"), host));
    m_picker = new CustomerPickerField(container, orgId, std::nullopt, host);
    body()->addWidget(m_picker);
    // The text is fixed here; refreshCustomerError() just shows or hides it.
    m_customerError = new QLabel(QStringLiteral("Selecciona un cliente"), host);
    m_customerError->setProperty("pvRole", QStringLiteral("error"));
    m_customerError->hide();
    body()->addWidget(m_customerError);
    connect(m_picker, &CustomerPickerField::selected, this, &ManualInvoiceDialog::onCustomerSelected);
    connect(m_picker, &CustomerPickerField::cleared, this, &ManualInvoiceDialog::onCustomerCleared);

    // 2. Identity
    m_receiver = DocumentReceiverFields::make(host, DocumentReceiverFields::Required::factura);
    // Stretches 1 and 2 give the razón social twice the share of the RUT. Top alignment keeps the
    // two boxes level when one of them grows an error message.
    auto* identity = new QHBoxLayout;
    identity->setSpacing(12);
    identity->addWidget(m_receiver.rut, 1, Qt::AlignTop);
    identity->addWidget(m_receiver.razonSocial, 2, Qt::AlignTop);
    body()->addLayout(identity);
    body()->addWidget(m_receiver.giro);

    // 3. Dirección
    body()->addSpacing(4);
    body()->addWidget(documentSectionHeading(QStringLiteral("Dirección"), host));
    auto* place = new QHBoxLayout;
    place->setSpacing(12);
    // Wraps the caption, the choice and the loading bar so that showCities() can hide the three
    // together when the list fails to load.
    m_cityBox = new QWidget(host);
    auto* cityColumn = new QVBoxLayout(m_cityBox);
    cityColumn->setContentsMargins(0, 0, 0, 0);
    cityColumn->setSpacing(4);
    // showCities() finds this caption by type, as the first QLabel in the box. Another label
    // placed before it in m_cityBox would be toggled in its stead.
    auto* cityCaption = new QLabel(QStringLiteral("Ciudad"), m_cityBox);
    m_city = new QComboBox(m_cityBox);
    m_city->setAccessibleName(QStringLiteral("Ciudad"));
    // Sizes the box by the minimum length set below instead of by its longest city name, so a long
    // name cannot widen the dialog.
    m_city->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_city->setMinimumContentsLength(12);
    m_cityLoading = new QProgressBar(m_cityBox);
    // An equal minimum and maximum turn the bar into a busy indicator with no percentage.
    m_cityLoading->setRange(0, 0);
    m_cityLoading->setTextVisible(false);
    m_cityLoading->setFixedHeight(4);
    cityColumn->addWidget(cityCaption);
    cityColumn->addWidget(m_city);
    cityColumn->addWidget(m_cityLoading);
    place->addWidget(m_cityBox, 1, Qt::AlignTop);
    place->addWidget(m_receiver.comuna, 1, Qt::AlignTop);
    body()->addLayout(place);
    body()->addWidget(m_receiver.direccion);
    // activated comes from a choice by the user and not from setCurrentIndex(), so refilling the
    // list or selecting a customer in code does not overwrite m_cityCode through this handler.
    connect(m_city, &QComboBox::activated, this, [this](int index) {
        const QVariant code = m_city->itemData(index);
        m_cityCode = code.isValid() ? std::optional<QString>(code.toString()) : std::nullopt;
    });
    auto& cities = container.read(citiesProvider);
    connect(&cities, &StateHolderBase::changed, this, &ManualInvoiceDialog::showCities);
    // The signal tells of later changes only, so the state the provider is in now has to be shown
    // by hand.
    showCities();

    // 4. Tipo de Factura, 5. Forma de pago
    body()->addSpacing(4);
    body()->addWidget(documentSectionHeading(QStringLiteral("Tipo de Factura"), host));
    // Each option carries its enum value as an int, which the changed handler casts back. The
    // initial selection must agree with the default of m_tipoValue, because confirm() reads the
    // member and not the control.
    m_tipo = new PillSegmentedControl({{QVariant(int(FacturaTipo::afecta)), facturaTipoLabel(FacturaTipo::afecta), {}},
                                       {QVariant(int(FacturaTipo::exenta)), facturaTipoLabel(FacturaTipo::exenta), {}}},
                                      QVariant(int(FacturaTipo::afecta)), host);
    body()->addWidget(m_tipo, 0, Qt::AlignLeft);
    connect(m_tipo, &PillSegmentedControl::changed, this,
            [this](const QVariant& v) { setTipo(static_cast<FacturaTipo>(v.toInt())); });
    body()->addWidget(documentSectionHeading(QStringLiteral("Forma de pago"), host));
    // The starting value 1 has to match the default of m_fmaPagoValue and the test in
    // holdsUnsavedWork().
    m_fmaPago = new PillSegmentedControl({{QVariant(1), fmaPagoLabel(1), {}},
                                          {QVariant(2), fmaPagoLabel(2), {}},
                                          {QVariant(3), fmaPagoLabel(3), {}}},
                                         QVariant(1), host);
    body()->addWidget(m_fmaPago, 0, Qt::AlignLeft);
    connect(m_fmaPago, &PillSegmentedControl::changed, this, [this](const QVariant& v) { setFmaPago(v.toInt()); });

    // 6. Detalle
    body()->addSpacing(4);
    m_addLine = new QPushButton(QStringLiteral("Agregar línea"), host);
    m_addLine->setProperty("variant", QStringLiteral("text"));
    // Push buttons in a QDialog are auto-default, so without this Enter in a text field could
    // press the button. The other buttons of the form turn it off for the same reason.
    m_addLine->setAutoDefault(false);
    body()->addLayout(manualInvoiceHeading(QStringLiteral("Detalle"), m_addLine));
    m_linesBox = new QWidget(host);
    auto* linesColumn = new QVBoxLayout(m_linesBox);
    linesColumn->setContentsMargins(0, 0, 0, 0);
    linesColumn->setSpacing(10);
    body()->addWidget(m_linesBox);
    // Holds a refusal of the whole draft that confirm() cannot pin to a field; its text is set
    // there.
    m_amountError = new QLabel(host);
    m_amountError->setObjectName(QStringLiteral("manualInvoiceAmountError"));
    m_amountError->setProperty("pvRole", QStringLiteral("error"));
    m_amountError->setWordWrap(true);
    m_amountError->hide();
    body()->addWidget(m_amountError);
    connect(m_addLine, &QPushButton::clicked, this, &ManualInvoiceDialog::addLine);

    // 7. Referencias
    body()->addSpacing(4);
    m_addReference = new QPushButton(QStringLiteral("Agregar"), host);
    m_addReference->setProperty("variant", QStringLiteral("text"));
    m_addReference->setAutoDefault(false);
    body()->addLayout(manualInvoiceHeading(QStringLiteral("Referencias (opcional)"), m_addReference));
    m_referencesBox = new QWidget(host);
    auto* refsColumn = new QVBoxLayout(m_referencesBox);
    refsColumn->setContentsMargins(0, 0, 0, 0);
    refsColumn->setSpacing(10);
    body()->addWidget(m_referencesBox);
    connect(m_addReference, &QPushButton::clicked, this, &ManualInvoiceDialog::addReference);
    // Takes up the spare height at the bottom, so the sections stay packed at the top when the
    // dialog is taller than its content.
    body()->addStretch(1);

    m_cancel = new QPushButton(QStringLiteral("Cancelar"), this);
    m_cancel->setProperty("variant", QStringLiteral("text"));
    m_cancel->setAutoDefault(false);
    m_continue = new QPushButton(QStringLiteral("Continuar"), this);
    m_continue->setAutoDefault(false);
    footer()->addStretch(1);
    footer()->addWidget(m_cancel);
    footer()->addWidget(m_continue);
    connect(m_cancel, &QPushButton::clicked, this, &ManualInvoiceDialog::reject);
    connect(m_continue, &QPushButton::clicked, this, &ManualInvoiceDialog::confirm);

    // Comes last because it needs m_linesBox and its layout. It also sets up the one-line start
    // that holdsUnsavedWork() compares with and removeLine() preserves.
    addLine();
}

// Maps the provider state onto the city box: the bar while loading, caption and choice once there
// is a value, nothing on an error. It can run many times, and m_cityCode, not the combo box, is
// what carries the selection across runs.
void ManualInvoiceDialog::showCities() {
    const auto& state = m_container.read(citiesProvider).state();
    m_cityLoading->setVisible(state.isLoading());
    m_city->setVisible(state.hasValue());
    m_cityBox->setVisible(!state.hasError());
    m_cityBox->findChild<QLabel*>()->setVisible(state.hasValue());
    if (!state.hasValue()) return;
    // Without clearing, every new notification with a value would append the cities a second time.
    m_city->clear();
    for (const CityEntity& city : state.value()) m_city->addItem(city.name, city.code);
    // Restores a code that was set before the list arrived. findData() gives -1 for a code the
    // list lacks, which leaves the box blank while m_cityCode keeps the code.
    m_city->setCurrentIndex(m_cityCode ? m_city->findData(*m_cityCode) : -1);
}

// Takes the customer as the receiver and overwrites whatever the fields held. Absent optional data
// becomes empty text, so nothing of a previously chosen customer stays behind.
void ManualInvoiceDialog::onCustomerSelected(const CustomerEntity& customer) {
    m_customer = customer;
    // From now on a missing customer counts as an omission: clearing this one shows the error at
    // once, without waiting for "Continuar".
    m_customerAsked = true;
    m_picker->setCustomer(customer);
    m_receiver.rut->edit()->setText(formatRut(customer.rut));
    m_receiver.razonSocial->edit()->setText(customer.name);
    m_receiver.giro->edit()->setText(customer.giro.value_or(QString()));
    m_receiver.direccion->edit()->setText(customer.streetAddress.value_or(QString()));
    m_receiver.comuna->edit()->setText(customer.commune.value_or(QString()));
    // An empty code is treated like an absent one, so m_cityCode is either unset or holds text.
    m_cityCode = customer.cityCode && !customer.cityCode->isEmpty() ? customer.cityCode : std::nullopt;
    // While the cities are still loading, the code is not found and the box stays at -1;
    // showCities() selects it when the list comes in.
    m_city->setCurrentIndex(m_cityCode ? m_city->findData(*m_cityCode) : -1);
    // Drops messages left by an earlier confirm(), which would otherwise stand beside the values
    // just filled in.
    for (LabeledField* f : {m_receiver.rut, m_receiver.razonSocial, m_receiver.giro}) f->setError(QString());
    refreshCustomerError();
}

// Undoes a selection: the customer, the receiver's text and the city all go, including edits made
// by hand after the selection.
void ManualInvoiceDialog::onCustomerCleared() {
    m_customer.reset();
    m_picker->setCustomer(std::nullopt);
    for (LabeledField* f : m_receiver.all()) f->edit()->clear();
    m_cityCode.reset();
    m_city->setCurrentIndex(-1);
    refreshCustomerError();
}

// Shown once a customer has been asked for, by confirm() or by an earlier selection, so a freshly
// opened form does not start with an error.
void ManualInvoiceDialog::refreshCustomerError() { m_customerError->setVisible(m_customerAsked && !m_customer); }

// Stores the value confirm() will use and brings the control in line with it; the two must change
// together.
void ManualInvoiceDialog::setTipo(FacturaTipo tipo) {
    m_tipoValue = tipo;
    m_tipo->setSelected(QVariant(int(tipo)));
}

void ManualInvoiceDialog::setFmaPago(int fmaPago) {
    m_fmaPagoValue = fmaPago;
    m_fmaPago->setSelected(QVariant(fmaPago));
}

// Compares the form with the state it opens in and leaves the remaining answer to the base class.
// A new default in the constructor or addLine() has to be matched here, or an untouched form would
// ask before closing.
bool ManualInvoiceDialog::holdsUnsavedWork() const {
    // The form opens with one empty line, an "afecta" factura paid "Contado" and no customer.
    if (m_customer || m_lines.size() != 1 || !m_references.empty()) return true;
    if (m_tipoValue != FacturaTipo::afecta || m_fmaPagoValue != 1) return true;
    // The size test above leaves exactly one row here. Its checkbox is tested separately because
    // it is a choice and not typed text.
    for (const LineRow& row : m_lines) {
        if (row.exento && row.exento->isChecked()) return true;
    }
    return DocumentDialogFrame::holdsUnsavedWork();
}

// Appends a line card with quantity 1 and no exemption. The row stores plain pointers to widgets
// owned by the card, so copying the row into the vector is fine.
void ManualInvoiceDialog::addLine() {
    LineRow row;
    const ManualInvoiceCard made = manualInvoiceCard(m_linesBox, QStringLiteral("Eliminar línea"));
    QFrame* card = made.card;
    QVBoxLayout* column = made.column;
    row.card = card;
    row.title = made.title;
    row.remove = made.remove;
    row.nombre = documentField(QStringLiteral("Nombre *"), card);
    column->addWidget(row.nombre);
    auto* amounts = new QHBoxLayout;
    amounts->setSpacing(12);
    row.cantidad = documentField(QStringLiteral("Cantidad *"), card);
    row.cantidad->edit()->setText(QStringLiteral("1"));
    row.cantidad->edit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    ClpPriceFieldOptions price;
    price.label = QStringLiteral("Precio unit. *");
    price.dense = true;
    // Refuses amounts below one peso: a raw value of 0 gives the message, 1 passes. confirm() runs
    // this through validate().
    price.validator = [](const QString& text) {
        return ClpPriceField::rawValue(text) < 1 ? QStringLiteral("Inválido") : QString();
    };
    row.precio = new ClpPriceField(price, card);
    row.descuento = documentField(QStringLiteral("% Dcto."), card);
    row.descuento->edit()->setInputMethodHints(Qt::ImhDigitsOnly);
    amounts->addWidget(row.cantidad, 1, Qt::AlignTop);
    amounts->addWidget(row.precio, 2, Qt::AlignTop);
    amounts->addWidget(row.descuento, 1, Qt::AlignTop);
    column->addLayout(amounts);
    row.exento = new QCheckBox(QStringLiteral("Exento de IVA"), card);
    column->addWidget(row.exento);
    m_linesBox->layout()->addWidget(card);
    // Captures the card and not an index: after the first of three lines is removed, the old index
    // 2 would point past the end.
    connect(row.remove, &QToolButton::clicked, this, [this, card] { removeLine(card); });
    m_lines.push_back(row);
    // Must follow push_back, since it numbers the rows in the vector and uses their count to show
    // or hide the delete buttons.
    renumber();
}

void ManualInvoiceDialog::removeLine(QWidget* card) {
    // An invoice keeps at least one line. renumber() hides the last delete button, and this holds
    // the rule for direct callers too.
    if (m_lines.size() <= 1) return;
    manualInvoiceDropCard(m_lines, card);
    renumber();
}

// Appends an empty reference card. References are optional, and confirm() does not check their
// fields before it builds the form.
void ManualInvoiceDialog::addReference() {
    ReferenceRow row;
    const ManualInvoiceCard made = manualInvoiceCard(m_referencesBox, QStringLiteral("Eliminar referencia"));
    QFrame* card = made.card;
    QVBoxLayout* column = made.column;
    row.card = card;
    row.title = made.title;
    row.remove = made.remove;
    auto* fields = new QHBoxLayout;
    fields->setSpacing(12);
    auto* typeBox = new QWidget(card);
    auto* typeColumn = new QVBoxLayout(typeBox);
    typeColumn->setContentsMargins(0, 0, 0, 0);
    typeColumn->setSpacing(4);
    typeColumn->addWidget(new QLabel(QStringLiteral("Tipo doc."), typeBox));
    row.tipo = new QComboBox(typeBox);
    row.tipo->setAccessibleName(QStringLiteral("Tipo doc."));
    // Long labels are cut by the box rather than widening the dialog.
    row.tipo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    row.tipo->setMinimumContentsLength(16);
    for (const SiiDocumentType& t : siiDocumentTypes()) {
        // The visible text joins code and label, while the bare code goes in as item data, which
        // is what confirm() reads.
        row.tipo->addItem(QStringLiteral("(%1) %2").arg(t.code, t.label), t.code);
    }
    // Filling an empty combo box selects its first item, so the selection is reset; otherwise an
    // untouched reference would carry a type nobody chose.
    row.tipo->setCurrentIndex(-1);
    typeColumn->addWidget(row.tipo);
    row.folio = documentField(QStringLiteral("Folio"), card);
    row.folio->edit()->setInputMethodHints(Qt::ImhDigitsOnly);
    fields->addWidget(typeBox, 2, Qt::AlignTop);
    fields->addWidget(row.folio, 1, Qt::AlignTop);
    column->addLayout(fields);
    row.razon = documentField(QStringLiteral("Razón"), card);
    column->addWidget(row.razon);
    m_referencesBox->layout()->addWidget(card);
    connect(row.remove, &QToolButton::clicked, this, [this, card] { removeReference(card); });
    m_references.push_back(row);
    renumber();
}

// Unlike lines, references may go down to none, so there is no lower limit here.
void ManualInvoiceDialog::removeReference(QWidget* card) {
    manualInvoiceDropCard(m_references, card);
    renumber();
}

// Titles follow the current position, starting at 1: when the second of three lines is removed,
// the former third becomes "Línea 2". Call it after each change to either vector, as it also
// refits the dialog.
void ManualInvoiceDialog::renumber() {
    for (size_t i = 0; i < m_lines.size(); ++i) {
        m_lines[i].title->setText(QStringLiteral("Línea %1").arg(i + 1));
        // With two lines both buttons show; with one it is hidden, in step with the guard in
        // removeLine().
        m_lines[i].remove->setVisible(m_lines.size() > 1);
    }
    for (size_t i = 0; i < m_references.size(); ++i) {
        m_references[i].title->setText(QStringLiteral("Referencia %1").arg(i + 1));
    }
    fitToContent();
}

// Works in two stages. The first checks every field without stopping at the first failure, so that
// all messages appear together; the second builds the draft and checks it as a whole. The dialog
// stays open if either one refuses.
void ManualInvoiceDialog::confirm() {
    m_customerAsked = true;
    refreshCustomerError();
    bool valid = true;
    // Sets the message even when it is empty, which clears an error left by the previous attempt
    // once the field has been corrected.
    const auto check = [&valid](LabeledField* f, const QString& message) {
        f->setError(message);
        if (!message.isEmpty()) valid = false;
    };
    if (!m_receiver.validate(DocumentReceiverFields::Required::factura)) valid = false;
    for (const LineRow& row : m_lines) {
        if (!documentRequireFilled({{row.nombre, QStringLiteral("Requerido")}})) valid = false;
        check(row.cantidad, validateLineQuantity(row.cantidad->edit()->text()));
        if (!row.precio->validate().isEmpty()) valid = false;
        check(row.descuento, validateDiscountPct(row.descuento->edit()->text()));
    }
    // The customer is required besides the receiver's text, so fields filled in by hand are not
    // enough. This test also makes the dereference of m_customer further down valid.
    if (!valid || !m_customer) {
        revealFirstRefusal();
        return;
    }

    QString cityName;
    const auto& cities = m_container.read(citiesProvider).state();
    // The form takes the name and not the code, so the city stays empty when the list has not
    // loaded.
    if (cities.hasValue()) cityName = cityNameOf(cities.value(), m_cityCode);

    ManualInvoiceForm form;
    form.rut = m_receiver.rut->edit()->text();
    form.razonSocial = m_receiver.razonSocial->edit()->text();
    form.giro = m_receiver.giro->edit()->text();
    form.direccion = m_receiver.direccion->edit()->text();
    form.comuna = m_receiver.comuna->edit()->text();
    form.ciudad = cityName;
    form.fmaPago = m_fmaPagoValue;
    form.tipo = m_tipoValue;
    for (const LineRow& row : m_lines) {
        form.lines.push_back({row.nombre->edit()->text(), row.cantidad->edit()->text(), row.precio->rawValue(),
                              row.descuento->edit()->text(), row.exento->isChecked()});
    }
    for (const ReferenceRow& row : m_references) {
        // An untouched type box is at index -1 and gives an invalid QVariant, which becomes an
        // absent code in the form.
        const QVariant code = row.tipo->currentIndex() >= 0 ? row.tipo->currentData() : QVariant();
        form.references.push_back({code.isValid() ? std::optional<QString>(code.toString()) : std::nullopt,
                                   row.folio->edit()->text(), row.razon->edit()->text()});
    }
    FacturaDraft draft = manualInvoiceDraft(form, *m_customer);
    // Before any folio: the draft is read as the signer will read it, and a refusal is said at the
    // line's field when it names one, else under the lines.
    const std::optional<dte::Refusal> refusal = facturaDraftRefusal(draft);
    LabeledField* at = nullptr;
    if (refusal && refusal->line() >= 1 && size_t(refusal->line()) <= m_lines.size()) {
        const LineRow& row = m_lines[size_t(refusal->line() - 1)];
        switch (refusal->field()) {
        case dte::Refusal::Field::nombre: at = row.nombre; break;
        case dte::Refusal::Field::cantidad: at = row.cantidad; break;
        case dte::Refusal::Field::descuento: at = row.descuento; break;
        // Other fields have no target here, so their message is shown in m_amountError.
        default: break;
        }
    }
    const QString message = refusal ? dte::refusalSentence(refusal->message()) : QString();
    if (at) at->setError(message);
    m_amountError->setText(message);
    // The message appears in one place, at the field or under the lines. With no refusal the text
    // is empty and the label is hidden again.
    m_amountError->setVisible(refusal && !at);
    if (refusal) {
        // Refit before scrolling, because the message just shown changes the height of the content
        // and with it the position to scroll to.
        fitToContent();
        scrollArea()->ensureWidgetVisible(at ? static_cast<QWidget*>(at) : m_amountError);
        return;
    }
    // The draft has to be stored before accept(), as the code waiting for the dialog to close
    // reads it afterwards.
    m_draft = std::move(draft);
    accept();
}

void ManualInvoiceDialog::revealFirstRefusal() {
    // In the form's order: the customer, the receiver, then each line; what was refused first is
    // scrolled into sight with its message and gets the keyboard, wherever the form was scrolled to.
    QWidget* first = nullptr;
    QWidget* focus = nullptr;
    auto note = [&](QWidget* field, QWidget* edit, bool refused) {
        if (!refused || first) return;
        first = field;
        focus = edit;
    };
    // Passes no edit widget, so a missing customer is scrolled into view without moving the
    // keyboard focus.
    note(m_picker, nullptr, !m_customer);
    for (LabeledField* f : m_receiver.all()) note(f, f->edit(), !f->error().isEmpty());
    for (const LineRow& row : m_lines) {
        note(row.nombre, row.nombre->edit(), !row.nombre->error().isEmpty());
        note(row.cantidad, row.cantidad->edit(), !row.cantidad->error().isEmpty());
        note(row.precio, row.precio->lineEdit(), !row.precio->errorText().isEmpty());
        note(row.descuento, row.descuento->edit(), !row.descuento->error().isEmpty());
    }
    if (!first) return;
    revealInBody(first);
    if (focus) focus->setFocus(Qt::OtherFocusReason);
}

// A coroutine that outlives the call: orgId is taken by value for that reason, while the container
// is a reference and must stay alive until the dialog has closed.
QCoro::Task<std::optional<FacturaDraft>> showManualInvoiceModal(Container& container, QWidget* parent, QString orgId) {
    QPointer<ManualInvoiceDialog> dialog = new ManualInvoiceDialog(container, orgId, parent);
    co_await showUntilClosed(QPointer<QDialog>(dialog.data()));
    std::optional<FacturaDraft> draft;
    // The QPointer turns null if the dialog was destroyed during the wait, for instance together
    // with its parent; the result is then empty, as after a cancel.
    if (dialog) {
        // Copies the draft out while the dialog still exists; deletion is requested afterwards.
        if (dialog->result() == QDialog::Accepted) draft = dialog->draft();
        dialog->deleteLater();
    }
    co_return draft;
}

}  // namespace palvenor
