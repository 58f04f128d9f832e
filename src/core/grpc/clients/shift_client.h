#pragma once

#include "core/grpc/service_client.h"

#include "shift.pb.h"

#include <qcoro/qcorotask.h>

namespace palvenor::api {

// Typed client of "shift.ShiftService": cash shifts recorded on the terminal: opening, cash movements and closing.
class ShiftServiceClient : public ServiceClient {
public:
    using ServiceClient::ServiceClient;

    QCoro::Task<::shift::ShiftResponse> openShift(::shift::OpenShiftRequest request);
    QCoro::Task<::shift::ShiftResponse> closeShift(::shift::CloseShiftRequest request);
    QCoro::Task<::shift::CashMovementResponse> registerCashMovement(::shift::RegisterCashMovementRequest request);
};

}  // namespace palvenor::api
