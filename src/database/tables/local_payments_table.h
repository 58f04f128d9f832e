#pragma once

#include "database/table.h"

namespace palvenor {

// Payments of the local sales. Table "local_payments".
struct LocalPayment {
    QString id{};
    QString saleId{};
    QString method{};
    qint64 amountCents = 0;
    qint64 changeCents = 0;
    std::optional<QString> reference{};
    QDateTime createdAt{};

    bool operator==(const LocalPayment&) const = default;
};

// One entry per column: absent (left alone), a value, or null.
struct LocalPaymentsCompanion {
    db::Value<QString> id{};
    db::Value<QString> saleId{};
    db::Value<QString> method{};
    db::Value<qint64> amountCents{};
    db::Value<qint64> changeCents{};
    db::Value<QString> reference{};
    db::Value<QDateTime> createdAt{};
    db::Value<qint64> rowid{};  // never set by the program

    bool operator==(const LocalPaymentsCompanion&) const = default;
};

using LocalPaymentsTable = db::Table<LocalPayment, LocalPaymentsCompanion>;
const LocalPaymentsTable& localPaymentsTable();

}  // namespace palvenor
