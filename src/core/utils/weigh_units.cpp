/*
 * Converts, reads and writes quantities sold by weight, volume or piece. Typed text is read into
 * integer thousandths of a unit, and amounts, entry conversions and stock movements are then
 * computed in integers, so no binary fraction reaches a price. Each formatter of sold or stock
 * quantities exists in two forms sharing one body: format... writes a decimal point and display...
 * a decimal comma. One unit table decides what counts as weighed and which units convert into each
 * other.
 */
#include "core/utils/weigh_units.h"

#include <QStringList>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <optional>

namespace palvenor {

namespace {

// base is the size of one unit in grams or millilitres. The mass flag keeps 1 kg and 1 l, which
// share the base 1000, from being converted into each other.
struct UnitInfo {
    double base;
    bool mass;  // else volume
};

// The match is exact and case-sensitive; a text not listed here is treated as a unit that is not
// weighed.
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
        // 2.0004 becomes "2.000", loses its zeros and would end as "2." without this. Zeros are
        // stripped only in this branch, so a whole 100 keeps its own.
        if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    }
    // -0.0 and values that round to zero (-0.0004) would otherwise read "-0".
    if (text == QLatin1String("-0")) return QStringLiteral("0");
    return text;
}

WeighEntry weighEntryUnit(const QString& priceUnit, const QString& entryUnit) {
    const auto price = unitInfo(priceUnit);
    // A unit that is not weighed keeps factor 1, so callers can multiply without a special case.
    if (!price) return {1.0, priceUnit};
    const auto entry = unitInfo(entryUnit);
    // The factor is how many entry units make one price unit: kg priced and g entered give 1000 /
    // 1. An unknown entry unit, or one of the other kind, falls back to g or ml below.
    if (entry && entry->mass == price->mass) return {price->base / entry->base, entryUnit};
    return {price->base, price->mass ? QStringLiteral("g") : QStringLiteral("ml")};
}

namespace {

using QtyText = QString (*)(double);

// Only the number changes between the stored and the shown form; the unit texts are kept whole
// (a suffix such as " u." has a point of its own).
QString soldQtyText(const QString& priceUnit, const QString& entryUnit, double quantity, QtyText number) {
    const WeighEntry entry = weighEntryUnit(priceUnit, entryUnit);
    const double converted = quantity * entry.factor;
    // Below one whole price unit the smaller unit is shown: 0.25 kg becomes 250, under 1000, and
    // reads "250 g", while 1.5 kg stays "1.5 kg".
    if (entry.factor != 1.0 && converted < entry.factor) {
        return number(converted) + QLatin1Char(' ') + entry.unit;
    }
    return number(quantity) + QLatin1Char(' ') + priceUnit;
}

QString stockQtyText(double quantity, const QString& unit, const QString& unitSuffix, QtyText number) {
    const auto info = unitInfo(unit);
    // The suffix is appended without a blank, so it must bring its own.
    if (!info) return number(quantity) + unitSuffix;
    // The magnitude is compared, so a negative stock of -1500 g also reads "-1.5 kg".
    if (std::abs(quantity) >= 1000.0) {
        return number(quantity / 1000.0) + (info->mass ? QStringLiteral(" kg") : QStringLiteral(" l"));
    }
    return number(quantity) + QLatin1Char(' ') + unit;
}

// Only for ungrouped numbers, where the one point is the decimal point.
QString withDecimalComma(QString number) {
    number.replace(QLatin1Char('.'), QLatin1Char(','));
    return number;
}

}  // namespace

QString formatSoldQty(const QString& priceUnit, const QString& entryUnit, double quantity) {
    return soldQtyText(priceUnit, entryUnit, quantity, &formatWeightQty);
}

QString formatStockQty(double quantity, const QString& unit, const QString& unitSuffix) {
    return stockQtyText(quantity, unit, unitSuffix, &formatWeightQty);
}

QString displayQty(double value) {
    return withDecimalComma(formatWeightQty(value));
}

