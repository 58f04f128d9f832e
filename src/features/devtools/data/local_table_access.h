#pragma once

#include "core/providers/container.h"
#include "database/sql_value.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace palvenor {

class AppDatabase;

namespace devtools {

struct DbTableSummary {
    QString name;
    QStringList columns;
    qint64 rowCount = 0;
};

// One table's first rows as the database returned them.
struct DbTablePage {
    static constexpr int kMaxRows = 200;
    QString table;
    QStringList columns;
    QList<QList<db::SqlValue>> rows;  // values in `columns` order
    qint64 total = 0;
};

enum class DbColType { Integer, Real, Boolean, Text, DateTime, Blob, Other };
QString dbColTypeName(DbColType type);

struct DbColumnMeta {
    QString name;
    DbColType type = DbColType::Other;
    bool nullable = false;
    bool isPrimaryKey = false;
};

// An ordered column-to-value map (the order of the statement's clauses and parameters).
using DbValues = std::vector<std::pair<QString, db::SqlValue>>;

class UnknownTableError : public std::runtime_error {
public:
    explicit UnknownTableError(const QString& name)
        : std::runtime_error((QStringLiteral("Tabla desconocida: ") + name).toStdString()) {}
};

// The local database as the developer tools see it: the tables and columns of the declared
// schema only. Every name is checked against the schema before it reaches SQL, every value is
// bound, and no statement comes from outside.
class DbInspector {
public:
    explicit DbInspector(AppDatabase& db) : m_db(db) {}

    QCoro::Task<QList<DbTableSummary>> listTables();
    QCoro::Task<DbTablePage> readTable(QString table);
    std::vector<DbColumnMeta> columnsMeta(const QString& table) const;
    // Rows changed; 0 without new values. The identifier must not be empty.
    QCoro::Task<qint64> updateRow(QString table, DbValues identifier, DbValues newValues);
    // Rows the table held before.
    QCoro::Task<qint64> clearTable(QString table);
    // Every table in one transaction; the rows they held before.
    QCoro::Task<qint64> clearAllTables();

    // A double-quoted identifier with its double quotes doubled.
    static QString quote(const QString& name);

private:
    AppDatabase& m_db;
};

extern Provider<DbInspector> dbInspectorProvider;

}  // namespace devtools
}  // namespace palvenor
