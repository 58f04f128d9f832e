/*
 * Builds the page that creates or edits a service, checks what was typed and hands it to
 * ServiceFormNotifier. The constructor lays out the fields, fills in the opening values, listens
 * to the notifier and starts background reads for the tax rate and the category label. submit and
 * confirmDelete only start work; the outcome comes back through onState, which unlocks the fields,
 * shows a failure or emits closeRequested, and openServiceFormDialog turns that signal into a
 * closed dialog. Coroutines that touch the page after a wait hold it by QPointer, since it can be
 * destroyed meanwhile.
 */
#include "features/services/presentation/service_form_page.h"

#include "core/async/tasks.h"
#include "core/providers/container.h"
#include "core/theme/material_icons.h"
#include "core/utils/price_formatter.h"
#include "core/utils/weigh_units.h"
#include "core/widgets/clp_price_field.h"
#include "core/widgets/price_notes.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/picker_field_box.h"
#include "core/widgets/shared/pill_segmented_control.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/shared/form_rows.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/auth/domain/session_notifier.h"
#include "features/catalog/presentation/catalog_dialog.h"
#include "features/catalog/presentation/product_form_page.h"
#include "features/categories/data/category_grpc_datasource.h"
#include "features/categories/presentation/category_picker.h"
#include "features/price_lists/presentation/list_prices_note.h"
#include "features/services/presentation/service_form_notifier.h"
#include "features/settings/data/settings_grpc_datasource.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace palvenor {

// The amount is read in thousandths: a reading of 1500 gives 1.5 hours, while 0 or unreadable text
// gives none. A fixed price gives none too, even if the hidden field still holds text.
std::optional<double> serviceMinHours(const QString& typed, const QString& pricingMode) {
    if (pricingMode != QLatin1String("hourly")) return std::nullopt;
    const TypedQty read = readTypedQty(typed);
    if (!read.ok() || read.milli <= 0) return std::nullopt;
    return milliToDouble(read.milli);
}

// Reports only a decimal point or too many decimals. An empty field passes without a message, and
// serviceMinHours then makes it no minimum.
QString serviceMinHoursError(const QString& typed, const QString& pricingMode) {
    if (pricingMode != QLatin1String("hourly")) return {};
    const TypedQty read = readTypedQty(typed);
    const bool unread = read.status == TypedQty::Status::decimalPoint || read.status == TypedQty::Status::tooManyDecimals;
    return unread ? typedQtyProblem(read) : QString();
}

// An untouched field goes back through readTypedQty on submit, so the text written here has to
// stay readable there.
QString serviceMinHoursText(double hours) { return displayQty(hours); }

QString servicePriceLabel(const QString& pricingMode) {
    return pricingMode == QLatin1String("hourly") ? QStringLiteral("Precio por hora *") : QStringLiteral("Precio (pesos) *");
}

QString serviceDeleteQuestion(const QString& name) {
    return QStringLiteral("¿Seguro que deseas eliminar \"") + name +
           QStringLiteral("\"?\nEl servicio quedará inactivo y no aparecerá en el POS.");
}

namespace {

QLabel* serviceFieldLabel(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(appFont(13, 600));
    return l;
}

// Takes over a box that may have been created without a parent, which makes the row its owner.
QWidget* serviceSwitchRow(QCheckBox* box, const QString& subtitle, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    box->setParent(w);
    l->addWidget(box);
    auto* sub = new QLabel(subtitle, w);
    sub->setProperty("pvRole", QStringLiteral("muted"));
    sub->setContentsMargins(26, 0, 0, 0);
    sub->setWordWrap(true);
    l->addWidget(sub);
    return w;
}

}  // namespace

