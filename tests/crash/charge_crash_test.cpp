// Crash safety of charging. The till runs in a child process on a SQLite file in a temporary
// folder; the development server runs here, so what it received outlives the till. The till is
// killed with SIGKILL at named points of the charge road (before, inside and after the completing
// transaction, after the folio claim, after signing, after the document is stored, while the upload
// is on the wire, after the server answered it, after a folio block was leased; on the factura's
// road after its folio, its signature, its stored document and its upload) and then at random
// moments, and started again on the same files until it drains. After every death the files and
// the server are inspected: a completed sale is whole (lines, payments, document row) or absent,
// a cart is charged once, no folio serves two documents, the server never holds a sale twice (by id
// or by content), every sale completed before a death is still there after it, each ticket has the
// document the till charged it with (a manual boleta none); at the end every charged sale is on
// the server exactly once with its document signed and reported.
//
// PALVENOR_CRASH_KILLS sets the number of random kills (5 by default; 100 for the reliability
// figures, which are printed as "crash figures: ...").

#include "charge_crash_harness.h"

#include "features/sii/dte_fixture.h"

#include "database/daos/parameters_dao.h"
#include "features/sii/data/services/folio_orchestrator.h"
#include "sale.pb.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>

#include <SQLiteCpp/SQLiteCpp.h>

#include <iostream>
#include <map>
#include <set>

namespace palvenor::test {
namespace {

using namespace crash;

struct TillRun {
    bool killed = false;    // died by a signal (ours or its own crash point)
    int exitCode = 0;
    qint64 elapsedMs = 0;
    QString output;
};

// What one look at the files and the server found.
struct CrashInspection {
    QStringList faults;      // broken invariants, each said once
    int completedSales = 0;
    int lostSales = 0;       // charged (journal) or completed, yet missing
    int duplicatedSales = 0; // on the server twice, or one cart completed twice
    int foliosUsedTwice = 0; // one folio on two documents, here or in the server's reports
};

// The document the till charges for a ticket (charge_crash_till.cpp).
QString expectedDocType(qint64 ticket) {
    if (ticket % 7 == 0) return QStringLiteral("factura");
    if (ticket % 5 == 4) return QStringLiteral("boleta_manual");
    return QStringLiteral("boleta_afecta");
}

// What makes two uploads the same sale whatever their ids: the terminal, the time, the totals
// and the lines (the first of which names the ticket).
QString saleContentKey(const std::string& requestBytes) {
    ::sale::CreateSaleRequest sale;
    if (!sale.ParseFromString(requestBytes)) return QStringLiteral("<unreadable upload>");
    QStringList lines;
    for (const auto& item : sale.items()) {
        lines << QStringLiteral("%1x%2@%3").arg(QString::fromStdString(item.productid())).arg(item.quantity())
                     .arg(item.unitpricecents());
    }
    lines.sort();
    return QStringLiteral("%1|%2|%3|%4|%5|%6")
        .arg(QString::fromStdString(sale.deviceid()), QString::fromStdString(sale.soldat()))
        .arg(sale.totalcents())
        .arg(sale.taxcents())
        .arg(sale.discountcents())
        .arg(lines.join(u','));
}

// The ticket an upload was charged for; empty when none of its lines names one.
QString saleTicketOf(const std::string& requestBytes) {
    ::sale::CreateSaleRequest sale;
    if (!sale.ParseFromString(requestBytes)) return {};
    for (const auto& item : sale.items()) {
        const QString product = QString::fromStdString(item.productid());
        if (product.startsWith(QLatin1String(kTicketPrefix))) return product;
    }
    return {};
}

class ChargeCrashTest : public DteFixture {
protected:
    static constexpr qint64 kBlockSize = 5;  // small blocks: leases, reserves and restores all happen

