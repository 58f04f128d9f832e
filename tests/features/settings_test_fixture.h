#pragma once

#include "core/diagnostics/app_logger.h"
#include "core/diagnostics/error_capture.h"
#include "database/daos/sii_emisor_config_dao.h"
#include "device_test_fixture.h"

#include <QDateTime>

namespace palvenor::test {

// The device fixture (real database, preferences, loopback server) with the error capture on,
// so debug prints reach the log under "print" as in the program.
class SettingsFixture : public DeviceFixture {
public:
    SettingsFixture() { installErrorCapture(); }
    ~SettingsFixture() { uninstallErrorCapture(); }

    QString log() {
        AppLogger::flush();
        return run(AppLogger::readAll());
    }

    std::optional<SiiEmisorConfigData> emisorRow(const QString& orgId) {
        return run(db().dao<SiiEmisorConfigDao>().get(orgId));
    }
    void writeEmisorRow(SiiEmisorConfigCompanion row) {
        if (!row.updatedAt.present()) row.updatedAt = QDateTime::currentDateTime();
        run(db().dao<SiiEmisorConfigDao>().upsert(std::move(row)));
    }
};

}  // namespace palvenor::test
