/*
 * Translates promotion enums to and from their stored texts, and reads the list and timestamp
 * formats used beside them. Rewards, scopes, rules and matches each have one table that serves
 * both directions, through lookup for text to value and name for value to text. An unknown text in
 * those tables yields none, which lets the repository refuse the row, while the target mode is
 * converted without a table.
 */
#include "features/promotions/domain/promotion_entity.h"

namespace palvenor::pricing {

namespace {
// The match is exact and case-sensitive, so "Percentage" finds nothing. N is deduced from the
// array, so a new row needs no count changed.
template <class E, size_t N>
std::optional<E> lookup(const QString& text, const std::pair<E, const char*> (&table)[N]) {
    for (const auto& [value, t] : table) {
        if (text == QLatin1String(t)) return value;
    }
    return std::nullopt;
}
// A value missing from its table comes back as a null string, so a new enumerator needs a row as
// well.
template <class E, size_t N>
QString name(E value, const std::pair<E, const char*> (&table)[N]) {
    for (const auto& [v, t] : table) {
        if (v == value) return QLatin1String(t);
    }
    return {};
}

// Stored rows are matched against these texts, so renaming one makes rows that hold the old text
// unreadable.
const std::pair<PromotionRewardType, const char*> kRewards[] = {
    {PromotionRewardType::percentage, "percentage"},
    {PromotionRewardType::fixedAmount, "fixed_amount"},
    {PromotionRewardType::freeItems, "free_items"},
    {PromotionRewardType::bundlePrice, "bundle_price"},
};
const std::pair<FixedAmountScope, const char*> kScopes[] = {
    {FixedAmountScope::sale, "sale"},
    {FixedAmountScope::line, "line"},
    {FixedAmountScope::unit, "unit"},
};
const std::pair<PromotionRuleType, const char*> kRules[] = {
    {PromotionRuleType::dayOfWeek, "day_of_week"},     {PromotionRuleType::timeRange, "time_range"},
    {PromotionRuleType::minSubtotal, "min_subtotal"},  {PromotionRuleType::minQuantity, "min_quantity"},
    {PromotionRuleType::customerTag, "customer_tag"},  {PromotionRuleType::customer, "customer"},
    {PromotionRuleType::store, "store"},
};
const std::pair<PromotionMatchType, const char*> kMatches[] = {
    {PromotionMatchType::all, "all"},
    {PromotionMatchType::category, "category"},
    {PromotionMatchType::product, "product"},
    {PromotionMatchType::service, "service"},
};
}  // namespace

QString toText(PromotionRewardType v) { return name(v, kRewards); }
QString toText(FixedAmountScope v) { return name(v, kScopes); }
QString toText(PromotionRuleType v) { return name(v, kRules); }
QString toText(PromotionMatchType v) { return name(v, kMatches); }
QString toText(PromotionTargetMode v) {
    return v == PromotionTargetMode::exclude ? QStringLiteral("exclude") : QStringLiteral("include");
}

std::optional<PromotionRewardType> promotionRewardTypeFrom(const QString& text) { return lookup(text, kRewards); }
std::optional<FixedAmountScope> fixedAmountScopeFrom(const QString& text) {
    // No table entry is empty, so without this line a promotion with a blank scope would be
    // refused whole.
    if (text.isEmpty()) return FixedAmountScope::sale;
    return lookup(text, kScopes);
}
std::optional<PromotionRuleType> promotionRuleTypeFrom(const QString& text) { return lookup(text, kRules); }
std::optional<PromotionMatchType> promotionMatchTypeFrom(const QString& text) { return lookup(text, kMatches); }
PromotionTargetMode promotionTargetModeFrom(const QString& text) {
    return text == QLatin1String("exclude") ? PromotionTargetMode::exclude : PromotionTargetMode::include;
}

QStringList splitCsv(const QString& text) {
    QStringList out;
    // Splitting an empty text still gives one empty part, which the check below removes; " a, ,b,"
    // becomes "a" and "b".
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QString t = part.trimmed();
        if (!t.isEmpty()) out.append(t);
    }
    return out;
}

// Items must not contain a comma themselves, since splitCsv would read "a,b" back as two.
QString joinCsv(const QStringList& items) {
    QStringList kept;
    for (const QString& item : items) {
        const QString t = item.trimmed();
        if (!t.isEmpty()) kept.append(t);
    }
    return kept.join(QLatin1Char(','));
}

// Blank and malformed texts both give none. A text ending in Z is read as UTC, one without an
// offset as local time.
std::optional<QDateTime> parseServerTime(const QString& text) {
    if (text.trimmed().isEmpty()) return std::nullopt;
    QDateTime t = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
    if (!t.isValid()) t = QDateTime::fromString(text.trimmed(), Qt::ISODate);
    if (!t.isValid()) return std::nullopt;
    return t;
}

}  // namespace palvenor::pricing