    void prepareTerminal() {
        run(db().dao<ParametersDao>().replaceFromRemote(RemoteParameters{
            .blindCashCount = true, .commitmentNotifyDaysBefore = 3, .defaultLeaseSize = kBlockSize,
            .requireOpenShift = false}));
        registerTerminal();
        ASSERT_TRUE(run(c.read(folioOrchestratorProvider).ensureFoliosFor(39)).ok);
        // The till owns the files from here on.
        c.dispose();
    }

    QString dbPath() const { return root.path() + QStringLiteral("/documents/morvane_db.sqlite"); }

    TillRun startTill(qint64 targetSales, const QString& crashAt = {}, std::optional<int> killAfterMs = {}) {
        QProcess till;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildRootVar), root.path());
        env.insert(QString::fromLatin1(kChildPortVar), QString::number(server->port()));
        env.insert(QString::fromLatin1(kChildCaVar), server->caFile());
        env.insert(QString::fromLatin1(kChildApiKeyVar), QString::fromLatin1(kDteApiKey));
        env.insert(QString::fromLatin1(kChildSalesVar), QString::number(targetSales));
        env.remove(QString::fromLatin1(kCrashAtVar));
        if (!crashAt.isEmpty()) env.insert(QString::fromLatin1(kCrashAtVar), crashAt);
        till.setProcessEnvironment(env);
        till.setProcessChannelMode(QProcess::MergedChannels);
        till.setProgram(QCoreApplication::applicationFilePath());
        till.setArguments({QString::fromLatin1(kChildFilter), QStringLiteral("--gtest_also_run_disabled_tests")});
        QElapsedTimer clock;
        clock.start();
        till.start();
        EXPECT_TRUE(till.waitForStarted(10000));
        TillRun result;
        if (killAfterMs && !till.waitForFinished(*killAfterMs)) {
            till.kill();  // SIGKILL: nothing of the till runs any more
            till.waitForFinished();
        }
        if (till.state() != QProcess::NotRunning && !till.waitForFinished(180000)) {
            ADD_FAILURE() << "the till did not end";
            till.kill();
            till.waitForFinished();
        }
        result.elapsedMs = clock.elapsed();
        result.killed = till.exitStatus() == QProcess::CrashExit;
        result.exitCode = till.exitCode();
        result.output = QString::fromUtf8(till.readAll());
        return result;
    }

    static std::string tail(const TillRun& r) { return r.output.right(4000).toStdString(); }

    // Every sale seen completed so far (id and ticket): each must still be there at every later look.
    std::map<QString, QString> m_everCompleted;

