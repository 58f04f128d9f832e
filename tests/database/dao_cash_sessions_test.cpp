/*
 * Follows cash register shifts from opening to close, with their cash movements, their totals and
 * the outbox of records not yet sent. A shift counts as open until closeSession writes its close,
 * and it waits in the outbox until markOpenSynced and markCloseSynced record that its opening and
 * its close were sent, each on its own. Movements carry one such mark of their own. Several tests
 * insert rows out of time order or for shifts that have no row, so the expected lists show which
 * order and which filter a query applies.
 */
#include "database/app_database.h"
#include "database/daos/cash_sessions_dao.h"
#include "database/tables/local_payments_table.h"
#include "database/tables/local_sales_table.h"
#include "support/run_task.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

namespace palvenor {
namespace {

using namespace palvenor::db;

using test::run;
using test::waitUntil;

// All times lie on one fixed day, so the order of events in a test can be read from the clock
// values alone.
QDateTime cashSessionsAt(int h, int mi, int s = 0, int ms = 0) {
    return QDateTime(QDate(2026, 3, 2), QTime(h, mi, s, ms), Qt::LocalTime);
}

// Sets just the columns an opening must have. The cashier's name and the opening cash are left
// out, so the stored row shows their defaults.
LocalShiftsCompanion opening(const QString& id, const QDateTime& openedAt, const QString& device = "dev-1") {
    return {.id = id, .storeId = "store-1", .deviceId = device, .cashierId = "u-1", .openedAt = openedAt};
}

LocalCashMovementsCompanion movement(const QString& id, const QString& shiftId, const QString& kind, qint64 amount,
                                     const QDateTime& createdAt) {
    return {.id = id, .shiftLocalId = shiftId, .kind = kind, .amountCents = amount, .reason = "otro",
            .createdAt = createdAt};
}

QStringList idsOf(const QList<LocalShift>& rows) {
    QStringList out;
    for (const auto& r : rows) out.append(r.id);
    return out;
}
QStringList idsOf(const QList<LocalCashMovement>& rows) {
    QStringList out;
    for (const auto& r : rows) out.append(r.id);
    return out;
}

class CashSessionsDaoTest : public ::testing::Test {
protected:
    // Closes as a step of a larger test. ASSERT_EQ needs a function that returns void and leaves
    // only this helper on failure, so the calling test goes on.
    void close(const QString& id, const QDateTime& when, qint64 counted = 1000, qint64 expected = 1000) {
        ASSERT_EQ(run(dao.closeSession(id, when, QString("u-2"), QString("Ana"), std::nullopt, counted, expected)), 1);
    }
    // Writes straight to the sales table, and the shift id need not belong to a stored shift: the
    // totals test uses sh1 without ever opening it.
    void addSale(const QString& id, const QString& shiftId, const QString& status, qint64 total) {
        run(db.insert(localSalesTable(), LocalSalesCompanion{.id = id, .storeId = "store-1", .deviceId = "dev-1",
                                                             .shiftLocalId = shiftId, .status = status,
                                                             .totalCents = total, .createdAt = cashSessionsAt(9, 0),
                                                             .updatedAt = cashSessionsAt(9, 0)}));
    }
    void addPayment(const QString& id, const QString& saleId, const QString& method, qint64 amount,
                    qint64 change = 0) {
        run(db.insert(localPaymentsTable(), LocalPaymentsCompanion{.id = id, .saleId = saleId, .method = method,
                                                                   .amountCents = amount, .changeCents = change,
                                                                   .createdAt = cashSessionsAt(9, 0)}));
    }

