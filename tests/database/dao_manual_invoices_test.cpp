/*
 * Covers the stored manual invoices from the pending request through the signed document to its
 * report. A pending row may be overwritten by issuing, but once issued it is fixed: repeating the
 * same type and folio is ignored, and a different one is an error. The two outbox lists follow
 * from this, one for documents still to be signed and one for those signed but not reported. Tests
 * write through the DAO and mostly read rows straight from the table, on a new database file each
 * time.
 */
#include "database/app_database.h"
#include "database/daos/manual_invoices_dao.h"
#include "support/run_task.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace palvenor {
namespace {

using namespace palvenor::db;

using test::run;

// Builds only what is known before signing. Folio, XML and internal code are separate arguments of
// markIssued. Without a sale id the document stands alone.
ManualInvoicesDao::Document document(const QString& id, std::optional<QString> sale = std::nullopt) {
    return {.id = id,
            .orgId = "org-1",
            .dteCode = 33,
            .environment = "development",
            .saleLocalId = std::move(sale),
            .receptorRut = "76123456-7",
            .receptorRazonSocial = "Ferretería Norte SpA",
            .giro = "Ferretería",
            .direccion = "Av. Brasil 123",
            .comuna = "Valparaíso",
            .ciudad = "Valparaíso",
            .fmaPago = 1,
            .detalleJson = R"([{"nombre":"Martillo","cantidad":1}])",
            .referenciasJson = "[]",
            .detalleProductIdsJson = R"(["p-1"])"};
}

// Takes the rows by value and sorts the ids, so the expected lists below are alphabetical and say
// nothing about the order of the query.
QStringList idsOf(QList<ManualInvoicesLocalData> rows) {
    QStringList out;
    for (const auto& r : rows) out.append(r.id);
    std::sort(out.begin(), out.end());
    return out;
}

class ManualInvoicesDaoTest : public ::testing::Test {
protected:
    // Reads from the table itself and not through a DAO query, so the stored columns can be
    // checked whatever state the document is in.
    ManualInvoicesLocalData row(const QString& id) {
        return run(db.selectOne(manualInvoicesLocalTable(), {.where = {eq("id", id)}}));
    }

