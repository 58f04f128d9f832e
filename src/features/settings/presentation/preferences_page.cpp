/*
 * Loads the organisation's preferences, lets the user edit them and writes them back. The page's
 * members hold the working values: runLoad fills them from two server calls, showForm copies them
 * into the widgets, and the widgets' handlers write each edit back. runSave copies those members,
 * sends the parameters, mirrors the server's answer in the local database, and then writes what
 * the business sells and the layout if they differ from the settings last received. Both
 * coroutines may outlive the page, so they hold it through a QPointer and check it after waiting;
 * the container is a plain pointer and must outlive them.
 */
#include "features/settings/presentation/preferences_page.h"

#include "core/async/tasks.h"
#include "core/router/app_router.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/section_label.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/shared/widget_theme.h"
#include "database/app_database.h"
#include "database/daos/parameters_dao.h"
#include "database/database_provider.h"
#include "features/auth/domain/session_notifier.h"
#include "features/settings/data/reference_grpc_datasources.h"
#include "features/settings/data/settings_grpc_datasource.h"
#include "features/settings/domain/org_settings_writers.h"
#include "features/settings/presentation/pos_layout_picker.h"
#include "features/settings/presentation/settings_form_kit.h"
#include "features/settings/presentation/settings_views.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace palvenor {

// Returns the fixed choices plus the stored value when it is not among them, so that the drop-down
// can show whatever the server holds. A stored 5 appears as "5 días antes" between 3 and 7.
QList<QPair<qint64, QString>> noticeDayChoices(qint64 stored) {
    QList<QPair<qint64, QString>> out = {{0, QStringLiteral("El mismo día")},
                                         {1, QStringLiteral("1 día antes")},
                                         {3, QStringLiteral("3 días antes")},
                                         {7, QStringLiteral("1 semana antes")},
                                         {15, QStringLiteral("15 días antes")}};
    const bool offered = std::any_of(out.begin(), out.end(), [stored](const auto& c) { return c.first == stored; });
    if (!offered) {
        const QString label = stored == 1 ? QStringLiteral("1 día antes") : QStringLiteral("%1 días antes").arg(stored);
        // Inserting before the first larger value keeps the list ascending; when there is none, as
        // for 30, the new entry goes at the end.
        auto at = std::find_if(out.begin(), out.end(), [stored](const auto& c) { return c.first > stored; });
        out.insert(at, {stored, label});
    }
    return out;
}

// Same approach as noticeDayChoices: a stored 150 gives 50, 100, 150, 200, 500, while a stored 100
// adds nothing.
QList<QPair<qint64, QString>> leaseSizeChoices(qint64 stored) {
    QList<QPair<qint64, QString>> out;
    for (qint64 v : {50, 100, 200, 500}) out << qMakePair(v, QString::number(v));
    const bool offered = std::any_of(out.begin(), out.end(), [stored](const auto& c) { return c.first == stored; });
    if (!offered) {
        auto at = std::find_if(out.begin(), out.end(), [stored](const auto& c) { return c.first > stored; });
        out.insert(at, {stored, QString::number(stored)});
    }
    return out;
}

namespace {

const QString kPrefsLoadError = QStringLiteral("No se pudieron cargar las preferencias.");
const QString kPrefsSaveError = QStringLiteral("No se pudieron guardar. Revisa la conexión.");

// A row of the card: title and muted subtitle on the left, the control at the end.
QWidget* preferencesRow(const QString& title, const QString& subtitle, QWidget* control, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(16);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* head = new QLabel(title, row);
    head->setFont(appFont(14, 500));
    head->setWordWrap(true);
    texts->addWidget(head);
    auto* sub = new QLabel(subtitle, row);
    sub->setWordWrap(true);
    sub->setProperty("pvRole", QStringLiteral("muted"));
    sub->setFont(appFont(12, 400));
    texts->addWidget(sub);
    // The texts take all the spare width, which pushes the control to the end of the row and gives
    // the subtitle room to wrap.
    line->addLayout(texts, 1);
    line->addWidget(control, 0, Qt::AlignVCenter);
    return row;
}

void selectPreferenceValue(QComboBox* box, qint64 value) {
    // The value is wrapped as qint64, the type fillChoices stores in the items. A value that is
    // not listed gives index -1, which leaves the box with no selection.
    const int index = box->findData(QVariant::fromValue(value));
    box->setCurrentIndex(index);
}

}  // namespace

