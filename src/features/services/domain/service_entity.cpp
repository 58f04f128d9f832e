/*
 * Turns the gross unit price into display text through formatCLP.
 */
#include "features/services/domain/service_entity.h"

#include "core/utils/price_formatter.h"

namespace palvenor {

QString ServiceEntity::formattedPrice() const {
    return formatCLP(unitPriceCents);
}

}  // namespace palvenor
