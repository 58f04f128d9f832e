#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The promotion model: what a promotion gives, when it holds and which cart lines it concerns.
// The table row types of the same names live in palvenor::; these live in palvenor::pricing.
namespace palvenor::pricing {

enum class PromotionRewardType { percentage, fixedAmount, freeItems, bundlePrice };
enum class FixedAmountScope { sale, line, unit };
enum class PromotionRuleType { dayOfWeek, timeRange, minSubtotal, minQuantity, customerTag, customer, store };
enum class PromotionMatchType { all, category, product, service };
enum class PromotionTargetMode { include, exclude };

// Wire and table texts. Readers compare exactly (case-sensitive) and give none for anything else.
QString toText(PromotionRewardType v);
QString toText(FixedAmountScope v);  // sale is always "sale"
QString toText(PromotionRuleType v);
QString toText(PromotionMatchType v);
QString toText(PromotionTargetMode v);
std::optional<PromotionRewardType> promotionRewardTypeFrom(const QString& text);
std::optional<FixedAmountScope> fixedAmountScopeFrom(const QString& text);  // "" reads as sale
std::optional<PromotionRuleType> promotionRuleTypeFrom(const QString& text);
std::optional<PromotionMatchType> promotionMatchTypeFrom(const QString& text);
PromotionTargetMode promotionTargetModeFrom(const QString& text);  // only "exclude" excludes

// Lists kept in comma-separated text columns: parts trimmed, empty parts dropped.
QStringList splitCsv(const QString& text);
QString joinCsv(const QStringList& items);

struct PromotionReward {
    PromotionRewardType type = PromotionRewardType::percentage;
    double pct = 0.0;
    qint64 maxDiscountCents = 0;  // 0 or less: no cap
    qint64 amountCents = 0;
    FixedAmountScope per = FixedAmountScope::sale;
    int buy = 0;
    int pay = 0;
    qint64 bundlePriceCents = 0;

    bool operator==(const PromotionReward&) const = default;
};

struct PromotionRule {
    PromotionRuleType ruleType = PromotionRuleType::dayOfWeek;
    QList<int> days;  // 1 Monday ... 7 Sunday
    QString timeFrom;
    QString timeTo;  // inclusive
    qint64 minSubtotalCents = 0;
    double minQuantity = 0.0;
    QStringList tags;
    QStringList ids;

    bool operator==(const PromotionRule&) const = default;
};

struct PromotionTarget {
    PromotionMatchType matchType = PromotionMatchType::all;
    QString targetId;
    int groupNo = 0;
    PromotionTargetMode mode = PromotionTargetMode::include;
    QStringList matchIds;
    double minQty = 0.0;

    bool operator==(const PromotionTarget&) const = default;
};

struct PromotionEntity {
    QString id;
    QString name;
    QString description;
    PromotionReward reward;
    QList<PromotionRule> rules;
    QList<PromotionTarget> targets;
    int priority = 0;
    bool exclusive = false;

    bool operator==(const PromotionEntity&) const = default;
};

// A promotion as the server lists it.
struct PromotionSyncItem {
    PromotionEntity promotion;
    QString orgId;
    QString validFrom;  // "yyyy-MM-dd", "" open
    QString validTo;
    bool active = false;
    std::optional<QDateTime> updatedAt;
    // The server sent texts the model cannot read (an unknown reward type or scope, a dropped rule
    // or target): the promotion is shown but must not be written back, or the unread parts would be lost.
    bool readOnly = false;

    bool operator==(const PromotionSyncItem&) const = default;
};

// ISO-8601 as the server writes it; none for "" or a text that does not parse.
std::optional<QDateTime> parseServerTime(const QString& text);

}  // namespace palvenor::pricing
