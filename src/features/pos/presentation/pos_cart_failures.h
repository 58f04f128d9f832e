#pragma once

#include "database/database_errors.h"

#include <QString>

#include <exception>

namespace palvenor {

// The kinds of change a cashier makes to the open cart, each written to the local sale rows.
enum class PosCartEdit { add, remove, quantity, weight, restore, customer, voidSale };

// Ends a message whose write met the file held by another connection past the busy wait.
inline constexpr char kPosDatabaseBusy[] = ": la base de datos local estaba ocupada. Intenta de nuevo.";

// What the cashier reads when a cart change could not be written: what was not done, and why
// when the file was busy ("No se pudo quitar el producto: la base de datos local estaba
// ocupada. Intenta de nuevo.").
inline QString posCartEditFailureText(PosCartEdit edit, std::exception_ptr error) {
    QString what;
    switch (edit) {
    case PosCartEdit::add:
        what = QStringLiteral("No se pudo agregar el producto");
        break;
    case PosCartEdit::remove:
        what = QStringLiteral("No se pudo quitar el producto");
        break;
    case PosCartEdit::quantity:
    case PosCartEdit::weight:
        what = QStringLiteral("No se pudo cambiar la cantidad");
        break;
    case PosCartEdit::restore:
        what = QStringLiteral("No se pudo deshacer: el producto sigue fuera del carrito");
        break;
    case PosCartEdit::customer:
        what = QStringLiteral("No se pudo cambiar el cliente de la venta");
        break;
    case PosCartEdit::voidSale:
        what = QStringLiteral("No se pudo anular la venta");
        break;
    }
    return what + (db::isBusyError(error) ? QLatin1String(kPosDatabaseBusy) : QLatin1String(". Intenta de nuevo."));
}

// The change's name in the log ("quitar", "cantidad"...).
inline QString posCartEditLogName(PosCartEdit edit) {
    switch (edit) {
    case PosCartEdit::add: return QStringLiteral("agregar");
    case PosCartEdit::remove: return QStringLiteral("quitar");
    case PosCartEdit::quantity: return QStringLiteral("cantidad");
    case PosCartEdit::weight: return QStringLiteral("peso");
    case PosCartEdit::restore: return QStringLiteral("deshacer");
    case PosCartEdit::customer: return QStringLiteral("cliente");
    case PosCartEdit::voidSale: return QStringLiteral("anular");
    }
    return QString();
}

}  // namespace palvenor
