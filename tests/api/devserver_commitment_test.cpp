// The development server's commitment service: the seed, the calendar composed from commitments, their
// occurrences, the purchase orders' invoice due dates and the certificate expiry, and the payables by
// status with their totals.

#include "devserver_fixture.h"

#include "commitment.pb.h"
#include "core/grpc/clients/all_clients.h"
#include "dev_server.h"

#include <QDate>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace palvenor::test {
namespace {

// Runs the commitment service through its typed client against a server started for each test,
// with the demo admin's session. Requests go through run, which throws when a call fails, while
// devServerStatusOf is used where the refusal itself is checked. Dates are built from the current
// day and travel as ISO text such as 2026-03-04, so sent and expected values compare as strings
// and text order is date order. The seed test reads what the server starts with, the second test
// follows one new commitment through its life, and the last one feeds the server invoices of its
// own.
std::string devCmtDay(const QDate& d) {
    return d.toString(Qt::ISODate).toStdString();
}

class DevServerCommitmentTest : public DevServerFixture {
protected:
    DevServerCommitmentTest() : DevServerFixture("devserver-commitment-key") {}
    // A new client per call; the interceptor reads the fixture's token store, so the admin's
    // session goes along.
    api::CommitmentServiceClient commitments() { return api::CommitmentServiceClient(*channel, interceptor()); }

    // Both ends belong to the window: the tests also ask with from equal to to and expect that
    // day's entries.
    commitment::ListCalendarEntriesResponse calendar(const QDate& from, const QDate& to) {
        commitment::ListCalendarEntriesRequest r;
        r.set_from(devCmtDay(from));
        r.set_to(devCmtDay(to));
        return run(commitments().listCalendarEntries(r));
    }
    // Asks for the first page. The default size is larger than the invoice set used below, so
    // paging shows up when a test passes a smaller size.
    commitment::ListPayablesResponse payables(const std::string& status, int pageSize = 50) {
        commitment::ListPayablesRequest r;
        r.set_status(status);
        r.set_page(1);
        r.set_pagesize(pageSize);
        return run(commitments().listPayables(r));
    }

