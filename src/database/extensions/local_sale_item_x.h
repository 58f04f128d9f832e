#pragma once

#include "database/tables/local_sale_items_table.h"

namespace palvenor {

// The display name of a sale line: the service's name on a service line (empty when the
// line stored none), else the product's name. Receipts and boleta lines print it.
QString itemName(const LocalSaleItem& item);

// A line is a service line when it names a service (a non-empty service id).
bool isServiceLine(const LocalSaleItem& item);

}  // namespace palvenor
