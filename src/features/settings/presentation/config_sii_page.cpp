/*
 * Shows and edits the organisation's tax rate and SII resolution data, with the certificate and
 * folio sections below in the same scroll area. The settings live in a shared notifier: load() and
 * save() change its state, and onState() copies that state into the fields. Saving goes the other
 * way, from checked field texts into a copy of the loaded settings. The resolution date is kept as
 * a date beside its read-only field, since the shown and stored formats differ.
 */
#include "features/settings/presentation/config_sii_page.h"

#include "core/async/tasks.h"
#include "core/router/app_router.h"
#include "core/services/sync_runner.h"
#include "core/theme/material_icons.h"
#include "core/utils/weigh_units.h"
#include "core/widgets/date_picker_dialog.h"
#include "core/widgets/shared/form_rows.h"
#include "core/widgets/shared/section_label.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/auth/domain/session_notifier.h"
#include "features/settings/presentation/settings_form_kit.h"
#include "features/settings/presentation/settings_notifier.h"
#include "features/settings/presentation/settings_views.h"
#include "features/sii/presentation/widgets/sii_certificate_section.h"
#include "features/sii/presentation/widgets/sii_folios_section.h"

#include <QAction>
#include <QKeyEvent>
#include <QWidgetAction>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace palvenor {

// Returns the text to show under the field, or nothing when the rate can be saved. save() relies
// on it before it calls parseTaxRate().
std::optional<QString> taxRateError(const QString& text) {
    // A typed percentage: the comma is the decimal mark (readTypedQty).
    const TypedQty typed = readTypedQty(text);
    if (typed.status == TypedQty::Status::empty) return QStringLiteral("Campo requerido");
    if (typed.status == TypedQty::Status::invalid) return QStringLiteral("Ingresa un número válido");
    // Remaining problems the reader reports take their wording from typedQtyProblem().
    if (!typed.ok()) return typedQtyProblem(typed);
    // The value is compared in the reader's integer units, not as a double, so exactly 100 passes
    // and the smallest step above it is refused.
    if (typed.milli > 100 * kMilliPerUnit) return QStringLiteral("El valor debe estar entre 0 y 100");
    return std::nullopt;
}

// Unreadable text gives 0.0, which looks the same as a typed 0, so check the text with
// taxRateError() first.
double parseTaxRate(const QString& text) {
    const TypedQty typed = readTypedQty(text);
    return typed.ok() ? milliToDouble(typed.milli) : 0.0;
}

// QString::number() writes a point whatever the locale, so it is swapped for the comma that
// readTypedQty() takes as decimal mark: 19 becomes "19,00".
QString taxRateFieldText(double ratePct) { return QString::number(ratePct, 'f', 2).replace(QLatin1Char('.'), QLatin1Char(',')); }

// A blank field is valid, as the number is optional. Parsing in 64 bits makes the range test
// meaningful: 2147483647 passes and 2147483648 is refused, and so is -1. What passes fits the
// toInt() in save().
std::optional<QString> resolutionNumberError(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    bool ok = false;
    const qlonglong value = trimmed.toLongLong(&ok);
    // The wire field is 32 bits: a larger number is not one the server could keep.
    if (!ok || value < 0 || value > std::numeric_limits<qint32>::max()) return QStringLiteral("Ingresa un número válido");
    return std::nullopt;
}

// Empty text, another format or an impossible day such as 30 February gives no date, and the field
// then stays blank.
std::optional<QDate> parseResolutionDate(const QString& stored) {
    const QDate date = QDate::fromString(stored.trimmed(), QStringLiteral("yyyy-MM-dd"));
    return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
}

namespace {

// Gives an empty id when there is no session; onState() tests for that before it starts a pull.
QString configSiiOrgId(Container& container) {
    const AuthSessionPtr session = container.read(sessionProvider).session();
    return session ? session->orgId() : QString();
}

}  // namespace

