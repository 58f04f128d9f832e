#pragma once

#include "core/providers/container.h"
#include "database/daos/cash_sessions_dao.h"
#include "database/tables/local_cash_movements_table.h"
#include "database/tables/local_shifts_table.h"
#include "database/tables/sii_emisor_config_table.h"
#include "hardware/printer/esc_pos_builder.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace palvenor {

// One cash movement as the count ticket prints it: why, which way, how much (cents, positive).
struct CashArqueoMovement {
    QString label;
    bool isIn = false;
    qint64 amountCents = 0;
    std::optional<QString> note;
};

// A stored movement with its reason's label: the reason whose code the row stores, else "Otra
// entrada" for a movement into the drawer and "Otra salida" for any other.
CashArqueoMovement cashArqueoMovement(const LocalCashMovement& row);

// What the count ticket of a shift shows.
struct CashArqueoTicketInput {
    std::optional<SiiEmisorConfigData> emisor;  // only its company name is printed
    QList<CashArqueoMovement> movements;        // in stored order
    LocalShift shift;
    QString storeName;
    QString terminalName;
    CashSessionTotals totals;
};

// The count (arqueo) of a cash shift, a document without tax value. Names, labels and notes keep
// their accents: they go to the printer in Latin-1 like the receipts' texts.
class CashArqueoTicketBuilder {
public:
    QByteArray build(const CashArqueoTicketInput& input, PaperWidth paper = PaperWidth::mm80()) const;

    // 14/02/2025 09:05; the cash pages show a shift's opening time the same way.
    static QString fmt(const QDateTime& time);
};

extern Provider<CashArqueoTicketBuilder> cashArqueoTicketBuilderProvider;

}  // namespace palvenor
