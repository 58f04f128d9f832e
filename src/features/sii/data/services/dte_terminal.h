#pragma once

#include "core/providers/container.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace palvenor {

// Who signs: the session's organisation, the registered terminal and its tax environment.
struct DteTerminal {
    QString orgId;     // empty without a session
    QString deviceId;  // empty without a device record
    QString environment = QStringLiteral("production");
    bool hasDevice = false;
};

// Present values, without waiting for the session or the device record to load.
DteTerminal currentDteTerminal(Container& c);
// After the session and the device record have loaded.
QCoro::Task<DteTerminal> loadedDteTerminal(Container& c);

// "production" unless the record says "development".
QString dteEnvironmentOf(const QString& recorded);

// The debug print: reaches the log under "print".
void dtePrint(const QString& line);

}  // namespace palvenor
