#pragma once

#include "features/promotions/data/promotion_repository.h"

#include <QDateTime>
#include <QList>

#include <qcoro/qcorotask.h>

#include <stdexcept>

namespace palvenor::test {

// Promotions handed to the cart as given (or a failing read), instead of the pulled tables.
class PosScriptedPromotions : public PromotionRepository {
public:
    using PromotionRepository::PromotionRepository;
    QCoro::Task<QList<pricing::PromotionEntity>> activeFor(QString, QDateTime) override {
        ++reads;
        if (fail) throw std::runtime_error("tabla de promociones ilegible");
        co_return QList<pricing::PromotionEntity>(promotions);  // a copy: co_return would move the member
    }
    QList<pricing::PromotionEntity> promotions;
    bool fail = false;
    int reads = 0;
};

// A percentage off every line, optionally only for customers holding a tag.
inline pricing::PromotionEntity posPercentOff(const QString& id, double pct, const QString& customerTag = {}) {
    pricing::PromotionEntity p;
    p.id = id;
    p.name = "Promo " + id;
    p.reward.type = pricing::PromotionRewardType::percentage;
    p.reward.pct = pct;
    pricing::PromotionTarget all;
    all.matchType = pricing::PromotionMatchType::all;
    all.groupNo = 1;
    p.targets = {all};
    if (!customerTag.isEmpty()) {
        pricing::PromotionRule rule;
        rule.ruleType = pricing::PromotionRuleType::customerTag;
        rule.tags = {customerTag};
        p.rules = {rule};
    }
    return p;
}

}  // namespace palvenor::test
