/*
 * Models a shift that is filled in two stages: the opening values are plain members, and the
 * closing ones are optional so that an open shift can leave them empty. The companion allows the
 * second stage to write just its own columns.
 */
#pragma once

#include "database/table.h"

namespace palvenor {

// Cash shifts opened on this terminal. Table "local_shifts".
struct LocalShift {
    QString id{};
    std::optional<QString> serverId{};
    QString storeId{};
    QString deviceId{};
    QString cashierId{};
    QString cashierName{};
    qint64 openingCashCents = 0;
    std::optional<QString> openingNotes{};
    QDateTime openedAt{};
    std::optional<QString> closedByCashierId{};
    std::optional<QString> closedByCashierName{};
    // Empty means no count is stored, which is different from a counted 0.
    std::optional<qint64> countedCashCents{};
    std::optional<qint64> expectedCashCents{};
    // Signed, so it can hold a shortage as well as a surplus.
    std::optional<qint64> differenceCents{};
    std::optional<QString> closingNotes{};
    std::optional<QDateTime> closedAt{};
    // Opening and closing have separate sync times, so a shift can have its opening synced while
    // its closing is not.
    std::optional<QDateTime> openSyncedAt{};
    std::optional<QDateTime> closeSyncedAt{};

    bool operator==(const LocalShift&) const = default;
};

// One entry per column: absent (left alone), a value, or null.
struct LocalShiftsCompanion {
    db::Value<QString> id{};
    db::Value<QString> serverId{};
    db::Value<QString> storeId{};
    db::Value<QString> deviceId{};
    db::Value<QString> cashierId{};
    db::Value<QString> cashierName{};
    db::Value<qint64> openingCashCents{};
    db::Value<QString> openingNotes{};
    db::Value<QDateTime> openedAt{};
    db::Value<QString> closedByCashierId{};
    db::Value<QString> closedByCashierName{};
    // Null is carried by db::Value itself, so the type here is qint64 and not an optional.
    db::Value<qint64> countedCashCents{};
    db::Value<qint64> expectedCashCents{};
    db::Value<qint64> differenceCents{};
    db::Value<QString> closingNotes{};
    db::Value<QDateTime> closedAt{};
    db::Value<QDateTime> openSyncedAt{};
    db::Value<QDateTime> closeSyncedAt{};
    db::Value<qint64> rowid{};  // never set by the program

    bool operator==(const LocalShiftsCompanion&) const = default;
};

using LocalShiftsTable = db::Table<LocalShift, LocalShiftsCompanion>;
const LocalShiftsTable& localShiftsTable();

}  // namespace palvenor