    // The files as the dead till left them (SQLite recovers its log on opening), and the server.
    CrashInspection inspect(bool drained) {
        CrashInspection out;
        SQLite::Database file(dbPath().toStdString(), SQLite::OPEN_READWRITE);
        auto rows = [&file](const char* sql) {
            std::vector<std::vector<std::string>> all;
            SQLite::Statement q(file, sql);
            while (q.executeStep()) {
                std::vector<std::string> row;
                for (int i = 0; i < q.getColumnCount(); ++i) row.push_back(q.getColumn(i).getString());
                all.push_back(std::move(row));
            }
            return all;
        };
        auto fault = [&out](const QString& what) {
            if (!out.faults.contains(what)) out.faults.append(what);
        };

        // Completed sales: whole, each with its lines, its payments summing to its total and the
        // pending or signed row of its document.
        const auto completed = rows(
            "SELECT s.id, s.doc_type, s.total_cents, s.sold_at IS NOT NULL, s.sync_status, "
            "(SELECT COUNT(*) FROM local_sale_items i WHERE i.sale_id = s.id), "
            "(SELECT COUNT(*) FROM local_payments p WHERE p.sale_id = s.id), "
            "(SELECT COALESCE(SUM(p.amount_cents), 0) FROM local_payments p WHERE p.sale_id = s.id), "
            "(SELECT d.status || ':' || d.reported || ':' || COALESCE(d.folio, '') FROM sii_dte_local d "
            " WHERE d.sale_local_id = s.id), "
            "(SELECT m.status || ':' || m.reported || ':' || COALESCE(m.folio, '') FROM manual_invoices_local m "
            " WHERE m.sale_local_id = s.id), "
            "(SELECT MIN(i.product_id) FROM local_sale_items i WHERE i.sale_id = s.id AND i.product_id LIKE 'ticket-%') "
            "FROM local_sales s WHERE s.status = 'completed'");
        out.completedSales = int(completed.size());
        std::set<QString> completedIds;
        std::map<QString, int> tickets;
        for (const auto& r : completed) {
            const QString id = QString::fromStdString(r[0]);
            completedIds.insert(id);
            const QString docType = QString::fromStdString(r[1]);
            const QString ticket = QString::fromStdString(r[10]);
            const qint64 ticketNo = ticket.mid(qstrlen(kTicketPrefix)).toLongLong();
            if (ticketNo > 0 && docType != expectedDocType(ticketNo)) {
                fault(QStringLiteral("sale charged as ") + docType + QStringLiteral(" instead of ") +
                      expectedDocType(ticketNo) + QStringLiteral(": ") + id);
            }
            // A paper boleta takes no electronic document and no folio.
            if (docType == QLatin1String("boleta_manual") && (!r[8].empty() || !r[9].empty())) {
                fault(QStringLiteral("manual boleta with an electronic document: ") + id);
            }
            if (r[5] == "0") fault(QStringLiteral("completed sale without lines: ") + id);
            if (r[3] != "1") fault(QStringLiteral("completed sale without its sale time: ") + id);
            if (r[6] != "2" || r[7] != r[2]) fault(QStringLiteral("completed sale without its payments: ") + id);
            const std::string boleta = r[8];
            const std::string factura = r[9];
            if (docType == QLatin1String("boleta_afecta") && boleta.empty()) {
                fault(QStringLiteral("completed boleta sale without its document row: ") + id);
            }
            if (docType == QLatin1String("factura") && factura.empty()) {
                fault(QStringLiteral("completed factura sale without its document row: ") + id);
            }
            if (drained) {
                if (r[4] != "synced") fault(QStringLiteral("sale never uploaded: ") + id);
                if (docType == QLatin1String("boleta_afecta") && (boleta.rfind("issued:1:", 0) != 0 || boleta.size() <= 9)) {
                    fault(QStringLiteral("boleta not signed and reported: ") + id + QStringLiteral(" ") +
                          QString::fromStdString(boleta));
                }
                if (docType == QLatin1String("factura") && (factura.rfind("issued:1:", 0) != 0 || factura.size() <= 9)) {
                    fault(QStringLiteral("factura not signed and reported: ") + id + QStringLiteral(" ") +
                          QString::fromStdString(factura));
                }
            }
            ++tickets[QString::fromStdString(r[10])];
        }
        for (const auto& [ticket, n] : tickets) {
            if (ticket.isEmpty()) fault(QStringLiteral("completed sale without its ticket line"));
            if (n > 1) out.duplicatedSales += n - 1;  // one cart charged twice
        }

        // Every sale found completed at an earlier look (an earlier death) is still here: a fault
        // that deletes a completed sale not yet sent would not show in the journal of charges.
        for (const auto& [id, ticket] : m_everCompleted) {
            if (!completedIds.count(id)) {
                ++out.lostSales;
                fault(QStringLiteral("completed sale gone after a death: ") + id + QStringLiteral(" (") + ticket +
                      QStringLiteral(")"));
            }
        }
        for (const auto& r : completed) m_everCompleted.emplace(QString::fromStdString(r[0]), QString::fromStdString(r[10]));

        // The open sale: at most one, never without lines, never a ticket already charged.
        const auto open = rows("SELECT s.id, (SELECT COUNT(*) FROM local_sale_items i WHERE i.sale_id = s.id), "
                               "(SELECT MIN(i.product_id) FROM local_sale_items i WHERE i.sale_id = s.id "
                               " AND i.product_id LIKE 'ticket-%') FROM local_sales s WHERE s.status = 'active'");
        if (open.size() > 1) fault(QStringLiteral("more than one open sale"));
        for (const auto& r : open) {
            if (r[1] == "0") fault(QStringLiteral("open sale without lines"));
            if (tickets.count(QString::fromStdString(r[2]))) fault(QStringLiteral("open sale of a charged ticket"));
        }

        // Every sale the till saw charged is recorded completed.
        QFile journal(root.file(QString::fromLatin1(kJournalFile)));
        if (journal.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : journal.readAll().split('\n')) {
                const QString id = QString::fromUtf8(line).section(QLatin1Char(' '), 0, 0).trimmed();
                if (id.isEmpty()) continue;
                if (!completedIds.count(id)) ++out.lostSales;
            }
        }

