/*
 * Checks how SiiFolioDao hands out numbers from blocks, where a block covers leaseStart to
 * leaseEnd inclusive and nextNum is the next number to give. Blocks enter through saveLease or
 * saveRestoredLease, assignNextFolio takes a number and moves nextNum on, and normalizeActiveFlags
 * puts the active flags in order. A block is used up once nextNum is leaseEnd + 1. The tests read
 * the table directly to see what a call left behind, and use a trigger or raw SQL for failures and
 * damaged rows that the DAO itself would not produce.
 */
#include "database/app_database.h"
#include "database/daos/sii_folio_dao.h"
#include "support/run_task.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <set>

namespace palvenor {
namespace {

using namespace palvenor::db;

using test::run;

const QString kProd = QStringLiteral("production");
const QString kDev = QStringLiteral("development");

// A lease carries no next folio; the DAO decides it. The CAF text is built from the id, so an
// expected "caf-b2" also proves which block a folio came from.
SiiFolioDao::Lease lease(const QString& id, qint64 start, qint64 end, bool active = true, qint64 code = 39,
                         const QString& env = kProd) {
    return {.id = id, .dteCode = code, .leaseStart = start, .leaseEnd = end, .cafB64 = "caf-" + id,
            .environment = env, .active = active};
}

// Carries the next folio but no active flag, which follows from the numbers: for 1 to 10 a next
// folio of 10 is stored as active, 11 as inactive.
SiiFolioDao::RestoredLease restored(const QString& id, qint64 start, qint64 end, qint64 next, qint64 code = 39,
                                    const QString& env = kProd) {
    return {.id = id, .dteCode = code, .leaseStart = start, .leaseEnd = end, .nextNum = next, .cafB64 = "caf-" + id,
            .environment = env};
}

class SiiFolioDaoTest : public ::testing::Test {
protected:
    // Reads through the table rather than the DAO, so inactive and used-up blocks are visible too.
    // selectOne throws when the id is not there.
    SiiFolioLease block(const QString& id) {
        return run(db.selectOne(siiFolioLeasesTable(), {.where = {eq("id", id)}}));
    }
    // Makes every update of the matching rows fail, to break a change in its middle.
    void failUpdatesWhere(const QString& condition) {
        // The condition is pasted into WHEN, where OLD is the row before its change. The trigger
        // lives in the schema and has a fixed name, so allowUpdates must drop it before another
        // one can be made.
        run(db.execute(QStringLiteral("CREATE TRIGGER fail_update BEFORE UPDATE ON sii_folio_leases WHEN %1 "
                                      "BEGIN SELECT RAISE(ABORT, 'forced failure'); END")
                           .arg(condition)));
    }
    void allowUpdates() { run(db.execute(QStringLiteral("DROP TRIGGER fail_update"))); }

