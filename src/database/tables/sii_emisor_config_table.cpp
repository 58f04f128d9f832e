/*
 * Describes the sii_emisor_config table, which holds one row of issuer settings per organisation.
 * Each column is bound to a field of the row type and to one of the companion, and the finished
 * description is shared by all callers. Most columns are texts with an empty default, so a row can
 * be stored before its details are known.
 */
#include "database/tables/sii_emisor_config_table.h"

namespace palvenor {

using db::column;

// The first call builds the whole column list and later calls only return it, so calling this for
// each query costs little.
const SiiEmisorConfigTable& siiEmisorConfigTable() {
    // Many neighbouring columns have the same type, so swapping two member pointers, say those of
    // cert_holder_name and cert_holder_rut, still compiles and puts values in the wrong column.
    // Check name, row field and companion field together when editing an entry. An unset text
    // comes back as '' and an unset nro_resol as 0, which can't be told from a stored empty text
    // or zero. The two certificate dates and updated_at have no default.
    static const SiiEmisorConfigTable table(
        QStringLiteral("sii_emisor_config"), QStringLiteral("SiiEmisorConfigData"), QStringLiteral("SiiEmisorConfigCompanion"),
        {
            column("org_id", &SiiEmisorConfigData::orgId, &SiiEmisorConfigCompanion::orgId),
            column("rut_emisor", &SiiEmisorConfigData::rutEmisor, &SiiEmisorConfigCompanion::rutEmisor).withDefault(QStringLiteral("''")),
            column("razon_social", &SiiEmisorConfigData::razonSocial, &SiiEmisorConfigCompanion::razonSocial).withDefault(QStringLiteral("''")),
            column("giro_emis", &SiiEmisorConfigData::giroEmis, &SiiEmisorConfigCompanion::giroEmis).withDefault(QStringLiteral("''")),
            column("acteco_code", &SiiEmisorConfigData::actecoCode, &SiiEmisorConfigCompanion::actecoCode).withDefault(QStringLiteral("''")),
            column("dir_origen", &SiiEmisorConfigData::dirOrigen, &SiiEmisorConfigCompanion::dirOrigen).withDefault(QStringLiteral("''")),
            column("cmna_origen", &SiiEmisorConfigData::cmnaOrigen, &SiiEmisorConfigCompanion::cmnaOrigen).withDefault(QStringLiteral("''")),
            column("ciudad_origen", &SiiEmisorConfigData::ciudadOrigen, &SiiEmisorConfigCompanion::ciudadOrigen).withDefault(QStringLiteral("''")),
            column("cdg_sii_sucur", &SiiEmisorConfigData::cdgSiiSucur, &SiiEmisorConfigCompanion::cdgSiiSucur).withDefault(QStringLiteral("''")),
            column("fono", &SiiEmisorConfigData::fono, &SiiEmisorConfigCompanion::fono).withDefault(QStringLiteral("''")),
            column("email", &SiiEmisorConfigData::email, &SiiEmisorConfigCompanion::email).withDefault(QStringLiteral("''")),
            column("tax_rate_pct", &SiiEmisorConfigData::taxRatePct, &SiiEmisorConfigCompanion::taxRatePct).withDefault(QStringLiteral("19.0")),
            column("nro_resol", &SiiEmisorConfigData::nroResol, &SiiEmisorConfigCompanion::nroResol).withDefault(QStringLiteral("0")),
            column("fch_resol", &SiiEmisorConfigData::fchResol, &SiiEmisorConfigCompanion::fchResol).withDefault(QStringLiteral("''")),
            column("sells", &SiiEmisorConfigData::sells, &SiiEmisorConfigCompanion::sells).withDefault(QStringLiteral("''")),
            column("scale_encoding", &SiiEmisorConfigData::scaleEncoding, &SiiEmisorConfigCompanion::scaleEncoding).withDefault(QStringLiteral("''")),
            column("pos_layout", &SiiEmisorConfigData::posLayout, &SiiEmisorConfigCompanion::posLayout).withDefault(QStringLiteral("''")),
            column("cert_material_enc", &SiiEmisorConfigData::certMaterialEnc, &SiiEmisorConfigCompanion::certMaterialEnc).withDefault(QStringLiteral("''")),
            column("cert_holder_name", &SiiEmisorConfigData::certHolderName, &SiiEmisorConfigCompanion::certHolderName).withDefault(QStringLiteral("''")),
            column("cert_holder_rut", &SiiEmisorConfigData::certHolderRut, &SiiEmisorConfigCompanion::certHolderRut).withDefault(QStringLiteral("''")),
            column("cert_valid_from", &SiiEmisorConfigData::certValidFrom, &SiiEmisorConfigCompanion::certValidFrom),
            column("cert_valid_until", &SiiEmisorConfigData::certValidUntil, &SiiEmisorConfigCompanion::certValidUntil),
            column("updated_at", &SiiEmisorConfigData::updatedAt, &SiiEmisorConfigCompanion::updatedAt),
        },
        {QStringLiteral("org_id")});
    // Returned by reference, so the long column list isn't copied for each caller.
    return table;
}

}  // namespace palvenor
