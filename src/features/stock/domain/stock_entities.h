#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace palvenor {

// Quantities are whole numbers in the product's stock unit (units, grams, millilitres).

enum class StockLevel { ok, warning, critical };

// critical below the threshold; warning below ceil(threshold x 1.05); ok otherwise.
StockLevel stockLevelOf(qint64 stock, qint64 threshold);

struct LocationStockEntity {
    QString locationCode;
    QString locationName;
    qint64 stock = 0;
    bool operator==(const LocationStockEntity&) const = default;
};

struct StockItemEntity {
    QString id;  // the stock record, named by transfers and threshold changes
    QString storeName;
    QString productId;
    QString productName;
    QString productSku;
    qint64 stock = 0;
    qint64 lowStockThreshold = 0;
    QList<LocationStockEntity> locationStocks;

    StockLevel level() const { return stockLevelOf(stock, lowStockThreshold); }
    bool operator==(const StockItemEntity&) const = default;
};

struct StockListPage {
    QList<StockItemEntity> items;
    int total = 0;
};

struct LocationStatsEntity {
    QString locationCode;
    QString locationName;
    qint64 productCount = 0;
    qint64 totalStock = 0;
};

struct StockStatsEntity {
    qint64 inStock = 0;
    qint64 lowStock = 0;
    qint64 outOfStock = 0;
    QList<LocationStatsEntity> locations;
};

struct LocationEntity {
    QString id;
    QString name;
    QString code;
    QString type;
    bool active = true;
    int sortOrder = 0;
    bool operator==(const LocationEntity&) const = default;
};

struct StockMovementEntity {
    QString storeName;
    QString productId;
    QString productName;
    QString productSku;
    QString typeLabel;
    int direction = 0;  // above 0 an entry
    qint64 quantity = 0;
    qint64 stockBefore = 0;
    qint64 stockAfter = 0;
    QString notes;
    QDateTime createdAt;

    bool isEntry() const { return direction > 0; }
};

struct MovementPage {
    QList<StockMovementEntity> movements;
    int total = 0;
};

struct MovementTypeEntity {
    QString code;
    QString label;
    int direction = 0;  // 1 or more an entry
    bool requiresRef = false;
};

enum class StockCountStatus { open, applied, cancelled };
StockCountStatus stockCountStatusFromWire(const QString& status);
QString stockCountStatusWire(StockCountStatus status);
QString stockCountStatusLabel(StockCountStatus status);

struct StockCountEntity {
    QString id;
    QString storeId;
    StockCountStatus status = StockCountStatus::open;
    bool scopeAllLocations = false;
    QString createdByName;
    QDateTime createdAt;
    QString appliedByName;
    std::optional<QDateTime> appliedAt;
    QList<LocationEntity> locations;
    int productCount = 0;

    // "Toda la sucursal", else the location names joined by " · ".
    QString scopeLabel() const;
};

struct StockCountList {
    QList<StockCountEntity> counts;
    int total = 0;
};

struct StockCountLineEntity {
    QString id;
    QString productId;
    QString productName;
    QString productSku;
    QString locationId;
    QString locationName;
    qint64 countedQty = 0;
    QDateTime countedAt;
};

struct StockCountVarianceLocationEntity {
    QString locationName;
    qint64 countedQty = 0;
    qint64 systemQty = 0;
};

struct StockCountVarianceEntity {
    QString productId;
    QString productName;
    qint64 countedQty = 0;
    qint64 systemQty = 0;
    qint64 diffQty = 0;
    bool hasCost = false;
    qint64 diffValueCents = 0;
    QList<StockCountVarianceLocationEntity> locations;
};

struct UncountedProductEntity {
    QString productId;
    QString productName;
    QString productSku;
    qint64 systemQty = 0;
};

struct StockCountReviewEntity {
    StockCountEntity count;
    QList<StockCountVarianceEntity> variances;
    QList<UncountedProductEntity> uncounted;
    qint64 diffValueCents = 0;
    int withoutCost = 0;

