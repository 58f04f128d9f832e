#include "app/app_frame.h"

#include "features/updates/presentation/update_screen.h"

#include "app/database_problem_page.h"

#include "core/widgets/app_shell/app_shell_page_bar.h"
#include "core/widgets/app_shell/shell_host.h"

#include "core/diagnostics/app_logger.h"
#include "core/router/app_router.h"
#include "core/services/background_services.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/theme/theme_provider.h"
#include "core/widgets/app_footer.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/window_title_bar.h"
#include "database/database_health.h"
#include "core/async/tasks.h"
#include "features/auth/domain/session_notifier.h"
#include "features/notifications/presentation/notification_bell.h"
#include "features/notifications/presentation/notification_navigation.h"
#include "features/notifications/presentation/notifications_drawer.h"
#include "features/device/domain/device_info_provider.h"
#include "features/home/presentation/app_status_icon.h"
#include "features/settings/presentation/settings_shell.h"
#include "features/user_preferences/presentation/user_preferences_sheet.h"

#include <QAbstractAnimation>

#include <algorithm>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// Runs the opacity of a widget from one value to another; the effect goes when it is done, so
// the page paints without it afterwards.
void fadeWidget(QWidget* w, qreal from, qreal to, int ms, std::function<void()> done = {}) {
    auto* effect = new QGraphicsOpacityEffect(w);
    effect->setOpacity(from);
    w->setGraphicsEffect(effect);
    auto* anim = new QPropertyAnimation(effect, "opacity", w);
    anim->setDuration(ms);
    anim->setStartValue(from);
    anim->setEndValue(to);
    QObject::connect(anim, &QPropertyAnimation::finished, w, [w, done = std::move(done)] {
        w->setGraphicsEffect(nullptr);
        if (done) done();
    });
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace

// ---- RoutedPageArea ------------------------------------------------------------------

QWidget* withPageBar(AppRouter& router, const std::optional<RouteMatch>& match, QWidget* page) {
    if (!match || !page || page->findChild<AppShellPageBar*>()) return page;
    // A module's page not built yet stands as a bare label with its section's name.
    auto* label = qobject_cast<QLabel*>(page);
    if (!label || label->text() != match->sectionName) return page;
    static const QStringList kBare{QStringLiteral("/login"), QStringLiteral("/device-setup"), QStringLiteral("/home")};
    if (kBare.contains(match->pattern)) return page;
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("placeholderWithBar"));
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new AppShellPageBar(router, match->sectionName));
    column->addWidget(page, 1);
    return holder;
}

RoutedPageArea::RoutedPageArea(AppRouter& router, QWidget* parent, bool waitForInputs)
    : QWidget(parent), m_router(router), m_waitForInputs(waitForInputs) {
    setObjectName(QStringLiteral("routedPageArea"));
    connect(&m_router, &AppRouter::locationChanged, this, &RoutedPageArea::rebuild);
    // Inputs read without moving the location (a terminal signed out stays on the sign-in page).
    connect(&m_router, &AppRouter::inputsChanged, this, [this] {
        if (m_waiting && !inputsPending()) rebuild();
    });
    rebuild();
}

bool RoutedPageArea::inputsPending() const {
    const RouterInputs& inputs = m_router.inputs();
    return m_waitForInputs &&
           (inputs.session.status == RouterSession::Status::Loading || inputs.device == DeviceRecordStatus::Loading);
}

void RoutedPageArea::setPageWrapper(PageWrapper wrapper) {
    m_wrapper = std::move(wrapper);
    rebuild();
}

