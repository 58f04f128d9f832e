#pragma once

#include "database/table.h"

namespace palvenor {

// A cash record the server refused for good (an opening, a movement or a close): it stays unsent
// on the terminal and the shift upload leaves it alone until the mark is cleared.
// Table "cash_outbox_rejections": auxiliary, not one of AppDatabase::allTables(); CashSessionsDao
// makes it on first use.
struct CashOutboxRejection {
    QString recordKind{};  // "open", "movement" or "close"
    QString recordId{};    // the shift's id (open, close) or the movement's id
    QString shiftLocalId{};
    qint64 statusCode = 0;  // the server's gRPC status
    QString message{};      // the server's text, may be empty
    QDateTime rejectedAt{};

    bool operator==(const CashOutboxRejection&) const = default;
};

struct CashOutboxRejectionsCompanion {
    db::Value<QString> recordKind{};
    db::Value<QString> recordId{};
    db::Value<QString> shiftLocalId{};
    db::Value<qint64> statusCode{};
    db::Value<QString> message{};
    db::Value<QDateTime> rejectedAt{};
    db::Value<qint64> rowid{};  // never set by the program

    bool operator==(const CashOutboxRejectionsCompanion&) const = default;
};

using CashOutboxRejectionsTable = db::Table<CashOutboxRejection, CashOutboxRejectionsCompanion>;
const CashOutboxRejectionsTable& cashOutboxRejectionsTable();

}  // namespace palvenor
