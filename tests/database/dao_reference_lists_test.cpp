/*
 * Exercises the three reference list access objects against a database file created for each test.
 * A typed fixture runs the shared replaceAll checks once per list, through small adapters that
 * build a companion and read a row's key. The remaining tests cover what differs between the
 * lists: seed rows, sort order and column defaults. Calls go through run(), which yields the
 * result of the access object's task or lets its exception reach the test. No test relies on rows
 * left by another, because the root and the database are built anew each time.
 */
#include "database/app_database.h"
#include "database/daos/acteco_dao.h"
#include "database/daos/cities_dao.h"
#include "database/daos/payment_kinds_dao.h"
#include "support/run_task.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

namespace palvenor {
namespace {

using namespace palvenor::db;

using test::run;

// What the shared replaceAll checks need of each list: a companion with a key and a name, and
// the key of a row. Keys sort the same way under every list's order.
struct CitiesList {
    using Dao = CitiesDao;
    static CitiesCompanion make(const QString& key, const QString& name) { return {.code = key, .name = name}; }
    static QString keyOf(const City& r) { return r.code; }
};
struct ActecoList {
    using Dao = ActecoDao;
    static ActecoCompanion make(const QString& key, const QString& name) { return {.codigo = key, .descripcion = name}; }
    static QString keyOf(const ActecoData& r) { return r.codigo; }
};
struct PaymentKindsList {
    using Dao = PaymentKindsDao;
    static PaymentKindsCompanion make(const QString& key, const QString& name) { return {.code = key, .label = name}; }
    static QString keyOf(const PaymentKind& r) { return r.code; }
};

// L supplies the Dao type, make and keyOf, so one test body serves lists whose key and name
// columns are called differently. Another list joins by getting such an adapter and a place in
// Lists.
template <class L>
class ReferenceListDaoTest : public ::testing::Test {
protected:
    std::string keys() {
        QStringList out;
        for (const auto& r : run(dao.getAll())) out.append(L::keyOf(r));
        // Keeps the order getAll returned, so comparing the joined text checks order as well as
        // content. No rows give an empty string.
        return out.join(u',').toStdString();
    }

    // Must stay above db: members are built in this order and destroyed in reverse, so the root
    // outlives the database whose file lies in it.
    test::TempRoot root;
    std::unique_ptr<AppDatabase> db = std::make_unique<AppDatabase>(root.file("test.sqlite"));
    typename L::Dao& dao = db->template dao<typename L::Dao>();
};

using Lists = ::testing::Types<CitiesList, ActecoList, PaymentKindsList>;
TYPED_TEST_SUITE(ReferenceListDaoTest, Lists);

TYPED_TEST(ReferenceListDaoTest, ReplaceAllLeavesExactlyTheGivenRows) {
    using L = TypeParam;
    // Cities and payment kinds start with seed rows, so reading back just "a,b" also proves that
    // rows from elsewhere were removed.
    run(this->dao.replaceAll({L::make("a", "A"), L::make("b", "B")}));
    EXPECT_EQ(this->keys(), "a,b");
    run(this->dao.replaceAll({L::make("c", "C")}));
    EXPECT_EQ(this->keys(), "c");
    // An empty list is a valid replacement and clears the table.
    run(this->dao.replaceAll({}));
    EXPECT_EQ(this->keys(), "");
}

TYPED_TEST(ReferenceListDaoTest, ReplaceAllFailingMidwayKeepsThePreviousRows) {
    using L = TypeParam;
    run(this->dao.replaceAll({L::make("a", "A"), L::make("b", "B")}));

    // A duplicate key, after the delete and the first insert ran.
    EXPECT_THROW(run(this->dao.replaceAll({L::make("x", "X"), L::make("y", "Y"), L::make("x", "X2")})), DatabaseError);
    // Getting "a,b" back shows that the delete was undone along with the insert of x.
    EXPECT_EQ(this->keys(), "a,b");

    // A row missing a required column.
    auto broken = L::make("z", "Z");
    // The new value names only rowid, so the key and name set by make are absent again.
    broken = decltype(broken){.rowid = {}};
    EXPECT_THROW(run(this->dao.replaceAll({L::make("x", "X"), broken})), InvalidDataError);
    EXPECT_EQ(this->keys(), "a,b");
}

class CitiesDaoTest : public ::testing::Test {
protected:
    test::TempRoot root;
    std::unique_ptr<AppDatabase> db = std::make_unique<AppDatabase>(root.file("test.sqlite"));
    CitiesDao& dao = db->dao<CitiesDao>();
};

TEST_F(CitiesDaoTest, SeededCitiesComeInSeedOrderAndRefreshedOnesInTheOrderGiven) {
    const auto seeded = run(dao.getAll());
    ASSERT_FALSE(seeded.isEmpty());
    EXPECT_EQ(seeded.front().code, QStringLiteral("arica"));
    // Seed positions step by ten: index 0 holds 10, index 1 holds 20.
    for (int i = 0; i < seeded.size(); ++i) EXPECT_EQ(seeded[i].sortOrder, 10 * (i + 1)) << i;

    // No sortOrder is given, so all three rows tie at 0. The sequence talca, arica, osorno is not
    // alphabetical, so only the order of the argument can explain the result.
    run(dao.replaceAll({{.code = QStringLiteral("talca"), .name = QStringLiteral("Talca")},
                        {.code = QStringLiteral("arica"), .name = QStringLiteral("Arica")},
                        {.code = QStringLiteral("osorno"), .name = QStringLiteral("Osorno")}}));
    const auto refreshed = run(dao.getAll());
    QStringList codes;
    for (const auto& c : refreshed) {
        codes.append(c.code);
        EXPECT_EQ(c.sortOrder, 0);
    }
    EXPECT_EQ(codes, (QStringList{"talca", "arica", "osorno"}));
}

// Compared as text, '1' < '6' < '9' gives 10, 620100, 9; compared as numbers it would be 9, 10,
// 620100. The rows are inserted in an order that matches neither.
TEST(ActecoDaoTest, StartsEmptyAndSortsCodesAsText) {
    test::TempRoot root;
    AppDatabase db(root.file("test.sqlite"));
    auto& dao = db.dao<ActecoDao>();
    EXPECT_TRUE(run(dao.getAll()).isEmpty());

    run(dao.replaceAll({{.codigo = QStringLiteral("9"), .descripcion = QStringLiteral("Nueve")},
                        {.codigo = QStringLiteral("620100"), .descripcion = QStringLiteral("Programación")},
                        {.codigo = QStringLiteral("10"), .descripcion = QStringLiteral("Diez")}}));
    QStringList codes;
    for (const auto& a : run(dao.getAll())) codes.append(a.codigo);
    EXPECT_EQ(codes, (QStringList{"10", "620100", "9"}));
}

class PaymentKindsDaoTest : public ::testing::Test {
protected:
    QStringList codes() {
        QStringList out;
        for (const auto& k : run(dao.getAll())) out.append(k.code);
        return out;
    }

