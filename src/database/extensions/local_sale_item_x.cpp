/*
 * Treats a missing service id and an empty one alike: both make the line a product line.
 */
#include "database/extensions/local_sale_item_x.h"

namespace palvenor {

bool isServiceLine(const LocalSaleItem& item) {
    return item.serviceId && !item.serviceId->isEmpty();
}

QString itemName(const LocalSaleItem& item) {
    if (isServiceLine(item)) return item.serviceName.value_or(QString());
    return item.productName;
}

}  // namespace palvenor
