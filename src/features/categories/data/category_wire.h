#pragma once

// Only for the data sources' sources: it pulls in generated wire messages.

#include "category.pb.h"
#include "features/categories/domain/category_entity.h"

namespace palvenor {

// id, name, slug, path, sort order and active copied; an empty parent or description is none.
CategoryEntity categoryFromWire(const ::category::CategoryItem& item);

}  // namespace palvenor
