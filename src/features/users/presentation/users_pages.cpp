/*
 * Builds the user and role list pages and puts them, with their forms, on the router. Each page
 * reads its list notifier, turns the state into loading, error or cards through its list body, and
 * renders again when the notifier or the search text changes. A card or the new button starts a
 * detached coroutine that shows the form dialog, invalidates the list and then emits formClosed if
 * the page still exists. Forms opened by route take another path and leave through the router.
 */
#include "features/users/presentation/users_pages.h"

#include "core/async/tasks.h"
#include "core/providers/container.h"
#include "core/router/app_router.h"
#include "core/router/route_table.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/list_primary_action.h"
#include "core/widgets/shared/search_text_field.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/users/presentation/role_form_page.h"
#include "features/users/presentation/user_form_page.h"
#include "features/users/presentation/users_providers.h"
#include "features/users/presentation/users_views.h"

#include <QEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace palvenor {

bool userMatchesQuery(const UserEntity& user, const QString& query) {
    const QString q = query.toLower();
    // The query is not trimmed here: UsersListBody does that before a page passes it on. "ADM"
    // becomes "adm" and finds a user whose role name is "Admin".
    return q.isEmpty() || user.name.toLower().contains(q) || user.email.toLower().contains(q) ||
           user.roleName.toLower().contains(q);
}

bool roleMatchesQuery(const RoleEntity& role, const QString& query) {
    const QString q = query.toLower();
    // The access summary on the card is not searched, so a word found only there gives no match.
    return q.isEmpty() || role.name.toLower().contains(q) || role.description.toLower().contains(q);
}

namespace {

// The list's primary action: a filled button in the page bar on desktop widths, a floating
// button otherwise; which one shows follows the window's width.
class UsersPrimaryAction : public QObject {
public:
    UsersPrimaryAction(QWidget* page, const QString& label, const QString& icon, std::function<void()> action)
        : QObject(page), m_page(page), m_icon(icon) {
        m_bar = new QPushButton(label, page);
        m_fab = new QPushButton(label, page);
        m_bar->setObjectName(QStringLiteral("usersNewButton"));
        m_fab->setObjectName(QStringLiteral("usersNewFab"));
        m_fab->setProperty("pvRole", QStringLiteral("fab"));
        m_fab->setMinimumHeight(48);
        for (QPushButton* b : {m_bar, m_fab}) {
            b->setCursor(Qt::PointingHandCursor);
            // The page is the context object, so the connection ends with the page that the action
            // captures.
            QObject::connect(b, &QPushButton::clicked, page, [action] { action(); });
        }
        // Width and palette changes arrive as events of the page, so this object has to watch them
        // from outside.
        page->installEventFilter(this);
        restyle();
    }
    QPushButton* barButton() const { return m_bar; }
    QPushButton* fab() const { return m_fab; }
    // The one in sight.
    QPushButton* current() const { return ListPrimaryAction::isDesktop(m_page) ? m_bar : m_fab; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Resize may swap the two buttons; a palette change needs new icons, because their colour
        // is fixed when they are made. Show runs the update again once the buttons have been
        // handed to the scaffold.
        if (watched == m_page && (event->type() == QEvent::Show || event->type() == QEvent::Resize ||
                                  event->type() == QEvent::PaletteChange)) {
            restyle();
        }
        // The events are only observed: the base class returns false, so the page still handles
        // them.
        return QObject::eventFilter(watched, event);
    }

private:
    // Both visibility flags come from one test, so exactly one button is left unhidden after each
    // call.
    void restyle() {
        const bool desktop = ListPrimaryAction::isDesktop(m_page);
        const AppTheme& theme = widgetTheme(m_page);
        m_bar->setIcon(materialIcon(m_icon, theme.filledButton.foreground, 18));
        m_fab->setIcon(materialIcon(m_icon, theme.scheme.onPrimaryContainer, 24));
        m_bar->setVisible(desktop);
        m_fab->setVisible(!desktop);
    }

    // Also the QObject parent, so this helper is deleted along with the page.
    QWidget* m_page;
    QString m_icon;
    QPushButton* m_bar;
    QPushButton* m_fab;
};

// Makes the scaffold the single item of the page's layout. The body was created without a parent
// and gets one from the scaffold.
QWidget* usersPageFrame(QWidget* page, Container& container, UsersTab tab, UsersListBody* body,
                        UsersPrimaryAction* action) {
    auto* gap = new QWidget(page);
    gap->setFixedWidth(16);
    auto* scaffold = new UsersModuleScaffold(container.read(routerProvider), tab, body, {action->barButton(), gap},
                                             action->fab(), page);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(scaffold);
    return scaffold;
}

}  // namespace

