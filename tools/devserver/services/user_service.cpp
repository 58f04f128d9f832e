// "user.UserService": the organisation's users and roles, kept in memory over the seed. The
// signed-in user's own password change (RequestPasswordOtp, ChangePasswordWithOtp) lives with
// the sign-in in auth_service.cpp, which proves accounts the same way.
//
// The server decides what a caller may do: these methods need a role that opens the users
// module's page (people or roles), whatever the program shows.

#include "password_hash.h"
#include "services/services.h"

#include "user.pb.h"

#include <QRandomGenerator>

#include <iterator>

namespace palvenor::devserver {

namespace {

constexpr int kUserMinPasswordLength = 8;

// Names, ids and e-mails pass through here before they are compared or stored, so " ana " and
// "ana" count as the same text. Passwords do not.
QString userText(const std::string& s) {
    return QString::fromStdString(s).trimmed();
}

// Keeps the first occurrence and the order of arrival: "s1", " s1", "", "s2" becomes "s1", "s2".
QStringList userTexts(const google::protobuf::RepeatedPtrField<std::string>& list) {
    QStringList out;
    for (const auto& s : list) {
        const QString t = QString::fromStdString(s).trimmed();
        if (!t.isEmpty() && !out.contains(t)) out.append(t);
    }
    return out;
}

// "ana@example.cl" shows as "a**@example.cl".
QString userMaskedEmail(const QString& email) {
    const int at = email.indexOf(QLatin1Char('@'));
    // Covers both a text without an @ (index -1) and one that starts with it (index 0); neither
    // has a first letter to show.
    if (at <= 0) return QStringLiteral("***");
    return email.left(1) + QString(qMax(at - 1, 2), QLatin1Char('*')) + email.mid(at);
}

// Ten characters without look-alikes (no 0/O, 1/l/I).
QString provisionalPassword() {
    static const QString alphabet = QStringLiteral("abcdefghjkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789");
    QString out;
    // The system generator draws from the operating system's secure source, which a password
    // needs. The upper bound is exclusive, so the index stays inside the alphabet.
    for (int i = 0; i < 10; ++i) out.append(alphabet.at(QRandomGenerator::system()->bounded(alphabet.size())));
    return out;
}

// Whether keys open a section the way the program reads them: none is everything; a module key
// alone opens its module; with some of its section keys only those.
bool keysOpen(const QStringList& keys, const QString& section) {
    if (keys.isEmpty()) return true;
    const QString module = section.section(QLatin1Char('.'), 0, 0);
    if (!keys.contains(module)) return false;
    bool limited = false;
    for (const QString& k : keys) {
        // The dot is part of the prefix so that a module whose name merely begins with the same
        // letters does not count as a section of this one.
        if (k.startsWith(module + QLatin1Char('.'))) limited = true;
    }
    return !limited || keys.contains(section);
}

// Each method takes the state's mutex first, then checks the caller with requireSection, then
// reads or changes the shared state. The private helpers take no lock themselves and rely on the
// calling method holding it. Changes are prepared on a copy, checked, and only then stored, so a
// call that throws leaves users and roles as they were.
class UserService : public Service {
public:
    UserService(ServiceHost& host, MethodRouter& router) : m_host(host) {
        router.bind("/user.UserService/ListUsers", this, &UserService::listUsers);
        router.bind("/user.UserService/CreateUser", this, &UserService::createUser);
        router.bind("/user.UserService/UpdateUser", this, &UserService::updateUser);
        router.bind("/user.UserService/ResetUserPassword", this, &UserService::resetUserPassword);
        router.bind("/user.UserService/ListRoles", this, &UserService::listRoles);
        router.bind("/user.UserService/CreateRole", this, &UserService::createRole);
        router.bind("/user.UserService/UpdateRole", this, &UserService::updateRole);
    }

    // The lock comes before the permission check because that check reads the same users and roles
    // that other calls may be changing.
    user::ListUsersResponse listUsers(const CallContext& context, const user::ListUsersRequest&) {
        std::lock_guard lock(m_host.state.mutex);
        requireSection(context, {QStringLiteral("users.people")});
        user::ListUsersResponse reply;
        for (const DemoUser& u : m_host.state.users) fillUser(*reply.add_users(), u);
        return reply;
    }

    user::CreateUserResponse createUser(const CallContext& context, const user::CreateUserRequest& request) {
        DemoState& state = m_host.state;
        std::lock_guard lock(state.mutex);
        requireSection(context, {QStringLiteral("users.people")});
        DemoUser u;
        u.id = DemoState::newId();
        u.name = userText(request.name());
        u.email = userText(request.email());
        // New accounts sign in with the e-mail. updateUser relies on the two being equal to decide
        // whether the user name should follow a later change of address.
        u.username = u.email;
        u.roleId = userText(request.roleid());
        u.storeIds = userTexts(request.storeids());
        // There is no stored record to leave out of the duplicate search yet, hence the null.
        checkUser(u, nullptr);
        const QString password = QString::fromStdString(request.password());
        // The password is taken as typed, with outer spaces counted: eight characters pass, seven
        // are refused. Only its hash is kept in the record.
        if (password.size() < kUserMinPasswordLength) {
            throw CallError(3, QStringLiteral("La contraseña debe tener al menos %1 caracteres.").arg(kUserMinPasswordLength));
        }
        u.passwordHash = hashPassword(password);
        state.users.push_back(u);
        m_host.console(QStringLiteral("user %1 created").arg(u.email));
        user::CreateUserResponse reply;
        reply.set_id(u.id.toStdString());
        return reply;
    }

