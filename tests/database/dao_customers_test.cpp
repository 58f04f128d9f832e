/*
 * Tests looking up, searching, counting and updating customers on nine rows that SetUp stores
 * before each test. findByRut compares the text as it stands, while search looks for the query
 * inside name or RUT and folds ASCII letters only. Both see active rows of one organisation,
 * whereas countByOrg includes inactive ones. Updates go through upsertAll, which writes a batch as
 * a whole or not at all.
 */
#include "database/app_database.h"
#include "database/daos/customers_dao.h"
#include "support/run_task.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

namespace palvenor {
namespace {

using namespace palvenor::db;

using test::run;

const QDateTime kUpdated(QDate(2026, 3, 1), QTime(10, 0), Qt::LocalTime);

// A companion as the customers pull builds it: every column given.
CustomersCompanion customer(const QString& id, const QString& name, const QString& rut,
                            const QString& org = QStringLiteral("org-1"), bool active = true) {
    // The optional texts are given as null rather than left out. The difference matters for tags:
    // an absent value keeps what is stored, as a test below shows.
    return {.id = id,
            .orgId = org,
            .clientType = QStringLiteral("person"),
            .rut = rut,
            .name = name,
            .giro = std::nullopt,
            .phone = std::nullopt,
            .email = std::nullopt,
            .note = std::nullopt,
            .cityCode = std::nullopt,
            .commune = std::nullopt,
            .streetAddress = std::nullopt,
            .reference = std::nullopt,
            .facebook = std::nullopt,
            .twitter = std::nullopt,
            .tags = QStringLiteral("vip,mayorista"),
            .active = active,
            .updatedAt = kUpdated};
}

// Joined to one string, the ids compare directly with the expected text of a case, and a failure
// prints them in their order.
std::string idsOf(const QList<Customer>& rows) {
    QStringList out;
    for (const auto& r : rows) out.append(r.id);
    return out.join(u',').toStdString();
}

class CustomersDaoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The rows are chosen in pairs: c1 and c7 share a RUT across organisations, c3 and c4
        // differ only in case, c6 is the inactive one, and c8 and c9 hold the wildcard characters.
        // Changing a name here shifts the expected lists of the search cases.
        run(dao.upsertAll({
            customer("c1", QStringLiteral("MARKET CENTRAL"), QStringLiteral("1234567-4")),
            customer("c2", QStringLiteral("Marisquería"), QStringLiteral("7654321-K")),
            customer("c3", QStringLiteral("Ferretería María"), QStringLiteral("11111111-1")),
            customer("c4", QStringLiteral("FERRETERÍA MARÍA"), QStringLiteral("22222222-2")),
            customer("c5", QStringLiteral("Pedro"), QStringLiteral("33333333-3")),
            customer("c6", QStringLiteral("Inactivo Marcos"), QStringLiteral("44444444-4"), QStringLiteral("org-1"), false),
            customer("c7", QStringLiteral("Otra Marta"), QStringLiteral("1234567-4"), QStringLiteral("org-2")),
            customer("c8", QStringLiteral("Descuento 100% Ltda"), QStringLiteral("55555555-5")),
            customer("c9", QStringLiteral("Uno_Dos"), QStringLiteral("66666666-6")),
        }));
    }

    test::TempRoot root;
    std::unique_ptr<AppDatabase> db = std::make_unique<AppDatabase>(root.file("test.sqlite"));
    CustomersDao& dao = db->dao<CustomersDao>();
};

TEST_F(CustomersDaoTest, FindByRutComparesTheTextExactlyAmongActiveRowsOfTheOrganisation) {
    struct Case {
        const char* org;
        const char* rut;
        const char* expected;  // "" for none
    };
    const Case cases[] = {
        {"org-1", "1234567-4", "c1"},
        {"org-2", "1234567-4", "c7"},
        {"org-1", "1.234.567-4", ""},   // not normalised here
        {"org-1", "7654321-k", ""},     // case counts
        {"org-1", "7654321-K", "c2"},
        {"org-1", "44444444-4", ""},    // inactive
        {"org-3", "1234567-4", ""},
    };
    for (const auto& c : cases) {
        auto found = run(dao.findByRut(QString::fromUtf8(c.org), QString::fromUtf8(c.rut)));
        // No match becomes an empty string, so it compares equal to the empty expectation.
        EXPECT_EQ(found ? found->id.toStdString() : std::string(), c.expected) << c.org << " " << c.rut;
    }
}

TEST_F(CustomersDaoTest, FindByRutAnswersOneRowWhenSeveralShareTheRut) {
    // The RUT is not unique, even within one organisation: this row is accepted beside c1.
    run(dao.upsertAll({customer("c1b", QStringLiteral("Duplicado"), QStringLiteral("1234567-4"))}));
    auto found = run(dao.findByRut(QStringLiteral("org-1"), QStringLiteral("1234567-4")));
    ASSERT_TRUE(found.has_value());
    // Which of the two is returned is left open, so callers must not count on either.
    EXPECT_TRUE(found->id == "c1" || found->id == "c1b");
}

