/*
 * Carries user and role requests over gRPC and maps between the app's entities and the protobuf
 * messages. The calls share one path: fill the request, make a client, await the reply, then
 * return entities, an id or nothing. A GrpcError is caught on the spot and thrown again as a user
 * exception by throwUserError; the password reset goes through its own mapper first. Nothing is
 * kept between calls except the container reference.
 */
#include "features/user_preferences/data/user_grpc_datasource.h"

#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/clients/user_client.h"
#include "core/grpc/grpc_error.h"
#include "core/grpc/grpc_providers.h"
#include "core/grpc/wire_text.h"
#include "features/user_preferences/domain/user_exceptions.h"

namespace palvenor {

namespace {

api::UserServiceClient makeClient(Container& container) {
    return api::UserServiceClient(container.read(api::grpcChannelProvider), api::ApiKeyInterceptor::create(container));
}

QString orDefault(const QString& message, const QString& fallback) {
    return message.isEmpty() ? fallback : message;
}

}  // namespace

// Sorts gRPC status codes into the exceptions that callers handle. Every branch throws, so a catch
// block that calls this never falls through to the code after it. Not found (5) and unavailable
// (14) get a fixed text and lose the server's message; the others keep it unless it is empty, so
// code 13 without a message reads "Error desconocido (13)".
void throwUserError(const api::GrpcError& error) {
    const QString& message = error.message();
    switch (error.code()) {
    case 5:
        throw UserNotFoundException(QStringLiteral("Usuario no encontrado."));
    case 6:
        throw UserConflictException(orDefault(message, QStringLiteral("Conflicto al guardar.")));
    case 14:
        throw UserUnavailableException(QStringLiteral("No se pudo conectar con el servidor."));
    // Invalid argument, permission denied, resource exhausted and failed precondition share this
    // exception for the user and role calls too, not just for those that deal with a mailed code.
    case 3:
    case 7:
    case 8:
    case 9:
        throw UserOtpException(orDefault(message, QStringLiteral("No se pudo completar la operación.")));
    default:
        throw UnknownUserException(orDefault(message, QStringLiteral("Error desconocido (%1)").arg(error.code())));
    }
}

Provider<UserGrpcDatasource> userGrpcDatasourceProvider("userGrpcDatasourceProvider", [](Container& c) {
    return std::make_shared<UserGrpcDatasource>(c);
});

namespace {

UserEntity userFromItem(const ::user::UserItem& item) {
    UserEntity u;
    u.id = api::text(item.id());
    u.name = api::text(item.name());
    u.email = api::text(item.email());
    u.roleId = api::text(item.roleid());
    u.roleName = api::text(item.rolename());
    u.active = item.active();
    u.storeIds = api::texts(item.storeids());
    return u;
}

RoleEntity roleFromItem(const ::user::RoleItem& item) {
    RoleEntity r;
    r.id = api::text(item.id());
    r.name = api::text(item.name());
    r.description = api::text(item.description());
    r.active = item.active();
    for (const auto& p : item.permissions()) r.permissions.append(PermissionEntity{api::text(p.module()), api::text(p.operation())});
    return r;
}

// A template because the create and update requests are separate generated types that both have
// add_permissions. It appends, so it expects a request whose list is still empty; the returned
// pointer belongs to the request.
template <class Message>
void addUserPermissions(Message& request, const QList<PermissionEntity>& permissions) {
    for (const PermissionEntity& p : permissions) {
        auto* out = request.add_permissions();
        out->set_module(api::wire(p.module));
        out->set_operation(api::wire(p.operation));
    }
}

template <class Field>
void addUserStoreIds(Field* field, const QStringList& ids) {
    for (const QString& id : ids) field->Add(api::wire(id));
}

}  // namespace

// The message has to be looked at before throwUserError, which would replace it for status 14. "No
// se pudo enviar el correo" is passed on, while "Connection refused" becomes the fixed connection
// text. The search is case-sensitive, so "Correo" alone does not match.
void throwResetUserPasswordError(const api::GrpcError& error) {
    // The server could not send the mail: its own words say so better than "no connection".
    if (error.code() == 14 && error.message().contains(QStringLiteral("correo"))) {
        throw UserOtpException(error.message());
    }
    throwUserError(error);
}

QCoro::Task<QList<UserEntity>> UserGrpcDatasource::listUsers() {
    ::user::ListUsersResponse reply;
    // The reply is declared outside the try so it can be read afterwards. As throwUserError always
    // throws, the mapping below runs only with a reply that has arrived.
    try {
        // Client and task are locals of the coroutine, so they live on while the call is
        // suspended.
        auto client = makeClient(m_container);
        auto task = client.listUsers(::user::ListUsersRequest());
        reply = co_await task;
    } catch (const api::GrpcError& e) {
        throwUserError(e);
    }
    QList<UserEntity> users;
    users.reserve(reply.users_size());
    for (const auto& item : reply.users()) users.append(userFromItem(item));
    co_return users;
}

QCoro::Task<QString> UserGrpcDatasource::createUser(QString name, QString email, QString password, QString roleId,
                                                    QStringList storeIds) {
    ::user::CreateUserRequest request;
    request.set_name(api::wire(name));
    request.set_email(api::wire(email));
    request.set_password(api::wire(password));
    request.set_roleid(api::wire(roleId));
    addUserStoreIds(request.mutable_storeids(), storeIds);
    ::user::CreateUserResponse reply;
    try {
        auto client = makeClient(m_container);
        // The request is moved out here and must not be read afterwards.
        auto task = client.createUser(std::move(request));
        reply = co_await task;
    } catch (const api::GrpcError& e) {
        throwUserError(e);
    }
    co_return api::text(reply.id());
}

// No field can be marked as unchanged: name, e-mail, role, active flag and stores all go out, so a
// caller must pass the present values of those it does not mean to change.
QCoro::Task<void> UserGrpcDatasource::updateUser(QString id, QString name, QString email, QString roleId, bool active,
                                                 QStringList storeIds) {
    ::user::UpdateUserRequest request;
    request.set_id(api::wire(id));
    request.set_name(api::wire(name));
    request.set_email(api::wire(email));
    request.set_roleid(api::wire(roleId));
    request.set_active(active);
    addUserStoreIds(request.mutable_storeids(), storeIds);
    try {
        auto client = makeClient(m_container);
        auto task = client.updateUser(std::move(request));
        co_await task;
    } catch (const api::GrpcError& e) {
        throwUserError(e);
    }
}

QCoro::Task<QString> UserGrpcDatasource::resetUserPassword(QString userId) {
    ::user::ResetUserPasswordRequest request;
    request.set_userid(api::wire(userId));
    ::user::ResetUserPasswordResponse reply;
    try {
        auto client = makeClient(m_container);
        auto task = client.resetUserPassword(std::move(request));
        reply = co_await task;
    } catch (const api::GrpcError& e) {
        throwResetUserPasswordError(e);
    }
    co_return api::text(reply.maskedemail());
}

QCoro::Task<QList<RoleEntity>> UserGrpcDatasource::listRoles() {
    ::user::ListRolesResponse reply;
    try {
        auto client = makeClient(m_container);
        auto task = client.listRoles(::user::ListRolesRequest());
        reply = co_await task;
    } catch (const api::GrpcError& e) {
        throwUserError(e);
    }
    // Roles keep the order of the reply, and inactive ones are not left out; filtering is up to
    // the caller.
    QList<RoleEntity> roles;
    roles.reserve(reply.roles_size());
    for (const auto& item : reply.roles()) roles.append(roleFromItem(item));
    co_return roles;
}

// Permissions travel as pairs of module and operation, in the order given and with duplicates
// kept.
QCoro::Task<QString> UserGrpcDatasource::createRole(QString name, QString description,
                                                    QList<PermissionEntity> permissions) {
    ::user::CreateRoleRequest request;
    request.set_name(api::wire(name));
    request.set_description(api::wire(description));
    addUserPermissions(request, permissions);
    ::user::CreateRoleResponse reply;
    try {
        auto client = makeClient(m_container);
        auto task = client.createRole(std::move(request));
        reply = co_await task;
    } catch (const api::GrpcError& e) {
        throwUserError(e);
    }
    co_return api::text(reply.id());
}

// As with users, the whole role goes out. The permission list is the full one wanted, not just the
// additions, since this method does not merge it with what the role already has.
QCoro::Task<void> UserGrpcDatasource::updateRole(QString id, QString name, QString description,
                                                 QList<PermissionEntity> permissions) {
    ::user::UpdateRoleRequest request;
    request.set_id(api::wire(id));
    request.set_name(api::wire(name));
    request.set_description(api::wire(description));
    addUserPermissions(request, permissions);
    try {
        auto client = makeClient(m_container);
        auto task = client.updateRole(std::move(request));
        co_await task;
    } catch (const api::GrpcError& e) {
        throwUserError(e);
    }
}

QCoro::Task<PasswordOtpEntity> UserGrpcDatasource::requestPasswordOtp() {
    ::user::RequestPasswordOtpResponse reply;
    try {
        auto client = makeClient(m_container);
        auto task = client.requestPasswordOtp(::user::RequestPasswordOtpRequest());
        reply = co_await task;
    } catch (const api::GrpcError& e) {
        throwUserError(e);
    }
    // Both times arrive as plain numbers of seconds and leave as durations: 300 becomes five
    // minutes, and callers need not know the unit.
    co_return PasswordOtpEntity{QString::fromStdString(reply.maskedemail()),
                                std::chrono::seconds(reply.expiresinseconds()),
                                std::chrono::seconds(reply.resendinseconds())};
}

// The code is handled as text, so 012345 keeps its leading zero. A refusal with status 3, 7, 8 or
// 9 surfaces as UserOtpException, with the server's message when it has one.
QCoro::Task<void> UserGrpcDatasource::changePasswordWithOtp(QString otpCode, QString newPassword) {
    ::user::ChangePasswordWithOtpRequest request;
    request.set_otpcode(otpCode.toStdString());
    request.set_newpassword(newPassword.toStdString());
    try {
        auto client = makeClient(m_container);
        auto task = client.changePasswordWithOtp(std::move(request));
        co_await task;
    } catch (const api::GrpcError& e) {
        throwUserError(e);
    }
}

}  // namespace palvenor