void RoutedPageArea::rebuild() {
    m_waiting = inputsPending();
    if (!m_waiting) m_waitForInputs = false;
    const auto match = m_waiting ? std::nullopt : m_router.currentMatch();
    const bool fades = match && match->fade;
    QWidget* page = nullptr;
    if (m_waiting) {
        page = new QWidget;
        page->setObjectName(QStringLiteral("pageWaitingForInputs"));
    } else {
        page = withPageBar(m_router, match, m_router.buildCurrentPage());
    }
    QWidget* view = m_wrapper && !m_waiting ? m_wrapper(m_router, page) : page;
    m_location = m_router.currentLocation();

    QPointer<QWidget> old = m_current;
    const bool oldFades = m_currentFades;
    if (view == old) {
        // The same shell stays: it swapped the page inside itself, which fades in alone.
        m_currentFades = fades;
        if (fades && page != view) fadeWidget(page, 0.0, 1.0, kPageFadeInMs);
        return;
    }
    view->setParent(this);
    view->setGeometry(rect());
    view->show();
    view->raise();
    m_current = view;
    m_currentFades = fades;

    if (old) {
        if (oldFades) {
            // The leaving page takes no input while it fades away under the new one.
            old->setAttribute(Qt::WA_TransparentForMouseEvents);
            old->lower();
            fadeWidget(old, 1.0, 0.0, kPageFadeOutMs, [old] {
                if (old) old->deleteLater();
            });
        } else {
            old->hide();
            old->deleteLater();
        }
    }
    if (fades) fadeWidget(view, 0.0, 1.0, kPageFadeInMs);
}

void RoutedPageArea::resizeEvent(QResizeEvent* event) {
    for (QObject* child : children()) {
        if (auto* w = qobject_cast<QWidget*>(child)) w->setGeometry(rect());
    }
    QWidget::resizeEvent(event);
}

// ---- StartupUpdateGate -----------------------------------------------------------------

StartupUpdateGate::StartupUpdateGate(Container& container, QWidget* child, QWidget* parent)
    : QWidget(parent), m_container(container), m_child(child) {
    setObjectName(QStringLiteral("startupUpdateGate"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget;
    layout->addWidget(m_stack);

    m_updateScreen = new updates::UpdateScreen(container);
    m_stack->addWidget(m_updateScreen);
    m_stack->addWidget(m_child);
    DatabaseHealth& health = container.read(databaseHealthProvider);
    m_databaseProblem = new DatabaseProblemPage(health);
    m_stack->addWidget(m_databaseProblem);

    connect(&container.read(startupUpdateProvider), &StateHolderBase::changed, this, &StartupUpdateGate::follow);
    connect(&health, &DatabaseHealth::changed, this, &StartupUpdateGate::follow);
    follow();
}

bool StartupUpdateGate::showingChild() const {
    return m_stack->currentWidget() == m_child;
}

void StartupUpdateGate::setUpdateScreen(QWidget* screen) {
    if (!screen) return;
    const int index = m_stack->indexOf(m_updateScreen);
    m_stack->removeWidget(m_updateScreen);
    delete m_updateScreen;
    m_updateScreen = screen;
    m_stack->insertWidget(index, m_updateScreen);
    follow();
}

void StartupUpdateGate::follow() {
    const StartupUpdateState& state = m_container.read(startupUpdateProvider).state();
    const bool pass = isPassthrough(state);
    // An update taken back is said once, over whatever page opens.
    if (const auto* passed = std::get_if<StartupUpdatePassthrough>(&state); passed && passed->notice && !m_noticeShown) {
        m_noticeShown = true;
        if (!m_notice) m_notice = new SnackBar(this);
        m_notice->showMessage(*passed->notice, true, kUpdateNoticeMs);
    }
    // An update may be what makes the file usable again (one written by a newer version): it goes first.
    if (!pass) {
        m_stack->setCurrentWidget(m_updateScreen);
    } else if (m_container.read(databaseHealthProvider).isUnusable()) {
        m_stack->setCurrentWidget(m_databaseProblem);
    } else {
        m_stack->setCurrentWidget(m_child);
    }
}

DatabaseProblemPage* StartupUpdateGate::databaseProblemPage() const {
    return m_stack->currentWidget() == m_databaseProblem ? m_databaseProblem : nullptr;
}

// ---- OverlayLayer ----------------------------------------------------------------------

OverlayLayer::OverlayLayer(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("overlayLayer"));
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
}

void OverlayLayer::showPopup(QWidget* popup, const QPoint& at) {
    popup->setParent(this);
    popup->move(at);
    popup->adjustSize();
    popup->show();
    followChildren();
}

bool OverlayLayer::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::ChildRemoved || event->type() == QEvent::ChildAdded) followChildren();
    return handled;
}

