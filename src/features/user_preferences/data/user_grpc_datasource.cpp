#include "features/user_preferences/data/user_grpc_datasource.h"

#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/clients/user_client.h"
#include "core/grpc/grpc_error.h"
#include "core/grpc/grpc_providers.h"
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

void throwUserError(const api::GrpcError& error) {
    const QString& message = error.message();
    switch (error.code()) {
    case 5:
        throw UserNotFoundException(QStringLiteral("Usuario no encontrado."));
    case 6:
        throw UserConflictException(orDefault(message, QStringLiteral("Conflicto al guardar.")));
    case 14:
        throw UserUnavailableException(QStringLiteral("No se pudo conectar con el servidor."));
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

QCoro::Task<PasswordOtpEntity> UserGrpcDatasource::requestPasswordOtp() {
    ::user::RequestPasswordOtpResponse reply;
    try {
        auto client = makeClient(m_container);
        auto task = client.requestPasswordOtp(::user::RequestPasswordOtpRequest());
        reply = co_await task;
    } catch (const api::GrpcError& e) {
        throwUserError(e);
    }
    co_return PasswordOtpEntity{QString::fromStdString(reply.maskedemail()),
                                std::chrono::seconds(reply.expiresinseconds()),
                                std::chrono::seconds(reply.resendinseconds())};
}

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
