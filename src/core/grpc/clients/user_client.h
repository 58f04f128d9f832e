/*
 * Declares the typed calls for users, roles and passwords on top of ServiceClient, which also
 * supplies the constructors. Requests are taken by value, so a caller can move one in or keep its
 * own copy for another attempt.
 */
#pragma once

#include "core/grpc/service_client.h"

#include "user.pb.h"

#include <qcoro/qcorotask.h>

namespace palvenor::api {

// Typed client of "user.UserService": users, roles and password changes of the signed-in user.
class UserServiceClient : public ServiceClient {
public:
    using ServiceClient::ServiceClient;

    QCoro::Task<::user::ListUsersResponse> listUsers(::user::ListUsersRequest request);
    // Create and update have separate reply types here, so their results are not interchangeable.
    QCoro::Task<::user::CreateUserResponse> createUser(::user::CreateUserRequest request);
    QCoro::Task<::user::UpdateUserResponse> updateUser(::user::UpdateUserRequest request);
    QCoro::Task<::user::ResetUserPasswordResponse> resetUserPassword(::user::ResetUserPasswordRequest request);
    QCoro::Task<::user::ListRolesResponse> listRoles(::user::ListRolesRequest request);
    QCoro::Task<::user::CreateRoleResponse> createRole(::user::CreateRoleRequest request);
    QCoro::Task<::user::UpdateRoleResponse> updateRole(::user::UpdateRoleRequest request);
    QCoro::Task<::user::RequestPasswordOtpResponse> requestPasswordOtp(::user::RequestPasswordOtpRequest request);
    // Independent of requestPasswordOtp as far as this class goes: no stored value links them.
    QCoro::Task<::user::ChangePasswordWithOtpResponse> changePasswordWithOtp(::user::ChangePasswordWithOtpRequest request);
};

}  // namespace palvenor::api
