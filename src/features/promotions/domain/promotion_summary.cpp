/*
 * Turns a promotion into one line of Spanish text. promotionSummaryFromEntity() takes the reward,
 * scope and rule texts from three helpers and joins them, leaving out an empty scope and empty
 * rules. The scope helper sorts targets into includes and excludes, then names them through the
 * labels it is given and falls back to counts when a name is missing, so callers with and without
 * labels share one path. trimNumber() gives the percentages and quantities their written form.
 */
#include "features/promotions/domain/promotion_summary.h"

#include "core/utils/price_formatter.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace palvenor::pricing {

namespace {

QString summaryReward(const PromotionReward& r) {
    switch (r.type) {
    case PromotionRewardType::percentage: {
        QString text = trimNumber(r.pct) + QStringLiteral("% de descuento");
        if (r.maxDiscountCents >= 1) text += QStringLiteral(" (tope ") + formatCLP(r.maxDiscountCents) + QLatin1Char(')');
        return text;
    }
    case PromotionRewardType::fixedAmount:
        switch (r.per) {
        case FixedAmountScope::sale:
            return formatCLP(r.amountCents) + QStringLiteral(" de descuento");
        case FixedAmountScope::line:
            return formatCLP(r.amountCents) + QStringLiteral(" por producto distinto");
        case FixedAmountScope::unit:
            return formatCLP(r.amountCents) + QStringLiteral(" por unidad");
        }
        break;
    case PromotionRewardType::freeItems:
        // Buy 3 and pay 2 reads "3x2". The two numbers are written as stored, with no check that
        // pay is below buy.
        return QString::number(r.buy) + QLatin1Char('x') + QString::number(r.pay);
    case PromotionRewardType::bundlePrice:
        return QStringLiteral("combo a ") + formatCLP(r.bundlePriceCents);
    }
    return {};
}

QString summaryRule(const PromotionRule& rule) {
    static const QStringList dayNames = {QStringLiteral("lun"), QStringLiteral("mar"), QStringLiteral("mié"),
                                         QStringLiteral("jue"), QStringLiteral("vie"), QStringLiteral("sáb"),
                                         QStringLiteral("dom")};
    switch (rule.ruleType) {
    case PromotionRuleType::dayOfWeek: {
        QStringList days;
        for (int d : rule.days) {
            // Day 1 is at index 0 and day 7 at index 6. A number outside that range would index
            // past the list, so it is left out; with no valid day the text is empty and
            // promotionSummaryFromEntity() drops the rule.
            if (d >= 1 && d <= 7) days << dayNames[d - 1];
        }
        return days.join(QStringLiteral(", "));
    }
    case PromotionRuleType::timeRange:
        return rule.timeFrom + QStringLiteral("–") + rule.timeTo;
    case PromotionRuleType::minSubtotal:
        return QStringLiteral("sobre ") + formatCLP(rule.minSubtotalCents);
    case PromotionRuleType::minQuantity:
        return QStringLiteral("desde ") + trimNumber(rule.minQuantity) + QStringLiteral(" unidades");
    case PromotionRuleType::customerTag:
        return rule.tags.join(QStringLiteral(" o "));
    case PromotionRuleType::customer:
        return QStringLiteral("clientes específicos");
    case PromotionRuleType::store:
        return QStringLiteral("sucursales específicas");
    }
    return {};
}

// All or nothing: a single target without a name gives no text, so the caller shows a count
// instead of a partial list. With "o" as conjunction, two names read "A o B", three "A, B o C" and
// four "A, B o 2 más".
std::optional<QString> summaryNames(const QList<PromotionTarget>& targets, const QHash<QString, QString>& labels,
                                    const QString& conjunction) {
    QStringList names;
    for (const PromotionTarget& t : targets) {
        const QString name = labels.value(t.targetId);
        if (name.isEmpty()) return std::nullopt;
        names << name;
    }
    if (names.isEmpty()) return std::nullopt;
    if (names.size() == 1) return names.first();
    const QString joiner = QLatin1Char(' ') + conjunction + QLatin1Char(' ');
    if (names.size() <= 3) return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + joiner + names.last();
    return names.mid(0, 2).join(QStringLiteral(", ")) + joiner + QString::number(names.size() - 2) +
           QStringLiteral(" más");
}

QString summaryCount(qsizetype n) {
    return n == 1 ? QStringLiteral("1 selección") : QString::number(n) + QStringLiteral(" selecciones");
}

QString summaryScope(const QList<PromotionTarget>& targets, const QHash<QString, QString>& labels) {
    QList<PromotionTarget> includes;
    QList<PromotionTarget> excludes;
    for (const PromotionTarget& t : targets) (t.mode == PromotionTargetMode::include ? includes : excludes) << t;
    // Excludes alone give no scope text: they are only written as exceptions to something
    // included.
    if (includes.isEmpty()) return {};
    QString include;
    // One include of type all covers the rest, so groups and labels are not looked at.
    const bool whole = std::any_of(includes.cbegin(), includes.cend(),
                                   [](const PromotionTarget& t) { return t.matchType == PromotionMatchType::all; });
    if (whole) {
        include = QStringLiteral("toda la compra");
    } else {
        // The map orders the groups by groupNo, so the text does not depend on how targets of
        // different groups are mixed in the list.
        std::map<int, QList<PromotionTarget>> groups;
        for (const PromotionTarget& t : includes) groups[t.groupNo] << t;
        QStringList groupNames;
        bool allNamed = true;
        for (const auto& [no, members] : groups) {
            const auto name = summaryNames(members, labels, QStringLiteral("o"));
            if (!name) {
                // One unnamed group turns the whole scope into a count, even if earlier groups had
                // names: selections for a single group, the number of groups otherwise.
                allNamed = false;
                break;
            }
            groupNames << *name;
        }
        if (allNamed) {
            include = groupNames.join(QStringLiteral(" + "));
        } else if (groups.size() == 1) {
            include = summaryCount(includes.size());
        } else {
            include = QString::number(groups.size()) + QStringLiteral(" grupos de productos");
        }
    }
    if (excludes.isEmpty()) return include;
    const auto excluded = summaryNames(excludes, labels, QStringLiteral("y"));
    return include + QStringLiteral(", excepto ") + (excluded ? *excluded : summaryCount(excludes.size()));
}

}  // namespace

