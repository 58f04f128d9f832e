#include "core/utils/weigh_units.h"

#include <cmath>
#include <optional>

namespace palvenor {

namespace {

struct UnitInfo {
    double base;
    bool mass;  // else volume
};

std::optional<UnitInfo> unitInfo(const QString& unit) {
    if (unit == QLatin1String("kg")) return UnitInfo{1000.0, true};
    if (unit == QLatin1String("g")) return UnitInfo{1.0, true};
    if (unit == QLatin1String("l")) return UnitInfo{1000.0, false};
    if (unit == QLatin1String("ml")) return UnitInfo{1.0, false};
    return std::nullopt;
}

}  // namespace

bool isWeighedStockUnit(const QString& unit) {
    return unitInfo(unit).has_value();
}

QString formatWeightQty(double value) {
    if (!std::isfinite(value)) return QString::number(value);
    QString text;
    if (std::trunc(value) == value) {
        text = QString::number(value, 'f', 0);
    } else {
        text = QString::number(value, 'f', 3);
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    }
    // -0.0 and values that round to zero (-0.0004) would otherwise read "-0".
    if (text == QLatin1String("-0")) return QStringLiteral("0");
    return text;
}

WeighEntry weighEntryUnit(const QString& priceUnit, const QString& entryUnit) {
    const auto price = unitInfo(priceUnit);
    if (!price) return {1.0, priceUnit};
    const auto entry = unitInfo(entryUnit);
    if (entry && entry->mass == price->mass) return {price->base / entry->base, entryUnit};
    return {price->base, price->mass ? QStringLiteral("g") : QStringLiteral("ml")};
}

QString formatSoldQty(const QString& priceUnit, const QString& entryUnit, double quantity) {
    const WeighEntry entry = weighEntryUnit(priceUnit, entryUnit);
    const double converted = quantity * entry.factor;
    if (entry.factor != 1.0 && converted < entry.factor) {
        return formatWeightQty(converted) + QLatin1Char(' ') + entry.unit;
    }
    return formatWeightQty(quantity) + QLatin1Char(' ') + priceUnit;
}

QString formatStockQty(double quantity, const QString& unit, const QString& unitSuffix) {
    const auto info = unitInfo(unit);
    if (!info) return formatWeightQty(quantity) + unitSuffix;
    if (std::abs(quantity) >= 1000.0) {
        return formatWeightQty(quantity / 1000.0) +
               (info->mass ? QStringLiteral(" kg") : QStringLiteral(" l"));
    }
    return formatWeightQty(quantity) + QLatin1Char(' ') + unit;
}

}  // namespace palvenor
