#pragma once

#include "database/table.h"

namespace palvenor {

// Electronic boletas of the local sales. Table "sii_dte_local".
struct SiiDteLocalData {
    QString saleLocalId{};
    qint64 dteCode = 39;
    std::optional<qint64> folio{};
    std::optional<QString> dteXml{};
    std::optional<qint64> internalCode{};
    QString status = QStringLiteral("pending");
    bool reported = false;
    std::optional<QString> lastError{};
    std::optional<QDateTime> issuedAt{};
    QDateTime createdAt{};

    bool operator==(const SiiDteLocalData&) const = default;
};

// One entry per column: absent (left alone), a value, or null.
struct SiiDteLocalCompanion {
    db::Value<QString> saleLocalId{};
    db::Value<qint64> dteCode{};
    db::Value<qint64> folio{};
    db::Value<QString> dteXml{};
    db::Value<qint64> internalCode{};
    db::Value<QString> status{};
    db::Value<bool> reported{};
    db::Value<QString> lastError{};
    db::Value<QDateTime> issuedAt{};
    db::Value<QDateTime> createdAt{};
    db::Value<qint64> rowid{};  // never set by the program

    bool operator==(const SiiDteLocalCompanion&) const = default;
};

using SiiDteLocalTable = db::Table<SiiDteLocalData, SiiDteLocalCompanion>;
const SiiDteLocalTable& siiDteLocalTable();

}  // namespace palvenor
