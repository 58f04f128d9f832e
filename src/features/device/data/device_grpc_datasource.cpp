/*
 * Registers a terminal, moves it to another shop and lists the shops over gRPC, turning wire
 * messages into domain entities. Each call builds a client from the container's channel and a new
 * interceptor, awaits the reply and hands a GrpcError to one of the two throw functions, which
 * never return. The data sources keep only a reference to the container, so it must outlive them
 * and their running calls.
 */
#include "features/device/data/device_grpc_datasource.h"

#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/clients/device_client.h"
#include "core/grpc/clients/store_client.h"
#include "core/grpc/grpc_error.h"
#include "core/grpc/grpc_providers.h"
#include "core/grpc/reply_checks.h"
#include "features/device/domain/device_exceptions.h"

namespace palvenor {

namespace {

// An empty server message counts as none, so the user gets the fallback instead of a blank text.
QString serverMessageOr(const api::GrpcError& error, const QString& fallback) {
    return error.message().isEmpty() ? fallback : error.message();
}

QString unknownText(const api::GrpcError& error) {
    return serverMessageOr(error, QStringLiteral("Error desconocido (%1)").arg(error.code()));
}

}  // namespace

void throwDeviceError(const api::GrpcError& error, bool storeChange) {
    switch (error.code()) {
    case 6:
        throw DeviceAlreadyRegisteredException();
    case 14:
        throw DeviceUnavailableException();
    case 4:
        throw DeviceTimeoutException();
    case 9:
        // Code 9 means a blocked move only when the caller was changing the shop. From
        // registerDevice, which passes false, it leaves the switch and ends as an unknown device
        // error.
        if (storeChange) {
            throw DeviceStoreChangeBlockedException(
                serverMessageOr(error, QStringLiteral("El terminal tiene una caja abierta.")));
        }
        break;
    default:
        break;
    }
    throw UnknownDeviceException(unknownText(error));
}

void throwStoreError(const api::GrpcError& error) {
    switch (error.code()) {
    case 14:
        throw StoreUnavailableException();
    case 4:
        throw StoreTimeoutException();
    default:
        throw UnknownStoreException(unknownText(error));
    }
}

// The parameters are taken by value because the coroutine may suspend, and references to a
// caller's strings could dangle by then. The shop's name and address are not set here:
// DeviceRepositoryImpl fills them from the chosen shop.
QCoro::Task<DeviceInfoEntity> DeviceGrpcDatasource::registerDevice(QString certFingerprint, QString name, QString os,
                                                                   QString storeId) {
    ::device::RegisterDeviceRequest request;
    request.set_storeid(storeId.toStdString());
    request.set_name(name.toStdString());
    request.set_certfingerprint(certFingerprint.toStdString());
    request.set_os(os.toStdString());  // LastSeenAt is never sent
    api::DeviceServiceClient client(m_container.read(api::grpcChannelProvider),
                                    api::ApiKeyInterceptor::create(m_container));
    ::device::RegisterDeviceResponse reply;
    try {
        auto call = client.registerDevice(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& error) {
        throwDeviceError(error, false);
    }
    // The id is what makes this terminal registered; a record without one is no registration.
    if (QString::fromStdString(reply.id()).trimmed().isEmpty()) {
        // This is thrown outside the try block, so it reaches the caller as UnexpectedReply and
        // not as a device exception. An id of only blanks is refused too, while an accepted id is
        // kept exactly as sent, untrimmed.
        throw api::UnexpectedReply("RegisterDevice", "no device id");
    }
    DeviceInfoEntity record;
    record.id = QString::fromStdString(reply.id());
    record.storeId = QString::fromStdString(reply.storeid());
    record.name = QString::fromStdString(reply.name());
    record.certFingerprint = QString::fromStdString(reply.certfingerprint());
    record.active = reply.active();
    record.createdAt = QString::fromStdString(reply.createdat());
    // An unset protobuf string reads as empty, so an empty time leaves lastSeenAt without a value
    // instead of holding an empty text.
    if (!reply.lastseenat().empty()) record.lastSeenAt = QString::fromStdString(reply.lastseenat());
    record.os = QString::fromStdString(reply.os());
    record.environment = QStringLiteral("production");
    co_return record;
}

QCoro::Task<void> DeviceGrpcDatasource::updateDeviceStore(QString deviceId, QString storeId) {
    ::device::UpdateDeviceStoreRequest request;
    request.set_deviceid(deviceId.toStdString());
    request.set_storeid(storeId.toStdString());
    api::DeviceServiceClient client(m_container.read(api::grpcChannelProvider),
                                    api::ApiKeyInterceptor::create(m_container));
    try {
        auto call = client.updateDeviceStore(std::move(request));
        co_await call;  // the reply is not read
    } catch (const api::GrpcError& error) {
        // Passing true lets code 9 come out as the blocked shop change, with the server's reason
        // when it sent one. Returning without an exception is the only sign of success.
        throwDeviceError(error, true);
    }
}

QCoro::Task<QList<StoreEntity>> StoreGrpcDatasource::getStoresByOrg() {
    api::StoreServiceClient client(m_container.read(api::grpcChannelProvider),
                                   api::ApiKeyInterceptor::create(m_container));
    ::store::GetStoresByOrgResponse reply;
    try {
        auto call = client.getStoresByOrg(::store::GetStoresByOrgRequest());
        reply = co_await call;
    } catch (const api::GrpcError& error) {
        throwStoreError(error);
    }
    QList<StoreEntity> stores;
    // The reserved size is an upper bound, since entries without an id are skipped: five items
    // with one blank id give four shops. A reply without shops gives an empty list, not an error.
    stores.reserve(reply.stores_size());
    for (const ::store::StoreItem& item : reply.stores()) {
        // A shop without an id can be neither chosen nor stored: left out of the list.
        if (QString::fromStdString(item.id()).trimmed().isEmpty()) continue;
        StoreEntity store;
        store.id = QString::fromStdString(item.id());
        store.name = QString::fromStdString(item.name());
        store.address = QString::fromStdString(item.address());
        store.priceListId = QString::fromStdString(item.pricelistid());
        stores.append(std::move(store));  // commune and city are not read here
    }
    co_return stores;
}

// Both data sources are built on demand from the container that the factory receives, and they
// keep a reference to that same container for their later calls.
Provider<DeviceGrpcDatasource> deviceGrpcDatasourceProvider(
    "deviceGrpcDatasourceProvider", [](Container& c) { return std::make_shared<DeviceGrpcDatasource>(c); });
Provider<StoreGrpcDatasource> storeGrpcProvider("storeGrpcProvider",
                                                [](Container& c) { return std::make_shared<StoreGrpcDatasource>(c); });

}  // namespace palvenor
