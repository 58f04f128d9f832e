#pragma once

#include "database/table.h"

namespace palvenor {

// Organisation parameters (only row id 1). Table "parameters".
struct Parameter {
    qint64 id = 1;
    qint64 defaultLeaseSize = 100;
    bool blindCashCount = true;
    qint64 commitmentNotifyDaysBefore = 3;
    bool requireOpenShift = false;

    bool operator==(const Parameter&) const = default;
};

// One entry per column: absent (left alone), a value, or null.
struct ParametersCompanion {
    db::Value<qint64> id{};
    db::Value<qint64> defaultLeaseSize{};
    db::Value<bool> blindCashCount{};
    db::Value<qint64> commitmentNotifyDaysBefore{};
    db::Value<bool> requireOpenShift{};

    bool operator==(const ParametersCompanion&) const = default;
};

using ParametersTable = db::Table<Parameter, ParametersCompanion>;
const ParametersTable& parametersTable();

}  // namespace palvenor
