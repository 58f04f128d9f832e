#pragma once

#include "features/catalog/presentation/catalog_dialog.h"

#include <QObject>
#include <QPointer>
#include <QSize>

#include <qcoro/qcorotask.h>

namespace palvenor {

// Shows the dialog until it closes, then deletes it.
QCoro::Task<void> showUsersFormDialog(QPointer<CatalogDialog> dialog);

// A user or role form in a dialog of at most `cap` over `context`: accepted when the form asks to
// close after a save, rejected otherwise; completes when the dialog closes.
template <class Form>
QCoro::Task<void> openUsersFormDialog(QWidget* context, QSize cap, Form* form) {
    auto* dialog = new CatalogDialog(context, cap);
    dialog->setPage(form);
    QObject::connect(form, &Form::closeRequested, dialog, [dialog](bool saved) {
        if (saved) {
            dialog->accept();
        } else {
            dialog->reject();
        }
    });
    return showUsersFormDialog(QPointer<CatalogDialog>(dialog));
}

}  // namespace palvenor
