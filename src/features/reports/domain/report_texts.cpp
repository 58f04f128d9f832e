/*
 * Turns report figures into the Spanish texts, percentages, tones and list rows that the report
 * views display. The functions share no state, and the current time comes in as a parameter where
 * it matters. Ratios without a usable base are empty optionals, which the text builders replace
 * with wording of their own or leave out. Cash sessions are first sorted into a difference class,
 * from which the chip takes its text and colour family, while the headline colour comes from the
 * summed totals. Sales become a flat list of rows in which day headers, sales and a closing "more"
 * row are mixed.
 */
#include "features/reports/domain/report_texts.h"

#include "core/utils/price_formatter.h"
#include "core/utils/date_labels.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace palvenor {

qint64 reportRound(double value) {
    return qint64(std::round(value));  // std::round rounds halves away from zero
}

std::optional<double> reportChangePct(double v, double b) {
    // Written as a negated comparison so that a NaN base is refused along with zero and negative
    // ones. For v = 150 and b = 120 the result is 25.
    if (!(b > 0)) return std::nullopt;
    return (v - b) / b * 100.0;
}

// Compares units in hundredths, rounded to whole numbers, so floating-point noise in weighed
// quantities can't produce a change. 1.5 against 1.2 becomes 150 against 120, or 25. A previous
// quantity under 0.005 rounds to 0 and so gives no percentage.
std::optional<double> unitsChangePct(double current, double previous) {
    const double a = double(reportRound(current * 100));
    const double b = double(reportRound(previous * 100));
    return reportChangePct(a, b);
}

std::optional<double> marginChangePct(const SalesKpis& current, const SalesKpis& previous) {
    // The earlier margin must be positive, because dividing by a negative one would flip the sign
    // of the change. The current margin may be a loss: going from 1000 to -500 gives -150.
    if (previous.marginBaseCents < 1 || previous.marginCents < 1) return std::nullopt;
    return double(current.marginCents - previous.marginCents) / double(previous.marginCents) * 100.0;
}

// Margin relative to the sales with a known cost, not to all sales, so products without a cost
// don't dilute it. Callers that show it add the coverage to say how much of the sales it speaks
// for.
std::optional<double> marginPct(const SalesKpis& kpis) {
    if (kpis.marginBaseCents <= 0) return std::nullopt;
    return double(kpis.marginCents) / double(kpis.marginBaseCents) * 100.0;
}

QString deltaBadgeText(std::optional<double> change) {
    if (!change) return QStringLiteral("sin base");
    // The arrow carries the sign, so the number after it is the absolute value: -12.4 becomes a
    // down arrow and 12%. Zero counts as up.
    const QString arrow = *change >= 0 ? QStringLiteral("\u25B2") : QStringLiteral("\u25BC");
    return arrow + QLatin1Char(' ') + QString::number(reportRound(std::abs(*change))) + QLatin1Char('%');
}

QString kpiSalesCaption(const SalesKpis& previous, const QString& compareLabel) {
    if (previous.totalCents < 1) return QStringLiteral("sin ventas en ") + compareLabel;
    return QStringLiteral("vs. ") + compareLabel + QStringLiteral(" · ") + formatCLP(previous.totalCents);
}

// With a margin of 30000, a base of 80000 and sales of 100000, the margin is 37.5%, shown as 38%,
// followed by the note that it was measured on 80% of the sales. Without a margin base the whole
// caption is empty.
QString kpiMarginCaption(const SalesKpis& current) {
    const auto pct = marginPct(current);
    if (!pct) return {};
    QString text = QString::number(reportRound(*pct)) + QStringLiteral("% sobre lo vendido");
    const double coverage = current.marginCoveragePct();
    // 99.5 is where rounding reaches 100, so the note appears only when it would show a figure
    // below 100%.
    if (coverage < 99.5) {
        text += QStringLiteral(" · medido sobre el ") + QString::number(reportRound(coverage)) +
                QStringLiteral("% de la venta");
    }
    return text;
}

