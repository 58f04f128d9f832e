#pragma once

#include "database/table.h"

namespace palvenor {

// Economic activity codes of the tax authority. Table "acteco".
struct ActecoData {
    QString codigo{};
    QString descripcion{};

    bool operator==(const ActecoData&) const = default;
};

// One entry per column: absent (left alone), a value, or null.
struct ActecoCompanion {
    db::Value<QString> codigo{};
    db::Value<QString> descripcion{};
    db::Value<qint64> rowid{};  // never set by the program

    bool operator==(const ActecoCompanion&) const = default;
};

using ActecoTable = db::Table<ActecoData, ActecoCompanion>;
const ActecoTable& actecoTable();

}  // namespace palvenor
