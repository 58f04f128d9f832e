/*
 * Drops the parts that are blank after trimming before it joins, so all-blank input gives an empty
 * text.
 */
#include "core/utils/address_text.h"

namespace palvenor {

QString joinAddress(const QStringList& parts) {
    QStringList present;
    for (const QString& part : parts) {
        if (const QString text = part.trimmed(); !text.isEmpty()) present << text;
    }
    return present.join(QStringLiteral(", "));
}

}  // namespace palvenor
