#pragma once

// Only for sources that already speak the wire (data sources, the products pull, the
// development server's tests): it pulls in generated messages.

#include "features/catalog/domain/product_entity.h"
#include "product.pb.h"

namespace palvenor {

// Empty texts become none, empty unit codes "unit", a minimum sale quantity not above 0 none,
// an unreadable update time none; the category only when the message carries one.
ProductEntity productFromWire(const ::product::ProductItem& item);

}  // namespace palvenor