// The notifier's key is read from m_service, because the parameter has already been moved from.
// This needs m_service declared ahead of m_notifier in the class, as members are initialised in
// declaration order. A new service uses the empty key.
ServiceFormPage::ServiceFormPage(Container& container, std::optional<ServiceEntity> service, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_service(std::move(service)),
      m_notifier(container.read(serviceFormNotifierProvider, m_service ? m_service->id : QString())) {
    setObjectName(QStringLiteral("serviceFormPage"));
    const AuthSessionPtr session = container.read(sessionProvider).session();
    // Without a session the organisation id is empty.
    m_orgId = session ? session->orgId() : QString();

    const FormPageFrame frame = buildFormPageFrame(
        this, true, m_service ? QStringLiteral("Editar servicio") : QStringLiteral("Nuevo servicio"), m_service.has_value());
    frame.title->setObjectName(QStringLiteral("serviceFormTitle"));
    // The frame may come without a delete button, which is why setBusy tests m_delete before using
    // it.
    if (frame.deleteButton) {
        m_delete = frame.deleteButton;
        m_delete->setObjectName(QStringLiteral("serviceFormDelete"));
        connect(m_delete, &QToolButton::clicked, this, [this] { startDetached(confirmDelete()); });
    }
    QWidget* formHost = frame.host;
    QVBoxLayout* form = frame.rows;

    // 1-2. Name and description.
    form->addWidget(serviceFieldLabel(QStringLiteral("Nombre *"), formHost));
    m_name = new QLineEdit(formHost);
    m_name->setObjectName(QStringLiteral("serviceName"));
    form->addWidget(m_name);
    m_nameError = formErrorLine(formHost);
    form->addWidget(m_nameError);
    form->addWidget(serviceFieldLabel(QStringLiteral("Descripción"), formHost));
    m_description = new QPlainTextEdit(formHost);
    m_description->setObjectName(QStringLiteral("serviceDescription"));
    // Tab moves on to the next field instead of typing a tab into the text.
    m_description->setTabChangesFocus(true);
    // Room for two lines plus 24 pixels: a line spacing of 17 gives 58.
    m_description->setFixedHeight(QFontMetrics(m_description->font()).lineSpacing() * 2 + 24);
    form->addWidget(m_description);

    // 3. Category.
    m_categoryBox = new PickerFieldBox(QStringLiteral("Categoría"), QStringLiteral("folder"),
                                       QStringLiteral("Sin categoría"), formHost);
    m_categoryBox->setObjectName(QStringLiteral("serviceCategory"));
    connect(m_categoryBox, &PickerFieldBox::openRequested, this, [this] { startDetached(openCategoryPicker()); });
    // Clearing goes through chooseCategory as well, so it counts as a choice and a late label
    // cannot undo it.
    connect(m_categoryBox, &PickerFieldBox::clearRequested, this,
            [this] { chooseCategory(std::nullopt, std::nullopt); });
    form->addWidget(m_categoryBox);

    // 4-5. Pricing mode and, by the hour, the minimum.
    form->addWidget(serviceFieldLabel(QStringLiteral("Modo de cobro"), formHost));
    // The first string of each option is the value sent as the pricing mode; the second is what
    // the user reads.
    m_pricing = new PillSegmentedControl({{QStringLiteral("fixed"), QStringLiteral("Precio fijo"), QStringLiteral("sell")},
                                          {QStringLiteral("hourly"), QStringLiteral("Por hora"), QStringLiteral("schedule")}},
                                         m_pricingMode, formHost);
    m_pricing->setObjectName(QStringLiteral("servicePricingMode"));
    connect(m_pricing, &PillSegmentedControl::changed, this, [this](const QVariant& v) { setPricingMode(v.toString()); });
    form->addWidget(m_pricing, 0, Qt::AlignLeft);
    // Label, field and error line share one widget, so setPricingMode can hide all three in one
    // step.
    m_minHoursRow = new QWidget(formHost);
    {
        auto* l = new QVBoxLayout(m_minHoursRow);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(serviceFieldLabel(QStringLiteral("Mínimo de horas cobradas"), m_minHoursRow));
        m_minHours = new QLineEdit(m_minHoursRow);
        m_minHours->setObjectName(QStringLiteral("serviceMinHours"));
        m_minHours->setPlaceholderText(QStringLiteral("Vacío = sin mínimo"));
        m_minHours->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        l->addWidget(m_minHours);
        m_minHoursError = formErrorLine(m_minHoursRow);
        l->addWidget(m_minHoursError);
    }
    form->addWidget(m_minHoursRow);

    // 6-7. Price and its net note.
    ClpPriceFieldOptions priceOptions;
    priceOptions.label = servicePriceLabel(m_pricingMode);
    priceOptions.validator = [](const QString& t) { return productPriceError(t); };
    priceOptions.keepErrorPlace = true;
    m_price = new ClpPriceField(priceOptions, formHost);
    m_price->setObjectName(QStringLiteral("servicePrice"));
    form->addWidget(m_price);
    // The note gets its own host, so that rebuildNetNote can swap it without disturbing the rows
    // around it.
    auto* noteHost = new QWidget(formHost);
    m_netNoteHost = new QVBoxLayout(noteHost);
    m_netNoteHost->setContentsMargins(0, 0, 0, 0);
    form->addWidget(noteHost);

    // 8-9. When editing: the price lists' own prices and the active switch.
    if (m_service) {
        form->addWidget(new ListPricesNote(container, pricing::PriceItemRef{m_service->id, true}, formHost));
        // Created only when editing, hence the null checks on m_activeBox further down. It has no
        // parent until serviceSwitchRow adopts it.
        m_activeBox = new QCheckBox(QStringLiteral("Servicio activo"));
        m_activeBox->setObjectName(QStringLiteral("serviceActive"));
        form->addWidget(serviceSwitchRow(m_activeBox, QStringLiteral("Los servicios inactivos no aparecen en el POS"), formHost));
        connect(m_activeBox, &QCheckBox::toggled, this, [this](bool on) { m_active = on; });
    }

    // 10. Submit.
    m_submit = new QPushButton(formHost);
    m_submit->setObjectName(QStringLiteral("serviceSubmit"));
    m_submit->setMinimumHeight(44);
    m_submit->setAutoDefault(true);
    connect(m_submit, &QPushButton::clicked, this, [this] { submit(); });
    form->addSpacing(8);
    form->addWidget(m_submit);
    form->addStretch(1);
    m_snack = new SnackBar(this);

    // Enter in a one-line field submits, as the button would.
    for (QLineEdit* edit : {m_name, m_minHours, m_price->lineEdit()}) {
        connect(edit, &QLineEdit::returnPressed, this, [this] { submit(); });
    }

    // Opening values.
    if (m_service) {
        const ServiceEntity& s = *m_service;
        m_name->setText(s.name);
        m_description->setPlainText(s.description.value_or(QString()));
        // Cents become whole pesos for display, and submit multiplies them back: 1500000 shows as
        // 15000.
        m_price->setText(ClpPriceField::display(s.unitPriceCents / 100));
        if (s.minDurationHours) m_minHours->setText(serviceMinHoursText(*s.minDurationHours));
        m_active = s.active;
        m_pricingMode = s.isHourly() ? QStringLiteral("hourly") : QStringLiteral("fixed");
        // An empty id counts as no category, so no label is requested for it.
        if (s.categoryId && !s.categoryId->isEmpty()) m_categoryId = s.categoryId;
    }
    // Needs m_active filled in first; if toggled fires here, it writes the same value back.
    if (m_activeBox) m_activeBox->setChecked(m_active);
    // The box starts blank even when a category is set. Its id is already in m_categoryId, so a
    // submit before the label arrives still sends it.
    m_categoryBox->setText(QString());
    // The controls were built before the opening values were known, so this brings the pill, the
    // hours row and the price label into line with the service's mode.
    setPricingMode(m_pricingMode);
    connect(m_notifier.get(), &StateHolderBase::changed, this, &ServiceFormPage::onState);
    // The changed signal reports only later changes, so a save already running on this notifier
    // has to be picked up here.
    setBusy(m_notifier->isLoading());
    // Shows a first note at the rate held so far; readTaxRate replaces it once the organisation's
    // rate is in.
    rebuildNetNote();

    // Side by side: the organisation's rate and the category's label.
    startDetached(readTaxRate(QPointer<ServiceFormPage>(this), &m_container));
    if (m_categoryId) startDetached(readCategoryLabel(QPointer<ServiceFormPage>(this), &m_container, *m_categoryId));
}

ServiceFormPage::~ServiceFormPage() = default;

// isHidden looks at the line's own state, so an error counts even while the page is off screen,
// where isVisible would give false.
QString ServiceFormPage::nameError() const { return m_nameError->isHidden() ? QString() : m_nameError->text(); }
QString ServiceFormPage::minHoursError() const {
    return m_minHoursError->isHidden() ? QString() : m_minHoursError->text();
}

QString ServiceFormPage::categoryLabel() const { return m_categoryBox->text(); }

// Called for the opening value and by the pills. Anything other than "hourly" is taken as "fixed",
// so m_pricingMode holds one of these two.
void ServiceFormPage::setPricingMode(const QString& mode) {
    // The minimum keeps its text while hidden: switching back shows it again.
    m_pricingMode = mode == QLatin1String("hourly") ? QStringLiteral("hourly") : QStringLiteral("fixed");
    m_pricing->setSelected(m_pricingMode);
    m_minHoursRow->setVisible(m_pricingMode == QLatin1String("hourly"));
    m_price->setLabel(servicePriceLabel(m_pricingMode));
}

void ServiceFormPage::chooseCategory(std::optional<QString> id, std::optional<QString> label) {
    // Tells readCategoryLabel that the user has chosen, so its late answer must not overwrite the
    // box.
    m_categoryTouched = true;
    m_categoryId = std::move(id);
    m_categoryLabel = std::move(label);
    // Without an id the box is blank, whatever label was passed.
    m_categoryBox->setText(m_categoryId ? m_categoryLabel.value_or(QString()) : QString());
}

// The rate is handed to NetPriceNote when it is built, so a new rate means a new note.
void ServiceFormPage::rebuildNetNote() {
    while (QLayoutItem* item = m_netNoteHost->takeAt(0)) {
        // takeAt hands over the layout item, and deleting that would not delete its widget, so
        // both go.
        delete item->widget();
        delete item;
    }
    m_netNoteHost->addWidget(new NetPriceNote(m_price->lineEdit(), m_taxRatePct, false, m_netNoteHost->parentWidget()));
}

QCoro::Task<void> ServiceFormPage::openCategoryPicker() {
    // After the wait below only this pointer may be used to reach the page, since it can be gone
    // by the time the picker closes.
    QPointer<ServiceFormPage> self(this);
    Container* container = &m_container;
    auto picking = showCategoryPicker(this, *container);
    const std::optional<CategoryPickerChoice> result = co_await picking;
    if (!self || !result) co_return;  // dismissed: the category stays; only "Sin categoría" clears it
    // An answer without a category is the explicit "Sin categoría" choice, unlike the dismissal
    // above.
    if (result->category) {
        self->chooseCategory(result->category->id, result->category->path);
    } else {
        self->chooseCategory(std::nullopt, std::nullopt);
    }
}

QCoro::Task<void> ServiceFormPage::confirmDelete() {
    // There is nothing to delete for a new service, and a running save or delete must end first.
    if (!m_service || m_busy) co_return;
    QPointer<ServiceFormPage> self(this);
    // Copied before the question opens, because m_service goes away with the page.
    const QString id = m_service->id;
    auto asking = ConfirmDialog::ask(this, QStringLiteral("Eliminar servicio"), serviceDeleteQuestion(m_service->name),
                                     QStringLiteral("Eliminar"), true);
    const bool yes = co_await asking;
    if (!yes || !self) co_return;
    // Not awaited: onState closes the form or shows the error when the answer comes.
    startDetached(self->m_notifier->remove(id));
}

// Returns the fields handed to the notifier, or none when busy or a check failed. A value means
// the save was started, not that it succeeded.
std::optional<ServiceFields> ServiceFormPage::submit() {
    if (m_busy) return std::nullopt;
    const QString nameErr = m_name->text().trimmed().isEmpty() ? QStringLiteral("El nombre es obligatorio") : QString();
    // Each check shows or clears its own message before the joint test below, so the user sees all
    // the problems at once.
    showFieldError(m_nameError, m_name, nameErr);
    const QString priceErr = m_price->validate();
    const QString minErr = serviceMinHoursError(m_minHours->text(), m_pricingMode);
    showFieldError(m_minHoursError, m_minHours, minErr);
    if (!nameErr.isEmpty() || !priceErr.isEmpty() || !minErr.isEmpty()) return std::nullopt;

    const qint64 gross = m_price->rawValue();
    // The price typed is gross and the net part is derived with the current rate: 11900 pesos at
    // 19 % split into 10000 net, sent as 1190000 and 1000000 cents.
    const NetTax split = splitGrossPrice(gross, m_taxRatePct);
    ServiceFields f;
    f.name = m_name->text().trimmed();
    const QString description = m_description->toPlainText().trimmed();
    // A description of blanks alone is sent as none.
    if (!description.isEmpty()) f.description = description;
    f.unitPriceCents = gross * 100;
    f.netPriceCents = split.net * 100;
    f.categoryId = m_categoryId;
    f.pricingMode = m_pricingMode;
    f.minDurationHours = serviceMinHours(m_minHours->text(), m_pricingMode);
    // The notifier turns to loading as save starts; through onState that sets m_busy, which makes
    // a second submit return none.
    startDetached(m_notifier->save(m_service ? std::optional<QString>(m_service->id) : std::nullopt, m_active, f));
    return f;
}

void ServiceFormPage::setBusy(bool busy) {
    // submit and confirmDelete test this flag themselves, so they do not depend on the widgets
    // being disabled.
    m_busy = busy;
    const bool on = !busy;
    for (QWidget* w : std::initializer_list<QWidget*>{m_name, m_description, m_categoryBox, m_pricing, m_minHours, m_price,
                                                      m_submit}) {
        w->setEnabled(on);
    }
    if (m_activeBox) m_activeBox->setEnabled(on);
    if (m_delete) m_delete->setEnabled(on);
    m_submit->setText(busy ? QStringLiteral("…")
                           : (m_service ? QStringLiteral("Guardar cambios") : QStringLiteral("Crear servicio")));
}

void ServiceFormPage::onState() {
    const ServiceFormState& state = m_notifier->state();
    // Every state but loading unlocks the form, so after a failure the user can correct the text
    // and try again.
    setBusy(std::holds_alternative<ServiceFormLoading>(state));
    if (std::holds_alternative<ServiceFormSuccess>(state) || std::holds_alternative<ServiceFormDeleted>(state)) {
        Q_EMIT closeRequested();
        return;
    }
    if (const auto* failure = std::get_if<ServiceFormFailure>(&state)) {
        // The message has to be shown before the reset, because failure points into the state that
        // reset replaces. Going back to idle also keeps an old error from staying in the notifier.
        m_snack->showError(failure->message);
        m_notifier->reset();
    }
}

QCoro::Task<void> ServiceFormPage::readTaxRate(QPointer<ServiceFormPage> page, Container* container) {
    double rate = 19;
    try {
        auto task = container->read(settingsGrpcDatasourceProvider).getOrgSettings();
        const OrgSettingsEntity settings = co_await task;
        rate = settings.taxRatePct;
    } catch (...) {
        co_return;  // 19 stays
    }
    // Written as a negation so that NaN is refused along with zero and negative rates; the rate in
    // use then stays.
    if (!page || !(rate > 0)) co_return;
    page->m_taxRatePct = rate;
    page->rebuildNetNote();
}

QCoro::Task<void> ServiceFormPage::readCategoryLabel(QPointer<ServiceFormPage> page, Container* container, QString id) {
    auto task = container->read(categoryGrpcDatasourceProvider).categoryLabel(id);
    const std::optional<QString> label = co_await task;
    // A choice made meanwhile wins over the late answer.
    if (!page || page->m_categoryTouched || !label) co_return;
    page->m_categoryLabel = label;
    // Only the text changes here. When no label comes back, the box stays blank and m_categoryId
    // is kept.
    page->m_categoryBox->setText(*label);
}

QCoro::Task<void> openServiceFormDialog(QWidget* context, Container& container, std::optional<ServiceEntity> service) {
    // Held by QPointer because the dialog may be destroyed together with its context while it is
    // still open.
    QPointer<CatalogDialog> dialog = new CatalogDialog(context, QSize(620, 780));
    auto* form = new ServiceFormPage(container, std::move(service));
    dialog->setPage(form);
    // The page knows nothing of the dialog: its signal after a save or delete is what accepts and
    // closes it.
    QObject::connect(form, &ServiceFormPage::closeRequested, dialog.data(), &QDialog::accept);
    co_await showUntilClosed(QPointer<QDialog>(dialog.data()));
    // Deletion is deferred to the event loop, so a signal still running inside the dialog's own
    // widgets can finish first.
    if (dialog) dialog->deleteLater();
}

}  // namespace palvenor
