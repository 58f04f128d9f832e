/*
 * Draws the registration form for a terminal and keeps it in step with the setup notifier's state.
 * The constructor builds four views once inside a stack; render() picks one of them from the
 * state, and onStateChanged() adds the effects that belong to a change only, which are the move to
 * "/home" and the error snack bar. Requests go out through loadStores() and submit() without being
 * awaited, so their outcome comes back only as a new state. The rows of the shop box and m_stores
 * run in parallel: a row's index is also the shop's index in the list.
 */
#include "features/device/presentation/device_setup_page.h"

#include "core/async/tasks.h"
#include "core/router/app_router.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/auth/domain/session_notifier.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/form_rows.h"
#include "core/widgets/shared/snack_bar.h"
#include "features/device/data/device_info_local_datasource.h"
#include "features/device/presentation/device_setup_notifier.h"

#include <QAction>
#include <QComboBox>
#include <QStyle>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace palvenor {

namespace {

constexpr int kMaxContentWidth = 480;

QLabel* heading(const QString& text) {
    auto* label = new QLabel(text);
    label->setProperty("pvRole", QStringLiteral("pageTitle"));
    label->setWordWrap(true);
    return label;
}

// Shows (or clears) a field's message and its error border.
void showFieldError(QWidget* field, QLabel* line, const QString& message) {
    // The text is set before the early return below, so a new message replaces an old one even
    // when the error border stays as it is.
    line->setText(message);
    line->setVisible(!message.isEmpty());
    // A field that never had the property reads as false, so clearing an untouched field stops
    // here without restyling it.
    if (field->property("error").toBool() == !message.isEmpty()) return;
    field->setProperty("error", !message.isEmpty());
    // A style sheet rule that depends on a dynamic property is not evaluated again when the
    // property changes; taking the style off and putting it back makes the new border appear.
    field->style()->unpolish(field);
    field->style()->polish(field);
}

// Gives the shops the form can be drawn with, or null when the state has none: loading, success,
// or a failure without a list. An empty list still gives a pointer, so the form is shown with
// nothing to pick. The pointer leads into the state itself and must not be kept once the state
// changes.
const QList<StoreEntity>* formStores(const DeviceSetupState& state) {
    if (const auto* s = std::get_if<DeviceSetupReady>(&state)) return &s->stores;
    if (const auto* s = std::get_if<DeviceSetupRegistering>(&state)) return &s->stores;
    if (const auto* s = std::get_if<DeviceSetupFailure>(&state); s && s->stores) return &*s->stores;
    return nullptr;
}

}  // namespace

