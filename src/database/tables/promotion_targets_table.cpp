/*
 * Describes the promotion_targets table as one shared object, with rows keyed by their own id and
 * tied to a promotion by a foreign key.
 */
#include "database/tables/promotion_targets_table.h"

namespace palvenor {

using db::column;

const PromotionTargetsTable& promotionTargetsTable() {
    // A row that leaves mode and group_no absent gets 'include' and 0, as a fresh PromotionTarget
    // does. target_id has no default because its field is optional, while match_ids falls back to
    // an empty text. With foreign keys enforced, targets have to be removed before their
    // promotion.
    static const PromotionTargetsTable table(
        QStringLiteral("promotion_targets"), QStringLiteral("PromotionTarget"), QStringLiteral("PromotionTargetsCompanion"),
        {
            column("id", &PromotionTarget::id, &PromotionTargetsCompanion::id),
            column("promotion_id", &PromotionTarget::promotionId, &PromotionTargetsCompanion::promotionId).withConstraint(QStringLiteral("REFERENCES promotions (id)")),
            column("group_no", &PromotionTarget::groupNo, &PromotionTargetsCompanion::groupNo).withDefault(QStringLiteral("0")),
            column("mode", &PromotionTarget::mode, &PromotionTargetsCompanion::mode).withDefault(QStringLiteral("'include'")),
            column("match_type", &PromotionTarget::matchType, &PromotionTargetsCompanion::matchType),
            column("target_id", &PromotionTarget::targetId, &PromotionTargetsCompanion::targetId),
            column("min_qty", &PromotionTarget::minQty, &PromotionTargetsCompanion::minQty).withDefault(QStringLiteral("0.0")),
            column("match_ids", &PromotionTarget::matchIds, &PromotionTargetsCompanion::matchIds).withDefault(QStringLiteral("''")),
        },
        {QStringLiteral("id")});
    return table;
}

}  // namespace palvenor
