#include "features/pos/domain/scale_label.h"

#include "core/utils/weigh_units.h"

#include <cmath>

namespace palvenor {

std::optional<ScaleLabel> parseScaleLabel(const QString& code) {
    if (code.size() != 13 || code.at(0) != QLatin1Char('2')) return std::nullopt;
    int digits[13];
    for (int i = 0; i < 13; ++i) {
        const QChar ch = code.at(i);
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9')) return std::nullopt;
        digits[i] = ch.unicode() - u'0';
    }
    // Positions 1, 3, ... 11 weigh 1 and positions 2, 4, ... 12 weigh 3 (counted from 1).
    int sum = 0;
    for (int i = 0; i < 12; ++i) sum += digits[i] * (i % 2 == 0 ? 1 : 3);
    if ((10 - sum % 10) % 10 != digits[12]) return std::nullopt;

    QString plu = code.mid(2, 5);
    while (plu.startsWith(QLatin1Char('0'))) plu.remove(0, 1);
    if (plu.isEmpty()) return std::nullopt;
    return ScaleLabel{plu, code.mid(7, 5).toInt()};
}

std::optional<qint64> scaleLabelQty(const ScaleLabel& label, const ProductEntity& product, ScaleEncoding encoding) {
    // 1000 for a price per kg or litre (the label counts grams or millilitres), 1 otherwise.
    const qint64 factor = std::llround(weighEntryUnit(product.priceUnit, QString()).factor);
    const qint64 value = label.value;
    // A count of grams, millilitres or units as thousandths of the price unit.
    const auto toMilli = [factor](qint64 count) { return count * kMilliPerUnit / factor; };

    if (encoding == ScaleEncoding::weight) return toMilli(value);

    const qint64 pesos = product.unitPriceCents / 100;
    if (pesos <= 0) return std::nullopt;
    // value × factor ÷ pesos, to the nearest count, halves away from zero (all terms >= 0).
    const qint64 estimate = (2 * value * factor + pesos) / (2 * pesos);
    for (const qint64 offset : {0, 1, -1, 2, -2}) {
        const qint64 candidate = estimate + offset;
        if (candidate < 1) continue;
        if (candidate * pesos / factor == value) return toMilli(candidate);
    }
    if (estimate > 0) return toMilli(estimate);
    return std::nullopt;
}

}  // namespace palvenor