    user::UpdateUserResponse updateUser(const CallContext& context, const user::UpdateUserRequest& request) {
        DemoState& state = m_host.state;
        std::lock_guard lock(state.mutex);
        requireSection(context, {QStringLiteral("users.people")});
        DemoUser* existing = state.findUser(userText(request.id()));
        if (!existing) throw CallError(5, QStringLiteral("Usuario no encontrado."));
        // Starting from the stored record keeps what the request does not carry, such as the
        // password hash and the last name.
        DemoUser next = *existing;
        next.name = userText(request.name());
        next.email = userText(request.email());
        next.roleId = userText(request.roleid());
        next.active = request.active();
        next.storeIds = userTexts(request.storeids());
        // The second argument must be the stored object and not the copy, since checkUser
        // recognises the user's own record by its address.
        checkUser(next, existing);
        // Without this, a caller could shut themselves out in the middle of their work, and with
        // nobody else holding the permission there would be no one left to undo it.
        if (existing->id == context.userId && !next.active) {
            throw CallError(9, QStringLiteral("No puedes desactivar tu propia cuenta."));
        }
        // The user name follows the e-mail when it was the e-mail.
        if (existing->username.compare(existing->email, Qt::CaseInsensitive) == 0) next.username = next.email;
        *existing = next;
        // Deactivation signs the user out everywhere. A changed role needs no such step for these
        // methods, because requireSection looks the role up again on each call.
        if (!existing->active) endSessions(existing->id);
        m_host.console(QStringLiteral("user %1 updated").arg(existing->email));
        return {};
    }

    user::ResetUserPasswordResponse resetUserPassword(const CallContext& context,
                                                      const user::ResetUserPasswordRequest& request) {
        DemoState& state = m_host.state;
        std::lock_guard lock(state.mutex);
        requireSection(context, {QStringLiteral("users.people")});
        DemoUser* u = state.findUser(userText(request.userid()));
        if (!u) throw CallError(5, QStringLiteral("Usuario no encontrado."));
        const QString password = provisionalPassword();
        // The old password stops working at once, and the flag marks the account as due for a new
        // one. Ending the sessions also signs out whoever was still using the old password,
        // including the caller when resetting their own account.
        u->passwordHash = hashPassword(password);
        u->forceChangePassword = true;
        endSessions(u->id);
        // In place of the e-mail: the demo has no mail server.
        m_host.console(QStringLiteral("provisional password for %1: %2").arg(u->email, password));
        user::ResetUserPasswordResponse reply;
        // The reply carries only the masked address; the provisional password itself is not in it.
        reply.set_maskedemail(userMaskedEmail(u->email).toStdString());
        return reply;
    }

    user::ListRolesResponse listRoles(const CallContext& context, const user::ListRolesRequest&) {
        std::lock_guard lock(m_host.state.mutex);
        // The user form lists the roles too.
        requireSection(context, {QStringLiteral("users.roles"), QStringLiteral("users.people")});
        user::ListRolesResponse reply;
        for (const DemoRole& r : m_host.state.roles) fillRole(*reply.add_roles(), r);
        return reply;
    }

    user::CreateRoleResponse createRole(const CallContext& context, const user::CreateRoleRequest& request) {
        DemoState& state = m_host.state;
        std::lock_guard lock(state.mutex);
        requireSection(context, {QStringLiteral("users.roles")});
        DemoRole r;
        r.id = DemoState::newId();
        r.name = userText(request.name());
        r.description = userText(request.description());
        // An empty list is stored as it is, and keysOpen reads that as access to everything, not
        // as access to nothing.
        r.permissions = permissionKeys(request.permissions());
        checkRole(r, nullptr);
        state.roles.push_back(r);
        m_host.console(QStringLiteral("role %1 created").arg(r.name));
        user::CreateRoleResponse reply;
        reply.set_id(r.id.toStdString());
        return reply;
    }