void OverlayLayer::followChildren() {
    bool any = false;
    for (QObject* child : children()) {
        if (auto* w = qobject_cast<QWidget*>(child); w && !w->isHidden()) any = true;
    }
    setVisible(any);
    if (any) raise();
}

void OverlayLayer::mousePressEvent(QMouseEvent* event) {
    Q_EMIT backgroundClicked();
    event->accept();
}

// ---- AppFrame ----------------------------------------------------------------------------

AppFrame::AppFrame(Container& container, ThemeApplier* theme, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("appFrame"));
    setWindowTitle(QStringLiteral("Palvenor"));
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_titleBar = new WindowTitleBar;
    m_statusIcon = new AppStatusIcon(container);
    m_titleBar->setStatusWidget(m_statusIcon);
    m_titleBar->setNotificationButton(new NotificationBell(container));
    column->addWidget(m_titleBar);
    AppRouter& router = container.read(routerProvider);
    m_pages = new RoutedPageArea(router, nullptr, true);
    // Pages of a module stand in its shell; one host is kept while the user moves between
    // sections of the same module, so its menu and drawer stay.
    m_pages->setPageWrapper([this](AppRouter& r, QWidget* page) -> QWidget* {
        const auto match = r.currentMatch();
        if (!match || match->shell == ShellId::None) {
            m_shellHost = nullptr;  // the area deletes the host it no longer shows
            return page;
        }
        if (!m_shellHost) {
            m_shellHost = new ShellHost(m_container);
            m_shellHost->setShellBuilder(ShellId::Settings, &buildSettingsShell);
        }
        m_shellHost->showPage(match, page);
        return m_shellHost.data();
    });
    m_gate = new StartupUpdateGate(container, m_pages);
    column->addWidget(m_gate, 1);

    // The end drawer and its scrim stand over the frame, hidden until asked for.
    m_scrim = new QWidget(this);
    m_scrim->setObjectName(QStringLiteral("drawerScrim"));
    m_scrim->setAttribute(Qt::WA_StyledBackground);
    m_scrim->hide();
    m_scrim->installEventFilter(this);
    m_drawer = new QFrame(this);
    m_drawer->setObjectName(QStringLiteral("endDrawer"));
    m_drawer->setProperty("pvRole", QStringLiteral("sheet"));
    m_drawer->setAutoFillBackground(true);
    auto* drawerLayout = new QVBoxLayout(m_drawer);
    drawerLayout->setContentsMargins(0, 0, 0, 0);
    m_drawer->hide();

    setEndDrawerContent(new NotificationsDrawer(container));
    // The bell and the drawer reach the drawer through the panel entry while this frame lives.
    QPointer<AppFrame> self(this);
    NotificationsPanel& panel = container.read(notificationsPanelProvider);
    panel.isOpen = [self] { return self && self->isEndDrawerOpen(); };
    panel.open = [self] {
        if (self) self->openEndDrawer();
    };
    panel.close = [self] {
        if (self) self->closeEndDrawer();
    };

    m_overlay = new OverlayLayer(this);

    // Escape closes the drawer, as a tap outside it does.
    m_drawerEscape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    m_drawerEscape->setContext(Qt::WindowShortcut);
    m_drawerEscape->setEnabled(false);
    connect(m_drawerEscape, &QShortcut::activated, this, &AppFrame::closeEndDrawer);

    connect(m_titleBar, &WindowTitleBar::notificationsRequested, this, [this] {
        if (!isEndDrawerOpen()) openEndDrawer();
    });
    connect(m_titleBar, &WindowTitleBar::accountRequested, this, [this] {
        if (m_accountAction) m_accountAction(this);
    });
    // The account sheet; its guard keeps a second press from opening another.
    Container* c = &container;
    setAccountAction([c](QWidget* context) { startDetached(UserPreferencesSheet::show(*c, context)); });

    connect(&container.read(sessionProvider), &StateHolderBase::changed, this, &AppFrame::followSession);
    followSession();
    // A terminal in the tax authority's certification environment says so in the title bar.
    DeviceInfoNotifier& device = container.read(deviceInfoProvider);
    auto markEnvironment = [this, &device] {
        const auto record = device.device();
        m_titleBar->setEnvironmentMark(record && record->environment == QLatin1String("development")
                                           ? QStringLiteral("development")
                                           : QString());
    };
    connect(&device, &StateHolderBase::changed, this, markEnvironment);
    markEnvironment();

    connect(&container.read(themeModeProvider), &StateHolderBase::changed, this, &AppFrame::snapshotOldTheme);
    applyTheme(AppTheme::light());
    setThemeApplier(theme);
    layoutLayers();
}

