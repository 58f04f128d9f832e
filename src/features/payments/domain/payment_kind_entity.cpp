/*
 * Picks the icon of a payment kind from a fixed table by its code, with a generic icon for codes
 * the table lacks.
 */
#include "features/payments/domain/payment_kind_entity.h"

namespace palvenor {

PaymentKindIcon paymentKindIconForCode(const QString& code) {
    struct Entry {
        const char* code;
        const char* icon;
        bool filled;
    };
    static constexpr Entry kIcons[] = {
        {"cash", "payments_outlined", false},
        {"check", "receipt_long_outlined", false},
        {"credit", "account_balance_wallet_outlined", false},
        {"card_debit", "credit_card_outlined", false},
        {"card_credit", "credit_card", true},
        {"transfer", "swap_horiz_outlined", false},
        {"voucher", "confirmation_num_outlined", false},
        {"wallet", "wallet_outlined", false},
    };
    for (const Entry& e : kIcons) {
        // The match is exact and case-sensitive: "card_credit" gives the filled "credit_card",
        // while "Cash" matches nothing and falls through to "payment_outlined".
        if (code == QLatin1String(e.code)) return {QString::fromLatin1(e.icon), e.filled};
    }
    return {QStringLiteral("payment_outlined"), false};
}

PaymentKindIcon paymentKindIcon(const PaymentKindEntity& kind) {
    return paymentKindIconForCode(kind.code);
}

}  // namespace palvenor
