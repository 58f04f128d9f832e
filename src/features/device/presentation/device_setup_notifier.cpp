#include "features/device/presentation/device_setup_notifier.h"

#include "core/async/tasks.h"
#include "core/diagnostics/app_logger.h"
#include "core/services/sync_runner.h"
#include "database/database_errors.h"
#include "features/auth/domain/session_notifier.h"
#include "features/device/data/device_repository_impl.h"
#include "features/device/domain/device_exceptions.h"
#include "features/device/domain/device_info_provider.h"
#include "features/device/domain/store_switcher.h"
#include "platform/machine_fingerprint.h"

#include <QPointer>

namespace palvenor {

namespace {
const QString kTag = QStringLiteral("device");

// The pull reports its own outcome; whatever it raises later is dropped here.
QCoro::Task<void> ignoreOutcome(QCoro::Task<void> pull) {
    try {
        co_await pull;
    } catch (...) {
    }
}

// A failure of the local database says which; anything else is unexpected.
QString registrationFailure(std::exception_ptr error) {
    if (db::isBusyError(error)) {
        return QStringLiteral("No se registró el dispositivo: la base de datos local estaba ocupada. Intenta de nuevo.");
    }
    try {
        std::rethrow_exception(error);
    } catch (const db::NotWritableDatabaseError&) {
        return QStringLiteral("No se registró el dispositivo: la base de datos local no se puede escribir.");
    } catch (...) {
    }
    return QStringLiteral("Error inesperado al registrar el dispositivo.");
}
}

DeviceSetupNotifier::DeviceSetupNotifier(Container& container, QObject* parent)
    : StateHolder<DeviceSetupState>(DeviceSetupLoadingStores{}, parent), m_container(container) {}

QCoro::Task<void> DeviceSetupNotifier::loadStores(QString /*orgId*/) {
    QPointer<DeviceSetupNotifier> self(this);
    setState(DeviceSetupLoadingStores{});
    Container& container = m_container;  // outlives this holder
    auto getStores = container.readShared(getStoresProvider);
    DeviceSetupState next;
    try {
        auto call = (*getStores)();
        QList<StoreEntity> stores = co_await call;  // not inside a braced initialiser (GCC 12)
        // A terminal goes to a shop its user works in, as the shop picker offers.
        const AuthSessionPtr session = container.read(sessionProvider).session();
        if (session) stores = storesPermittedTo(stores, session->storeIds());
        next = DeviceSetupReady{std::move(stores)};
    } catch (const StoreException& e) {
        next = DeviceSetupFailure{std::nullopt, e.message()};
    } catch (...) {
        next = DeviceSetupFailure{std::nullopt, QStringLiteral("Error inesperado al cargar las tiendas.")};
    }
    if (self) self->setState(std::move(next));
}

QCoro::Task<void> DeviceSetupNotifier::registerDevice(QString name, StoreEntity store, QList<StoreEntity> stores) {
    QPointer<DeviceSetupNotifier> self(this);
    setState(DeviceSetupRegistering{stores});
    Container& container = m_container;
    auto fingerprints = container.readShared(fingerprintServiceProvider);
    auto registerDevice = container.readShared(registerDeviceProvider);
    auto device = container.readShared(deviceInfoProvider);
    std::optional<QString> failure;
    try {
        // Registering again (another name or shop) is the same terminal: it keeps its fingerprint,
        // so the server keeps its id and its folio blocks.
        const std::optional<DeviceInfoEntity> registered = device->device();
        auto fingerprintTask = registered ? fingerprints->keepRegistered(registered->certFingerprint)
                                          : fingerprints->getFingerprint();
        const QString fingerprint = co_await fingerprintTask;
        // The server keeps a terminal it registers: only once this one can record it.
        auto writable = device->proveWritable();
        co_await writable;
        auto call = (*registerDevice)(fingerprint, name, store);
        DeviceInfoEntity record = co_await call;
        // Saved only once the server has answered: a failed registration leaves no record.
        auto saving = device->save(std::move(record));
        co_await saving;
    } catch (const DeviceException& e) {
        AppLogger::error(kTag, QStringLiteral("registro rechazado: ") + e.message());
        failure = e.message();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        AppLogger::error(kTag, QStringLiteral("registro: ") + describeException(error), exceptionStack(error));
        failure = registrationFailure(error);
    }
    if (!self) co_return;
    if (failure) {
        self->setState(DeviceSetupFailure{stores, *failure});
        co_return;
    }
    self->refreshSigningCert();
    self->setState(DeviceSetupSuccess{});
}

void DeviceSetupNotifier::refreshSigningCert() {
    try {
        const AuthSessionPtr session = m_container.read(sessionProvider).session();
        const QString orgId = session ? session->orgId() : QString();
        if (orgId.isEmpty()) return;
        // Its outcome and any later failure are dropped: registration never fails for it.
        SyncRunner& runner = m_container.read(syncRunnerProvider);
        ignoreOutcome(runner.pullEntity(QStringLiteral("sii_cert"), orgId));
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        AppLogger::error(kTag, QStringLiteral("sii_cert tras registro: ") + describeException(error),
                         exceptionStack(error));
    }
}

Provider<DeviceSetupNotifier> deviceSetupNotifierProvider(
    "deviceSetupNotifierProvider", [](Container& c) { return std::make_shared<DeviceSetupNotifier>(c); });

}  // namespace palvenor
