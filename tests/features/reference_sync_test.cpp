// The parameters and economic-activity pulls: what they store, what they keep, what they log.

#include "settings_test_fixture.h"

#include "acteco.pb.h"
#include "core/grpc/grpc_error.h"
#include "database/daos/acteco_dao.h"
#include "database/daos/parameters_dao.h"
#include "features/settings/domain/reference_sync.h"
#include "parameters.pb.h"

#include <gtest/gtest.h>

using namespace palvenor;
using namespace palvenor::test;

namespace reference_sync_test {

// The test server files replies and recorded calls under the full gRPC path,
// "/package.Service/Method"; a path that differs in one letter matches no call.
const std::string kGetParameters = "/parameters.ParametersService/GetParameters";
const std::string kUpdateParameters = "/parameters.ParametersService/UpdateParameters";
const std::string kListActeco = "/acteco.ActecoService/ListActeco";

::parameters::GetParametersResponse params(std::optional<int> lease, bool blind, bool open, std::optional<int> days) {
    ::parameters::GetParametersResponse r;
    // An empty optional leaves the field unset, which the tests tell apart from an explicit 0.
    if (lease) r.set_defaultleasesize(*lease);
    r.set_blindcashcount(blind);
    r.set_requireopenshift(open);
    if (days) r.set_commitmentnotifydaysbefore(*days);
    return r;
}

::acteco::ListActecoResponse actecos(std::initializer_list<std::pair<const char*, const char*>> items) {
    ::acteco::ListActecoResponse r;
    // Repeated codes pass through unchanged; the rollback test below relies on that to make the
    // inserts fail.
    for (const auto& [code, text] : items) {
        auto* item = r.add_items();
        item->set_codigo(code);
        item->set_descripcion(text);
    }
    return r;
}

class ReferenceSyncTest : public ::testing::Test {
protected:
    // Reads through the DAO and not through the sync service, so the checks see what a pull left
    // in the table.
    Parameter stored() { return run(fx.db().dao<ParametersDao>().getOrCreate()); }
    QList<ActecoData> activities() { return run(fx.db().dao<ActecoDao>().getAll()); }

