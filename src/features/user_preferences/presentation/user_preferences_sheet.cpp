/*
 * Shows the account sheet: who is signed in, the terminal's shop, the theme choice, the password
 * change and the sign-out. The follow methods copy provider state into the widgets; they run once
 * at the end of construction and again on the providers' changed signals, so the click handlers
 * start actions and leave the display to them. Those actions are detached coroutines that hold the
 * sheet by QPointer, since it may be gone when they resume. show() opens the sheet through a guard
 * kept in the container and completes when the sheet has ended.
 */
#include "features/user_preferences/presentation/user_preferences_sheet.h"

#include "core/async/signal_wait.h"
#include "core/async/tasks.h"
#include "core/theme/material_icons.h"
#include "core/theme/theme_provider.h"
#include "core/widgets/shared/section_label.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/auth/domain/session_notifier.h"
#include "features/auth/presentation/auth_form_widgets.h"
#include "features/device/domain/device_info_provider.h"
#include "features/device/domain/store_switcher.h"
#include "features/device/presentation/store_picker_sheet.h"
#include "features/user_preferences/presentation/change_password_dialog.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace palvenor {

Provider<ModalGuard> userPreferencesSheetGuardProvider("userPreferencesSheetGuardProvider",
                                                       [](Container&) { return std::make_shared<ModalGuard>(); });

namespace {

// Only reserves the room, 4 pixels wider than the icon, so 36 gives 40. The picture comes from
// m_restyle, because its colour depends on the theme.
QLabel* iconLabel(int px) {
    auto* label = new QLabel;
    label->setFixedWidth(px + 4);
    return label;
}

QPushButton* outlinedButton(const QString& text) {
    auto* button = new QPushButton(text);
    button->setProperty("variant", QStringLiteral("outlined"));
    button->setIconSize(QSize(20, 20));
    button->setAutoDefault(false);
    return button;
}

// The order here is shared: the constructor makes the segments in this order and followTheme()
// matches them by index. The list is static, so references into it stay valid.
const QList<std::pair<ThemeMode, QString>>& themeChoices() {
    static const QList<std::pair<ThemeMode, QString>> choices{{ThemeMode::System, QStringLiteral("Sistema")},
                                                              {ThemeMode::Light, QStringLiteral("Claro")},
                                                              {ThemeMode::Dark, QStringLiteral("Oscuro")}};
    return choices;
}

}  // namespace

