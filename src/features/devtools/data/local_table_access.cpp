/*
 * Lets a developer list, read, edit and empty the tables of the local database. SQL cannot bind
 * table or column names as parameters, so a name from the caller is first matched against the
 * declared tables and columns and then quoted, while values in an update are bound. Each operation
 * hands a lambda to the database as a read, a run or a transaction and awaits its result. Writes
 * also pass the names of the tables they touch, and they log names and counts once they are done.
 */
#include "features/devtools/data/local_table_access.h"

#include "core/diagnostics/app_logger.h"
#include "database/app_database.h"
#include "database/database_provider.h"
#include "database/db.h"
#include "database/table.h"

#include <algorithm>

namespace palvenor::devtools {

namespace {

// The match is exact, including case. Callers hold on to the definition while they wait for the
// database, so it has to outlive the operation. In the coroutines here the exception reaches the
// caller on co_await; columnsMeta() throws it directly.
const db::TableDef& inspectedTable(const QString& name) {
    for (const db::TableDef* t : AppDatabase::allTables()) {
        if (t->name() == name) return *t;
    }
    throw UnknownTableError(name);
}

// Runs on the handle it is given, so the count belongs to the same read or transaction as the
// caller's other statements. A missing row, a null or a value that is not an integer counts as 0.
qint64 inspectorCount(db::Db& d, const db::TableDef& t) {
    const auto rows = d.query(QStringLiteral("SELECT COUNT(*) AS c FROM ") + DbInspector::quote(t.name()));
    if (rows.isEmpty() || db::isNull(rows.front().at(0))) return 0;
    const db::SqlValue& v = rows.front().at(0);
    return std::holds_alternative<qint64>(v) ? std::get<qint64>(v) : 0;
}

// Only declared columns reach the statement.
void requireDeclared(const db::TableDef& t, const DbValues& values) {
    // Stops at the first unknown name. updateRow() calls this before it builds any SQL, so a bad
    // name means nothing is written.
    for (const auto& [name, value] : values) {
        if (!t.column(name)) throw std::runtime_error(("Columna desconocida: " + name).toStdString());
    }
}

QStringList namesOf(const DbValues& values) {
    QStringList out;
    for (const auto& entry : values) out.append(entry.first);
    return out;
}

}  // namespace

QString dbColTypeName(DbColType type) {
    switch (type) {
    case DbColType::Integer: return QStringLiteral("integer");
    case DbColType::Real: return QStringLiteral("real");
    case DbColType::Boolean: return QStringLiteral("boolean");
    case DbColType::Text: return QStringLiteral("text");
    case DbColType::DateTime: return QStringLiteral("dateTime");
    case DbColType::Blob: return QStringLiteral("blob");
    // Leaves the switch for the final return, which also answers for a value outside the
    // enumeration.
    case DbColType::Other: break;
    }
    return QStringLiteral("other");
}

// Makes a name usable as an SQL identifier: quotes inside it are doubled and the whole is wrapped
// in quotes, so a"b becomes "a""b".
QString DbInspector::quote(const QString& name) {
    QString inner = name;
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

QCoro::Task<QList<DbTableSummary>> DbInspector::listTables() {
    std::vector<const db::TableDef*> tables = AppDatabase::allTables();
    // Orders by the bytes of the UTF-8 name and not by the rules of a language: capitals come
    // before small letters, so "Zeta" precedes "alfa". It sorts a local copy and leaves the
    // declared order, which clearAllTables() relies on, as it is.
    std::sort(tables.begin(), tables.end(), [](const db::TableDef* a, const db::TableDef* b) {
        return a->name().toUtf8() < b->name().toUtf8();
    });
    // Every count in one read: one snapshot, and nothing of this object is touched once the
    // answer is back (the page that asked may be gone with the database by then).
    auto read = m_db.read([tables](db::Db& d) {
        QList<DbTableSummary> out;
        for (const db::TableDef* t : tables) out.append(DbTableSummary{t->name(), t->columnNames(), inspectorCount(d, *t)});
        return out;
    });
    QList<DbTableSummary> out = co_await read;
    co_return out;
}

// Returns the first rows only, at most kMaxRows, while total counts the whole table and can be
// larger than the number of rows. The query has no ORDER BY, so the order of the rows is not
// promised.
QCoro::Task<DbTablePage> DbInspector::readTable(QString table) {
    const db::TableDef* t = &inspectedTable(table);
    auto read = m_db.read([t](db::Db& d) {
        DbTablePage p;
        p.table = t->name();
        p.total = inspectorCount(d, *t);
        const auto rows = d.query(QStringLiteral("SELECT * FROM ") + quote(t->name()) +
                                  QStringLiteral(" LIMIT ") + QString::number(DbTablePage::kMaxRows) +
                                  QStringLiteral(" OFFSET 0"));
        // Names taken from a row match the order of its values. An empty result has no row to ask,
        // so the declared names stand in and the table still gets its headings.
        p.columns = rows.isEmpty() ? t->columnNames() : rows.front().names();
        for (const db::SqlRow& row : rows) {
            QList<db::SqlValue> values;
            for (int i = 0; i < row.size(); ++i) values.append(row.at(i));
            p.rows.append(values);
        }
        return p;
    });
    DbTablePage page = co_await read;
    co_return page;
}

std::vector<DbColumnMeta> DbInspector::columnsMeta(const QString& table) const {
    const db::TableDef& t = inspectedTable(table);
    std::vector<DbColumnMeta> out;
    for (const db::ColumnDef& c : t.columns()) {
        // Stays Other for a column type that has no case below.
        DbColType type = DbColType::Other;
        switch (c.type) {
        case db::ColumnType::Text: type = DbColType::Text; break;
        case db::ColumnType::Integer: type = DbColType::Integer; break;
        case db::ColumnType::Real: type = DbColType::Real; break;
        case db::ColumnType::Boolean: type = DbColType::Boolean; break;
        case db::ColumnType::DateTime: type = DbColType::DateTime; break;
        }
        // With a key of several columns, each of them is marked as part of it.
        out.push_back(DbColumnMeta{c.name, type, c.nullable, t.primaryKey().contains(c.name)});
    }
    return out;
}

// Builds one UPDATE from the two sets of values. Setting a to 1 and b to null where id is 7 gives
// SET "a" = ?, "b" = NULL WHERE "id" = ?, with 1 and 7 as parameters. The identifier need not be a
// key, so more than one row can match.
QCoro::Task<qint64> DbInspector::updateRow(QString table, DbValues identifier, DbValues newValues) {
    // With nothing to set the answer is 0 before the table name is even looked at, so an unknown
    // table goes unreported in that case.
    if (newValues.empty()) co_return 0;
    // An update without a condition would mean every row, so an empty identifier is refused.
    if (identifier.empty()) throw std::runtime_error("Falta el identificador de fila (where vacío).");
    const db::TableDef* t = &inspectedTable(table);
    requireDeclared(*t, newValues);
    requireDeclared(*t, identifier);
    QStringList sets;
    QStringList conditions;
    // Parameters are matched to the question marks by position: the SET values must be added
    // before those of the WHERE part.
    QList<db::SqlValue> params;
    for (const auto& [name, value] : newValues) {
        if (db::isNull(value)) {
            sets.append(quote(name) + QStringLiteral(" = NULL"));
        } else {
            sets.append(quote(name) + QStringLiteral(" = ?"));
            params.append(value);
        }
    }
    for (const auto& [name, value] : identifier) {
        // In SQL a comparison with NULL using = is never true, so a null in the identifier needs
        // IS NULL to find its row.
        if (db::isNull(value)) {
            conditions.append(quote(name) + QStringLiteral(" IS NULL"));
        } else {
            conditions.append(quote(name) + QStringLiteral(" = ?"));
            params.append(value);
        }
    }
    const QString sql = QStringLiteral("UPDATE ") + quote(t->name()) + QStringLiteral(" SET ") +
                        sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE ") +
                        conditions.join(QStringLiteral(" AND "));
    const QString name = t->name();
    // The lambda owns copies of all it needs and does not refer to this object, which may be gone
    // before the write ends.
    auto write = m_db.run([sql, params, name](db::Db& d) { return d.execute(sql, params, {name}); });
    const qint64 changed = co_await write;
    // What was touched, never the values.
    AppLogger::info(QStringLiteral("dev"), QStringLiteral("fila editada en ") + name + QStringLiteral(" (clave: ") +
                                               namesOf(identifier).join(QStringLiteral(", ")) +
                                               QStringLiteral("; columnas: ") +
                                               namesOf(newValues).join(QStringLiteral(", ")) +
                                               QStringLiteral("): ") + QString::number(changed));
    co_return changed;
}

QCoro::Task<qint64> DbInspector::clearTable(QString table) {
    const db::TableDef* t = &inspectedTable(table);
    const QString name = t->name();
    // Counted and emptied in one transaction, so the count logged is what was deleted.
    auto wipe = m_db.transaction([t, name](db::Db& d) {
        const qint64 before = inspectorCount(d, *t);
        d.execute(QStringLiteral("DELETE FROM ") + quote(name), {}, {name});
        return before;
    });
    const qint64 before = co_await wipe;
    AppLogger::info(QStringLiteral("dev"), QStringLiteral("tabla vaciada: ") + name + QStringLiteral(" (") +
                                               QString::number(before) + QStringLiteral(" filas)"));
    co_return before;
}

// Empties every declared table in a single transaction and returns the number of rows they held
// together.
QCoro::Task<qint64> DbInspector::clearAllTables() {
    auto wipeAll = m_db.transaction([](db::Db& d) {
        qint64 sum = 0;
        // Children before the tables they reference, so no reference is left dangling midway.
        const auto& tables = AppDatabase::allTables();
        // Walking the list backwards works because it names a referenced table before the tables
        // that point to it; a newly declared table has to keep to that order.
        for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
            const db::TableDef* t = *it;
            // Counted before the delete, since afterwards the count would be 0.
            sum += inspectorCount(d, *t);
            d.execute(QStringLiteral("DELETE FROM ") + quote(t->name()), {}, {t->name()});
        }
        return sum;
    });
    const qint64 total = co_await wipeAll;
    AppLogger::info(QStringLiteral("dev"),
                    QStringLiteral("todas las tablas vaciadas (") + QString::number(total) + QStringLiteral(" filas)"));
    co_return total;
}

Provider<DbInspector> dbInspectorProvider("dbInspectorProvider", [](Container& c) {
    return std::make_shared<DbInspector>(c.read(appDatabaseProvider));
});

}  // namespace palvenor::devtools
