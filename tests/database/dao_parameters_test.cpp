/*
 * Checks the table that holds one parameters row: its starting values, its creation when it is
 * missing and its replacement by remote values. gtest builds a new fixture object for each test,
 * so each starts from a newly opened database. follow() starts the live query and collects its
 * emissions in a list, which the tests compare with what the dao returns. Emissions arrive some
 * time after the write that causes them, so the tests wait for them before they read the list.
 */
#include "database/app_database.h"
#include "database/daos/parameters_dao.h"
#include "support/run_task.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

namespace palvenor {
namespace {

using namespace palvenor::db;

using test::run;
using test::waitUntil;

// Must agree both with the row a new database is given and with the row the dao creates when there
// is none, since both are compared with it.
const Parameter kDefaults{.id = 1,
                          .defaultLeaseSize = 100,
                          .blindCashCount = true,
                          .commitmentNotifyDaysBefore = 3,
                          .requireOpenShift = false};

class ParametersDaoTest : public ::testing::Test {
protected:
    // Every emission of the live query, in order.
    void follow() {
        live = dao.watch();
        live->onResult(&ctx, [this](const std::optional<Parameter>& p) { emissions.append(p); });
        // Waiting for the first emission here lets callers use front() and last(), which need a
        // list that is not empty.
        ASSERT_TRUE(waitUntil([this] { return !emissions.isEmpty(); }));
    }
    void emptyTable() { run(db->remove(parametersTable(), {})); }

    test::TempRoot root;
    // Members are destroyed in reverse order, so live goes before ctx and the database, and the
    // database before root.
    std::unique_ptr<AppDatabase> db = std::make_unique<AppDatabase>(root.file("test.sqlite"));
    ParametersDao& dao = db->dao<ParametersDao>();
    QObject ctx;
    std::unique_ptr<LiveQuery<std::optional<Parameter>>> live;
    QList<std::optional<Parameter>> emissions;
};

TEST_F(ParametersDaoTest, ANewDatabaseHoldsRowOneWithItsDefaults) {
    follow();
    EXPECT_EQ(emissions.front(), kDefaults);
    EXPECT_EQ(run(dao.getDefaultLeaseSize()), 100);
}

TEST_F(ParametersDaoTest, AMissingRowIsCreatedWithDefaultsOnFirstNeed) {
    emptyTable();
    follow();
    EXPECT_EQ(emissions.front(), std::nullopt);

    EXPECT_EQ(run(dao.getDefaultLeaseSize()), 100);
    ASSERT_TRUE(waitUntil([this] { return emissions.size() >= 2; }));
    EXPECT_EQ(emissions.last(), kDefaults);
    EXPECT_EQ(run(db->count(parametersTable())), 1);

    // A row already there is returned as it is.
    run(db->update(parametersTable(), ParametersCompanion{.defaultLeaseSize = qint64(250)}, {eq("id", 1)}));
    EXPECT_EQ(run(dao.getOrCreate()).defaultLeaseSize, 250);
    EXPECT_EQ(run(db->count(parametersTable())), 1);
}

TEST_F(ParametersDaoTest, ReplaceFromRemoteStoresExactlyTheGivenValues) {
    const RemoteParameters values{.blindCashCount = false,
                                  .commitmentNotifyDaysBefore = 0,
                                  .defaultLeaseSize = 500,
                                  .requireOpenShift = true};
    const Parameter expected{.id = 1,
                             .defaultLeaseSize = 500,
                             .blindCashCount = false,
                             .commitmentNotifyDaysBefore = 0,
                             .requireOpenShift = true};
    for (bool startEmpty : {false, true}) {
        SCOPED_TRACE(startEmpty ? "empty table" : "seeded row");
        if (startEmpty) emptyTable();
        // Emissions left from the first round would end the wait in follow() at once, before the
        // new query has answered.
        emissions.clear();
        follow();
        run(dao.replaceFromRemote(values));
        ASSERT_TRUE(waitUntil([&] { return emissions.last() == expected; }));
        EXPECT_EQ(run(dao.getOrCreate()), expected);
        EXPECT_EQ(run(db->count(parametersTable())), 1);
    }
}

}  // namespace
}  // namespace palvenor