    // root comes first because db takes its file path from it, and dao is a reference into db; the
    // order of these members matters.
    test::TempRoot root;
    AppDatabase db{root.file("cash.sqlite")};
    CashSessionsDao& dao = db.dao<CashSessionsDao>();
};

TEST_F(CashSessionsDaoTest, OpenStoresAnOpenUnsentShiftWithDefaults) {
    // The 750 milliseconds are there to be lost: the stored opening time is compared with 8:00:00
    // exactly.
    auto c = opening("sh1", cashSessionsAt(8, 0, 0, 750));
    // Close and sync entries are not part of an opening.
    c.closedAt = cashSessionsAt(9, 0);
    c.openSyncedAt = cashSessionsAt(9, 0);
    c.serverId = QString("srv");
    const qint64 rowId = run(dao.open(c));
    EXPECT_GT(rowId, 0);
    const auto s = run(dao.getById("sh1"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->cashierName, "");
    EXPECT_EQ(s->openingCashCents, 0);
    EXPECT_EQ(s->openedAt, cashSessionsAt(8, 0));  // whole seconds
    EXPECT_EQ(s->closedAt, std::nullopt);
    EXPECT_EQ(s->openSyncedAt, std::nullopt);
    EXPECT_EQ(s->serverId, std::nullopt);

    // A second opening with the same id is an error and does not overwrite the first.
    EXPECT_THROW(run(dao.open(opening("sh1", cashSessionsAt(8, 5)))), DatabaseError);
    try {
        run(dao.open(LocalShiftsCompanion{.id = "sh2", .storeId = "store-1"}));
        FAIL() << "opening without required columns was accepted";
    } catch (const InvalidDataError& e) {
        // store_id was given, so it is not in the list. The comparison also fixes the order of the
        // column names.
        EXPECT_EQ(e.missingColumns(), (QStringList{"device_id", "cashier_id", "opened_at"}));
    }
    EXPECT_FALSE(run(dao.getById("sh2")));
}

TEST_F(CashSessionsDaoTest, CurrentSessionIsTheNewestOpenShiftOfTheDevice) {
    EXPECT_FALSE(run(dao.currentSession("dev-1")));
    auto live = dao.watchCurrentSession("dev-1");
    // The value is an optional inside an optional: the outer one is empty until the first answer
    // arrives, the inner one is empty when the device has no open shift. Here the query has
    // answered, and the answer is none.
    ASSERT_TRUE(waitUntil([&] { return live->value().has_value(); }));
    EXPECT_FALSE(*live->value());

    // Opened last of the three, at 12:00, but on dev-2, so it must not become the current session
    // of dev-1.
    run(dao.open(opening("other", cashSessionsAt(12, 0), "dev-2")));
    run(dao.open(opening("older", cashSessionsAt(8, 0))));
    // open itself allows a second open shift on a device; openUnlessOneIsOpen is the call that
    // refuses one.
    run(dao.open(opening("newer", cashSessionsAt(9, 0))));
    EXPECT_EQ(run(dao.currentSession("dev-1"))->id, "newer");
    ASSERT_TRUE(waitUntil([&] { return *live->value() && (*live->value())->id == "newer"; }));

    // Closing the newest shift brings the older open one back as current, both in the single read
    // and in the live query.
    close("newer", cashSessionsAt(10, 0));
    EXPECT_EQ(run(dao.currentSession("dev-1"))->id, "older");
    ASSERT_TRUE(waitUntil([&] { return *live->value() && (*live->value())->id == "older"; }));
    close("older", cashSessionsAt(10, 5));
    EXPECT_FALSE(run(dao.currentSession("dev-1")));
    ASSERT_TRUE(waitUntil([&] { return !*live->value(); }));
}

TEST_F(CashSessionsDaoTest, CloseWritesTheCountOnceAndNeverReclosesAClosedShift) {
    run(dao.open(opening("sh1", cashSessionsAt(8, 0))));
    // The result is the number of rows changed. The difference is counted minus expected: 900 -
    // 950 = -50, negative when cash is short.
    EXPECT_EQ(run(dao.closeSession("sh1", cashSessionsAt(18, 0), QString("u-2"), QString("Ana"), QString("faltó sencillo"), 900,
                                   950)),
              1);
    auto s = *run(dao.getById("sh1"));
    EXPECT_EQ(s.closedAt, cashSessionsAt(18, 0));
    EXPECT_EQ(s.closedByCashierId, "u-2");
    EXPECT_EQ(s.closedByCashierName, "Ana");
    EXPECT_EQ(s.countedCashCents, 900);
    EXPECT_EQ(s.expectedCashCents, 950);
    EXPECT_EQ(s.differenceCents, -50);
    EXPECT_EQ(s.closingNotes, "faltó sencillo");
    EXPECT_EQ(s.openedAt, cashSessionsAt(8, 0));
    EXPECT_EQ(s.closeSyncedAt, std::nullopt);

    // A second close changes nothing: the first count is the one the outbox sends.
    run(dao.markCloseSynced("sh1", cashSessionsAt(18, 1)));
    // Had this call gone through, the close already marked as sent would differ from the stored
    // one. It changes 0 rows, and the sent mark from 18:01 stays.
    EXPECT_EQ(run(dao.closeSession("sh1", cashSessionsAt(19, 0), std::nullopt, std::nullopt, std::nullopt, 0, 500)), 0);
    const auto after = *run(dao.getById("sh1"));
    EXPECT_EQ(after.closedAt, cashSessionsAt(18, 0));
    EXPECT_EQ(after.countedCashCents, 900);
    EXPECT_EQ(after.closeSyncedAt, cashSessionsAt(18, 1));
    // An unknown id gives 0 as well, so the result alone does not tell a closed shift from one
    // that does not exist.
    EXPECT_EQ(run(dao.closeSession("nope", cashSessionsAt(19, 0), std::nullopt, std::nullopt, std::nullopt, 0, 0)), 0);

    // Nulls are written as NULL.
    run(dao.open(opening("sh2", cashSessionsAt(8, 0))));
    // 100 - 40 = 60, positive when there is more cash than expected.
    EXPECT_EQ(run(dao.closeSession("sh2", cashSessionsAt(18, 0), std::nullopt, std::nullopt, std::nullopt, 100, 40)), 1);
    s = *run(dao.getById("sh2"));
    EXPECT_EQ(s.closedByCashierId, std::nullopt);
    EXPECT_EQ(s.closedByCashierName, std::nullopt);
    EXPECT_EQ(s.closingNotes, std::nullopt);
    EXPECT_EQ(s.differenceCents, 60);
}

TEST_F(CashSessionsDaoTest, RecentClosedListsTheLastTwentyClosesOfTheDevice) {
    // Shifts sh00 to sh22 close one minute apart, from 2:00 to 2:22. Newest first and cut at
    // twenty, the list runs from sh22 down to sh03, and sh00 to sh02 fall off.
    for (int i = 0; i < 23; ++i) {
        const QString id = QString("sh%1").arg(i, 2, 10, QChar('0'));
        run(dao.open(opening(id, cashSessionsAt(1, i))));
        close(id, cashSessionsAt(2, i));
    }
    run(dao.open(opening("open", cashSessionsAt(3, 0))));
    run(dao.open(opening("foreign", cashSessionsAt(1, 0), "dev-2")));
    // The latest close of all, so it would head the list if the device were not checked.
    close("foreign", cashSessionsAt(23, 0));
    const auto recent = run(dao.recentClosed("dev-1"));
    ASSERT_EQ(recent.size(), 20);
    EXPECT_EQ(recent.front().id, "sh22");
    EXPECT_EQ(recent.back().id, "sh03");
    EXPECT_FALSE(idsOf(recent).contains("open"));
    EXPECT_FALSE(idsOf(recent).contains("foreign"));

    // The result does not follow the order of the arguments: sh01 opened at 1:01, sh05 at 1:05 and
    // open at 3:00. Open and closed shifts are both found, and the unknown id is skipped.
    EXPECT_EQ(idsOf(run(dao.sessionsByIds({"sh05", "sh01", "open", "missing"}))),
              (QStringList{"sh01", "sh05", "open"}));
    EXPECT_TRUE(run(dao.sessionsByIds({})).isEmpty());
}

TEST_F(CashSessionsDaoTest, OutboxListsUnsentOpeningsClosesAndMovements) {
    // sent-open: opening sent, still open. closed-unsent: closed, nothing sent.
    // closed-open-sent: opening sent, close unsent. done: everything sent.
    run(dao.open(opening("closed-unsent", cashSessionsAt(7, 0))));
    run(dao.open(opening("sent-open", cashSessionsAt(8, 0))));
    run(dao.open(opening("closed-open-sent", cashSessionsAt(6, 0))));
    run(dao.open(opening("done", cashSessionsAt(5, 0))));
    EXPECT_EQ(run(dao.markOpenSynced("sent-open", "srv-1", cashSessionsAt(8, 1))), 1);
    run(dao.markOpenSynced("closed-open-sent", "srv-2", cashSessionsAt(6, 1)));
    // The server id is stored as given, so a mark such as conflict-done also takes the opening out
    // of the outbox.
    run(dao.markOpenSynced("done", "conflict-done", cashSessionsAt(5, 1)));
    close("closed-unsent", cashSessionsAt(9, 0));
    close("closed-open-sent", cashSessionsAt(8, 30));
    close("done", cashSessionsAt(6, 0));
    run(dao.markCloseSynced("done", cashSessionsAt(6, 1)));
    // Marking an unknown shift changes 0 rows and raises no error.
    EXPECT_EQ(run(dao.markOpenSynced("missing", "srv", cashSessionsAt(9, 0))), 0);

    EXPECT_EQ(idsOf(run(dao.pendingOpen())), QStringList{"closed-unsent"});
    // A closed shift whose opening is unsent is in both lists.
    EXPECT_EQ(idsOf(run(dao.pendingClose())), (QStringList{"closed-open-sent", "closed-unsent"}));
    const auto done = *run(dao.getById("done"));
    EXPECT_EQ(done.serverId, "conflict-done");
    EXPECT_EQ(done.openSyncedAt, cashSessionsAt(5, 1));
    EXPECT_EQ(done.closeSyncedAt, cashSessionsAt(6, 1));

    // Movements: unsent ones of every shift, closed or open, oldest first; a movement of a
    // shift without a row is listed too.
    run(dao.registerMovement(movement("m3", "sent-open", "in", 300, cashSessionsAt(8, 10))));
    run(dao.registerMovement(movement("m1", "done", "out", 100, cashSessionsAt(5, 10))));
    run(dao.registerMovement(movement("m2", "ghost", "in", 200, cashSessionsAt(7, 10))));
    auto sentAlready = movement("m4", "sent-open", "out", 50, cashSessionsAt(8, 20));
    sentAlready.syncedAt = cashSessionsAt(8, 21);  // not part of a new movement
    run(dao.registerMovement(sentAlready));
    // Sorted by creation time, 5:10, 7:10, 8:10, 8:20, not by insertion. m4 is here because
    // registerMovement drops the syncedAt it was given; otherwise the movement would never be
    // sent.
    EXPECT_EQ(idsOf(run(dao.pendingMovements())), (QStringList{"m1", "m2", "m3", "m4"}));
    EXPECT_EQ(run(dao.markMovementSynced("m3", cashSessionsAt(9, 0))), 1);
    EXPECT_EQ(idsOf(run(dao.pendingMovements())), (QStringList{"m1", "m2", "m4"}));
    // m3 has been sent, so it leaves the pending list of its shift but stays in the full list that
    // follows.
    EXPECT_EQ(idsOf(run(dao.pendingMovementsFor("sent-open"))), QStringList{"m4"});
    EXPECT_EQ(idsOf(run(dao.movementsFor("sent-open"))), (QStringList{"m3", "m4"}));
    EXPECT_EQ(run(dao.movementsFor("sent-open")).front().syncedAt, cashSessionsAt(9, 0));
    EXPECT_EQ(idsOf(run(dao.movementsFor("ghost"))), QStringList{"m2"});
}

TEST_F(CashSessionsDaoTest, WatchMovementsForFollowsTheShiftsMovements) {
    run(dao.open(opening("sh1", cashSessionsAt(8, 0))));
    auto live = dao.watchMovementsFor("sh1");
    ASSERT_TRUE(waitUntil([&] { return live->value().has_value(); }));
    EXPECT_TRUE(live->value()->isEmpty());
    // The later movement goes in first, so the expected m1, m2 can only come from sorting by
    // creation time.
    run(dao.registerMovement(movement("m2", "sh1", "out", 100, cashSessionsAt(8, 20))));
    run(dao.registerMovement(movement("m1", "sh1", "in", 100, cashSessionsAt(8, 10))));
    // Belongs to another shift and must not show up in the watched list, which settles at two
    // rows.
    run(dao.registerMovement(movement("x", "sh2", "in", 100, cashSessionsAt(8, 5))));
    ASSERT_TRUE(waitUntil([&] { return live->value()->size() == 2; }));
    EXPECT_EQ(idsOf(*live->value()), (QStringList{"m1", "m2"}));
}

TEST_F(CashSessionsDaoTest, AttachSaleToSessionWritesOnlyTheShift) {
    addSale("sale-1", "sh-old", "active", 500);
    const auto before = run(db.selectOne(localSalesTable(), {.where = {eq("id", "sale-1")}}));
    EXPECT_EQ(run(dao.attachSaleToSession("sale-1", QString("sh1"))), 1);
    auto after = run(db.selectOne(localSalesTable(), {.where = {eq("id", "sale-1")}}));
    EXPECT_EQ(after.shiftLocalId, "sh1");
    // Puts the old shift back into the copy, so that comparing whole rows proves no other column
    // changed.
    after.shiftLocalId = before.shiftLocalId;
    EXPECT_EQ(after, before);  // updated_at and the rest untouched
    // A null shift detaches the sale: the column becomes NULL.
    run(dao.attachSaleToSession("sale-1", std::nullopt));
    EXPECT_EQ(run(db.selectOne(localSalesTable(), {.where = {eq("id", "sale-1")}})).shiftLocalId, std::nullopt);
    EXPECT_EQ(run(dao.attachSaleToSession("missing", QString("sh1"))), 0);
}

TEST_F(CashSessionsDaoTest, TotalsCountCompletedSalesTheirPaymentsByMethodAndTheMovements) {
    // A shift without sales or movements, here one that was never even opened, gives zeroed totals
    // and no error.
    EXPECT_EQ(run(dao.totalsFor("sh1")), CashSessionTotals{});

    // Only the two completed sales of sh1 count: 1100 + 250 = 1350. The voided 9000, the active
    // 7000 and the sale of sh2 stay out, and so do their payments below.
    addSale("done", "sh1", "completed", 1100);
    addSale("done2", "sh1", "completed", 250);
    addSale("voided", "sh1", "voided", 9000);
    addSale("open", "sh1", "active", 7000);
    addSale("elsewhere", "sh2", "completed", 5000);
    // The amount is already net of change: 800 in cash and 300 by card make up the sale total of
    // 1100. Taking off the 200 again would leave the cash short.
    addPayment("p1", "done", "cash", 800, 200);  // the change is not counted
    addPayment("p2", "done", "card_debit", 300);
    addPayment("p3", "done2", "gift_card", 250);  // no payment kind with this code
    addPayment("p4", "voided", "cash", 9000);
    addPayment("p5", "open", "cash", 7000);
    addPayment("p6", "elsewhere", "cash", 5000);
    // Money in is 500 + 250 = 750 and money out is 120. The kind adjust is in neither sum, so its
    // 999 shows nowhere in the totals.
    run(dao.registerMovement(movement("m1", "sh1", "in", 500, cashSessionsAt(8, 0))));
    run(dao.registerMovement(movement("m2", "sh1", "in", 250, cashSessionsAt(8, 1))));
    run(dao.registerMovement(movement("m3", "sh1", "out", 120, cashSessionsAt(8, 2))));
    run(dao.registerMovement(movement("m4", "sh1", "adjust", 999, cashSessionsAt(8, 3))));  // neither in nor out
    run(dao.registerMovement(movement("m5", "sh2", "out", 40, cashSessionsAt(8, 4))));
    run(dao.markMovementSynced("m2", cashSessionsAt(9, 0)));  // sent or not, it counts

    const CashSessionTotals t = run(dao.totalsFor("sh1"));
    EXPECT_EQ(t.saleCount, 2);
    EXPECT_EQ(t.salesTotalCents, 1350);
    EXPECT_EQ(t.cashInCents, 750);
    EXPECT_EQ(t.cashOutCents, 120);
    EXPECT_EQ(t.cashSalesCents, 800);
    // A method code that is not known keeps its payments in the list, with the code itself as
    // label and not treated as cash. cashSalesCents is 800, the cash method alone.
    const QList<CashMethodTotal> expected{
        {.method = "cash", .label = "Efectivo", .amountCents = 800, .isCashEquivalent = true},
        {.method = "card_debit", .label = "Tarjeta débito", .amountCents = 300, .isCashEquivalent = false},
        {.method = "gift_card", .label = "gift_card", .amountCents = 250, .isCashEquivalent = false},
    };
    EXPECT_EQ(t.methodTotals, expected);

    const CashSessionTotals other = run(dao.totalsFor("sh2"));
    EXPECT_EQ(other.saleCount, 1);
    EXPECT_EQ(other.cashSalesCents, 5000);
    EXPECT_EQ(other.cashOutCents, 40);
    EXPECT_EQ(other.cashInCents, 0);
}

TEST_F(CashSessionsDaoTest, RejectionMarksListOnlyRecordsThatAreStillUnsent) {
    run(dao.open(opening("s-1", cashSessionsAt(8, 0))));
    run(dao.registerMovement(movement("m-1", "s-1", "in", 100, cashSessionsAt(8, 5))));
    run(dao.registerMovement(movement("m-2", "s-1", "out", 50, cashSessionsAt(8, 6))));
    close("s-1", cashSessionsAt(9, 0));
    // A file that never had a mark still answers (the table is made on first use).
    EXPECT_TRUE(run(dao.rejections()).isEmpty());
    // Gives the marks different times on purpose, out of order, so the listing below shows that it
    // sorts by the time of rejection.
    const auto mark = [&](const char* kind, const QString& id, qint64 status, const QDateTime& when) {
        run(dao.markRejected({.recordKind = kind, .recordId = id, .shiftLocalId = "s-1", .statusCode = status,
                              .message = "x", .rejectedAt = when}));
    };
    mark(CashSessionsDao::kRejectedOpen, "s-1", 6, cashSessionsAt(9, 3));
    mark(CashSessionsDao::kRejectedMovement, "m-1", 5, cashSessionsAt(9, 1));
    mark(CashSessionsDao::kRejectedMovement, "m-2", 5, cashSessionsAt(9, 2));
    mark(CashSessionsDao::kRejectedClose, "s-1", 5, cashSessionsAt(9, 4));
    // Stored without complaint, since a mark does not need its record, but the listing leaves it
    // out.
    mark(CashSessionsDao::kRejectedMovement, "m-gone", 5, cashSessionsAt(9, 5));  // no such movement
    // Marking again replaces the earlier mark.
    mark(CashSessionsDao::kRejectedMovement, "m-2", 6, cashSessionsAt(9, 2));
    // A record sent since (by another road) is no longer listed.
    run(dao.markMovementSynced("m-1", cashSessionsAt(9, 6)));

    QStringList listed;
    for (const CashOutboxRejection& r : run(dao.rejections())) {
        listed << r.recordKind + ':' + r.recordId + ':' + QString::number(r.statusCode);
    }
    // m-2 at 9:02, the opening at 9:03, the close at 9:04. m-2 shows status 6 from its second
    // mark. The opening and the close of s-1 share an id and stay separate, because the kind is
    // part of what identifies a mark.
    EXPECT_EQ(listed, (QStringList{"movement:m-2:6", "open:s-1:6", "close:s-1:5"}));
    run(dao.markOpenSynced("s-1", "srv", cashSessionsAt(9, 7)));
    run(dao.markCloseSynced("s-1", cashSessionsAt(9, 7)));
    // With the shift's opening and close now sent, m-2 alone is left.
    EXPECT_EQ(run(dao.rejections()).size(), 1);
    // Five marks were still stored although one was listed: being sent hides a mark but does not
    // delete it. The second mark of m-2 replaced the first, so it adds none.
    EXPECT_EQ(run(dao.clearRejections()), 5);
    EXPECT_TRUE(run(dao.rejections()).isEmpty());
}

TEST_F(CashSessionsDaoTest, GuardedWritesRefuseASecondOpenShiftAndMovementsOutsideAnOpenShift) {
    // No value means the shift was inserted; otherwise the answer is the id of the shift already
    // open and nothing is written. The check is per device, so dev-2 may open its own.
    EXPECT_EQ(run(dao.openUnlessOneIsOpen(opening("s-1", cashSessionsAt(8, 0)))), std::nullopt);
    EXPECT_EQ(run(dao.openUnlessOneIsOpen(opening("s-2", cashSessionsAt(8, 1)))), QString("s-1"));
    EXPECT_EQ(run(dao.openUnlessOneIsOpen(opening("s-3", cashSessionsAt(8, 1), "dev-2"))), std::nullopt);
    EXPECT_EQ(idsOf(run(dao.pendingOpen())), (QStringList{"s-1", "s-3"}));

    using W = CashSessionsDao::MovementWrite;
    // Unlike registerMovement, which accepts a movement for a shift without a row, this call first
    // looks at the shift and tells a missing one from a closed one.
    EXPECT_EQ(run(dao.registerMovementOnOpenShift(movement("m-1", "s-1", "in", 100, cashSessionsAt(8, 5)))), W::inserted);
    EXPECT_EQ(run(dao.registerMovementOnOpenShift(movement("m-2", "nope", "in", 100, cashSessionsAt(8, 5)))), W::noShift);
    close("s-1", cashSessionsAt(9, 0));
    EXPECT_EQ(run(dao.registerMovementOnOpenShift(movement("m-3", "s-1", "in", 100, cashSessionsAt(9, 5)))), W::shiftClosed);
    EXPECT_EQ(idsOf(run(dao.movementsFor("s-1"))), QStringList{"m-1"});
    // Once s-1 is closed, the device may open again.
    EXPECT_EQ(run(dao.openUnlessOneIsOpen(opening("s-4", cashSessionsAt(9, 10)))), std::nullopt);
}

TEST_F(CashSessionsDaoTest, UnsentMovementsOfOneSecondKeepTheirInsertionOrder) {
    run(dao.open(opening("s-1", cashSessionsAt(8, 0))));
    // All three have the same creation time, and times are kept in whole seconds, so sorting by
    // time alone would leave their order open. The ids are out of alphabetical order to show that
    // they do not decide it.
    for (const char* id : {"m-c", "m-a", "m-b"}) run(dao.registerMovement(movement(id, "s-1", "in", 100, cashSessionsAt(8, 5))));
    EXPECT_EQ(idsOf(run(dao.pendingMovementsFor("s-1"))), (QStringList{"m-c", "m-a", "m-b"}));
}

}  // namespace
}  // namespace palvenor
