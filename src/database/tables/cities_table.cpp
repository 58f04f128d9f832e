/*
 * Describes table cities in one static object built on first use, keyed by code, with a sort_order
 * default of 0 that agrees with City::sortOrder.
 */
#include "database/tables/cities_table.h"

namespace palvenor {

using db::column;

const CitiesTable& citiesTable() {
    static const CitiesTable table(
        QStringLiteral("cities"), QStringLiteral("City"), QStringLiteral("CitiesCompanion"),
        {
            column("code", &City::code, &CitiesCompanion::code),
            column("name", &City::name, &CitiesCompanion::name),
            column("sort_order", &City::sortOrder, &CitiesCompanion::sortOrder).withDefault(QStringLiteral("0")),
        },
        {QStringLiteral("code")});
    return table;
}

}  // namespace palvenor
