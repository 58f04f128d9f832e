#pragma once

#include "database/sql_value.h"

#include <QString>

#include <initializer_list>
#include <optional>
#include <vector>

namespace palvenor::db {

// Quotes an identifier the code owns ("name" or "alias.name"); throws std::invalid_argument for
// anything that is not a plain identifier, so outside input can never become SQL text.
QString quoteIdentifier(QStringView name);

// A piece of SQL with its bound arguments: a condition or an ordering term.
struct SqlTerm {
    QString sql;
    QList<SqlValue> args;
};
using Cond = SqlTerm;
using Order = SqlTerm;

// Conditions. Column names are identifiers of the code; values are always bound.
template <class V>
Cond eq(const QString& col, const V& v) { return {quoteIdentifier(col) + " = ?", {toSql(v)}}; }
template <class V>
Cond ne(const QString& col, const V& v) { return {quoteIdentifier(col) + " <> ?", {toSql(v)}}; }
template <class V>
Cond lt(const QString& col, const V& v) { return {quoteIdentifier(col) + " < ?", {toSql(v)}}; }
template <class V>
Cond le(const QString& col, const V& v) { return {quoteIdentifier(col) + " <= ?", {toSql(v)}}; }
template <class V>
Cond gt(const QString& col, const V& v) { return {quoteIdentifier(col) + " > ?", {toSql(v)}}; }
template <class V>
Cond ge(const QString& col, const V& v) { return {quoteIdentifier(col) + " >= ?", {toSql(v)}}; }
// LIKE with the pattern bound as given ('%' and '_' are wildcards).
Cond like(const QString& col, const QString& pattern);
Cond isNull(const QString& col);
Cond isNotNull(const QString& col);
// Membership; an empty list matches nothing.
template <class Container>
Cond in(const QString& col, const Container& values) {
    QList<SqlValue> args;
    QStringList marks;
    for (const auto& v : values) {
        args.append(toSql(v));
        marks.append(QStringLiteral("?"));
    }
    if (args.isEmpty()) return {QStringLiteral("0"), {}};
    return {quoteIdentifier(col) + " IN (" + marks.join(", ") + ")", args};
}
// Column compared with another column (joins): "a.x = b.y".
Cond columnsEqual(const QString& left, const QString& right);
// Alternatives joined by OR (in parentheses); an empty list matches nothing.
Cond anyOf(const std::vector<Cond>& conds);
// Conditions joined by AND; an empty list matches everything.
Cond allOf(const std::vector<Cond>& conds);
// Negation.
Cond notCond(const Cond& c);
// A condition written by the code itself, with '?' placeholders for args. Never pass outside text here.
Cond rawCond(const QString& sql, QList<SqlValue> args = {});

// Ordering terms.
Order asc(const QString& col);
Order desc(const QString& col);
// An ordering expression written by the code itself (e.g. CASE WHEN ... THEN 0 ELSE 1 END).
Order rawOrder(const QString& sql, QList<SqlValue> args = {});

// Conditions (AND), ordering, limit and offset of a select, count, update or delete.
//   Query{.where = {eq("org_id", org), like("search_name", "%" + q + "%")},
//         .orderBy = {asc("search_name")}, .limit = 50}
struct Query {
    std::vector<Cond> where{};
    std::vector<Order> orderBy{};
    std::optional<qint64> limit{};
    std::optional<qint64> offset{};

    // " WHERE ... ORDER BY ... LIMIT ? OFFSET ?" (each part only when given); appends the args.
    QString clauses(QList<SqlValue>& args, bool withOrderAndLimit = true) const;
};

}  // namespace palvenor::db
