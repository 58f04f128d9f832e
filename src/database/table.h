#pragma once

#include "database/database_errors.h"
#include "database/sql_value.h"

#include <QHashFunctions>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

struct sqlite3_stmt;

namespace palvenor::db {

// The value of a result column as the table layer reads it.
SqlValue columnValue(sqlite3_stmt* st, int column);

// A result column read straight into a field of type F, without an SqlValue in between when the
// stored type is the field's own (TEXT for text, INTEGER for whole numbers, booleans and
// date-times, REAL for reals, NULL for an optional); any other stored value takes fromSql's path,
// with its conversions and errors.
namespace detail {
enum class StoredType { Integer = 1, Real = 2, Text = 3, Blob = 4, Null = 5 };  // SQLite's codes
StoredType storedType(sqlite3_stmt* st, int column);
qint64 storedInteger(sqlite3_stmt* st, int column);
double storedReal(sqlite3_stmt* st, int column);
QString storedText(sqlite3_stmt* st, int column);

// Values a result repeats: texts from row to row (the organisation, the units, a category's
// names), and date-times within a row and from row to row (a row's creation and update times are
// one value, a pull gives many rows the same time). Each text column keeps its last few short
// values, and a repeat shares the string already made instead of converting and allocating it
// again; a text column that does not repeat (ids, names) stops being looked at after a few rows,
// and none is looked at in the first row (a one-row read has nothing to share). The last few
// date-times are kept for every column: making one in the local zone costs about a microsecond,
// sharing it a few nanoseconds. One per statement run, on its thread; nextRow() before each row.
class RepeatedTexts {
public:
    explicit RepeatedTexts(int columns) : m_count(columns) {}
    void nextRow() { ++m_row; }
    QString text(sqlite3_stmt* st, int column);
    QDateTime dateTime(qint64 seconds);

private:
    static constexpr int kKept = 4;          // values kept per column
    static constexpr int kLongest = 48;      // bytes; longer values are not kept
    static constexpr int kTrialRows = 16;    // rows a column gets to show a repeat
    static constexpr int kDatesKept = 4;
    struct Kept {
        int size = -1;
        char bytes[kLongest];
        QString text;
    };
    struct Column {
        Kept kept[kKept];
        int next = 0;
        int seen = 0;
        bool repeats = false;
        bool givenUp = false;
    };
    struct KeptDate {
        qint64 seconds = 0;
        QDateTime value;
    };
    int m_count;
    int m_row = 0;  // rows begun
    std::vector<Column> m_columns;  // made at the first text asked for after the first row
    KeptDate m_dates[kDatesKept];
    int m_datesKept = 0;
    int m_nextDate = 0;
};
}  // namespace detail

template <class F>
F readColumn(sqlite3_stmt* st, int column, detail::RepeatedTexts* texts = nullptr) {
    using T = UnwrapT<F>;
    const detail::StoredType stored = detail::storedType(st, column);
    if constexpr (IsOptional<F>::value) {
        if (stored == detail::StoredType::Null) return std::nullopt;
    }
    if constexpr (std::is_same_v<T, QString>) {
        if (stored == detail::StoredType::Text) return texts ? texts->text(st, column) : detail::storedText(st, column);
    } else if constexpr (std::is_same_v<T, bool>) {
        if (stored == detail::StoredType::Integer) return detail::storedInteger(st, column) != 0;
    } else if constexpr (std::is_integral_v<T>) {
        if (stored == detail::StoredType::Integer) return detail::integerInRange<T>(detail::storedInteger(st, column));
    } else if constexpr (std::is_floating_point_v<T>) {
        if (stored == detail::StoredType::Real) return detail::realInRange<T>(detail::storedReal(st, column));
    } else if constexpr (std::is_same_v<T, QDateTime>) {
        if (stored == detail::StoredType::Integer) {
            const qint64 seconds = detail::storedInteger(st, column);
            return texts ? texts->dateTime(seconds) : fromUnixSeconds(seconds);
        }
    }
    return fromSql<F>(columnValue(st, column));
}

// Storage kinds of the table layer. Booleans are INTEGER 0/1 under a CHECK of their own,
// date-times INTEGER Unix seconds read back as local time.
enum class ColumnType { Text, Integer, Real, Boolean, DateTime };

struct ColumnDef {
    QString name;          // SQL name, snake_case
    QString field;         // row field, lowerCamelCase
    ColumnType type = ColumnType::Text;
    bool nullable = false;
    std::optional<QString> defaultSql;  // SQL literal: 1, 0, 19.0, '' ...
    QString constraint;    // extra column constraint, e.g. REFERENCES local_sales (id)

