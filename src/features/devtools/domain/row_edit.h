#pragma once

#include "features/devtools/data/local_table_access.h"

#include <QString>

#include <optional>

namespace palvenor::devtools {

// A field's text read for its column: the value to write, or the error to show under it.
struct RowFieldParse {
    db::SqlValue value;
    QString error;
    bool ok() const { return error.isEmpty(); }
};

// integer/real: the trimmed text as a number (empty: NULL if nullable, else 0);
// text: exactly as typed (empty: NULL if nullable); dateTime: whole Unix seconds, or an ISO
// date or date-time turned into them (empty: NULL if nullable, else an error).
RowFieldParse parseRowField(const DbColumnMeta& column, const QString& text);

// A stored value as a yes/no: NULL and kinds that say nothing give none.
std::optional<bool> rowValueAsBool(const db::SqlValue& value);

// The text a field starts with.
QString rowValueText(const db::SqlValue& value);

// Whether the edited value differs from the one read (1 and 1.0 are the same number).
bool rowValueChanged(const db::SqlValue& before, const db::SqlValue& after);

}  // namespace palvenor::devtools