// Unlike kpiMarginCaption, the two parts are independent: without a margin percentage the coverage
// note still appears on its own. Joining a list keeps the separator out when only one part is
// present.
QString kpiMarginRowNote(const SalesKpis& current) {
    QStringList parts;
    if (const auto pct = marginPct(current)) {
        parts << QString::number(reportRound(*pct)) + QStringLiteral("% sobre lo vendido");
    }
    const double coverage = current.marginCoveragePct();
    if (coverage < 99.5) parts << QStringLiteral("medido sobre el ") + QString::number(reportRound(coverage)) + "%";
    return parts.join(QStringLiteral(" · "));
}

QString kpiUnitsText(double units) {
    return commaUnits(units);
}

QString countNoun(qint64 n, const QString& one, const QString& many) {
    // Only exactly 1 takes the singular; 0 takes the plural, as Spanish does.
    return QString::number(n) + QLatin1Char(' ') + (n == 1 ? one : many);
}

QString storeShareText(qint64 storeTotal, qint64 periodTotal) {
    // An empty text, not "0%", tells the caller there is no total to share.
    if (periodTotal < 1) return {};
    return QString::number(reportRound(double(storeTotal) / double(periodTotal) * 100.0)) + QStringLiteral("% del total");
}

// The count picks between singular and plural sentences. Except for lowStockTop, which ignores the
// amount, an amount below 1 selects a detail sentence that mentions no money. Kinds that don't
// assign `urgent` keep the default of SalesAlertTexts, and a new kind needs its own case here to
// get any text.
SalesAlertTexts salesAlertTexts(const SalesAlertEntity& a) {
    const int n = a.count;
    const QString ns = QString::number(n);
    SalesAlertTexts t;
    switch (a.kind) {
    case SalesAlertKind::lowStockTop:
        t.title = n == 1 ? QStringLiteral("1 de tus más vendidos está bajo el stock mínimo")
                         : ns + QStringLiteral(" de tus más vendidos están bajo el stock mínimo");
        t.detail = QStringLiteral("Es la plata que estás por dejar de ganar esta semana.");
        t.icon = QStringLiteral("production_quantity_limits");
        t.route = QStringLiteral("/catalog/stock");
        t.urgent = true;
        break;
    case SalesAlertKind::idleStock:
        t.title = n == 1 ? QStringLiteral("1 producto con stock no se vendió en el período")
                         : ns + QStringLiteral(" productos con stock no se vendieron en el período");
        t.detail = a.amountCents < 1 ? QStringLiteral("Capital detenido que no rota.")
                                     : formatCLP(a.amountCents) + QStringLiteral(" detenidos en la repisa.");
        t.icon = QStringLiteral("inventory_2");
        t.route = QStringLiteral("/catalog/stock");
        break;
    case SalesAlertKind::soldBelowCost:
        t.title = n == 1 ? QStringLiteral("1 producto se vendió bajo su costo")
                         : ns + QStringLiteral(" productos se vendieron bajo su costo");
        t.detail = a.amountCents < 1 ? QStringLiteral("Revisa el precio de venta o el costo declarado.")
                                     : QStringLiteral("Perdiste ") + formatCLP(a.amountCents) + QStringLiteral(" en esas líneas.");
        t.icon = QStringLiteral("trending_down");
        t.route = QStringLiteral("/catalog");
        t.urgent = true;
        break;
    case SalesAlertKind::missingCost:
        t.title = n == 1 ? QStringLiteral("1 producto vendido no tiene costo declarado")
                         : ns + QStringLiteral(" productos vendidos no tienen costo declarado");
        t.detail = a.amountCents < 1 ? QStringLiteral("Sin costo no se puede calcular el margen.")
                                     : QStringLiteral("No se puede saber cuánto dejaron ") + formatCLP(a.amountCents) +
                                           QStringLiteral(" de venta.");
        t.icon = QStringLiteral("help_outline");
        t.route = QStringLiteral("/catalog");
        break;
    }
    return t;
}

// Whole quantities print without decimals and others with one, using a decimal comma: 3 gives "3"
// and 2.7 gives "2,7". QString::number ignores the locale and writes a dot, which is why the
// replacement is enough.
QString commaUnits(double units) {
    if (units == std::floor(units)) return QString::number(qint64(units));
    return QString::number(units, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(','));
}