    // GoogleTest builds a new test object, and with it a new SettingsFixture, for each TEST_F.
    SettingsFixture fx;
};

TEST_F(ReferenceSyncTest, ParametersReplaceTheLocalRowExceptValuesThatCannotBe) {
    ParametersSyncService& sync = fx.c.read(parametersSyncServiceProvider);
    // Row 1 is gone (a wiped terminal): the pull creates it.
    run(fx.db().execute(QStringLiteral("DELETE FROM parameters"), {}, {QStringLiteral("parameters")}));
    // The reply must be registered before the pull runs. A later on() for the same path replaces
    // it, which is how the tests move from one answer to the next.
    fx.server.on(kGetParameters, Reply::message(params(50, false, true, 7)));
    run(sync.sync());
    // Parameter lists the days before the open-shift flag, while params() takes them the other way
    // round: params(50, false, true, 7) becomes {1, 50, false, 7, true}.
    EXPECT_EQ(stored(), (Parameter{1, 50, false, 7, true}));

    struct Case {
        std::optional<int> lease;
        std::optional<int> days;
        qint64 wantLease;
        qint64 wantDays;
    };
    // The cases run in order against one row, so a kept value comes from the case before. The
    // block size 50 survives from the first pull until 200 replaces it, and the days go 7, 2, 0
    // and then stay 0.
    const QList<Case> cases = {
        {std::nullopt, 2, 50, 2},  // no block size in the answer: keep
        {0, 0, 50, 0},             // 0 folios per block: keep; a notice on the day is fine
        {-4, -1, 50, 0},           // negative values: keep both
        {200, std::nullopt, 200, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.wantLease);
        // Both flags are the reverse of the first pull, so they must be overwritten even in the
        // cases where the numbers are kept.
        fx.server.on(kGetParameters, Reply::message(params(k.lease, true, false, k.days)));
        run(sync.sync());
        EXPECT_EQ(stored(), (Parameter{1, k.wantLease, true, k.wantDays, false}));
    }
    // A terminal that never had a row and gets no block size leases the default 100.
    run(fx.db().execute(QStringLiteral("DELETE FROM parameters"), {}, {QStringLiteral("parameters")}));
    // The row was deleted first because otherwise the 200 of the last case would be kept and the
    // default could not show.
    fx.server.on(kGetParameters, Reply::message(params(std::nullopt, false, false, std::nullopt)));
    run(sync.sync());
    EXPECT_EQ(stored().defaultLeaseSize, 100);
}

TEST_F(ReferenceSyncTest, AFailedParametersPullKeepsTheRowAndSaysSo) {
    // The seeded 40 differs from the default of 100, so the check below can tell a kept row from a
    // recreated one.
    fx.server.on(kGetParameters, Reply::message(params(40, false, true, 5)));
    run(fx.c.read(parametersSyncServiceProvider).sync());
    // Status 14 is gRPC's UNAVAILABLE, what a terminal without network gets.
    fx.server.on(kGetParameters, Reply::status(14, "sin red"));
    // The service catches the failure itself; the log line checked below is how it reports it.
    EXPECT_NO_THROW(run(fx.c.read(parametersSyncServiceProvider).sync()));
    EXPECT_EQ(stored(), (Parameter{1, 40, false, 5, true}));
    const QString log = fx.log();
    EXPECT_TRUE(log.contains(QStringLiteral("INFO [print] ParametersSync: falló, se mantiene el valor local: gRPC 14: sin red")))
        << log.toStdString();
}

TEST_F(ReferenceSyncTest, ParametersDataSourceSendsAndReadsTheFourValues) {
    // The handler echoes the request as its answer, so the values checked in saved have passed
    // through both the encoding and the decoding.
    fx.server.on(kUpdateParameters, [](const ReceivedCall& call) {
        const auto sent = call.as<::parameters::UpdateParametersRequest>();
        return Reply::message(params(sent.defaultleasesize(), sent.blindcashcount(), sent.requireopenshift(),
                                     sent.commitmentnotifydaysbefore()));
    });
    // The arguments run blind count, notice days, block size, open shift, which is neither the
    // order of params() nor that of Parameter.
    const ServerParameters saved =
        run(fx.c.read(parametersGrpcDatasourceProvider).updateParameters(false, 0, 25, true));
    EXPECT_EQ(saved.defaultLeaseSize, std::optional<qint64>(25));
    EXPECT_FALSE(saved.blindCashCount);
    EXPECT_TRUE(saved.requireOpenShift);
    EXPECT_EQ(saved.commitmentNotifyDaysBefore, 0);
    const auto sent = fx.server.lastCall(kUpdateParameters).as<::parameters::UpdateParametersRequest>();
    EXPECT_TRUE(sent.has_blindcashcount());  // false is still sent
    EXPECT_TRUE(sent.has_commitmentnotifydaysbefore());
    // No error map: the raw failure reaches the caller.
    fx.server.on(kGetParameters, Reply::status(4));
    // The data source lets the GrpcError through, unlike the sync service, which turns a failed
    // pull into a log line.
    EXPECT_THROW(run(fx.c.read(parametersGrpcDatasourceProvider).getParameters()), api::GrpcError);
}

TEST_F(ReferenceSyncTest, ActivitiesAreReplacedWholeAndKeptOnEmptyOrFailedAnswers) {
    ActecoSyncService& sync = fx.c.read(actecoSyncServiceProvider);
    // An empty answer on an empty table leaves it empty.
    fx.server.on(kListActeco, Reply::message(::acteco::ListActecoResponse()));
    run(sync.sync());
    EXPECT_TRUE(activities().isEmpty());

    fx.server.on(kListActeco, Reply::message(actecos({{"561000", "RESTAURANTES"}, {"472101", "MINIMARKET"}})));
    run(sync.sync());
    // The answer lists 561000 first but the table is read back with 472101 first, so the order of
    // the read does not follow the server's.
    EXPECT_EQ(activities(), (QList<ActecoData>{{"472101", "MINIMARKET"}, {"561000", "RESTAURANTES"}}));

    fx.server.on(kListActeco, Reply::message(::acteco::ListActecoResponse()));
    run(sync.sync());
    // An empty answer does not clear a filled table; both rows of the previous pull remain.
    EXPECT_EQ(activities().size(), 2);

    // A repeated code fails the inserts: the deletion rolls back with them.
    fx.server.on(kListActeco, Reply::message(actecos({{"110200", "VINOS"}, {"110200", "VINOS"}})));
    EXPECT_NO_THROW(run(sync.sync()));
    EXPECT_EQ(activities().size(), 2);

    fx.server.on(kListActeco, Reply::status(13, ""));
    EXPECT_NO_THROW(run(sync.sync()));
    EXPECT_EQ(activities().size(), 2);
    const QString log = fx.log();
    // Exactly two failures are logged, the repeated code and status 13. The two empty answers are
    // not counted as failures. The text matched stops before the cause, so one pattern covers
    // both.
    EXPECT_EQ(log.count(QStringLiteral("INFO [print] ActecoSync: falló, se mantiene el cache local: ")), 2)
        << log.toStdString();
}

TEST_F(ReferenceSyncTest, ActivityListIsReadOnceForTheProcess) {
    fx.server.on(kListActeco, Reply::message(actecos({{"561000", "RESTAURANTES"}})));
    // The table has to be filled before the list is first read, since that first read is the one
    // that is kept.
    run(fx.c.read(actecoSyncServiceProvider).sync());
    ActecoListNotifier& list = fx.c.read(actecoProvider);
    EXPECT_EQ(run(list.loaded()), (QList<ActecoEntity>{{"561000", "RESTAURANTES"}}));

    fx.server.on(kListActeco, Reply::message(actecos({{"472101", "MINIMARKET"}, {"561000", "RESTAURANTES"}})));
    run(fx.c.read(actecoSyncServiceProvider).sync());
    // The second pull reached the table, which now has two rows, but the notifier still gives the
    // one row it loaded earlier.
    EXPECT_EQ(run(list.loaded()).size(), 1);
    EXPECT_EQ(activities().size(), 2);
}

}  // namespace
