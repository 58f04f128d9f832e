#pragma once

#include "features/reports/domain/report_entities.h"

#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace palvenor {

// Nearest whole number, halves away from zero.
qint64 reportRound(double value);

// Change of v against b in percent; none when b is not above 0.
std::optional<double> reportChangePct(double v, double b);
// Units compared in whole hundredths; none when the previous hundredths are not above 0.
std::optional<double> unitsChangePct(double current, double previous);
// None when the previous margin or its base is below 1.
std::optional<double> marginChangePct(const SalesKpis& current, const SalesKpis& previous);
// Margin over its base in percent; none without a base.
std::optional<double> marginPct(const SalesKpis& kpis);

// "▲ 20%", "▼ 13%", or "sin base" for none.
QString deltaBadgeText(std::optional<double> change);
inline bool deltaIsRise(double change) { return change >= 0; }

// The headline caption under the period's sales.
QString kpiSalesCaption(const SalesKpis& previous, const QString& compareLabel);
// "32% sobre lo vendido · medido sobre el 80% de la venta"; empty without margin percent.
QString kpiMarginCaption(const SalesKpis& current);
// The narrow margin row's texts after the badge, joined by " · ".
QString kpiMarginRowNote(const SalesKpis& current);
// "2.5", "12": units with "." and one decimal when fractional.
QString kpiUnitsText(double units);
// "1 venta" / "n ventas" style noun.
QString countNoun(qint64 n, const QString& one, const QString& many);
// "12% del total", or empty when the period sold nothing.
QString storeShareText(qint64 storeTotal, qint64 periodTotal);

struct SalesAlertTexts {
    QString title;
    QString detail;
    QString icon;
    QString route;
    bool urgent = false;
};
SalesAlertTexts salesAlertTexts(const SalesAlertEntity& alert);

// Units with one decimal and "," ("2,5"), whole values as integers.
QString commaUnits(double units);
// One decimal with "," ("12,5").
QString commaPct(double pct);
// "sin costo", "pierde $1.500" or "margen $3.000".
QString productMarginText(const TopProductEntity& p);

enum class RankFigureTone { normal, positive, negative, outline };
struct RankFigures {
    QString main;
    std::optional<QString> sub;
    QString beside;
    RankFigureTone tone = RankFigureTone::normal;
};
RankFigures productRankFigures(const TopProductEntity& p, ProductSort sort, qint64 periodTotalCents);
double productSortMetric(const TopProductEntity& p, ProductSort sort);
// The largest metric of the list, from 0.
double productMaxMetric(const QList<TopProductEntity>& products, ProductSort sort);
// metric / max kept within 0..1; 0 when max is 0.
double productBarFill(double metric, double max);
QString unsoldHeadline(const UnsoldProductsResult& result);

// The "TopProductsCard" line: "3 vendidas · margen $1.200".
QString topProductSalesLine(const TopProductEntity& p);
// "12,5%" or empty when the period total is not above 0.
QString topProductShare(qint64 total, qint64 periodTotal);

// Cash report.
enum class CashFamily { green, amber, red, neutral };
enum class CashDifferenceClass { balanced, shortage, surplus, uncounted };
CashDifferenceClass cashDifferenceClass(const CashSessionReportEntity& s);
CashFamily cashHeadlineFamily(const reports::CashSessionTotals& t);
bool cashHeadlineBalanced(const reports::CashSessionTotals& t);
bool cashHeadlineHasDiscrepancies(const reports::CashSessionTotals& t);
// "−$1.500" / "+$1.500" / "$0".
QString reportSignedAmount(qint64 cents);
QString cashTitle(const CashSessionReportEntity& s);
// Subtitle of the shift card; a closed shift without closing time shows "—" for it.
QString cashSubtitle(const CashSessionReportEntity& s, const QDateTime& now);
QString cashTimesLine(const CashSessionReportEntity& s, const QDateTime& now);
struct CashChip {
    QString text;
    CashFamily family = CashFamily::neutral;
    bool open = false;
    bool stale = false;
};
CashChip cashChip(const CashSessionReportEntity& s, const QDateTime& now);

// Sales list rows.
struct SalesDayRow {
    QDate day;
    int count = 0;
    std::optional<qint64> totalCents;
};
struct SalesSaleRow {
    SaleListItemEntity sale;
};
struct SalesMoreRow {};
using SalesRow = std::variant<SalesDayRow, SalesSaleRow, SalesMoreRow>;
QList<SalesRow> buildSalesRows(bool moreExist, const QList<SaleListItemEntity>& sales);
// "50 de 120 ventas", "1 venta", "120 ventas".
QString salesListHeader(int loaded, int total);

enum class SiiChipKind { none, accepted, sent, pending };
SiiChipKind siiChipKind(const SaleListItemEntity& s);
QString siiChipText(SiiChipKind kind);

}  // namespace palvenor
