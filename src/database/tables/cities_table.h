#pragma once

#include "database/table.h"

namespace palvenor {

// Cities offered in address forms. Table "cities".
struct City {
    QString code{};
    QString name{};
    qint64 sortOrder = 0;

    bool operator==(const City&) const = default;
};

// One entry per column: absent (left alone), a value, or null.
struct CitiesCompanion {
    db::Value<QString> code{};
    db::Value<QString> name{};
    db::Value<qint64> sortOrder{};
    db::Value<qint64> rowid{};  // never set by the program

    bool operator==(const CitiesCompanion&) const = default;
};

using CitiesTable = db::Table<City, CitiesCompanion>;
const CitiesTable& citiesTable();

}  // namespace palvenor
