/*
 * Holds the stock rules and texts that need no server: stock levels, count status, time and date
 * formats, location codes and order, input checks, pack arithmetic and the sentences of the count
 * review. The functions work on their arguments and keep no changing state, so they can be called
 * in any order. Parsing helpers report bad input as an empty optional, and transferError returns
 * the message to show or nothing when the input is fine.
 */
#include "features/stock/domain/stock_entities.h"

#include "core/utils/price_formatter.h"
#include "core/utils/weigh_units.h"

#include <QHash>
#include <QLocale>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <limits>

namespace palvenor {

// Critical lies below the threshold and warning in the 5 % band above it. With threshold 100 the
// limit is (2100 + 19) / 20 = 105, so 99 is critical, 100 to 104 warning and 105 ok. With
// threshold 10 the limit is 11, so only 10 itself warns; with threshold 0 a stock of 0 is ok.
StockLevel stockLevelOf(qint64 stock, qint64 threshold) {
    if (stock < threshold) return StockLevel::critical;
    // ceil(t x 1.05) in integers: the smallest whole number not below 21t/20.
    const qint64 scaled = threshold * 21;
    // Integer division cuts toward zero, so a positive value needs the 19 added to round up, while
    // a negative one is already rounded up by the cut: threshold -10 gives -(210 / 20) = -10.
    const qint64 warnBelow = scaled >= 0 ? (scaled + 19) / 20 : -((-scaled) / 20);
    if (stock < warnBelow) return StockLevel::warning;
    return StockLevel::ok;
}

// The comparison is case sensitive, and an unknown or empty text counts as open.
StockCountStatus stockCountStatusFromWire(const QString& status) {
    if (status == QLatin1String("applied")) return StockCountStatus::applied;
    if (status == QLatin1String("cancelled")) return StockCountStatus::cancelled;
    return StockCountStatus::open;
}

// Inverse of stockCountStatusFromWire for the three known states. The switch has no default, which
// lets compilers warn when a new state is not handled.
QString stockCountStatusWire(StockCountStatus status) {
    switch (status) {
    case StockCountStatus::applied: return QStringLiteral("applied");
    case StockCountStatus::cancelled: return QStringLiteral("cancelled");
    case StockCountStatus::open: break;
    }
    return QStringLiteral("open");
}

QString stockCountStatusLabel(StockCountStatus status) {
    switch (status) {
    case StockCountStatus::applied: return QStringLiteral("Aplicado");
    case StockCountStatus::cancelled: return QStringLiteral("Cancelado");
    case StockCountStatus::open: break;
    }
    return QStringLiteral("En curso");
}

// The flag takes precedence over the list of locations. Otherwise the names are joined in list
// order, as in "Bodega · Vitrina"; no locations give an empty text.
QString StockCountEntity::scopeLabel() const {
    if (scopeAllLocations) return QStringLiteral("Toda la sucursal");
    QStringList names;
    for (const LocationEntity& l : locations) names << l.name;
    return names.join(QStringLiteral(" · "));
}

QList<StockCountVarianceEntity> StockCountReviewEntity::withDifference() const {
    QList<StockCountVarianceEntity> out;
    for (const auto& v : variances) {
        if (v.diffQty != 0) out << v;
    }
    // Sorted by size regardless of sign, with equal sizes left in their original order: 2, -5, 0,
    // -2 becomes -5, 2, -2.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return std::llabs(a.diffQty) > std::llabs(b.diffQty);
    });
    return out;
}

// Uses the same test as withDifference, so this number equals the length of that list.
int StockCountReviewEntity::differenceCount() const {
    return int(std::count_if(variances.begin(), variances.end(), [](const auto& v) { return v.diffQty != 0; }));
}

std::optional<QDateTime> parseStockTime(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    // The format with milliseconds is tried first, then the plain ISO form.
    QDateTime d = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!d.isValid()) d = QDateTime::fromString(t, Qt::ISODate);
    if (!d.isValid()) return std::nullopt;
    // A fixed offset is normalised: 10:00-04:00 becomes 14:00 UTC. Text without a zone is left as
    // local time.
    if (d.timeSpec() == Qt::OffsetFromUTC) d = d.toUTC();
    return d;
}

// Zero-padded digits whatever the locale: 5 March 2024 gives "2024-03-05". A missing or invalid
// date gives an empty text.
QString movementFilterDate(const std::optional<QDate>& date) {
    if (!date || !date->isValid()) return {};
    return QStringLiteral("%1-%2-%3")
        .arg(date->year(), 4, 10, QLatin1Char('0'))
        .arg(date->month(), 2, 10, QLatin1Char('0'))
        .arg(date->day(), 2, 10, QLatin1Char('0'));
}

QString dateRangeChipLabel(const QDate& first, const QDate& last) {
    return first.toString(QStringLiteral("dd/MM")) + QStringLiteral(" – ") + last.toString(QStringLiteral("dd/MM"));
}

QString movementTimeLabel(const QDateTime& time) {
    return time.toLocalTime().toString(QStringLiteral("dd/MM/yyyy  HH:mm"));
}

