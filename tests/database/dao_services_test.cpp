/*
 * Tests the services access object: folded text search, listing, lookups, counting, deletion and
 * the upkeep of the two search columns. The fixture stores nine rows before each test, chosen so
 * that activity, organisation, category path and wildcard characters each make a visible
 * difference. Writes go through upsertAll, which derives the search columns from name and category
 * path; search then matches against those columns. Expected ids and counts depend on the fixture
 * rows, so changing one of them affects several tests.
 */
#include "database/app_database.h"
#include "database/daos/services_dao.h"
#include "support/run_task.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

namespace palvenor {
namespace {

using namespace palvenor::db;

using test::run;

// Fixed times keep comparisons exact; a different day lets a test see that updatedAt was
// rewritten.
QDateTime servicesAt(int day) { return QDateTime(QDate(2026, 3, day), QTime(10, 0), Qt::LocalTime); }

// A companion as the writers build it: every column given, search columns left to the access object.
ServicesCompanion service(const QString& id, const QString& name, std::optional<QString> path = std::nullopt,
                          const QString& org = QStringLiteral("org-1"), bool active = true) {
    // The prices agree with the tax rate: 1000000 net plus 19 % is 1190000. Without a path, the
    // category id, name and path are all null; with one, the path also serves as the category
    // name.
    return {.id = id,
            .orgId = org,
            .name = name,
            .description = QStringLiteral("desc ") + id,
            .unitPriceCents = qint64(1190000),
            .netPriceCents = qint64(1000000),
            .taxRatePct = 19.0,
            .pricingMode = QStringLiteral("fixed"),
            .minDurationHours = std::nullopt,
            .categoryId = path ? std::optional<QString>(QStringLiteral("cat-") + id) : std::nullopt,
            .categoryName = path,
            .categoryPath = path,
            .categorySlug = std::nullopt,
            .active = active,
            .createdAt = servicesAt(1),
            .updatedAt = servicesAt(1)};
}

// Keeps the order of the rows, which the search checks rely on.
QStringList idsOf(const QList<Service>& rows) {
    QStringList out;
    for (const auto& r : rows) out.append(r.id);
    return out;
}

class ServicesDaoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // s2 has "Peluquería" and "Canina" only in its path, s5 is inactive, and s6 shares the
        // name of s1 but belongs to org-2. s7, s8 and s9 differ in '%', a plain digit and '_',
        // which exposes a wildcard that is not escaped.
        run(dao.upsertAll({
            service("s1", QStringLiteral("Peluquería Canina"), QStringLiteral("Mascotas")),
            service("s2", QStringLiteral("Baño de perros"), QStringLiteral("Peluquería > Canina")),
            service("s3", QStringLiteral("Zeta corte")),
            service("s4", QStringLiteral("arreglo")),
            service("s5", QStringLiteral("Peluquería Canina Premium"), std::nullopt, QStringLiteral("org-1"), false),
            service("s6", QStringLiteral("Peluquería Canina"), std::nullopt, QStringLiteral("org-2")),
            service("s7", QStringLiteral("Descuento 50% lavado")),
            service("s8", QStringLiteral("Lavado 500")),
            service("s9", QStringLiteral("Lavado_rapido")),
        }));
    }

    test::TempRoot root;
    std::unique_ptr<AppDatabase> db = std::make_unique<AppDatabase>(root.file("test.sqlite"));
    ServicesDao& dao = db->dao<ServicesDao>();
};

