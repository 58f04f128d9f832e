#pragma once

#include "features/users/domain/user_entities.h"

#include <QList>
#include <QMetaType>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QPushButton;

namespace palvenor {

class Container;
class UsersListBody;
class UsersModuleScaffold;

// The page of "/users": the organisation's users, searched by name, e-mail or role; a card opens
// the user form in a dialog, and the list reloads when the dialog closes.
class UsersPage : public QWidget {
    Q_OBJECT
public:
    explicit UsersPage(Container& container, QWidget* parent = nullptr);

    UsersListBody* body() const { return m_body; }
    QPushButton* newButton() const { return m_new; }
    void openUserForm(std::optional<UserEntity> user);

Q_SIGNALS:
    void formClosed();

private:
    void render();
    static QCoro::Task<void> runForm(QPointer<UsersPage> page, Container* container, std::optional<UserEntity> user);

    Container& m_container;
    UsersListBody* m_body;
    QPushButton* m_new = nullptr;
    bool m_formOpen = false;
};

// The page of "/users/roles": the roles, searched by name or description; a card opens the role
// form in a dialog, and the list reloads when the dialog closes.
class RolesPage : public QWidget {
    Q_OBJECT
public:
    explicit RolesPage(Container& container, QWidget* parent = nullptr);

    UsersListBody* body() const { return m_body; }
    QPushButton* newButton() const { return m_new; }
    void openRoleForm(std::optional<RoleEntity> role);

Q_SIGNALS:
    void formClosed();

private:
    void render();
    static QCoro::Task<void> runForm(QPointer<RolesPage> page, Container* container, std::optional<RoleEntity> role);

    Container& m_container;
    UsersListBody* m_body;
    QPushButton* m_new = nullptr;
    bool m_formOpen = false;
};

// True when the lower-cased query is in the lower-cased name, e-mail or role name (an empty
// query matches every user).
bool userMatchesQuery(const UserEntity& user, const QString& query);
// The same over a role's name and description.
bool roleMatchesQuery(const RoleEntity& role, const QString& query);

// Puts the users pages and forms on their routes.
void registerUsersFeature(Container& container);

}  // namespace palvenor

Q_DECLARE_METATYPE(palvenor::UserEntity)
Q_DECLARE_METATYPE(palvenor::RoleEntity)