// Builds the widgets first, then the restyling, then the connections, and only then fills in the
// state, because the follow methods use widgets from several sections.
UserPreferencesSheet::UserPreferencesSheet(Container& container, QWidget* parent)
    : ScrimDialog(parent, Placement::Bottom, kMaxWidth, true), m_container(container) {
    setObjectName(QStringLiteral("userPreferencesSheet"));
    setWindowTitle(QStringLiteral("Mi cuenta"));
    auto* column = new QVBoxLayout(panel());
    column->setContentsMargins(24, 20, 24, 24);
    column->setSpacing(0);

    // Who is signed in.
    auto* user = new QHBoxLayout;
    user->setSpacing(12);
    auto* userIcon = iconLabel(36);
    user->addWidget(userIcon, 0, Qt::AlignTop);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    m_userName = new QLabel;
    m_userName->setObjectName(QStringLiteral("accountUserName"));
    // A label without word wrap otherwise demands the width of its whole text. With this minimum a
    // long name is cut off instead of widening the sheet, and followSession() puts the full name
    // in the tooltip.
    m_userName->setMinimumWidth(1);
    names->addWidget(m_userName);
    m_userEmail = new QLabel;
    m_userEmail->setObjectName(QStringLiteral("accountUserEmail"));
    names->addWidget(m_userEmail);
    user->addLayout(names, 1);
    column->addLayout(user);
    column->addSpacing(20);

    // The terminal's shop.
    m_storeSection = new QWidget;
    m_storeSection->setObjectName(QStringLiteral("accountStoreSection"));
    auto* store = new QVBoxLayout(m_storeSection);
    // The gap of 20 below the shop belongs to the section itself, unlike the spacing between the
    // other sections, so it disappears when the section is hidden.
    store->setContentsMargins(0, 0, 0, 20);
    store->setSpacing(0);
    store->addWidget(new SectionLabel(QStringLiteral("SUCURSAL"), true));
    auto* storeRow = new QHBoxLayout;
    storeRow->setSpacing(12);
    auto* storeIcon = iconLabel(24);
    storeRow->addWidget(storeIcon, 0, Qt::AlignTop);
    auto* storeTexts = new QVBoxLayout;
    storeTexts->setSpacing(2);
    m_storeName = new QLabel;
    m_storeName->setObjectName(QStringLiteral("accountStoreName"));
    storeTexts->addWidget(m_storeName);
    m_storeAddress = new QLabel;
    m_storeAddress->setWordWrap(true);
    storeTexts->addWidget(m_storeAddress);
    storeRow->addLayout(storeTexts, 1);
    m_changeStore = new QPushButton(QStringLiteral("Cambiar"));
    m_changeStore->setProperty("variant", QStringLiteral("text"));
    m_changeStore->setAutoDefault(false);
    storeRow->addWidget(m_changeStore, 0, Qt::AlignVCenter);
    store->addLayout(storeRow);
    m_blockReason = new QLabel;
    m_blockReason->setObjectName(QStringLiteral("accountStoreBlockReason"));
    m_blockReason->setWordWrap(true);
    m_blockReason->hide();
    store->addSpacing(4);
    store->addWidget(m_blockReason);
    column->addWidget(m_storeSection);

    // Appearance.
    column->addWidget(new SectionLabel(QStringLiteral("APARIENCIA"), true));
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    auto* group = new QButtonGroup(this);
    // Exclusive, so checking one segment releases the other; followTheme() relies on this.
    group->setExclusive(true);
    for (const auto& [mode, label] : themeChoices()) {
        auto* segment = new QPushButton(label);
        segment->setObjectName(QStringLiteral("themeSegment_") + themeModeName(mode));
        segment->setProperty("variant", QStringLiteral("segment"));
        segment->setCheckable(true);
        segment->setAutoDefault(false);
        group->addButton(segment);
        segments->addWidget(segment, 1);
        m_segments << segment;
        const ThemeMode chosen = mode;
        connect(segment, &QPushButton::clicked, this, [this, chosen] {
            // The click has already checked the segment, so the applied mode is put back first.
            // With Light applied and Dark clicked, Light is checked again until the provider
            // reports Dark; if the mode is never applied, the display stays right.
            followTheme();  // the segment shows the mode once it is applied
            startDetached(m_container.read(themeModeProvider).setMode(chosen));
        });
    }
    column->addLayout(segments);
    column->addSpacing(20);

    // Security and the way out.
    column->addWidget(new SectionLabel(QStringLiteral("SEGURIDAD"), true));
    m_changePassword = outlinedButton(QStringLiteral("Cambiar contraseña"));
    m_changePassword->setObjectName(QStringLiteral("accountChangePassword"));
    column->addWidget(m_changePassword);
    column->addSpacing(12);
    m_signOut = outlinedButton(QStringLiteral("Cerrar sesión"));
    m_signOut->setObjectName(QStringLiteral("accountSignOut"));
    column->addWidget(m_signOut);

    m_snackBar = new SnackBar(this);

    // Colours follow the theme, also when it changes while the sheet is open.
    m_restyle = [this, userIcon, storeIcon] {
        const ColorScheme& s = widgetTheme(this).scheme;
        setMaterialIcon(userIcon, QStringLiteral("account_circle"), s.primary, 36);
        setMaterialIcon(storeIcon, QStringLiteral("store"), s.primary, 24);
        m_userName->setStyleSheet(TextStyle(16, 700, s.onSurface).css());
        m_userEmail->setStyleSheet(TextStyle(13, 400, s.onSurfaceVariant).css());
        m_storeName->setStyleSheet(TextStyle(14, 700, s.onSurface).css());
        m_storeAddress->setStyleSheet(TextStyle(12, 400, s.onSurfaceVariant).css());
        m_blockReason->setStyleSheet(TextStyle(12, 400, s.onSurfaceVariant).css());
        m_changePassword->setIcon(materialIcon(QStringLiteral("lock"), s.primary, 20));
        m_signOut->setIcon(materialIcon(QStringLiteral("logout"), s.error, 20));
        m_signOut->setStyleSheet(QStringLiteral("QPushButton { color: %1; border-color: %1; }").arg(cssColor(s.error)));
    };
    m_restyle();

    Container* c = &container;
    connect(m_changePassword, &QPushButton::clicked, this,
            [this, c] { startDetached(changePassword(QPointer<UserPreferencesSheet>(this), c)); });
    connect(m_signOut, &QPushButton::clicked, this,
            [this, c] { startDetached(signOut(QPointer<UserPreferencesSheet>(this), c)); });
    connect(m_changeStore, &QPushButton::clicked, this,
            [this, c] { startDetached(pickStore(QPointer<UserPreferencesSheet>(this), c)); });

    // Connected before the first calls below, so a change of state from here on reaches the
    // widgets.
    connect(&container.read(sessionProvider), &StateHolderBase::changed, this, &UserPreferencesSheet::followSession);
    connect(&container.read(themeModeProvider), &StateHolderBase::changed, this, &UserPreferencesSheet::followTheme);
    connect(&container.read(deviceInfoProvider), &StateHolderBase::changed, this, &UserPreferencesSheet::followStore);
    followSession();
    followTheme();
    followStore();
    // Started last: a coroutine runs at once up to its first suspension and may call
    // followStore(), which needs the finished widgets.
    startDetached(loadStores(QPointer<UserPreferencesSheet>(this), c));
}