// For "canina pelu", s1 holds both words in its name and s2 only in its path. s1 comes first
// although "Baño" sorts before "Peluquería", so a name match outweighs the name order. If
// wildcards were live, "50%" would also find "Lavado 500", and "l_vado" would find s7, s8 and s9.
TEST_F(ServicesDaoTest, SearchMatchesFoldedWordsNameMatchesFirstThenByteOrderOfName) {
    struct Case {
        const char* query;
        QStringList expected;
    };
    const Case cases[] = {
        // Accents and case are folded on both sides; order of words does not matter.
        {"peluqueria CANINA", {"s1", "s2"}},
        {"canina pelu", {"s1", "s2"}},
        {"PELUQUERÍA", {"s1", "s2"}},
        // A blank-only query lists the organisation by byte order of name (upper case first).
        {"   ", {"s2", "s7", "s8", "s9", "s1", "s3", "s4"}},
        {"", {"s2", "s7", "s8", "s9", "s1", "s3", "s4"}},
        // Every row holds "r" in its name: the second term alone orders them, Zeta before arreglo.
        {"r", {"s2", "s9", "s1", "s3", "s4"}},
        // The user's wildcards are taken literally.
        {"50%", {"s7"}},
        {"lavado_", {"s9"}},
        {"l_vado", {}},
        {"%", {"s7"}},
        {"\\", {}},
        {"nada", {}},
    };
    for (const auto& c : cases) {
        // Joined text makes a failure show both id lists in full, in order.
        EXPECT_EQ(idsOf(run(dao.search(QStringLiteral("org-1"), QString::fromUtf8(c.query)))).join(u',').toStdString(),
                  c.expected.join(u',').toStdString())
            << "query: " << c.query;
    }
}

TEST_F(ServicesDaoTest, ListAndSearchSkipInactiveRowsWhileLookupsAndCountSeeThem) {
    EXPECT_FALSE(idsOf(run(dao.listByOrg(QStringLiteral("org-1")))).contains("s5"));
    // Of the fixture rows only s5 contains "premium", so its absence here comes from the active
    // filter and not from a failed match.
    EXPECT_FALSE(idsOf(run(dao.search(QStringLiteral("org-1"), QStringLiteral("premium")))).contains("s5"));

    auto found = run(dao.findById(QStringLiteral("s5")));
    ASSERT_TRUE(found.has_value());
    EXPECT_FALSE(found->active);
    // Nine rows are stored and s6 belongs to org-2, which leaves eight for org-1, the inactive s5
    // among them.
    EXPECT_EQ(run(dao.countByOrg(QStringLiteral("org-1"))), 8);

    run(dao.upsertAll({service("only-inactive", QStringLiteral("X"), std::nullopt, QStringLiteral("org-3"), false)}));
    // An organisation with nothing but inactive rows still counts as having services, unlike
    // org-none.
    EXPECT_EQ(run(dao.countByOrg(QStringLiteral("org-3"))), 1);
    EXPECT_EQ(run(dao.countByOrg(QStringLiteral("org-none"))), 0);
}

TEST_F(ServicesDaoTest, FindByIdsReturnsStoredRowsOfAnyOrganisation) {
    EXPECT_TRUE(run(dao.findByIds({})).isEmpty());
    auto rows = idsOf(run(dao.findByIds({QStringLiteral("s6"), QStringLiteral("s5"), QStringLiteral("missing")})));
    // Sorted here because this test makes no demand on the order findByIds returns.
    rows.sort();
    EXPECT_EQ(rows, (QStringList{"s5", "s6"}));
    EXPECT_FALSE(run(dao.findById(QStringLiteral("missing"))).has_value());
}

TEST_F(ServicesDaoTest, DeleteByIdRemovesTheRowAndIgnoresUnknownIds) {
    run(dao.deleteById(QStringLiteral("s1")));
    // An unknown id must neither raise nor remove anything: the count below falls from 8 to 7, by
    // s1 alone.
    run(dao.deleteById(QStringLiteral("missing")));
    EXPECT_FALSE(run(dao.findById(QStringLiteral("s1"))).has_value());
    EXPECT_EQ(run(dao.countByOrg(QStringLiteral("org-1"))), 7);
}

TEST_F(ServicesDaoTest, WritesFillBothSearchColumnsFromNameAndCategoryPath) {
    auto s1 = *run(dao.findById(QStringLiteral("s1")));
    EXPECT_EQ(s1.searchName, QStringLiteral("peluqueria canina"));
    // The search text is the folded name, a space and the folded path. With a null path, as for
    // s3, it is just the name, with no trailing space.
    EXPECT_EQ(s1.searchText, QStringLiteral("peluqueria canina mascotas"));
    auto s3 = *run(dao.findById(QStringLiteral("s3")));
    EXPECT_EQ(s3.searchText, QStringLiteral("zeta corte"));

    // Search columns given by the caller are replaced.
    auto c = service("s10", QStringLiteral("ÑANDÚ Çafé"), QStringLiteral(""));
    c.searchName = QStringLiteral("wrong");
    c.searchText = QStringLiteral("wrong");
    run(dao.upsertAll({c}));
    auto s10 = *run(dao.findById(QStringLiteral("s10")));
    EXPECT_EQ(s10.searchName, QStringLiteral("nandu cafe"));
    EXPECT_EQ(s10.searchText, QStringLiteral("nandu cafe"));  // an empty path adds nothing
}