PreferencesPage::PreferencesPage(Container& container, QWidget* parent) : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("preferencesPage"));
    m_stack = new QStackedWidget;
    // The loading view has to be the first page, because load shows it by index 0.
    m_stack->addWidget(settingsLoadingView());

    QWidget* column = nullptr;
    QVBoxLayout* layout = nullptr;
    auto* scroll = settingsScrollBody(&column, &layout, 20, 16);
    QVBoxLayout* info = nullptr;
    QFrame* infoCard = settingsCard(column, &info, 12, 16);
    auto* infoRow = new QHBoxLayout;
    auto* infoIcon = new QLabel(infoCard);
    infoIcon->setPixmap(materialIcon(QStringLiteral("info_outline"), widgetTheme(this).scheme.primary, 20).pixmap(20, 20));
    auto* infoText = new QLabel(QStringLiteral("Estas preferencias aplican a toda la organización, no solo a este terminal."),
                                infoCard);
    infoText->setWordWrap(true);
    infoText->setFont(appFont(12, 400));
    infoRow->addWidget(infoIcon, 0, Qt::AlignTop);
    infoRow->addWidget(infoText, 1);
    info->addLayout(infoRow);
    layout->addWidget(infoCard);

    QVBoxLayout* card = nullptr;
    layout->addWidget(settingsCard(column, &card));
    layout->addStretch(1);
    QWidget* host = card->parentWidget();

    card->addWidget(new SectionLabel(QStringLiteral("PUNTO DE VENTA"), false, host));
    m_sells = new QComboBox(host);
    m_sells->setObjectName(QStringLiteral("prefsSells"));
    // Each item carries its enum value as an int. The handler below and showForm go by that data,
    // not by position, so the items can be reordered freely.
    m_sells->addItem(QStringLiteral("Productos"), QVariant::fromValue(static_cast<int>(OrgSells::products)));
    m_sells->addItem(QStringLiteral("Servicios"), QVariant::fromValue(static_cast<int>(OrgSells::services)));
    m_sells->addItem(QStringLiteral("Productos y servicios"), QVariant::fromValue(static_cast<int>(OrgSells::both)));
    // activated fires only when the user chooses an item, so filling or selecting from code does
    // not write to m_sellsValue.
    connect(m_sells, &QComboBox::activated, this, [this](int index) {
        m_sellsValue = static_cast<OrgSells>(m_sells->itemData(index).toInt());
    });
    card->addWidget(preferencesRow(QStringLiteral("¿Qué vende el negocio?"),
                                   QStringLiteral("Define qué encuentra el buscador del punto de venta."), m_sells, host));
    auto* layoutTitle = new QLabel(QStringLiteral("Diseño del punto de venta"), host);
    layoutTitle->setFont(appFont(16, 500));
    card->addWidget(layoutTitle);
    // The picker only reports a tap, so the callback must both store the choice and mark the card.
    // Without setValue the old card would stay selected.
    m_picker = new PosLayoutPicker(m_layout, [this](PosLayout chosen) {
        m_layout = chosen;
        m_picker->setValue(chosen);
    }, host);
    card->addWidget(m_picker);

    card->addWidget(new SectionLabel(QStringLiteral("CAJA"), false, host));
    m_blind = new QCheckBox(host);
    m_blind->setObjectName(QStringLiteral("prefsBlindCount"));
    m_blind->setProperty("variant", QStringLiteral("switch"));
    m_blind->setAccessibleName(QStringLiteral("Conteo ciego al cerrar caja"));
    // Unlike activated, toggled also fires when showForm sets the box from code; that is harmless
    // because it writes back the value just read from the member.
    connect(m_blind, &QCheckBox::toggled, this, [this](bool on) { m_blindCount = on; });
    card->addWidget(preferencesRow(QStringLiteral("Conteo ciego al cerrar caja"),
                                   QStringLiteral("El cajero cuenta sin ver el efectivo esperado. Si lo ve antes de contar, la "
                                                  "diferencia siempre da cero y el arqueo deja de servir."),
                                   m_blind, host));
    m_requireShift = new QCheckBox(host);
    m_requireShift->setObjectName(QStringLiteral("prefsRequireShift"));
    m_requireShift->setProperty("variant", QStringLiteral("switch"));
    m_requireShift->setAccessibleName(QStringLiteral("Exigir caja abierta para cobrar"));
    connect(m_requireShift, &QCheckBox::toggled, this, [this](bool on) { m_requireOpenShift = on; });
    card->addWidget(preferencesRow(QStringLiteral("Exigir caja abierta para cobrar"),
                                   QStringLiteral("Sin caja abierta el punto de venta no deja cobrar."), m_requireShift, host));

    card->addWidget(new SectionLabel(QStringLiteral("COMPROMISOS"), false, host));
    m_notice = new QComboBox(host);
    m_notice->setObjectName(QStringLiteral("prefsNotice"));
    // Reads the day count from the item's data, since an extra stored value can shift the
    // positions.
    connect(m_notice, &QComboBox::activated, this, [this](int index) { m_noticeDays = m_notice->itemData(index).toLongLong(); });
    card->addWidget(preferencesRow(QStringLiteral("Avisar con anticipación"),
                                   QStringLiteral("Se usa cuando el compromiso no declara la suya."), m_notice, host));

    card->addWidget(new SectionLabel(QStringLiteral("FOLIOS SII"), false, host));
    m_leaseSize = new QComboBox(host);
    m_leaseSize->setObjectName(QStringLiteral("prefsLeaseSize"));
    connect(m_leaseSize, &QComboBox::activated, this,
            [this](int index) { m_blockSize = m_leaseSize->itemData(index).toLongLong(); });
    card->addWidget(preferencesRow(
        QStringLiteral("Folios por bloque"),
        QStringLiteral("Cuántos folios pide el terminal cada vez que arrienda. Más grande aguanta más tiempo sin conexión; "
                       "más chico desperdicia menos si el terminal deja de usarse."),
        m_leaseSize, host));

    m_save = new BusyTextButton(QStringLiteral("Guardar"), host);
    m_save->setObjectName(QStringLiteral("prefsSave"));
    connect(m_save, &QPushButton::clicked, this, &PreferencesPage::save);
    card->addWidget(m_save, 0, Qt::AlignRight);
    m_form = scroll;
    m_stack->addWidget(m_form);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new SettingsModuleScaffold(container.read(routerProvider), SettingsTab::preferencias, m_stack, {}, nullptr, this));
    m_snack = new SnackBar(this);
    // Loading waits until control returns to the event loop, after the constructor has finished.
    // With the page as context object, the call is dropped if the page is destroyed first.
    QTimer::singleShot(0, this, &PreferencesPage::load);
}

