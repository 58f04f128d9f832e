/*
 * Checks the table definitions twice: first as metadata, then through a real database. The first
 * test compares each definition's column count and required columns with a hand-written list. The
 * second inserts one row per table with nothing but its required columns, so that the rest comes
 * from the column defaults, and reads the rows back through the row types. Both walk the same
 * table list, so a new table has to be entered in the expected map before the first test passes
 * again.
 */
#include "database/tables/all_tables.h"
#include "support/database_test.h"

#include <gtest/gtest.h>

#include <map>

namespace palvenor {
namespace {

using namespace palvenor::db;
using test::runTask;

class TablesTest : public test::DatabaseTest {};

// Keeps the order in which the table declares its columns, so the comparison below fails on a
// reordering as well as on a missing or extra name.
QStringList requiredColumns(const TableDef& t) {
    QStringList out;
    for (const auto& c : t.columns()) {
        if (c.required()) out.append(c.name);
    }
    return out;
}

TEST_F(TablesTest, EveryTableHasItsColumnsAndRequiredSet) {
    struct Expect {
        int columns;
        QStringList required;
    };
    // Table name, total number of columns, then the required ones in declaration order. For
    // example, brands has 7 columns, of which 4 must be given. An empty list, as for parameters,
    // means that no column is required.
    const std::map<QString, Expect> expected = {
        {"products", {29, {"id", "org_id", "sku", "name", "unit_price_cents", "created_at", "updated_at"}}},
        {"product_pack_items", {3, {"pack_product_id", "component_product_id", "quantity"}}},
        {"promotions", {19, {"id", "org_id", "name", "reward_type", "created_at", "updated_at"}}},
        {"promotion_rules", {10, {"id", "promotion_id", "rule_type"}}},
        {"promotion_targets", {8, {"id", "promotion_id", "match_type"}}},
        {"local_sales", {18, {"id", "store_id", "device_id", "created_at", "updated_at"}}},
        {"local_sale_promotions",
         {7, {"id", "sale_id", "promotion_id", "name", "reward_type", "discount_cents", "applied_at"}}},
        {"local_sale_items",
         {18, {"id", "sale_id", "product_id", "product_name", "product_sku", "unit_price_cents", "line_total_cents",
               "created_at"}}},
        {"local_sale_promotion_items", {5, {"id", "sale_promotion_id", "sale_item_id", "discount_cents"}}},
        {"app_status", {3, {"code", "name", "status"}}},
        {"sii_folio_leases", {9, {"id", "dte_code", "lease_start", "lease_end", "next_num", "caf_b64", "created_at"}}},
        {"sii_emisor_config", {23, {"org_id", "updated_at"}}},
        {"sii_dte_local", {10, {"sale_local_id", "created_at"}}},
        {"device_info_local", {11, {"id", "store_id", "name", "cert_fingerprint", "created_at"}}},
        {"parameters", {5, {}}},
        {"payment_kinds", {7, {"code", "label"}}},
        {"local_payments", {7, {"id", "sale_id", "method", "amount_cents", "created_at"}}},
        {"services", {18, {"id", "org_id", "name", "unit_price_cents", "created_at", "updated_at"}}},
        {"cities", {3, {"code", "name"}}},
        {"manual_invoices_local", {22, {"id", "org_id", "receptor_rut", "receptor_razon_social"}}},
        {"acteco", {2, {"codigo", "descripcion"}}},
        {"local_shifts", {18, {"id", "store_id", "device_id", "cashier_id", "opened_at"}}},
        {"local_cash_movements", {10, {"id", "shift_local_id", "kind", "amount_cents", "reason", "created_at"}}},
        {"customers", {18, {"id", "org_id", "rut", "name", "updated_at"}}},
        {"price_list_items",
         {8, {"org_id", "kind", "item_id", "price_list_id", "unit_price_cents", "net_price_cents", "active", "updated_at"}}},
        {"brands", {7, {"id", "org_id", "name", "updated_at"}}},
    };
    // With equal sizes and the lookup by name below, which throws for a table not listed, the
    // check works in both directions: neither side can hold a table the other lacks.
    ASSERT_EQ(AppDatabase::allTables().size(), expected.size());
    for (const TableDef* t : AppDatabase::allTables()) {
        SCOPED_TRACE(t->name().toStdString());
        const auto& e = expected.at(t->name());
        EXPECT_EQ(int(t->columns().size()), e.columns);
        EXPECT_EQ(requiredColumns(*t), e.required);
    }
}

// A row given only its required columns is stored and reads back through its row type, with the
// column defaults (and the row type's own defaults agree with them).
TEST_F(TablesTest, RowsWithOnlyRequiredColumnsReadBackWithTheirDefaults) {
    runTask(db->run([](Db& d) {
        for (const TableDef* t : allTables()) {
            // It also has no required column, so the statement built below would have an empty
            // column list, which SQLite rejects.
            if (t->name() == "parameters") continue;  // seeded
            QStringList names, marks;
            QList<SqlValue> args;
            for (const auto& c : t->columns()) {
                if (!c.required()) continue;
                names.append(quoteIdentifier(c.name));
                marks.append("?");
                // The values are fixed per type, which lets the expected rows further down be
                // written by hand: text is "t", a boolean is true, and integers and date-times
                // fall to the default branch as 7.
                switch (c.type) {
                    case ColumnType::Text: args.append(QString("t")); break;
                    case ColumnType::Real: args.append(1.5); break;
                    case ColumnType::Boolean: args.append(qint64(1)); break;
                    default: args.append(qint64(7)); break;
                }
            }
            // Names, marks and arguments were appended in the same pass, so the n-th mark binds
            // the value of the n-th name.
            d.execute("INSERT INTO " + quoteIdentifier(t->name()) + " (" + names.join(", ") + ") VALUES (" +
                          marks.join(", ") + ")",
                      args, {t->name()});
        }
    }));
    // Includes parameters, which was skipped above and has its seeded rows, so the check asks for
    // at least one row rather than exactly one.
    for (const TableDef* t : AppDatabase::allTables()) {
        SCOPED_TRACE(t->name().toStdString());
        const auto rows = runTask(db->run([t](Db& d) { return d.selectRows(*t); }));
        ASSERT_GE(rows.size(), 1);
        EXPECT_TRUE(t->rowText(rows.front()).startsWith(t->rowType() + "(")) << t->rowText(rows.front()).toStdString();
    }

    const Product p = runTask(db->selectOne(productsTable()));
    // The fields left out here take the defaults of the C++ struct, while those of the stored row
    // came from the SQL column defaults. Equality therefore shows that the two sets agree.
    Product expected{.id = "t", .orgId = "t", .sku = "t", .name = "t", .unitPriceCents = 7,
                     .createdAt = fromUnixSeconds(7), .updatedAt = fromUnixSeconds(7)};
    EXPECT_EQ(p, expected) << productsTable().toText(p).toStdString();
    // Literal values as well, because the comparison above would still pass if both sets of
    // defaults changed together.
    EXPECT_EQ(p.taxRatePct, 19.0);
    EXPECT_EQ(p.saleUnit, "unit");
    EXPECT_TRUE(p.active);

    const Promotion promo = runTask(db->selectOne(promotionsTable()));
    EXPECT_EQ(promo, (Promotion{.id = "t", .orgId = "t", .name = "t", .rewardType = "t",
                                .createdAt = fromUnixSeconds(7), .updatedAt = fromUnixSeconds(7)}));
    EXPECT_EQ(promo.rewardPer, "sale");
    EXPECT_TRUE(promo.active);
    EXPECT_FALSE(promo.exclusive);

    // Selected by code so that the row inserted above is read, whatever other payment kinds the
    // table holds.
    const PaymentKind kind = runTask(db->selectOne(paymentKindsTable(), {.where = {eq("code", "t")}}));
    EXPECT_TRUE(kind.allowsPartial);
    EXPECT_FALSE(kind.requiresChange);
    const SiiEmisorConfigData issuer = runTask(db->selectOne(siiEmisorConfigTable()));
    EXPECT_EQ(issuer.taxRatePct, 19.0);
    // A nullable column without a default reads back as an empty optional, not as a zero date.
    EXPECT_EQ(issuer.certValidFrom, std::nullopt);
    EXPECT_EQ(runTask(db->selectOne(manualInvoicesLocalTable())).detalleJson, "[]");
    EXPECT_EQ(runTask(db->selectOne(deviceInfoLocalTable())).environment, "production");
}

}  // namespace
}  // namespace palvenor
