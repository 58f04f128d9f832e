/*
 * Sends the terminal's registration and its change of shop as two separate unary calls; neither
 * method triggers the other, so any order between them is up to the caller.
 */
#include "core/grpc/clients/device_client.h"

#include <utility>

namespace palvenor::api {

QCoro::Task<::device::RegisterDeviceResponse> DeviceServiceClient::registerDevice(::device::RegisterDeviceRequest request) {
    return unary<::device::RegisterDeviceResponse>("/device.DeviceService/RegisterDevice", std::move(request));
}

QCoro::Task<::device::UpdateDeviceStoreResponse> DeviceServiceClient::updateDeviceStore(::device::UpdateDeviceStoreRequest request) {
    return unary<::device::UpdateDeviceStoreResponse>("/device.DeviceService/UpdateDeviceStore", std::move(request));
}

}  // namespace palvenor::api