TEST_F(CustomersDaoTest, SearchMatchesNameOrRutWithAsciiCaseFoldingOnlyByNameOrder) {
    struct Case {
        const char* query;
        const char* expected;
    };
    // The stored MARÍA folds to marÍa, since Í is not ASCII, while the query MARÍA becomes maría
    // in full. So that query finds c3 and misses c4, although c4 is written just the same. For k,
    // c1 matches through MARKET and c2 through its RUT. An empty query lists the seven active
    // customers of org-1.
    const Case cases[] = {
        {"mar", "c4,c3,c1,c2"},  // byte order: upper case first
        {"maria", ""},          // accents are not folded
        {"maría", "c3"},        // only ASCII letters fold: "MARÍA" stays apart
        {"MARÍA", "c3"},        // the query is lower-cased in full
        {"4567", "c1"},         // by RUT
        {"k", "c1,c2"},         // a K in a name or a RUT
        {" ", "c8,c4,c3,c1"},   // not trimmed: names holding a blank
        {"100%", "c8"},         // the user's wildcards are literal
        {"%", "c8"},
        {"o_d", "c9"},
        {"o_", "c9"},
        {"_", "c9"},
        {"\\", ""},
        {"", "c8,c4,c3,c1,c2,c5,c9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(idsOf(run(dao.search(QStringLiteral("org-1"), QString::fromUtf8(c.query)))), c.expected)
            << "query: '" << c.query << "'";
    }
}

TEST_F(CustomersDaoTest, SearchKeepsTheFirstThirtyByName) {
    QList<CustomersCompanion> many;
    // Zero-padded numbers make text order equal to number order. Of Cliente 00 to 39 the first
    // thirty stay, so the last one listed is Cliente 29.
    for (int i = 0; i < 40; ++i) {
        many.append(customer(QStringLiteral("m%1").arg(i, 2, 10, QLatin1Char('0')),
                             QStringLiteral("Cliente %1").arg(i, 2, 10, QLatin1Char('0')),
                             QStringLiteral("9%1-1").arg(i), QStringLiteral("org-9")));
    }
    run(dao.upsertAll(many));

    auto all = run(dao.search(QStringLiteral("org-9"), QString()));
    ASSERT_EQ(all.size(), CustomersDao::kSearchLimit);
    EXPECT_EQ(all.front().name, QStringLiteral("Cliente 00"));
    EXPECT_EQ(all.back().name, QStringLiteral("Cliente 29"));
    // The limit holds for a query that matches all forty names, not just for the empty one.
    EXPECT_EQ(run(dao.search(QStringLiteral("org-9"), QStringLiteral("cliente"))).size(), CustomersDao::kSearchLimit);
}

TEST_F(CustomersDaoTest, UpsertWithoutTagsKeepsStoredTagsAndNewRowsGetTheEmptyDefault) {
    auto existing = customer("c1", QStringLiteral("Market Central SpA"), QStringLiteral("1234567-4"));
    existing.tags = CustomersCompanion{}.tags;  // absent, as the lookup's local copy
    auto fresh = customer("c20", QStringLiteral("Nuevo"), QStringLiteral("77777777-7"));
    fresh.tags = CustomersCompanion{}.tags;
    // One batch covers both cases: c1 exists and keeps its tags while its name changes, and c20 is
    // new, so its tags take the column default.
    run(dao.upsertAll({existing, fresh}));

    auto c1 = *run(dao.findByRut(QStringLiteral("org-1"), QStringLiteral("1234567-4")));
    EXPECT_EQ(c1.name, QStringLiteral("Market Central SpA"));
    EXPECT_EQ(c1.tags, QStringLiteral("vip,mayorista"));
    // QString() equals any empty string, so this does not tell null from empty.
    EXPECT_EQ(run(dao.findByRut(QStringLiteral("org-1"), QStringLiteral("77777777-7")))->tags, QString());
}

TEST_F(CustomersDaoTest, UpsertAllWithOneIncompleteCompanionWritesNothing) {
    auto renamed = customer("c1", QStringLiteral("Renombrado"), QStringLiteral("1234567-4"));
    auto incomplete = customer("c21", QStringLiteral("Sin RUT"), QString());
    incomplete.rut = std::nullopt;  // NOT NULL
    // The valid rename stands first in the batch, so finding the old name afterwards shows that it
    // was not written ahead of the failure.
    EXPECT_THROW(run(dao.upsertAll({renamed, incomplete})), InvalidDataError);
    EXPECT_EQ(run(dao.findByRut(QStringLiteral("org-1"), QStringLiteral("1234567-4")))->name,
              QStringLiteral("MARKET CENTRAL"));
    // Eight of the nine rows belong to org-1, counting the inactive c6; c21 was not added.
    EXPECT_EQ(run(dao.countByOrg(QStringLiteral("org-1"))), 9 - 1);  // org-1 rows: c7 is org-2
}

TEST_F(CustomersDaoTest, CountByOrgCountsInactiveRows) {
    run(dao.upsertAll({customer("x1", QStringLiteral("Solo inactivo"), QStringLiteral("1-9"), QStringLiteral("org-5"), false)}));
    EXPECT_EQ(run(dao.countByOrg(QStringLiteral("org-5"))), 1);
    EXPECT_EQ(run(dao.countByOrg(QStringLiteral("org-none"))), 0);
    // The same row that is counted above stays out of the search, because it is inactive.
    EXPECT_TRUE(run(dao.search(QStringLiteral("org-5"), QString())).isEmpty());
}

}  // namespace
}  // namespace palvenor
