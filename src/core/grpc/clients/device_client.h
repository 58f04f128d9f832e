#pragma once

#include "core/grpc/service_client.h"

#include "device.pb.h"

#include <qcoro/qcorotask.h>

namespace palvenor::api {

// Typed client of "device.DeviceService": terminal registration and moving a terminal to another shop.
class DeviceServiceClient : public ServiceClient {
public:
    using ServiceClient::ServiceClient;

    QCoro::Task<::device::RegisterDeviceResponse> registerDevice(::device::RegisterDeviceRequest request);
    QCoro::Task<::device::UpdateDeviceStoreResponse> updateDeviceStore(::device::UpdateDeviceStoreRequest request);
};

}  // namespace palvenor::api