// Keeps the decimal even for whole values, so 12 reads "12,0", unlike commaUnits.
QString commaPct(double pct) {
    return QString::number(pct, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(','));
}

QString productMarginText(const TopProductEntity& p) {
    if (!p.hasCost) return QStringLiteral("sin costo");
    if (p.marginCents < 0) return QStringLiteral("pierde ") + formatCLP(-p.marginCents);
    return QStringLiteral("margen ") + formatCLP(p.marginCents);
}

// Puts the figure the list is sorted by in `main` and moves the other figures to `beside`, so the
// ranking can be read from the large number. A product that sold 25000 of a period total of 200000
// has the share "12,5".
RankFigures productRankFigures(const TopProductEntity& p, ProductSort sort, qint64 periodTotalCents) {
    std::optional<QString> share;
    // Stays empty without a positive period total; the branches below then leave the share out
    // instead of printing 0%.
    if (periodTotalCents > 0) share = commaPct(double(p.totalCents) / double(periodTotalCents) * 100.0);
    const QString sold = commaUnits(p.units) + QStringLiteral(" vendidas");
    RankFigures f;
    switch (sort) {
    case ProductSort::amount:
        f.main = formatCLP(p.totalCents);
        if (share) f.sub = *share + QStringLiteral("% de la venta");
        f.beside = sold + QStringLiteral("  ·  ") + productMarginText(p);
        break;
    case ProductSort::units: {
        f.main = commaUnits(p.units);
        f.sub = QStringLiteral("vendidas");
        QStringList parts{formatCLP(p.totalCents)};
        if (share) parts << *share + QLatin1Char('%');
        parts << productMarginText(p);
        f.beside = parts.join(QStringLiteral("  ·  "));
        break;
    }
    case ProductSort::margin:
        if (p.hasCost) {
            // The minus sign is replaced by a word, so the amount is negated before formatting.
            f.main = p.marginCents < 0 ? QStringLiteral("pierde ") + formatCLP(-p.marginCents) : formatCLP(p.marginCents);
            f.tone = p.marginCents < 0 ? RankFigureTone::negative : RankFigureTone::positive;
            if (p.totalCents > 0) {
                // Relative to the product's own sales, not to the period: a margin of 5000 on
                // 25000 sold gives 20%.
                f.sub = QString::number(reportRound(double(p.marginCents) / double(p.totalCents) * 100.0)) +
                        QStringLiteral("% del precio");
            }
        } else {
            f.main = QStringLiteral("sin costo");
            f.tone = RankFigureTone::outline;
        }
        f.beside = formatCLP(p.totalCents) + QStringLiteral("  ·  ") + sold;
        break;
    }
    return f;
}

// Gives the number behind the bars for each sort. It must follow the same choice as
// productRankFigures, or the bar lengths would disagree with the figures beside them.
double productSortMetric(const TopProductEntity& p, ProductSort sort) {
    switch (sort) {
    case ProductSort::units: return p.units;
    case ProductSort::margin: return double(p.marginCents);
    case ProductSort::amount: break;
    }
    return double(p.totalCents);
}

double productMaxMetric(const QList<TopProductEntity>& products, ProductSort sort) {
    // Starting at 0 means a list with only losses has a maximum of 0, for which productBarFill
    // draws empty bars.
    double max = 0;
    for (const auto& p : products) max = std::max(max, productSortMetric(p, sort));
    return max;
}

double productBarFill(double metric, double max) {
    if (!(max > 0)) return 0;
    // A loss gives a negative ratio and is held at 0, an empty bar. A metric of 30 against a
    // maximum of 120 fills 0.25.
    return std::clamp(metric / max, 0.0, 1.0);
}

