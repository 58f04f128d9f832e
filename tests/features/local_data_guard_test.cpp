/*
 * Checks how LocalDataGuard passes a terminal's local database and preferences from one
 * organisation to another. The owner's id is a preference, local_data_org_id, while the data lies
 * in tables, so the tests fill both, run prepareFor and read both back. prepareFor returns true
 * when it records a first owner or wipes for a new one, and false when the owner is already the
 * recorded one. It throws on a blank id, on unsent records and on a refused preference write. Its
 * coroutines run through runTask, so the checks after a call see its finished result.
 */
#include "core/services/preferences.h"
#include "database/daos/cash_sessions_dao.h"
#include "database/daos/local_sales_dao.h"
#include "database/daos/manual_invoices_dao.h"
#include "database/daos/sii_dte_local_dao.h"
#include "database/tables/all_tables.h"
#include "features/auth/data/local_data_guard.h"
#include "features/auth/domain/auth_exceptions.h"
#include "support/database_test.h"
#include "support/write_refusing_preferences.h"

#include <functional>

namespace palvenor {
namespace local_data_guard_test {

using test::runTask;

// Local time on one fixed day, so rows do not depend on the clock: at(8, 1) is 08:01 on 2 March
// 2026.
QDateTime at(int h, int mi = 0) { return QDateTime(QDate(2026, 3, 2), QTime(h, mi), Qt::LocalTime); }

class LocalDataGuardTest : public test::DatabaseTest {
protected:
    // Builds a new guard for each call, so what a second call knows of the owner can only come
    // from the preferences or the tables.
    bool prepare(const QString& orgId) {
        LocalDataGuard guard(*db, prefs);
        return runTask(guard.prepareFor(orgId));
    }
    // The table name is joined into the SQL text, so pass only names fixed in code. COUNT(*) gives
    // one row even for an empty table, so first() has a row to read.
    qint64 count(const QString& table) {
        return runTask(db->query("SELECT COUNT(*) AS n FROM \"" + table + "\"")).first().integer(u"n");
    }
    // orgId is what matters here: without a recorded owner, inferOwners reads the owners from
    // these rows.
    void addProduct(const QString& id, const QString& orgId) {
        runTask(db->insert(productsTable(), ProductsCompanion{.id = id, .orgId = orgId, .sku = id, .name = id,
                                                             .unitPriceCents = 100, .createdAt = at(9),
                                                             .updatedAt = at(9)}));
    }
    // The two statuses together decide whether a sale is pending: completed and synced is not,
    // completed and failed is.
    void addSale(const QString& id, const QString& status, const QString& syncStatus) {
        runTask(db->insert(localSalesTable(), LocalSalesCompanion{.id = id, .storeId = "st", .deviceId = "dev",
                                                                  .status = status, .syncStatus = syncStatus,
                                                                  .createdAt = at(9), .updatedAt = at(9)}));
    }
    ManualInvoicesDao::Document invoice(const QString& id) {
        return {.id = id, .orgId = "org-a", .receptorRut = "76123456-7", .receptorRazonSocial = "Cliente"};
    }
    // Everything a terminal of organisation A keeps, all of it sent.
    void fillSentData() {
        addProduct("p1", "org-a");
        addSale("s1", LocalSalesDao::kCompleted, LocalSalesDao::kSyncSynced);
        auto& cash = db->dao<CashSessionsDao>();
        // This shift stays open. Once its opening is marked as sent there is nothing left to
        // upload for it, so an open shift alone does not block a change.
        runTask(cash.open(LocalShiftsCompanion{.id = "sh1", .storeId = "st", .deviceId = "dev", .cashierId = "u",
                                               .openedAt = at(8)}));
        runTask(cash.markOpenSynced("sh1", "srv-1", at(8, 1)));
        auto& dte = db->dao<SiiDteLocalDao>();
        // reported = true keeps this document out of the pending count; the same call without it
        // counts as one.
        runTask(dte.markIssued({.saleLocalId = "s1", .folio = 10, .dteXml = "<x/>", .reported = true}));
        runTask(db->insert(deviceInfoLocalTable(), DeviceInfoLocalCompanion{.id = "dev", .storeId = "st",
                                                                            .storeName = "Tienda", .storeAddress = "",
                                                                            .name = "Caja", .certFingerprint = "f",
                                                                            .createdAt = "2026-03-01"}));
    }

