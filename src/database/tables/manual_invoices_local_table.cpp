/*
 * Defines the storage of an invoice, including its recipient, its detail lines as JSON text, the
 * document XML and its progress. Columns are paired with members of ManualInvoicesLocalData and
 * its companion, then handed out as one shared table description. Many columns have defaults, so a
 * row can be inserted early and completed by later updates.
 */
#include "database/tables/manual_invoices_local_table.h"

namespace palvenor {

using db::column;

// Returns the same object on each call, and it is const, so no caller can alter the column list
// that others are using.
const ManualInvoicesLocalTable& manualInvoicesLocalTable() {
    // id, org_id, receptor_rut and receptor_razon_social have neither a default nor an optional
    // member, so a new row must supply them. Folio, dte_xml and issued_at may stay null until they
    // are known. The defaults are SQL fragments: 33 and 1 are bare numbers, while 'production' and
    // 'pending' carry quotes. The JSON columns default to '[]', an empty array, because an empty
    // string would not parse as JSON. These values match the initial ones in the row struct and
    // have to be changed together with them. sale_local_id has no REFERENCES clause, so the table
    // itself does not require a matching sale.
    static const ManualInvoicesLocalTable table(
        QStringLiteral("manual_invoices_local"), QStringLiteral("ManualInvoicesLocalData"), QStringLiteral("ManualInvoicesLocalCompanion"),
        {
            column("id", &ManualInvoicesLocalData::id, &ManualInvoicesLocalCompanion::id),
            column("org_id", &ManualInvoicesLocalData::orgId, &ManualInvoicesLocalCompanion::orgId),
            column("dte_code", &ManualInvoicesLocalData::dteCode, &ManualInvoicesLocalCompanion::dteCode).withDefault(QStringLiteral("33")),
            column("environment", &ManualInvoicesLocalData::environment, &ManualInvoicesLocalCompanion::environment).withDefault(QStringLiteral("'production'")),
            column("sale_local_id", &ManualInvoicesLocalData::saleLocalId, &ManualInvoicesLocalCompanion::saleLocalId),
            column("folio", &ManualInvoicesLocalData::folio, &ManualInvoicesLocalCompanion::folio),
            column("receptor_rut", &ManualInvoicesLocalData::receptorRut, &ManualInvoicesLocalCompanion::receptorRut),
            column("receptor_razon_social", &ManualInvoicesLocalData::receptorRazonSocial, &ManualInvoicesLocalCompanion::receptorRazonSocial),
            column("giro", &ManualInvoicesLocalData::giro, &ManualInvoicesLocalCompanion::giro).withDefault(QStringLiteral("''")),
            column("direccion", &ManualInvoicesLocalData::direccion, &ManualInvoicesLocalCompanion::direccion).withDefault(QStringLiteral("''")),
            column("comuna", &ManualInvoicesLocalData::comuna, &ManualInvoicesLocalCompanion::comuna).withDefault(QStringLiteral("''")),
            column("ciudad", &ManualInvoicesLocalData::ciudad, &ManualInvoicesLocalCompanion::ciudad).withDefault(QStringLiteral("''")),
            column("fma_pago", &ManualInvoicesLocalData::fmaPago, &ManualInvoicesLocalCompanion::fmaPago).withDefault(QStringLiteral("1")),
            column("detalle_json", &ManualInvoicesLocalData::detalleJson, &ManualInvoicesLocalCompanion::detalleJson).withDefault(QStringLiteral("'[]'")),
            column("referencias_json", &ManualInvoicesLocalData::referenciasJson, &ManualInvoicesLocalCompanion::referenciasJson).withDefault(QStringLiteral("'[]'")),
            column("detalle_product_ids_json", &ManualInvoicesLocalData::detalleProductIdsJson, &ManualInvoicesLocalCompanion::detalleProductIdsJson).withDefault(QStringLiteral("'[]'")),
            column("dte_xml", &ManualInvoicesLocalData::dteXml, &ManualInvoicesLocalCompanion::dteXml),
            column("internal_code", &ManualInvoicesLocalData::internalCode, &ManualInvoicesLocalCompanion::internalCode),
            column("status", &ManualInvoicesLocalData::status, &ManualInvoicesLocalCompanion::status).withDefault(QStringLiteral("'pending'")),
            column("reported", &ManualInvoicesLocalData::reported, &ManualInvoicesLocalCompanion::reported).withDefault(QStringLiteral("0")),
            column("last_error", &ManualInvoicesLocalData::lastError, &ManualInvoicesLocalCompanion::lastError),
            column("issued_at", &ManualInvoicesLocalData::issuedAt, &ManualInvoicesLocalCompanion::issuedAt),
        },
        {QStringLiteral("id")});
    return table;
}

}  // namespace palvenor
