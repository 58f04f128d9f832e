#pragma once

#include "database/table.h"

namespace palvenor {

// Payment kinds offered at the checkout. Table "payment_kinds".
struct PaymentKind {
    QString code{};
    QString label{};
    std::optional<QString> description{};
    bool requiresReference = false;
    bool requiresChange = false;
    bool allowsPartial = true;
    bool isCashEquivalent = false;

    bool operator==(const PaymentKind&) const = default;
};

// One entry per column: absent (left alone), a value, or null.
struct PaymentKindsCompanion {
    db::Value<QString> code{};
    db::Value<QString> label{};
    db::Value<QString> description{};
    db::Value<bool> requiresReference{};
    db::Value<bool> requiresChange{};
    db::Value<bool> allowsPartial{};
    db::Value<bool> isCashEquivalent{};
    db::Value<qint64> rowid{};  // never set by the program

    bool operator==(const PaymentKindsCompanion&) const = default;
};

using PaymentKindsTable = db::Table<PaymentKind, PaymentKindsCompanion>;
const PaymentKindsTable& paymentKindsTable();

}  // namespace palvenor
