#pragma once

#include "database/table.h"

namespace palvenor {

// Outcome of the background services' last runs. Table "app_status".
struct AppStatusData {
    QString code{};
    QString name{};
    QString status{};

    bool operator==(const AppStatusData&) const = default;
};

// One entry per column: absent (left alone), a value, or null.
struct AppStatusCompanion {
    db::Value<QString> code{};
    db::Value<QString> name{};
    db::Value<QString> status{};
    db::Value<qint64> rowid{};  // never set by the program

    bool operator==(const AppStatusCompanion&) const = default;
};

using AppStatusTable = db::Table<AppStatusData, AppStatusCompanion>;
const AppStatusTable& appStatusTable();

}  // namespace palvenor