    // NOT NULL without default: an insert must give it.
    bool required() const { return !nullable && !defaultSql; }
    QString sqlType() const;
    // "name" TYPE NULL|NOT NULL [DEFAULT x] [CHECK (...)] [constraint]
    QString ddl() const;
};

// The schema side of a table: name, columns in order, keys. Typed tables derive from it;
// passes that treat every table alike (creation, wipe, table browser) use this type.
class TableDef {
public:
    TableDef(QString name, QString rowType, QString companionType, std::vector<ColumnDef> columns,
             QStringList primaryKey, std::vector<QStringList> uniqueKeys);
    virtual ~TableDef() = default;

    const QString& name() const { return m_name; }
    const QString& rowType() const { return m_rowType; }
    const QString& companionType() const { return m_companionType; }
    const std::vector<ColumnDef>& columns() const { return m_columns; }
    const QStringList& primaryKey() const { return m_primaryKey; }
    const std::vector<QStringList>& uniqueKeys() const { return m_uniqueKeys; }
    const ColumnDef* column(QStringView name) const;
    QStringList columnNames() const;

    // The select list of this table in a join: "p"."id" AS "p.id", ... so that map(row, "p") reads it.
    //   db.query("SELECT " + productsTable().selectList("p") + ", " + brandsTable().selectList("b") +
    //            " FROM products p LEFT JOIN brands b ON b.id = p.brand_id WHERE p.org_id = ?", {orgId});
    QString selectList(const QString& alias) const;

    // CREATE TABLE [IF NOT EXISTS] with the current definition.
    QString createSql(bool ifNotExists = true) const;
    // ALTER TABLE ... ADD COLUMN with the column's current definition.
    QString addColumnSql(QStringView column) const;

    // Present columns of a write, in column order: (column index, value).
    using Assignments = std::vector<std::pair<int, SqlValue>>;
    // Throws InvalidDataError naming every required column missing (inserts only) and every
    // NOT NULL column given NULL.
    void validate(const Assignments& values, bool isInsert) const;

    // A result row read through the row type, as text and as JSON (passes over every table,
    // such as the table browser, that do not know the row types).
    virtual QString rowText(const SqlRow& row) const = 0;
    virtual QJsonObject rowJson(const SqlRow& row) const = 0;

protected:
    QString m_name;
    QString m_rowType;
    QString m_companionType;
    std::vector<ColumnDef> m_columns;
    QStringList m_primaryKey;
    std::vector<QStringList> m_uniqueKeys;
};

namespace detail {
template <class F>
constexpr ColumnType columnTypeOf() {
    using T = UnwrapT<F>;
    if constexpr (std::is_same_v<T, bool>) return ColumnType::Boolean;
    else if constexpr (std::is_same_v<T, QDateTime>) return ColumnType::DateTime;
    else if constexpr (std::is_integral_v<T>) return ColumnType::Integer;
    else if constexpr (std::is_floating_point_v<T>) return ColumnType::Real;
    else {
        static_assert(std::is_same_v<T, QString>, "column fields are QString, qint64, double, bool or QDateTime");
        return ColumnType::Text;
    }
}
QString camelCase(const QString& snake);
QJsonValue jsonOf(const SqlValue& v, ColumnType type);
QString textOf(const SqlValue& v, ColumnType type);
}  // namespace detail

// One column of a typed table: its definition and how it reads/writes the row and companion fields.
template <class Row, class Comp>
struct ColumnSpec {
    ColumnDef def;
    std::function<void(Row&, const SqlValue&)> set;           // throws ConversionError on NULL in a non-optional
    std::function<void(Row&, sqlite3_stmt*, int, detail::RepeatedTexts*)> read;  // set, straight from a statement's column
    std::function<std::optional<SqlValue>(const Row&)> fromRow;    // nullopt: optional field without value
    std::function<std::optional<SqlValue>(const Comp&)> fromComp;  // nullopt: absent entry