        // Folios: one document each, and never one a block could hand out again.
        const auto boletaFolios = rows("SELECT folio, COUNT(*) FROM sii_dte_local WHERE folio IS NOT NULL "
                                       "GROUP BY folio HAVING COUNT(*) > 1");
        const auto facturaFolios = rows("SELECT dte_code, environment, folio, COUNT(*) FROM manual_invoices_local "
                                        "WHERE folio IS NOT NULL GROUP BY dte_code, environment, folio HAVING COUNT(*) > 1");
        out.foliosUsedTwice += int(boletaFolios.size() + facturaFolios.size());
        const auto reusable = rows(
            "SELECT d.folio FROM sii_dte_local d WHERE d.folio IS NOT NULL AND EXISTS (SELECT 1 FROM sii_folio_leases l "
            " WHERE l.dte_code = 39 AND l.lease_start <= d.folio AND l.lease_end >= d.folio AND l.next_num <= d.folio) "
            "UNION ALL SELECT m.folio FROM manual_invoices_local m WHERE m.folio IS NOT NULL AND EXISTS (SELECT 1 FROM "
            "sii_folio_leases l WHERE l.dte_code = m.dte_code AND l.environment = m.environment AND "
            "l.lease_start <= m.folio AND l.lease_end >= m.folio AND l.next_num <= m.folio)");
        for (const auto& r : reusable) fault(QStringLiteral("folio held by a document but free in its block: ") +
                                             QString::fromStdString(r[0]));

        // The server: each sale once and only sales completed here; each reported folio names one sale.
        // Duplicates by content as well as by id: the server refuses a second upload under the same
        // id, so a sale sent again under a new id would only show by what it holds.
        std::map<QString, int> onServer;
        std::map<QString, std::set<QString>> byContent;
        std::map<QString, std::set<QString>> byTicket;
        for (const auto& s : server->storedSales()) {
            ++onServer[s.localId];
            byContent[saleContentKey(s.requestBytes)].insert(s.localId);
            const QString ticket = saleTicketOf(s.requestBytes);
            if (ticket.isEmpty()) fault(QStringLiteral("server holds a sale without its ticket line: ") + s.localId);
            byTicket[ticket].insert(s.localId);
        }
        for (const auto& [id, n] : onServer) {
            if (n > 1) out.duplicatedSales += n - 1;
            if (!completedIds.count(id)) fault(QStringLiteral("server holds a sale not completed here: ") + id);
        }
        for (const auto& [content, ids] : byContent) {
            if (ids.size() > 1) out.duplicatedSales += int(ids.size()) - 1;
        }
        for (const auto& [ticket, ids] : byTicket) {
            if (!ticket.isEmpty() && ids.size() > 1) fault(QStringLiteral("one ticket on the server under two ids: ") + ticket);
        }
        std::map<std::tuple<int, QString, qint64>, std::set<QString>> reported;
        for (const auto& f : server->reportedFolios()) reported[{f.dteCode, f.environment, f.folio}].insert(f.saleLocalId);
        for (const auto& [folio, sales] : reported) {
            if (sales.size() > 1) ++out.foliosUsedTwice;
        }

