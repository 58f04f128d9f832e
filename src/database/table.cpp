/*
 * Turns column definitions into SQL text, checks the values of a write against them, and renders
 * stored values as JSON or text. The order of the column list is the shared contract: the DDL and
 * select lists follow it, and a write's values refer to columns by their index in it. The helpers
 * at the end are what the typed Table template builds its field names, toText and toJson on.
 */
#include "database/table.h"

#include "database/query.h"

#include <QJsonValue>

namespace palvenor::db {

// The base class is initialised before the members, so the lambda reads both lists before they are
// moved from.
InvalidDataError::InvalidDataError(const QString& table, QStringList missing, QStringList nulls)
    : DatabaseError([&] {
          QStringList parts;
          if (!missing.isEmpty()) parts.append(QStringLiteral("faltan columnas obligatorias: ") + missing.join(", "));
          if (!nulls.isEmpty()) parts.append(QStringLiteral("NULL en columnas NOT NULL: ") + nulls.join(", "));
          return QStringLiteral("datos no válidos para %1: %2").arg(table, parts.join("; "));
      }()),
      m_table(table),
      m_missing(std::move(missing)),
      m_nulls(std::move(nulls)) {}

QString ColumnDef::sqlType() const {
    switch (type) {
        case ColumnType::Text: return QStringLiteral("TEXT");
        case ColumnType::Real: return QStringLiteral("REAL");
        case ColumnType::Integer:
        case ColumnType::Boolean:
        case ColumnType::DateTime: return QStringLiteral("INTEGER");
    }
    return QStringLiteral("TEXT");
}

QString ColumnDef::ddl() const {
    QString s = quoteIdentifier(name) + u' ' + sqlType() + (nullable ? QStringLiteral(" NULL") : QStringLiteral(" NOT NULL"));
    if (defaultSql) s += QStringLiteral(" DEFAULT ") + *defaultSql;
    // A NULL in a nullable boolean still passes, since SQL rejects a row only when the CHECK is
    // false, not when it is NULL.
    if (type == ColumnType::Boolean) s += QStringLiteral(" CHECK (%1 IN (0, 1))").arg(quoteIdentifier(name));
    if (!constraint.isEmpty()) s += u' ' + constraint;
    return s;
}

TableDef::TableDef(QString name, QString rowType, QString companionType, std::vector<ColumnDef> columns,
                   QStringList primaryKey, std::vector<QStringList> uniqueKeys)
    : m_name(std::move(name)),
      m_rowType(std::move(rowType)),
      m_companionType(std::move(companionType)),
      m_columns(std::move(columns)),
      m_primaryKey(std::move(primaryKey)),
      m_uniqueKeys(std::move(uniqueKeys)) {}

// The match is exact, case included. The pointer refers into m_columns, so it must not outlive
// this table; an unknown name gives nullptr.
const ColumnDef* TableDef::column(QStringView name) const {
    for (const auto& c : m_columns) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

QStringList TableDef::columnNames() const {
    QStringList out;
    for (const auto& c : m_columns) out.append(c.name);
    return out;
}

namespace {
QString quotedList(const QStringList& names) {
    QStringList q;
    for (const auto& n : names) q.append(quoteIdentifier(n));
    return q.join(QStringLiteral(", "));
}
}  // namespace

QString TableDef::selectList(const QString& alias) const {
    QStringList parts;
    for (const auto& c : m_columns) {
        // The result name is one quoted identifier with the dot inside, as in "p.id", because
        // Table::map looks up prefix, dot and column name as a single key.
        parts.append(quoteIdentifier(alias + u'.' + c.name) + QStringLiteral(" AS ") +
                     u'"' + alias + u'.' + c.name + u'"');
    }
    return parts.join(QStringLiteral(", "));
}

QString TableDef::createSql(bool ifNotExists) const {
    QStringList parts;
    for (const auto& c : m_columns) parts.append(c.ddl());
    // Keys are table constraints, not part of a column's ddl(), so they can span several columns;
    // addColumnSql therefore never carries them.
    if (!m_primaryKey.isEmpty()) parts.append(QStringLiteral("PRIMARY KEY (%1)").arg(quotedList(m_primaryKey)));
    for (const auto& u : m_uniqueKeys) parts.append(QStringLiteral("UNIQUE (%1)").arg(quotedList(u)));
    return QStringLiteral("CREATE TABLE %1%2 (%3)")
        .arg(ifNotExists ? QStringLiteral("IF NOT EXISTS ") : QString(), quoteIdentifier(m_name),
             parts.join(QStringLiteral(", ")));
}

QString TableDef::addColumnSql(QStringView columnName) const {
    const ColumnDef* c = column(columnName);
    if (!c) throw std::invalid_argument("no column " + columnName.toString().toStdString() + " in " + m_name.toStdString());
    return QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(quoteIdentifier(m_name), c->ddl());
}

void TableDef::validate(const Assignments& values, bool isInsert) const {
    std::vector<bool> present(m_columns.size(), false);
    QStringList nulls;
    for (const auto& [i, v] : values) {
        // The index is not checked, so assignments must come from this same table's column order.
        present[i] = true;
        // A default does not excuse an explicit NULL, as SQL applies defaults only to columns left
        // out. A required column given NULL counts as present, so it is listed here and not among
        // the missing.
        if (!m_columns[i].nullable && isNull(v)) nulls.append(m_columns[i].name);
    }
    QStringList missing;
    if (isInsert) {
        for (size_t i = 0; i < m_columns.size(); ++i) {
            if (!present[i] && m_columns[i].required()) missing.append(m_columns[i].name);
        }
    }
    if (!missing.isEmpty() || !nulls.isEmpty()) throw InvalidDataError(m_name, missing, nulls);
}

namespace detail {

// An underscore is dropped and raises the next character: org_id becomes orgId. Repeated
// underscores act as one, and a trailing one vanishes.
QString camelCase(const QString& snake) {
    QString out;
    bool upper = false;
    for (QChar c : snake) {
        if (c == u'_') {
            upper = true;
        } else {
            out.append(upper ? c.toUpper() : c);
            upper = false;
        }
    }
    return out;
}

QJsonValue jsonOf(const SqlValue& v, ColumnType type) {
    if (isNull(v)) return QJsonValue::Null;
    switch (type) {
        case ColumnType::Boolean: return fromSql<bool>(v);
        // Works from the stored seconds without a QDateTime, so neither the time zone nor the year
        // limits of fromUnixSeconds apply: 1700000000 gives 1700000000000.
        case ColumnType::DateTime: return double(fromSql<qint64>(v)) * 1000.0;
        case ColumnType::Integer: return double(fromSql<qint64>(v));
        case ColumnType::Real: return fromSql<double>(v);
        case ColumnType::Text: return fromSql<QString>(v);
    }
    return QJsonValue::Null;
}

QString textOf(const SqlValue& v, ColumnType type) {
    // Must come first, since fromSql throws on NULL for the non-optional types below.
    if (isNull(v)) return QStringLiteral("null");
    switch (type) {
        case ColumnType::Boolean: return fromSql<bool>(v) ? QStringLiteral("true") : QStringLiteral("false");
        // Local wall time, without the zone's offset.
        case ColumnType::DateTime: return fromSql<QDateTime>(v).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
        default: return describe(v);
    }
}

}  // namespace detail
}  // namespace palvenor::db