QString unsoldHeadline(const UnsoldProductsResult& r) {
    QString text = QString::number(r.total) + QLatin1Char(' ') +
                   (r.total == 1 ? QStringLiteral("producto") : QStringLiteral("productos")) +
                   QStringLiteral(" con stock, sin vender");
    // Tested before `withoutCost`, because with no stock value at all there is no calculation for
    // the second text to refer to.
    if (r.stockValueCents < 1) {
        text += QStringLiteral(" · ninguno tiene costo declarado");
    } else if (r.withoutCost != 0) {
        text += QStringLiteral(" · ") + QString::number(r.withoutCost) + QStringLiteral(" sin costo, fuera del cálculo");
    }
    return text;
}

// Leaves the margin out when the cost is unknown, where productMarginText would say so in words.
QString topProductSalesLine(const TopProductEntity& p) {
    QString text = commaUnits(p.units) + QStringLiteral(" vendidas");
    if (p.hasCost) text += QStringLiteral(" · margen ") + formatCLP(p.marginCents);
    return text;
}

QString topProductShare(qint64 total, qint64 periodTotal) {
    if (periodTotal <= 0) return {};
    return commaPct(double(total) / double(periodTotal) * 100.0) + QLatin1Char('%');
}

CashDifferenceClass cashDifferenceClass(const CashSessionReportEntity& s) {
    // Must come first: a session that was not counted can carry the default difference of 0, which
    // would otherwise pass for a balanced drawer.
    if (!s.hasCount) return CashDifferenceClass::uncounted;
    if (s.differenceCents == 0) return CashDifferenceClass::balanced;
    return s.differenceCents < 0 ? CashDifferenceClass::shortage : CashDifferenceClass::surplus;
}

bool cashHeadlineHasDiscrepancies(const reports::CashSessionTotals& t) {
    return t.shortCount >= 1 || t.overCount > 0;
}

bool cashHeadlineBalanced(const reports::CashSessionTotals& t) {
    // Requires at least one counted session, since totals with no counts also show no
    // discrepancies.
    return t.countedCount >= 1 && !cashHeadlineHasDiscrepancies(t);
}

CashFamily cashHeadlineFamily(const reports::CashSessionTotals& t) {
    if (t.countedCount < 1) return CashFamily::neutral;
    if (cashHeadlineBalanced(t)) return CashFamily::green;
    // Not balanced at this point, so there is a shortage or a surplus. Any shortage wins: 1 short
    // and 5 over is red, and amber means surpluses alone.
    return t.shortCount < 1 ? CashFamily::amber : CashFamily::red;
}

QString reportSignedAmount(qint64 cents) {
    // Uses the typographic minus sign U+2212 and formats the positive magnitude, so the sign isn't
    // written twice.
    if (cents < 0) return QStringLiteral("\u2212") + formatCLP(-cents);
    if (cents > 0) return QStringLiteral("+") + formatCLP(cents);
    return formatCLP(0);
}

QString cashTitle(const CashSessionReportEntity& s) {
    return s.deviceName.isEmpty() ? s.storeName : s.storeName + QStringLiteral(" · ") + s.deviceName;
}

namespace {
// Gives the closing time alone, or an em dash when a session that isn't open has no closing time.
QString cashClosedAtText(const CashSessionReportEntity& s) {
    return s.closedAt ? s.closedAt->toString(QStringLiteral("HH:mm")) : QStringLiteral("\u2014");
}
}  // namespace

QString cashSubtitle(const CashSessionReportEntity& s, const QDateTime& now) {
    if (s.isOpen) {
        QString text = QStringLiteral("Abierta desde ") + dayTimeLabel(s.openedAt, now);
        if (s.isStale(now)) text += QStringLiteral(" · sin cerrar");
        return text;
    }
    return dayTimeLabel(s.openedAt, now) + QStringLiteral(" \u2192 ") + cashClosedAtText(s) + QStringLiteral(" · ") +
           (s.cashierName.isEmpty() ? QStringLiteral("sin cajero") : s.cashierName);
}

QString cashTimesLine(const CashSessionReportEntity& s, const QDateTime& now) {
    if (s.isOpen) return QStringLiteral("Abierta el ") + dayTimeLabel(s.openedAt, now);
    return dayTimeLabel(s.openedAt, now) + QStringLiteral(" \u2192 ") + cashClosedAtText(s);
}