    // Uses the base class's root, which is constructed before this member. Each test gets its own
    // fixture object and so starts with its own preferences.
    Preferences prefs{root.file("prefs.ini")};
};

// An organisation id that names nobody is refused before anything is read or removed: taken for
// an owner, "" would count as another organisation and empty a terminal that is still in use.
TEST_F(LocalDataGuardTest, NoOrganisationIsRefusedWithoutTouchingAnything) {
    fillSentData();
    prefs.setString("local_data_org_id", "org-a");
    // A null string and one of spaces only: a plain isEmpty() check would let the second through.
    for (const QString& none : {QString(), QStringLiteral("   ")}) {
        EXPECT_THROW(prepare(none), std::invalid_argument);
        EXPECT_EQ(prefs.getString("local_data_org_id"), QStringLiteral("org-a"));
        EXPECT_EQ(count("products"), 1);
        EXPECT_EQ(count("device_info_local"), 1);
    }
}

TEST_F(LocalDataGuardTest, FirstSignInRecordsTheOwnerAndTheSameOwnerTouchesNothing) {
    EXPECT_TRUE(prepare("org-a"));
    EXPECT_EQ(prefs.getString("local_data_org_id"), "org-a");
    // Added between the two calls, so that its survival shows the second call wiped nothing.
    addProduct("p1", "org-a");
    EXPECT_FALSE(prepare("org-a"));
    EXPECT_EQ(count("products"), 1);
    EXPECT_EQ(prefs.getString("local_data_org_id"), "org-a");
}

// One way to leave something unsent. add must leave exactly one pending record, because the test
// expects a count of 1 for each case.
struct PendingCase {
    const char* name;
    std::function<void(AppDatabase&)> add;
};

TEST_F(LocalDataGuardTest, UnsentRecordsOfTheOldOwnerRefuseTheChangeAndTouchNothing) {
    const PendingCase cases[] = {
        {"failed sale upload",
         [](AppDatabase& d) {
             runTask(d.insert(localSalesTable(), LocalSalesCompanion{.id = "x", .storeId = "st", .deviceId = "dev",
                                                                     .status = "completed", .syncStatus = "failed",
                                                                     .createdAt = at(9), .updatedAt = at(9)}));
         }},
        {"open cart",
         [](AppDatabase& d) {
             // Neither status is set, so the sale is in its starting state. It counts as pending
             // too, or a change of organisation would drop a cart still being filled.
             runTask(d.insert(localSalesTable(), LocalSalesCompanion{.id = "x", .storeId = "st", .deviceId = "dev",
                                                                     .createdAt = at(9), .updatedAt = at(9)}));
         }},
        {"shift closed but the close unsent",
         [](AppDatabase& d) {
             // The opening is marked as sent at 08:01, before the close at 18:00, which leaves the
             // close as the only unsent part.
             auto& cash = d.dao<CashSessionsDao>();
             runTask(cash.open(LocalShiftsCompanion{.id = "x", .storeId = "st", .deviceId = "dev", .cashierId = "u",
                                                    .openedAt = at(8)}));
             runTask(cash.markOpenSynced("x", "srv", at(8, 1)));
             runTask(cash.closeSession("x", at(18), QString("u"), QString("Ana"), std::nullopt, 0, 0));
         }},
        {"unsent cash movement",
         [](AppDatabase& d) {
             // No shift sh1 is created in this database, so the count of 1 comes from the movement
             // alone.
             runTask(d.dao<CashSessionsDao>().registerMovement(LocalCashMovementsCompanion{
                 .id = "x", .shiftLocalId = "sh1", .kind = "in", .amountCents = 100, .reason = "otro",
                 .createdAt = at(9)}));
         }},
        {"boleta not yet signed", [](AppDatabase& d) { runTask(d.dao<SiiDteLocalDao>().insertPending("x")); }},
        {"boleta signed but not reported",
         [](AppDatabase& d) {
             // Leaves out reported: a signed document still blocks until the server knows of it.
             runTask(d.dao<SiiDteLocalDao>().markIssued({.saleLocalId = "x", .folio = 77, .dteXml = "<x/>"}));
         }},
        {"manual invoice not yet signed",
         [](AppDatabase& d) {
             runTask(d.dao<ManualInvoicesDao>().insertPending(
                 {.id = "x", .orgId = "org-a", .receptorRut = "1-9", .receptorRazonSocial = "C"}));
         }},
        {"manual invoice signed but not reported",
         [](AppDatabase& d) {
             // markIssued takes the whole document, so no insertPending is needed first and the
             // invoice is counted once, as signed.
             runTask(d.dao<ManualInvoicesDao>().markIssued(
                 {.id = "x", .orgId = "org-a", .receptorRut = "1-9", .receptorRazonSocial = "C"}, 5, "<x/>", 1));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own folder, database and preferences; a record left by an earlier case
        // would raise the count to 2. The folder is declared first so that it is destroyed last,
        // after the database and preferences that use it.
        test::TempRoot caseRoot;
        AppDatabase caseDb(caseRoot.file("case.sqlite"));
        Preferences casePrefs(caseRoot.file("prefs.ini"));
        casePrefs.setString("local_data_org_id", "org-a");
        casePrefs.setString("device_id", "dev");
        // A product never counts as pending. It is here to show, after the refusal, that the
        // tables were not emptied.
        runTask(caseDb.insert(productsTable(), ProductsCompanion{.id = "p1", .orgId = "org-a", .sku = "1", .name = "n",
                                                                 .unitPriceCents = 1, .createdAt = at(9),
                                                                 .updatedAt = at(9)}));
        c.add(caseDb);
        LocalDataGuard guard(caseDb, casePrefs);
        // Caught by hand rather than with EXPECT_THROW, because the count and message carried by
        // the exception are checked as well.
        try {
            runTask(guard.prepareFor("org-b"));
            ADD_FAILURE() << "the change of organisation was accepted";
        } catch (const LocalDataPendingException& e) {
            EXPECT_EQ(e.pending(), 1);
            EXPECT_EQ(e.message(),
                      "Este equipo tiene 1 registros (ventas, turnos o documentos) de otra organización sin enviar al "
                      "servidor. Ingresa con la cuenta anterior y espera a que se sincronicen antes de cambiar de "
                      "organización.");
        }
        EXPECT_EQ(runTask(caseDb.query("SELECT COUNT(*) AS n FROM products")).first().integer(u"n"), 1);
        EXPECT_EQ(casePrefs.getString("local_data_org_id"), "org-a");
        EXPECT_EQ(casePrefs.getString("device_id"), "dev");
        caseDb.close();
    }
}

TEST_F(LocalDataGuardTest, ChangeOfOrganisationEmptiesEveryTableKeepsTheSeedsAndDropsTheOldOwnersKeys) {
    fillSentData();
    // Taken before the delete below. With n seeded kinds, n - 1 are left when the guard runs, and
    // n must be there afterwards, so a wipe that merely skipped this table would fail.
    const qint64 seededKinds = count("payment_kinds");
    const qint64 seededCities = count("cities");
    ASSERT_GT(seededKinds, 0);
    ASSERT_GT(seededCities, 0);
    runTask(db->execute("DELETE FROM payment_kinds WHERE code = 'check'"));  // edited by a pull: the seeds return whole
    prefs.setString("local_data_org_id", "org-a");
    for (const char* key : {"device_id", "device_info_backup", "active_store_id", "active_store_name",
                            "active_store_address", "brands_last_update_at_org-a", "sync_version_products_org-a",
                            "brands_last_update_at_org-b", "theme_mode", "selected_printer"}) {
        prefs.setString(key, "v");
    }

    EXPECT_TRUE(prepare("org-b"));

    // Walks the schema's own list, so a table added to it later is checked too. The three skipped
    // tables hold seeds and are checked by count below.
    for (const db::TableDef* table : db::allTables()) {
        const QString name = table->name();
        if (name == "parameters" || name == "payment_kinds" || name == "cities") continue;
        EXPECT_EQ(count(name), 0) << name.toStdString();
    }
    // An offline terminal can still sell after the change.
    EXPECT_EQ(count("parameters"), 1);
    EXPECT_EQ(count("payment_kinds"), seededKinds);
    EXPECT_EQ(count("cities"), seededCities);
    QStringList keys = prefs.keys();
    keys.sort();
    // Of the eleven keys set above four remain: the two that belong to the machine (theme and
    // printer), the new owner's own sync mark, and the owner's id, now org-b. The list is compared
    // by position, hence the sort.
    EXPECT_EQ(keys, (QStringList{"brands_last_update_at_org-b", "local_data_org_id", "selected_printer", "theme_mode"}));
    EXPECT_EQ(prefs.getString("local_data_org_id"), "org-b");
}

// With rows of two organisations the data is not wholly org-b's, so preparing for org-b still
// wipes. The inferred owners then stand in for the recorded one when keys are dropped: org-a's go,
// org-b's stay.
TEST_F(LocalDataGuardTest, WithoutARecordedOwnerTheOwnersComeFromTheTables) {
    addProduct("p1", "org-a");
    addProduct("p2", "org-b");
    prefs.setString("local_data_org_id", "");  // counts as not recorded
    prefs.setString("brands_last_update_at_org-a", "v");
    prefs.setString("brands_last_update_at_org-b", "v");
    {
        LocalDataGuard guard(*db, prefs);
        EXPECT_EQ(runTask(guard.inferOwners()), (QSet<QString>{"org-a", "org-b"}));
    }
    EXPECT_TRUE(prepare("org-b"));
    EXPECT_EQ(count("products"), 0);  // every table is emptied, the new owner's rows too
    EXPECT_FALSE(prefs.contains("brands_last_update_at_org-a"));
    EXPECT_TRUE(prefs.contains("brands_last_update_at_org-b"));
}

// Guards against using a missing id as a key ending: every key ends with an empty text, so the
// theme, the printer and org-b's own mark would all be dropped.
TEST_F(LocalDataGuardTest, RowsWithoutAnOrganisationAreWipedButNameNoPreferenceKey) {
    addProduct("p1", "");
    for (const char* key : {"theme_mode", "selected_printer", "brands_last_update_at_org-b"}) prefs.setString(key, "v");
    prefs.setString("device_id", "dev");
    EXPECT_TRUE(prepare("org-b"));
    EXPECT_EQ(count("products"), 0);
    EXPECT_FALSE(prefs.contains("device_id"));
    EXPECT_TRUE(prefs.contains("theme_mode"));
    EXPECT_TRUE(prefs.contains("selected_printer"));
    EXPECT_TRUE(prefs.contains("brands_last_update_at_org-b"));
}

TEST_F(LocalDataGuardTest, ReportedDocumentsAndSyncedRecordsDoNotBlock) {
    fillSentData();
    LocalDataGuard guard(*db, prefs);
    EXPECT_EQ(runTask(guard.pendingUploads()), 0);
    // A second document, signed but not reported, moves the count from 0 to 1; markReported brings
    // it back to 0. The reported one for s1 does not count at any point.
    runTask(db->dao<SiiDteLocalDao>().markIssued({.saleLocalId = "s2", .folio = 11, .dteXml = "<x/>"}));
    EXPECT_EQ(runTask(guard.pendingUploads()), 1);
    runTask(db->dao<SiiDteLocalDao>().markReported("s2"));
    EXPECT_EQ(runTask(guard.pendingUploads()), 0);
}

// A preference file that no longer takes writes fails the check where it stands, so the next
// sign-in checks again: the owner is not recorded; after a wipe the old owner stays recorded.
TEST_F(LocalDataGuardTest, RefusedPreferenceWritesFailTheCheck) {
    {
        Preferences refusing(test::writeRefusingPreferencesFile(root.path()));
        LocalDataGuard guard(*db, refusing);
        // The database is empty and no owner is recorded, so nothing is pending and it is the
        // write of the owner's id that fails. The lookup after it shows that the refused value is
        // not kept in memory either.
        EXPECT_THROW(runTask(guard.prepareFor("org-a")), PreferencesWriteError);
        EXPECT_EQ(refusing.getString("local_data_org_id"), std::nullopt);
    }

    fillSentData();
    // The starting keys are set in the callback, while the file still takes writes; afterwards
    // setString would fail.
    const QString path = test::writeRefusingPreferencesFile(root.path(), [](std::shared_ptr<Preferences> p) {
        p->setString("local_data_org_id", "org-a");
        p->setString("device_id", "dev");
        p->setString("brands_last_update_at_org-a", "v");
    });
    ASSERT_FALSE(path.isEmpty());
    Preferences refusing(path);
    LocalDataGuard guard(*db, refusing);
    EXPECT_THROW(runTask(guard.prepareFor("org-b")), PreferencesWriteError);
    EXPECT_EQ(count("products"), 0);  // the tables were emptied before the keys
    // Recording org-b before the keys were dropped would make the next sign-in return false at
    // once, and org-a's device_id would stay. With org-a still recorded, the next check sees a
    // change again and repeats the wipe.
    EXPECT_EQ(refusing.getString("local_data_org_id"), "org-a");
    EXPECT_TRUE(refusing.contains("device_id"));
}

}  // namespace
}  // namespace palvenor
