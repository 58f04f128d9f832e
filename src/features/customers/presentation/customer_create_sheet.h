#pragma once

#include "core/providers/container.h"
#include "features/customers/domain/customer_entity.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QWidget;

namespace palvenor {

// The customer creation form as a sheet, with the RUT filled in: the customer created on the
// server, or none when it is dismissed. The customer screens put theirs in place; until then the
// entry answers none and says so once in the log.
struct CustomerCreateSheet {
    std::function<QCoro::Task<std::optional<CustomerEntity>>(QWidget* context, QString rut)> open;
};

extern Provider<CustomerCreateSheet> customerCreateSheetProvider;

QCoro::Task<std::optional<CustomerEntity>> openCustomerCreateSheet(Container& container, QWidget* context, QString rut);

}  // namespace palvenor
