/*
 * Checks the one settings row an organisation has in SiiEmisorConfigDao, against a real SQLite
 * file that belongs to a single test. Rows come into being through upsert, which writes the
 * columns present in its companion, while the narrow setters change an existing row. DAO calls
 * return tasks that run brings to their end, so a write is finished before the next line reads it.
 * Watch results arrive later, so the tests wait for them with waitUntil before they look at a
 * value.
 */
#include "database/app_database.h"
#include "database/daos/sii_emisor_config_dao.h"
#include "support/run_task.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

namespace palvenor {
namespace {

using namespace palvenor::db;

using test::run;
using test::waitUntil;

// Seconds stay at zero and the time is local, so a value compares equal after being stored as
// whole seconds and read back.
QDateTime siiEmisorConfigAt(int h, int mi) {
    return QDateTime(QDate(2026, 3, 2), QTime(h, mi), Qt::LocalTime);
}

class SiiEmisorConfigDaoTest : public ::testing::Test {
protected:
    // The order of these members matters: db needs the path from root, and dao is a reference into
    // db. Destruction runs backwards, so the database goes before its folder object.
    test::TempRoot root;
    AppDatabase db{root.file("emisor.sqlite")};
    SiiEmisorConfigDao& dao = db.dao<SiiEmisorConfigDao>();
};

TEST_F(SiiEmisorConfigDaoTest, FreshDatabaseHasNoRowAndSettersCreateNone) {
    EXPECT_FALSE(run(dao.get("org-1")));
    // Without a row the answer is false, the same as for an organisation that sells nothing.
    EXPECT_FALSE(run(dao.lacksTaxId("org-1")));
    // The setters return the number of rows they changed. Zero tells the caller that the row is
    // missing, and the read afterwards proves that none was inserted.
    EXPECT_EQ(run(dao.setSells("org-1", "products")), 0);
    EXPECT_EQ(run(dao.setPosLayout("org-1", "cafe")), 0);
    EXPECT_FALSE(run(dao.get("org-1")));

    auto layout = dao.watchPosLayout("org-1");
    auto sells = dao.watchSells("org-1");
    auto scale = dao.watchScaleEncoding("org-1");
    // value() is empty until the first run has finished, so it may be dereferenced only after this
    // wait. A missing row then shows as an empty string, not as an empty optional.
    ASSERT_TRUE(waitUntil([&] { return layout->value() && sells->value() && scale->value(); }));
    EXPECT_EQ(*layout->value(), "");
    EXPECT_EQ(*sells->value(), "");
    EXPECT_EQ(*scale->value(), "");
}

TEST_F(SiiEmisorConfigDaoTest, UpsertWritesOnlyThePresentColumns) {
    // Only certificate columns on a missing row: the rest takes the defaults.
    run(dao.upsert({.orgId = "org-1",
                    .certMaterialEnc = "sealed-1",
                    .certHolderName = "Ana Pérez",
                    .certHolderRut = "11111111-1",
                    .certValidFrom = siiEmisorConfigAt(0, 0),
                    .certValidUntil = std::nullopt,
                    .updatedAt = siiEmisorConfigAt(9, 0)}));
    auto row = *run(dao.get("org-1"));
    EXPECT_EQ(row.rutEmisor, "");
    EXPECT_EQ(row.razonSocial, "");
    EXPECT_DOUBLE_EQ(row.taxRatePct, 19.0);
    EXPECT_EQ(row.nroResol, 0);
    EXPECT_EQ(row.certMaterialEnc, "sealed-1");
    EXPECT_EQ(row.certValidFrom, siiEmisorConfigAt(0, 0));
    EXPECT_EQ(row.certValidUntil, std::nullopt);

    // A later writer leaves the rate absent: the stored one stays, and so do the certificate columns.
    run(dao.upsert({.orgId = "org-1", .taxRatePct = 10.0, .nroResol = 80, .updatedAt = siiEmisorConfigAt(9, 1)}));
    run(dao.upsert({.orgId = "org-1", .rutEmisor = "76123456-7", .razonSocial = "Comercial Sur", .sells = "both",
                    .updatedAt = siiEmisorConfigAt(9, 2)}));
    row = *run(dao.get("org-1"));
    EXPECT_DOUBLE_EQ(row.taxRatePct, 10.0);
    EXPECT_EQ(row.nroResol, 80);
    EXPECT_EQ(row.rutEmisor, "76123456-7");
    EXPECT_EQ(row.sells, "both");
    EXPECT_EQ(row.certHolderName, "Ana Pérez");
    EXPECT_EQ(row.updatedAt, siiEmisorConfigAt(9, 2));

    // org_id and updated_at are required on every upsert, also over an existing row.
    try {
        // Caught by hand rather than with EXPECT_THROW, because the list of missing columns is
        // checked too.
        run(dao.upsert({.orgId = "org-1", .posLayout = "cafe"}));
        FAIL() << "upsert without updated_at was accepted";
    } catch (const InvalidDataError& e) {
        EXPECT_EQ(e.missingColumns(), QStringList{"updated_at"});
    }
    // This upsert lacks the organisation instead. The read after it covers both refused calls:
    // neither left "cafe" in the row.
    EXPECT_THROW(run(dao.upsert({.posLayout = "cafe", .updatedAt = siiEmisorConfigAt(9, 3)})), InvalidDataError);
    EXPECT_EQ(run(dao.get("org-1"))->posLayout, "");

    // The setters write their one column and keep updated_at.
    EXPECT_EQ(run(dao.setPosLayout("org-1", "market")), 1);
    EXPECT_EQ(run(dao.setSells("org-1", "services")), 1);
    row = *run(dao.get("org-1"));
    EXPECT_EQ(row.posLayout, "market");
    EXPECT_EQ(row.sells, "services");
    EXPECT_EQ(row.updatedAt, siiEmisorConfigAt(9, 2));
}

TEST_F(SiiEmisorConfigDaoTest, WatchesPassOnOnlyChangedValues) {
    auto layout = dao.watchPosLayout("org-1");
    QStringList seen;
    // Two things are followed here: seen holds the values passed on, runs() counts how often the
    // query ran. The empty string of the missing row counts as the first value.
    layout->onResult(layout.get(), [&seen](const QString& v) { seen.append(v); });
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 1; }));

    run(dao.upsert({.orgId = "org-1", .posLayout = "cafe", .updatedAt = siiEmisorConfigAt(9, 0)}));
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }));
    // Writes that leave the layout as it is make the query run again but pass nothing on.
    const int runs = layout->runs();
    run(dao.setSells("org-1", "products"));
    run(dao.upsert({.orgId = "org-2", .posLayout = "market", .updatedAt = siiEmisorConfigAt(9, 0)}));
    // Both reruns must be over before the layout changes. A value passed on by mistake would then
    // already be in seen, and the comparison of the whole list below would show it. The write for
    // org-2 counts too, since it touches the same table.
    ASSERT_TRUE(waitUntil([&] { return layout->runs() >= runs + 2; }));
    run(dao.setPosLayout("org-1", "market"));
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen, (QStringList{"", "cafe", "market"}));

    // This watch starts before its value is written and may first show an empty string, so the
    // wait compares the value. The next one starts after the write and finds "products", which the
    // later upserts left alone.
    auto scale = dao.watchScaleEncoding("org-1");
    run(dao.upsert({.orgId = "org-1", .scaleEncoding = "weight", .updatedAt = siiEmisorConfigAt(9, 5)}));
    ASSERT_TRUE(waitUntil([&] { return scale->value() == QString("weight"); }));
    auto sells = dao.watchSells("org-1");
    ASSERT_TRUE(waitUntil([&] { return sells->value() == QString("products"); }));
}