PreferencesPage::~PreferencesPage() = default;

// Rebuilds both lists on each call, because the extra entry depends on the stored value. The
// selection comes from the members, which clearing the boxes leaves alone.
void PreferencesPage::fillChoices() {
    m_notice->clear();
    for (const auto& [value, label] : noticeDayChoices(m_noticeDays)) m_notice->addItem(label, QVariant::fromValue(value));
    selectPreferenceValue(m_notice, m_noticeDays);
    m_leaseSize->clear();
    for (const auto& [value, label] : leaseSizeChoices(m_blockSize)) m_leaseSize->addItem(label, QVariant::fromValue(value));
    selectPreferenceValue(m_leaseSize, m_blockSize);
}

// Copies the members into the widgets and brings the form to the front. The lists are filled on
// the way, so a stored value outside the fixed choices can be selected too.
void PreferencesPage::showForm() {
    fillChoices();
    m_sells->setCurrentIndex(m_sells->findData(static_cast<int>(m_sellsValue)));
    m_picker->setValue(m_layout);
    m_blind->setChecked(m_blindCount);
    m_requireShift->setChecked(m_requireOpenShift);
    m_save->setBusy(m_saving);
    m_stack->setCurrentWidget(m_form);
}

void PreferencesPage::showError() {
    // The callback runs load again, which returns to the loading view and repeats both calls.
    showSettingsError(m_stack, m_error, kPrefsLoadError, [this] { load(); });
}

void PreferencesPage::load() {
    // While this is set, save does nothing, so values that are about to be replaced cannot be
    // sent.
    m_loading = true;
    m_stack->setCurrentIndex(0);
    startDetached(runLoad(QPointer<PreferencesPage>(this), &m_container));
}