// ---- users -------------------------------------------------------------------------------------

UsersPage::UsersPage(Container& container, QWidget* parent) : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("usersPage"));
    // The noun starts with a space because the counter appends it straight to the number, as in "5
    // usuarios".
    m_body = new UsersListBody({QStringLiteral("Buscar por nombre, email o rol…"), QStringLiteral(" usuarios"),
                                QStringLiteral("people"), QStringLiteral("Aún no hay usuarios.\nCrea el primero.")});
    // An empty optional stands for a new user; a card passes its entity instead.
    auto* action = new UsersPrimaryAction(this, QStringLiteral("Nuevo usuario"), QStringLiteral("person_add"),
                                          [this] { openUserForm(std::nullopt); });
    // newButton() returns the bar button even at widths where the floating one is in sight.
    m_new = action->barButton();
    usersPageFrame(this, container, UsersTab::usuarios, m_body, action);
    UserListNotifier& users = m_container.read(userListProvider);
    connect(&users, &StateHolderBase::changed, this, &UsersPage::render);
    connect(m_body, &UsersListBody::queryChanged, this, &UsersPage::render);
    // This reads without a loading state, so the error stays on screen until the new answer
    // arrives.
    connect(m_body, &UsersListBody::retryRequested, this, [this] { m_container.read(userListProvider).invalidate(); });
    // The first render takes the state as it stands, since a list that is already loaded need not
    // send another change.
    render();
}

void UsersPage::render() {
    const auto& state = m_container.read(userListProvider).state();
    // Loading and failure return first, so value() below is reached only when neither holds.
    if (state.isLoading()) {
        m_body->showLoading();
        return;
    }
    if (state.hasError()) {
        m_body->showError(state.errorMessage());
        return;
    }
    QList<QWidget*> cards;
    // The cards are made without a parent; showCards adopts them and disposes of the previous set.
    for (const UserEntity& u : state.value()) {
        if (!userMatchesQuery(u, m_body->query())) continue;
        UsersEntityCard::Content content{userAvatarLetter(u.name), QString(), u.name, u.email, u.roleName, u.active};
        // The user is captured by copy, because a reload may replace the list while the card is
        // still alive.
        cards.append(new UsersEntityCard(content, [this, u] { openUserForm(u); }));
    }
    // The first argument is the unfiltered count, which lets the body tell an empty list from a
    // search without matches.
    m_body->showCards(int(state.value().size()), cards, ListPrimaryAction::listBottomPadding(this));
}

void UsersPage::openUserForm(std::optional<UserEntity> user) {
    // The flag is set at the start of runForm, which a QCoro task runs right away up to its first
    // suspension, so a second click already finds it set.
    if (m_formOpen) return;
    startDetached(runForm(QPointer<UsersPage>(this), &m_container, std::move(user)));
}

// Static, with a guarded page and a separate container pointer, so that the steps after the wait
// do not depend on the page being alive.
QCoro::Task<void> UsersPage::runForm(QPointer<UsersPage> page, Container* container, std::optional<UserEntity> user) {
    page->m_formOpen = true;
    auto task = openUserFormDialog(page, *container, std::move(user));
    co_await task;
    // Whatever happened in the dialog, the list is read again.
    container->read(userListProvider).invalidate();
    // The page may have gone while the dialog was open. The reload above does not need it, but the
    // flag and the signal do.
    if (!page) co_return;
    // Cleared before the signal, so that a listener of formClosed can open the next form at once.
    page->m_formOpen = false;
    Q_EMIT page->formClosed();
}

// ---- roles -------------------------------------------------------------------------------------

RolesPage::RolesPage(Container& container, QWidget* parent) : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("rolesPage"));
    m_body = new UsersListBody({QStringLiteral("Buscar por nombre o descripción…"), QStringLiteral(" roles"),
                                QStringLiteral("admin_panel_settings"),
                                QStringLiteral("Aún no hay roles.\nCrea el primero.")});
    auto* action = new UsersPrimaryAction(this, QStringLiteral("Nuevo rol"), QStringLiteral("add"),
                                          [this] { openRoleForm(std::nullopt); });
    m_new = action->barButton();
    usersPageFrame(this, container, UsersTab::roles, m_body, action);
    RoleListNotifier& roles = m_container.read(roleListProvider);
    connect(&roles, &StateHolderBase::changed, this, &RolesPage::render);
    connect(m_body, &UsersListBody::queryChanged, this, &RolesPage::render);
    connect(m_body, &UsersListBody::retryRequested, this, [this] { m_container.read(roleListProvider).invalidate(); });
    render();
}

