// The commitment data source against a loopback TLS server: what each request carries, how answers
// become entities, and how failures map.

#include "../device_test_fixture.h"

#include "commitment.pb.h"
#include "features/commitments/data/commitment_grpc_datasource.h"
#include "features/commitments/domain/commitment_exceptions.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

namespace commitment_datasource_test {

using namespace palvenor;
using palvenor::test::Reply;

// These gRPC method paths are the keys of the loopback server: the same string scripts an answer
// through fx.server.on and later picks the recorded request through lastCall, so both sides of a
// check must use the same constant.
const std::string kList = "/commitment.CommitmentService/ListCommitments";
const std::string kCalendar = "/commitment.CommitmentService/ListCalendarEntries";
const std::string kCreate = "/commitment.CommitmentService/CreateCommitment";
const std::string kUpdate = "/commitment.CommitmentService/UpdateCommitment";
const std::string kDelete = "/commitment.CommitmentService/DeleteCommitment";
const std::string kResolve = "/commitment.CommitmentService/ResolveOccurrence";
const std::string kPayables = "/commitment.CommitmentService/ListPayables";

class CommitmentDatasourceTest : public ::testing::Test {
protected:
    CommitmentGrpcDatasource& ds() { return fx.c.read(commitmentGrpcDatasourceProvider); }
    palvenor::test::DeviceFixture fx;
};

// Each method is first given an empty but decodable answer, so that the calls finish normally and
// the checks can look at the request alone. Delete isn't among them: its request is checked in the
// last test.
TEST_F(CommitmentDatasourceTest, RequestsCarryTheirFields) {
    fx.signIn(QStringLiteral("org-1"));
    fx.server.on(kList, Reply::message(commitment::ListCommitmentsResponse()));
    fx.server.on(kCalendar, Reply::message(commitment::ListCalendarEntriesResponse()));
    fx.server.on(kCreate, Reply::message(commitment::CommitmentResponse()));
    fx.server.on(kUpdate, Reply::message(commitment::CommitmentResponse()));
    fx.server.on(kResolve, Reply::message(commitment::ResolveOccurrenceResponse()));
    fx.server.on(kPayables, Reply::message(commitment::ListPayablesResponse()));

    palvenor::test::run(ds().listCommitments());
    const auto listRequest = fx.server.lastCall(kList).as<commitment::ListCommitmentsRequest>();
    // Presence is checked and not just the value: an optional protobuf field that was left out
    // reads as an empty string too. The call passes no search, yet the field must travel; the
    // defaults ask for the first page of 200.
    EXPECT_TRUE(listRequest.has_search());
    EXPECT_EQ(listRequest.page(), 1);
    EXPECT_EQ(listRequest.pagesize(), 200);

    palvenor::test::run(ds().listCalendarEntries(QDate(987, 1, 5), QDate(2026, 7, 12)));
    const auto calendar = fx.server.lastCall(kCalendar).as<commitment::ListCalendarEntriesRequest>();
    // Year 987 shows that the year is padded to four digits: it must leave as 0987, not as 987.
    EXPECT_EQ(calendar.from(), "0987-01-05");
    EXPECT_EQ(calendar.to(), "2026-07-12");

    // The std::nullopt in fifth place is the notice. It travels as -1 with the field present,
    // whereas the recurrence fields, for which this call gives nothing, stay absent.
    palvenor::test::run(ds().createCommitment(150000, QStringLiteral("Arriendo"), QDate(2026, 3, 5),
                                              QStringLiteral("Local 3"), std::nullopt, QStringLiteral("Arriendo")));
    const auto create = fx.server.lastCall(kCreate).as<commitment::CreateCommitmentRequest>();
    EXPECT_EQ(create.title(), "Arriendo");
    EXPECT_EQ(create.duedate(), "2026-03-05");
    EXPECT_EQ(create.amountcents(), 150000);
    EXPECT_EQ(create.category(), "Arriendo");
    EXPECT_EQ(create.notes(), "Local 3");
    EXPECT_TRUE(create.has_notifydaysbefore());
    EXPECT_EQ(create.notifydaysbefore(), -1);  // the organisation's default
    EXPECT_FALSE(create.has_recurrencekind());
    EXPECT_FALSE(create.has_recurrenceday());
    EXPECT_FALSE(create.has_recurrenceuntil());

    palvenor::test::run(ds().updateCommitment(0, QString(), QDate(2026, 3, 6), QStringLiteral("c-9"), QString(), 7,
                                              QStringLiteral("Luz")));
    const auto update = fx.server.lastCall(kUpdate).as<commitment::UpdateCommitmentRequest>();
    EXPECT_EQ(update.id(), "c-9");
    EXPECT_EQ(update.notifydaysbefore(), 7);
    // An amount of 0 must be sent explicitly. Without this check an absent field would pass the
    // next one, since it also reads as 0.
    EXPECT_TRUE(update.has_amountcents());
    EXPECT_EQ(update.amountcents(), 0);

    palvenor::test::run(ds().resolveOccurrence(QStringLiteral("c-9"), QDate(2026, 3, 6), QStringLiteral("done")));
    const auto resolve = fx.server.lastCall(kResolve).as<commitment::ResolveOccurrenceRequest>();
    EXPECT_EQ(resolve.commitmentid(), "c-9");
    EXPECT_EQ(resolve.occurrencedate(), "2026-03-06");
    EXPECT_EQ(resolve.status(), "done");
    EXPECT_TRUE(resolve.has_amountcentsoverride());
    EXPECT_FALSE(resolve.has_movedtodate());

    palvenor::test::run(ds().listPayables(QString()));
    // An empty status means no filter, the value payableFilterStatus gives for PayableFilter::all;
    // it must arrive present and empty. Payables are asked for 50 at a time against 200
    // commitments.
    const auto payables = fx.server.lastCall(kPayables).as<commitment::ListPayablesRequest>();
    EXPECT_TRUE(payables.has_status());
    EXPECT_EQ(payables.status(), "");
    EXPECT_EQ(payables.page(), 1);
    EXPECT_EQ(payables.pagesize(), 50);
}

TEST_F(CommitmentDatasourceTest, AnswersBecomeEntities) {
    commitment::ListCommitmentsResponse list;
    // The first commitment carries a notice of 0, which could be confused with a default. The
    // second leaves its notice and date to the fallbacks: -1 becomes std::nullopt, and an empty
    // due date becomes the current time.
    auto* own = list.add_commitments();
    own->set_id("c-1");
    own->set_title("Arriendo");
    own->set_duedate("2026-03-05");
    own->set_amountcents(85000000);
    own->set_notifydaysbefore(0);
    own->set_recurrencekind("monthly");
    auto* occ = own->add_occurrences();
    occ->set_occurrencedate("2026-03-05");
    occ->set_status("done");
    occ->set_resolvedat("2026-03-05T09:15:00-03:00");
    // An occurrence with an unreadable date is kept, not dropped: the list must still hold two,
    // the second dated at the moment of decoding.
    auto* bad = own->add_occurrences();
    bad->set_occurrencedate("no es fecha");
    bad->set_status("pending");
    auto* fallback = list.add_commitments();
    fallback->set_id("c-2");
    fallback->set_duedate("");
    fallback->set_notifydaysbefore(-1);
    // 201 with two rows in the answer shows that the total is taken from the server and isn't a
    // count of the rows.
    list.set_total(201);
    fx.server.on(kList, Reply::message(list));
    // Taken before the call, so a date filled in with the current time during decoding can't be
    // earlier; the checks then need no exact moment.
    const QDateTime before = QDateTime::currentDateTime();
    const CommitmentPage page = palvenor::test::run(ds().listCommitments());
    ASSERT_EQ(page.commitments.size(), 2);
    EXPECT_EQ(page.total, 201);
    const CommitmentEntity& first = page.commitments[0];
    EXPECT_EQ(first.dueDate, QDateTime(QDate(2026, 3, 5), QTime(0, 0)));
    EXPECT_EQ(first.notifyDaysBefore, 0);  // "the same day", not the default
    ASSERT_EQ(first.occurrences.size(), 2);
    ASSERT_TRUE(first.occurrences[0].resolvedAt);
    EXPECT_EQ(first.occurrences[0].resolvedAt->time(), QTime(9, 15));  // its own zone's fields
    EXPECT_GE(first.occurrences[1].occurrenceDate, before);             // unreadable: now
    EXPECT_EQ(page.commitments[1].notifyDaysBefore, std::nullopt);
    EXPECT_GE(page.commitments[1].dueDate, before);

    commitment::ListCalendarEntriesResponse cal;
    // Three of the six rows survive: a, d and e. "purchase" isn't an accepted kind, "Commitment"
    // fails because kinds match by exact case, and c has no date. Unlike a commitment's due date,
    // an entry's empty date isn't replaced by the current time; the row is left out.
    const std::tuple<const char*, const char*, const char*> rows[] = {
        {"commitment", "2026-03-05", "a"}, {"purchase", "2026-03-06", "b"}, {"invoice_due", "", "c"},
        {"invoice_due", "2026-03-07", "d"}, {"cert_expiry", "2026-03-08", "e"}, {"Commitment", "2026-03-09", "f"}};
    for (const auto& [kind, date, title] : rows) {
        auto* e = cal.add_entries();
        e->set_kind(kind);
        e->set_date(date);
        e->set_title(title);
        e->set_sourceid("src");
        e->set_overdue(true);
    }
    fx.server.on(kCalendar, Reply::message(cal));
    const auto entries = palvenor::test::run(ds().listCalendarEntries(QDate(2026, 3, 1), QDate(2026, 3, 31)));
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].title, "a");
    EXPECT_EQ(entries[1].kind, CalendarEntryKind::invoiceDue);
    EXPECT_EQ(entries[1].title, "d");
    EXPECT_EQ(entries[2].kind, CalendarEntryKind::certExpiry);
    EXPECT_TRUE(entries[2].overdue);

    commitment::ListPayablesResponse pay;
    auto* p = pay.add_payables();
    p->set_purchaseid("po-1");
    p->set_purchasenumber("OC-1");
    p->set_suppliername("Sur");
    p->set_duedate("2026-04-09");
    p->set_amountcents(150000);
    // The second payable has a payment date and no due date, the reverse of the first. An unset
    // string field reads as empty, and for payables that must give an empty optional.
    auto* q = pay.add_payables();
    q->set_purchaseid("po-2");
    q->set_paidat("2026-03-02");
    pay.set_total(60);
    pay.set_totalcents(9900000);
    fx.server.on(kPayables, Reply::message(pay));
    const PayablesPage payables = palvenor::test::run(ds().listPayables(QStringLiteral("pending")));
    ASSERT_EQ(payables.payables.size(), 2);
    EXPECT_EQ(payables.total, 60);
    EXPECT_EQ(payables.totalCents, 9900000);
    EXPECT_EQ(payables.payables[0].dueDate->date(), QDate(2026, 4, 9));
    EXPECT_FALSE(payables.payables[0].paidAt);
    EXPECT_FALSE(payables.payables[1].dueDate);
    EXPECT_EQ(payables.payables[1].paidAt->date(), QDate(2026, 3, 2));
}

