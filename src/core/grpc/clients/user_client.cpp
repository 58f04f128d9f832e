/*
 * User, role and password operations are sent as unary calls, with the reply type fixed by the
 * template argument and the RPC chosen by the path. The methods share no state and enforce no
 * order among themselves, so any sequence between calls is up to the caller. Each returns the task
 * of unary() directly.
 */
#include "core/grpc/clients/user_client.h"

#include <utility>

namespace palvenor::api {

QCoro::Task<::user::ListUsersResponse> UserServiceClient::listUsers(::user::ListUsersRequest request) {
    // The leading slash, package, service and method form the full gRPC path; a misspelt part
    // shows up only when the call is made.
    return unary<::user::ListUsersResponse>("/user.UserService/ListUsers", std::move(request));
}

QCoro::Task<::user::CreateUserResponse> UserServiceClient::createUser(::user::CreateUserRequest request) {
    return unary<::user::CreateUserResponse>("/user.UserService/CreateUser", std::move(request));
}

QCoro::Task<::user::UpdateUserResponse> UserServiceClient::updateUser(::user::UpdateUserRequest request) {
    return unary<::user::UpdateUserResponse>("/user.UserService/UpdateUser", std::move(request));
}

QCoro::Task<::user::ResetUserPasswordResponse> UserServiceClient::resetUserPassword(::user::ResetUserPasswordRequest request) {
    return unary<::user::ResetUserPasswordResponse>("/user.UserService/ResetUserPassword", std::move(request));
}

QCoro::Task<::user::ListRolesResponse> UserServiceClient::listRoles(::user::ListRolesRequest request) {
    return unary<::user::ListRolesResponse>("/user.UserService/ListRoles", std::move(request));
}

QCoro::Task<::user::CreateRoleResponse> UserServiceClient::createRole(::user::CreateRoleRequest request) {
    return unary<::user::CreateRoleResponse>("/user.UserService/CreateRole", std::move(request));
}

QCoro::Task<::user::UpdateRoleResponse> UserServiceClient::updateRole(::user::UpdateRoleRequest request) {
    return unary<::user::UpdateRoleResponse>("/user.UserService/UpdateRole", std::move(request));
}

QCoro::Task<::user::RequestPasswordOtpResponse> UserServiceClient::requestPasswordOtp(::user::RequestPasswordOtpRequest request) {
    // Nothing from this reply is remembered by the client.
    return unary<::user::RequestPasswordOtpResponse>("/user.UserService/RequestPasswordOtp", std::move(request));
}

QCoro::Task<::user::ChangePasswordWithOtpResponse> UserServiceClient::changePasswordWithOtp(::user::ChangePasswordWithOtpRequest request) {
    // Whatever this change needs from the earlier OTP step must already be in the request the
    // caller built.
    return unary<::user::ChangePasswordWithOtpResponse>("/user.UserService/ChangePasswordWithOtp", std::move(request));
}

}  // namespace palvenor::api
