/*
 * Describes the parameters table, binding each setting to its members, with defaults that match
 * those of the Parameter struct.
 */
#include "database/tables/parameters_table.h"

namespace palvenor {

using db::column;

const ParametersTable& parametersTable() {
    // Booleans are given as SQL numbers: blind_cash_count defaults to 1, which is true, and
    // require_open_shift to 0, which is false. Every column has a default, so changing one here
    // means changing the matching initial value in the struct as well.
    static const ParametersTable table(
        QStringLiteral("parameters"), QStringLiteral("Parameter"), QStringLiteral("ParametersCompanion"),
        {
            column("id", &Parameter::id, &ParametersCompanion::id).withDefault(QStringLiteral("1")),
            column("default_lease_size", &Parameter::defaultLeaseSize, &ParametersCompanion::defaultLeaseSize).withDefault(QStringLiteral("100")),
            column("blind_cash_count", &Parameter::blindCashCount, &ParametersCompanion::blindCashCount).withDefault(QStringLiteral("1")),
            column("commitment_notify_days_before", &Parameter::commitmentNotifyDaysBefore, &ParametersCompanion::commitmentNotifyDaysBefore).withDefault(QStringLiteral("3")),
            column("require_open_shift", &Parameter::requireOpenShift, &ParametersCompanion::requireOpenShift).withDefault(QStringLiteral("0")),
        },
        {QStringLiteral("id")});
    return table;
}

}  // namespace palvenor