TEST_F(CommitmentDatasourceTest, FailuresMapToTheirMessages) {
    struct Case {
        int code;
        std::string text;
        QString message;
        const char* kind;
    };
    // The codes are gRPC's: 5 not found, 14 unavailable, 4 deadline exceeded, 6 already exists, 13
    // internal. The first three have a class and a fixed text of their own; the other two end as
    // unknown, with the server's text when it sent one and the code number when it didn't.
    const Case cases[] = {
        {5, "", QStringLiteral("Compromiso no encontrado."), "notfound"},
        {14, "", QStringLiteral("Sin conexión: los compromisos se consultan en el servidor."), "offline"},
        {4, "", QStringLiteral("La solicitud tardó demasiado. Intenta de nuevo."), "timeout"},
        {6, "Ya existe un compromiso igual.", QStringLiteral("Ya existe un compromiso igual."), "unknown"},
        {13, "", QStringLiteral("Error desconocido (13)"), "unknown"},
    };
    for (const auto& c : cases) {
        fx.server.on(kList, Reply::status(c.code, c.text));
        try {
            palvenor::test::run(ds().listCommitments());
            ADD_FAILURE() << "no failure for " << c.code;
        } catch (const CommitmentException& e) {
            EXPECT_EQ(e.message(), c.message) << c.code;
            // The exception is caught by reference, so its real class survives and the casts can
            // name it; the first one that fits wins, and a class outside the four reads "other"
            // and fails the check.
            const std::string kind = dynamic_cast<const CommitmentNotFoundException*>(&e)   ? "notfound"
                                     : dynamic_cast<const CommitmentOfflineException*>(&e)  ? "offline"
                                     : dynamic_cast<const CommitmentTimeoutException*>(&e)  ? "timeout"
                                     : dynamic_cast<const UnknownCommitmentException*>(&e) ? "unknown"
                                                                                            : "other";
            EXPECT_EQ(kind, c.kind) << c.code;
        }
    }
}

// A refusal has two forms. The call can succeed with ok set to false, which must throw
// CommitmentNotDeletedError instead of passing for a deletion, or the call can fail with a status,
// which maps to the exception for its code.
TEST_F(CommitmentDatasourceTest, ADeleteTheServerDidNotDoFails) {
    commitment::DeleteCommitmentResponse refused;
    refused.set_ok(false);
    fx.server.on(kDelete, Reply::message(refused));
    EXPECT_THROW(palvenor::test::run(ds().deleteCommitment(QStringLiteral("c-1"))), CommitmentNotDeletedError);
    EXPECT_EQ(fx.server.lastCall(kDelete).as<commitment::DeleteCommitmentRequest>().id(), "c-1");

    commitment::DeleteCommitmentResponse done;
    done.set_ok(true);
    fx.server.on(kDelete, Reply::message(done));
    EXPECT_NO_THROW(palvenor::test::run(ds().deleteCommitment(QStringLiteral("c-1"))));
    fx.server.on(kDelete, Reply::status(5));
    EXPECT_THROW(palvenor::test::run(ds().deleteCommitment(QStringLiteral("c-1"))), CommitmentNotFoundException);
}

}  // namespace commitment_datasource_test