// Builds the widgets, connects them, draws the state the notifier already holds and then asks for
// a load. The organisation id is read once here and passed to both SII sections, so the page stays
// with that organisation for its lifetime.
ConfigSiiPage::ConfigSiiPage(Container& container, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_orgId(configSiiOrgId(container)),
      m_notifier(readSettingsNotifier(container)) {
    setObjectName(QStringLiteral("configSiiPage"));
    m_stack = new QStackedWidget;
    m_stack->addWidget(settingsLoadingView());

    QWidget* column = nullptr;
    QVBoxLayout* layout = nullptr;
    auto* scroll = settingsScrollBody(&column, &layout, 24, 24);

    QVBoxLayout* card = nullptr;
    layout->addWidget(settingsCard(column, &card));
    QWidget* cardHost = card->parentWidget();
    card->addWidget(new SectionLabel(QStringLiteral("IMPUESTOS Y RESOLUCIÓN"), false, cardHost));
    const SettingsField rate = settingsField(QStringLiteral("taxRate"), QStringLiteral("19.00"), cardHost);
    m_rate = rate.edit;
    m_rateError = rate.error;
    m_rate->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // The sign is a label inside the field and not part of its text, so text() holds just the
    // number that the check and the parser read.
    auto* suffix = new QLabel(QStringLiteral("%"), m_rate);
    suffix->setObjectName(QStringLiteral("taxRateSuffix"));
    auto* suffixAction = new QWidgetAction(m_rate);
    suffixAction->setDefaultWidget(suffix);
    m_rate->addAction(suffixAction, QLineEdit::TrailingPosition);
    card->addWidget(new SettingRow(QStringLiteral("Impuestos"), rate.box, cardHost));
    const SettingsField branch = settingsField(QStringLiteral("siiBranch"), QStringLiteral("Opcional"), cardHost);
    m_branch = branch.edit;
    card->addWidget(new SettingRow(QStringLiteral("SII Sucursal"), branch.box, cardHost));
    const SettingsField date = settingsField(QStringLiteral("resolutionDate"), QStringLiteral("Opcional"), cardHost);
    m_date = date.edit;
    // Read-only, so typing cannot make the text differ from m_resolutionDate; the date changes
    // through setResolutionDate().
    m_date->setReadOnly(true);
    m_date->setCursor(Qt::PointingHandCursor);
    auto* calendar = m_date->addAction(materialIcon(QStringLiteral("calendar_today"),
                                                    widgetTheme(this).scheme.onSurfaceVariant, 18),
                                       QLineEdit::TrailingPosition);
    connect(calendar, &QAction::triggered, this, &ConfigSiiPage::pickResolutionDate);
    // The calendar icon covers only a part of the field; the filter makes a click elsewhere in it,
    // or a key press, open the picker too.
    m_date->installEventFilter(this);
    card->addWidget(new SettingRow(QStringLiteral("Fecha Resolución"), date.box, cardHost));
    const SettingsField number = settingsField(QStringLiteral("resolutionNumber"), QStringLiteral("0 en certificación"), cardHost);
    m_number = number.edit;
    m_numberError = number.error;
    m_number->setInputMethodHints(Qt::ImhDigitsOnly);
    card->addWidget(new SettingRow(QStringLiteral("N° Resolución"), number.box, cardHost));
    m_save = new BusyTextButton(QStringLiteral("Guardar"), cardHost);
    m_save->setObjectName(QStringLiteral("taxSave"));
    connect(m_save, &QPushButton::clicked, this, &ConfigSiiPage::save);
    card->addWidget(m_save, 0, Qt::AlignRight);

    m_certificate = new SiiCertificateSection(container, m_orgId, column);
    layout->addWidget(m_certificate);
    QVBoxLayout* foliosLayout = nullptr;
    QFrame* foliosCard = settingsCard(column, &foliosLayout);
    m_folios = new SiiFoliosSection(container, m_orgId, QStringLiteral("production"), foliosCard);
    foliosLayout->addWidget(m_folios);
    layout->addWidget(foliosCard);
    layout->addStretch(1);
    m_content = scroll;
    m_stack->addWidget(m_content);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new SettingsModuleScaffold(container.read(routerProvider), SettingsTab::sii, m_stack, {}, nullptr, this));
    m_snack = new SnackBar(this);
    // Both sections report through the page's snack bar. Using it as the context object ends the
    // connection when it is destroyed.
    connect(m_certificate, &SiiCertificateSection::message, m_snack,
            [this](const QString& text, bool error) { m_snack->showMessage(text, error); });
    connect(m_folios, &SiiFoliosSection::message, m_snack,
            [this](const QString& text, bool error) { m_snack->showMessage(text, error); });
    // Connected before the first onState() and before the load, so no change in between is missed.
    connect(m_notifier.get(), &StateHolderBase::changed, this, &ConfigSiiPage::onState);
    onState();
    // Runs from the event loop once the constructor has returned. With the page as context, the
    // call is dropped if the page is destroyed before then.
    QTimer::singleShot(0, this, [this] { startDetached(m_notifier->load()); });
}

ConfigSiiPage::~ConfigSiiPage() = default;

