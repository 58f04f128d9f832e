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
// the server exactly once with its document signed and reported. Every signed document is held
// against what the server received: a boleta marked reported must be in the server's folio reports,
// a factura or credit note marked reported in its uploads, each under its folio with the same sale
// and the same signed XML; anything the server received must be a document signed here, unchanged.
// The figures line counts every invariant, so no broken one hides behind another's zero.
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

// The invariants a look checks, in the order the figures line names them.
const char* const kLost = "lost";                         // charged (journal) or completed, yet missing
const char* const kDuplicated = "duplicated on the server";  // on the server twice, or one cart completed twice
const char* const kFoliosTwice = "folios used twice";     // one folio on two documents, here or in the reports
const char* const kFoliosFree = "folios free in their block";
const char* const kSalesBroken = "sales not whole";       // lines, payments, time, ticket, document row, kind
const char* const kOpenBroken = "open sales broken";
const char* const kNotUploaded = "sales not uploaded";
const char* const kNotMarked = "documents not signed and reported";
const char* const kUnknownSales = "sales on the server not completed here";
const char* const kDocsMissing = "documents reported but not on the server";
const char* const kDocsUnlike = "documents unlike the server's";
const char* const kDocsUnknown = "documents on the server not signed here";
const char* const kInvariants[] = {kLost,        kDuplicated,   kFoliosTwice,  kFoliosFree,
                                   kSalesBroken, kOpenBroken,   kNotUploaded,  kNotMarked,
                                   kUnknownSales, kDocsMissing, kDocsUnlike,   kDocsUnknown};

// What one look at the files and the server found.
struct CrashInspection {
    QStringList faults;                 // what broke, each said once
    std::map<std::string, int> broken;  // per invariant, how often it broke
    int completedSales = 0;
    int boletasChecked = 0;             // signed boletas held against the server's reports
    int invoicesChecked = 0;            // signed facturas and credit notes held against its uploads

