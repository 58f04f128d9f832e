// "device.DeviceService": registering a terminal in a shop and moving it to another one.

#include "services/services.h"

#include "device.pb.h"

namespace palvenor::devserver {

namespace {

// Both handlers work directly on the shared demo state and hold its mutex from the first look-up
// to the finished reply, because they keep a pointer to a device record in between.
class DeviceService : public Service {
public:
    DeviceService(ServiceHost& host, MethodRouter& router) : m_host(host) {
        router.bind("/device.DeviceService/RegisterDevice", this, &DeviceService::registerDevice);
        router.bind("/device.DeviceService/UpdateDeviceStore", this, &DeviceService::updateDeviceStore);
    }

    // Adds a device record or refreshes the one with the same certificate fingerprint. The shop
    // and the name are checked before anything is written, so a refused call leaves the state as
    // it was.
    device::RegisterDeviceResponse registerDevice(const CallContext&, const device::RegisterDeviceRequest& request) {
        DemoState& state = m_host.state;
        std::lock_guard lock(state.mutex);
        const QString storeId = str(request.storeid());
        if (!state.findStore(storeId)) throw CallError(5, QStringLiteral("La sucursal no existe."));
        const QString name = str(request.name());
        if (name.isEmpty()) throw CallError(3, QStringLiteral("El terminal necesita un nombre."));
        const QString fingerprint = str(request.certfingerprint());

        // The same machine registering again (a reinstall) keeps its record.
        DemoDevice* device = nullptr;
        for (auto& d : state.devices) {
            // An empty fingerprint matches nothing, so terminals that send none each get a new
            // record instead of sharing one.
            if (!fingerprint.isEmpty() && d.fingerprint == fingerprint) device = &d;
        }
        const QString now = DemoState::nowIso();
        if (!device) {
            state.devices.push_back({});
            // The pointer is taken after the push, so it refers to the stored element and the
            // assignments below change the state itself.
            device = &state.devices.back();
            device->id = DemoState::newId();
            device->createdAt = now;
            device->fingerprint = fingerprint;
        }
        // From here new and known devices are treated alike: shop, name and system take the
        // request's values, and an inactive device becomes active again. The id, creation time and
        // fingerprint of a known device stay.
        device->storeId = storeId;
        device->name = name;
        device->os = str(request.os());
        device->lastSeenAt = now;
        device->active = true;
        m_host.console(QStringLiteral("terminal \"%1\" registered").arg(name));

        device::RegisterDeviceResponse reply;
        reply.set_id(device->id.toStdString());
        reply.set_storeid(device->storeId.toStdString());
        reply.set_name(device->name.toStdString());
        reply.set_certfingerprint(device->fingerprint.toStdString());
        reply.set_active(device->active);
        reply.set_createdat(device->createdAt.toStdString());
        reply.set_lastseenat(device->lastSeenAt.toStdString());
        reply.set_os(device->os.toStdString());
        return reply;
    }

    device::UpdateDeviceStoreResponse updateDeviceStore(const CallContext&,
                                                        const device::UpdateDeviceStoreRequest& request) {
        DemoState& state = m_host.state;
        std::lock_guard lock(state.mutex);
        // The device is looked up before the shop, so a request with both unknown reports the
        // device. Either failure throws before the record is touched.
        DemoDevice* device = state.findDevice(str(request.deviceid()));
        if (!device) throw CallError(5, QStringLiteral("El terminal no está registrado."));
        if (!state.findStore(str(request.storeid()))) throw CallError(5, QStringLiteral("La sucursal no existe."));
        // Only the shop changes; the last-seen time, name and active flag stay as they were.
        device->storeId = str(request.storeid());
        device::UpdateDeviceStoreResponse reply;
        reply.set_deviceid(device->id.toStdString());
        reply.set_storeid(device->storeId.toStdString());
        return reply;
    }

private:
    ServiceHost& m_host;
};

}  // namespace

std::unique_ptr<Service> makeDeviceService(ServiceHost& host, MethodRouter& router) {
    return std::make_unique<DeviceService>(host, router);
}

}  // namespace palvenor::devserver