void UserPreferencesSheet::changeEvent(QEvent* event) {
    ScrimDialog::changeEvent(event);
    // m_restyle is empty until the constructor has made the labels it colours, and a change event
    // could arrive before that.
    if (event->type() == QEvent::PaletteChange && m_restyle) m_restyle();
}

// Without a session both texts become empty and the e-mail line is hidden, so signing out leaves
// no old name behind in an open sheet.
void UserPreferencesSheet::followSession() {
    const AuthSessionPtr session = m_container.read(sessionProvider).session();
    const QString name = session ? session->userName() : QString();
    const QString email = session ? session->userEmail() : QString();
    m_userName->setText(name);
    m_userName->setToolTip(name);
    m_userEmail->setText(email);
    m_userEmail->setVisible(!email.isEmpty());
}

void UserPreferencesSheet::followTheme() {
    const ThemeMode mode = m_container.read(themeModeProvider).state();
    // Qt ignores an attempt to uncheck the checked button of an exclusive group. It is checking
    // the matching segment that releases the previous one.
    for (int i = 0; i < m_segments.size(); ++i) m_segments[i]->setChecked(themeChoices()[i].first == mode);
}

// Runs when the device changes and once more when the number of shops is known. Without a device
// the section is hidden and the rest is skipped.
void UserPreferencesSheet::followStore() {
    const std::optional<DeviceInfoEntity> device = m_container.read(deviceInfoProvider).device();
    m_storeSection->setVisible(device.has_value());
    if (!device) return;
    m_storeName->setText(device->storeName.isEmpty() ? QStringLiteral("—") : device->storeName);
    m_storeAddress->setText(device->storeAddress);
    m_storeAddress->setVisible(!device->storeAddress.isEmpty());
    // Unknown counts as more than one: the button shows while the list loads.
    const bool canChange = !m_selectableStores || *m_selectableStores > 1;
    m_changeStore->setVisible(canChange);
    // The blocker exists only while changing is on offer. The tests on m_blocker keep repeated
    // calls from making a second one or connecting twice.
    if (canChange && !m_blocker) {
        m_blocker = new StoreSwitchBlockerState(m_container, this);
        connect(m_blocker, &StateHolderBase::changed, this, &UserPreferencesSheet::followBlocker);
    } else if (!canChange && m_blocker) {
        // Deleted at once, which is possible because the blocker's own signal leads to
        // followBlocker() and not to this method. The pointer must be cleared before
        // followBlocker() reads it below.
        delete m_blocker;
        m_blocker = nullptr;
    }
    followBlocker();
}

void UserPreferencesSheet::followBlocker() {
    const bool visible = m_changeStore->isVisibleTo(this) || !m_changeStore->isHidden();
    // There are three ways to have no reason: no blocker, a state without a value, and a value
    // that is an empty optional. Only a text that is present disables the button, so it stays
    // usable while the state has no value.
    const std::optional<QString>* reason = m_blocker ? m_blocker->state().valueOrNull() : nullptr;
    const bool blocked = visible && m_blocker && reason && reason->has_value();
    m_changeStore->setEnabled(!blocked);
    m_blockReason->setText(blocked ? **reason : QString());
    m_blockReason->setVisible(blocked);
}

// The count stays empty when the list fails, and m_selectableStores is then left unset, which
// followStore() treats as more than one. With one shop returned, followStore() hides the button
// and removes the blocker.
QCoro::Task<void> UserPreferencesSheet::loadStores(QPointer<UserPreferencesSheet> sheet, Container* container) {
    std::optional<int> count;
    try {
        auto task = selectableStores(*container);
        const QList<StoreEntity> stores = co_await task;
        count = int(stores.size());
    } catch (...) {
        // The picker shows the list's failure itself; here the button simply stays.
    }
    if (!sheet || !count) co_return;
    sheet->m_selectableStores = count;
    sheet->followStore();
}