QString displaySoldQty(const QString& priceUnit, const QString& entryUnit, double quantity) {
    return soldQtyText(priceUnit, entryUnit, quantity, &displayQty);
}

QString displayStockQty(double quantity, const QString& unit, const QString& unitSuffix) {
    return stockQtyText(quantity, unit, unitSuffix, &displayQty);
}

// ---- exact quantities ---------------------------------------------------------------------------

namespace {

// In thousandths the limit is 10^15, which fits qint64 and which a double still holds exactly.
constexpr qint64 kMaxUnits = 1'000'000'000'000LL;  // 10^12 units, far beyond any sale

// a / b rounded to the nearest integer, halves away from zero (b > 0).
__int128 divRound(__int128 a, __int128 b) {
    const __int128 q = a / b;
    const __int128 r = a % b;
    // The remainder has the sign of a, so its magnitude is compared. The direction comes from a
    // and not from q, because q can be 0: -1 / 2 must give -1.
    if (2 * (r < 0 ? -r : r) >= b) return a < 0 ? q - 1 : q + 1;
    return q;
}

}  // namespace

TypedQty readTypedQty(const QString& text) {
    using Status = TypedQty::Status;
    const QString t = text.trimmed();
    if (t.isEmpty()) return {Status::empty, 0};
    // Letting only ASCII digits, points and commas through is what makes the digit arithmetic
    // below valid. A sign is refused too, so a typed quantity is never negative.
    for (const QChar ch : t) {
        const bool digit = ch >= QLatin1Char('0') && ch <= QLatin1Char('9');
        if (!digit && ch != QLatin1Char('.') && ch != QLatin1Char(',')) return {Status::invalid, 0};
    }
    if (t.count(QLatin1Char(',')) > 1) return {Status::invalid, 0};
    const qsizetype comma = t.indexOf(QLatin1Char(','));
    const QString integer = comma < 0 ? t : t.left(comma);
    const QString decimals = comma < 0 ? QString() : t.mid(comma + 1);
    if (decimals.contains(QLatin1Char('.'))) return {Status::decimalPoint, 0};
    // Points group the integer part by three: 1 to 3 digits not starting with 0, then groups of 3.
    const QStringList groups = integer.split(QLatin1Char('.'));
    if (groups.size() > 1) {
        const QString& first = groups.first();
        // "0.5" and "1.5" are reported as a decimal point instead of being read as 05 or 15, while
        // "1.250" is a proper group and means 1250.
        if (first.isEmpty() || first.size() > 3 || first.startsWith(QLatin1Char('0'))) return {Status::decimalPoint, 0};
        for (qsizetype i = 1; i < groups.size(); ++i) {
            if (groups.at(i).size() != 3) return {Status::decimalPoint, 0};
        }
    }
    const QString digits = groups.join(QString());
    // A lone "," holds no digit. One side may be missing, though: ",5" is 500 thousandths and "5,"
    // is 5000.
    if (digits.isEmpty() && decimals.isEmpty()) return {Status::invalid, 0};
    qint64 whole = 0;
    for (const QChar ch : digits) {
        whole = whole * 10 + (ch.unicode() - u'0');
        // Checked after each digit, so a very long number is refused before it can overflow.
        if (whole > kMaxUnits) return {Status::invalid, 0};
    }
    qint64 fraction = 0;
    for (qsizetype i = 0; i < decimals.size(); ++i) {
        const int d = decimals.at(i).unicode() - u'0';
        // Zeros past the third decimal change nothing and are accepted: "0,5000" equals "0,5".
        if (i < 3) fraction = fraction * 10 + d;
        else if (d != 0) return {Status::tooManyDecimals, 0};  // a fourth decimal cannot be counted
    }
    // Pads to three places: the 5 of "0,5" becomes 500.
    for (qsizetype i = decimals.size(); i < 3; ++i) fraction *= 10;
    return {Status::ok, whole * kMilliPerUnit + fraction};
}

