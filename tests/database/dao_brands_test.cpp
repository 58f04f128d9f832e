/*
 * Tests how brands are stored, searched and counted, with a new database for each test. Rows go in
 * through seed, which calls upsertAll, and come back through the dao's queries or through stored,
 * which reads one row straight from the table. upsertAll derives a folded search name from the
 * name, and the search and name checks compare folded text too, so many cases rest on accents and
 * case being dropped on both sides.
 */
#include "database/app_database.h"
#include "database/daos/brands_dao.h"
#include "support/run_task.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

namespace palvenor {
namespace {

using namespace palvenor::db;

QDateTime brandsAt(int d) { return QDateTime(QDate(2026, 3, d), QTime(10, 0), Qt::LocalTime); }

BrandsCompanion brand(const QString& id, const QString& name, const QString& org = QStringLiteral("org-1"),
                      bool active = true) {
    // imagePath is given as null, which is not the same as an absent value; tests below switch
    // single fields to absent to make a companion incomplete.
    return {.id = id, .orgId = org, .name = name, .imagePath = std::nullopt, .active = active, .updatedAt = brandsAt(1)};
}

QStringList namesOf(const QList<Brand>& rows) {
    QStringList out;
    for (const auto& b : rows) out.append(b.name);
    return out;
}

class BrandsDaoTest : public ::testing::Test {
protected:
    test::TempRoot root;
    AppDatabase db{root.file("brands.sqlite")};
    BrandsDao& dao = db.dao<BrandsDao>();