// The picker's outcome is not used here; a new shop shows up through deviceInfoProvider and
// followStore().
QCoro::Task<void> UserPreferencesSheet::pickStore(QPointer<UserPreferencesSheet> sheet, Container* container) {
    auto task = StorePickerSheet::show(*container, sheet);
    co_await task;
}

QCoro::Task<void> UserPreferencesSheet::changePassword(QPointer<UserPreferencesSheet> sheet, Container* container) {
    auto task = ChangePasswordDialog::show(sheet, *container);
    const bool changed = co_await task;
    // The sheet can end while the dialog is open, so the pointer is tested before its snack bar is
    // used.
    if (changed && sheet) sheet->m_snackBar->showMessage(QStringLiteral("Contraseña actualizada"), false, 4000);
}

// The question is asked over the sheet, and the answer counts only while the sheet is still there
// and visible.
QCoro::Task<void> UserPreferencesSheet::signOut(QPointer<UserPreferencesSheet> sheet, Container* container) {
    auto task = SignOutConfirmDialog::ask(sheet);
    const bool confirmed = co_await task;
    if (!confirmed || !sheet || !sheet->isVisible()) co_return;
    // The sheet closes before the session is cleared. From here on only the container is used, as
    // accepting the sheet allows it to be deleted during the next await.
    sheet->accept();
    auto clearing = container->read(sessionProvider).clear();
    co_await clearing;
}

namespace {

// Carries a sheet's end to the task awaiting it: it outlives the sheet, which may die with its
// window while open.
class SheetEndRelay : public QObject {
    Q_OBJECT
Q_SIGNALS:
    // Takes no argument, so that both finished and destroyed can be connected to it.
    void ended();
};

// Completes whether the sheet is closed or destroyed. Both connections are made before open(), so
// an early end is not missed. QPointers are cleared before destroyed is emitted, so in that case
// the last test finds null and does not delete the sheet again.
QCoro::Task<void> runSheet(QPointer<UserPreferencesSheet> sheet) {
    auto* relay = new SheetEndRelay;
    QObject::connect(sheet, &QDialog::finished, relay, &SheetEndRelay::ended);
    QObject::connect(sheet, &QObject::destroyed, relay, &SheetEndRelay::ended);
    sheet->open();
    co_await awaitSignal(relay, &SheetEndRelay::ended);
    relay->deleteLater();
    if (sheet) sheet->deleteLater();
}

// Takes a pointer and a QPointer by value because a coroutine's parameters live in its frame: a
// context widget destroyed in the meantime reads as null instead of dangling.
QCoro::Task<void> showSheet(Container* container, QPointer<QWidget> context) {
    ModalGuard& guard = container->read(userPreferencesSheetGuardProvider);
    // The sheet is created inside the function, so none is built unless the guard calls it.
    auto task = guard.open([container, context]() {
        return runSheet(QPointer<UserPreferencesSheet>(new UserPreferencesSheet(*container, context)));
    });
    co_await task;
}

}  // namespace

// Not a coroutine itself: it turns the arguments into the forms showSheet can keep and hands back
// that task.
QCoro::Task<void> UserPreferencesSheet::show(Container& container, QWidget* context) {
    return showSheet(&container, QPointer<QWidget>(context));
}

SignOutConfirmDialog::SignOutConfirmDialog(QWidget* parent)
    : ConfirmDialog(parent, QStringLiteral("Cerrar sesión"), QStringLiteral("¿Seguro que quieres cerrar tu sesión?"),
                    QStringLiteral("Cerrar sesión"), true) {
    setObjectName(QStringLiteral("signOutConfirm"));
    setWindowTitle(QStringLiteral("Cerrar sesión"));
    confirmButton()->setObjectName(QStringLiteral("signOutConfirmButton"));
}

// True only for an explicit confirmation. If the wait ends without a result, it counts as Rejected
// and the session stays. The dialog may already be deleted along with its parent, hence the test
// before deleteLater().
QCoro::Task<bool> SignOutConfirmDialog::ask(QWidget* context) {
    QPointer<SignOutConfirmDialog> dialog(new SignOutConfirmDialog(context));
    dialog->open();
    const std::optional<int> result = co_await awaitSignal(dialog.data(), &QDialog::finished);
    if (dialog) dialog->deleteLater();
    co_return result.value_or(QDialog::Rejected) == QDialog::Accepted;
}

}  // namespace palvenor

#include "user_preferences_sheet.moc"