QString typedQtyProblem(const TypedQty& typed) {
    switch (typed.status) {
    case TypedQty::Status::decimalPoint: return kTypedDecimalPointMessage;
    case TypedQty::Status::tooManyDecimals: return QStringLiteral("Máximo 3 decimales");
    case TypedQty::Status::invalid: return QStringLiteral("Inválido");
    // An empty field is not a mistake and gets no message.
    case TypedQty::Status::ok:
    case TypedQty::Status::empty: break;
    }
    return {};
}

std::optional<qint64> parseMilliQty(const QString& text) {
    const TypedQty typed = readTypedQty(text);
    if (!typed.ok()) return std::nullopt;
    return typed.milli;
}

std::optional<qint64> milliFromDouble(double quantity) {
    // The range is checked first because llround has no defined result for values that do not fit.
    if (!std::isfinite(quantity) || std::abs(quantity) > double(kMaxUnits)) return std::nullopt;
    // Rounding matters here: 1.005 * 1000 comes out just under 1005 in binary and would be cut to
    // 1004.
    return static_cast<qint64>(std::llround(quantity * 1000.0));
}

double milliToDouble(qint64 milli) {
    return double(milli) / 1000.0;
}

QString formatMilliQty(qint64 milli) {
    const bool negative = milli < 0;
    // Negated as unsigned, so the most negative value does not overflow.
    const quint64 abs = negative ? quint64(0) - quint64(milli) : quint64(milli);
    QString text = QString::number(abs / 1000);
    if (const quint64 rest = abs % 1000; rest != 0) {
        // Padding to three digits keeps the place value: 1050 leaves 50, written "050" and trimmed
        // to "05", giving "1.05".
        QString decimals = QStringLiteral("%1").arg(rest, 3, 10, QLatin1Char('0'));
        while (decimals.endsWith(QLatin1Char('0'))) decimals.chop(1);
        text += QLatin1Char('.') + decimals;
    }
    // The sign is added last because the whole part of -500 is 0 and would lose it; the result is
    // "-0.5".
    return negative ? QLatin1Char('-') + text : text;
}

QString displayMilliQty(qint64 milli) {
    return withDecimalComma(formatMilliQty(milli));
}

qint64 milliAmountCents(qint64 unitPriceCents, qint64 milli) {
    // The product is taken in 128 bits and rounded once: 199000 cents per kg times 250 thousandths
    // gives 49750 cents. The range is checked before narrowing, so an oversized amount throws
    // instead of wrapping.
    const __int128 amount = divRound(__int128(unitPriceCents) * __int128(milli), kMilliPerUnit);
    if (amount > std::numeric_limits<qint64>::max() || amount < std::numeric_limits<qint64>::min()) {
        throw std::overflow_error("importe fuera de rango");
    }
    return static_cast<qint64>(amount);
}

qint64 milliFromEntry(const QString& priceUnit, const QString& entryUnit, qint64 entryMilli) {
    const qint64 factor = std::llround(weighEntryUnit(priceUnit, entryUnit).factor);
    // With factor 1 the entry is already in the price unit. For grams on a kg price, 250000
    // thousandths of a gram divided by 1000 are 250 thousandths of a kilo.
    if (factor <= 1) return entryMilli;
    return static_cast<qint64>(divRound(entryMilli, factor));
}

qint64 stockQtyFromMilli(const QString& priceUnit, qint64 milli) {
    if (isWeighedStockUnit(priceUnit)) {
        // kg and l hold 1000 of their stock unit: thousandths are grams and millilitres.
        const auto info = unitInfo(priceUnit);
        // info is set here, since isWeighedStockUnit made the same lookup. A g or ml price rounds
        // to whole units: 2500 thousandths of a gram count as 3.
        return info->base == 1000.0 ? milli : static_cast<qint64>(divRound(milli, kMilliPerUnit));
    }
    // Pieces are counted whole, halves away from zero: 1500 thousandths move 2.
    return static_cast<qint64>(divRound(milli, kMilliPerUnit));
}

}  // namespace palvenor
