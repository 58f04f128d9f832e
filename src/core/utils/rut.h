#pragma once

#include <QString>

namespace palvenor {

// Canonical form of a Chilean tax id: trimmed, upper-cased, without dots, blanks and
// hyphens, then one hyphen before the check character (12.345.678-k -> 12345678-K).
// A cleaned text shorter than two characters comes back without a hyphen. The check
// character is not verified here.
QString normalizeRut(const QString& rut);

// A stored RUT as people write it: the number grouped by "." before the hyphen
// (12345678-5 -> 12.345.678-5, 1234567-k -> 1.234.567-K). A text whose number is not all digits
// comes back trimmed and otherwise unchanged. For display only: stored and sent RUTs stay normalised.
QString formatRut(const QString& rut);

// The module-11 check character of a RUT's number (the digits before the hyphen): '0'-'9' or 'K'.
QChar rutCheckCharacter(quint32 number);

// True when the text, once normalised, is a RUT the tax authority accepts on a document: one to
// eight digits without a leading zero, a hyphen, and the check character that number gives.
// Records may be saved without this; no tax document is signed with a RUT that fails it.
bool isValidRut(const QString& rut);

// "RUT inválido." for a non-blank text that is not a valid RUT; empty otherwise.
QString rutInvalidMessage(const QString& rut);

}  // namespace palvenor
