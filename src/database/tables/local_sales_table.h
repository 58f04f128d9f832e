/*
 * Defines a sale as a complete row and as a partial set of column values, plus the accessor for
 * the table that joins the two. The row starts with the same values the SQL defaults give.
 */
#pragma once

#include "database/table.h"

namespace palvenor {

// Sales recorded on this terminal. Table "local_sales".
struct LocalSale {
    QString id{};
    QString storeId{};
    QString deviceId{};
    // The shift's id on this terminal; shiftId below is a separate member, and either can be
    // missing without the other.
    std::optional<QString> shiftLocalId{};
    std::optional<QString> customerId{};
    // Must stay equal to the column default 'active' in the table description.
    QString status = QStringLiteral("active");
    qint64 totalCents = 0;
    qint64 totalNetCents = 0;
    qint64 totalExemptCents = 0;
    qint64 taxCents = 0;
    qint64 discountCents = 0;
    QString docType = QStringLiteral("boleta_afecta");
    // Can be missing, whereas createdAt and updatedAt are plain values that start as invalid dates
    // until set.
    std::optional<QDateTime> soldAt{};
    std::optional<QString> serverId{};
    std::optional<QString> shiftId{};
    QString syncStatus = QStringLiteral("pending");
    QDateTime createdAt{};
    QDateTime updatedAt{};

    bool operator==(const LocalSale&) const = default;
};

// One entry per column: absent (left alone), a value, or null.
struct LocalSalesCompanion {
    db::Value<QString> id{};
    db::Value<QString> storeId{};
    db::Value<QString> deviceId{};
    db::Value<QString> shiftLocalId{};
    db::Value<QString> customerId{};
    // Absent at first, so an update that does not touch it keeps the stored status instead of
    // resetting it to active.
    db::Value<QString> status{};
    db::Value<qint64> totalCents{};
    db::Value<qint64> totalNetCents{};
    db::Value<qint64> totalExemptCents{};
    db::Value<qint64> taxCents{};
    db::Value<qint64> discountCents{};
    db::Value<QString> docType{};
    db::Value<QDateTime> soldAt{};
    db::Value<QString> serverId{};
    db::Value<QString> shiftId{};
    db::Value<QString> syncStatus{};
    db::Value<QDateTime> createdAt{};
    db::Value<QDateTime> updatedAt{};
    db::Value<qint64> rowid{};  // never set by the program

    bool operator==(const LocalSalesCompanion&) const = default;
};

using LocalSalesTable = db::Table<LocalSale, LocalSalesCompanion>;
const LocalSalesTable& localSalesTable();

}  // namespace palvenor
