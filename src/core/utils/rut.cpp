#include "core/utils/rut.h"

namespace palvenor {

QString normalizeRut(const QString& rut) {
    const QString upper = rut.trimmed().toUpper();
    QString clean;
    clean.reserve(upper.size());
    for (const QChar c : upper) {
        if (c == QLatin1Char('.') || c == QLatin1Char('-') || c.isSpace()) continue;
        clean.append(c);
    }
    if (clean.size() < 2) return clean;
    return clean.left(clean.size() - 1) + QLatin1Char('-') + clean.right(1);
}

}  // namespace palvenor