QString shortMovementTimeLabel(const QDateTime& time) {
    return time.toLocalTime().toString(QStringLiteral("dd/MM HH:mm"));
}

// A null map and a product absent from it both mean the plain "unit".
QString stockUnitOf(const QHash<QString, QString>* units, const QString& productId) {
    if (!units) return QStringLiteral("unit");
    return units->value(productId, QStringLiteral("unit"));
}

QString stockFieldSuffix(const QString& stockUnit) {
    if (stockUnit == QLatin1String("g") || stockUnit == QLatin1String("ml")) return stockUnit;
    if (isWeighedStockUnit(stockUnit)) return stockUnit;
    return QStringLiteral("u.");
}

// Built once on the first call and kept until the program ends, so the returned reference stays
// valid. Each entry is the stored value, the label and the icon.
const QList<LocationTypeInfo>& locationTypes() {
    static const QList<LocationTypeInfo> types{
        {QStringLiteral("warehouse"), QStringLiteral("Bodega"), QStringLiteral("warehouse")},
        {QStringLiteral("floor"), QStringLiteral("Vitrina"), QStringLiteral("storefront")},
        {QStringLiteral("cold"), QStringLiteral("Refrigerado"), QStringLiteral("kitchen")},
        {QStringLiteral("display"), QStringLiteral("Exposición"), QStringLiteral("visibility")},
    };
    return types;
}

QString iconForLocationType(const QString& type) {
    for (const auto& t : locationTypes()) {
        if (t.value == type) return t.icon;
    }
    return QStringLiteral("place");
}

// An unknown type is shown as its raw value, whereas iconForLocationType falls back to a general
// icon.
QString locationTypeLabel(const QString& type) {
    for (const auto& t : locationTypes()) {
        if (t.value == type) return t.label;
    }
    return type;
}

// Keeps only A to Z and digits of the upper-cased name, so accented letters drop out: "Cámara 2"
// leaves "CMARA2" and gives "CMA", "B1" is padded to "B1X", and a name with nothing left gives
// "UBI".
QString deriveLocationCode(const QString& name, const QStringList& usedCodes) {
    QString kept;
    for (const QChar ch : name.toUpper()) {
        const ushort u = ch.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) kept.append(ch);
    }
    QString base;
    if (kept.isEmpty()) {
        base = QStringLiteral("UBI");
    } else {
        while (kept.size() < 3) kept.append(QLatin1Char('X'));
        base = kept.left(3);
    }
    if (!usedCodes.contains(base)) return base;
    // When the base is taken, its third character gives way to a number: "CMA" leads to "CM2",
    // then "CM3" and so on.
    for (int n = 2; n <= 99; ++n) {
        const QString candidate = base.left(2) + QString::number(n);
        if (!usedCodes.contains(candidate)) return candidate;
    }
    return base;
}

// newIndex is a gap in the list before the removal, so a move downwards loses one place: in A, B,
// C, D moving 0 to 3 gives target 2 and B, C, A, D. An oldIndex outside the list returns it
// unchanged.
QList<LocationEntity> moveLocation(const QList<LocationEntity>& locations, int oldIndex, int newIndex) {
    QList<LocationEntity> out = locations;
    if (oldIndex < 0 || oldIndex >= out.size()) return out;
    int target = oldIndex < newIndex ? newIndex - 1 : newIndex;
    // The check of oldIndex has ruled out an empty list, so the upper bound is at least 0 as
    // std::clamp requires.
    target = std::clamp(target, 0, int(out.size()) - 1);
    const LocationEntity moved = out.takeAt(oldIndex);
    out.insert(target, moved);
    return out;
}

namespace {
// Surrounding blanks are allowed; empty text, decimals such as "12.5" and numbers beyond 64 bits
// give no value. Negative numbers pass, so the callers check the range.
std::optional<qint64> parseWholeNumber(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    bool ok = false;
    const qint64 v = t.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return v;
}
}  // namespace

// The checks run in order and the first failure is the message returned; no value means the
// transfer can be sent.
std::optional<QString> transferError(const std::optional<QString>& origin, const std::optional<QString>& destination,
                                     const QString& quantityText, const QList<LocationStockEntity>& locations) {
    if (!origin || !destination) return QStringLiteral("Selecciona origen y destino");
    if (*origin == *destination) return QStringLiteral("Origen y destino deben ser distintos");
    const auto qty = parseWholeNumber(quantityText);
    if (!qty || *qty < 1) return QStringLiteral("Cantidad inválida");
    // Stays 0 when the origin is not among the locations, so any quantity is then refused.
    qint64 available = 0;
    for (const auto& l : locations) {
        if (l.locationCode == *origin) {
            available = l.stock;
            break;
        }
    }
    if (*qty > available) {
        return QStringLiteral("El origen solo tiene %1 u. disponibles").arg(available);
    }
    return std::nullopt;
}

// Unlike a transfer quantity, 0 is accepted.
std::optional<qint64> parseThreshold(const QString& text) {
    const auto v = parseWholeNumber(text);
    if (!v || *v < 0) return std::nullopt;
    return v;
}

