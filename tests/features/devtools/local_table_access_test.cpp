/*
 * Checks the developer tools' access to the local database and the parsing of the values typed
 * into a row. The first half fills the brands table through the fixture, drives the inspector's
 * asynchronous tasks to their end, and reads the stored value back by a query of its own, so that
 * what the inspector reports and what the table holds are checked apart. The second half needs no
 * database: it feeds text and values to the row editing functions and compares what they return.
 */
#include "features/devtools/data/local_table_access.h"

#include "core/diagnostics/app_logger.h"
#include "database/app_database.h"
#include "database/db.h"
#include "features/devtools/domain/row_edit.h"
#include "support/database_test.h"
#include "support/held_writer.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace local_table_access_test {

using namespace palvenor;
using namespace palvenor::devtools;

// The inspector is built from the db of the base fixture, so that database has to be open by the
// time this class's members are initialised. Base classes are constructed first, which gives that
// order.
class DbInspectorTest : public test::DatabaseTest {
protected:
    DbInspector inspector{*db};

    // Inserts count rows in one transaction. Ids are padded to three digits and names are not: row
    // 1 is b001 and "Marca 1". Numbering starts at 0 on each call, so a second call in the same
    // test needs the table emptied first, or the ids would repeat.
    void addBrands(int count) {
        test::run(db->transaction([count](db::Db& d) {
            for (int i = 0; i < count; ++i) {
                d.execute(QStringLiteral("INSERT INTO brands (id, org_id, name, active, updated_at) VALUES (?, 'o1', ?, 1, 0)"),
                          {QStringLiteral("b%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("Marca %1").arg(i)},
                          {QStringLiteral("brands")});
            }
        }));
    }

    // Reads one stored value without going through the inspector. A column name cannot be bound as
    // a parameter, so it is quoted into the statement, while the id is bound. The row must exist,
    // because front() is taken with no check for an empty result.
    db::SqlValue brandValue(const QString& id, const QString& column) {
        return test::run(db->read([id, column](db::Db& d) {
            return d.query(QStringLiteral("SELECT ") + DbInspector::quote(column) + QStringLiteral(" FROM brands WHERE id = ?"), {id})
                .front()
                .at(0);
        }));
    }
};

TEST_F(DbInspectorTest, ListsEverySchemaTableByNameWithItsCount) {
    addBrands(3);
    const QList<DbTableSummary> tables = test::run(inspector.listTables());
    ASSERT_EQ(size_t(tables.size()), AppDatabase::allTables().size());
    // The order is by UTF-8 bytes, not by locale. The comparison is strict, so a table listed
    // twice would fail as well.
    for (qsizetype i = 1; i < tables.size(); ++i) EXPECT_LT(tables[i - 1].name.toUtf8(), tables[i].name.toUtf8());
    const auto brands = std::find_if(tables.begin(), tables.end(), [](const DbTableSummary& t) { return t.name == "brands"; });
    ASSERT_NE(brands, tables.end());
    EXPECT_EQ(brands->rowCount, 3);
    EXPECT_EQ(brands->columns.first(), QStringLiteral("id"));
}

// The developer tools page can close with the database while its listing is under way: the
// answer then comes back to a listing whose inspector and database are gone, which ends at its
// wait without touching either.
TEST_F(DbInspectorTest, AListingWhoseDatabaseGoesMeanwhileEndsAtItsWait) {
    addBrands(3);
    // The workers are held until the page has closed, so the listing's answer cannot come back
    // before the listing reaches its wait.
    test::HeldWorkers held(*db);
    // The inspector lives on the heap here so that it can be destroyed while its listing is still
    // waiting; the fixture's own one lasts as long as the test.
    auto inspectorOfAClosingPage = std::make_unique<DbInspector>(*db);
    // A QCoro task starts running when it is called, so the listing has already reached its first
    // wait when the next line destroys the inspector.
    QCoro::Task<QList<DbTableSummary>> listing = inspectorOfAClosingPage->listTables();
    inspectorOfAClosingPage.reset();
    held.release();
    db.reset();  // runs what was issued, then closes
    // The exception is kept in the task and comes out when the task is run to its end. A task can
    // only be moved, hence the std::move.
    EXPECT_THROW(test::runTask(std::move(listing)), OwnerGoneError);
}

TEST_F(DbInspectorTest, ReadsAtMostTwoHundredRowsAndTheWholeCount) {
    // 250 rows lie above the limit of 200, so the number of rows returned and the total must
    // differ. With 200 or fewer the two could not be told apart.
    addBrands(250);
    const DbTablePage page = test::run(inspector.readTable(QStringLiteral("brands")));
    EXPECT_EQ(page.rows.size(), 200);
    EXPECT_EQ(page.total, 250);
    const DbTablePage empty = test::run(inspector.readTable(QStringLiteral("customers")));
    EXPECT_TRUE(empty.rows.isEmpty());
    EXPECT_FALSE(empty.columns.isEmpty());  // from the schema
}

TEST_F(DbInspectorTest, NamesOutsideTheSchemaNeverReachSql) {
    // A quote inside a name is doubled and the whole is wrapped in quotes: a"b becomes "a""b".
    EXPECT_EQ(DbInspector::quote(QStringLiteral("a\"b")), QStringLiteral("\"a\"\"b\""));
    // One name would close its quotes, one is SQLite's own catalogue, and one differs from a real
    // table by case alone. SQLite would accept BRANDS for brands, so its refusal shows that names
    // are matched exactly.
    for (const QString& name : {QStringLiteral("brands\"; DROP TABLE brands; --"), QStringLiteral("sqlite_master"),
                               QStringLiteral("BRANDS")}) {
        try {
            test::runTask(inspector.readTable(name));
            FAIL() << name.toStdString();
        } catch (const UnknownTableError& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("Tabla desconocida: ") + name);
        }
        EXPECT_THROW(test::runTask(inspector.clearTable(name)), UnknownTableError);
        // Needs no runTask: the column description is returned directly, and the exception is
        // thrown by the call itself.
        EXPECT_THROW(inspector.columnsMeta(name), UnknownTableError);
    }
    addBrands(1);
    // Column names among the new values are checked too, even when the table and the row
    // identifier are valid. The read that follows shows that the row kept its name.
    EXPECT_THROW(test::runTask(inspector.updateRow(QStringLiteral("brands"), {{QStringLiteral("id"), QStringLiteral("b000")}},
                                                   {{QStringLiteral("name\" = 'x' --"), QStringLiteral("y")}})),
                 std::runtime_error);
    EXPECT_EQ(brandValue(QStringLiteral("b000"), QStringLiteral("name")), db::SqlValue(QStringLiteral("Marca 0")));
}

TEST_F(DbInspectorTest, UpdatesOnlyTheGivenColumnsOfTheIdentifiedRow) {
    addBrands(2);
    // A default SqlValue stands for NULL, so this call writes a text and a NULL together. The
    // result is the number of rows changed.
    const qint64 changed = test::run(inspector.updateRow(QStringLiteral("brands"), {{QStringLiteral("id"), QStringLiteral("b001")}},
                                                         {{QStringLiteral("name"), QStringLiteral("Nueva")},
                                                          {QStringLiteral("image_path"), db::SqlValue{}}}));
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(brandValue(QStringLiteral("b001"), QStringLiteral("name")), db::SqlValue(QStringLiteral("Nueva")));
    EXPECT_TRUE(db::isNull(brandValue(QStringLiteral("b001"), QStringLiteral("image_path"))));
    EXPECT_EQ(brandValue(QStringLiteral("b000"), QStringLiteral("name")), db::SqlValue(QStringLiteral("Marca 0")));
    // Nothing to write touches nothing; a missing identifier is refused.
    EXPECT_EQ(test::run(inspector.updateRow(QStringLiteral("brands"), {}, {})), 0);
    // An empty set of values is answered before the identifier is looked at: with both empty the
    // result is 0, but with a value to write and no identifier the call throws, since the update
    // would otherwise cover the whole table.
    try {
        test::runTask(inspector.updateRow(QStringLiteral("brands"), {}, {{QStringLiteral("name"), QStringLiteral("x")}}));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Falta el identificador de fila (where vacío).");
    }
}

// A row identified by every column as read (tables without a declared key): NULL matches with IS NULL.
TEST_F(DbInspectorTest, WholeRowIdentifiersMatchNullsWithIsNull) {
    addBrands(2);
    // In SQL, image_path = NULL is true for no row, so a plain comparison would change 0 rows. The
    // count of 1 shows that the NULL was matched. The name is now "Otra", which is why the next
    // call, still looking for "Marca 1", finds nothing.
    const qint64 changed = test::run(inspector.updateRow(
        QStringLiteral("brands"),
        {{QStringLiteral("id"), QStringLiteral("b001")}, {QStringLiteral("image_path"), db::SqlValue{}},
         {QStringLiteral("name"), QStringLiteral("Marca 1")}},
        {{QStringLiteral("name"), QStringLiteral("Otra")}}));
    EXPECT_EQ(changed, 1);
    // The row changed meanwhile: nothing matches.
    EXPECT_EQ(test::run(inspector.updateRow(QStringLiteral("brands"),
                                            {{QStringLiteral("id"), QStringLiteral("b001")},
                                             {QStringLiteral("name"), QStringLiteral("Marca 1")}},
                                            {{QStringLiteral("name"), QStringLiteral("Tercera")}})),
              0);
}

TEST_F(DbInspectorTest, EmptyingCountsFirstAndLogsNoValues) {
    addBrands(4);
    // The result is the number of rows the table held before it was emptied, 4 here, not what is
    // left.
    EXPECT_EQ(test::run(inspector.clearTable(QStringLiteral("brands"))), 4);
    EXPECT_EQ(test::run(inspector.readTable(QStringLiteral("brands"))).total, 0);
    addBrands(2);
    // Summed over the listing rather than written as 2, because other tables may hold rows of
    // their own, and clearAllTables returns the total for the whole database.
    const qint64 before = [&] {
        qint64 sum = 0;
        for (const auto& t : test::run(inspector.listTables())) sum += t.rowCount;
        return sum;
    }();
    EXPECT_EQ(test::run(inspector.clearAllTables()), before);
    for (const auto& t : test::run(inspector.listTables())) EXPECT_EQ(t.rowCount, 0) << t.name.toStdString();

    addBrands(1);
    test::run(inspector.updateRow(QStringLiteral("brands"), {{QStringLiteral("id"), QStringLiteral("b000")}},
                                  {{QStringLiteral("name"), QStringLiteral("secreto-valor-7")}}));
    // Flush before reading the log back, so that the entry for the edit above is in the text. The
    // entry names the table and the columns, but must not carry the new value.
    AppLogger::flush();
    const QString log = test::run(AppLogger::readAll());
    EXPECT_TRUE(log.contains(QStringLiteral("fila editada en brands (clave: id; columnas: name)")));
    EXPECT_FALSE(log.contains(QStringLiteral("secreto-valor-7")));
}

TEST_F(DbInspectorTest, ColumnMetaFollowsTheDeclaredSchema) {
    const auto meta = inspector.columnsMeta(QStringLiteral("brands"));
    // The result of the search is dereferenced unchecked, so ask only for columns that brands has.
    auto find = [&](const char* name) {
        return *std::find_if(meta.begin(), meta.end(), [&](const DbColumnMeta& m) { return m.name == QLatin1String(name); });
    };
    EXPECT_TRUE(find("id").isPrimaryKey);
    // addBrands stores plain integers in active and updated_at, yet they are described as a
    // boolean and a date: the type comes from the schema, not from the stored values.
    EXPECT_EQ(find("active").type, DbColType::Boolean);
    EXPECT_EQ(find("updated_at").type, DbColType::DateTime);
    EXPECT_EQ(find("name").type, DbColType::Text);
}

// One field as typed and what should come of it: either a value, or an error text with the value
// left NULL.
struct ParseCase {
    DbColType type;
    bool nullable;
    QString text;
    db::SqlValue value;
    QString error;
};

TEST(RowFieldParsing, EachTypeTakesItsTextOrNamesTheFault) {
    // Midnight in the local time zone, in seconds. The expected number is worked out on the
    // machine running the test, so the case holds in whatever zone that is.
    const qint64 day = QDate(2026, 3, 1).startOfDay().toSecsSinceEpoch();
    // Empty text becomes NULL where the column allows it. Otherwise an integer becomes 0, a real
    // 0.0 and a text stays empty, but a date has no such default and is an error. Spaces around
    // integers and timestamps are dropped, while in a text they are content: three spaces stay
    // three spaces even in a nullable column.
    const ParseCase cases[] = {
        {DbColType::Integer, true, QStringLiteral(""), db::SqlValue{}, {}},
        {DbColType::Integer, false, QStringLiteral("  "), qint64(0), {}},
        {DbColType::Integer, false, QStringLiteral(" -12 "), qint64(-12), {}},
        {DbColType::Integer, false, QStringLiteral("1.5"), db::SqlValue{}, QStringLiteral("Entero inválido")},
        {DbColType::Real, true, QStringLiteral(""), db::SqlValue{}, {}},
        {DbColType::Real, false, QStringLiteral(""), 0.0, {}},
        {DbColType::Real, false, QStringLiteral("19.5"), 19.5, {}},
        {DbColType::Real, false, QStringLiteral("1..2"), db::SqlValue{}, QStringLiteral("Número inválido")},
        {DbColType::Text, true, QStringLiteral(""), db::SqlValue{}, {}},
        {DbColType::Text, true, QStringLiteral("   "), QStringLiteral("   "), {}},
        {DbColType::Text, false, QStringLiteral(""), QStringLiteral(""), {}},
        {DbColType::DateTime, true, QStringLiteral(""), db::SqlValue{}, {}},
        {DbColType::DateTime, false, QStringLiteral(""), db::SqlValue{}, QStringLiteral("Fecha inválida")},
        {DbColType::DateTime, false, QStringLiteral(" 1700000000 "), qint64(1700000000), {}},
        {DbColType::DateTime, false, QStringLiteral("2026-03-01"), day, {}},
        {DbColType::DateTime, false, QStringLiteral("ayer"), db::SqlValue{}, QStringLiteral("Fecha inválida")},
    };
    for (const ParseCase& c : cases) {
        const RowFieldParse r = parseRowField(DbColumnMeta{QStringLiteral("c"), c.type, c.nullable, false}, c.text);
        EXPECT_EQ(r.error, c.error) << dbColTypeName(c.type).toStdString() << " '" << c.text.toStdString() << "'";
        // The value is compared only where no error is expected; after an error it carries no
        // meaning.
        if (c.error.isEmpty()) { EXPECT_EQ(r.value, c.value) << dbColTypeName(c.type).toStdString() << " '" << c.text.toStdString() << "'"; }
    }
}

TEST(RowFieldParsing, BooleansAndChangesCompareByValue) {
    // Three answers are possible. NULL and reals give none, a nonzero integer such as 2 is true,
    // and text is true for "TRUE" but false for "yes".
    EXPECT_EQ(rowValueAsBool(db::SqlValue{}), std::nullopt);
    EXPECT_EQ(rowValueAsBool(qint64(2)), true);
    EXPECT_EQ(rowValueAsBool(QStringLiteral("TRUE")), true);
    EXPECT_EQ(rowValueAsBool(QStringLiteral("yes")), false);
    EXPECT_EQ(rowValueAsBool(1.0), std::nullopt);
    // An integer and a real with the same number count as unchanged, so 3 against 3.0 causes no
    // write. NULL and empty text are different values, and going from one to the other is a
    // change.
    EXPECT_FALSE(rowValueChanged(qint64(3), 3.0));
    EXPECT_TRUE(rowValueChanged(db::SqlValue{}, QStringLiteral("")));
    EXPECT_FALSE(rowValueChanged(QStringLiteral("a"), QStringLiteral("a")));
}

}  // namespace local_table_access_test
