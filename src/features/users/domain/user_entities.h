#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace palvenor {

// A user of the organisation as the server lists it.
struct UserEntity {
    QString id;
    QString name;
    QString email;     // the e-mail or user name the user signs in with
    QString roleId;    // "" when the user has no role
    QString roleName;  // "" when the user has no role
    bool active = true;
    QStringList storeIds;  // empty: no limit, every shop of the organisation

    bool operator==(const UserEntity&) const = default;
};

// One permission key of a role: a module key ("catalog") or a section key ("catalog.products").
// The operation is always "view" and nobody reads it.
struct PermissionEntity {
    QString module;
    QString operation = QStringLiteral("view");

    bool operator==(const PermissionEntity&) const = default;
};

// A role and the keys it grants, in the server's order. An empty list restricts nothing.
struct RoleEntity {
    QString id;
    QString name;
    QString description;
    bool active = true;
    QList<PermissionEntity> permissions;

    bool operator==(const RoleEntity&) const = default;
};

}  // namespace palvenor