QCoro::Task<void> PreferencesPage::runLoad(QPointer<PreferencesPage> page, Container* container) {
    std::optional<ServerParameters> params;
    std::optional<OrgSettingsEntity> settings;
    bool failed = false;
    // Both calls run at once; both are awaited before anything changes.
    auto paramsTask = container->read(parametersGrpcDatasourceProvider).getParameters();
    auto settingsTask = container->read(settingsGrpcDatasourceProvider).getOrgSettings();
    // Each wait has its own try block, so a failure of the first call still lets the second one
    // finish before the page reacts.
    try {
        params = co_await paramsTask;
    } catch (...) {
        failed = true;
    }
    try {
        settings = co_await settingsTask;
    } catch (...) {
        failed = true;
    }
    // The page may have been destroyed during either wait; from here on its members are touched.
    if (!page) co_return;
    page->m_loading = false;
    // One failed call is enough to show the error, and the members then keep their earlier values.
    // Past this check both optionals have been assigned, so they can be dereferenced.
    if (failed) {
        page->showError();
        co_return;
    }
    page->m_loadedSettings = settings;
    // Settings the organisation has never chosen are shown as products and the café layout.
    // m_loadedSettings keeps them empty, which matters when runSave compares.
    page->m_sellsValue = settings->sells.value_or(OrgSells::products);
    page->m_layout = settings->posLayout.value_or(PosLayout::cafe);
    page->m_blindCount = params->blindCashCount;
    page->m_requireOpenShift = params->requireOpenShift;
    page->m_noticeDays = params->commitmentNotifyDaysBefore;
    // Without a size from the server, m_blockSize keeps the value it already had.
    if (params->defaultLeaseSize) page->m_blockSize = *params->defaultLeaseSize;
    page->showForm();
}

void PreferencesPage::save() {
    // Ignores a click while a save is running or the values are still loading. Both the flag and
    // the busy state are set before the coroutine starts, so two saves cannot overlap.
    if (m_saving || m_loading) return;
    m_saving = true;
    m_save->setBusy(true);
    startDetached(runSave(QPointer<PreferencesPage>(this), &m_container));
}

QCoro::Task<void> PreferencesPage::runSave(QPointer<PreferencesPage> page, Container* container) {
    const AuthSessionPtr session = container->read(sessionProvider).session();
    const QString orgId = session ? session->orgId() : QString();
    // The values are copied before the first wait: afterwards the page may be gone, or the user
    // may have changed the form. The page can be read without a check here because a QCoro task
    // starts running as soon as it is called.
    const bool blind = page->m_blindCount;
    const qint64 notice = page->m_noticeDays;
    const qint64 blockSize = page->m_blockSize;
    const bool requireShift = page->m_requireOpenShift;
    const OrgSells sells = page->m_sellsValue;
    const PosLayout layout = page->m_layout;
    std::optional<OrgSettingsEntity> loaded = page->m_loadedSettings;
    bool ok = true;
    // The steps run in order and the first failure skips the rest, but steps already finished are
    // not undone. If the layout write fails, the parameters and what the business sells have
    // already been stored, and the user sees the error.
    try {
        auto updating = container->read(parametersGrpcDatasourceProvider).updateParameters(blind, notice, blockSize, requireShift);
        const ServerParameters answer = co_await updating;
        // An answer without a usable block size keeps the one sent: the terminal never leases
        // blocks of no folios.
        const qint64 storedSize = answer.defaultLeaseSize && *answer.defaultLeaseSize >= 1 ? *answer.defaultLeaseSize : blockSize;
        // The local copy is taken from the server's answer, not from the form, and is written only
        // after the server accepted the update.
        auto writing = container->read(appDatabaseProvider)
                           .dao<ParametersDao>()
                           .replaceFromRemote({answer.blindCashCount, answer.commitmentNotifyDaysBefore, storedSize,
                                               answer.requireOpenShift});
        co_await writing;
        // Only a changed value is sent. An empty optional differs from every value, so an unset
        // choice shown as products is written by the first save even if the user left it alone.
        if (loaded && loaded->sells != sells) {
            auto savingSells = container->read(orgSellsWriterProvider).save(orgId, sells, *loaded);
            // The returned settings become the base for the layout write below, so that write
            // starts from the result of this one and not from the older settings.
            loaded = co_await savingSells;
            // Recording the result at once means that a retry after a failed layout write does not
            // send this value again. If the page is gone, only this line is skipped and the writes
            // continue.
            if (page) page->m_loadedSettings = loaded;
        }
        if (loaded && loaded->posLayout != layout) {
            auto savingLayout = container->read(posLayoutWriterProvider).save(orgId, layout, *loaded);
            loaded = co_await savingLayout;
            if (page) page->m_loadedSettings = loaded;
        }
    } catch (...) {
        ok = false;
    }
    if (!page) co_return;
    if (ok) {
        page->m_snack->showMessage(QStringLiteral("Preferencias guardadas."), false);
    } else {
        page->m_snack->showError(kPrefsSaveError);
    }
    // Reached after success and failure alike, so the button works again and a failed save can be
    // repeated with the values still in the form.
    page->m_saving = false;
    page->m_save->setBusy(false);
}

}  // namespace palvenor
