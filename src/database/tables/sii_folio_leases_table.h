#pragma once

#include "database/table.h"

namespace palvenor {

// Folio blocks leased from the server. Table "sii_folio_leases".
struct SiiFolioLease {
    QString id{};
    qint64 dteCode = 0;
    qint64 leaseStart = 0;
    qint64 leaseEnd = 0;
    qint64 nextNum = 0;
    QString cafB64{};
    bool active = true;
    QDateTime createdAt{};
    QString environment = QStringLiteral("production");

    bool operator==(const SiiFolioLease&) const = default;
};

// One entry per column: absent (left alone), a value, or null.
struct SiiFolioLeasesCompanion {
    db::Value<QString> id{};
    db::Value<qint64> dteCode{};
    db::Value<qint64> leaseStart{};
    db::Value<qint64> leaseEnd{};
    db::Value<qint64> nextNum{};
    db::Value<QString> cafB64{};
    db::Value<bool> active{};
    db::Value<QDateTime> createdAt{};
    db::Value<QString> environment{};
    db::Value<qint64> rowid{};  // never set by the program

    bool operator==(const SiiFolioLeasesCompanion&) const = default;
};

using SiiFolioLeasesTable = db::Table<SiiFolioLease, SiiFolioLeasesCompanion>;
const SiiFolioLeasesTable& siiFolioLeasesTable();

}  // namespace palvenor
