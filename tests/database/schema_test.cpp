#include "core/diagnostics/app_logger.h"
#include "core/providers/container.h"
#include "core/services/app_paths.h"
#include "database/app_database.h"
#include "database/daos/products_dao.h"
#include "database/daos/services_dao.h"
#include "database/database_provider.h"
#include "database/like_search.h"
#include "database/tables/all_tables.h"
#include "support/run_task.h"
#include "support/test_env.h"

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
// key position) and per index its table, columns and condition.
// The full-text search structures (virtual tables with their shadow tables, and the triggers
// that keep them in step) are kept apart from the tables, by their SQL.
struct SchemaPicture {
    std::map<QString, std::map<QString, QString>> tables;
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

std::string describe(const SchemaPicture& p) {
    std::string s;
    for (const auto& [t, cols] : p.tables) {
        s += t.toStdString() + ":";
        for (const auto& [c, d] : cols) s += " " + c.toStdString() + "=" + d.toStdString();
        s += "\n";
    }
    for (const auto& [i, d] : p.indexes) s += i.toStdString() + " " + d.toStdString() + "\n";
    for (const auto& [i, d] : p.search) s += i.toStdString() + " " + d.toStdString() + "\n";
    return s;
}

// ---- files of older schema versions ------------------------------------------------------------

// When each table first appeared, and which of its current columns came later (step number).
const std::map<QString, int>& tableSince() {
    static const std::map<QString, int> since = {
        {"products", 1}, {"local_sales", 2}, {"local_sale_items", 2}, {"app_status", 5},
        {"sii_folio_leases", 7}, {"sii_emisor_config", 9}, {"sii_dte_local", 10}, {"device_info_local", 11},
        {"parameters", 13}, {"payment_kinds", 14}, {"local_payments", 14}, {"services", 16}, {"cities", 17},
        {"manual_invoices_local", 20}, {"acteco", 22}, {"local_shifts", 34}, {"local_cash_movements", 35},
        {"customers", 36}, {"product_pack_items", 38}, {"promotions", 40}, {"promotion_rules", 40},
        {"promotion_targets", 40}, {"local_sale_promotions", 40}, {"local_sale_promotion_items", 40},
        {"price_list_items", 48}, {"brands", 51},
    };
    return since;
}

int columnSince(const QString& table, const QString& column, int version) {
    static const std::map<QString, std::map<QString, int>> added = {
        {"products",
         {{"net_price_cents", 3}, {"sale_type", 3}, {"price_unit", 3}, {"stock_unit", 3}, {"min_sale_qty", 3},
          {"category_id", 3}, {"category_name", 3}, {"category_path", 3}, {"category_slug", 3}, {"is_tax_exempt", 29},
          {"cost_cents", 32}, {"is_pack", 38}, {"image_path", 41}, {"search_name", 43}, {"search_text", 43},
          {"sale_unit", 45}, {"scale_plu", 46}, {"is_pinned", 49}, {"brand_id", 51}}},
        {"local_sales",
         {{"total_net_cents", 6}, {"doc_type", 15}, {"total_exempt_cents", 30}, {"shift_local_id", 34}, {"customer_id", 36}}},
        {"local_sale_items",
         {{"service_id", 16}, {"service_name", 16}, {"is_tax_exempt", 29}, {"promo_discount_cents", 40}, {"sale_unit", 47}}},
        {"sii_folio_leases", {{"environment", 18}}},
        {"device_info_local", {{"environment", 19}}},
        {"sii_dte_local", {{"internal_code", 26}}},
        {"sii_emisor_config",
         {{"acteco_code", 23}, {"fono", 23}, {"email", 23}, {"nro_resol", 28}, {"fch_resol", 28}, {"tax_rate_pct", 33},
          {"cert_material_enc", 42}, {"sells", 44}, {"scale_encoding", 46}, {"pos_layout", 50}}},
        {"local_payments", {{"change_cents", 31}}},
        {"parameters", {{"blind_cash_count", 34}, {"require_open_shift", 34}, {"commitment_notify_days_before", 37}}},
        {"services", {{"search_name", 44}, {"search_text", 44}}},
        {"customers", {{"tags", 40}}},
    };
    if (table == "manual_invoices_local") {
        // The first form of the table (version 20) lacked the receiver's address and the lines;
        // the form of version 24 lacked the sale link, the internal code and the product ids.
        static const QStringList v20 = {"giro", "direccion", "comuna", "ciudad", "fma_pago", "detalle_json",
                                        "referencias_json"};
        if (version < 24 && v20.contains(column)) return 24;
        if (column == "sale_local_id") return 25;
        if (column == "internal_code") return 26;
        if (column == "detalle_product_ids_json") return 27;
        return 20;
    }
    auto t = added.find(table);
    if (t == added.end()) return 0;
    auto c = t->second.find(column);
    return c == t->second.end() ? 0 : c->second;
}

// Builds a file as a program of schema version `version` left it, with a few rows.
void writeOldFile(const QString& path, int version) {
    RawFile f(path);
    f.exec("BEGIN");
    for (const TableDef* t : allTables()) {
        if (tableSince().at(t->name()) > version) continue;
        QStringList cols;
        for (const auto& c : t->columns()) {
            if (columnSince(t->name(), c.name, version) <= version) cols.append(c.ddl());
        }
        if (t->name() == "products") {
            cols.append(version < 3 ? R"("category" TEXT NULL)" : R"("brand" TEXT NULL)");
        }
        if (t->name() == "sii_emisor_config" && version < 42) {
            cols.append(R"("cert_pfx_b64" TEXT NOT NULL DEFAULT '')");
            cols.append(R"("cert_password" TEXT NOT NULL DEFAULT '')");
        }
        QStringList key;
        for (const auto& k : t->primaryKey()) key.append(quoteIdentifier(k));
        cols.append("PRIMARY KEY (" + key.join(", ") + ")");
        for (const auto& u : t->uniqueKeys()) {
            QStringList names;
            for (const auto& n : u) names.append(quoteIdentifier(n));
            cols.append("UNIQUE (" + names.join(", ") + ")");
        }
        f.exec("CREATE TABLE " + quoteIdentifier(t->name()) + " (" + cols.join(", ") + ")");
    }
    if (version < 4) f.exec("CREATE TABLE pos_catalog_items (id TEXT PRIMARY KEY)");
    if (version < 12) {
        for (const char* t : {"devices", "users", "stores", "organizations"}) {
            f.exec(QStringLiteral("CREATE TABLE %1 (id TEXT PRIMARY KEY)").arg(t));
        }
    }
    if (version >= 24 && version < 39) f.exec("CREATE TABLE local_item_discounts (id TEXT PRIMARY KEY)");
    const std::map<QString, int> indexSince = {
        {"idx_products_org_active", 1}, {"idx_products_barcode", 1}, {"idx_local_sales_device", 2},
        {"idx_local_sales_sync", 2}, {"idx_local_sale_items_sale", 2}, {"idx_products_category", 3},
        {"idx_local_payments_sale", 14}, {"idx_local_shifts_device_open", 34}, {"idx_local_sales_shift", 34},
        {"idx_cash_movements_shift", 35}, {"idx_customers_org_rut", 36}, {"idx_local_sale_promotions_sale", 40},
        {"idx_products_pinned", 53},  // made for files at 52 when opened, never by an older program
    };
    for (const auto& i : schema::allIndexes()) {
        if (indexSince.at(i.name) <= version) f.exec(i.createSql());
    }
    if (version >= 40) {
        f.exec("CREATE INDEX idx_promotion_rules_promo ON promotion_rules (promotion_id)");
        f.exec("CREATE INDEX idx_promotion_targets_promo ON promotion_targets (promotion_id)");
    }
    // Rows the upgrade must carry over.
    if (version < 3) {
        f.exec("INSERT INTO products (id, org_id, sku, name, unit_price_cents, tax_rate_pct, active, created_at, "
               "updated_at, category) VALUES ('p1', 'o1', 'A-1', 'Té Verde', 1190, 19.0, 1, 100, 100, 'cat-7')");
    } else {
        f.exec("INSERT INTO products (id, org_id, sku, name, unit_price_cents, active, created_at, updated_at, brand) "
               "VALUES ('p1', 'o1', 'A-1', 'Té Verde', 1190, 1, 100, 100, 'Marca Vieja')");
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
    if (version >= 13) f.exec("INSERT INTO parameters (id, default_lease_size) VALUES (1, 50)");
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

TEST_F(SchemaTest, NewFileGetsEveryTableIndexAndSeedAtVersion52) {
    const QString path = root.file("new.sqlite");
    {
        AppDatabase db(path);
        EXPECT_EQ(run(db.count(parametersTable())), 1);
    }
    RawFile f(path);
    EXPECT_EQ(f.one("PRAGMA user_version"), "52");

    QStringList expected;
    for (const TableDef* t : AppDatabase::allTables()) expected.append(t->name());
    EXPECT_EQ(expected.size(), 26);
    QStringList tables = f.column("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid");
    for (const QString& t : f.column(kSearchTablesSql)) tables.removeOne(t);
    EXPECT_EQ(tables, expected);
    // The trigram indexes over the catalogue's search texts, with their triggers.
    EXPECT_EQ(f.column("SELECT name FROM sqlite_master WHERE sql LIKE 'CREATE VIRTUAL TABLE%' ORDER BY name"),
              (QStringList{"products_fts", "services_fts"}));
    EXPECT_EQ(f.column("SELECT tbl_name || ':' || name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"),
              (QStringList{"products:products_fts_ad", "products:products_fts_ai", "products:products_fts_au",
                           "services:services_fts_ad", "services:services_fts_ai", "services:services_fts_au"}));

    QStringList indexes = f.column("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name");
    EXPECT_EQ(indexes.size(), 13);
    EXPECT_TRUE(indexes.contains("idx_products_pinned"));
    EXPECT_TRUE(indexes.contains("idx_local_sale_promotions_sale"));
    EXPECT_FALSE(indexes.contains("idx_promotion_rules_promo"));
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

TEST_F(SchemaTest, ReopeningAFileAtVersion52RunsNothing) {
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

TEST_F(SchemaTest, NewerFileIsRefusedAndLeftUntouched) {
    const QString path = root.file("newer.sqlite");
    {
        RawFile f(path);
        f.exec("CREATE TABLE future (x INTEGER)");
        f.exec("PRAGMA user_version = 53");
    }
    const QByteArray before = fileHash(path);
    AppDatabase db(path);
    EXPECT_THROW(run(db.count(brandsTable())), SchemaTooNewError);
    // Every later statement tries again and fails the same way.
    EXPECT_THROW(run(db.query("SELECT 1")), SchemaTooNewError);
    db.close();
    EXPECT_EQ(fileHash(path), before);
    EXPECT_EQ(RawFile(path).one("PRAGMA user_version"), "53");
    EXPECT_TRUE(logGets("[db] la base de datos tiene la versión de esquema 53")) << logText().toStdString();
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
    ASSERT_EQ(expected.tables.size(), 26u);
    ASSERT_EQ(expected.search.size(), 2u * (4u + 3u));  // per index: its table, 3 shadow tables, 3 triggers
    ASSERT_EQ(expected.tables.at("products").size(), 29u + 2u + 4u);  // columns, unique keys, checks
    ASSERT_EQ(expected.tables.at("products").at("tax_rate_pct"), "REAL|1|19.0|0");
    // Only the upgrade makes the look-up indexes of the promotion children.
    expected.indexes["idx_promotion_rules_promo"] = "promotion_rules(promotion_id:0)";
    expected.indexes["idx_promotion_targets_promo"] = "promotion_targets(promotion_id:0)";

    for (int version : {1, 20, 24, 42, 51}) {
        SCOPED_TRACE(version);
        const QString path = root.file(QStringLiteral("v%1.sqlite").arg(version));
        writeOldFile(path, version);
        {
            AppDatabase db(path);
            db.setUpgradeHooks(markingHooks());
            // The product written by the old program survives with its new columns' defaults.
            const Product p = run(db.selectOne(productsTable(), {.where = {eq("id", "p1")}}));
            EXPECT_EQ(p.name, "Té Verde");
            EXPECT_EQ(p.saleType, "unit");
            EXPECT_FALSE(p.isPinned);
            EXPECT_EQ(p.brandId, std::nullopt);
            EXPECT_EQ(p.searchName, "p:té verde");  // recomputed by step 52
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
        EXPECT_EQ(RawFile(path).one("PRAGMA user_version"), "52");
        const SchemaPicture upgraded = pictureOf(path);
        EXPECT_EQ(upgraded, expected) << "upgraded:\n" << describe(upgraded) << "\nnew:\n" << describe(expected);
    }
    EXPECT_TRUE(logGets("INFO [db] migración de esquema 1 → 52"));
    EXPECT_TRUE(logGets("INFO [db] migración de esquema 51 → 52"));
    EXPECT_TRUE(logGets("INFO [db] migración de esquema terminada"));
}

TEST_F(SchemaTest, InvoiceTableAcrossVersions20And24) {
    // From 20 the table is rebuilt by step 24 (its rows go with it); from 24 it keeps its rows
    // and gains the sale link.
    for (int version : {20, 24}) {
        SCOPED_TRACE(version);
        const QString path = root.file(QStringLiteral("inv%1.sqlite").arg(version));
        writeOldFile(path, version);
        AppDatabase db(path);
        auto rows = run(db.select(manualInvoicesLocalTable()));
        if (version == 20) {
            EXPECT_TRUE(rows.isEmpty());
        } else {
            ASSERT_EQ(rows.size(), 1);
            EXPECT_EQ(rows[0].saleLocalId, std::nullopt);
            EXPECT_EQ(rows[0].detalleJson, "[]");
            EXPECT_EQ(rows[0].fmaPago, 1);
        }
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
    EXPECT_TRUE(logGets("[db] migración de esquema 42 → 52 fallida"));

    AppDatabase db(path);
    db.setUpgradeHooks(markingHooks());
    EXPECT_EQ(run(db.count(brandsTable())), 0);
    EXPECT_EQ(RawFile(path).one("PRAGMA user_version"), "52");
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

TEST_F(SchemaTest, AFileAtVersion52WithoutTheLaterIndexesGetsThemAndTheSearchIndexesFilledOnce) {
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
        f.exec("DROP INDEX idx_products_pinned");
        for (const char* t : {"products_fts_ai", "products_fts_ad", "products_fts_au", "services_fts_au"}) {
            f.exec(QStringLiteral("DROP TRIGGER %1").arg(t));
        }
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
    }
    EXPECT_EQ(pictureOf(path), fresh);
    EXPECT_EQ(RawFile(path).one("PRAGMA user_version"), "52");
    EXPECT_TRUE(logGets("INFO [db] índices de búsqueda creados: 2"));
    EXPECT_FALSE(logText().contains("migración"));
}

}  // namespace
}  // namespace palvenor
