#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace palvenor {

struct SalesKpis {
    qint64 totalCents = 0;
    int saleCount = 0;
    qint64 avgTicketCents = 0;
    double units = 0;
    qint64 marginCents = 0;
    qint64 marginBaseCents = 0;

    // Share of the sales whose cost is known, 0..100; 0 without sales.
    double marginCoveragePct() const;
};

struct SeriesPointEntity {
    QString label;
    qint64 totalCents = 0;
};

struct HourBucketEntity {
    int hour = 0;
    qint64 totalCents = 0;
    QString label() const;  // "09:00"
};

struct PaymentBreakdownEntity {
    QString label;
    qint64 amountCents = 0;
    bool isCashEquivalent = false;
};

struct TopProductEntity {
    QString productId;
    QString name;
    QString sku;
    double units = 0;
    qint64 totalCents = 0;
    qint64 marginCents = 0;
    bool hasCost = false;
};

struct StoreBreakdownEntity {
    QString storeName;
    qint64 totalCents = 0;
    int saleCount = 0;
    qint64 previousTotalCents = 0;
    std::optional<double> deltaPctValue() const;
};

enum class SalesAlertKind { lowStockTop, idleStock, soldBelowCost, missingCost };
// The kind a wire text selects exactly; none for any other text.
std::optional<SalesAlertKind> salesAlertKindFromWire(const QString& text);

struct SalesAlertEntity {
    SalesAlertKind kind = SalesAlertKind::lowStockTop;
    int count = 0;
    qint64 amountCents = 0;
};

struct SalesSummaryEntity {
    SalesKpis current;
    SalesKpis previous;
    QString granularity;
    QList<SeriesPointEntity> series;
    QList<SeriesPointEntity> previousSeries;
    QList<HourBucketEntity> hours;
    QList<PaymentBreakdownEntity> payments;
    QList<TopProductEntity> topProducts;
    QList<StoreBreakdownEntity> stores;
    QList<SalesAlertEntity> alerts;

    qint64 cashExpectedCents() const;
};

// Name of a tax document type: 33, 34, 39, 41, 56, 61, else "Sin documento".
QString salesDocLabel(int dteCode);

struct SaleListItemEntity {
    QString id;
    QDateTime soldAt;
    int dteCode = 0;
    int folio = 0;
    qint64 totalCents = 0;
    int itemCount = 0;
    qint64 discountCents = 0;
    qint64 manualDiscountCents = 0;
    QString cashierName;
    QString storeName;
    QString siiStatus;
    QString docStatus;
    QStringList paymentMethods;
    QString customerName;
    QString customerRut;

    QString docLabel() const { return salesDocLabel(dteCode); }
    // The document name, with " N° <folio>" when both code and folio are set.
    QString docTitle() const;
    bool hasCustomer() const { return !customerName.isEmpty(); }
    QString timeLabel() const;
    QDate day() const { return soldAt.date(); }
};

struct SaleDetailDiscountEntity {
    QString label;
    qint64 amountCents = 0;
};

struct SaleDetailLineEntity {
    QString name;
    QString sku;
    bool isService = false;
    int quantity = 0;
    double weightQty = 0;
    QString weightUnit;
    qint64 unitPriceCents = 0;
    QString manualDiscountReason;
    qint64 lineTotalCents = 0;
    qint64 grossCents = 0;
    QList<SaleDetailDiscountEntity> discounts;

    // "3", "2 kg", "1.25 kg": the weight when there is one, else the unit count.
    QString qtyLabel() const;
};

struct SaleDetailPaymentEntity {
    QString label;
    qint64 amountCents = 0;
    QString reference;
};

struct SaleDetailEntity {
    SaleListItemEntity summary;
    QList<SaleDetailLineEntity> lines;
    QList<SaleDetailPaymentEntity> payments;
    qint64 netCents = 0;
    qint64 taxCents = 0;
    qint64 exemptCents = 0;
};

struct UnsoldProductEntity {
    QString productId;
    QString name;
    int stock = 0;
    qint64 costCents = 0;
    std::optional<QDateTime> lastSoldAt;
    qint64 stockValueCents = 0;

    std::optional<qint64> daysSinceLastSale(const QDateTime& now) const;
    QString idleLabel(const QDateTime& now) const;
};

struct CashSessionReportEntity {
    QString storeName;
    QString deviceName;
    QString cashierName;
    QString closedByName;
    qint64 openingCashCents = 0;
    qint64 expectedCashCents = 0;
    qint64 countedCashCents = 0;
    qint64 differenceCents = 0;
    bool hasCount = false;
    bool isOpen = false;
    QDateTime openedAt;
    std::optional<QDateTime> closedAt;
    int saleCount = 0;
    qint64 salesTotalCents = 0;
    QString closingNotes;

    // Open for more than 23 whole hours.
    bool isStale(const QDateTime& now) const;
};

// The report's totals over the cash sessions of a scope. Not the shift's own totals
// (palvenor::CashSessionTotals, read from the local file): the same name at namespace level
// would give two layouts to one type, and each translation unit would build the other's.
namespace reports {
struct CashSessionTotals {
    int total = 0;
    qint64 differenceTotalCents = 0;
    int countedCount = 0;
    int shortCount = 0;
    qint64 shortTotalCents = 0;
    int overCount = 0;
    qint64 overTotalCents = 0;
    int openCount = 0;
    int uncountedCount = 0;
};
}  // namespace reports

struct SalesListResult {
    QList<SaleListItemEntity> sales;
    int total = 0;
    qint64 totalCents = 0;
};

struct ProductSalesResult {
    QList<TopProductEntity> products;
    int total = 0;
    qint64 periodTotalCents = 0;
    int withoutCost = 0;
};

struct UnsoldProductsResult {
    QList<UnsoldProductEntity> products;
    int total = 0;
    qint64 stockValueCents = 0;
    int withoutCost = 0;
};

struct CashSessionsResult {
    QList<CashSessionReportEntity> sessions;
    reports::CashSessionTotals totals;
};

enum class ProductSort { amount, units, margin };
// "amount", "units", "margin": the sort key the server reads.
QString productSortName(ProductSort sort);
QString productSortLabel(ProductSort sort);

}  // namespace palvenor