// Opens the date picker on a left-button release or on Return, Enter or Space in the date field,
// and consumes that event so the line edit does not handle it as well. Other events go to the base
// class.
bool ConfigSiiPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_date && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        pickResolutionDate();
        return true;
    }
    if (watched == m_date && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            pickResolutionDate();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Sets the date and its text together, so that what save() sends is what the user sees. The field
// shows day first, while the stored form is yyyy-MM-dd.
void ConfigSiiPage::setResolutionDate(std::optional<QDate> date) {
    m_resolutionDate = date;
    setFieldText(m_date, date ? date->toString(QStringLiteral("dd-MM-yyyy")) : QString());
}

// Runs on each notifier change and once from the constructor. showSettingsState() gets the stack
// and the retry action, and returns null when there are no loaded settings to fill the fields
// with.
void ConfigSiiPage::onState() {
    const SettingsLoaded* loaded = showSettingsState(m_notifier->state(), m_stack, m_content, m_error,
                                                     [this] { startDetached(m_notifier->load()); });
    if (!loaded) return;
    setFieldText(m_rate, taxRateFieldText(loaded->settings.taxRatePct));
    setFieldText(m_branch, loaded->settings.cdgSiiSucur);
    setResolutionDate(parseResolutionDate(loaded->settings.fchResol));
    // A number left blank is saved as 0, so it shows as "0" once the settings are loaded again.
    setFieldText(m_number, QString::number(loaded->settings.nroResol));
    m_save->setBusy(loaded->isSaving);
    if (loaded->saved) {
        // The rate reaches the local issuer row only through the configuration pull: run it now,
        // so the selling page never charges the old rate.
        if (!m_orgId.isEmpty()) startDetached(m_container.read(syncRunnerProvider).pullEntity(QStringLiteral("org_config"), m_orgId));
        m_snack->showMessage(QStringLiteral("Configuración guardada"), false);
    }
    if (loaded->saveError) m_snack->showError(*loaded->saveError);
}

// Checks the fields, then hands the notifier the organisation as loaded and an edited copy of the
// settings. It does nothing before the settings are loaded or while a save is running. The outcome
// is not awaited here: it arrives through onState().
void ConfigSiiPage::save() {
    const auto* loaded = std::get_if<SettingsLoaded>(&m_notifier->state());
    if (!loaded || loaded->isSaving) return;
    const std::optional<QString> rateError = palvenor::taxRateError(m_rate->text());
    const std::optional<QString> numberError = resolutionNumberError(m_number->text());
    // Both fields are checked and marked before the return, so two mistakes show at once. A field
    // that passed gets an empty text.
    showFieldError(m_rateError, m_rate, rateError.value_or(QString()));
    showFieldError(m_numberError, m_number, numberError.value_or(QString()));
    if (rateError || numberError) return;
    // Starts from the loaded settings, so values this page does not show are sent as they were.
    OrgSettingsEntity settings = loaded->settings;
    settings.taxRatePct = parseTaxRate(m_rate->text());
    settings.cdgSiiSucur = m_branch->text().trimmed();
    settings.fchResol = m_resolutionDate ? m_resolutionDate->toString(QStringLiteral("yyyy-MM-dd")) : QString();
    const QString number = m_number->text().trimmed();
    // Blank becomes 0; " 80 " is trimmed and becomes 80.
    settings.nroResol = number.isEmpty() ? 0 : number.toInt();
    startDetached(m_notifier->save(loaded->org, settings));
}

// A second click or key press while the picker is open is ignored.
void ConfigSiiPage::pickResolutionDate() {
    if (m_picking) return;
    startDetached(runPickDate(QPointer<ConfigSiiPage>(this)));
}

// Needs a live page at the start, which pickResolutionDate() guarantees by passing itself. The
// task runs at once up to its first suspension, so m_picking is set before another event can ask
// for a picker.
QCoro::Task<void> ConfigSiiPage::runPickDate(QPointer<ConfigSiiPage> page) {
    page->m_picking = true;
    DatePickOptions options;
    // Opens on the date already set, or on today when there is none.
    options.initial = page->m_resolutionDate.value_or(QDate::currentDate());
    options.first = QDate(2000, 1, 1);
    options.last = QDate(2100, 1, 1);
    options.title = QStringLiteral("Fecha Resolución");
    auto picking = pickDate(page, options);
    const std::optional<QDate> picked = co_await picking;
    // The page may have been closed while the picker was open; its members are reached only after
    // this test.
    if (!page) co_return;
    page->m_picking = false;
    // Dismissing the picker keeps the previous date. A picked date changes just the page until
    // save() sends it.
    if (picked) page->setResolutionDate(*picked);
}

// The route's callback keeps a plain pointer to the container, so the container must outlive the
// registered route. Each call builds a new page without a parent, which the receiver has to place
// or delete.
void registerConfigSiiPage(Container& container) {
    Container* c = &container;
    container.read(routerProvider).routes().setPage(QStringLiteral("/settings/sii"), [c](const RouteMatch&) -> QWidget* {
        return new ConfigSiiPage(*c);
    });
}

}  // namespace palvenor
