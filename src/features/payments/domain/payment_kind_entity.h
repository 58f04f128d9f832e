#pragma once

#include <QString>

namespace palvenor {

// A payment kind the organisation accepts, as checkout and the sales filters use it.
struct PaymentKindEntity {
    QString code;         // stable lower-case key ("cash", "card_debit", ...)
    QString label;        // Spanish name shown to users
    QString description;  // "" when none
    bool requiresReference = false;  // a payment needs a reference text
    bool requiresChange = false;     // paying above what remains is accepted; the excess is change
    bool allowsPartial = false;      // may pay part of the total beside other kinds
    bool isCashEquivalent = false;   // counts as cash where checkout looks for cash
};

// The Material icon of a kind, chosen by its exact code: the ligature name and whether the
// filled form is meant (the icon font draws the plain ligature either way).
struct PaymentKindIcon {
    QString name;
    bool filled = false;
    bool operator==(const PaymentKindIcon&) const = default;
};
PaymentKindIcon paymentKindIcon(const PaymentKindEntity& kind);
PaymentKindIcon paymentKindIconForCode(const QString& code);

}  // namespace palvenor
