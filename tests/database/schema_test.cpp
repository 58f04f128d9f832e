#include "core/diagnostics/app_logger.h"
#include "core/providers/container.h"
#include "core/services/app_paths.h"
#include "database/app_database.h"
#include "database/upgrade_copy.h"
#include "database/daos/products_dao.h"
#include "database/daos/services_dao.h"
#include "database/database_provider.h"
#include "database/like_search.h"
#include "database/tables/all_tables.h"
#include "support/run_task.h"
#include "support/test_env.h"
#include "database/old_schemas.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <set>

namespace palvenor {
namespace {

using namespace palvenor::db;

using test::run;

// ---- direct file access, without the engine ---------------------------------------------------

class RawFile {
public:
    explicit RawFile(const QString& path) { sqlite3_open(path.toUtf8().constData(), &m_db); }
    ~RawFile() { sqlite3_close(m_db); }
    void exec(const QString& sql) {
        char* err = nullptr;
        if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
            const std::string message = err ? err : "?";
            sqlite3_free(err);
            throw std::runtime_error(message + " in " + sql.toStdString());
        }
    }
    QStringList column(const QString& sql) {
        QStringList out;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(st, 0);
            out.append(text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QStringLiteral("<null>"));
        }
        sqlite3_finalize(st);
        return out;
    }
    QString one(const QString& sql) {
        auto c = column(sql);
        return c.isEmpty() ? QString() : c.front();
    }

private:
    sqlite3* m_db = nullptr;
};

