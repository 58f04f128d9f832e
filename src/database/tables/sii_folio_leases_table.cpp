/*
 * Maps the columns of the folio lease table to the matching fields of its row struct and
 * companion, with id as the key column.
 */
#include "database/tables/sii_folio_leases_table.h"

namespace palvenor {

using db::column;

const SiiFolioLeasesTable& siiFolioLeasesTable() {
    // Built on the first call and shared afterwards; C++ makes that first construction
    // thread-safe. The defaults are SQL text, which is why production carries its own single
    // quotes inside the string. They match the struct's initial values, so change both together.
    static const SiiFolioLeasesTable table(
        QStringLiteral("sii_folio_leases"), QStringLiteral("SiiFolioLease"), QStringLiteral("SiiFolioLeasesCompanion"),
        {
            column("id", &SiiFolioLease::id, &SiiFolioLeasesCompanion::id),
            column("dte_code", &SiiFolioLease::dteCode, &SiiFolioLeasesCompanion::dteCode),
            column("lease_start", &SiiFolioLease::leaseStart, &SiiFolioLeasesCompanion::leaseStart),
            column("lease_end", &SiiFolioLease::leaseEnd, &SiiFolioLeasesCompanion::leaseEnd),
            column("next_num", &SiiFolioLease::nextNum, &SiiFolioLeasesCompanion::nextNum),
            column("caf_b64", &SiiFolioLease::cafB64, &SiiFolioLeasesCompanion::cafB64),
            column("active", &SiiFolioLease::active, &SiiFolioLeasesCompanion::active).withDefault(QStringLiteral("1")),
            column("created_at", &SiiFolioLease::createdAt, &SiiFolioLeasesCompanion::createdAt),
            column("environment", &SiiFolioLease::environment, &SiiFolioLeasesCompanion::environment).withDefault(QStringLiteral("'production'")),
        },
        {QStringLiteral("id")});
    return table;
}

}  // namespace palvenor