// Creates every widget a single time; later changes of state only switch views, refill the shop
// box or toggle controls. That is why a typed name is still there after the loading view has
// covered the form.
DeviceSetupPage::DeviceSetupPage(Container& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_notifier(container.read(deviceSetupNotifierProvider)) {
    setObjectName(QStringLiteral("deviceSetupPage"));
    const AppTheme& theme = widgetTheme(this);

    // Centred, scrolling, at most 480 wide; no title bar.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    // Lets the canvas follow the width of the viewport; without it the stretches below would have
    // no spare room to share out.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* canvas = new QWidget;
    scroll->setWidget(canvas);
    auto* centring = new QHBoxLayout(canvas);
    centring->setContentsMargins(24, 24, 24, 24);
    m_views = new QStackedWidget;
    m_views->setMaximumWidth(kMaxContentWidth);
    centring->addStretch(1);
    // With 100 against 1 on each side the views take nearly all the width until they reach their
    // maximum, and the side stretches share the rest. In a window 1000 wide, 952 remain inside the
    // margins: 480 go to the views and about 236 to each side.
    centring->addWidget(m_views, 100);
    centring->addStretch(1);

    // Loading view.
    m_loadingView = new QWidget;
    {
        auto* column = new QVBoxLayout(m_loadingView);
        column->addStretch(1);
        auto* title = heading(QStringLiteral("Configurando dispositivo"));
        title->setAlignment(Qt::AlignCenter);
        column->addWidget(title);
        column->addSpacing(24);
        column->addWidget(new BusySpinner(36, 3), 0, Qt::AlignHCenter);
        column->addSpacing(16);
        auto* line = new QLabel(QStringLiteral("Cargando tiendas disponibles…"));
        line->setAlignment(Qt::AlignCenter);
        column->addWidget(line);
        column->addStretch(1);
    }

    // Error view.
    m_errorView = new QWidget;
    {
        auto* column = new QVBoxLayout(m_errorView);
        column->addStretch(1);
        m_errorIcon = new QLabel;
        setMaterialIcon(m_errorIcon, QStringLiteral("cloud_off"), theme.scheme.error, 64);
        column->addWidget(m_errorIcon, 0, Qt::AlignHCenter);
        column->addSpacing(16);
        m_errorMessage = new QLabel;
        m_errorMessage->setObjectName(QStringLiteral("deviceSetupError"));
        m_errorMessage->setAlignment(Qt::AlignCenter);
        m_errorMessage->setWordWrap(true);
        column->addWidget(m_errorMessage);
        column->addSpacing(24);
        m_retry = new QPushButton(QStringLiteral("Reintentar"));
        m_retry->setIcon(materialIcon(QStringLiteral("refresh"), theme.filledButton.foreground, 18));
        // The retry button runs the same load as opening the page, so the error view gives way as
        // soon as the notifier's state changes.
        connect(m_retry, &QPushButton::clicked, this, &DeviceSetupPage::loadStores);
        column->addWidget(m_retry, 0, Qt::AlignHCenter);
        column->addStretch(1);
    }

    // Form.
    m_formView = new QWidget;
    {
        auto* column = new QVBoxLayout(m_formView);
        column->addStretch(1);
        column->addWidget(heading(QStringLiteral("Configurar dispositivo")));
        auto* intro = new QLabel(QStringLiteral("Asigna un nombre a esta caja y selecciona su sucursal."));
        intro->setWordWrap(true);
        column->addWidget(intro);
        // Asked once, while the form is built: the notice is either part of this page from the
        // start or not there at all.
        if (const std::optional<QString> original = container.read(deviceInfoLocalProvider).copiedFrom()) {
            auto* copy = new QLabel(QStringLiteral("Los datos de esta instalación son una copia de los del terminal "
                                                   "\"%1\" (hecha en otra carpeta, usuario o equipo). Ese terminal "
                                                   "sigue siendo el original: registra esta caja como un terminal nuevo.")
                                        .arg(*original));
            copy->setObjectName(QStringLiteral("deviceSetupCopyNotice"));
            copy->setWordWrap(true);
            column->addSpacing(12);
            column->addWidget(copy);
        }
        column->addSpacing(24);

        column->addWidget(new QLabel(QStringLiteral("Nombre del dispositivo")));
        m_name = new QLineEdit;
        m_name->setObjectName(QStringLiteral("deviceName"));
        m_name->setPlaceholderText(QStringLiteral("Ej: Caja 1"));
        m_name->addAction(materialIcon(QStringLiteral("point_of_sale"), theme.scheme.onSurfaceVariant, 20),
                          QLineEdit::LeadingPosition);
        column->addWidget(m_name);
        m_nameError = formErrorLine(nullptr);  // its place kept: the centred form never moves
        column->addWidget(m_nameError);
        column->addSpacing(16);

        column->addWidget(new QLabel(QStringLiteral("Tienda")));
        m_store = new QComboBox;
        m_store->setObjectName(QStringLiteral("deviceStore"));
        m_store->setPlaceholderText(QStringLiteral("Selecciona una tienda"));
        // Sizes the box without regard to its items, so a long shop name cannot widen the form.
        m_store->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        column->addWidget(m_store);
        m_storeError = formErrorLine(nullptr);
        column->addWidget(m_storeError);
        column->addSpacing(24);

        m_submit = new QPushButton(QStringLiteral("Registrar dispositivo"));
        m_submit->setObjectName(QStringLiteral("deviceRegister"));
        // Keeps the button at least this high while render() has emptied its text.
        m_submit->setMinimumHeight(44);
        // A layout inside the button holds the spinner in its centre, in the place of the text
        // that render() removes while registering.
        auto* inButton = new QHBoxLayout(m_submit);
        inButton->setContentsMargins(0, 0, 0, 0);
        m_submitSpinner = new BusySpinner(20, 2);
        inButton->addWidget(m_submitSpinner, 0, Qt::AlignCenter);
        m_submitSpinner->hide();
        column->addWidget(m_submit);
        column->addStretch(1);

        // The keyboard's action moves on to the shop.
        connect(m_name, &QLineEdit::returnPressed, this, [this] { m_store->setFocus(Qt::TabFocusReason); });
        // The index is -1 when nothing is selected, and the check then leaves the remembered id
        // alone. The id is stored rather than the index because a reload can move the shop to
        // another row.
        connect(m_store, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
            if (index >= 0 && index < m_stores.size()) {
                m_chosenStoreId = m_stores.at(index).id;
                showFieldError(m_store, m_storeError, QString());
            }
        });
        // A message goes once the value it is about is fixed.
        connect(m_name, &QLineEdit::textEdited, this, [this](const QString& text) {
            // Uses the same trimmed test as submit(), so typing only spaces leaves the message in
            // place.
            if (!text.trimmed().isEmpty()) showFieldError(m_name, m_nameError, QString());
        });
        connect(m_submit, &QPushButton::clicked, this, &DeviceSetupPage::submit);
    }

    // A blank view for the time between a successful registration and the router leaving this
    // page.
    m_emptyView = new QWidget;
    m_views->addWidget(m_loadingView);
    m_views->addWidget(m_errorView);
    m_views->addWidget(m_formView);
    m_views->addWidget(m_emptyView);

    m_snackBar = new SnackBar(this);

    // Connected before the load is queued, so no change that the load causes is missed.
    connect(&m_notifier, &StateHolderBase::changed, this, &DeviceSetupPage::onStateChanged);
    // Draws whatever state the notifier already holds, perhaps from an earlier visit. Calling
    // render() and not onStateChanged() matters: an old success must not send the user to "/home"
    // again, nor an old failure show its snack bar.
    render();
    // Opening the page always reloads the shops, whatever an earlier visit left.
    QTimer::singleShot(0, this, &DeviceSetupPage::loadStores);
}

