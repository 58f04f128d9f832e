#pragma once

#include <QString>

#include <optional>

namespace palvenor {

// One payment of a sale: the kind's code ("cash", "card_debit", ...), the part of the sale it
// covers, the change handed back on it and its voucher or transfer reference.
struct PaymentEntity {
    QString method{};
    qint64 amountCents = 0;
    qint64 changeCents = 0;
    std::optional<QString> reference{};

    bool operator==(const PaymentEntity&) const = default;
};

}  // namespace palvenor
