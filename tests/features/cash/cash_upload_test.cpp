// The cash shift upload against a real TLS server on loopback: the order of the calls, what each
// request carries, and what every answer of the shift service leaves in the local rows.

#include "cash_fixture.h"

#include "features/cash/data/shift_grpc_datasource.h"
#include "features/cash/presentation/providers/cash_providers.h"
#include "features/sync/sync_services.h"
#include "shift.pb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

namespace palvenor::test {
namespace cash_upload_test {

// These strings both register the handlers and sort the received calls in callsSince, so they must
// equal the method path on the wire exactly, in the gRPC form /package.Service/Method.
const std::string kCashOpenPath = "/shift.ShiftService/OpenShift";
const std::string kCashMovePath = "/shift.ShiftService/RegisterCashMovement";
const std::string kCashClosePath = "/shift.ShiftService/CloseShift";

// What the loopback shift service answers: success unless a local id is given a status, and
// 14 for everything while "away".
struct CashUploadScript {
    // Guards statusById, which the tests write and the handlers read. The away flag is atomic, so
    // it is read without the lock.
    std::mutex mutex;
    std::map<std::string, int> statusById;  // local id -> status code to answer
    std::atomic<bool> away{false};
    // Delays a successful opening only: a refused opening, a movement or a close is answered at
    // once. Shifts written while away are therefore not slowed by it.
    std::chrono::milliseconds openDelay{0};

    void set(const QString& localId, int status) {
        std::lock_guard lock(mutex);
        statusById[localId.toStdString()] = status;
    }
    void clear() {
        std::lock_guard lock(mutex);
        statusById.clear();
    }
    // Decides whether a handler refuses a record; nullopt means it gives its normal reply. Being
    // away comes first and hides the per-id statuses: an id set to 6 still gets 14 while away is
    // true.
    std::optional<Reply> refusal(const std::string& localId) {
        if (away) return Reply::status(14, "sin conexión");
        std::lock_guard lock(mutex);
        if (auto it = statusById.find(localId); it != statusById.end()) return Reply::status(it->second, "rechazo de prueba");
        return std::nullopt;
    }
};

class CashUploadTest : public ::testing::Test {
protected:
    CashUploadTest() {
        // The handlers capture a copy of the shared pointer rather than this. Members are
        // destroyed in reverse order, so script goes before f, and the copies keep the script
        // alive for as long as the server in f holds its handlers.
        auto s = script;
        f.server.on(kCashOpenPath, [s](const ReceivedCall& call) {
            const auto r = call.as<shift::OpenShiftRequest>();
            if (auto refused = s->refusal(r.localid())) return *refused;
            shift::ShiftResponse reply;
            // Derives the server id from the local one, so a test can predict what the upload must
            // store in serverId.
            reply.mutable_shift()->set_id("srv-" + r.localid());
            return Reply::message(reply).after(s->openDelay);
        });
        f.server.on(kCashMovePath, [s](const ReceivedCall& call) {
            const auto r = call.as<shift::RegisterCashMovementRequest>();
            if (auto refused = s->refusal(r.localid())) return *refused;
            // An empty message is enough: the upload has to mark the movement as sent from the
            // success status alone. The close handler relies on the same.
            return Reply::message(shift::CashMovementResponse());
        });
        f.server.on(kCashClosePath, [s](const ReceivedCall& call) {
            const auto r = call.as<shift::CloseShiftRequest>();
            if (auto refused = s->refusal(r.localid())) return *refused;
            return Reply::message(shift::ShiftResponse());
        });
        f.signIn();
        f.registerDevice();
    }

    // The local ids of the calls received since `from`, as "open:<id>", "move:<id>", "close:<id>".
    QStringList callsSince(size_t from) {
        // `from` is the number of calls already received, taken by a test just before the step it
        // examines. The result keeps arrival order, so comparing lists checks order as well as
        // content; calls to other methods are left out.
        QStringList out;
        const auto calls = f.server.calls();
        for (size_t i = from; i < calls.size(); ++i) {
            const ReceivedCall& c = calls[i];
            if (c.method == kCashOpenPath) out << "open:" + QString::fromStdString(c.as<shift::OpenShiftRequest>().localid());
            if (c.method == kCashMovePath) {
                out << "move:" + QString::fromStdString(c.as<shift::RegisterCashMovementRequest>().localid());
            }
            if (c.method == kCashClosePath) out << "close:" + QString::fromStdString(c.as<shift::CloseShiftRequest>().localid());
        }
        return out;
    }

