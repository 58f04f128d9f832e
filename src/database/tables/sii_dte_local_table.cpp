/*
 * Describes the sii_dte_local table as one shared object, keyed by sale_local_id, so a local sale
 * has at most one document row.
 */
#include "database/tables/sii_dte_local_table.h"

namespace palvenor {

using db::column;

const SiiDteLocalTable& siiDteLocalTable() {
    // A row given only its sale and created_at starts with dte_code 39, status 'pending' and
    // reported 0. folio, dte_xml, internal_code, last_error and issued_at have no default and can
    // stay null until there is a value. status and reported are separate columns, so changing one
    // leaves the other as it was.
    static const SiiDteLocalTable table(
        QStringLiteral("sii_dte_local"), QStringLiteral("SiiDteLocalData"), QStringLiteral("SiiDteLocalCompanion"),
        {
            column("sale_local_id", &SiiDteLocalData::saleLocalId, &SiiDteLocalCompanion::saleLocalId),
            column("dte_code", &SiiDteLocalData::dteCode, &SiiDteLocalCompanion::dteCode).withDefault(QStringLiteral("39")),
            column("folio", &SiiDteLocalData::folio, &SiiDteLocalCompanion::folio),
            column("dte_xml", &SiiDteLocalData::dteXml, &SiiDteLocalCompanion::dteXml),
            column("internal_code", &SiiDteLocalData::internalCode, &SiiDteLocalCompanion::internalCode),
            column("status", &SiiDteLocalData::status, &SiiDteLocalCompanion::status).withDefault(QStringLiteral("'pending'")),
            column("reported", &SiiDteLocalData::reported, &SiiDteLocalCompanion::reported).withDefault(QStringLiteral("0")),
            column("last_error", &SiiDteLocalData::lastError, &SiiDteLocalCompanion::lastError),
            column("issued_at", &SiiDteLocalData::issuedAt, &SiiDteLocalCompanion::issuedAt),
            column("created_at", &SiiDteLocalData::createdAt, &SiiDteLocalCompanion::createdAt),
        },
        {QStringLiteral("sale_local_id")});
    return table;
}

}  // namespace palvenor