QString trimNumber(double value) {
    // Infinity and NaN must leave before the casts to qint64 below, which are undefined for them.
    if (!std::isfinite(value)) return QString::number(value);
    // Below this limit the whole part fits a qint64 with room to spare; larger values are written
    // without grouping.
    if (std::abs(value) >= 1e15) return QString::number(value, 'f', QLocale::FloatingPointShortest);
    // Written as a person here types it: points group thousands, a comma starts the decimals.
    if (value == std::trunc(value)) return formatThousands(static_cast<qint64>(value));
    // The sign is added back at the end because the whole part of -0.5 is 0 and would lose it.
    // That value gives "0.5", whole "0" and the result "-0,5"; 1234.5 becomes "1.234,5". The 'f'
    // format writes no exponent, so a fractional value has a point to find.
    const QString shortest = QString::number(std::abs(value), 'f', QLocale::FloatingPointShortest);
    const qsizetype point = shortest.indexOf(QLatin1Char('.'));
    const QString whole = formatThousands(static_cast<qint64>(std::trunc(std::abs(value))));
    return (value < 0 ? QStringLiteral("-") : QString()) + whole + QLatin1Char(',') + shortest.mid(point + 1);
}

QString promotionSummaryFromEntity(const PromotionEntity& promotion, const QHash<QString, QString>& labels) {
    const QString reward = summaryReward(promotion.reward);
    const QString scope = summaryScope(promotion.targets, labels);
    QStringList rules;
    for (const PromotionRule& rule : promotion.rules) {
        const QString text = summaryRule(rule);
        if (!text.isEmpty()) rules << text;
    }
    const QString first = scope.isEmpty() ? reward : reward + QStringLiteral(" en ") + scope;
    return rules.isEmpty() ? first : first + QStringLiteral(" — ") + rules.join(QStringLiteral(" · "));
}

QString promotionSummary(const PromotionSyncItem& item) { return promotionSummaryFromEntity(item.promotion); }

}  // namespace palvenor::pricing