        if (drained) {
            for (const QString& id : completedIds) {
                if (!onServer.count(id)) ++out.lostSales;
            }
        }
        return out;
    }

    void expectSound(const CrashInspection& seen, const QString& after) {
        EXPECT_TRUE(seen.faults.isEmpty()) << after.toStdString() << ": " << seen.faults.join("; ").toStdString();
        EXPECT_EQ(seen.lostSales, 0) << after.toStdString();
        EXPECT_EQ(seen.duplicatedSales, 0) << after.toStdString();
        EXPECT_EQ(seen.foliosUsedTwice, 0) << after.toStdString();
    }
};

TEST_F(ChargeCrashTest, KilledAtChosenAndRandomPointsEverySaleReachesTheServerOnce) {
    prepareTerminal();
    if (HasFatalFailure()) return;

    // Each named point once, in the order a sale meets them; the till must reach it within a few
    // sales (the blocks of five folios make it lease often).
    const QStringList points{
        QStringLiteral("sale.before_completion"), QStringLiteral("sale.inside_completion"),
        QStringLiteral("sale.after_completion"),  QStringLiteral("boleta.folio_claimed"),
        QStringLiteral("boleta.signed"),          QStringLiteral("boleta.issued"),
        QStringLiteral("upload.in_flight"),       QStringLiteral("upload.answered"),
        QStringLiteral("folio.block_leased"),     QStringLiteral("factura.folio_claimed"),
        QStringLiteral("factura.signed"),         QStringLiteral("factura.issued"),
        QStringLiteral("factura.uploaded"),
    };
    int completed = 0;
    for (const QString& point : points) {
        const TillRun r = startTill(completed + 8, point);
        EXPECT_TRUE(r.killed) << point.toStdString() << " never reached (exit " << r.exitCode << ")\n" << tail(r);
        const CrashInspection seen = inspect(false);
        expectSound(seen, QStringLiteral("after a death at ") + point);
        completed = seen.completedSales;
    }

    // Calibration: one life without a kill, to spread the random deaths over a whole life.
    const TillRun calm = startTill(completed + 4);
    ASSERT_FALSE(calm.killed) << tail(calm);
    ASSERT_EQ(calm.exitCode, 0) << tail(calm);
    expectSound(inspect(true), QStringLiteral("after a calm life"));

    const int kills = qEnvironmentVariableIsSet("PALVENOR_CRASH_KILLS")
                          ? qEnvironmentVariableIntValue("PALVENOR_CRASH_KILLS")
                          : 5;
    QRandomGenerator random(quint32(QDateTime::currentMSecsSinceEpoch()));
    int killedLives = 0;
    int lives = 0;
    while (killedLives < kills && lives < kills * 3) {
        ++lives;
        completed = inspect(false).completedSales;
        const int delay = int(random.bounded(qint64(calm.elapsedMs) + 1));
        const TillRun r = startTill(completed + 4, {}, delay);
        if (r.killed) {
            ++killedLives;
        } else {
            EXPECT_EQ(r.exitCode, 0) << tail(r);
        }
        const CrashInspection seen = inspect(false);
        expectSound(seen, QStringLiteral("after a death at %1 ms").arg(delay));
        if (HasFailure()) break;
    }

    // Restarted until it drains: everything charged is on the server once, signed and reported.
    const TillRun last = startTill(inspect(false).completedSales);
    ASSERT_EQ(last.exitCode, 0) << tail(last);
    const CrashInspection drainedState = inspect(true);
    expectSound(drainedState, QStringLiteral("after the drain"));
    std::cout << "crash figures: kills " << killedLives + points.size() << " (random " << killedLives << "), sales "
              << drainedState.completedSales << ", lost " << drainedState.lostSales << ", duplicated on the server "
              << drainedState.duplicatedSales << ", folios used twice " << drainedState.foliosUsedTwice << std::endl;
    EXPECT_EQ(killedLives, kills);
}

}  // namespace
}  // namespace palvenor::test