    // The variances whose difference is not 0, largest absolute difference first.
    QList<StockCountVarianceEntity> withDifference() const;
    int differenceCount() const;
    int matchingCount() const { return int(variances.size()) - differenceCount(); }
};

// ---- time texts -----------------------------------------------------------------------------
// A server time: as parsed (a zone designator gives UTC), none when it does not parse.
std::optional<QDateTime> parseStockTime(const QString& text);
// "2025-03-07": the date texts sent as a movement filter; empty for none.
QString movementFilterDate(const std::optional<QDate>& date);
// "01/03 – 07/03": the date chip with a range.
QString dateRangeChipLabel(const QDate& first, const QDate& last);
// "07/03/2025  14:05" in local time.
QString movementTimeLabel(const QDateTime& time);
// "07/03 14:05" in local time (the product tab's history).
QString shortMovementTimeLabel(const QDateTime& time);

// ---- weighed units --------------------------------------------------------------------------
// The stock unit of a product: the map's, else "unit".
QString stockUnitOf(const QHash<QString, QString>* units, const QString& productId);
// "g" or "ml" for weighed stock units, "u." otherwise: the suffix of quantity fields.
QString stockFieldSuffix(const QString& stockUnit);

// ---- locations ------------------------------------------------------------------------------
struct LocationTypeInfo {
    QString value;
    QString label;
    QString icon;
};
// "warehouse", "floor", "cold", "display", in chip order.
const QList<LocationTypeInfo>& locationTypes();
// The icon of a type; a map pin for one the program does not know.
QString iconForLocationType(const QString& type);
// The label of a type; an unknown value unchanged.
QString locationTypeLabel(const QString& type);
// A short code of capitals and digits not among `usedCodes` (BOD, BO2, ... BO99, then the base).
QString deriveLocationCode(const QString& name, const QStringList& usedCodes);
// The list with the row at `oldIndex` moved so it lands before the row that was at `newIndex`.
QList<LocationEntity> moveLocation(const QList<LocationEntity>& locations, int oldIndex, int newIndex);

// ---- transfers ------------------------------------------------------------------------------
// The error of a transfer request, none when it may be sent.
std::optional<QString> transferError(const std::optional<QString>& origin, const std::optional<QString>& destination,
                                     const QString& quantityText, const QList<LocationStockEntity>& locations);
// The threshold typed, none for "Valor inválido".
std::optional<qint64> parseThreshold(const QString& text);

// ---- pack availability ----------------------------------------------------------------------
struct PackComponentStock {
    QString productId;
    QString name;
    QString sku;
    double quantityPerPack = 0;  // in the component's stock unit
    qint64 available = 0;
    bool neverStocked = false;
};
// The pack's quantity brought into the stock unit: kg and l quantities x 1000 for g and ml stock.
double packQuantityInStockUnit(double quantityPerPack, const QString& priceUnit, const QString& stockUnit);
qint64 packsFromComponent(const PackComponentStock& c);
qint64 packsPossible(const QList<PackComponentStock>& components);
// Index of the limiting component (first among equals), -1 for none.
int packBottleneck(const QList<PackComponentStock>& components);
// "2", "0,25": a whole number without decimals, else the shortest decimal form with a comma.
QString packQuantityText(double quantity);

// ---- review wording -------------------------------------------------------------------------
QString reviewHeadlineTitle(int differenceCount);
QString reviewMatchingLine(int matchingCount);
QString reviewWithoutCostLine(int withoutCost);
QString reviewUncountedTitle(int uncounted);
// The bullets of the apply question, in order.
QStringList applyCountBullets(const StockCountReviewEntity& review);
// "+$1.234" / "−$1.234" (U+2212).
QString signedMoney(qint64 cents);
QString countProductsLine(int productCount, const QString& createdBy);

}  // namespace palvenor
