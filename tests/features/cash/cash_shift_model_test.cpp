// Cash shifts on the terminal: the shift and movement records, the commands that write them and
// the count of a shift, on a real database file.

#include "cash_fixture.h"

#include "database/daos/parameters_dao.h"
#include "features/cash/domain/cash_shift_age.h"
#include "features/cash/presentation/providers/cash_providers.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace palvenor::test {
namespace cash_shift_model_test {

// Runs the call and turns a CashSessionException into its message, so a test can compare a refusal
// with the constants of CashSessionActions. A call that returns normally yields "(no failure)", so
// a refusal that never came shows up as a readable mismatch. Exceptions of other types are not
// caught here and fail the test that made the call.
QString cashModelFailure(const std::function<void()>& call) {
    try {
        call();
    } catch (const CashSessionException& e) {
        return e.message();
    }
    return QStringLiteral("(no failure)");
}

// Counts the rows of a table, so a test can show that a refused command wrote nothing. The name is
// pasted into the SQL because a table name can't be a bound parameter; pass only a literal.
// COUNT(*) without grouping gives exactly one row even for an empty table, which is why front()
// needs no check.
qint64 cashModelCount(CashFixture& f, const char* table) {
    // The closure owns its copy of the statement, so running it doesn't depend on the table
    // pointer.
    return run(f.db().run([sql = QStringLiteral("SELECT COUNT(*) AS n FROM %1").arg(QLatin1String(table))](Db& db) {
        return db.query(sql).front().integer(u"n");
    }));
}


// The count decides first: without one the verdict is sinConteo, even when a difference of -500 is
// present. With a count, the sign of the difference chooses between faltante and sobrante, and an
// absent difference reads as zero, so 37,000 counted with none gives cuadrada.
TEST(CashEntitiesTest, TheVerdictFollowsTheCountAndTheSignOfTheDifference) {
    struct Case {
        std::optional<qint64> counted;
        std::optional<qint64> difference;
        CashDifference verdict;
    } cases[] = {
        {std::nullopt, std::nullopt, CashDifference::sinConteo},
        {std::nullopt, -500, CashDifference::sinConteo},
        {0, 0, CashDifference::cuadrada},
        {37'000, std::nullopt, CashDifference::cuadrada},
        {36'000, -1'000, CashDifference::faltante},
        {38'000, 1'000, CashDifference::sobrante},
    };
    for (const Case& c : cases) {
        CashSessionEntity s;
        s.countedCashCents = c.counted;
        s.differenceCents = c.difference;
        // In the failure text -1 marks an absent value; it plays no part in the comparison.
        EXPECT_EQ(s.difference(), c.verdict) << c.counted.value_or(-1) << " " << c.difference.value_or(-1);
    }
}

// The rows of the first table must stay in the order of kCashMovementReasons, because the loop
// pairs the two by index. The second table holds codes that match no reason.
TEST(CashEntitiesTest, ReasonsCarryTheirCodeLabelAndDirectionAndAreReadBackFromStoredCodes) {
    struct Reason {
        CashMovementReason reason;
        const char* code;
        const char* label;
        bool in;
    } reasons[] = {
        {CashMovementReason::withdrawal, "withdrawal", "Retiro a bóveda o banco", false},
        {CashMovementReason::expense, "expense", "Gasto o pago en efectivo", false},
        {CashMovementReason::refund, "refund", "Devolución a cliente", false},
        {CashMovementReason::otherOut, "other_out", "Otra salida", false},
        {CashMovementReason::deposit, "deposit", "Ingreso de efectivo o sencillo", true},
        {CashMovementReason::otherIn, "other_in", "Otra entrada", true},
    };
    // This has to stop the test on a mismatch: the loop below indexes kCashMovementReasons up to
    // the size of the local table and could run past its end.
    ASSERT_EQ(std::size(reasons), kCashMovementReasons.size());
    for (size_t i = 0; i < std::size(reasons); ++i) {
        const Reason& r = reasons[i];
        EXPECT_EQ(kCashMovementReasons[i], r.reason) << "dialog order";
        EXPECT_EQ(cashReasonCode(r.reason), QString::fromUtf8(r.code));
        EXPECT_EQ(cashReasonLabel(r.reason), QString::fromUtf8(r.label));
        EXPECT_EQ(cashReasonIsIn(r.reason), r.in);
        // The stored code wins over the stored kind.
        EXPECT_EQ(cashReasonFromCode(QString::fromUtf8(r.code), r.in ? "out" : "in"), r.reason);
    }
    // With an unknown code the stored kind picks the fallback: "in" gives otherIn, while "out" and
    // an empty kind give otherOut. Matching is case-sensitive, so "Deposit" with "in" becomes
    // otherIn and not deposit.
    struct Stored {
        const char* code;
        const char* kind;
        CashMovementReason reason;
    } unknown[] = {
        {"tip", "in", CashMovementReason::otherIn},
        {"tip", "out", CashMovementReason::otherOut},
        {"tip", "", CashMovementReason::otherOut},
        {"Deposit", "in", CashMovementReason::otherIn},
        {"", "out", CashMovementReason::otherOut},
    };
    for (const Stored& s : unknown) {
        EXPECT_EQ(cashReasonFromCode(QString::fromUtf8(s.code), QString::fromUtf8(s.kind)), s.reason) << s.code;
    }
}

// A shift is stale once it is open and at least 24 hours have elapsed since its opening. The limit
// is inclusive: 86,399 seconds is not stale, 86,400 is. A closed shift is not stale at 30 hours,
// and a clock 48 hours behind the opening doesn't make one stale either.
TEST(CashEntitiesTest, AShiftOpenForADayIsStaleByTheClockGiven) {
    // Santiago left daylight saving time on 2026-04-05 at 00:00 (clocks back to 23:00).
    const QTimeZone santiago("America/Santiago");
    const QDateTime opened(QDate(2026, 4, 4), QTime(9, 0), santiago);
    struct Case {
        const char* what;
        bool open;
        qint64 secondsLater;
        bool stale;
    } cases[] = {
        {"just opened", true, 0, false},
        {"23 h 59 min", true, 23 * 3600 + 59 * 60, false},
        {"23 h 59 min 59 s", true, 24 * 3600 - 1, false},
        {"24 h", true, 24 * 3600, true},
        {"30 h", true, 30 * 3600, true},
        {"closed after 30 h", false, 30 * 3600, false},
        {"the terminal's clock behind the opening", true, -48 * 3600, false},
    };
    for (const Case& c : cases) {
        // addSecs moves by elapsed seconds, so the cases keep their meaning although the clock
        // change falls within the first day.
        const QDateTime now = opened.addSecs(c.secondsLater);
        EXPECT_EQ(cashShiftIsStale(c.open, opened, now), c.stale) << c.what;
    }
    // Across the change the wall clock shows 9:00 again after 25 h: elapsed time decides.
    const QDateTime sameWallTime(QDate(2026, 4, 5), QTime(8, 30), santiago);
    // 9:00 on the 4th is 12:00 UTC and 8:30 on the 5th is 12:30 UTC, because the offset goes from
    // -3 to -4 hours in between. That makes 88,200 seconds, past the limit, although the wall
    // clock suggests less than a day.
    EXPECT_EQ(opened.secsTo(sameWallTime), 24 * 3600 + 30 * 60);
    EXPECT_TRUE(cashShiftIsStale(true, opened, sameWallTime)) << "23 h 30 by the wall clock, 24 h 30 elapsed";
    EXPECT_FALSE(cashShiftIsStale(true, QDateTime(), sameWallTime)) << "no opening time";
}

// Checks both the entity that open() returns and the row it left in the database, since each
// carries fields the other is not checked for here.
TEST(CashShiftActionsTest, OpeningWritesTheTerminalsShiftWithTheUserAndTheTrimmedNote) {
    CashFixture f;
    f.signIn();
    f.registerDevice();
    const CashSessionEntity opened = run(f.actions().open(QStringLiteral("  fondo del día  "), 10'000));
    EXPECT_EQ(opened.deviceId, "dev-1");
    EXPECT_EQ(opened.cashierName, "Ana");
    EXPECT_EQ(opened.openingCashCents, 10'000);
    EXPECT_EQ(opened.openingNotes, QStringLiteral("fondo del día"));
    EXPECT_EQ(opened.openedAt, f.now);
    EXPECT_TRUE(opened.isOpen());
    EXPECT_EQ(opened.difference(), CashDifference::sinConteo);

    const LocalShift row = *run(f.dao().getById(opened.id));
    EXPECT_EQ(row.storeId, "store-1");
    EXPECT_EQ(row.cashierId, "u1");
    // A new shift has no server id and no sync times, and nothing that belongs to a close.
    EXPECT_FALSE(row.serverId || row.openSyncedAt || row.closeSyncedAt || row.closedAt || row.countedCashCents);
    EXPECT_EQ(run(f.actions().currentSessionId(QStringLiteral("dev-1"))), opened.id);
    // The open shift is looked up by device, so another terminal doesn't see this one.
    EXPECT_EQ(run(f.actions().currentSessionId(QStringLiteral("dev-2"))), std::nullopt);
}

// Only the device is registered here; a signed-in user is not a condition for opening, moving cash
// or closing. The absent user is stored in two ways: as empty strings for the cashier of the
// shift, but as no value for the cashier of a movement and for the name of whoever closed it.
TEST(CashShiftActionsTest, NotesOfBlanksAreStoredAsNoneAndNobodySignedInLeavesTheCashierEmpty) {
    CashFixture f;
    f.registerDevice();
    const CashSessionEntity opened = run(f.actions().open(QStringLiteral("   "), 0));
    EXPECT_EQ(opened.openingNotes, std::nullopt);
    EXPECT_EQ(opened.cashierName, "");
    EXPECT_EQ(run(f.dao().getById(opened.id))->cashierId, "");

    run(f.actions().registerMovement(500, QStringLiteral("\t"), CashMovementReason::deposit, opened.id));
    const LocalCashMovement m = run(f.dao().movementsFor(opened.id)).front();
    EXPECT_EQ(m.notes, std::nullopt);
    EXPECT_EQ(m.cashierId, std::nullopt);
    EXPECT_EQ(m.cashierName, std::nullopt);

    // The float is 0 and the deposit 500, so a count of 500 matches what is expected.
    const CashCloseResult closed = run(f.actions().close(500, QStringLiteral(" cuadra "), opened.id));
    EXPECT_EQ(closed.session.closingNotes, QStringLiteral("cuadra"));
    EXPECT_EQ(closed.session.closedByCashierName, std::nullopt);
}

TEST(CashShiftActionsTest, OpeningIsRefusedWithoutTerminalWithANegativeFloatAndWhileAShiftIsOpen) {
    CashFixture f;
    f.signIn();
    EXPECT_EQ(cashModelFailure([&] { run(f.actions().open(QString(), 1'000)); }), CashSessionActions::kNoDevice);
    f.registerDevice();
    EXPECT_EQ(cashModelFailure([&] { run(f.actions().open(QString(), -1)); }), CashSessionActions::kNegativeFloat);
    // Both refusals came before anything was written.
    EXPECT_EQ(cashModelCount(f, "local_shifts"), 0);

    const CashSessionEntity first = run(f.actions().open(QString(), 1'000));
    EXPECT_EQ(cashModelFailure([&] { run(f.actions().open(QString(), 2'000)); }), CashSessionActions::kAlreadyOpen);
    EXPECT_EQ(cashModelCount(f, "local_shifts"), 1);

    // Two openings started together: one shift, one refusal.
    run(f.actions().close(1'000, QString(), first.id));
    // Both calls are made before either is waited for. Which one wins is left open, so the test
    // joins the two outcomes with a bar and looks for exactly one refusal in the result.
    auto a = f.actions().open(QStringLiteral("a"), 100);
    auto b = f.actions().open(QStringLiteral("b"), 200);
    const QString failures = cashModelFailure([&] { run(std::move(a)); }) + u'|' +
                             cashModelFailure([&] { run(std::move(b)); });
    EXPECT_EQ(failures.count(CashSessionActions::kAlreadyOpen), 1) << failures.toStdString();
    // The shift closed above plus the one winner of the pair.
    EXPECT_EQ(cashModelCount(f, "local_shifts"), 2);
}

TEST(CashShiftActionsTest, MovementsAreRefusedBelowOneCentAndOutsideAnOpenShift) {
    CashFixture f;
    f.signIn();
    f.registerDevice();
    const CashSessionEntity s = run(f.actions().open(QString(), 0));
    // The smallest amount is one cent. The direction comes from the reason, so an expense is
    // entered as a positive amount and -5 is refused like 0.
    EXPECT_EQ(cashModelFailure([&] { run(f.actions().registerMovement(0, QString(), CashMovementReason::deposit, s.id)); }),
              CashSessionActions::kMovementAmount);
    EXPECT_EQ(cashModelFailure([&] { run(f.actions().registerMovement(-5, QString(), CashMovementReason::expense, s.id)); }),
              CashSessionActions::kMovementAmount);
    EXPECT_EQ(cashModelFailure(
                  [&] { run(f.actions().registerMovement(100, QString(), CashMovementReason::deposit, QStringLiteral("nope"))); }),
              CashSessionActions::kNoSession);

    run(f.actions().registerMovement(2'500, QStringLiteral(" sencillo "), CashMovementReason::deposit, s.id));
    // Moving the clock gives the two movements different times, which fixes their order in the
    // list and lets createdAt be checked against f.now.
    f.advance(60);
    run(f.actions().registerMovement(700, QString(), CashMovementReason::expense, s.id));
    const QList<LocalCashMovement> rows = run(f.dao().movementsFor(s.id));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].kind, "in");
    EXPECT_EQ(rows[0].reason, "deposit");
    EXPECT_EQ(rows[0].amountCents, 2'500);
    EXPECT_EQ(rows[0].notes, QStringLiteral("sencillo"));
    EXPECT_EQ(rows[0].cashierId, QStringLiteral("u1"));
    EXPECT_EQ(rows[0].cashierName, QStringLiteral("Ana"));
    EXPECT_EQ(rows[1].kind, "out");
    EXPECT_EQ(rows[1].reason, "expense");
    EXPECT_EQ(rows[1].createdAt, f.now);

    // The expected cash is 2,500 - 700 = 1,800, yet a count of 0 is accepted: a difference is
    // recorded and doesn't prevent the close.
    run(f.actions().close(0, QString(), s.id));
    EXPECT_EQ(cashModelFailure([&] { run(f.actions().registerMovement(100, QString(), CashMovementReason::deposit, s.id)); }),
              CashSessionActions::kAlreadyClosed);
    // Only the two accepted movements are there; none of the four refused ones left a row.
    EXPECT_EQ(cashModelCount(f, "local_cash_movements"), 2);
}

TEST(CashShiftActionsTest, CloseIsRefusedForAMissingOrClosedShiftAndForANegativeCount) {
    CashFixture f;
    f.signIn();
    f.registerDevice();
    EXPECT_EQ(cashModelFailure([&] { run(f.actions().close(0, QString(), QStringLiteral("nope"))); }),
              CashSessionActions::kNoSession);
    const CashSessionEntity s = run(f.actions().open(QString(), 1'000));
    EXPECT_EQ(cashModelFailure([&] { run(f.actions().close(-1, QString(), s.id)); }), CashSessionActions::kNegativeCount);
    // A refused count must leave the shift open, so that it can still be closed with a proper one.
    EXPECT_TRUE(run(f.dao().getById(s.id))->closedAt == std::nullopt);

    // With no sales or movements the expected cash is just the float: 900 - 1,000 = -100.
    const CashCloseResult first = run(f.actions().close(900, QString(), s.id));
    EXPECT_EQ(first.session.countedCashCents, 900);
    EXPECT_EQ(first.session.expectedCashCents, 1'000);
    EXPECT_EQ(first.session.differenceCents, -100);
    EXPECT_EQ(first.session.closedByCashierName, QStringLiteral("Ana"));
    EXPECT_EQ(first.session.closedAt, f.now);
    // A second count would overwrite the one that may already be on the server.
    EXPECT_EQ(cashModelFailure([&] { run(f.actions().close(1'000, QString(), s.id)); }), CashSessionActions::kAlreadyClosed);
    EXPECT_EQ(run(f.dao().getById(s.id))->countedCashCents, 900);
}

TEST(CashShiftActionsTest, TheCountTakesCashOfCompletedSalesAndMovements) {
    // Opening 10,000; cash sales 25,000; one in of 5,000 and one out of 3,000: 37,000 expected.
    struct Case {
        qint64 counted;
        qint64 difference;
        CashDifference verdict;
    } cases[] = {
        {37'000, 0, CashDifference::cuadrada},
        {36'000, -1'000, CashDifference::faltante},
        {38'000, 1'000, CashDifference::sobrante},
        {0, -37'000, CashDifference::faltante},
    };
    // Each case needs its own fixture, because a shift can be closed only once and the sale ids
    // repeat.
    for (const Case& c : cases) {
        CashFixture f;
        f.signIn();
        f.registerDevice();
        const CashSessionEntity s = run(f.actions().open(QString(), 10'000));
        f.addSale("s1", s.id, "completed", 20'000, {{"cash", 20'000}});
        // A split payment: only the 5,000 in cash goes into the cash sales, which become 20,000 +
        // 5,000 = 25,000, while the full 8,000 goes into the sales total.
        f.addSale("s2", s.id, "completed", 8'000, {{"cash", 5'000}, {"card_debit", 3'000}});
        f.addSale("s3", s.id, "completed", 2'000, {{"gift_card", 2'000}});  // a kind the table lacks
        // The active and voided sales would add 16,000 in cash if status were ignored; neither
        // reaches the sale count, the total or the expected cash.
        f.addSale("s4", s.id, "active", 7'000, {{"cash", 7'000}});
        f.addSale("s5", s.id, "voided", 9'000, {{"cash", 9'000}});
        run(f.actions().registerMovement(5'000, QString(), CashMovementReason::deposit, s.id));
        run(f.actions().registerMovement(3'000, QString(), CashMovementReason::withdrawal, s.id));

        const CashCloseResult closed = run(f.actions().close(c.counted, QString(), s.id));
        const CashArqueo& a = closed.arqueo;
        EXPECT_EQ(a.openingCashCents, 10'000);
        EXPECT_EQ(a.cashSalesCents, 25'000);
        EXPECT_EQ(a.cashInCents, 5'000);
        EXPECT_EQ(a.cashOutCents, 3'000);
        EXPECT_EQ(a.saleCount, 3);
        // 20,000 + 8,000 + 2,000 from the three completed sales, whatever the means of payment.
        EXPECT_EQ(a.salesTotalCents, 30'000);
        // 10,000 + 25,000 + 5,000 - 3,000. The count has no part in it; the difference is the
        // count minus this figure, so counting 0 gives -37,000.
        EXPECT_EQ(a.expectedCashCents(), 37'000);
        // The flag marks the cash line. A payment kind without a label is listed under its raw
        // code, so its amount still shows.
        EXPECT_EQ(a.methods, (QList<CashMethodLine>{{"Efectivo", 25'000, true},
                                                    {"Tarjeta débito", 3'000, false},
                                                    {"gift_card", 2'000, false}}));
        EXPECT_EQ(closed.session.expectedCashCents, 37'000);
        EXPECT_EQ(closed.session.differenceCents, c.difference);
        EXPECT_EQ(closed.session.difference(), c.verdict);
        // The history's count of the shift is the same.
        auto held = f.c.read(cashArqueoProvider, s.id);
        EXPECT_EQ(run(held->loaded()), a);
    }
}

TEST(CashShiftProvidersTest, TheCurrentShiftFollowsTheTerminalsOpenShift) {
    CashFixture f;
    CurrentCashSessionNotifier& current = f.c.read(currentCashSessionProvider);
    EXPECT_TRUE(current.state().isLoading());
    // No device record: none.
    EXPECT_EQ(run(current.loaded()), std::nullopt);
    EXPECT_TRUE(run(readClosedCashSessions(f.c)->loaded()).isEmpty());

    f.registerDevice();
    const CashSessionEntity s = run(f.actions().open(QStringLiteral("x"), 1'000));
    // The notifier catches up with the database some time after open() has returned, so the test
    // polls. The optional is tested before its id is read, as it may still be empty.
    ASSERT_TRUE(waitUntil([&] { return current.current() && current.current()->id == s.id; }));
    run(f.actions().close(1'000, QString(), s.id));
    ASSERT_TRUE(waitUntil([&] { return !current.current().has_value(); }));
    // Without this step both shifts could close at the same instant, and the order of the closed
    // list would prove nothing.
    f.advance(3600);
    const CashSessionEntity s2 = run(f.actions().open(QString(), 0));
    f.advance(60);
    run(f.actions().close(0, QString(), s2.id));
    // Latest close first.
    const QList<CashSessionEntity> closed = run(readClosedCashSessions(f.c)->loaded());
    ASSERT_EQ(closed.size(), 2);
    EXPECT_EQ(closed[0].id, s2.id);
    EXPECT_EQ(closed[1].id, s.id);
    // An unknown shift counts as nothing.
    EXPECT_EQ(run(f.c.read(cashArqueoProvider, QStringLiteral("nope"))->loaded()), CashArqueo{});
}

// Follows the block through its inputs: required with no shift, shift opened, shift closed,
// requirement gone. Each change reaches the notifier with a delay, hence the waits.
TEST(CashShiftProvidersTest, ChargingIsBlockedOnlyWhenAShiftIsRequiredAndNoneHasLoaded) {
    CashFixture f;
    f.registerDevice();
    run(f.db().dao<ParametersDao>().replaceFromRemote(
        {.blindCashCount = false, .commitmentNotifyDaysBefore = 3, .defaultLeaseSize = 100, .requireOpenShift = true}));
    CashBlocksChargeNotifier& blocks = f.c.read(cashBlocksChargeProvider);
    // Nothing has loaded yet: not blocked.
    EXPECT_FALSE(blocks.state());
    ASSERT_TRUE(waitUntil([&] { return blocks.state(); }));
    EXPECT_EQ(f.c.read(cashParametersProvider).current(), (CashParameters{.blindCashCount = false, .requireOpenShift = true}));

    const CashSessionEntity s = run(f.actions().open(QString(), 0));
    ASSERT_TRUE(waitUntil([&] { return !blocks.state(); }));
    run(f.actions().close(0, QString(), s.id));
    ASSERT_TRUE(waitUntil([&] { return blocks.state(); }));
    // Without the parameters row the defaults stand: no shift required.
    run(f.db().run([](Db& db) { return db.execute(QStringLiteral("DELETE FROM parameters"), {}, {QStringLiteral("parameters")}); }));
    // The parameters are waited for first, as the block depends on them. No shift is open at this
    // point, so charging is free only because the default doesn't require one.
    ASSERT_TRUE(waitUntil([&] { return f.c.read(cashParametersProvider).current() == CashParameters{}; }));
    EXPECT_FALSE(blocks.state());
}

TEST(CashShiftProvidersTest, MovementsAreListedOldestFirstWithTheirReasonReadBack) {
    CashFixture f;
    f.registerDevice();
    const CashSessionEntity s = run(f.actions().open(QString(), 0));
    auto movements = f.c.read(cashMovementsProvider, s.id);
    ASSERT_TRUE(waitUntil([&] { return movements->state().hasValue(); }));
    EXPECT_TRUE(movements->state().value().isEmpty());
    run(f.actions().registerMovement(1'000, QStringLiteral("n"), CashMovementReason::refund, s.id));
    f.advance(5);
    // Written through the DAO because the command takes a CashMovementReason and so can't store an
    // unknown code such as "tip". On reading, its kind "in" turns it into otherIn.
    run(f.dao().registerMovement({.id = QStringLiteral("m-odd"),
                                  .shiftLocalId = s.id,
                                  .kind = QStringLiteral("in"),
                                  .amountCents = 300,
                                  .reason = QStringLiteral("tip"),
                                  .createdAt = f.now}));
    ASSERT_TRUE(waitUntil([&] { return movements->state().value().size() == 2; }));
    // The refund comes first, being five seconds older. Both amounts are positive; the reason
    // alone tells which one left the drawer.
    EXPECT_EQ(movements->state().value(),
              (QList<CashMovementEntity>{{CashMovementReason::refund, 1'000, QStringLiteral("n")},
                                         {CashMovementReason::otherIn, 300, std::nullopt}}));
}

}  // namespace cash_shift_model_test

}  // namespace palvenor::test