    user::UpdateRoleResponse updateRole(const CallContext& context, const user::UpdateRoleRequest& request) {
        DemoState& state = m_host.state;
        std::lock_guard lock(state.mutex);
        requireSection(context, {QStringLiteral("users.roles")});
        DemoRole* existing = state.findRole(userText(request.id()));
        if (!existing) throw CallError(5, QStringLiteral("Rol no encontrado."));
        DemoRole next = *existing;
        next.name = userText(request.name());
        next.description = userText(request.description());
        next.permissions = permissionKeys(request.permissions());
        // The stored role is passed so that saving it under its own name is not refused as a
        // duplicate.
        checkRole(next, existing);
        *existing = next;
        m_host.console(QStringLiteral("role %1 updated").arg(existing->name));
        return {};
    }

private:
    // Passes when the caller exists and is active, has an active role, and that role opens at
    // least one of the sections. Each other case ends in the same error, so the message does not
    // tell which condition failed. The state's mutex must already be held.
    void requireSection(const CallContext& context, const QStringList& sections) {
        const DemoUser* caller = m_host.state.findUser(context.userId);
        const DemoRole* role = caller ? m_host.state.findRole(caller->roleId) : nullptr;
        if (caller && caller->active && role && role->active) {
            for (const QString& s : sections) {
                if (keysOpen(role->permissions, s)) return;
            }
        }
        throw CallError(7, QStringLiteral("No tienes permiso para administrar usuarios."));
    }

    // Shared by create and update; existing is the stored record being replaced, or null for a new
    // user. An empty role id and an empty store list are accepted, but an id that is given must
    // belong to a known role or store.
    void checkUser(const DemoUser& u, const DemoUser* existing) {
        if (u.name.isEmpty()) throw CallError(3, QStringLiteral("El usuario necesita un nombre."));
        if (u.email.isEmpty()) throw CallError(3, QStringLiteral("El usuario necesita un correo o nombre de usuario."));
        if (!u.roleId.isEmpty() && !m_host.state.findRole(u.roleId)) {
            throw CallError(3, QStringLiteral("El rol elegido no existe."));
        }
        for (const QString& id : u.storeIds) {
            if (!m_host.state.findStore(id)) throw CallError(3, QStringLiteral("Una de las tiendas elegidas no existe."));
        }
        for (const DemoUser& other : m_host.state.users) {
            if (&other == existing) continue;
            // The new e-mail is compared with other users' e-mails and with their user names,
            // since the two can differ. If someone's user name is "caja1", no one else can take
            // "caja1" or "CAJA1" as e-mail.
            if (other.email.compare(u.email, Qt::CaseInsensitive) == 0 ||
                other.username.compare(u.email, Qt::CaseInsensitive) == 0) {
                throw CallError(6, QStringLiteral("Ya existe un usuario con ese correo o nombre de usuario."));
            }
        }
    }

    // Names are unique without regard to case, so "Cajero" and "cajero" cannot both exist.
    void checkRole(const DemoRole& r, const DemoRole* existing) {
        if (r.name.isEmpty()) throw CallError(3, QStringLiteral("El rol necesita un nombre."));
        for (const DemoRole& other : m_host.state.roles) {
            if (&other != existing && other.name.compare(r.name, Qt::CaseInsensitive) == 0) {
                throw CallError(6, QStringLiteral("Ya existe un rol con ese nombre."));
            }
        }
    }

    // Keys are lower-cased because keysOpen compares them exactly with section names written in
    // lower case. Only the module is read: " Users " becomes "users", and the operation sent with
    // it is not kept.
    static QStringList permissionKeys(const google::protobuf::RepeatedPtrField<user::Permission>& permissions) {
        QStringList keys;
        for (const auto& p : permissions) {
            const QString k = userText(p.module()).toLower();
            if (!k.isEmpty() && !keys.contains(k)) keys.append(k);
        }
        return keys;
    }

    void fillUser(user::UserItem& item, const DemoUser& u) const {
        item.set_id(u.id.toStdString());
        item.set_name(u.name.toStdString());
        item.set_email(u.email.toStdString());
        item.set_lastname(u.lastName.toStdString());
        // A role id that no longer finds a role is sent as empty id and name, so the client never
        // receives an id it cannot resolve in the role list.
        const DemoRole* role = m_host.state.findRole(u.roleId);
        item.set_roleid(role ? role->id.toStdString() : std::string());
        item.set_rolename(role ? role->name.toStdString() : std::string());
        item.set_active(u.active);
        for (const QString& id : u.storeIds) item.add_storeids(id.toStdString());
    }

    static void fillRole(user::RoleItem& item, const DemoRole& r) {
        item.set_id(r.id.toStdString());
        item.set_name(r.name.toStdString());
        item.set_description(r.description.toStdString());
        item.set_active(r.active);
        for (const QString& k : r.permissions) {
            auto* p = item.add_permissions();
            p->set_module(k.toStdString());
            // Stored keys carry no operation, so each one goes out as "view".
            p->set_operation("view");
        }
    }

    // A user may have several sessions, so the whole map is walked. Erasing invalidates the
    // current iterator, which is why the loop continues from the one that erase returns.
    void endSessions(const QString& userId) {
        auto& sessions = m_host.state.sessions;
        for (auto it = sessions.begin(); it != sessions.end();) {
            it = it->second == userId ? sessions.erase(it) : std::next(it);
        }
    }

    ServiceHost& m_host;
};

}  // namespace

// Building the object binds its routes to it, so the caller must keep it for as long as the router
// serves calls.
std::unique_ptr<Service> makeUserService(ServiceHost& host, MethodRouter& router) {
    return std::make_unique<UserService>(host, router);
}

}  // namespace palvenor::devserver
