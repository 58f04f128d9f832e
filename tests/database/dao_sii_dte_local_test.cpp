#include "database/app_database.h"
#include "database/daos/sii_dte_local_dao.h"
#include "support/run_task.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace palvenor {
namespace {

using namespace palvenor::db;

using test::run;

SiiDteLocalDao::Issued signedDoc(const QString& sale, qint64 folio, bool reported = false, qint64 code = 39) {
    return {.saleLocalId = sale, .dteCode = code, .folio = folio, .dteXml = QString("<DTE folio=\"%1\"/>").arg(folio),
            .internalCode = 1234567890123456, .reported = reported};
}

QStringList salesOf(QList<SiiDteLocalData> rows) {
    QStringList out;
    for (const auto& r : rows) out.append(r.saleLocalId);
    std::sort(out.begin(), out.end());
    return out;
}

class SiiDteLocalDaoTest : public ::testing::Test {
protected:
    SiiDteLocalData row(const QString& sale) {
        auto r = run(dao.get(sale));
        EXPECT_TRUE(r) << sale.toStdString();
        return r.value_or(SiiDteLocalData{});
    }
    // Puts a row's created_at in the past, so a rewrite of it shows.
    void age(const QString& sale) {
        run(db.execute(QStringLiteral("UPDATE sii_dte_local SET created_at = 1000 WHERE sale_local_id = ?"), {sale},
                       {"sii_dte_local"}));
    }

    test::TempRoot root;
    AppDatabase db{root.file("dte.sqlite")};
    SiiDteLocalDao& dao = db.dao<SiiDteLocalDao>();
};

TEST_F(SiiDteLocalDaoTest, APendingBoletaKeepsOneRowAndItsLastError) {
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    run(dao.insertPending("s1"));
    run(dao.setError("s1", "sin folios"));
    auto r = row("s1");
    EXPECT_EQ(r.dteCode, 39);
    EXPECT_EQ(r.status, "pending");
    EXPECT_FALSE(r.reported);
    EXPECT_EQ(r.lastError, "sin folios");
    EXPECT_EQ(r.folio, std::nullopt);
    EXPECT_EQ(r.dteXml, std::nullopt);
    EXPECT_EQ(r.issuedAt, std::nullopt);
    EXPECT_GE(r.createdAt.toSecsSinceEpoch(), before);

    age("s1");
    run(dao.insertPending("s1"));
    run(dao.setError("s1", "certificado vencido"));
    r = row("s1");
    EXPECT_EQ(r.lastError, "certificado vencido");
    EXPECT_EQ(r.createdAt.toSecsSinceEpoch(), 1000);  // the row was not replaced
    EXPECT_EQ(salesOf(run(dao.pending())), QStringList{"s1"});

    // No row: nothing written, nothing raised.
    run(dao.setError("none", "x"));
    run(dao.markReported("none"));
    EXPECT_FALSE(run(dao.get("none")));
}

TEST_F(SiiDteLocalDaoTest, MarkIssuedStoresTheSignedDocumentOverAPendingRowOrNone) {
    run(dao.insertPending("s1"));
    run(dao.setError("s1", "timeout"));
    age("s1");
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    run(dao.markIssued(signedDoc("s1", 501)));
    auto r = row("s1");
    EXPECT_EQ(r.status, "issued");
    EXPECT_EQ(r.folio, 501);
    EXPECT_EQ(r.dteXml, "<DTE folio=\"501\"/>");
    EXPECT_EQ(r.internalCode, 1234567890123456);
    EXPECT_EQ(r.lastError, std::nullopt);
    EXPECT_FALSE(r.reported);
    ASSERT_TRUE(r.issuedAt);
    EXPECT_GE(r.issuedAt->toSecsSinceEpoch(), before);
    EXPECT_EQ(r.createdAt, *r.issuedAt);

    // Without a row it is inserted issued; signed by the server it is reported at once.
    run(dao.markIssued(signedDoc("s2", 502, true, 41)));
    r = row("s2");
    EXPECT_EQ(r.status, "issued");
    EXPECT_EQ(r.dteCode, 41);
    EXPECT_TRUE(r.reported);

    // A pending request never touches an issued row.
    run(dao.insertPending("s1"));
    EXPECT_EQ(row("s1").status, "issued");
    EXPECT_EQ(row("s1").folio, 501);
    // An error recorded on an issued row changes only that column.
    const auto issued = row("s1");
    run(dao.setError("s1", "reporte rechazado"));
    auto withError = row("s1");
    EXPECT_EQ(withError.lastError, "reporte rechazado");
    withError.lastError = std::nullopt;
    EXPECT_EQ(withError, issued);
}

TEST_F(SiiDteLocalDaoTest, AnIssuedDocumentIsNeverReplacedNorItsReportUndone) {
    run(dao.markIssued(signedDoc("s1", 501)));
    run(dao.markReported("s1"));
    const auto stored = row("s1");
    ASSERT_TRUE(stored.reported);

    // The same document again: kept as it is, still reported.
    run(dao.markIssued(signedDoc("s1", 501, false)));
    EXPECT_EQ(row("s1"), stored);

    // Another document for the sale: refused, the stored one stays.
    struct Case {
        const char* name;
        SiiDteLocalDao::Issued doc;
    };
    const Case cases[] = {
        {"another folio", signedDoc("s1", 777)},
        {"another folio, reported", signedDoc("s1", 777, true)},
        {"another document type", signedDoc("s1", 501, false, 41)},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(run(dao.markIssued(c.doc)), DocumentAlreadyIssuedError) << c.name;
        EXPECT_EQ(row("s1"), stored) << c.name;
    }

    // An unreported issued document re-marked as reported (same document) becomes reported.
    run(dao.markIssued(signedDoc("s2", 600)));
    run(dao.markIssued(signedDoc("s2", 600, true)));
    EXPECT_TRUE(row("s2").reported);
}

TEST_F(SiiDteLocalDaoTest, OutboxListsWhatIsStillToSignAndToReport) {
    run(dao.insertPending("pending"));
    run(dao.markIssued(signedDoc("issued", 1)));
    run(dao.markIssued(signedDoc("reported-at-once", 2, true)));
    run(dao.markIssued(signedDoc("reported-later", 3)));
    run(dao.markReported("reported-later"));
    // A pending boleta has nothing to report: marking it leaves it to be signed and reported.
    run(dao.insertPending("pending-marked"));
    run(dao.markReported("pending-marked"));
    EXPECT_FALSE(row("pending-marked").reported);

    EXPECT_EQ(salesOf(run(dao.pending())), (QStringList{"pending", "pending-marked"}));
    EXPECT_EQ(salesOf(run(dao.unreported())), QStringList{"issued"});

    run(dao.markIssued(signedDoc("pending-marked", 4)));
    EXPECT_EQ(salesOf(run(dao.unreported())), (QStringList{"issued", "pending-marked"}));
    run(dao.markReported("issued"));
    run(dao.markReported("pending-marked"));
    EXPECT_TRUE(run(dao.unreported()).isEmpty());
    EXPECT_EQ(salesOf(run(dao.pending())), QStringList{"pending"});
}

}  // namespace
}  // namespace palvenor
