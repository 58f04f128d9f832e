#pragma once

#include "features/brands/domain/brand_entity.h"

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

namespace palvenor {

class Container;

// The brand sheet of the product form: a local search as the user types, "Crear «…»" when no
// active brand has the typed name, "Nueva" and "Sin marca". None when dismissed.
QCoro::Task<std::optional<BrandPickerResult>> showBrandPicker(QWidget* context, Container& container);

// The sheet that creates a brand (name and optional picture) on the server and locally; the
// created brand, or none when dismissed.
QCoro::Task<std::optional<BrandEntity>> openBrandCreateSheet(QWidget* context, Container& container,
                                                             QString initialName);

}  // namespace palvenor
