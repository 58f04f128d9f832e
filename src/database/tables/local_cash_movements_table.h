#pragma once

#include "database/table.h"

namespace palvenor {

// Cash put into or taken out of the drawer during a shift. Table "local_cash_movements".
struct LocalCashMovement {
    QString id{};
    QString shiftLocalId{};
    QString kind{};
    qint64 amountCents = 0;
    QString reason{};
    std::optional<QString> notes{};
    std::optional<QString> cashierId{};
    std::optional<QString> cashierName{};
    QDateTime createdAt{};
    std::optional<QDateTime> syncedAt{};

    bool operator==(const LocalCashMovement&) const = default;
};

// One entry per column: absent (left alone), a value, or null.
struct LocalCashMovementsCompanion {
    db::Value<QString> id{};
    db::Value<QString> shiftLocalId{};
    db::Value<QString> kind{};
    db::Value<qint64> amountCents{};
    db::Value<QString> reason{};
    db::Value<QString> notes{};
    db::Value<QString> cashierId{};
    db::Value<QString> cashierName{};
    db::Value<QDateTime> createdAt{};
    db::Value<QDateTime> syncedAt{};
    db::Value<qint64> rowid{};  // never set by the program

    bool operator==(const LocalCashMovementsCompanion&) const = default;
};

using LocalCashMovementsTable = db::Table<LocalCashMovement, LocalCashMovementsCompanion>;
const LocalCashMovementsTable& localCashMovementsTable();

}  // namespace palvenor
