/*
 * Writes the singular noun for exactly 1 and the plural for other counts, zero and negatives
 * included.
 */
#include "core/utils/count_text.h"

namespace palvenor {

QString formatCount(qint64 count, const QString& one, const QString& many) {
    return QString::number(count) + QLatin1Char(' ') + (count == 1 ? one : many);
}

}  // namespace palvenor