    test::TempRoot root;
    std::unique_ptr<AppDatabase> db = std::make_unique<AppDatabase>(root.file("test.sqlite"));
    PaymentKindsDao& dao = db->dao<PaymentKindsDao>();
};

TEST_F(PaymentKindsDaoTest, SeededKindsComeByLabel) {
    // The codes look unsorted because the label, not the code, decides the order.
    EXPECT_EQ(codes(), (QStringList{"wallet", "check", "credit", "cash", "card_credit", "card_debit", "transfer", "voucher"}));
}

TEST_F(PaymentKindsDaoTest, LabelsSortInByteOrder) {
    run(dao.replaceAll({{.code = QStringLiteral("debito"), .label = QStringLiteral("Tarjeta débito")},
                        {.code = QStringLiteral("lower"), .label = QStringLiteral("aaa minúscula")},
                        {.code = QStringLiteral("credito"), .label = QStringLiteral("Tarjeta crédito")},
                        {.code = QStringLiteral("zeta"), .label = QStringLiteral("Zeta")}}));
    // By bytes 'T' (0x54) precedes 'Z' (0x5A), which precedes 'a' (0x61), so "aaa minúscula" comes
    // last. The two "Tarjeta" labels are decided by 'c' before 'd'.
    EXPECT_EQ(codes(), (QStringList{"credito", "debito", "zeta", "lower"}));
}

TEST_F(PaymentKindsDaoTest, AbsentFlagsTakeTheirColumnDefaults) {
    run(dao.replaceAll({{.code = QStringLiteral("x"), .label = QStringLiteral("X")},
                        {.code = QStringLiteral("y"),
                         .label = QStringLiteral("Y"),
                         .description = QStringLiteral("con todo"),
                         .requiresReference = true,
                         .requiresChange = true,
                         .allowsPartial = false,
                         .isCashEquivalent = true}}));
    const auto kinds = run(dao.getAll());
    ASSERT_EQ(kinds.size(), 2);
    // The expected value sets only code and label, so this ties the member defaults of PaymentKind
    // to the column defaults; changing one without the other fails here.
    EXPECT_EQ(kinds[0], (PaymentKind{.code = "x", .label = "X"}));
    EXPECT_EQ(kinds[0].description, std::nullopt);
    EXPECT_TRUE(kinds[0].allowsPartial);
    EXPECT_EQ(kinds[1], (PaymentKind{.code = "y",
                                     .label = "Y",
                                     .description = QStringLiteral("con todo"),
                                     .requiresReference = true,
                                     .requiresChange = true,
                                     .allowsPartial = false,
                                     .isCashEquivalent = true}));
}

}  // namespace
}  // namespace palvenor