// Compares the stack's current widget with the known views; whatever is not one of the first three
// counts as "empty".
QString DeviceSetupPage::shownView() const {
    QWidget* current = m_views->currentWidget();
    if (current == m_loadingView) return QStringLiteral("loading");
    if (current == m_errorView) return QStringLiteral("error");
    if (current == m_formView) return QStringLiteral("form");
    return QStringLiteral("empty");
}

// Without a session the id passed is empty. The task is not awaited, so the shops or the failure
// arrive through onStateChanged().
void DeviceSetupPage::loadStores() {
    const AuthSessionPtr session = m_container.read(sessionProvider).session();
    startDetached(m_notifier.loadStores(session ? session->orgId() : QString()));
}

// Checks both fields before giving up, so both messages can show at once. Focus goes to the first
// field that needs attention: with both missing it is the name, with only the shop missing it is
// the shop box.
void DeviceSetupPage::submit() {
    const QString name = m_name->text().trimmed();
    const int index = m_store->currentIndex();
    const bool nameOk = !name.isEmpty();
    // Also rules out -1, the index of a box with no selection, so the at() below stays within the
    // list.
    const bool storeOk = index >= 0 && index < m_stores.size();
    showFieldError(m_name, m_nameError, nameOk ? QString() : QStringLiteral("Ingresa un nombre"));
    showFieldError(m_store, m_storeError, storeOk ? QString() : QStringLiteral("Selecciona una tienda"));
    if (!nameOk || !storeOk) {
        (nameOk ? static_cast<QWidget*>(m_store) : m_name)->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The whole list goes along with the chosen shop because the form is drawn from the list
    // inside the state, during the registration and after a failed one.
    startDetached(m_notifier.registerDevice(name, m_stores.at(index), m_stores));
}

// Leaves the box alone when the list is the same, as when Ready turns into Registering, so the
// selection is not rebuilt for nothing. Otherwise the list is copied and the box filled in the
// same order, which keeps rows and m_stores aligned.
void DeviceSetupPage::fillStores(const QList<StoreEntity>& stores) {
    if (stores == m_stores && m_store->count() == stores.size()) return;
    m_stores = stores;
    const QColor iconColor = widgetTheme(this).scheme.onSurfaceVariant;
    const QIcon icon = materialIcon(QStringLiteral("store"), iconColor, 18);
    // The refill must not pass for a choice by the user: the connected handler would write
    // m_chosenStoreId and clear the shop's message. The blocker lasts to the end of the method, so
    // it covers setCurrentIndex() too.
    const QSignalBlocker blocker(m_store);
    m_store->clear();
    // Stays -1, which shows the placeholder, when the remembered shop is gone. With B chosen, a
    // new list of B and C selects row 0; a list of only C selects nothing, but the id is kept and
    // B is selected again if a later list has it.
    int chosen = -1;
    for (int i = 0; i < stores.size(); ++i) {
        m_store->addItem(icon, stores.at(i).name, stores.at(i).id);
        if (stores.at(i).id == m_chosenStoreId) chosen = i;
    }
    // The choice survives a reload as long as its shop is still listed.
    m_store->setCurrentIndex(chosen);
    // The list opens with every shop in sight (up to a screenful).
    m_store->setMaxVisibleItems(qBound(1, int(stores.size()), 12));
}

// Depends on the state and not on what was shown before, so it can be run at any time and
// repeated. Effects that must happen once per change belong in onStateChanged().
void DeviceSetupPage::render() {
    const DeviceSetupState& state = m_notifier.state();
    if (std::holds_alternative<DeviceSetupLoadingStores>(state)) {
        m_views->setCurrentWidget(m_loadingView);
        return;
    }
    if (std::holds_alternative<DeviceSetupSuccess>(state)) {
        m_views->setCurrentWidget(m_emptyView);
        return;
    }
    const QList<StoreEntity>* stores = formStores(state);
    // Loading and success have returned above, and Ready and Registering always have a list, so
    // only a failure without shops gets here and std::get cannot throw.
    if (!stores) {
        const auto& failure = std::get<DeviceSetupFailure>(state);
        m_errorMessage->setText(failure.message);
        m_views->setCurrentWidget(m_errorView);
        return;
    }
    fillStores(*stores);
    const bool busy = std::holds_alternative<DeviceSetupRegistering>(state);
    // Disabling the controls is what prevents a second registration while one runs, since submit()
    // does not check for it. Each later state with a form sets them again, so a failed
    // registration gives them back.
    m_name->setEnabled(!busy);
    m_store->setEnabled(!busy);
    m_submit->setEnabled(!busy);
    m_submit->setText(busy ? QString() : QStringLiteral("Registrar dispositivo"));
    m_submitSpinner->setVisible(busy);
    m_views->setCurrentWidget(m_formView);
}

// The view is brought up to date first and the one-time effects follow.
void DeviceSetupPage::onStateChanged() {
    render();
    const DeviceSetupState& state = m_notifier.state();
    if (std::holds_alternative<DeviceSetupSuccess>(state)) {
        // The move comes last and the method returns straight after, so nothing here touches the
        // page once the router has been told to leave it.
        m_container.read(routerProvider).go(QStringLiteral("/home"));
        return;
    }
    // A failed registration keeps the form, and the snack bar is where its message appears. A
    // failed load shows its message in the error view as well.
    if (const auto* failure = std::get_if<DeviceSetupFailure>(&state)) m_snackBar->showError(failure->message);
}

}  // namespace palvenor