void AppFrame::setThemeApplier(ThemeApplier* theme) {
    if (!theme) return;
    applyTheme(theme->current());
    connect(theme, &ThemeApplier::themeApplied, this, [this, theme] {
        applyTheme(theme->current());
        fadeToNewTheme();
    });
}

void AppFrame::snapshotOldTheme() {
    if (!isVisible() || m_themeSnapshot) return;
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("themeSnapshot"));
    picture->setPixmap(grab());
    picture->setGeometry(rect());
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    picture->show();
    picture->raise();
    m_themeSnapshot = picture;
}

void AppFrame::fadeToNewTheme() {
    QPointer<QWidget> picture = m_themeSnapshot;
    if (!picture) return;
    fadeWidget(picture, 1.0, 0.0, kThemeFadeMs, [this, picture] {
        if (picture) picture->deleteLater();
        m_themeSnapshot = nullptr;
    });
}

void AppFrame::followSession() {
    const SessionState& state = m_container.read(sessionProvider).state();
    const AuthSessionPtr* s = state.valueOrNull();
    const bool signedIn = s && *s;
    m_titleBar->setSignedIn(signedIn);
    // The status icon reads the local database: only once somebody is signed in.
    if (signedIn) m_statusIcon->watch();
}

void AppFrame::applyTheme(const AppTheme& theme) {
    m_titleBar->setTheme(theme);
    QColor scrim = theme.scheme.scrim;
    scrim.setAlphaF(0.54);
    m_scrim->setStyleSheet(QStringLiteral("QWidget#drawerScrim { background: %1; }").arg(cssColor(scrim)));
    update();
}

void AppFrame::setAccountAction(std::function<void(QWidget*)> action) {
    m_accountAction = std::move(action);
}

void AppFrame::openEndDrawer() {
    layoutLayers();
    m_scrim->show();
    m_scrim->raise();
    m_drawer->show();
    m_drawer->raise();
    if (m_overlay->isVisible()) m_overlay->raise();
    m_drawerEscape->setEnabled(true);
}

void AppFrame::closeEndDrawer() {
    m_drawer->hide();
    m_scrim->hide();
    m_drawerEscape->setEnabled(false);
}

bool AppFrame::isEndDrawerOpen() const {
    return m_drawer->isVisible();
}

void AppFrame::setEndDrawerContent(QWidget* content) {
    auto* layout = m_drawer->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (content) layout->addWidget(content);
}

void AppFrame::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutLayers();
}

void AppFrame::layoutLayers() {
    m_scrim->setGeometry(rect());
    const int drawerWidth = std::min(width(), kDrawerWidth);
    m_drawer->setGeometry(width() - drawerWidth, 0, drawerWidth, height());
    m_overlay->setGeometry(rect());
}

bool AppFrame::eventFilter(QObject* watched, QEvent* event) {
    // The drawer opens only when called for and closes on a tap outside it, never by a drag.
    if (watched == m_scrim && event->type() == QEvent::MouseButtonPress) {
        closeEndDrawer();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

QRect initialWindowGeometry(const QSize& preferred, const QSize& minimum, const QRect& available) {
    if (!available.isValid()) return QRect(QPoint(0, 0), preferred);
    const QSize size = preferred.boundedTo(available.size()).expandedTo(minimum.boundedTo(available.size()));
    QRect geometry(QPoint(0, 0), size);
    geometry.moveCenter(available.center());
    // Integer centring can leave a pixel outside on odd sizes.
    if (geometry.left() < available.left()) geometry.moveLeft(available.left());
    if (geometry.top() < available.top()) geometry.moveTop(available.top());
    return geometry;
}

QWidget* loginPlaceholderPage(Container& container) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("loginPlaceholder"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(placeholderPage(QStringLiteral("Iniciar sesión")), 1);
    column->addWidget(new AppFooter(container));
    return page;
}

}  // namespace palvenor