// Converts only when the stock is weighed and the entry unit resolves to that same stock unit;
// otherwise the quantity is returned as it is. With a factor of 1000, 0.25 per pack becomes 250.
double packQuantityInStockUnit(double quantityPerPack, const QString& priceUnit, const QString& stockUnit) {
    if (!isWeighedStockUnit(stockUnit)) return quantityPerPack;
    const WeighEntry entry = weighEntryUnit(priceUnit, stockUnit);
    if (entry.unit != stockUnit) return quantityPerPack;
    return quantityPerPack * entry.factor;
}

qint64 packsFromComponent(const PackComponentStock& c) {
    // Written as a negation so that NaN is refused along with zero and negatives, before the
    // division.
    if (!(c.quantityPerPack > 0) || c.available <= 0) return 0;
    // A small tolerance so 0.1 x 30 packs of 3 g still read as 30, not 29.
    return qint64(std::floor(double(c.available) / c.quantityPerPack + 1e-9));
}

qint64 packsPossible(const QList<PackComponentStock>& components) {
    // Without this an empty list would return the starting maximum.
    if (components.isEmpty()) return 0;
    qint64 least = std::numeric_limits<qint64>::max();
    for (const auto& c : components) least = std::min(least, packsFromComponent(c));
    return least;
}

// Index of the component that limits packsPossible, or -1 for an empty list. The strict comparison
// keeps the first on a tie: 5, 3, 3 packs gives index 1.
int packBottleneck(const QList<PackComponentStock>& components) {
    int best = -1;
    qint64 least = 0;
    for (int i = 0; i < components.size(); ++i) {
        const qint64 p = packsFromComponent(components[i]);
        if (best < 0 || p < least) {
            best = i;
            least = p;
        }
    }
    return best;
}

QString packQuantityText(double quantity) {
    // The size limit keeps the value well within qint64 before the cast, so 3.0 prints as "3";
    // 0.25 takes the other path and prints as "0,25".
    if (quantity == std::floor(quantity) && std::abs(quantity) < 1e15) return QString::number(qint64(quantity));
    return QString::number(quantity, 'g', QLocale::FloatingPointShortest).replace(QLatin1Char('.'), QLatin1Char(','));
}

namespace {
// Only 1 takes the singular, so 0 reads "0 productos". The literals are decoded as UTF-8 because
// they contain accents.
QString plural(int n, const char* one, const char* many) {
    return QString::number(n) + QLatin1Char(' ') + QString::fromUtf8(n == 1 ? one : many);
}
}  // namespace

QString reviewHeadlineTitle(int differenceCount) {
    if (differenceCount == 0) return QStringLiteral("Todo cuadra");
    return plural(differenceCount, "producto", "productos") + QStringLiteral(" con diferencia");
}

QString reviewMatchingLine(int matchingCount) {
    return plural(matchingCount, "producto cuadra", "productos cuadran") + QStringLiteral(" con lo que decía el sistema.");
}

QString reviewWithoutCostLine(int withoutCost) {
    return plural(withoutCost, "producto quedó", "productos quedaron") +
           QStringLiteral(" fuera de esta cifra por no tener costo declarado.");
}

QString reviewUncountedTitle(int uncounted) {
    return plural(uncounted, "producto no contado", "productos no contados");
}

// Builds the lines in display order: scope, movements, uncounted products if there are any, and
// last the warning that applying is final. The movement count comes from differenceCount, so
// counted products without a difference are left out of it.
QStringList applyCountBullets(const StockCountReviewEntity& review) {
    QStringList out;
    if (review.count.scopeAllLocations) {
        out << QStringLiteral("El stock de los %1 productos contados queda exactamente en lo que contaste.")
                   .arg(review.variances.size());
    } else {
        out << QStringLiteral("Se ajusta lo contado en ") +
                   plural(int(review.count.locations.size()), "ubicación", "ubicaciones") +
                   QStringLiteral("; el resto de la sucursal no se toca.");
    }
    const int diffs = review.differenceCount();
    if (diffs > 0) {
        out << QStringLiteral("Se registran ") + plural(diffs, "movimiento", "movimientos") +
                   QStringLiteral(" de ajuste, visibles en la pestaña Movimientos.");
    } else {
        out << QStringLiteral("No hay ninguna diferencia que registrar.");
    }
    if (!review.uncounted.isEmpty()) {
        out << plural(int(review.uncounted.size()), "producto no contado conserva", "productos no contados conservan") +
                   QStringLiteral(" su stock actual.");
    }
    out << QStringLiteral("Después de aplicar, el inventario queda cerrado y no se puede deshacer.");
    return out;
}

// The sign is added here and formatCLP gets the amount without it. Zero counts as positive, and
// the negative sign is the typographic minus, not a hyphen.
QString signedMoney(qint64 cents) {
    return (cents >= 0 ? QStringLiteral("+") : QStringLiteral("\u2212")) + formatCLP(cents >= 0 ? cents : -cents);
}

QString countProductsLine(int productCount, const QString& createdBy) {
    return plural(productCount, "producto", "productos") + QStringLiteral(" · ") + createdBy;
}

}  // namespace palvenor
