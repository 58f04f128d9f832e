/*
 * Turns stored promotion rows into the entities the pricing engine evaluates, and finds display
 * names for the items they target. activeFor queries one organisation and one calendar day, then
 * passes each row through toEntity, dropping the refused ones and keeping the order of the rest.
 * itemNames stands apart from that path and looks products and services up by target id. Both
 * coroutines reach the database through the container held by reference, which therefore has to
 * outlive the repository.
 */
#include "features/promotions/data/promotion_repository.h"

#include "database/daos/products_dao.h"
#include "database/daos/services_dao.h"
#include "database/database_provider.h"

namespace palvenor {

using namespace pricing;

std::optional<PromotionEntity> PromotionRepository::toEntity(const PromotionRow& row) {
    const Promotion& p = row.promotion;
    const auto type = promotionRewardTypeFrom(p.rewardType);
    const auto per = fixedAmountScopeFrom(p.rewardPer);
    if (!type || !per) return std::nullopt;
    PromotionEntity e;
    e.id = p.id;
    e.name = p.name;
    e.description = p.description.value_or(QString());
    e.reward = PromotionReward{*type,
                               p.rewardPct,
                               p.rewardMaxDiscountCents,
                               p.rewardAmountCents,
                               *per,
                               static_cast<int>(p.rewardBuy),
                               static_cast<int>(p.rewardPay),
                               p.rewardBundlePriceCents};
    e.priority = static_cast<int>(p.priority);
    e.exclusive = p.exclusive;
    // Row and entity types share their names and the using directive brings both into view, so
    // each side has to be qualified.
    for (const ::palvenor::PromotionRule& r : row.rules) {
        const auto ruleType = promotionRuleTypeFrom(r.ruleType);
        // The engine requires every rule to hold, so skipping just the unknown one would let the
        // promotion apply more widely than it was set up to.
        if (!ruleType) return std::nullopt;
        pricing::PromotionRule rule;
        rule.ruleType = *ruleType;
        // Parts that are not whole numbers are skipped: "1,x,5" gives days 1 and 5, which the
        // engine compares with Qt's 1 for Monday to 7 for Sunday.
        for (const QString& part : splitCsv(r.days)) {
            bool ok = false;
            const int day = part.toInt(&ok);
            if (ok) rule.days.append(day);
        }
        rule.timeFrom = r.timeFrom;
        rule.timeTo = r.timeTo;
        rule.minSubtotalCents = r.minSubtotalCents;
        rule.minQuantity = r.minQuantity;
        rule.tags = splitCsv(r.tags);
        rule.ids = splitCsv(r.ids);
        e.rules.append(std::move(rule));
    }
    for (const ::palvenor::PromotionTarget& t : row.targets) {
        const auto match = promotionMatchTypeFrom(t.matchType);
        if (!match) return std::nullopt;
        pricing::PromotionTarget target;
        target.matchType = *match;
        target.mode = promotionTargetModeFrom(t.mode);
        target.targetId = t.targetId.value_or(QString());
        // Include targets with the same number are alternatives; each further number is another
        // group that must match a cart line.
        target.groupNo = static_cast<int>(t.groupNo);
        target.minQty = t.minQty;
        target.matchIds = splitCsv(t.matchIds);
        e.targets.append(std::move(target));
    }
    return e;
}

QCoro::Task<QList<PromotionEntity>> PromotionRepository::activeFor(QString orgId, QDateTime at) {
    // Converted before the date is taken: 01:00 UTC in a zone three hours behind is still 22:00 of
    // the previous day.
    const QString day = at.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
    auto task = m_container.read(appDatabaseProvider).dao<PromotionsDao>().activeFor(orgId, day);
    const QList<PromotionRow> rows = co_await task;
    QList<PromotionEntity> out;
    out.reserve(rows.size());
    for (const PromotionRow& row : rows) {
        if (auto e = toEntity(row)) out.append(std::move(*e));
    }
    co_return out;
}

QCoro::Task<QHash<QString, QString>> PromotionRepository::itemNames(QList<pricing::PromotionTarget> targets) {
    QStringList productIds;
    QStringList serviceIds;
    for (const auto& t : targets) {
        if (t.targetId.isEmpty()) continue;
        if (t.matchType == PromotionMatchType::product) productIds.append(t.targetId);
        if (t.matchType == PromotionMatchType::service) serviceIds.append(t.targetId);
    }
    // One item may sit in several groups, and each service id left here costs its own query below.
    productIds.removeDuplicates();
    serviceIds.removeDuplicates();
    QHash<QString, QString> names;
    AppDatabase& db = m_container.read(appDatabaseProvider);
    if (!productIds.isEmpty()) {
        auto task = db.dao<ProductsDao>().findByIds(productIds);
        for (const Product& p : co_await task) names.insert(p.id, p.name);
    }
    for (const QString& id : serviceIds) {
        auto task = db.dao<ServicesDao>().findById(id);
        if (const auto s = co_await task) names.insert(s->id, s->name);
    }
    co_return names;
}

Provider<PromotionRepository> promotionRepositoryProvider(
    "promotionRepositoryProvider", [](Container& c) { return std::make_shared<PromotionRepository>(c); });

}  // namespace palvenor
