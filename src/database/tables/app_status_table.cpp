/*
 * Describes table app_status in one static object built on first use, with code as the key and no
 * SQL default declared for any of its three columns.
 */
#include "database/tables/app_status_table.h"

namespace palvenor {

using db::column;

const AppStatusTable& appStatusTable() {
    static const AppStatusTable table(
        QStringLiteral("app_status"), QStringLiteral("AppStatusData"), QStringLiteral("AppStatusCompanion"),
        {
            column("code", &AppStatusData::code, &AppStatusCompanion::code),
            column("name", &AppStatusData::name, &AppStatusCompanion::name),
            column("status", &AppStatusData::status, &AppStatusCompanion::status),
        },
        {QStringLiteral("code")});
    return table;
}

}  // namespace palvenor