    int count(const char* invariant) const {
        const auto it = broken.find(invariant);
        return it == broken.end() ? 0 : it->second;
    }
    // One breach of an invariant; `what` (empty: a count only) is said once in the faults.
    void add(const char* invariant, const QString& what = {}, int times = 1) {
        broken[invariant] += times;
        if (!what.isEmpty() && !faults.contains(what)) faults.append(what);
    }
    std::string figures() const {
        std::string out;
        for (const char* invariant : kInvariants) {
            out += std::string(out.empty() ? "" : ", ") + invariant + " " + std::to_string(count(invariant));
        }
        return out;
    }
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
        auto fault = [&out](const char* invariant, const QString& what) { out.add(invariant, what); };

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
                fault(kSalesBroken, QStringLiteral("sale charged as ") + docType + QStringLiteral(" instead of ") +
                      expectedDocType(ticketNo) + QStringLiteral(": ") + id);
            }
            // A paper boleta takes no electronic document and no folio.
            if (docType == QLatin1String("boleta_manual") && (!r[8].empty() || !r[9].empty())) {
                fault(kSalesBroken, QStringLiteral("manual boleta with an electronic document: ") + id);
            }
            if (r[5] == "0") fault(kSalesBroken, QStringLiteral("completed sale without lines: ") + id);
            if (r[3] != "1") fault(kSalesBroken, QStringLiteral("completed sale without its sale time: ") + id);
            if (r[6] != "2" || r[7] != r[2]) fault(kSalesBroken, QStringLiteral("completed sale without its payments: ") + id);
            const std::string boleta = r[8];
            const std::string factura = r[9];
            if (docType == QLatin1String("boleta_afecta") && boleta.empty()) {
                fault(kSalesBroken, QStringLiteral("completed boleta sale without its document row: ") + id);
            }
            if (docType == QLatin1String("factura") && factura.empty()) {
                fault(kSalesBroken, QStringLiteral("completed factura sale without its document row: ") + id);
            }
            if (drained) {
                if (r[4] != "synced") fault(kNotUploaded, QStringLiteral("sale never uploaded: ") + id);
                if (docType == QLatin1String("boleta_afecta") && (boleta.rfind("issued:1:", 0) != 0 || boleta.size() <= 9)) {
                    fault(kNotMarked, QStringLiteral("boleta not signed and reported: ") + id + QStringLiteral(" ") +
                          QString::fromStdString(boleta));
                }
                if (docType == QLatin1String("factura") && (factura.rfind("issued:1:", 0) != 0 || factura.size() <= 9)) {
                    fault(kNotMarked, QStringLiteral("factura not signed and reported: ") + id + QStringLiteral(" ") +
                          QString::fromStdString(factura));
                }
            }
            ++tickets[QString::fromStdString(r[10])];
        }
        for (const auto& [ticket, n] : tickets) {
            if (ticket.isEmpty()) fault(kSalesBroken, QStringLiteral("completed sale without its ticket line"));
            if (n > 1) out.add(kDuplicated, QStringLiteral("one cart charged twice: ") + ticket, n - 1);
        }

        // Every sale found completed at an earlier look (an earlier death) is still here: a fault
        // that deletes a completed sale not yet sent would not show in the journal of charges.
        for (const auto& [id, ticket] : m_everCompleted) {
            if (!completedIds.count(id)) {
                fault(kLost, QStringLiteral("completed sale gone after a death: ") + id + QStringLiteral(" (") + ticket +
                      QStringLiteral(")"));
            }
        }
        for (const auto& r : completed) m_everCompleted.emplace(QString::fromStdString(r[0]), QString::fromStdString(r[10]));

        // The open sale: at most one, never without lines, never a ticket already charged.
        const auto open = rows("SELECT s.id, (SELECT COUNT(*) FROM local_sale_items i WHERE i.sale_id = s.id), "
                               "(SELECT MIN(i.product_id) FROM local_sale_items i WHERE i.sale_id = s.id "
                               " AND i.product_id LIKE 'ticket-%') FROM local_sales s WHERE s.status = 'active'");
        if (open.size() > 1) fault(kOpenBroken, QStringLiteral("more than one open sale"));
        for (const auto& r : open) {
            if (r[1] == "0") fault(kOpenBroken, QStringLiteral("open sale without lines"));
            if (tickets.count(QString::fromStdString(r[2]))) fault(kOpenBroken, QStringLiteral("open sale of a charged ticket"));
        }

        // Every sale the till saw charged is recorded completed.
        QFile journal(root.file(QString::fromLatin1(kJournalFile)));
        if (journal.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : journal.readAll().split('\n')) {
                const QString id = QString::fromUtf8(line).section(QLatin1Char(' '), 0, 0).trimmed();
                if (id.isEmpty()) continue;
                if (!completedIds.count(id)) out.add(kLost, QStringLiteral("charged sale not completed: ") + id);
            }
        }

        // Folios: one document each, and never one a block could hand out again.
        const auto boletaFolios = rows("SELECT folio, COUNT(*) FROM sii_dte_local WHERE folio IS NOT NULL "
                                       "GROUP BY folio HAVING COUNT(*) > 1");
        const auto facturaFolios = rows("SELECT dte_code, environment, folio, COUNT(*) FROM manual_invoices_local "
                                        "WHERE folio IS NOT NULL GROUP BY dte_code, environment, folio HAVING COUNT(*) > 1");
        for (const auto& r : boletaFolios) out.add(kFoliosTwice, QStringLiteral("boleta folio on two documents: ") + QString::fromStdString(r[0]));
        for (const auto& r : facturaFolios) {
            out.add(kFoliosTwice, QStringLiteral("folio %1 of DTE %2 on two documents").arg(QString::fromStdString(r[2]), QString::fromStdString(r[0])));
        }
        const auto reusable = rows(
            "SELECT d.folio FROM sii_dte_local d WHERE d.folio IS NOT NULL AND EXISTS (SELECT 1 FROM sii_folio_leases l "
            " WHERE l.dte_code = 39 AND l.lease_start <= d.folio AND l.lease_end >= d.folio AND l.next_num <= d.folio) "
            "UNION ALL SELECT m.folio FROM manual_invoices_local m WHERE m.folio IS NOT NULL AND EXISTS (SELECT 1 FROM "
            "sii_folio_leases l WHERE l.dte_code = m.dte_code AND l.environment = m.environment AND "
            "l.lease_start <= m.folio AND l.lease_end >= m.folio AND l.next_num <= m.folio)");
        for (const auto& r : reusable) fault(kFoliosFree, QStringLiteral("folio held by a document but free in its block: ") +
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
            if (ticket.isEmpty()) fault(kUnknownSales, QStringLiteral("server holds a sale without its ticket line: ") + s.localId);
            byTicket[ticket].insert(s.localId);
        }
        for (const auto& [id, n] : onServer) {
            if (n > 1) out.add(kDuplicated, QStringLiteral("sale on the server twice: ") + id, n - 1);
            if (!completedIds.count(id)) fault(kUnknownSales, QStringLiteral("server holds a sale not completed here: ") + id);
        }
        for (const auto& [content, ids] : byContent) {
            if (ids.size() > 1) out.add(kDuplicated, QStringLiteral("one sale on the server under several ids"), int(ids.size()) - 1);
        }
        for (const auto& [ticket, ids] : byTicket) {
            if (!ticket.isEmpty() && ids.size() > 1) fault(kDuplicated, QStringLiteral("one ticket on the server under two ids: ") + ticket);
        }
        std::map<std::tuple<int, QString, qint64>, std::set<QString>> reported;
        for (const auto& f : server->reportedFolios()) reported[{f.dteCode, f.environment, f.folio}].insert(f.saleLocalId);
        for (const auto& [folio, sales] : reported) {
            if (sales.size() > 1) {
                out.add(kFoliosTwice, QStringLiteral("folio %1 reported for two sales").arg(std::get<2>(folio)));
            }
        }
        inspectDocuments(rows, out);

        if (drained) {
            for (const QString& id : completedIds) {
                if (!onServer.count(id)) out.add(kLost, QStringLiteral("completed sale not on the server: ") + id);
            }
        }
        return out;
    }

    // Every signed document against what the server received, by folio and content. A document
    // marked reported must be there; whatever the server holds must be a document signed here,
    // for the same sale and byte for byte the same XML (a folio is signed once: a document signed
    // again after a death never left the terminal before).
    template <class Rows>
    void inspectDocuments(Rows& rows, CrashInspection& out) {
        struct Signed {
            QString sale;
            QString xml;
            bool reported = false;
        };
        std::map<std::pair<int, qint64>, Signed> boletas;
        for (const auto& r : rows("SELECT dte_code, folio, sale_local_id, COALESCE(dte_xml, ''), reported FROM sii_dte_local "
                                  "WHERE folio IS NOT NULL AND status = 'issued'")) {
            boletas[{std::stoi(r[0]), std::stoll(r[1])}] =
                Signed{QString::fromStdString(r[2]), QString::fromStdString(r[3]), r[4] == "1"};
        }
        std::map<std::tuple<int, QString, qint64>, Signed> invoices;
        for (const auto& r : rows("SELECT dte_code, environment, folio, COALESCE(sale_local_id, ''), COALESCE(dte_xml, ''), "
                                  "reported FROM manual_invoices_local WHERE folio IS NOT NULL AND status = 'issued'")) {
            invoices[{std::stoi(r[0]), QString::fromStdString(r[1]), std::stoll(r[2])}] =
                Signed{QString::fromStdString(r[3]), QString::fromStdString(r[4]), r[5] == "1"};
        }
        out.boletasChecked = int(boletas.size());
        out.invoicesChecked = int(invoices.size());

        std::set<std::pair<int, qint64>> reportedHere;
        for (const auto& report : server->reportedFolios()) {
            const QString name = QStringLiteral("DTE %1 folio %2").arg(report.dteCode).arg(report.folio);
            reportedHere.insert({report.dteCode, report.folio});
            const auto it = boletas.find({report.dteCode, report.folio});
            if (it == boletas.end()) {
                out.add(kDocsUnknown, QStringLiteral("server has a report of a document not signed here: ") + name);
            } else if (report.saleLocalId != it->second.sale ||
                       QString::fromStdString(report.dteXml) != it->second.xml) {
                out.add(kDocsUnlike, QStringLiteral("reported document differs from the one signed here: ") + name);
            }
        }
        std::set<std::tuple<int, QString, qint64>> uploadedHere;
        for (const auto& upload : server->uploadedDocuments()) {
            const QString name = QStringLiteral("DTE %1 folio %2").arg(upload.dteCode).arg(upload.folio);
            uploadedHere.insert({upload.dteCode, upload.environment, upload.folio});
            const auto it = invoices.find({upload.dteCode, upload.environment, upload.folio});
            if (it == invoices.end()) {
                out.add(kDocsUnknown, QStringLiteral("server has an upload of a document not signed here: ") + name);
            } else if (QString::fromStdString(upload.dteXml) != it->second.xml) {
                out.add(kDocsUnlike, QStringLiteral("uploaded document differs from the one signed here: ") + name);
            }
        }
        for (const auto& [key, doc] : boletas) {
            if (doc.reported && !reportedHere.count(key)) {
                out.add(kDocsMissing, QStringLiteral("boleta marked reported, never reported: folio %1 (%2)")
                                          .arg(key.second)
                                          .arg(doc.sale));
            }
        }
        for (const auto& [key, doc] : invoices) {
            if (doc.reported && !uploadedHere.count(key)) {
                out.add(kDocsMissing, QStringLiteral("document marked uploaded, never uploaded: DTE %1 folio %2 (%3)")
                                          .arg(std::get<0>(key))
                                          .arg(std::get<2>(key))
                                          .arg(doc.sale));
            }
        }
    }

    void expectSound(const CrashInspection& seen, const QString& after) {
        EXPECT_TRUE(seen.faults.isEmpty()) << after.toStdString() << ": " << seen.faults.join("; ").toStdString();
        for (const char* invariant : kInvariants) {
            EXPECT_EQ(seen.count(invariant), 0) << after.toStdString() << ": " << invariant;
        }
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
    QRandomGenerator random{quint32(QDateTime::currentMSecsSinceEpoch())};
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
    // After the drain every charged boleta and factura was signed: each was held against the server.
    EXPECT_GT(drainedState.boletasChecked, 0);
    EXPECT_GT(drainedState.invoicesChecked, 0);
    std::cout << "crash figures: kills " << killedLives + points.size() << " (random " << killedLives << "), sales "
              << drainedState.completedSales << ", boletas held against the server " << drainedState.boletasChecked
              << ", facturas and credit notes held against the server " << drainedState.invoicesChecked << ", "
              << drainedState.figures() << std::endl;
    EXPECT_EQ(killedLives, kills);
}

}  // namespace
}  // namespace palvenor::test