    // A shift written while the server is away: opened, with the given movements, optionally closed.
    QString offlineShift(QList<std::pair<CashMovementReason, qint64>> movements, std::optional<qint64> counted) {
        // Must be set before the first write. Any upload the actions may start then meets 14,
        // which leaves the record pending instead of sent.
        script->away = true;
        const CashSessionEntity s = run(f.actions().open(QStringLiteral("fondo"), 10'000));
        for (const auto& [reason, amount] : movements) {
            // Moves the clock a minute before each write, so every record has its own time: an
            // opening at 13:07 puts the first movement at 13:08 and the second at 13:09.
            f.advance(60);
            run(f.actions().registerMovement(amount, QString(), reason, s.id));
        }
        // Without a count the shift stays open. Tests that build several shifts create the open
        // one last, because the terminal must have no open shift when the next is opened.
        if (counted) {
            f.advance(60);
            run(f.actions().close(*counted, QString(), s.id));
        }
        // Has to come before away is cleared: background work still under way would otherwise
        // reach a server that accepts it, and the shift would no longer be unsent when the test
        // starts.
        f.settle();
        f.advance(60);
        script->away = false;
        return s.id;
    }

    // Tests index this list by position, so they depend on the movements coming back in the order
    // they were registered.
    QList<QString> movementIds(const QString& shiftId) {
        QList<QString> ids;
        for (const LocalCashMovement& m : run(f.dao().movementsFor(shiftId))) ids << m.id;
        return ids;
    }

    // Keys are the record kind and id, such as "open:<id>", "movement:<id>" or "close:<id>". A
    // movement is spelled "movement:" here but "move:" in callsSince, so the two kinds of key
    // cannot be swapped.
    std::map<QString, qint64> rejectionStatuses() {
        std::map<QString, qint64> out;
        for (const CashOutboxRejection& r : run(f.upload().rejectedRecords())) {
            out[r.recordKind + u':' + r.recordId] = r.statusCode;
        }
        return out;
    }

    CashFixture f;
    std::shared_ptr<CashUploadScript> script = std::make_shared<CashUploadScript>();
};


TEST(CashShiftWireTest, TimesGoAsUtcWithMilliseconds) {
    // These date-times are in local time, so the expected values hold only in a zone three hours
    // behind UTC on 5 March (11:07 becomes 14:07) and four hours behind on 1 July (09:30:15
    // becomes 13:30:15).
    EXPECT_EQ(shiftWireTime(QDateTime(QDate(2025, 3, 5), QTime(11, 7))), "2025-03-05T14:07:00.000Z");
    EXPECT_EQ(shiftWireTime(QDateTime(QDate(2025, 7, 1), QTime(9, 30, 15))), "2025-07-01T13:30:15.000Z");
}

TEST_F(CashUploadTest, NothingUnsentMakesNoCall) {
    run(f.upload().syncPending());
    EXPECT_EQ(f.server.callCount(), 0);
}

TEST_F(CashUploadTest, AShiftWrittenOfflineGoesUpAsOpeningThenMovementsThenClose) {
    const QString id = offlineShift({{CashMovementReason::deposit, 5'000}, {CashMovementReason::expense, 3'000}}, 11'500);
    const QList<QString> moves = movementIds(id);
    // Counted after the shift is written, since attempts made while the server was away are
    // recorded as calls too.
    const size_t before = f.server.calls().size();
    run(f.upload().syncPending());
    EXPECT_EQ(callsSince(before),
              (QStringList{"open:" + id, "move:" + moves[0], "move:" + moves[1], "close:" + id}));

    const LocalShift row = *run(f.dao().getById(id));
    const auto open = f.server.lastCall(kCashOpenPath).as<shift::OpenShiftRequest>();
    EXPECT_EQ(open.deviceid(), "dev-1");
    EXPECT_FALSE(open.has_cashierid());
    EXPECT_EQ(open.openingcashcents(), 10'000);
    EXPECT_EQ(open.notes(), "fondo");
    EXPECT_EQ(open.openedat(), shiftWireTime(row.openedAt).toStdString());
    EXPECT_EQ(open.openedat(), "2026-03-05T13:07:00.000Z");
    const auto move = f.server.lastCall(kCashMovePath).as<shift::RegisterCashMovementRequest>();
    EXPECT_EQ(move.shiftlocalid(), id.toStdString());
    // The direction is derived from the reason and travels in kind; the amount stays positive,
    // 3,000 out rather than -3,000.
    EXPECT_EQ(move.kind(), "out");
    EXPECT_EQ(move.reason(), "expense");
    EXPECT_EQ(move.amountcents(), 3'000);
    // offlineShift passes a null note, which has to go as a present but empty field. Presence is
    // checked separately because an omitted string would also read as empty.
    EXPECT_TRUE(move.has_notes());
    EXPECT_EQ(move.notes(), "");
    EXPECT_EQ(move.createdat(), "2026-03-05T13:09:00.000Z");
    const auto close = f.server.lastCall(kCashClosePath).as<shift::CloseShiftRequest>();
    // The close identifies its shift by local id alone, even though the opening's answer has just
    // supplied a server id.
    EXPECT_FALSE(close.has_shiftid());
    EXPECT_EQ(close.closingcashcents(), 11'500);
    // 10,000 at opening plus the 5,000 deposit minus the 3,000 expense gives 12,000 expected; the
    // 11,500 counted is 500 short, hence the difference of -500.
    EXPECT_EQ(close.expectedcashcents(), 12'000);
    EXPECT_EQ(close.differencecents(), -500);
    EXPECT_EQ(close.closedat(), "2026-03-05T13:10:00.000Z");

    EXPECT_EQ(row.serverId, QStringLiteral("srv-") + id);
    // The fixture's clock has not been advanced since offlineShift returned, so both marks can be
    // compared with it exactly.
    EXPECT_EQ(row.openSyncedAt, f.now);
    EXPECT_EQ(row.closeSyncedAt, f.now);
    EXPECT_TRUE(run(f.dao().pendingMovements()).isEmpty());
    // Nothing is sent twice.
    const size_t after = f.server.calls().size();
    run(f.upload().syncPending());
    EXPECT_EQ(f.server.calls().size(), after);
}

TEST_F(CashUploadTest, AnOpeningThatFailsStopsTheRunAtItsShift) {
    const QString a = offlineShift({}, 10'000);
    const QString b = offlineShift({{CashMovementReason::deposit, 100}}, 10'100);
    const QString c = offlineShift({}, std::nullopt);
    script->set(b, 14);
    const size_t before = f.server.calls().size();
    run(f.upload().syncPending());
    // Shifts go one after another, oldest first, each finished before the next begins. The third
    // is never tried, although nothing is set against it.
    EXPECT_EQ(callsSince(before), (QStringList{"open:" + a, "close:" + a, "open:" + b}));
    EXPECT_EQ(run(f.dao().getById(b))->openSyncedAt, std::nullopt);
    EXPECT_EQ(run(f.dao().getById(c))->openSyncedAt, std::nullopt);
    // Status 14 leaves no rejection mark, which is why a plain syncPending is enough to resume
    // below.
    EXPECT_TRUE(rejectionStatuses().empty());

    // Once the server takes it, the next run goes on from there.
    script->clear();
    const size_t again = f.server.calls().size();
    run(f.upload().syncPending());
    EXPECT_EQ(callsSince(again), (QStringList{"open:" + b, "move:" + movementIds(b)[0], "close:" + b, "open:" + c}));
}

TEST_F(CashUploadTest, EachAnswerToAMovementLeavesItSentPendingOrRejected) {
    // A movement is marked rejected only for 5 and 6; after 9, 14 or 4 it stays eligible for the
    // next run.
    struct Case {
        int status;
        bool rejected;  // marked refused for good (else pending and tried again)
    } cases[] = {{9, false}, {5, true}, {6, true}, {14, false}, {4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const QString id = offlineShift({{CashMovementReason::deposit, 100}, {CashMovementReason::deposit, 200}}, 10'300);
        const QList<QString> moves = movementIds(id);
        script->set(moves[0], c.status);
        const size_t before = f.server.calls().size();
        run(f.upload().syncPending());
        // The failed movement holds back neither the next one nor the close.
        EXPECT_EQ(callsSince(before), (QStringList{"open:" + id, "move:" + moves[0], "move:" + moves[1], "close:" + id}));
        EXPECT_TRUE(run(f.dao().getById(id))->closeSyncedAt.has_value());
        // At this level pending means not sent, so a rejected movement is still listed. Only the
        // separate rejection mark tells the two apart and keeps the next run from offering it
        // again.
        const QList<LocalCashMovement> pending = run(f.dao().pendingMovementsFor(id));
        ASSERT_EQ(pending.size(), 1);
        EXPECT_EQ(pending[0].id, moves[0]);  // never marked sent
        const auto marks = rejectionStatuses();
        if (c.rejected) {
            EXPECT_EQ(marks.at("movement:" + moves[0]), c.status);
        } else {
            EXPECT_EQ(marks.count("movement:" + moves[0]), 0u);
        }

        // The next run tries a pending one again and leaves a rejected one alone.
        const size_t again = f.server.calls().size();
        run(f.upload().syncPending());
        EXPECT_EQ(callsSince(again), c.rejected ? QStringList{} : QStringList{"move:" + moves[0]});
        script->clear();
        // retryRejected has to send ordinary pending records as well as the marked ones: for 9, 14
        // and 4 there is no mark, yet nothing may be left. This also gives the next case a clean
        // start.
        run(f.upload().retryRejected());
        EXPECT_TRUE(run(f.dao().pendingMovements()).isEmpty());
        EXPECT_TRUE(rejectionStatuses().empty());
    }
}

TEST_F(CashUploadTest, EachAnswerToACloseLeavesItSentPendingOrRejectedAndOnlyAFailureStopsTheRun) {
    // The two flags are independent: 5 and 6 reject the close and let the run go on, 9 leaves it
    // pending and also goes on, while 14 and 4 leave it pending and stop the run. A movement
    // answered with 14 does not stop it.
    struct Case {
        int status;
        bool rejected;
        bool stops;
    } cases[] = {{5, true, false}, {6, true, false}, {9, false, false}, {14, false, true}, {4, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const QString x = offlineShift({}, 10'000);
        // This second shift is the probe: whether its opening is sent shows if the run went past
        // the failed close.
        const QString y = offlineShift({}, std::nullopt);
        // The opening is on the server already: only the close meets the status.
        run(f.dao().markOpenSynced(x, QStringLiteral("srv-x"), f.now));
        script->set(x, c.status);
        const size_t before = f.server.calls().size();
        run(f.upload().syncPending());
        const QStringList expected = c.stops ? QStringList{"close:" + x} : QStringList{"close:" + x, "open:" + y};
        EXPECT_EQ(callsSince(before), expected);
        EXPECT_EQ(run(f.dao().getById(x))->closeSyncedAt, std::nullopt);
        EXPECT_EQ(rejectionStatuses().count("close:" + x), c.rejected ? 1u : 0u);

        script->clear();
        run(f.upload().retryRejected());
        EXPECT_TRUE(run(f.dao().getById(x))->closeSyncedAt.has_value());
        // Leave the terminal without an open shift for the next case.
        run(f.actions().close(0, QString(), y));
        // Sends anything still unsent of the second shift; a leftover close would otherwise appear
        // among the calls expected in the next case.
        run(f.upload().syncPending());
    }
}

TEST_F(CashUploadTest, AnOpeningRefusedAsAConflictStaysLocalWithItsMovementsAndCloseUntilRetried) {
    const QString x = offlineShift({{CashMovementReason::deposit, 100}}, 10'100);
    const QString y = offlineShift({}, std::nullopt);
    // For an opening, 6 is a lasting refusal of that shift only, unlike 14, which ends the whole
    // run.
    script->set(x, 6);
    const size_t before = f.server.calls().size();
    run(f.upload().syncPending());
    // Its movement and close wait with it; the next shift goes on.
    EXPECT_EQ(callsSince(before), (QStringList{"open:" + x, "open:" + y}));
    const LocalShift row = *run(f.dao().getById(x));
    EXPECT_EQ(row.openSyncedAt, std::nullopt);
    EXPECT_EQ(row.serverId, std::nullopt);
    // Comparing the whole map proves that only the opening is marked. The movement and close were
    // never offered, so they carry no mark of their own and follow once the opening is accepted.
    EXPECT_EQ(rejectionStatuses(), (std::map<QString, qint64>{{"open:" + x, 6}}));
    const CashOutboxRejection mark = run(f.upload().rejectedRecords()).front();
    EXPECT_EQ(mark.shiftLocalId, x);
    EXPECT_EQ(mark.message, "rechazo de prueba");

    // Not offered again on its own.
    const size_t second = f.server.calls().size();
    run(f.upload().syncPending());
    EXPECT_EQ(callsSince(second), QStringList{});

    // Once the server has room for it, a retry sends all of it.
    script->clear();
    const size_t third = f.server.calls().size();
    run(f.upload().retryRejected());
    EXPECT_EQ(callsSince(third), (QStringList{"open:" + x, "move:" + movementIds(x)[0], "close:" + x}));
    EXPECT_EQ(run(f.dao().getById(x))->serverId, QStringLiteral("srv-") + x);
    EXPECT_TRUE(rejectionStatuses().empty());
}

TEST_F(CashUploadTest, OnlyWhatIsUnsentIsSent) {
    const QString id = offlineShift({}, std::nullopt);
    run(f.upload().syncPending());
    // Closed later while away: only the close goes.
    script->away = true;
    run(f.actions().close(10'000, QString(), id));
    // Lets background work finish while the server is still away, so the close is certain to be
    // unsent when the counted run starts.
    f.settle();
    script->away = false;
    const size_t before = f.server.calls().size();
    run(f.upload().syncPending());
    EXPECT_EQ(callsSince(before), QStringList{"close:" + id});

    // A movement whose shift row is gone from the terminal is never sent.
    run(f.dao().registerMovement({.id = QStringLiteral("m-orphan"),
                                  .shiftLocalId = QStringLiteral("ghost"),
                                  .kind = QStringLiteral("in"),
                                  .amountCents = 100,
                                  .reason = QStringLiteral("deposit"),
                                  .createdAt = f.now}));
    const size_t orphan = f.server.calls().size();
    run(f.upload().syncPending());
    EXPECT_EQ(f.server.calls().size(), orphan);
}

TEST_F(CashUploadTest, ACallThatOutlivesItsDeadlineLeavesTheRecordPending) {
    // The 300 ms deadline is far below the 5,000 ms delay set later, so the call ends on the
    // client's side well before the server's answer is due.
    f.c.overrideWith(shiftGrpcDatasourceProvider, [](Container& c) {
        return std::make_shared<ShiftGrpcDatasource>(c, std::chrono::milliseconds(300));
    });
    const QString id = offlineShift({}, 10'000);
    // Without the deadline the answer would arrive and mark the opening sent.
    script->openDelay = std::chrono::milliseconds(5'000);
    run(f.upload().syncPending());
    EXPECT_EQ(run(f.dao().getById(id))->openSyncedAt, std::nullopt);
    EXPECT_TRUE(rejectionStatuses().empty());
    // The opening stopped the run: the close was not tried.
    EXPECT_EQ(f.server.callCount(kCashClosePath), 0);
}

TEST_F(CashUploadTest, CallsDuringARunWaitForOneMoreRunAndNothingIsSentTwice) {
    const QString x = offlineShift({}, 10'000);
    // Holds the first opening on the wire long enough for the late shift to be written and two
    // more calls to be made while that run is active.
    script->openDelay = std::chrono::milliseconds(400);
    const size_t before = f.server.calls().size();
    const int opensBefore = f.server.callCount(kCashOpenPath);
    // The task starts working when it is called, before anything awaits it; the wait below depends
    // on that. Once the server has the opening, the first run has already chosen its shifts.
    auto first = f.upload().syncPending();
    ASSERT_TRUE(waitUntil([&] { return f.server.callCount(kCashOpenPath) > opensBefore; }));
    // Opened while the first run is on the wire, after it read which shifts have work.
    run(f.dao().open({.id = QStringLiteral("y-late"),
                      .storeId = QStringLiteral("store-1"),
                      .deviceId = QStringLiteral("dev-1"),
                      .cashierId = QStringLiteral("u1"),
                      .openedAt = f.now}));
    // Neither call may simply join the first run, which does not know the late shift. Both share
    // one follow-up run, so "open:y-late" appears once in the final list.
    auto second = f.upload().syncPending();
    auto third = f.upload().syncPending();
    // Awaited before the first task on purpose: completion of this call alone must guarantee that
    // the late shift was sent.
    run(std::move(second));
    // The second caller's shift is on the server when its call completes.
    EXPECT_TRUE(run(f.dao().getById(QStringLiteral("y-late")))->openSyncedAt.has_value());
    run(std::move(first));
    run(std::move(third));
    EXPECT_FALSE(f.upload().isRunning());
    EXPECT_EQ(callsSince(before), (QStringList{"open:" + x, "close:" + x, "open:y-late"}));
}

TEST_F(CashUploadTest, TheOutboxRunPushesTheShiftsFirst) {
    registerCashFeature(f.c);
    const QString id = offlineShift({}, 10'000);
    const size_t before = f.server.calls().size();
    // syncPending is not called here, so the run itself has to trigger the upload through what
    // registerCashFeature set up. callsSince lists only the three shift methods, so calls to other
    // services would not show.
    run(f.c.read(outboxRunnerProvider).run());
    EXPECT_EQ(callsSince(before), (QStringList{"open:" + id, "close:" + id}));
}

}  // namespace cash_upload_test

}  // namespace palvenor::test
