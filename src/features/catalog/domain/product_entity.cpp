/*
 * Formats a product's gross price through the shared price formatter.
 */
#include "features/catalog/domain/product_entity.h"

#include "core/utils/price_formatter.h"

namespace palvenor {

QString ProductEntity::formattedPrice() const {
    return formatCLP(unitPriceCents);
}

}  // namespace palvenor
