/*
 * Builds SQL text and its bound arguments side by side. The column helpers pass names through
 * quoteIdentifier, which throws on anything but ASCII letters, digits and underscores, while
 * rawCond and rawOrder take their text as it is. Query::clauses finally joins the terms, appending
 * arguments in the order their placeholders appear in the text.
 */
#include "database/query.h"

#include <stdexcept>

namespace palvenor::db {

namespace {
bool isPlainIdentifier(QStringView s) {
    if (s.isEmpty()) return false;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' ||
                        (i > 0 && c >= u'0' && c <= u'9');
        if (!ok) return false;
    }
    return true;
}
}  // namespace

QString quoteIdentifier(QStringView name) {
    QStringList parts;
    // Each dot-separated part is checked and quoted by itself: p.org_id becomes "p"."org_id",
    // while a.b.c passes this check and is refused by the count below.
    for (QStringView part : name.split(u'.')) {
        if (!isPlainIdentifier(part)) {
            throw std::invalid_argument("not an identifier: " + name.toString().toStdString());
        }
        parts.append(u'"' + part.toString() + u'"');
    }
    if (parts.size() > 2) throw std::invalid_argument("not an identifier: " + name.toString().toStdString());
    return parts.join(u'.');
}

Cond like(const QString& col, const QString& pattern) {
    return {quoteIdentifier(col) + " LIKE ?", {pattern}};
}
Cond isNull(const QString& col) { return {quoteIdentifier(col) + " IS NULL", {}}; }
Cond isNotNull(const QString& col) { return {quoteIdentifier(col) + " IS NOT NULL", {}}; }
Cond columnsEqual(const QString& left, const QString& right) {
    return {quoteIdentifier(left) + " = " + quoteIdentifier(right), {}};
}

namespace {
Cond join(const std::vector<Cond>& conds, const char* op, const char* empty) {
    if (conds.empty()) return {QString::fromLatin1(empty), {}};
    QStringList parts;
    QList<SqlValue> args;
    // Each term gets its own parentheses so an OR inside it cannot regroup with its neighbours;
    // arguments follow in the same order to keep matching the placeholders.
    for (const auto& c : conds) {
        parts.append(u'(' + c.sql + u')');
        args.append(c.args);
    }
    return {u'(' + parts.join(QString::fromLatin1(op)) + u')', args};
}
}  // namespace

Cond anyOf(const std::vector<Cond>& conds) { return join(conds, " OR ", "0"); }
Cond allOf(const std::vector<Cond>& conds) { return join(conds, " AND ", "1"); }
Cond notCond(const Cond& c) { return {"NOT (" + c.sql + ")", c.args}; }
Cond rawCond(const QString& sql, QList<SqlValue> args) { return {sql, std::move(args)}; }

Order asc(const QString& col) { return {quoteIdentifier(col) + " ASC", {}}; }
Order desc(const QString& col) { return {quoteIdentifier(col) + " DESC", {}}; }
Order rawOrder(const QString& sql, QList<SqlValue> args) { return {sql, std::move(args)}; }

QString Query::clauses(QList<SqlValue>& args, bool withOrderAndLimit) const {
    QString sql;
    if (!where.empty()) {
        QStringList parts;
        for (const auto& c : where) {
            parts.append(u'(' + c.sql + u')');
            args.append(c.args);
        }
        sql += " WHERE " + parts.join(" AND ");
    }
    // Leaving before the ordering and limit add their arguments keeps the list matched to the
    // shorter text.
    if (!withOrderAndLimit) return sql;
    if (!orderBy.empty()) {
        QStringList parts;
        for (const auto& o : orderBy) {
            parts.append(o.sql);
            args.append(o.args);
        }
        sql += " ORDER BY " + parts.join(", ");
    }
    if (limit || offset) {
        sql += " LIMIT ?";
        // SQLite accepts OFFSET only after a LIMIT, so an offset alone binds -1, meaning no limit:
        // offset 20 gives LIMIT ? OFFSET ? with -1 and 20.
        args.append(limit ? *limit : qint64(-1));
        if (offset) {
            sql += " OFFSET ?";
            args.append(*offset);
        }
    }
    return sql;
}

}  // namespace palvenor::db