TEST_F(ServicesDaoTest, UpsertOfAnExistingIdKeepsAbsentColumnsAndRewritesSearchColumns) {
    auto c = service("s1", QStringLiteral("Corte de uñas"), QStringLiteral("Mascotas"));
    // An absent column is left out of the update, so the stored "desc s1" must survive while the
    // given columns change.
    c.description = ServicesCompanion{}.description;  // absent
    c.updatedAt = servicesAt(5);
    run(dao.upsertAll({c}));

    auto s1 = *run(dao.findById(QStringLiteral("s1")));
    EXPECT_EQ(s1.description, QStringLiteral("desc s1"));
    EXPECT_EQ(s1.name, QStringLiteral("Corte de uñas"));
    EXPECT_EQ(s1.searchName, QStringLiteral("corte de unas"));
    EXPECT_EQ(s1.searchText, QStringLiteral("corte de unas mascotas"));
    EXPECT_EQ(s1.updatedAt, servicesAt(5));
    // Finding the row by a word of its new name shows that search sees the rewritten columns.
    EXPECT_EQ(idsOf(run(dao.search(QStringLiteral("org-1"), QStringLiteral("unas")))), QStringList{"s1"});
}

TEST_F(ServicesDaoTest, UpsertAllWithOneIncompleteCompanionWritesNothing) {
    auto renamed = service("s1", QStringLiteral("Renombrado"));
    auto incomplete = service("s11", QStringLiteral("Nuevo"));
    // The incomplete companion stands between two complete ones, so the test catches both an
    // earlier update that stays and a later insert that still happens.
    incomplete.createdAt = ServicesCompanion{}.createdAt;  // absent: required on insert
    auto fresh = service("s12", QStringLiteral("Otro nuevo"));

    EXPECT_THROW(run(dao.upsertAll({renamed, incomplete, fresh})), InvalidDataError);
    // s1 already exists and its companion was valid, yet the old name must remain: the batch
    // succeeds or fails as a whole.
    EXPECT_EQ(run(dao.findById(QStringLiteral("s1")))->name, QStringLiteral("Peluquería Canina"));
    EXPECT_TRUE(run(dao.findByIds({QStringLiteral("s11"), QStringLiteral("s12")})).isEmpty());
}

TEST_F(ServicesDaoTest, RefreshSearchColumnsRecomputesEveryRow) {
    // Rows stored before the search columns existed hold empty texts.
    run(db->execute(QStringLiteral("UPDATE services SET search_name = '', search_text = ''"), {},
                    {QStringLiteral("services")}));
    // The raw UPDATE bypasses upsertAll, so nothing refills the columns and the search finds no
    // row, though the names are unchanged.
    EXPECT_TRUE(run(dao.search(QStringLiteral("org-1"), QStringLiteral("canina"))).isEmpty());

    run(dao.refreshSearchColumns());

    // The same query now gives s1 before s2 again, so both columns are back: the text for matching
    // and the name for ranking.
    EXPECT_EQ(idsOf(run(dao.search(QStringLiteral("org-1"), QStringLiteral("canina")))), (QStringList{"s1", "s2"}));
    auto s5 = *run(dao.findById(QStringLiteral("s5")));  // inactive rows too
    EXPECT_EQ(s5.searchName, QStringLiteral("peluqueria canina premium"));
    auto s6 = *run(dao.findById(QStringLiteral("s6")));  // every organisation
    EXPECT_EQ(s6.searchText, QStringLiteral("peluqueria canina"));
}

}  // namespace
}  // namespace palvenor
