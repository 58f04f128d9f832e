/*
 * Describes the promotion_rules table as one shared object. Each rule has its own id and points to
 * its promotion through promotion_id, so one promotion can own several rows.
 */
#include "database/tables/promotion_rules_table.h"

namespace palvenor {

using db::column;

const PromotionRulesTable& promotionRulesTable() {
    // The REFERENCES text names the promotions table and its id column as plain SQL, so the
    // compiler won't notice a rename there. Where foreign keys are enforced, the promotion has to
    // be stored before its rules. A condition that isn't given falls back to an empty text or
    // zero, not null.
    static const PromotionRulesTable table(
        QStringLiteral("promotion_rules"), QStringLiteral("PromotionRule"), QStringLiteral("PromotionRulesCompanion"),
        {
            column("id", &PromotionRule::id, &PromotionRulesCompanion::id),
            column("promotion_id", &PromotionRule::promotionId, &PromotionRulesCompanion::promotionId).withConstraint(QStringLiteral("REFERENCES promotions (id)")),
            column("rule_type", &PromotionRule::ruleType, &PromotionRulesCompanion::ruleType),
            column("days", &PromotionRule::days, &PromotionRulesCompanion::days).withDefault(QStringLiteral("''")),
            column("time_from", &PromotionRule::timeFrom, &PromotionRulesCompanion::timeFrom).withDefault(QStringLiteral("''")),
            column("time_to", &PromotionRule::timeTo, &PromotionRulesCompanion::timeTo).withDefault(QStringLiteral("''")),
            column("min_subtotal_cents", &PromotionRule::minSubtotalCents, &PromotionRulesCompanion::minSubtotalCents).withDefault(QStringLiteral("0")),
            column("min_quantity", &PromotionRule::minQuantity, &PromotionRulesCompanion::minQuantity).withDefault(QStringLiteral("0.0")),
            column("tags", &PromotionRule::tags, &PromotionRulesCompanion::tags).withDefault(QStringLiteral("''")),
            column("ids", &PromotionRule::ids, &PromotionRulesCompanion::ids).withDefault(QStringLiteral("''")),
        },
        {QStringLiteral("id")});
    return table;
}

}  // namespace palvenor