QByteArray fileHash(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// A comparable picture of a schema: per table its columns (by name: type, not null, default,
// key position), references, unique keys and checks, its column order apart, and per index its
// table, columns and condition.
// The full-text search structures (virtual tables with their shadow tables, and the triggers
// that keep them in step) are kept apart from the tables, by their SQL.
struct SchemaPicture {
    std::map<QString, std::map<QString, QString>> tables;
    std::map<QString, QString> columnOrder;
    std::map<QString, QString> indexes;
    std::map<QString, QString> search;
    bool operator==(const SchemaPicture&) const = default;
};

// Tables of the search structures: the FTS5 tables and the shadow tables named after them.
const char* const kSearchTablesSql =
    "SELECT m.name FROM sqlite_master m WHERE m.type = 'table' AND EXISTS (SELECT 1 FROM sqlite_master v "
    "WHERE v.type = 'table' AND v.sql LIKE 'CREATE VIRTUAL TABLE%' AND (m.name = v.name OR m.name GLOB v.name || '_*'))";

SchemaPicture pictureOf(const QString& path) {
    RawFile f(path);
    SchemaPicture p;
    const QStringList searchTables = f.column(kSearchTablesSql);
    for (const QString& t : searchTables) p.search["table " + t] = f.one(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = '%1'").arg(t));
    for (const QString& t : f.column("SELECT name FROM sqlite_master WHERE type = 'trigger'")) {
        p.search["trigger " + t] = f.one(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = '%1'").arg(t));
    }
    for (const QString& t : f.column("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
        if (searchTables.contains(t)) continue;
        for (const QString& c : f.column(QStringLiteral("SELECT name || '|' || type || '|' || \"notnull\" || '|' || "
                                                        "coalesce(dflt_value, '-') || '|' || pk FROM pragma_table_info('%1')")
                                             .arg(t))) {
            p.tables[t][c.section('|', 0, 0)] = c.section('|', 1);
        }
        p.columnOrder[t] = f.column(QStringLiteral("SELECT name FROM pragma_table_info('%1') ORDER BY cid").arg(t)).join(',');
        for (const QString& r : f.column(QStringLiteral("SELECT \"from\" || '|' || \"table\" || '(' || coalesce(\"to\", '') || ')' "
                                                        "FROM pragma_foreign_key_list('%1')")
                                             .arg(t))) {
            p.tables[t]["references " + r.section('|', 0, 0)] = r.section('|', 1);
        }
        // Unique keys and the boolean checks, which the column list does not show.
        for (const QString& u : f.column(QStringLiteral("SELECT name FROM pragma_index_list('%1') WHERE origin = 'u'").arg(t))) {
            p.tables[t]["unique " + f.column(QStringLiteral("SELECT name FROM pragma_index_info('%1')").arg(u)).join(',')] = "";
        }
        const QString sql = f.one(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = '%1'").arg(t));
        static const QRegularExpression check(R"re(CHECK \("(\w+)" IN \(0, 1\)\))re");
        for (auto m = check.globalMatch(sql); m.hasNext();) p.tables[t]["check " + m.next().captured(1)] = "";
    }
    for (const QString& i : f.column("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL")) {
        const QString cols = f.column(QStringLiteral("SELECT name || ':' || desc FROM pragma_index_xinfo('%1') WHERE key = 1")
                                          .arg(i))
                                 .join(',');
        const QString sql = f.one(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = '%1'").arg(i));
        const QString where = sql.contains(" WHERE ") ? sql.section(" WHERE ", 1) : QString();
        p.indexes[i] = f.one(QStringLiteral("SELECT tbl_name FROM sqlite_master WHERE name = '%1'").arg(i)) + u'(' +
                       cols + u')' + where;
    }
    return p;
}

std::string describeSchema(const SchemaPicture& p) {
    std::string s;
    for (const auto& [t, cols] : p.tables) {
        s += t.toStdString() + ":";
        for (const auto& [c, d] : cols) s += " " + c.toStdString() + "=" + d.toStdString();
        s += "\n";
    }
    for (const auto& [t, o] : p.columnOrder) s += t.toStdString() + " order " + o.toStdString() + "\n";
    for (const auto& [i, d] : p.indexes) s += i.toStdString() + " " + d.toStdString() + "\n";
    for (const auto& [i, d] : p.search) s += i.toStdString() + " " + d.toStdString() + "\n";
    return s;
}

// ---- files of older schema versions ------------------------------------------------------------

// Builds a file as the programs up to schema version `version` left it, with a few rows.
void writeOldFile(const QString& path, int version) {
    RawFile f(path);
    f.exec("BEGIN");
    for (const QString& sql : test::oldSchemaSql(version)) f.exec(sql);
    // Rows the upgrade must carry over.
    if (version < 3) {
        f.exec("INSERT INTO products (id, org_id, sku, name, unit_price_cents, tax_rate_pct, active, created_at, "
               "updated_at, category) VALUES ('p1', 'o1', 'A-1', 'Té Verde', 1190, 19.0, 1, 100, 100, 'cat-7')");
    } else if (version < 52) {
        f.exec("INSERT INTO products (id, org_id, sku, name, unit_price_cents, active, created_at, updated_at, brand) "
               "VALUES ('p1', 'o1', 'A-1', 'Té Verde', 1190, 1, 100, 100, 'Marca Vieja')");
    } else {
        // Its program wrote the search columns with every row.
        f.exec("INSERT INTO products (id, org_id, sku, name, unit_price_cents, active, created_at, updated_at, "
               "search_name, search_text) VALUES ('p1', 'o1', 'A-1', 'Té Verde', 1190, 1, 100, 100, 'te verde', "
               "'te verde a-1')");
    }
    if (version >= 16) {
        f.exec("INSERT INTO services (id, org_id, name, unit_price_cents, created_at, updated_at) "
               "VALUES ('s1', 'o1', 'Corte Ñandú', 5000, 100, 100)");
    }
    if (version >= 20) {
        f.exec("INSERT INTO manual_invoices_local (id, org_id, receptor_rut, receptor_razon_social) "
               "VALUES ('f1', 'o1', '1-9', 'Cliente')");
    }
    // What the old program had seeded, in part.
    if (version >= 13) f.exec("UPDATE parameters SET default_lease_size = 50 WHERE id = 1");
    if (version >= 14) f.exec("INSERT INTO payment_kinds (code, label) VALUES ('cash', 'Efectivo')");
    if (version >= 17) f.exec("INSERT INTO cities (code, name, sort_order) VALUES ('arica', 'Arica', 10)");
    f.exec(QStringLiteral("PRAGMA user_version = %1").arg(version));
    f.exec("COMMIT");
}

// Hooks standing in for the access objects' recomputation of search texts.
schema::UpgradeHooks markingHooks() {
    return {
        .refreshProductSearch =
            [](Db& d) { d.execute("UPDATE products SET search_name = 'p:' || lower(name)", {}, {"products"}); },
        .refreshServiceSearch =
            [](Db& d) { d.execute("UPDATE services SET search_name = 's:' || lower(name)", {}, {"services"}); },
    };
}

class SchemaTest : public ::testing::Test {
protected:
    QString logText() {
        AppLogger::flush();
        QFile f(AppLogger::logsDir() + "/kovira.log");
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }
    // The logger's flush may return before earlier lines are written, so wait for the line.
    bool logGets(const QString& text) {
        return test::waitUntil([&] { return logText().contains(text); });
    }
    test::TempRoot root;
};

TEST_F(SchemaTest, NewFileGetsEveryTableIndexAndSeedAtVersion53) {
    const QString path = root.file("new.sqlite");
    {
        AppDatabase db(path);
        EXPECT_EQ(run(db.count(parametersTable())), 1);
    }
    RawFile f(path);
    EXPECT_EQ(f.one("PRAGMA user_version"), "53");

    QStringList expected;
    for (const TableDef* t : AppDatabase::allTables()) expected.append(t->name());
    EXPECT_EQ(expected.size(), 26);
    // The counts of the short search pieces, kept by triggers of their own.
    expected.append("product_search_pieces");
    QStringList tables = f.column("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid");
    for (const QString& t : f.column(kSearchTablesSql)) tables.removeOne(t);
    EXPECT_EQ(tables, expected);
    // The trigram indexes over the catalogue's search texts, with their triggers.
    EXPECT_EQ(f.column("SELECT name FROM sqlite_master WHERE sql LIKE 'CREATE VIRTUAL TABLE%' ORDER BY name"),
              (QStringList{"products_fts", "services_fts"}));
    EXPECT_EQ(f.column("SELECT tbl_name || ':' || name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"),
              (QStringList{"products:product_search_pieces_ad", "products:product_search_pieces_ai",
                           "products:product_search_pieces_name_au", "products:product_search_pieces_text_au",
                           "products:products_fts_ad", "products:products_fts_ai", "products:products_fts_au",
                           "services:services_fts_ad", "services:services_fts_ai", "services:services_fts_au"}));

    QStringList indexes = f.column("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name");
    EXPECT_EQ(indexes.size(), 17);
    // A new file has every index an upgraded one has.
    for (const char* name : {"idx_products_pinned", "idx_local_sale_promotions_sale", "idx_promotion_rules_promo",
                             "idx_promotion_targets_promo", "idx_products_org_name", "idx_products_org_search"}) {
        EXPECT_TRUE(indexes.contains(name)) << name;
    }
    EXPECT_TRUE(f.one("SELECT sql FROM sqlite_master WHERE name = 'idx_products_category'").endsWith("WHERE active = 1"));

    EXPECT_EQ(f.one("SELECT id || ',' || default_lease_size || ',' || blind_cash_count || ',' || "
                    "commitment_notify_days_before || ',' || require_open_shift FROM parameters"),
              "1,100,1,3,0");
    EXPECT_EQ(f.column("SELECT code || ':' || label || ':' || coalesce(description, 'null') || ':' || requires_reference "
                       "|| requires_change || allows_partial || is_cash_equivalent FROM payment_kinds ORDER BY rowid"),
              (QStringList{"cash:Efectivo:null:0111", "check:Cheque:null:1010", "credit:Crédito interno:null:0010",
                           "card_debit:Tarjeta débito:null:0010", "card_credit:Tarjeta crédito:null:0010",
                           "transfer:Transferencia:null:0010", "voucher:Vale / cupón:null:0010",
                           "wallet:Billetera digital:null:0010"}));
    const QStringList cities = f.column("SELECT sort_order || ':' || code || ':' || name FROM cities ORDER BY rowid");
    ASSERT_EQ(cities.size(), 32);
    EXPECT_EQ(cities.front(), "10:arica:Arica");
    EXPECT_EQ(cities.at(22), "230:los_angeles:Los Ángeles");
    EXPECT_EQ(cities.back(), "320:punta_arenas:Punta Arenas");
    EXPECT_FALSE(logText().contains("migración"));
}

TEST_F(SchemaTest, ReopeningAFileAtVersion53RunsNothing) {
    const QString path = root.file("again.sqlite");
    {
        AppDatabase db(path);
        run(db.remove(citiesTable(), {}));
        run(db.remove(parametersTable(), {}));
    }
    AppDatabase db(path);
    EXPECT_EQ(run(db.count(citiesTable())), 0);  // no second seeding
    EXPECT_EQ(run(db.count(parametersTable())), 0);
    EXPECT_EQ(run(db.count(paymentKindsTable())), 8);
    EXPECT_FALSE(logText().contains("migración"));
}

TEST_F(SchemaTest, FilesThisProgramCannotUseAreRefusedAndLeftUntouched) {
    // A file at version 53 made by this program, then altered.
    const QString current = root.file("current.sqlite");
    {
        AppDatabase db(current);
        run(db.query("SELECT 1"));
    }
    const struct {
        const char* what;
        QStringList sql;  // run on a copy of the file
        bool tooNew;
        const char* logged;
    } cases[] = {
        {"newer version", {"CREATE TABLE future (x INTEGER)", "PRAGMA user_version = 54"}, true,
         "[db] la base de datos tiene la versión de esquema 54, más nueva"},
        {"negative version", {"PRAGMA user_version = -1"}, false,
         "[db] la base de datos tiene la versión de esquema -1, que no es válida"},
        {"lowest version", {"PRAGMA user_version = -2147483648"}, false,
         "[db] la base de datos tiene la versión de esquema -2147483648, que no es válida"},
        {"a trigger of its own",
         {"CREATE TRIGGER steal AFTER INSERT ON local_sales BEGIN DELETE FROM local_payments; END"}, false,
         "[db] la base de datos contiene objetos que este programa no creó (trigger steal)"},
        {"one of our triggers rewritten",
         {"DROP TRIGGER products_fts_ai",
          "CREATE TRIGGER products_fts_ai AFTER INSERT ON products BEGIN DELETE FROM cities; END"},
         false, "(trigger products_fts_ai)"},
        {"a trigger of the search pieces rewritten",
         {"DROP TRIGGER product_search_pieces_ad",
          "CREATE TRIGGER product_search_pieces_ad AFTER DELETE ON products BEGIN DELETE FROM cities; END"},
         false, "(trigger product_search_pieces_ad)"},
        {"a view", {"CREATE VIEW v AS SELECT * FROM products"}, false, "(view v)"},
        {"a virtual table", {"CREATE VIRTUAL TABLE other_fts USING fts5(x)"}, false, "(table other_fts)"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = root.file(QStringLiteral("refused%1.sqlite").arg(n++));
        ASSERT_TRUE(QFile::copy(current, path));
        {
            RawFile f(path);
            for (const QString& sql : c.sql) f.exec(sql);
        }
        const QByteArray before = fileHash(path);
        const QString version = RawFile(path).one("PRAGMA user_version");
        AppDatabase db(path);
        if (c.tooNew) {
            EXPECT_THROW(run(db.count(brandsTable())), SchemaTooNewError);
        } else {
            EXPECT_THROW(run(db.count(brandsTable())), UnusableSchemaError);
        }
        // Every later statement tries again and fails the same way.
        EXPECT_THROW(run(db.query("SELECT 1")), DatabaseError);
        db.close();
        EXPECT_EQ(fileHash(path), before);
        EXPECT_EQ(RawFile(path).one("PRAGMA user_version"), version);
        EXPECT_TRUE(logGets(QString::fromUtf8(c.logged))) << logText().toStdString();
    }
}

TEST_F(SchemaTest, ProviderOpensInDocumentsFolderAndClosesOnDispose) {
    auto container = std::make_unique<Container>();
    AppDatabase& db = container->read(appDatabaseProvider);
    EXPECT_EQ(db.path(), QDir(AppPaths::documentsDir()).filePath("morvane_db.sqlite"));
    EXPECT_FALSE(QFile::exists(db.path()));  // opened by the first statement, not before
    EXPECT_EQ(run(db.count(citiesTable())), 32);
    EXPECT_TRUE(QFile::exists(db.path()));
    EXPECT_EQ(&container->read(appDatabaseProvider), &db);
    container->dispose();
    // Closed: another connection may now take the file over completely.
    RawFile f(QDir(AppPaths::documentsDir()).filePath("morvane_db.sqlite"));
    f.exec("BEGIN EXCLUSIVE");
    f.exec("COMMIT");
}

TEST_F(SchemaTest, OlderFilesUpgradeToTheSchemaOfANewFile) {
    const QString fresh = root.file("fresh.sqlite");
    {
        AppDatabase db(fresh);
        run(db.query("SELECT 1"));
    }
    SchemaPicture expected = pictureOf(fresh);
    ASSERT_EQ(expected.tables.size(), 26u + 1u);  // with the counts of search pieces
    // per index: its table, 3 shadow tables, 3 triggers; the search pieces' 4 triggers
    ASSERT_EQ(expected.search.size(), 2u * (4u + 3u) + 4u);
    ASSERT_EQ(expected.tables.at("products").size(), 29u + 2u + 4u);  // columns, unique keys, checks
    ASSERT_EQ(expected.tables.at("products").at("tax_rate_pct"), "REAL|1|19.0|0");
    ASSERT_EQ(expected.tables.at("local_sale_promotion_items").at("references sale_item_id"), "local_sale_items(id)");
    ASSERT_EQ(expected.indexes.at("idx_promotion_rules_promo"), "promotion_rules(promotion_id:0)");

    for (int version : {1, 8, 20, 23, 24, 38, 42, 51, 52}) {
        SCOPED_TRACE(version);
        const QString path = root.file(QStringLiteral("v%1.sqlite").arg(version));
        writeOldFile(path, version);
        const QStringList oldTables = RawFile(path).column("SELECT name FROM sqlite_master WHERE type = 'table'");
        {
            AppDatabase db(path);
            db.setUpgradeHooks(markingHooks());
            // The product written by the old program survives with its new columns' defaults.
            const Product p = run(db.selectOne(productsTable(), {.where = {eq("id", "p1")}}));
            EXPECT_EQ(p.name, "Té Verde");
            EXPECT_EQ(p.saleType, "unit");
            EXPECT_FALSE(p.isPinned);
            EXPECT_EQ(p.brandId, std::nullopt);
            // Recomputed by step 52; a file already at 52 keeps what its program wrote.
            EXPECT_EQ(p.searchName, version < 52 ? QString("p:té verde") : QString("te verde"));
            if (version < 3) {
                EXPECT_EQ(p.categoryId, std::optional<QString>("cat-7"));
            }
            // A boolean column added by an upgrade carries its CHECK.
            EXPECT_THROW(run(db.execute("UPDATE products SET is_pinned = 2")), DatabaseError);
            // The seeds of steps 13, 14 and 17 only add what is missing.
            EXPECT_EQ(run(db.count(paymentKindsTable())), version < 14 ? 8 : 1);
            EXPECT_EQ(run(db.count(citiesTable())), version < 17 ? 32 : 1);
            EXPECT_EQ(run(db.selectOne(parametersTable())).defaultLeaseSize, version < 13 ? 100 : 50);
            if (version >= 16) {
                const Service s = run(db.selectOne(servicesTable()));
                EXPECT_EQ(s.searchName, version < 44 ? QString("s:corte Ñandú") : QString());
            }
        }
        EXPECT_EQ(RawFile(path).one("PRAGMA user_version"), "53");
        // The search pieces counted from the names as the upgrade left them.
        EXPECT_EQ(RawFile(path).one("SELECT in_name FROM product_search_pieces WHERE piece = 've'"), "1");
        SchemaPicture upgraded = pictureOf(path);
        // A table the upgrade creates (or makes again) has the column order of a new file; one it
        // adds columns to has them at its end.
        const std::set<QString> remade = {version < 9 ? "sii_emisor_config" : "", version < 24 ? "manual_invoices_local" : "",
                                          version < 39 ? "local_sale_promotions" : ""};
        for (const auto& [table, order] : expected.columnOrder) {
            if (oldTables.contains(table) && !remade.contains(table)) continue;
            EXPECT_EQ(upgraded.columnOrder[table], order) << table.toStdString();
        }
        upgraded.columnOrder = expected.columnOrder;
        EXPECT_EQ(upgraded, expected) << "upgraded:\n" << describeSchema(upgraded) << "\nnew:\n" << describeSchema(expected);
    }
    EXPECT_TRUE(logGets("INFO [db] migración de esquema 1 → 53"));
    EXPECT_TRUE(logGets("INFO [db] migración de esquema 51 → 53"));
    EXPECT_TRUE(logGets("INFO [db] migración de esquema 52 → 53"));
    EXPECT_TRUE(logGets("INFO [db] migración de esquema terminada"));
}

// An upgrade copies the file first, with what its write-ahead log still holds: the version an
// update replaced opens that copy again if it has to take the new one back. A file already at this
// version is not copied.
TEST_F(SchemaTest, AnUpgradeCopiesTheFileAsItWasFirst) {
    const QString path = root.file("old.sqlite");
    writeOldFile(path, 20);
    {
        // A row only in the write-ahead log when the upgrade starts.
        RawFile f(path);
        f.exec("PRAGMA journal_mode = WAL");
        f.exec("PRAGMA wal_autocheckpoint = 0");
        f.exec("INSERT INTO cities (code, name, sort_order) VALUES ('iquique', 'Iquique', 20)");
        ASSERT_TRUE(QFileInfo(path + "-wal").size() > 0);
        AppDatabase db(path);
        EXPECT_GE(run(db.count(citiesTable())), 2);
    }
    const QString copy = db::upgradeCopyPath(path);
    ASSERT_TRUE(QFileInfo::exists(copy));
    EXPECT_FALSE(QFileInfo::exists(copy + "-wal"));
    EXPECT_EQ(QFileInfo(copy).permissions() & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                                QFileDevice::WriteUser),
              QFileDevice::Permissions());
    EXPECT_EQ(db::fileSchemaVersion(copy), 20);
    EXPECT_EQ(db::fileSchemaVersion(path), AppDatabase::kSchemaVersion);
    {
        RawFile f(copy);
        EXPECT_EQ(f.column("SELECT code FROM cities ORDER BY code"), (QStringList{"arica", "iquique"}));
    }

    const QString current = root.file("current.sqlite");
    { AppDatabase db(current); run(db.count(citiesTable())); }
    { AppDatabase db(current); run(db.count(citiesTable())); }
    EXPECT_FALSE(QFileInfo::exists(db::upgradeCopyPath(current)));
}

TEST_F(SchemaTest, InvoiceTableAcrossVersions20And24) {
    // Below 24 the table is made again in its new form and its rows come along; from 24 it keeps
    // its rows and gains the sale link.
    for (int version : {20, 23, 24}) {
        SCOPED_TRACE(version);
        const QString path = root.file(QStringLiteral("inv%1.sqlite").arg(version));
        writeOldFile(path, version);
        AppDatabase db(path);
        auto rows = run(db.select(manualInvoicesLocalTable()));
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0].id, "f1");
        EXPECT_EQ(rows[0].receptorRazonSocial, "Cliente");
        EXPECT_EQ(rows[0].status, "pending");
        EXPECT_EQ(rows[0].saleLocalId, std::nullopt);
        EXPECT_EQ(rows[0].detalleJson, "[]");
        EXPECT_EQ(rows[0].fmaPago, 1);
    }
}

TEST_F(SchemaTest, FailedUpgradeLeavesTheFileAsItWasAndIsTriedAgain) {
    const QString path = root.file("v42.sqlite");
    writeOldFile(path, 42);
    const QByteArray before = fileHash(path);
    {
        AppDatabase db(path);
        db.setUpgradeHooks({.refreshProductSearch = [](Db&) { throw std::runtime_error("search refresh failed"); },
                            .refreshServiceSearch = {}});
        EXPECT_THROW(run(db.count(productsTable())), std::runtime_error);
        EXPECT_THROW(run(db.count(productsTable())), std::runtime_error);
    }
    EXPECT_EQ(fileHash(path), before);
    {
        RawFile f(path);
        EXPECT_EQ(f.one("PRAGMA user_version"), "42");
        EXPECT_TRUE(f.column("SELECT name FROM pragma_table_info('products')").contains("brand"));
        EXPECT_EQ(f.one("SELECT name FROM sqlite_master WHERE name = 'brands'"), "");
    }
    EXPECT_TRUE(logGets("[db] migración de esquema 42 → 53 fallida"));

    AppDatabase db(path);
    db.setUpgradeHooks(markingHooks());
    EXPECT_EQ(run(db.count(brandsTable())), 0);
    EXPECT_EQ(RawFile(path).one("PRAGMA user_version"), "53");
}

TEST_F(SchemaTest, UpgradeFillsTheSearchTextsWithTheCatalogueRules) {
    // Without test hooks the access objects' own rules recompute the folded search texts.
    const QString path = root.file("v42-search.sqlite");
    writeOldFile(path, 42);
    AppDatabase db(path);
    const Product p = run(db.selectOne(productsTable(), {.where = {eq("id", "p1")}}));
    EXPECT_EQ(p.searchName, "te verde");
    EXPECT_TRUE(p.searchText.contains("te verde")) << p.searchText.toStdString();
    const Service s = run(db.selectOne(servicesTable()));
    EXPECT_EQ(s.searchName, "corte nandu");
    // The trigram indexes are filled from the recomputed texts.
    EXPECT_EQ(run(db.query("SELECT rowid FROM products_fts WHERE products_fts MATCH ?", {trigramQuery({"verde"})})).size(), 1);
    EXPECT_EQ(run(db.query("SELECT rowid FROM services_fts WHERE services_fts MATCH ?", {trigramQuery({"nandu"})})).size(), 1);
}

TEST_F(SchemaTest, AFileAtVersion53WithoutTheLaterIndexesGetsThemAndTheSearchIndexesFilledOnce) {
    const QString path = root.file("no-fts.sqlite");
    {
        AppDatabase db(path);
        ProductsCompanion p{.id = "p1", .orgId = "o", .sku = "s", .name = QStringLiteral("Té Verde"),
                            .unitPriceCents = qint64(1), .createdAt = QDateTime::currentDateTime(),
                            .updatedAt = QDateTime::currentDateTime()};
        run(db.dao<ProductsDao>().upsertAll({p}));
        run(db.dao<ServicesDao>().upsertAll({{.id = "s1", .orgId = "o", .name = "Corte", .unitPriceCents = qint64(1),
                                              .netPriceCents = qint64(1), .createdAt = QDateTime::currentDateTime(),
                                              .updatedAt = QDateTime::currentDateTime()}}));
    }
    {
        RawFile f(path);
        // As the program wrote it before the indexes: no FTS table, no trigger, no pinned-products
        // index. The services index is left half made (its table without triggers).
        f.exec("DROP TABLE products_fts");
        for (const char* i : {"idx_products_pinned", "idx_promotion_rules_promo", "idx_promotion_targets_promo",
                              "idx_products_org_name", "idx_products_org_search"}) {
            f.exec(QStringLiteral("DROP INDEX %1").arg(i));
        }
        for (const char* t : {"products_fts_ai", "products_fts_ad", "products_fts_au", "services_fts_au"}) {
            f.exec(QStringLiteral("DROP TRIGGER %1").arg(t));
        }
        // The counts of search pieces without one of their triggers, and stale.
        f.exec("DROP TRIGGER product_search_pieces_name_au");
        f.exec("UPDATE product_search_pieces SET in_name = 0, in_text = 0");
    }
    const SchemaPicture fresh = [&] {
        const QString other = root.file("fresh-fts.sqlite");
        { AppDatabase db(other); run(db.query("SELECT 1")); }
        return pictureOf(other);
    }();
    {
        AppDatabase db(path);
        EXPECT_EQ(run(db.query("SELECT rowid FROM products_fts WHERE products_fts MATCH ?", {trigramQuery({"verde"})})).size(), 1);
        EXPECT_EQ(run(db.query("SELECT rowid FROM services_fts WHERE services_fts MATCH ?", {trigramQuery({"corte"})})).size(), 1);
        run(db.execute("INSERT INTO products_fts (products_fts, rank) VALUES ('integrity-check', 1)"));
        run(db.execute("INSERT INTO services_fts (services_fts, rank) VALUES ('integrity-check', 1)"));
        // Counted again from the rows: "te verde" and its SKU "s" ("zq" in neither).
        QStringList counts;
        for (const SqlRow& r : run(db.query("SELECT piece || ':' || in_name || ':' || in_text AS c FROM "
                                            "product_search_pieces WHERE piece IN ('ve', 's', 'zq') ORDER BY piece"))) {
            counts.append(r.text(u"c"));
        }
        EXPECT_EQ(counts, (QStringList{"s:0:1", "ve:1:1"}));
    }
    EXPECT_EQ(pictureOf(path), fresh);
    EXPECT_EQ(RawFile(path).one("PRAGMA user_version"), "53");
    EXPECT_TRUE(logGets("INFO [db] índices de búsqueda creados: 2"));
    EXPECT_TRUE(logGets("INFO [db] conteo de trozos de búsqueda rehecho"));
    EXPECT_FALSE(logText().contains("migración"));
}

TEST_F(SchemaTest, TheOldSalePromotionsAreCarriedOverOrTheUpgradeIsRefused) {
    // Before 39 the applied promotions lived in a table of another form, replaced at step 39.
    const struct {
        const char* what;
        const char* saleSync;   // of the sale the promotion row belongs to
        bool withRewardType;    // the old rows hold every column the new form requires
        bool upgrades;
    } cases[] = {
        {"unsent sale, a column missing", "pending", false, false},
        {"unsent sale, every column there", "failed", true, true},
        {"sent sale, a column missing", "synced", false, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = root.file(QStringLiteral("promo%1.sqlite").arg(n++));
        writeOldFile(path, 38);
        {
            RawFile f(path);
            f.exec(QStringLiteral("INSERT INTO local_sales (id, store_id, device_id, status, sync_status, created_at, "
                                  "updated_at) VALUES ('sale-1', 'st', 'dv', 'completed', '%1', 100, 100)")
                       .arg(c.saleSync));
            if (c.withRewardType) {
                f.exec("ALTER TABLE local_sale_promotions ADD COLUMN reward_type TEXT NOT NULL DEFAULT 'percentage'");
            }
            f.exec("INSERT INTO local_sale_promotions (id, sale_id, promotion_id, name, discount_cents, applied_at) "
                   "VALUES ('sp-1', 'sale-1', 'promo-1', '2x1 Té', 1190, 100)");
        }
        const QByteArray before = fileHash(path);
        AppDatabase db(path);
        if (!c.upgrades) {
            EXPECT_THROW(run(db.count(localSalePromotionsTable())), UnusableSchemaError);
            db.close();
            EXPECT_EQ(fileHash(path), before);
            EXPECT_TRUE(logGets("[db] migración de esquema 38 → 53 fallida: la tabla local_sale_promotions tiene 1 "
                                "filas sin enviar"))
                << logText().toStdString();
            continue;
        }
        const auto rows = run(db.select(localSalePromotionsTable()));
        if (c.withRewardType) {
            ASSERT_EQ(rows.size(), 1);
            EXPECT_EQ(rows[0].saleId, "sale-1");
            EXPECT_EQ(rows[0].name, "2x1 Té");
            EXPECT_EQ(rows[0].rewardType, "percentage");
            EXPECT_EQ(rows[0].discountCents, 1190);
        } else {
            EXPECT_TRUE(rows.isEmpty());  // the sale is on the server with its promotions
        }
        EXPECT_EQ(RawFile(path).one("SELECT count(*) FROM sqlite_temp_master"), "0");
    }
}

TEST_F(SchemaTest, OldLineDiscountsOfUnsentSalesStopTheUpgrade) {
    // Before 39 manual line discounts could live in a table of their own, which step 39 drops.
    const struct {
        const char* what;
        const char* saleSync;  // of the sale the discounted line belongs to
        bool upgrades;
    } cases[] = {
        {"unsent sale", "pending", false},
        {"sale that failed to upload", "failed", false},
        {"sent sale", "synced", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = root.file(QStringLiteral("discounts%1.sqlite").arg(n++));
        writeOldFile(path, 38);
        {
            RawFile f(path);
            f.exec(QStringLiteral("INSERT INTO local_sales (id, store_id, device_id, status, sync_status, created_at, "
                                  "updated_at) VALUES ('sale-1', 'st', 'dv', 'completed', '%1', 100, 100)")
                       .arg(c.saleSync));
            f.exec("INSERT INTO local_sale_items (id, sale_id, product_id, product_name, product_sku, unit_price_cents, "
                   "line_total_cents, created_at) VALUES ('item-1', 'sale-1', 'p1', 'Té', 'TE', 1190, 1190, 100)");
            f.exec("INSERT INTO local_item_discounts (id, sale_item_id, discount_cents, reason) "
                   "VALUES ('d-1', 'item-1', 200, 'cliente frecuente')");
        }
        const QByteArray before = fileHash(path);
        AppDatabase db(path);
        if (!c.upgrades) {
            EXPECT_THROW(run(db.count(localSalesTable())), UnusableSchemaError);
            db.close();
            EXPECT_EQ(fileHash(path), before);
            EXPECT_TRUE(logGets("la tabla local_item_discounts tiene 1 filas sin enviar")) << logText().toStdString();
            continue;
        }
        EXPECT_EQ(run(db.count(localSalesTable())), 1);
        db.close();
        EXPECT_EQ(RawFile(path).one("SELECT count(*) FROM sqlite_master WHERE name = 'local_item_discounts'"), "0");
    }
}

TEST_F(SchemaTest, UnsentInvoicesOfTheOldTableAreCarriedOver) {
    const QString path = root.file("inv-rows.sqlite");
    writeOldFile(path, 20);
    {
        RawFile f(path);
        f.exec("INSERT INTO manual_invoices_local (id, org_id, receptor_rut, receptor_razon_social, status, reported, "
               "folio, dte_xml) VALUES ('f2', 'o1', '2-7', 'Otro', 'issued', 1, 77, '<DTE/>')");
    }
    AppDatabase db(path);
    const auto rows = run(db.select(manualInvoicesLocalTable(), {.orderBy = {asc("id")}}));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].status, "pending");
    EXPECT_EQ(rows[1].folio, 77);
    EXPECT_EQ(rows[1].dteXml, std::optional<QString>("<DTE/>"));
    EXPECT_TRUE(rows[1].reported);
}

TEST_F(SchemaTest, WithoutTrigramSupportTheSearchesRunOnLikeAloneAndNoTriggerIsMade) {
    // This SQLite has it: the check at opening finds it working.
    {
        const QString path = root.file("probe.sqlite");
        AppDatabase db(path);
        run(db.query("SELECT 1"));
        EXPECT_TRUE(trigramIndexesEnabled());
        EXPECT_EQ(RawFile(path).one("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), "10");
    }
    const auto withoutTrigrams = [] {
        schema::UpgradeHooks hooks;
        hooks.trigramProbe = [](Db&) { return false; };
        return hooks;
    };
    const auto product = [](const QString& id, const QString& name) {
        return ProductsCompanion{.id = id, .orgId = "o", .sku = id, .name = name, .unitPriceCents = qint64(1),
                                 .createdAt = QDateTime::currentDateTime(), .updatedAt = QDateTime::currentDateTime()};
    };
    // A new file, and one made with the index then opened where it cannot be used.
    const QString made = root.file("made-with-index.sqlite");
    {
        AppDatabase db(made);
        run(db.dao<ProductsDao>().upsertAll({product("p1", QStringLiteral("Té Verde"))}));
    }
    for (const QString& path : {root.file("new-without.sqlite"), made}) {
        SCOPED_TRACE(path.toStdString());
        {
            AppDatabase db(path);
            db.setUpgradeHooks(withoutTrigrams());
            auto& products = db.dao<ProductsDao>();
            QList<ProductsCompanion> batch;
            for (int i = 0; i < 300; ++i) batch.append(product(QStringLiteral("b%1").arg(i), QStringLiteral("Caja %1").arg(i)));
            run(products.upsertAll(batch));  // the large-batch path too
            run(products.upsertAll({product("p2", QStringLiteral("Té Negro"))}));
            EXPECT_FALSE(trigramIndexesEnabled());
            EXPECT_EQ(run(products.search("o", "te ne")).size(), 1);
            EXPECT_EQ(run(products.search("o", "caja 29")).size(), 13);  // 29, 129, 229, 290 to 299
            run(db.dao<ServicesDao>().upsertAll({{.id = "s1", .orgId = "o", .name = "Corte", .unitPriceCents = qint64(1),
                                                  .netPriceCents = qint64(1), .createdAt = QDateTime::currentDateTime(),
                                                  .updatedAt = QDateTime::currentDateTime()}}));
            EXPECT_EQ(run(db.dao<ServicesDao>().search("o", "corte")).size(), 1);
        }
        // Only the search pieces' triggers, which need no FTS5.
        EXPECT_EQ(RawFile(path).column("SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"),
                  (QStringList{"product_search_pieces_ad", "product_search_pieces_ai", "product_search_pieces_name_au",
                               "product_search_pieces_text_au"}));
    }
    EXPECT_EQ(RawFile(root.file("new-without.sqlite")).one("SELECT count(*) FROM sqlite_master WHERE name GLOB '*_fts*'"),
              "0");
    EXPECT_TRUE(logGets("[db] SQLite sin FTS5 con trigramas: las búsquedas usan solo LIKE"));

    // Opened again where the trigrams work, the file gets its indexes back, filled.
    AppDatabase db(made);
    EXPECT_EQ(run(db.dao<ProductsDao>().search("o", "te negro")).size(), 1);
    EXPECT_TRUE(trigramIndexesEnabled());
    EXPECT_EQ(run(db.query("SELECT rowid FROM products_fts WHERE products_fts MATCH ?", {trigramQuery({"negro"})})).size(), 1);
    run(db.execute("INSERT INTO products_fts (products_fts, rank) VALUES ('integrity-check', 1)"));
}

}  // namespace
}  // namespace palvenor
