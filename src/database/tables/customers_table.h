/*
 * Holds a customer in two shapes: a complete row with plain values, and a companion for partial
 * writes in which each column can be left out. Both are bound to one table type, whose single
 * description comes from the accessor at the end.
 */
#pragma once

#include "database/table.h"

namespace palvenor {

// The organisation's customers. Table "customers".
struct Customer {
    QString id{};
    QString orgId{};
    // Same value as the SQL default of client_type; change both together, or new objects and
    // inserts omitting the column will disagree.
    QString clientType = QStringLiteral("person");
    QString rut{};
    QString name{};
    // From here to twitter the fields may be empty: std::nullopt means no value and does not
    // compare equal to an empty string.
    std::optional<QString> giro{};
    std::optional<QString> phone{};
    std::optional<QString> email{};
    std::optional<QString> note{};
    std::optional<QString> cityCode{};
    std::optional<QString> commune{};
    std::optional<QString> streetAddress{};
    std::optional<QString> reference{};
    std::optional<QString> facebook{};
    std::optional<QString> twitter{};
    QString tags{};
    bool active = true;
    QDateTime updatedAt{};

    // Compares updatedAt as well, so two otherwise identical rows with different times are
    // unequal.
    bool operator==(const Customer&) const = default;
};

// One entry per column: absent (left alone), a value, or null.
struct CustomersCompanion {
    db::Value<QString> id{};
    db::Value<QString> orgId{};
    db::Value<QString> clientType{};
    db::Value<QString> rut{};
    db::Value<QString> name{};
    db::Value<QString> giro{};
    db::Value<QString> phone{};
    db::Value<QString> email{};
    db::Value<QString> note{};
    db::Value<QString> cityCode{};
    db::Value<QString> commune{};
    db::Value<QString> streetAddress{};
    db::Value<QString> reference{};
    db::Value<QString> facebook{};
    db::Value<QString> twitter{};
    db::Value<QString> tags{};
    db::Value<bool> active{};
    db::Value<QDateTime> updatedAt{};
    db::Value<qint64> rowid{};  // never set by the program

    bool operator==(const CustomersCompanion&) const = default;
};

using CustomersTable = db::Table<Customer, CustomersCompanion>;
const CustomersTable& customersTable();

}  // namespace palvenor
