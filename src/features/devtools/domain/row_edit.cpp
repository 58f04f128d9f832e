/*
 * Converts between stored database values and the text of an edit field, and tells whether an edit
 * changed anything. A stored value becomes text through rowValueText, comes back through
 * parseRowField under its column's declared type, and rowValueChanged compares the result with the
 * value first read. Bad input is returned as an error text, not thrown. The functions share no
 * state.
 */
#include "features/devtools/domain/row_edit.h"

#include <QDateTime>
#include <QTimeZone>

namespace palvenor::devtools {

// An empty error means success, so a NULL result and a failed parse differ only by that text.
RowFieldParse parseRowField(const DbColumnMeta& column, const QString& text) {
    const QString trimmed = text.trimmed();
    switch (column.type) {
    case DbColType::Integer: {
        if (trimmed.isEmpty()) return {column.nullable ? db::SqlValue{} : db::SqlValue{qint64(0)}, {}};
        bool ok = false;
        // The whole trimmed text must be a 64-bit integer: " 42 " gives 42, while "4.5" or a
        // number out of range gives the error.
        const qint64 v = trimmed.toLongLong(&ok);
        if (!ok) return {{}, QStringLiteral("Entero inválido")};
        return {v, {}};
    }
    case DbColType::Real: {
        if (trimmed.isEmpty()) return {column.nullable ? db::SqlValue{} : db::SqlValue{0.0}, {}};
        bool ok = false;
        // Reads with a decimal point whatever the system locale: "3.5" is accepted, "3,5" is
        // refused.
        const double v = trimmed.toDouble(&ok);
        if (!ok) return {{}, QStringLiteral("Número inválido")};
        return {v, {}};
    }
    case DbColType::Text:
        // Tests the untrimmed text, so a single space is stored as a space and not as NULL.
        if (column.nullable && text.isEmpty()) return {{}, {}};
        return {text, {}};
    case DbColType::DateTime: {
        if (trimmed.isEmpty()) {
            if (column.nullable) return {{}, {}};
            return {{}, QStringLiteral("Fecha inválida")};
        }
        bool ok = false;
        // Plain digits are tried first and taken as seconds, so "2024" means 2024 seconds after
        // the epoch, not a year.
        const qint64 seconds = trimmed.toLongLong(&ok);
        if (ok) return {seconds, {}};
        // Stored as whole Unix seconds: a date or date-time is taken in local time.
        QDateTime when = QDateTime::fromString(trimmed, Qt::ISODate);
        if (!when.isValid()) {
            const QDate day = QDate::fromString(trimmed, Qt::ISODate);
            if (day.isValid()) when = day.startOfDay();
        }
        if (!when.isValid()) return {{}, QStringLiteral("Fecha inválida")};
        return {qint64(when.toSecsSinceEpoch()), {}};
    }
    case DbColType::Boolean:
    case DbColType::Blob:
    case DbColType::Other:
        break;
    }
    return {{}, QStringLiteral("No editable")};
}

// Integer 2 gives true; the text "yes" gives false, since only "1" and "true" in any case count; a
// real 1.0 gives none.
std::optional<bool> rowValueAsBool(const db::SqlValue& value) {
    if (const auto* i = std::get_if<qint64>(&value)) return *i != 0;
    if (const auto* s = std::get_if<QString>(&value)) return *s == QLatin1String("1") || s->toLower() == QLatin1String("true");
    return std::nullopt;
}

QString rowValueText(const db::SqlValue& value) {
    if (db::isNull(value)) return {};
    // Fifteen significant digits hide binary rounding noise: 0.30000000000000004 shows as 0.3.
    if (const auto* d = std::get_if<double>(&value)) return QString::number(*d, 'g', 15);
    return db::describe(value);
}

bool rowValueChanged(const db::SqlValue& before, const db::SqlValue& after) {
    if (db::isNull(before) || db::isNull(after)) return db::isNull(before) != db::isNull(after);
    const auto number = [](const db::SqlValue& v) -> std::optional<double> {
        if (const auto* i = std::get_if<qint64>(&v)) return double(*i);
        if (const auto* d = std::get_if<double>(&v)) return *d;
        return std::nullopt;
    };
    const auto a = number(before);
    const auto b = number(after);
    // Two integers must not go through double: 9007199254740993 and 9007199254740992 become the
    // same double and the edit would be missed.
    if (a && b) {
        // Whole numbers compare exactly.
        if (std::holds_alternative<qint64>(before) && std::holds_alternative<qint64>(after))
            return std::get<qint64>(before) != std::get<qint64>(after);
        return *a != *b;
    }
    // Values of different kinds count as different here, so integer 1 and text "1" are a change.
    return before != after;
}

}  // namespace palvenor::devtools
