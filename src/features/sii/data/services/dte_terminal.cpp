/*
 * Tells which organisation, terminal and tax environment documents are signed for, either from the
 * present state or after the session and device record have loaded. A missing session or device
 * raises no error: the fields keep their defaults, so callers test orgId and hasDevice.
 */
#include "features/sii/data/services/dte_terminal.h"

#include "core/async/signal_wait.h"
#include "core/diagnostics/app_logger.h"
#include "core/providers/state_holder.h"
#include "features/auth/domain/session_notifier.h"
#include "features/device/domain/device_info_provider.h"

namespace palvenor {

// Only a blank record turns into "production"; other text is kept without its outer spaces, so "
// development " gives "development".
QString dteEnvironmentOf(const QString& recorded) {
    return recorded.trimmed().isEmpty() ? QStringLiteral("production") : recorded.trimmed();
}

DteTerminal currentDteTerminal(Container& c) {
    DteTerminal t;
    if (const auto session = c.read(sessionProvider).session()) t.orgId = session->orgId();
    if (const auto device = c.read(deviceInfoProvider).device()) {
        t.deviceId = device->id;
        t.environment = dteEnvironmentOf(device->environment);
        t.hasDevice = true;
    }
    return t;
}

QCoro::Task<DteTerminal> loadedDteTerminal(Container& c) {
    SessionNotifier& sessions = c.read(sessionProvider);
    while (sessions.state().isLoading()) co_await awaitSignal(&sessions, &StateHolderBase::changed);
    DeviceInfoNotifier& devices = c.read(deviceInfoProvider);
    try {
        auto loaded = devices.loaded();
        co_await loaded;
    } catch (const DeviceInfoLoadError&) {
        // No record to work with: the caller sees none.
    }
    // Read only now, after both waits, so the session and the device come from the same moment.
    co_return currentDteTerminal(c);
}

void dtePrint(const QString& line) { AppLogger::info(QStringLiteral("print"), line); }

}  // namespace palvenor