// Being open takes precedence over the difference, which is only classified for closed sessions.
// The closed cases set just the text and family, leaving the remaining members of CashChip at
// their defaults.
CashChip cashChip(const CashSessionReportEntity& s, const QDateTime& now) {
    if (s.isOpen) return {QStringLiteral("Abierta"), CashFamily::neutral, true, s.isStale(now)};
    switch (cashDifferenceClass(s)) {
    case CashDifferenceClass::balanced: return {QStringLiteral("Cuadra"), CashFamily::green};
    case CashDifferenceClass::shortage:
        return {QStringLiteral("\u2212") + formatCLP(-s.differenceCents), CashFamily::red};
    case CashDifferenceClass::surplus: return {QStringLiteral("+") + formatCLP(s.differenceCents), CashFamily::amber};
    case CashDifferenceClass::uncounted: break;
    }
    return {QStringLiteral("Sin conteo"), CashFamily::neutral};
}

// Groups the sales by local calendar day, keeping the order in which days and sales first appear;
// nothing is sorted here. With 3 sales on one day, 2 on the next and `moreExist` set, the result
// has 8 rows: a header and 3 sales, a header and 2 sales, then the "more" row.
QList<SalesRow> buildSalesRows(bool moreExist, const QList<SaleListItemEntity>& sales) {
    QList<SalesRow> rows;
    if (sales.isEmpty()) return rows;
    QList<QDate> days;
    QHash<QDate, QList<SaleListItemEntity>> byDay;
    for (const auto& s : sales) {
        const QDate d = s.day();
        // Has to run before `byDay[d]`, which inserts an empty group for a missing key and would
        // make the day look already known. The separate list is needed because QHash keeps no
        // order.
        if (!byDay.contains(d)) days.append(d);
        byDay[d].append(s);
    }
    // With a single day a header would separate nothing, so the sales stand alone.
    const bool headers = days.size() >= 2;
    for (int i = 0; i < days.size(); ++i) {
        const auto& group = byDay[days[i]];
        if (headers) {
            SalesDayRow header{days[i], int(group.size()), std::nullopt};
            // When more sales exist, the last day may be only partly loaded, so its header carries
            // no sum rather than one that could be too low. Its count still covers the loaded
            // sales only.
            if (!(moreExist && i == days.size() - 1)) {
                qint64 sum = 0;
                for (const auto& s : group) sum += s.totalCents;
                header.totalCents = sum;
            }
            rows.append(header);
        }
        for (const auto& s : group) rows.append(SalesSaleRow{s});
    }
    // Stays last, after the sales of the final day. An empty list returned earlier, so this row
    // can't appear by itself.
    if (moreExist) rows.append(SalesMoreRow{});
    return rows;
}

QString salesListHeader(int loaded, int total) {
    // While pages are missing the header shows both numbers, such as "50 de 120 ventas"; once all
    // are loaded it shows the total alone.
    if (loaded < total) return QStringLiteral("%1 de %2 ventas").arg(loaded).arg(total);
    return countNoun(total, QStringLiteral("venta"), QStringLiteral("ventas"));
}

// The order of the tests sets the precedence. Without both a document code and a folio there is no
// status to show; after that an "OK" in `siiStatus` outranks `docStatus`, and whatever remains
// counts as pending, including unknown status texts.
SiiChipKind siiChipKind(const SaleListItemEntity& s) {
    if (s.dteCode < 1 || s.folio < 1) return SiiChipKind::none;
    if (s.siiStatus == QLatin1String("OK")) return SiiChipKind::accepted;
    if (s.docStatus == QLatin1String("sent_sii")) return SiiChipKind::sent;
    return SiiChipKind::pending;
}

QString siiChipText(SiiChipKind kind) {
    switch (kind) {
    case SiiChipKind::accepted: return QStringLiteral("aceptada");
    case SiiChipKind::sent: return QStringLiteral("enviada");
    case SiiChipKind::pending: return QStringLiteral("por enviar");
    case SiiChipKind::none: break;
    }
    return QStringLiteral("sin DTE");
}

}  // namespace palvenor
