/*
 * Holds the dialog through a guarded pointer, since it may be destroyed before the wait ends.
 */
#include "features/users/presentation/users_form_dialog.h"

#include "core/widgets/shared/bottom_sheet.h"

namespace palvenor {

QCoro::Task<void> showUsersFormDialog(QPointer<CatalogDialog> dialog) {
    co_await showUntilClosed(QPointer<QDialog>(dialog.data()));
    if (dialog) dialog->deleteLater();
}

}  // namespace palvenor
