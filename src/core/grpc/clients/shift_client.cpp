#include "core/grpc/clients/shift_client.h"

#include <utility>

namespace palvenor::api {

QCoro::Task<::shift::ShiftResponse> ShiftServiceClient::openShift(::shift::OpenShiftRequest request) {
    return unary<::shift::ShiftResponse>("/shift.ShiftService/OpenShift", std::move(request));
}

QCoro::Task<::shift::ShiftResponse> ShiftServiceClient::closeShift(::shift::CloseShiftRequest request) {
    return unary<::shift::ShiftResponse>("/shift.ShiftService/CloseShift", std::move(request));
}

QCoro::Task<::shift::CashMovementResponse> ShiftServiceClient::registerCashMovement(::shift::RegisterCashMovementRequest request) {
    return unary<::shift::CashMovementResponse>("/shift.ShiftService/RegisterCashMovement", std::move(request));
}

}  // namespace palvenor::api