    void seed(QList<BrandsCompanion> rows) { test::runTask(dao.upsertAll(std::move(rows))); }
    Brand stored(const QString& id) {
        // Goes around the dao, so searchName is seen as the table holds it.
        return test::runTask(db.selectOne(brandsTable(), Query{.where = {eq("id", id)}}));
    }
};

TEST_F(BrandsDaoTest, UpsertAllFoldsTheNameAndUpdatesNameAndSearchNameTogether) {
    seed({brand("b1", QStringLiteral("Café Ñandú"))});
    EXPECT_EQ(stored("b1").searchName, QStringLiteral("cafe nandu"));

    // Same id with a new name: searchName has to follow, or a search would still find the brand
    // under cafe nandu.
    auto renamed = brand("b1", QStringLiteral("ÁRBOL Dorado"));
    renamed.imagePath = QStringLiteral("brands/b1.png");
    seed({renamed});
    Brand b = stored("b1");
    EXPECT_EQ(b.name, QStringLiteral("ÁRBOL Dorado"));
    EXPECT_EQ(b.searchName, QStringLiteral("arbol dorado"));
    EXPECT_EQ(b.imagePath, QStringLiteral("brands/b1.png"));

    // The same list again changes nothing.
    seed({renamed});
    EXPECT_EQ(stored("b1"), b);
    EXPECT_EQ(test::runTask(db.count(brandsTable())), 1);
}

TEST_F(BrandsDaoTest, UpsertAllOfAnEmptyListWritesNothing) {
    test::runTask(db.count(brandsTable()));  // creates the file first
    // Delivers change signals still waiting from the first access, so the counter connected below
    // starts after them.
    QCoreApplication::processEvents();
    int announced = 0;
    QObject::connect(&db, &AppDatabase::tablesChanged, [&] { ++announced; });
    test::runTask(dao.upsertAll({}));
    test::runTask(db.count(brandsTable()));  // flushes the queue
    QCoreApplication::processEvents();
    EXPECT_EQ(announced, 0);
}

TEST_F(BrandsDaoTest, ACompanionWithoutANameFailsBeforeAnythingIsWritten) {
    auto noName = brand("b2", "x");
    noName.name = Value<QString>::absent();
    auto nullName = brand("b3", "x");
    nullName.name = std::nullopt;
    // An absent name and a null one both fail. The valid b1 stands first in the batch, so a count
    // of 0 shows that it was not kept either.
    for (const auto& bad : {noName, nullName}) {
        EXPECT_THROW(test::runTask(dao.upsertAll({brand("b1", "Primera"), bad})), InvalidDataError);
        EXPECT_EQ(test::runTask(dao.countByOrg("org-1")), 0);
    }
}

TEST_F(BrandsDaoTest, AnIncompleteCompanionRollsTheWholeBatchBack) {
    // The name is present here and only the time is absent, so the error has to name updated_at,
    // and the valid b1 has to go with the rest of the batch.
    auto noTime = brand("b2", "Segunda");
    noTime.updatedAt = Value<QDateTime>::absent();
    try {
        test::runTask(dao.upsertAll({brand("b1", "Primera"), noTime}));
        // FAIL returns from the test, so the count below is reached only after the expected
        // exception.
        FAIL() << "expected InvalidDataError";
    } catch (const InvalidDataError& e) {
        EXPECT_EQ(e.missingColumns(), QStringList{"updated_at"});
    }
    EXPECT_EQ(test::runTask(dao.countByOrg("org-1")), 0);
}

TEST_F(BrandsDaoTest, SearchMatchesEveryFoldedWordLiterallyWithinTheOrganisation) {
    seed({brand("b1", QStringLiteral("Café Ñandú")), brand("b2", QStringLiteral("Nestlé")),
          brand("b3", QStringLiteral("Ñandú Sur")), brand("b4", QStringLiteral("Café Viejo"), "org-1", false),
          brand("b5", QStringLiteral("Café Otro"), "org-2"), brand("b6", QStringLiteral("100% Natural")),
          brand("b7", QStringLiteral("1000 Natural")), brand("b8", QStringLiteral("Mar_co")),
          brand("b9", QStringLiteral("Marxco")), brand("b10", QStringLiteral("Barra\\Uno"))});

    // Folding turns b1 into cafe nandu, and each word of a query must occur somewhere in it, in
    // any order: nan caf finds it, cafe x does not. b4 is inactive and b5 is in another
    // organisation, so CAFE yields b1 alone. b7 and b9 are decoys: if wildcards were live, 100%
    // would also match 1000 Natural and r_c would match Marxco.
    const struct {
        const char* query;
        QStringList expected;
    } cases[] = {
        {"  CAFE  ", {QStringLiteral("Café Ñandú")}},
        {"nan caf", {QStringLiteral("Café Ñandú")}},
        {"cafe x", {}},
        {"NANDU", {QStringLiteral("Café Ñandú"), QStringLiteral("Ñandú Sur")}},
        // Wildcards typed by the user match only themselves.
        {"100%", {QStringLiteral("100% Natural")}},
        {"%", {QStringLiteral("100% Natural")}},
        {"r_c", {QStringLiteral("Mar_co")}},
        {"_", {QStringLiteral("Mar_co")}},
        {"a\\u", {QStringLiteral("Barra\\Uno")}},
        {"\\", {QStringLiteral("Barra\\Uno")}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(namesOf(test::runTask(dao.search("org-1", QString::fromUtf8(c.query)))), c.expected) << c.query;
    }
}

TEST_F(BrandsDaoTest, SearchWithoutWordsListsTheActiveBrandsOfTheOrganisationBySearchName) {
    seed({brand("b1", QStringLiteral("zeta")), brand("b2", QStringLiteral("Álamo")), brand("b3", QStringLiteral("Beta")),
          brand("b4", QStringLiteral("Alfa"), "org-1", false), brand("b5", QStringLiteral("Alfa"), "org-2")});
    // Ordered by the folded names alamo, beta, zeta. By the raw text Álamo would come last, since
    // Á sorts after the ASCII letters.
    const QStringList expected{QStringLiteral("Álamo"), QStringLiteral("Beta"), QStringLiteral("zeta")};
    EXPECT_EQ(namesOf(test::runTask(dao.search("org-1", ""))), expected);
    EXPECT_EQ(namesOf(test::runTask(dao.search("org-1", "   "))), expected);
}

TEST_F(BrandsDaoTest, ExistsActiveByNameComparesTrimmedFoldedNames) {
    seed({brand("b1", QStringLiteral("Café Ñandú")), brand("b2", QStringLiteral("Viejo"), "org-1", false)});
    // The blanks and the tab at the ends are trimmed, and the rest folds to cafe nandu, the stored
    // search name.
    EXPECT_TRUE(test::runTask(dao.existsActiveByName("org-1", QStringLiteral("  café ñandú \t"))));
    EXPECT_TRUE(test::runTask(dao.existsActiveByName("org-1", QStringLiteral("CAFE NANDU"))));
    EXPECT_FALSE(test::runTask(dao.existsActiveByName("org-1", QStringLiteral("cafe  nandu"))));  // inner blanks
    EXPECT_FALSE(test::runTask(dao.existsActiveByName("org-1", QStringLiteral("viejo"))));        // inactive
    EXPECT_FALSE(test::runTask(dao.existsActiveByName("org-2", QStringLiteral("café ñandú"))));
    EXPECT_FALSE(test::runTask(dao.existsActiveByName("org-1", QStringLiteral("   "))));
    // The whole name has to be equal, so a percent sign does not act as a pattern.
    EXPECT_FALSE(test::runTask(dao.existsActiveByName("org-1", QStringLiteral("cafe%"))));
}

TEST_F(BrandsDaoTest, NamesByIdsResolvesAnyStoredBrandAndSkipsUnknownIds) {
    seed({brand("b1", "Uno"), brand("b2", "Dos", "org-2"), brand("b3", "Tres", "org-1", false)});
    EXPECT_TRUE(test::runTask(dao.namesByIds({})).isEmpty());
    // b2 belongs to another organisation and b3 is inactive, yet both resolve, because the lookup
    // takes ids without an organisation. The unknown id simply gets no entry.
    const QHash<QString, QString> expected{{"b1", "Uno"}, {"b2", "Dos"}, {"b3", "Tres"}};
    EXPECT_EQ(test::runTask(dao.namesByIds({"b1", "b2", "b3", "missing"})), expected);
}

TEST_F(BrandsDaoTest, CountByOrgCountsInactiveBrandsToo) {
    EXPECT_EQ(test::runTask(dao.countByOrg("org-1")), 0);
    seed({brand("b1", "Uno"), brand("b2", "Dos", "org-1", false), brand("b3", "Tres", "org-2")});
    // b1 and the inactive b2 make 2; b3 is in org-2.
    EXPECT_EQ(test::runTask(dao.countByOrg("org-1")), 2);
}

}  // namespace
}  // namespace palvenor
