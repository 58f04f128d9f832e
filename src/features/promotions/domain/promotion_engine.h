#pragma once

#include "features/promotions/domain/promotion_entity.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cmath>
#include <optional>
#include <utility>

namespace palvenor::pricing {

// One cart line as the engine sees it. `index` must equal the line's position in the list.
struct PromoLine {
    int index = 0;
    QString itemId;
    bool isService = false;
    std::optional<QString> categoryId;
    qint64 unitPriceCents = 0;
    int quantity = 0;
    std::optional<double> weightQty;  // weighed lines only
    qint64 grossCents = 0;
    qint64 manualDiscountCents = 0;
};

struct PromoContext {
    QDateTime now;
    std::optional<QString> customerId;
    QStringList customerTags;
    std::optional<QString> storeId;
};

struct PromoLineDiscount {
    qint64 discountCents = 0;
    double freeQty = 0.0;

    bool operator==(const PromoLineDiscount&) const = default;
};

struct AppliedPromotion {
    QString promotionId;
    QString name;
    PromotionRewardType rewardType = PromotionRewardType::percentage;
    qint64 discountCents = 0;
    QList<std::pair<int, PromoLineDiscount>> lines;  // line index -> share, in the reward's order

    bool operator==(const AppliedPromotion&) const = default;
};

struct PromotionOutcome {
    QList<AppliedPromotion> applied;
    QList<std::pair<int, qint64>> lineDiscounts;  // line index -> total above 0, in line order

    bool operator==(const PromotionOutcome&) const = default;
    qint64 discountOf(int lineIndex) const;
};

// Prices a cart: the promotions are tried in the given order; each takes whole pesos off the
// lines it concerns, never more than what is left of a line. Pure: reads and keeps nothing.
PromotionOutcome applyPromotions(const PromoContext& context, const QList<PromoLine>& lines,
                                 const QList<PromotionEntity>& promotions);

// Spreads `amount` over the keys by weight, in whole pesos; the difference goes to the first key
// of largest weight, and what that key cannot give back is taken from the next keys, so the
// shares never add up to more than the amount. Keys whose share is not above 0 are left out.
QList<std::pair<int, qint64>> prorate(qint64 amount, const QList<std::pair<int, qint64>>& weightedKeys);

// "H:MM" in 24-hour form as minutes after midnight; none for anything else.
std::optional<int> parseClock(const QString& text);

// Half away from zero, as every amount of the engine and the price editor rounds.
inline qint64 roundHalfAway(double v) {
    return static_cast<qint64>(std::round(v));
}

}  // namespace palvenor::pricing
