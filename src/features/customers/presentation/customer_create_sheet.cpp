#include "features/customers/presentation/customer_create_sheet.h"

#include "core/diagnostics/app_logger.h"

namespace palvenor {

namespace {

QCoro::Task<std::optional<CustomerEntity>> noCustomerCreateSheet(QWidget*, QString) {
    static bool told = false;
    if (!told) {
        told = true;
        AppLogger::info(QStringLiteral("print"), QStringLiteral("customer creation sheet: not in this build, no customer"));
    }
    co_return std::nullopt;
}

}  // namespace

Provider<CustomerCreateSheet> customerCreateSheetProvider("customerCreateSheetProvider", [](Container&) {
    return std::make_shared<CustomerCreateSheet>(CustomerCreateSheet{&noCustomerCreateSheet});
});

QCoro::Task<std::optional<CustomerEntity>> openCustomerCreateSheet(Container& container, QWidget* context, QString rut) {
    return container.read(customerCreateSheetProvider).open(context, std::move(rut));
}

}  // namespace palvenor