    test::TempRoot root;
    AppDatabase db{root.file("folios.sqlite")};
    SiiFolioDao& dao = db.dao<SiiFolioDao>();
};

TEST_F(SiiFolioDaoTest, SaveLeaseStoresTheBlockAtItsFirstFolio) {
    // Taken in whole seconds because createdAt is stored that way; a start time with milliseconds
    // could come out later than the stored value.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    run(dao.saveLease(lease("b1", 1, 100, false)));
    const auto b = block("b1");
    EXPECT_EQ(b.nextNum, 1);
    EXPECT_EQ(b.leaseEnd, 100);
    EXPECT_EQ(b.cafB64, "caf-b1");
    EXPECT_FALSE(b.active);
    EXPECT_EQ(b.environment, "production");
    EXPECT_GE(b.createdAt.toSecsSinceEpoch(), before);
    // QJsonObject returns its keys sorted, so the expected list is alphabetical and not in column
    // order.
    EXPECT_EQ(siiFolioLeasesTable().toJson(b).keys(),
              (QStringList{"active", "cafB64", "createdAt", "dteCode", "environment", "id", "leaseEnd", "leaseStart",
                           "nextNum"}));
}

TEST_F(SiiFolioDaoTest, TheBlockInUseHasFoliosTheLowestStartAndTheRequestedCodeAndEnvironment) {
    // An empty table is a normal answer, not an error: no block, a count of zero and no folio.
    EXPECT_FALSE(run(dao.activeLease(39, kProd)));
    EXPECT_EQ(run(dao.blocksWithFoliosCount(39, kProd)), 0);
    EXPECT_FALSE(run(dao.assignNextFolio(39, kProd)));

    // The first two blocks start lowest but differ in environment or code, so only those filters
    // keep them out. "used" matches both, so only its next folio of 11 excludes it.
    run(dao.saveLease(lease("dev", 1, 10, true, 39, kDev)));
    run(dao.saveLease(lease("factura", 1, 10, true, 33)));
    run(dao.saveLease(lease("used", 1, 10)));
    run(dao.saveRestoredLease(restored("used", 1, 10, 11)));  // used up: never chosen
    EXPECT_FALSE(block("used").active);
    run(dao.saveLease(lease("active", 201, 300, true)));
    run(dao.saveLease(lease("inactive", 101, 200, false)));

    // The start decides, not the active flag: 101 comes before 201 although that block is
    // inactive. The count of 2 is made of these two blocks.
    EXPECT_EQ(run(dao.activeLease(39, kProd))->id, "inactive");
    EXPECT_EQ(run(dao.blocksWithFoliosCount(39, kProd)), 2);
    EXPECT_EQ(run(dao.blocksWithFoliosCount(39, kDev)), 1);
    EXPECT_EQ(run(dao.blocksWithFoliosCount(61, kProd)), 0);

    // The lower inactive block is used first and becomes active itself.
    EXPECT_EQ(run(dao.assignNextFolio(39, kProd)), (AssignedFolio{101, "caf-inactive"}));
    EXPECT_TRUE(block("inactive").active);
    // An assignment activates the block it uses but does not clear the flag of another block that
    // still has folios. Two active blocks may therefore exist until normalizeActiveFlags runs.
    EXPECT_TRUE(block("active").active);
    EXPECT_EQ(block("inactive").nextNum, 102);
    EXPECT_EQ(block("dev").nextNum, 1);
    EXPECT_EQ(block("factura").nextNum, 1);
    EXPECT_EQ(run(dao.assignNextFolio(33, kProd)), (AssignedFolio{1, "caf-factura"}));
    EXPECT_EQ(run(dao.assignNextFolio(39, kDev)), (AssignedFolio{1, "caf-dev"}));
}

TEST_F(SiiFolioDaoTest, TheLastFolioOfABlockHandsOverToTheNextBlock) {
    // The next folio equals the end of the block, so exactly one is left and the block is still
    // active.
    run(dao.saveRestoredLease(restored("b1", 1, 100, 100)));
    run(dao.saveLease(lease("b2", 101, 200, false)));
    EXPECT_TRUE(block("b1").active);

    // This one call does three things: it hands out 100, leaves b1 inactive at 101, and activates
    // b2 before b2 has given any folio.
    EXPECT_EQ(run(dao.assignNextFolio(39, kProd)), (AssignedFolio{100, "caf-b1"}));
    EXPECT_EQ(block("b1").nextNum, 101);
    EXPECT_FALSE(block("b1").active);
    EXPECT_TRUE(block("b2").active);
    EXPECT_EQ(run(dao.assignNextFolio(39, kProd)), (AssignedFolio{101, "caf-b2"}));

    // After the last folio of the last block: nothing, and nothing written.
    run(dao.saveRestoredLease(restored("b2", 101, 200, 200)));
    EXPECT_EQ(run(dao.assignNextFolio(39, kProd)), (AssignedFolio{200, "caf-b2"}));
    const auto b2 = block("b2");
    EXPECT_EQ(b2.nextNum, 201);
    EXPECT_FALSE(b2.active);
    EXPECT_FALSE(run(dao.assignNextFolio(39, kProd)));
    // Compares the whole row, so a change to any column by the call that found nothing would show.
    EXPECT_EQ(block("b2"), b2);
    EXPECT_FALSE(run(dao.activeLease(39, kProd)));
}

TEST_F(SiiFolioDaoTest, SavingOrRestoringABlockNeverMovesItsNextFolioBack) {
    run(dao.saveLease(lease("b1", 1, 10)));
    // Takes folios 1 to 4, so the block stands at 5 when the cases begin.
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(run(dao.assignNextFolio(39, kProd))->folio, i);

    struct Case {
        const char* name;
        // Kept as a function because a QCoro task starts as soon as it is created. Tasks stored in
        // the table would all be issued before the first check.
        std::function<QCoro::Task<void>()> save;
        qint64 next;
        bool active;
    };
    // The cases build on each other and must stay in this order. The stored next folio is the
    // larger of the old and the offered one: 2 against 5 stays 5, 8 against 5 gives 8, and a new
    // lease offers its start, 1. The flag follows the request while folios are left; at 11 the
    // block stays inactive even if the lease asks for active.
    const std::vector<Case> cases = {
        {"leased again", [&] { return dao.saveLease(lease("b1", 1, 10)); }, 5, true},
        {"leased again as inactive", [&] { return dao.saveLease(lease("b1", 1, 10, false)); }, 5, false},
        {"restored behind", [&] { return dao.saveRestoredLease(restored("b1", 1, 10, 2)); }, 5, true},
        {"restored ahead", [&] { return dao.saveRestoredLease(restored("b1", 1, 10, 8)); }, 8, true},
        {"leased again after moving ahead", [&] { return dao.saveLease(lease("b1", 1, 10)); }, 8, true},
        {"restored as used up", [&] { return dao.saveRestoredLease(restored("b1", 1, 10, 11)); }, 11, false},
        {"leased again when used up", [&] { return dao.saveLease(lease("b1", 1, 10, true)); }, 11, false},
    };
    for (const auto& c : cases) {
        run(c.save());
        const auto b = block("b1");
        EXPECT_EQ(b.nextNum, c.next) << c.name;
        EXPECT_EQ(b.active, c.active) << c.name;
    }
    EXPECT_FALSE(run(dao.assignNextFolio(39, kProd)));
}

TEST_F(SiiFolioDaoTest, CallsIssuedTogetherGetDistinctFolios) {
    // Twenty calls need both blocks: 7 folios come from b1 and 13 from b2, which ends at 20 with
    // its next folio at 21.
    run(dao.saveLease(lease("b1", 1, 7)));
    run(dao.saveLease(lease("b2", 8, 30, false)));
    // Every task is started (and its work queued) before any is awaited; a re-lease of the
    // first block lands in the middle of them.
    std::vector<QCoro::Task<std::optional<AssignedFolio>>> tasks;
    for (int i = 0; i < 10; ++i) tasks.push_back(dao.assignNextFolio(39, kProd));
    // With the work done in issue order, the first ten calls have used up b1 and taken 8 to 10
    // from b2. A save that set b1 back to its start would make the next call give out 1 again.
    auto relese = dao.saveLease(lease("b1", 1, 7));
    for (int i = 0; i < 10; ++i) tasks.push_back(dao.assignNextFolio(39, kProd));
    run(std::move(relese));

    std::set<qint64> folios;
    for (auto& t : tasks) {
        const auto f = run(std::move(t));
        ASSERT_TRUE(f);
        // The set refuses a number it already holds. Twenty distinct numbers with 1 as the lowest
        // and 20 as the highest also leave no room for a gap.
        EXPECT_TRUE(folios.insert(f->folio).second) << "folio " << f->folio << " handed out twice";
    }
    EXPECT_EQ(folios.size(), 20u);
    EXPECT_EQ(*folios.begin(), 1);
    EXPECT_EQ(*folios.rbegin(), 20);
    EXPECT_EQ(block("b1").nextNum, 8);
    EXPECT_EQ(block("b2").nextNum, 21);
}

TEST_F(SiiFolioDaoTest, AFailedAssignmentConsumesNoFolioAndChangesNoFlag) {
    // With one folio left in b1, a single assignment has to write both blocks, which gives the
    // failure a place between the two writes.
    run(dao.saveRestoredLease(restored("b1", 1, 10, 10)));
    run(dao.saveLease(lease("b2", 11, 20, false)));
    // The block's advance has run when the activation of the next block fails.
    failUpdatesWhere("OLD.id = 'b2'");
    // The advance of b1 must be undone together with the failed activation. Otherwise folio 10
    // would be lost; instead the retry below hands it out.
    EXPECT_THROW(run(dao.assignNextFolio(39, kProd)), DatabaseError);
    EXPECT_EQ(block("b1").nextNum, 10);
    EXPECT_TRUE(block("b1").active);
    EXPECT_FALSE(block("b2").active);

    allowUpdates();
    EXPECT_EQ(run(dao.assignNextFolio(39, kProd))->folio, 10);
    EXPECT_TRUE(block("b2").active);
}

TEST_F(SiiFolioDaoTest, NormalizeLeavesOnlyTheBlockInUseActivePerCodeAndEnvironment) {
    // Code 39 in production gets a used-up block, an inactive one with folios and an active one
    // that starts later. Only the middle one, a-keep, may end up active, since it has the lowest
    // start among those with folios.
    run(dao.saveLease(lease("a-used", 1, 10, true)));
    run(dao.saveRestoredLease(restored("a-used", 1, 10, 11)));
    run(dao.saveLease(lease("a-keep", 11, 20, false)));
    run(dao.saveLease(lease("a-later", 21, 30, true)));
    run(dao.saveLease(lease("dev-keep", 1, 10, false, 39, kDev)));
    run(dao.saveLease(lease("f-used1", 1, 5, true, 33)));
    run(dao.saveRestoredLease(restored("f-used1", 1, 5, 6, 33)));
    run(dao.saveLease(lease("f-used2", 6, 9, true, 33)));
    // Forced active while used up, as an edited table could hold it.
    run(db.execute(QStringLiteral("UPDATE sii_folio_leases SET active = 1, next_num = 10 WHERE id IN ('f-used1', "
                                  "'f-used2')"),
                   {}, {"sii_folio_leases"}));

    run(dao.normalizeActiveFlags());
    const std::map<QString, bool> expected = {{"a-used", false}, {"a-keep", true},  {"a-later", false},
                                              {"dev-keep", true}, {"f-used1", false}, {"f-used2", false}};
    for (const auto& [id, active] : expected) EXPECT_EQ(block(id).active, active) << id.toStdString();

    // Already normalised: nothing is written (any update would fail here).
    failUpdatesWhere("1");
    run(dao.normalizeActiveFlags());
    allowUpdates();
}

TEST_F(SiiFolioDaoTest, NormalizeIsAllOrNothing) {
    run(dao.saveLease(lease("a1", 1, 10, false)));
    run(dao.saveLease(lease("a2", 11, 20, true)));
    run(dao.saveLease(lease("a3", 21, 30, true)));
    // a1 is activated first (lowest start), then a2's change fails.
    failUpdatesWhere("OLD.id = 'a2'");
    // The activation of a1 had already succeeded inside the transaction, so its flag shows whether
    // the rollback covers earlier rows. Had it stayed, a1 and a2 would both be active.
    EXPECT_THROW(run(dao.normalizeActiveFlags()), DatabaseError);
    EXPECT_FALSE(block("a1").active);
    EXPECT_TRUE(block("a2").active);
    EXPECT_TRUE(block("a3").active);
}

TEST_F(SiiFolioDaoTest, ADamagedBlockNeverHandsOutAFolioOutsideItsRange) {
    // Values a damaged or edited file may hold; the column types do not stop them.
    const struct {
        const char* what;
        const char* start;
        const char* end;
        const char* next;
    } cases[] = {
        {"next folio far below any integer", "1", "100", "-1e300"},
        {"next folio below the block's start", "10", "100", "3"},
        {"negative range", "-10", "100", "-5"},
        {"next folio as text", "1", "100", "'abc'"},
        {"last folio as text", "1", "'zzz'", "5"},
        {"next folio as a fraction", "1", "100", "7.5"},
        {"range ending at the largest integer", "9223372036854775800", "9223372036854775807",
         "9223372036854775807"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case reuses the ids "bad" and "good", so the table is emptied first.
        run(db.execute(QStringLiteral("DELETE FROM sii_folio_leases")));
        run(db.execute(QStringLiteral("INSERT INTO sii_folio_leases (id, dte_code, lease_start, lease_end, next_num, "
                                      "caf_b64, active, created_at) VALUES ('bad', 39, %1, %2, %3, 'caf-bad', 1, 0)")
                           .arg(c.start, c.end, c.next)));
        // quote() writes a value as an SQL literal that keeps its type apart, so a text turned
        // into a number would change the result. Reading the columns as integers could hide that.
        const auto badRow = [&] {
            return run(db.query(QStringLiteral("SELECT quote(lease_start) || ' ' || quote(lease_end) || ' ' || "
                                               "quote(next_num) AS v FROM sii_folio_leases WHERE id = 'bad'")))
                .front()
                .text(u"v");
        };
        const QString before = badRow();
        // All three calls must agree that there is no usable block; a count of 1 with no folio to
        // give would contradict itself.
        EXPECT_FALSE(run(dao.assignNextFolio(39, kProd)));
        EXPECT_FALSE(run(dao.activeLease(39, kProd)));
        EXPECT_EQ(run(dao.blocksWithFoliosCount(39, kProd)), 0);

        // A sound block after it is the one used; the damaged one is left as it was.
        run(dao.saveLease(lease("good", 500, 600, false)));
        // In every case but the last the damaged block starts below 500, so picking by the lowest
        // start alone would choose it first.
        const auto folio = run(dao.assignNextFolio(39, kProd));
        ASSERT_TRUE(folio);
        EXPECT_EQ(folio->folio, 500);
        EXPECT_EQ(folio->cafB64, "caf-good");
        EXPECT_EQ(badRow(), before);
        // The flags are put in order without reading the damaged values as numbers.
        run(dao.normalizeActiveFlags());
        EXPECT_TRUE(block("good").active);
        // Read with a plain query, since block() would map the damaged columns as well. The flag
        // is the one thing normalising may change in this row.
        EXPECT_EQ(run(db.query(QStringLiteral("SELECT active FROM sii_folio_leases WHERE id = 'bad'"))).front().at(0),
                  SqlValue(qint64(0)));
    }
}

}  // namespace
}  // namespace palvenor