TEST_F(SiiEmisorConfigDaoTest, LacksTaxIdWhenSellingWithoutACompanyRut) {
    struct Case {
        const char* sells;
        const char* rut;
        bool lacks;
    };
    const Case cases[] = {
        {"products", "", true},
        {"both", "   ", true},   // blanks are no RUT
        {"services", "\t", true},
        {"products", "76123456-7", false},
        {"", "", false},         // nothing sold yet: not asked
    };
    // The cases share one row, so each upsert must carry both columns; an absent one would keep
    // the value of the case before. The last case, for example, has to replace "products" with an
    // empty string.
    for (const auto& c : cases) {
        run(dao.upsert({.orgId = "org-1", .rutEmisor = QString(c.rut), .sells = QString(c.sells),
                        .updatedAt = siiEmisorConfigAt(9, 0)}));
        EXPECT_EQ(run(dao.lacksTaxId("org-1")), c.lacks) << c.sells << " / '" << c.rut << "'";
    }
    EXPECT_FALSE(run(dao.lacksTaxId("org-2")));
}

TEST_F(SiiEmisorConfigDaoTest, ClearMaterialExceptBlanksOnlyTheOtherOrganisationsMaterial) {
    for (const char* org : {"org-1", "org-2", "org-3"}) {
        run(dao.upsert({.orgId = QString(org),
                        .certMaterialEnc = QString("sealed-") + org,
                        .certHolderName = "Ana",
                        .certHolderRut = "11111111-1",
                        .certValidUntil = siiEmisorConfigAt(23, 0),
                        .updatedAt = siiEmisorConfigAt(9, 0)}));
    }
    // Three rows hold material and one is spared, so two are changed. Only the material becomes an
    // empty string: holder, validity and updated_at must stay as they were.
    EXPECT_EQ(run(dao.clearMaterialExcept("org-1")), 2);
    EXPECT_EQ(run(dao.get("org-1"))->certMaterialEnc, "sealed-org-1");
    for (const char* org : {"org-2", "org-3"}) {
        const auto row = *run(dao.get(org));
        EXPECT_EQ(row.certMaterialEnc, "") << org;
        EXPECT_EQ(row.certHolderName, "Ana") << org;
        EXPECT_EQ(row.certHolderRut, "11111111-1") << org;
        EXPECT_EQ(row.certValidUntil, siiEmisorConfigAt(23, 0)) << org;
        EXPECT_EQ(row.updatedAt, siiEmisorConfigAt(9, 0)) << org;
    }
}

}  // namespace
}  // namespace palvenor
