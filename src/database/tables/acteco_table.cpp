/*
 * Builds the description of table acteco on the first call and returns the same object afterwards,
 * pairing each SQL column with its row field and companion field.
 */
#include "database/tables/acteco_table.h"

namespace palvenor {

using db::column;

const ActecoTable& actecoTable() {
    static const ActecoTable table(
        QStringLiteral("acteco"), QStringLiteral("ActecoData"), QStringLiteral("ActecoCompanion"),
        {
            column("codigo", &ActecoData::codigo, &ActecoCompanion::codigo),
            column("descripcion", &ActecoData::descripcion, &ActecoCompanion::descripcion),
        },
        {QStringLiteral("codigo")});
    return table;
}

}  // namespace palvenor