    test::TempRoot root;
    AppDatabase db{root.file("invoices.sqlite")};
    ManualInvoicesDao& dao = db.dao<ManualInvoicesDao>();
};

TEST_F(ManualInvoicesDaoTest, RequiredColumnsOnlyTakeTheTableDefaults) {
    // Goes past the DAO, whose documents fill in most columns, so that the table's own defaults
    // take effect.
    run(db.insert(manualInvoicesLocalTable(),
                  ManualInvoicesLocalCompanion{.id = "m1", .orgId = "org-1", .receptorRut = "1-9",
                                               .receptorRazonSocial = "Cliente"}));
    const auto r = row("m1");
    EXPECT_EQ(r.dteCode, 33);
    EXPECT_EQ(r.environment, "production");
    EXPECT_EQ(r.fmaPago, 1);
    EXPECT_EQ(r.giro, "");
    EXPECT_EQ(r.direccion, "");
    EXPECT_EQ(r.comuna, "");
    EXPECT_EQ(r.ciudad, "");
    EXPECT_EQ(r.detalleJson, "[]");
    EXPECT_EQ(r.referenciasJson, "[]");
    EXPECT_EQ(r.detalleProductIdsJson, "[]");
    EXPECT_EQ(r.status, "pending");
    EXPECT_FALSE(r.reported);
    // Lacks both receptor columns, which have no default and so must be given.
    EXPECT_THROW(run(db.insert(manualInvoicesLocalTable(), ManualInvoicesLocalCompanion{.id = "m2", .orgId = "o"})),
                 InvalidDataError);
}

TEST_F(ManualInvoicesDaoTest, APendingDocumentKeepsItsFirstValuesAndItsLastError) {
    run(dao.insertPending(document("m1", QString("sale-1"))));
    // Recording an error leaves the document pending, so it remains in the list to be signed.
    run(dao.setError("m1", "sin conexión"));
    auto r = row("m1");
    EXPECT_EQ(r.status, "pending");
    EXPECT_EQ(r.folio, std::nullopt);
    EXPECT_EQ(r.dteXml, std::nullopt);
    EXPECT_EQ(r.internalCode, std::nullopt);
    EXPECT_EQ(r.issuedAt, std::nullopt);
    EXPECT_EQ(r.environment, "development");
    EXPECT_EQ(r.saleLocalId, "sale-1");
    EXPECT_EQ(r.receptorRazonSocial, "Ferretería Norte SpA");
    EXPECT_EQ(r.detalleJson, R"([{"nombre":"Martillo","cantidad":1}])");
    EXPECT_EQ(r.detalleProductIdsJson, R"(["p-1"])");
    EXPECT_EQ(r.lastError, "sin conexión");

    // A retry with other values keeps the one row and replaces only the error.
    auto retry = document("m1", QString("sale-1"));
    retry.receptorRazonSocial = "Otro";
    run(dao.insertPending(retry));
    run(dao.setError("m1", "certificado vencido"));
    r = row("m1");
    EXPECT_EQ(r.receptorRazonSocial, "Ferretería Norte SpA");
    EXPECT_EQ(r.lastError, "certificado vencido");
    EXPECT_EQ(idsOf(run(dao.pending())), QStringList{"m1"});

    run(dao.setError("none", "x"));
    run(dao.markReported("none"));
    // Neither call created a row for the unknown id, so m1 is still the only one.
    EXPECT_EQ(run(db.count(manualInvoicesLocalTable())), 1);
}

TEST_F(ManualInvoicesDaoTest, MarkIssuedRewritesThePendingDocumentAndKeepsReportedAtZero) {
    run(dao.insertPending(document("m1")));
    run(dao.setError("m1", "timeout"));
    auto signedDoc = document("m1");
    // Type and city differ from the pending row, to show that issuing stores the document it is
    // given and not the one saved earlier.
    signedDoc.dteCode = 34;
    signedDoc.ciudad = "Viña del Mar";
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    // The internal code is far beyond 32 bits, so any narrowing on the way to the table or back
    // would change it.
    run(dao.markIssued(signedDoc, 88, "<DTE/>", 9876543210987654));
    auto r = row("m1");
    EXPECT_EQ(r.status, "issued");
    EXPECT_EQ(r.folio, 88);
    EXPECT_EQ(r.dteXml, "<DTE/>");
    EXPECT_EQ(r.internalCode, 9876543210987654);
    EXPECT_EQ(r.dteCode, 34);
    EXPECT_EQ(r.ciudad, "Viña del Mar");
    // Issuing clears the "timeout" left by the failed attempt.
    EXPECT_EQ(r.lastError, std::nullopt);
    EXPECT_FALSE(r.reported);
    ASSERT_TRUE(r.issuedAt);
    EXPECT_GE(r.issuedAt->toSecsSinceEpoch(), before);

    // Without a row it is inserted issued and unreported.
    run(dao.markIssued(document("m2"), 89, "<DTE/>", 1));
    EXPECT_EQ(row("m2").status, "issued");
    EXPECT_FALSE(row("m2").reported);

    // A pending request never touches an issued row.
    run(dao.insertPending(document("m1")));
    // Compares the entire row with the copy read after issuing, so a change in any column would be
    // noticed.
    EXPECT_EQ(row("m1"), r);
}

TEST_F(ManualInvoicesDaoTest, AnIssuedDocumentIsNeverReplacedNorItsReportUndone) {
    run(dao.markIssued(document("m1"), 88, "<DTE folio=88/>", 1));
    // Marked first, so that the checks below also catch a second issue that resets the reported
    // flag.
    run(dao.markReported("m1"));
    const auto stored = row("m1");
    ASSERT_TRUE(stored.reported);

    auto sameAgain = document("m1");
    sameAgain.giro = "otro giro";
    // Type and folio match the stored document, so the call succeeds without writing: the new
    // giro, XML and internal code are all dropped.
    run(dao.markIssued(sameAgain, 88, "<DTE resigned/>", 2));
    EXPECT_EQ(row("m1"), stored);

    auto otherType = document("m1");
    otherType.dteCode = 61;
    // Folio 90 in place of 88 is a conflict, and so is type 61 with the same folio in the next
    // call. Both throw and leave the stored row alone.
    EXPECT_THROW(run(dao.markIssued(document("m1"), 90, "<DTE folio=90/>", 3)), DocumentAlreadyIssuedError);
    EXPECT_THROW(run(dao.markIssued(otherType, 88, "<DTE/>", 3)), DocumentAlreadyIssuedError);
    EXPECT_EQ(row("m1"), stored);
}

TEST_F(ManualInvoicesDaoTest, OutboxListsWhatIsStillToSignAndToReport) {
    run(dao.insertPending(document("pending")));
    run(dao.markIssued(document("issued"), 1, "<DTE/>", 1));
    run(dao.markIssued(document("reported"), 2, "<DTE/>", 2));
    run(dao.markReported("reported"));
    run(dao.insertPending(document("pending-marked")));
    // Has no lasting effect on a pending row, which must still be listed for signing.
    run(dao.markReported("pending-marked"));  // nothing signed yet: left to sign and report

    EXPECT_EQ(idsOf(run(dao.pending())), (QStringList{"pending", "pending-marked"}));
    EXPECT_EQ(idsOf(run(dao.unreported())), QStringList{"issued"});
    run(dao.markIssued(document("pending-marked"), 3, "<DTE/>", 3));
    // Once signed it appears as unreported, so the early mark was not carried over. The document
    // "reported" stays out.
    EXPECT_EQ(idsOf(run(dao.unreported())), (QStringList{"issued", "pending-marked"}));
}

TEST_F(ManualInvoicesDaoTest, GetBySaleLocalIdFindsTheSalesOneFactura) {
    run(dao.insertPending(document("no-sale")));
    EXPECT_EQ(row("no-sale").saleLocalId, std::nullopt);
    // A row without a sale exists, but an empty id must not match its null.
    EXPECT_FALSE(run(dao.getBySaleLocalId("")));
    EXPECT_FALSE(run(dao.getBySaleLocalId("sale-1")));

    run(dao.markIssued(document("m1", QString("sale-1")), 10, "<DTE/>", 1));
    const auto found = run(dao.getBySaleLocalId("sale-1"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, "m1");
    EXPECT_EQ(found->folio, 10);

    // Two rows for one sale: an error rather than a guess.
    run(dao.insertPending(document("m2", QString("sale-1"))));
    EXPECT_THROW(run(dao.getBySaleLocalId("sale-1")), RowCountError);
}

}  // namespace
}  // namespace palvenor