    // Taken once per test object, so the dates sent and the dates expected agree even if midnight
    // passes between two calls.
    const QDate today = QDate::currentDate();
};

TEST_F(DevServerCommitmentTest, SeedHasTenCommitmentsOfEveryKind) {
    commitment::ListCommitmentsRequest r;
    r.set_page(1);
    // Far above the ten expected, so the loop sees the whole seed and its counts are not cut by
    // paging.
    r.set_pagesize(200);
    const auto list = run(commitments().listCommitments(r));
    ASSERT_EQ(list.total(), 10);
    std::set<std::string> categories;
    // Each comparison adds 0 or 1. A notice of 0 days counts as having one, a negative value does
    // not; withDone counts occurrences, so one commitment can add several.
    int withAmount = 0, withNotice = 0, withDone = 0;
    for (const auto& c : list.commitments()) {
        categories.insert(c.category());
        withAmount += c.amountcents() > 0;
        withNotice += c.notifydaysbefore() >= 0;
        for (const auto& o : c.occurrences()) withDone += o.status() == "done";
    }
    // Compared as a set: ten commitments collapse to these six names, and a missing or an
    // additional category fails.
    EXPECT_EQ(categories, (std::set<std::string>{"Arriendo", "Servicios básicos", "Impuestos", "Remuneraciones", "Créditos", "Otro"}));
    EXPECT_GT(withAmount, 0);
    EXPECT_LT(withAmount, 10);
    EXPECT_GT(withNotice, 0);
    EXPECT_LT(withNotice, 10);
    EXPECT_GT(withDone, 0);

    // The month's window: monthly occurrences, one overdue item at least, and next month the certificate.
    const QDate first(today.year(), today.month(), 1);
    // Covers a six-week month grid whatever weekday the 1st falls on: up to 6 days before it, or
    // up to 41 after. For March 2026 that is 23 February to 11 April.
    const auto month = calendar(first.addDays(-6), first.addDays(41));
    int overdue = 0, commitmentsShown = 0;
    for (const auto& e : month.entries()) {
        overdue += e.overdue();
        commitmentsShown += e.kind() == "commitment";
        EXPECT_FALSE(e.date().empty());
    }
    EXPECT_GE(overdue, 1);
    EXPECT_GE(commitmentsShown, 8);
    // Going two months on and one day back gives the last day of next month whatever its length.
    const auto next = calendar(first.addMonths(1), first.addMonths(2).addDays(-1));
    EXPECT_TRUE(std::any_of(next.entries().begin(), next.entries().end(), [](const auto& e) { return e.kind() == "cert_expiry"; }));
    for (int i = 1; i < month.entries_size(); ++i) EXPECT_LE(month.entries(i - 1).date(), month.entries(i).date());
}

TEST_F(DevServerCommitmentTest, CreateResolveAndDelete) {
    commitment::CreateCommitmentRequest create;
    create.set_title("Gas licuado");
    // In the future, so the occurrence is not overdue while the test runs.
    create.set_duedate(devCmtDay(today.addDays(2)));
    create.set_amountcents(150000);
    // Must come back as sent, distinct from 0, which the seed test counts as a notice.
    create.set_notifydaysbefore(-1);
    const auto created = run(commitments().createCommitment(create)).commitment();
    EXPECT_FALSE(created.id().empty());
    EXPECT_EQ(created.notifydaysbefore(), -1);

    // Asks the server again on each call, so a check sees the state after the latest change. The
    // result is empty when the id has no entry that day, which is why the first use is an ASSERT
    // before anything is dereferenced.
    auto entryOf = [&](const std::string& id) {
        const auto day = calendar(today.addDays(2), today.addDays(2));
        for (const auto& e : day.entries()) {
            if (e.sourceid() == id) return std::optional<commitment::CalendarEntry>(e);
        }
        return std::optional<commitment::CalendarEntry>();
    };
    ASSERT_TRUE(entryOf(created.id()));
    EXPECT_EQ(entryOf(created.id())->status(), "pending");
    EXPECT_FALSE(entryOf(created.id())->overdue());

    commitment::ResolveOccurrenceRequest resolve;
    // An occurrence is addressed by its commitment's id and its date together.
    resolve.set_commitmentid(created.id());
    resolve.set_occurrencedate(devCmtDay(today.addDays(2)));
    resolve.set_status("done");
    EXPECT_EQ(run(commitments().resolveOccurrence(resolve)).occurrence().status(), "done");
    EXPECT_EQ(entryOf(created.id())->status(), "done");
    resolve.set_status("pending");
    run(commitments().resolveOccurrence(resolve));
    EXPECT_EQ(entryOf(created.id())->status(), "pending");
    // Any other text is refused with 3, gRPC's INVALID_ARGUMENT.
    resolve.set_status("maybe");
    EXPECT_EQ(devServerStatusOf(commitments().resolveOccurrence(resolve)), 3);

    commitment::UpdateCommitmentRequest update;
    update.set_id(created.id());
    // The id and the date are valid, so the empty title is what is refused.
    update.set_title("");
    update.set_duedate(devCmtDay(today));
    EXPECT_EQ(devServerStatusOf(commitments().updateCommitment(update)), 3);

    commitment::DeleteCommitmentRequest del;
    del.set_id(created.id());
    EXPECT_TRUE(run(commitments().deleteCommitment(del)).ok());
    EXPECT_FALSE(entryOf(created.id()));
    // Deleting twice is not silently accepted: the second call ends with 5, NOT_FOUND.
    EXPECT_EQ(devServerStatusOf(commitments().deleteCommitment(del)), 5);
}

TEST_F(DevServerCommitmentTest, PayablesFollowTheInvoicesAndTheirPaidDates) {
    // Shared with the callback given to the server, so the list outlives this test body for as
    // long as the server holds the callback.
    auto invoices = std::make_shared<std::vector<devserver::SupplierInvoiceView>>();
    // Without a paid date the invoice is open; cents may be absent, as on a purchase whose amount
    // is not known.
    auto invoice = [&](const char* id, const char* ref, std::optional<qint64> cents, QDate due, QDateTime paid = {}) {
        devserver::SupplierInvoiceView v;
        v.purchaseId = QString::fromLatin1(id);
        v.purchaseNumber = QStringLiteral("OC-%1").arg(QString::fromLatin1(id));
        v.supplierName = QStringLiteral("Distribuidora Sur");
        v.reference = QString::fromLatin1(ref);
        v.amountCents = cents;
        v.dueDate = due;
        v.paidAt = paid;
        invoices->push_back(v);
    };
    invoice("1", "F-1", 100000, today.addDays(5));
    invoice("2", "F-2", 50000, today.addDays(-4));
    invoice("3", "", std::nullopt, today.addDays(12));
    invoice("4", "F-4", 70000, today.addDays(-10), QDateTime(today.addDays(-8), QTime(12, 0)));
    invoice("5", "F-5", 90000, QDate());  // no due date: not a payable
    server->setSupplierInvoices([invoices] { return *invoices; });

    struct Case {
        std::string status;
        std::vector<std::string> ids;
        qint64 totalCents;
    };
    // Ids are in the expected order: open invoices by due date, then the paid one, although 4 has
    // the earliest due date. Overdue is a part of pending. Invoice 3 has no amount and adds
    // nothing, so pending is 50000 + 100000 = 150000, and with the paid 70000 the whole is 220000.
    const Case cases[] = {
        {"pending", {"2", "1", "3"}, 150000},
        {"overdue", {"2"}, 50000},
        {"paid", {"4"}, 70000},
        {"", {"2", "1", "3", "4"}, 220000},
    };
    for (const auto& c : cases) {
        const auto r = payables(c.status);
        std::vector<std::string> ids;
        for (const auto& p : r.payables()) ids.push_back(p.purchaseid());
        EXPECT_EQ(ids, c.ids) << c.status;
        EXPECT_EQ(r.total(), static_cast<int>(c.ids.size())) << c.status;
        EXPECT_EQ(r.totalcents(), c.totalCents) << c.status;
    }
    // The count and the sum cover all matches, not the page: the two rows shown add up to 150000,
    // yet 220000 is expected.
    const auto firstPage = payables("", 2);
    EXPECT_EQ(firstPage.payables_size(), 2);
    EXPECT_EQ(firstPage.total(), 4);
    EXPECT_EQ(firstPage.totalcents(), 220000);
    const auto overdue = payables("overdue");
    EXPECT_TRUE(overdue.payables(0).overdue());
    EXPECT_EQ(overdue.payables(0).duedate(), devCmtDay(today.addDays(-4)));
    // Paid at noon, returned as the day alone.
    EXPECT_EQ(payables("paid").payables(0).paidat(), devCmtDay(today.addDays(-8)));
    EXPECT_EQ(devServerStatusOf(commitments().listPayables([] {
                  commitment::ListPayablesRequest r;
                  r.set_status("later");
                  return r;
              }())),
              3);

    // The calendar shows each invoice on its due day, paid or overdue as the purchase state says.
    const auto days = calendar(today.addDays(-10), today.addDays(12));
    // Keyed by the purchase id. Invoice 5 has no due date and so no entry, which leaves four.
    std::map<std::string, commitment::CalendarEntry> byId;
    for (const auto& e : days.entries()) {
        if (e.kind() == "invoice_due") byId[e.sourceid()] = e;
    }
    ASSERT_EQ(byId.size(), 4u);
    EXPECT_EQ(byId["4"].status(), "paid");
    // Its due day passed ten days ago, but a paid invoice is no longer overdue.
    EXPECT_FALSE(byId["4"].overdue());
    EXPECT_TRUE(byId["2"].overdue());
    EXPECT_EQ(byId["1"].subtitle(), "Factura F-1");
    // With an empty reference the purchase number takes the place of the invoice text.
    EXPECT_EQ(byId["3"].subtitle(), "OC-3");
    EXPECT_EQ(byId["1"].date(), devCmtDay(today.addDays(5)));
}

}  // namespace
}  // namespace palvenor::test
