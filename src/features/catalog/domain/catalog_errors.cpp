#include "features/catalog/domain/catalog_errors.h"

#include <limits>

namespace palvenor {

std::optional<QDateTime> parseWireTime(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const QString s = QString::fromStdString(text).trimmed();
    QDateTime t = QDateTime::fromString(s, Qt::ISODateWithMs);
    if (!t.isValid()) t = QDateTime::fromString(s, Qt::ISODate);
    if (!t.isValid()) return std::nullopt;
    return t;
}

int checkedWireInt32(qint64 value, const char* what) {
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max()) {
        throw std::out_of_range(std::string(what) + " fuera del rango de 32 bits");
    }
    return static_cast<int>(value);
}

}  // namespace palvenor
