/*
 * Reads a server's time text into a date and time, or none when it is unreadable.
 */
#include "features/catalog/domain/catalog_errors.h"

namespace palvenor {

std::optional<QDateTime> parseWireTime(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // Text of blanks alone passes the empty check but fails both parses, so it also gives none.
    const QString s = QString::fromStdString(text).trimmed();
    QDateTime t = QDateTime::fromString(s, Qt::ISODateWithMs);
    if (!t.isValid()) t = QDateTime::fromString(s, Qt::ISODate);
    if (!t.isValid()) return std::nullopt;
    return t;
}


}  // namespace palvenor