void RolesPage::render() {
    const auto& state = m_container.read(roleListProvider).state();
    if (state.isLoading()) {
        m_body->showLoading();
        return;
    }
    if (state.hasError()) {
        m_body->showError(state.errorMessage());
        return;
    }
    QList<QWidget*> cards;
    for (const RoleEntity& r : state.value()) {
        if (!roleMatchesQuery(r, m_body->query())) continue;
        // The empty avatar text makes the card draw the icon instead, and the pill carries the
        // access summary where a user card shows the role name.
        UsersEntityCard::Content content{QString(), QStringLiteral("admin_panel_settings"), r.name, r.description,
                                         roleAccessSummary(r.permissions), r.active};
        cards.append(new UsersEntityCard(content, [this, r] { openRoleForm(r); }));
    }
    m_body->showCards(int(state.value().size()), cards, ListPrimaryAction::listBottomPadding(this));
}

void RolesPage::openRoleForm(std::optional<RoleEntity> role) {
    if (m_formOpen) return;
    startDetached(runForm(QPointer<RolesPage>(this), &m_container, std::move(role)));
}

QCoro::Task<void> RolesPage::runForm(QPointer<RolesPage> page, Container* container, std::optional<RoleEntity> role) {
    page->m_formOpen = true;
    auto task = openRoleFormDialog(page, *container, std::move(role));
    co_await task;
    // If a save through RoleCrudNotifier has a read still in flight, this one overtakes it and the
    // notifier drops the older answer.
    container->read(roleListProvider).invalidate();
    if (!page) co_return;
    page->m_formOpen = false;
    Q_EMIT page->formClosed();
}

// ---- routes ------------------------------------------------------------------------------------

namespace {

// A form shown as a routed page: closing it goes back, or to its list when nothing is below.
template <class Form>
QWidget* usersRoutedForm(Container* c, Form* form, const QString& listRoute) {
    // Queued: going back replaces this page, which must not die inside its own signal.
    QObject::connect(
        form, &Form::closeRequested, form,
        [c, listRoute](bool) {
            // The saved flag is not looked at: both outcomes leave the page in the same way.
            AppRouter& router = c->read(routerProvider);
            if (!router.pop()) router.go(listRoute);
        },
        Qt::QueuedConnection);
    return form;
}

}  // namespace

void registerUsersFeature(Container& container) {
    // The route builders keep this pointer, so the container has to outlive them.
    Container* c = &container;
    RouteTable& routes = container.read(routerProvider).routes();
    routes.setPage(QStringLiteral("/users"), [c](const RouteMatch&) -> QWidget* { return new UsersPage(*c); });
    routes.setPage(QStringLiteral("/users/roles"), [c](const RouteMatch&) -> QWidget* { return new RolesPage(*c); });
    // "/users/new" and "/users/roles" also fit the shape of "/users/:id", which is registered
    // after them.
    routes.setPage(QStringLiteral("/users/new"), [c](const RouteMatch&) -> QWidget* {
        return usersRoutedForm(c, new UserFormPage(*c, std::nullopt), QStringLiteral("/users"));
    });
    routes.setPage(QStringLiteral("/users/roles/new"), [c](const RouteMatch&) -> QWidget* {
        return usersRoutedForm(c, new RoleFormPage(*c, std::nullopt), QStringLiteral("/users/roles"));
    });
    // The entity comes along as the extra value; without one, or with a value of another type,
    // the router's error page shows.
    routes.setPage(QStringLiteral("/users/:id"), [c](const RouteMatch& m) -> QWidget* {
        // The id in the path is not looked up; the form needs the whole entity. Without this test,
        // value() on a type it cannot convert would give a default-constructed user and the form
        // would open on that.
        if (m.extra.metaType() != QMetaType::fromType<UserEntity>()) {
            return routerErrorPage(QStringLiteral("Esta página se abre desde su lista: ") + m.location);
        }
        return usersRoutedForm(c, new UserFormPage(*c, m.extra.value<UserEntity>()), QStringLiteral("/users"));
    });
    routes.setPage(QStringLiteral("/users/roles/:id"), [c](const RouteMatch& m) -> QWidget* {
        if (m.extra.metaType() != QMetaType::fromType<RoleEntity>()) {
            return routerErrorPage(QStringLiteral("Esta página se abre desde su lista: ") + m.location);
        }
        return usersRoutedForm(c, new RoleFormPage(*c, m.extra.value<RoleEntity>()), QStringLiteral("/users/roles"));
    });
}

}  // namespace palvenor
