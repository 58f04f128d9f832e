#pragma once

#include "core/providers/container.h"
#include "features/cash/domain/cash_exceptions.h"
#include "features/cash/domain/entities/cash_entities.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace palvenor {

// The one service that changes cash shifts. Each command writes its local row first and then
// starts an upload run without waiting for it (a failing upload never reaches the caller).
// Refusals are CashSessionException with the Spanish text to show; nothing is written then.
class CashSessionActions {
public:
    explicit CashSessionActions(Container& container) : m_container(container) {}
    virtual ~CashSessionActions() = default;

    // Opens a shift on this terminal with its opening float. Refused without a device record,
    // with a negative float, and while the terminal already has an open shift.
    virtual QCoro::Task<CashSessionEntity> open(QString openingNotes, qint64 openingCashCents);
    // Registers cash put into or taken from the drawer of an open shift. Refused for an amount
    // below 1 cent and for a shift that does not exist or is closed.
    virtual QCoro::Task<void> registerMovement(qint64 amountCents, QString notes, CashMovementReason reason,
                                               QString shiftId);
    // Counts and closes an open shift: the expected cash comes from its float, its completed
    // sales' cash payments and its movements. Refused for a negative count and for a shift that
    // does not exist or is already closed.
    virtual QCoro::Task<CashCloseResult> close(qint64 countedCashCents, QString closingNotes, QString shiftId);
    // The terminal's open shift (its newest), or none.
    virtual QCoro::Task<std::optional<QString>> currentSessionId(QString deviceId);

    static inline const QString kNoDevice = QStringLiteral("El terminal no tiene dispositivo registrado.");
    static inline const QString kMovementAmount = QStringLiteral("El monto del movimiento debe ser mayor a 0.");
    static inline const QString kNoSession = QStringLiteral("La sesión de caja no existe.");
    static inline const QString kAlreadyOpen =
        QStringLiteral("Ya hay una caja abierta en este terminal. Ciérrala antes de abrir otra.");
    static inline const QString kAlreadyClosed = QStringLiteral("La caja ya está cerrada.");
    static inline const QString kNegativeFloat = QStringLiteral("El fondo inicial no puede ser negativo.");
    static inline const QString kNegativeCount = QStringLiteral("El efectivo contado no puede ser negativo.");

private:
    void startUpload();

    Container& m_container;
};

extern Provider<CashSessionActions> cashSessionActionsProvider;

}  // namespace palvenor