    // Column default as an SQL literal ("1", "0", "19.0", "''", "'production'").
    ColumnSpec&& withDefault(QString literal) && {
        def.defaultSql = std::move(literal);
        return std::move(*this);
    }
    // Extra column constraint written after the others, e.g. "REFERENCES local_sales (id)".
    ColumnSpec&& withConstraint(QString sql) && {
        def.constraint = std::move(sql);
        return std::move(*this);
    }
};

// Declares a column from its row field and companion entry; the SQL type follows the field's type
// (QString TEXT, qint64 INTEGER, double REAL, bool boolean, QDateTime date-time) and the column is
// nullable exactly when the field is a std::optional.
template <class Row, class Comp, class F, class V>
ColumnSpec<Row, Comp> column(const char* name, F Row::*field, Value<V> Comp::*entry) {
    static_assert(std::is_same_v<UnwrapT<F>, V>, "row field and companion entry types differ");
    ColumnSpec<Row, Comp> c;
    c.def.name = QString::fromLatin1(name);
    c.def.field = detail::camelCase(c.def.name);
    c.def.type = detail::columnTypeOf<F>();
    c.def.nullable = IsOptional<F>::value;
    c.set = [field](Row& r, const SqlValue& v) { r.*field = fromSql<F>(v); };
    c.read = [field](Row& r, sqlite3_stmt* st, int i, detail::RepeatedTexts* texts) {
        r.*field = readColumn<F>(st, i, texts);
    };
    c.fromRow = [field](const Row& r) -> std::optional<SqlValue> {
        if constexpr (IsOptional<F>::value) {
            if (!(r.*field)) return std::nullopt;
        }
        return toSql(r.*field);
    };
    c.fromComp = [entry](const Comp& comp) -> std::optional<SqlValue> {
        const Value<V>& e = comp.*entry;
        if (!e.present()) return std::nullopt;
        if (e.isNull()) return SqlValue{};
        return toSql(e.value());
    };
    return c;
}

// A typed table: the definition plus mapping between result rows, row type and companion.
template <class Row, class Comp>
class Table : public TableDef {
public:
    using RowType = Row;
    using CompanionType = Comp;

    Table(QString name, QString rowType, QString companionType, std::vector<ColumnSpec<Row, Comp>> specs,
          QStringList primaryKey, std::vector<QStringList> uniqueKeys = {})
        : TableDef(std::move(name), std::move(rowType), std::move(companionType), defsOf(specs),
                   std::move(primaryKey), std::move(uniqueKeys)),
          m_specs(std::move(specs)) {}

    // A result row -> row type. Columns are read by SQL name, prefixed by "prefix." when given
    // (joins that alias their columns). NULL in a NOT NULL column raises DatabaseError.
    Row map(const SqlRow& r, const QString& prefix = {}) const {
        Row row{};
        // SELECT * gives exactly the table's columns in table order: each is then read by position,
        // without a search by name.
        const QStringList& names = r.names();
        bool inOrder = prefix.isEmpty() && names.size() == qsizetype(m_specs.size());
        for (int i = 0; inOrder && i < int(m_specs.size()); ++i) inOrder = names.at(i) == m_specs[i].def.name;
        for (int i = 0; i < int(m_specs.size()); ++i) {
            const auto& s = m_specs[i];
            try {
                if (inOrder) {
                    s.set(row, r.at(i));
                    continue;
                }
                const QString key = prefix.isEmpty() ? s.def.name : prefix + u'.' + s.def.name;
                s.set(row, r.value(key));
            } catch (const std::exception& e) {
                throw DatabaseError(QStringLiteral("%1.%2: %3").arg(m_name, s.def.name, QString::fromUtf8(e.what())));
            }
        }
        return row;
    }

