/*
 * Turns each upload struct into its protobuf request, sends it and translates the errors that the
 * upload handles apart. The three operations follow the same path: fill the request, build a
 * client with makeShiftClient(), await the call and pass a GrpcError to throwShiftError(). Other
 * exceptions leave unchanged.
 */
#include "features/cash/data/shift_grpc_datasource.h"

#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/clients/shift_client.h"
#include "core/grpc/grpc_error.h"
#include "core/grpc/grpc_providers.h"

namespace palvenor {

namespace {

// The timeout is set as the client's default option, so it covers the single call each client is
// built for.
api::ShiftServiceClient makeShiftClient(Container& container, std::chrono::milliseconds timeout) {
    api::CallOptions defaults;
    defaults.timeout = timeout;
    return api::ShiftServiceClient(container.read(api::grpcChannelProvider), api::ApiKeyInterceptor::create(container),
                                   std::move(defaults));
}

// Never returns, which lets openShift() use its reply after the try block without a further check.
// Status 14, for example, takes the default branch and leaves as the same GrpcError.
[[noreturn]] void throwShiftError(const api::GrpcError& error) {
    switch (error.code()) {
    case 6:
        throw CashSessionConflictException(error.message());
    case 5:
        throw CashSessionNotFoundException(error.message());
    case 9:
        throw CashSessionNotSyncedException(error.message());
    default:
        throw error;
    }
}

}  // namespace

// 09:30 at UTC-5 becomes "...T14:30:00.000Z". The conversion to UTC must come first, because the
// format writes "Z" only for a UTC time.
QString shiftWireTime(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// The localId sent here is the key that later movements and the close use to name the shift; the
// returned server id is not part of their requests.
QCoro::Task<QString> ShiftGrpcDatasource::openShift(ShiftOpeningUpload opening) {
    ::shift::OpenShiftRequest request;
    request.set_deviceid(opening.deviceId.toStdString());
    request.set_openingcashcents(opening.openingCashCents);
    request.set_notes(opening.notes.toStdString());
    request.set_localid(opening.localId.toStdString());
    request.set_openedat(shiftWireTime(opening.openedAt).toStdString());
    auto client = makeShiftClient(m_container, m_timeout);
    ::shift::ShiftResponse reply;
    try {
        auto call = client.openShift(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& error) {
        throwShiftError(error);
    }
    // An unset protobuf message or string reads as its empty default, so an answer without a shift
    // gives "" and does not fail.
    co_return QString::fromStdString(reply.shift().id());
}

QCoro::Task<void> ShiftGrpcDatasource::registerMovement(ShiftMovementUpload movement) {
    ::shift::RegisterCashMovementRequest request;
    // localid is the movement's own id, while shiftlocalid names the shift it belongs to.
    request.set_localid(movement.localId.toStdString());
    request.set_shiftlocalid(movement.shiftLocalId.toStdString());
    request.set_kind(movement.kind.toStdString());
    request.set_amountcents(movement.amountCents);
    request.set_reason(movement.reason.toStdString());
    request.set_notes(movement.notes.toStdString());
    request.set_createdat(shiftWireTime(movement.createdAt).toStdString());
    auto client = makeShiftClient(m_container, m_timeout);
    try {
        auto call = client.registerCashMovement(std::move(request));
        co_await call;
    } catch (const api::GrpcError& error) {
        throwShiftError(error);
    }
}

QCoro::Task<void> ShiftGrpcDatasource::closeShift(ShiftClosingUpload closing) {
    ::shift::CloseShiftRequest request;
    // The counted cash travels as closingcashcents; the expected cash and the difference are sent
    // as stored, not recomputed here.
    request.set_closingcashcents(closing.countedCashCents);
    request.set_notes(closing.notes.toStdString());
    request.set_localid(closing.localId.toStdString());
    request.set_closedat(shiftWireTime(closing.closedAt).toStdString());
    request.set_expectedcashcents(closing.expectedCashCents);
    request.set_differencecents(closing.differenceCents);
    auto client = makeShiftClient(m_container, m_timeout);
    try {
        auto call = client.closeShift(std::move(request));
        co_await call;
    } catch (const api::GrpcError& error) {
        throwShiftError(error);
    }
}

Provider<ShiftGrpcDatasource> shiftGrpcDatasourceProvider(
    "shiftGrpcDatasourceProvider", [](Container& c) { return std::make_shared<ShiftGrpcDatasource>(c); });

}  // namespace palvenor
