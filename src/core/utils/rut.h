#pragma once

#include <QString>

namespace palvenor {

// Canonical form of a Chilean tax id: trimmed, upper-cased, without dots, blanks and
// hyphens, then one hyphen before the check character (12.345.678-k -> 12345678-K).
// A cleaned text shorter than two characters comes back without a hyphen. The check
// character is not verified here.
QString normalizeRut(const QString& rut);

}  // namespace palvenor
