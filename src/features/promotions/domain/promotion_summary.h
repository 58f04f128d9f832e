#pragma once

#include "features/promotions/domain/promotion_entity.h"

#include <QHash>
#include <QString>

// The one-line Spanish reading of a promotion ("3x2 en Bebidas, excepto Cerveza — lun, mar ·
// 18:00–21:00"), shared by the promotions list and the form's live preview.
namespace palvenor::pricing {

// A number as the screens write it, the Chilean way: whole numbers without decimals (15, 1.000),
// others in their shortest form with a decimal comma (12,5).
QString trimNumber(double value);

// Reward, " en " and the scope when there is one, then " — " and the rule texts joined by " · ".
// `labels` names targets by id; targets without a name are counted instead.
QString promotionSummaryFromEntity(const PromotionEntity& promotion, const QHash<QString, QString>& labels = {});

// The list's line: no labels, so chosen items are only counted.
QString promotionSummary(const PromotionSyncItem& item);

}  // namespace palvenor::pricing