    // The row a statement stands on that selects exactly the table's columns in table order. The
    // rows of one run share the texts they repeat through `texts`.
    Row mapColumns(sqlite3_stmt* st, detail::RepeatedTexts* texts = nullptr) const {
        Row row{};
        for (int i = 0; i < int(m_specs.size()); ++i) {
            const auto& s = m_specs[i];
            try {
                s.read(row, st, i, texts);
            } catch (const std::exception& e) {
                throw DatabaseError(QStringLiteral("%1.%2: %3").arg(m_name, s.def.name, QString::fromUtf8(e.what())));
            }
        }
        return row;
    }

    // Present entries of a companion (a present null included), in column order.
    Assignments assignments(const Comp& c) const {
        Assignments out;
        for (int i = 0; i < int(m_specs.size()); ++i) {
            if (auto v = m_specs[i].fromComp(c)) out.emplace_back(i, std::move(*v));
        }
        return out;
    }
    // Every column of a row, except optional fields holding no value (they take their default).
    Assignments assignments(const Row& r) const {
        Assignments out;
        for (int i = 0; i < int(m_specs.size()); ++i) {
            if (auto v = m_specs[i].fromRow(r)) out.emplace_back(i, std::move(*v));
        }
        return out;
    }

    // "Brand(id: b1, orgId: o1, ...)"
    QString toText(const Row& r) const {
        QStringList parts;
        for (const auto& s : m_specs) {
            auto v = s.fromRow(r);
            parts.append(s.def.field + QStringLiteral(": ") + detail::textOf(v ? *v : SqlValue{}, s.def.type));
        }
        return m_rowType + u'(' + parts.join(QStringLiteral(", ")) + u')';
    }
    // "BrandsCompanion(id: Value(b1), name: absent, ..., rowid: absent)"
    QString toText(const Comp& c) const {
        QStringList parts;
        for (const auto& s : m_specs) {
            auto v = s.fromComp(c);
            parts.append(s.def.field + QStringLiteral(": ") +
                         (v ? QStringLiteral("Value(%1)").arg(detail::textOf(*v, s.def.type)) : QStringLiteral("absent")));
        }
        parts.append(QStringLiteral("rowid: absent"));
        return m_companionType + u'(' + parts.join(QStringLiteral(", ")) + u')';
    }
    // Combines every field (rows compare with ==, field by field).
    size_t hash(const Row& r, size_t seed = 0) const {
        for (const auto& s : m_specs) {
            auto v = s.fromRow(r);
            seed = qHashMulti(seed, v ? int(v->index()) : -1, v ? describe(*v) : QString());
        }
        return seed;
    }
    // Field name -> value; date-times as milliseconds since the epoch, booleans as booleans.
    QJsonObject toJson(const Row& r) const {
        QJsonObject o;
        for (const auto& s : m_specs) {
            auto v = s.fromRow(r);
            o.insert(s.def.field, detail::jsonOf(v ? *v : SqlValue{}, s.def.type));
        }
        return o;
    }

    void validate(const Comp& c, bool isInsert) const { TableDef::validate(assignments(c), isInsert); }
    using TableDef::validate;

    QString rowText(const SqlRow& row) const override { return toText(map(row)); }
    QJsonObject rowJson(const SqlRow& row) const override { return toJson(map(row)); }

private:
    static std::vector<ColumnDef> defsOf(const std::vector<ColumnSpec<Row, Comp>>& specs) {
        std::vector<ColumnDef> out;
        for (const auto& s : specs) out.push_back(s.def);
        return out;
    }
    std::vector<ColumnSpec<Row, Comp>> m_specs;
};

}  // namespace palvenor::db
