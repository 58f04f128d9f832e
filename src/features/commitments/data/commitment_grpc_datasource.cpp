/*
 * Translates between the commitment service's protobuf messages and the app's entities. Each call
 * fills a request, sends it through a new client inside a try block, and turns a GrpcError into a
 * domain exception through throwCommitmentError. Replies then go through the FromWire helpers,
 * which decide what a missing or unreadable field becomes. Dates travel as text, written by
 * commitmentWireDate and read by parseCommitmentDate. Exceptions other than GrpcError pass through
 * to the caller unchanged.
 */
#include "features/commitments/data/commitment_grpc_datasource.h"

#include "commitment.pb.h"
#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/clients/commitment_client.h"
#include "core/grpc/grpc_error.h"
#include "core/grpc/grpc_providers.h"
#include "core/grpc/wire_text.h"
#include "features/commitments/domain/commitment_exceptions.h"

namespace palvenor {

Provider<CommitmentGrpcDatasource> commitmentGrpcDatasourceProvider(
    "commitmentGrpcDatasourceProvider", [](Container& c) { return std::make_shared<CommitmentGrpcDatasource>(c); });

// Throws on every path and never returns. The callers count on this: code after their catch block
// runs only when a reply has arrived.
void throwCommitmentError(const api::GrpcError& error) {
    // These are gRPC status codes: 5 is NOT_FOUND, 14 is UNAVAILABLE and 4 is DEADLINE_EXCEEDED.
    switch (error.code()) {
    case 5: throw CommitmentNotFoundException();
    case 14: throw CommitmentOfflineException();
    case 4: throw CommitmentTimeoutException();
    default: break;
    }
    // The server's own message is kept when there is one. Without it the code is shown instead, so
    // code 13 reads "Error desconocido (13)".
    throw UnknownCommitmentException(error.message().isEmpty()
                                         ? QStringLiteral("Error desconocido (%1)").arg(error.code())
                                         : error.message());
}

// Zero padding keeps the text at ten characters for four-digit years, the length
// parseCommitmentDate takes for a plain day. An invalid QDate has 0 in each field and gives
// "0000-00-00".
QString commitmentWireDate(const QDate& day) {
    return QStringLiteral("%1-%2-%3")
        .arg(day.year(), 4, 10, QLatin1Char('0'))
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(day.day(), 2, 10, QLatin1Char('0'));
}

std::optional<QDateTime> parseCommitmentDate(const QString& raw) {
    QString s = raw.trimmed();
    if (s.isEmpty()) return std::nullopt;
    // Position 10 is the one right after a ten-character date. A space there becomes the ISO
    // separator, so "2025-03-01 10:30" is read as "2025-03-01T10:30".
    if (s.size() > 10 && s.at(10) == QLatin1Char(' ')) s[10] = QLatin1Char('T');
    if (s.size() == 10) {
        // A day that does not exist, such as "2025-02-30", gives an invalid QDate and so none.
        const QDate d = QDate::fromString(s, Qt::ISODate);
        if (!d.isValid()) return std::nullopt;
        return QDateTime(d, QTime(0, 0));
    }
    // Tries the form with milliseconds first and the plain ISO form second; only a text that fails
    // both gives none.
    QDateTime t = QDateTime::fromString(s, Qt::ISODateWithMs);
    if (!t.isValid()) t = QDateTime::fromString(s, Qt::ISODate);
    if (!t.isValid()) return std::nullopt;
    return t;
}

namespace {

api::CommitmentServiceClient commitmentClient(Container& c) {
    return api::CommitmentServiceClient(c.read(api::grpcChannelProvider), api::ApiKeyInterceptor::create(c));
}

// For fields the entity must have: an empty or unreadable date becomes the present moment, so such
// an item lands on today instead of being lost.
QDateTime commitmentDateOrNow(const std::string& text) {
    return parseCommitmentDate(api::text(text)).value_or(QDateTime::currentDateTime());
}

OccurrenceEntity occurrenceFromWire(const ::commitment::OccurrenceItem& o) {
    OccurrenceEntity out;
    out.occurrenceDate = commitmentDateOrNow(o.occurrencedate());
    out.status = api::text(o.status());
    out.resolvedAt = parseCommitmentDate(api::text(o.resolvedat()));
    return out;
}

CommitmentEntity commitmentFromWire(const ::commitment::CommitmentItem& item) {
    CommitmentEntity out;
    out.id = api::text(item.id());
    out.title = api::text(item.title());
    out.notes = api::text(item.notes());
    out.dueDate = commitmentDateOrNow(item.duedate());
    out.amountCents = item.amountcents();
    out.category = api::text(item.category());
    // Absent reads as -1 too: no own notice period.
    const int notify = item.has_notifydaysbefore() ? item.notifydaysbefore() : -1;
    // Leaves the field empty for -1, the value fillCommitmentFields writes for none, so "no own
    // notice" survives a round trip.
    if (notify != -1) out.notifyDaysBefore = notify;
    for (const auto& o : item.occurrences()) out.occurrences.append(occurrenceFromWire(o));
    return out;
}

// Gives none for a kind not listed here or for an unreadable date, and listCalendarEntries then
// skips the entry. The date is not replaced by the present moment as in commitmentDateOrNow, since
// that would show the entry on the wrong day. Kinds are compared exactly, case included.
std::optional<CalendarEntryEntity> calendarEntryFromWire(const ::commitment::CalendarEntry& e) {
    const std::string& kind = e.kind();
    CalendarEntryEntity out;
    if (kind == "commitment") out.kind = CalendarEntryKind::commitment;
    else if (kind == "invoice_due") out.kind = CalendarEntryKind::invoiceDue;
    else if (kind == "cert_expiry") out.kind = CalendarEntryKind::certExpiry;
    else return std::nullopt;
    const auto date = parseCommitmentDate(api::text(e.date()));
    if (!date) return std::nullopt;
    out.date = *date;
    out.title = api::text(e.title());
    out.subtitle = api::text(e.subtitle());
    out.amountCents = e.amountcents();
    out.status = api::text(e.status());
    out.overdue = e.overdue();
    out.sourceId = api::text(e.sourceid());
    return out;
}

// Both dates stay optional: a payable with no readable due date is still listed, without one.
PayableEntity payableFromWire(const ::commitment::PayableItem& p) {
    PayableEntity out;
    out.purchaseId = api::text(p.purchaseid());
    out.purchaseNumber = api::text(p.purchasenumber());
    out.supplierName = api::text(p.suppliername());
    out.reference = api::text(p.reference());
    out.dueDate = parseCommitmentDate(api::text(p.duedate()));
    out.amountCents = p.amountcents();
    out.paidAt = parseCommitmentDate(api::text(p.paidat()));
    out.overdue = p.overdue();
    return out;
}

template <class Request>
void fillCommitmentFields(Request& r, qint64 amountCents, const QString& category, const QDate& dueDate,
                          const QString& notes, std::optional<int> notifyDaysBefore, const QString& title) {
    // The create and update requests are separate message types with the same setters, so one
    // template fills both and the two cannot drift apart.
    r.set_title(api::wire(title));
    r.set_notes(api::wire(notes));
    r.set_duedate(api::wire(commitmentWireDate(dueDate)));
    r.set_amountcents(amountCents);
    r.set_category(api::wire(category));
    // The field is written even when there is no own notice: -1 stands for none, and
    // commitmentFromWire reads it back that way.
    r.set_notifydaysbefore(notifyDaysBefore.value_or(-1));
}

}  // namespace

QCoro::Task<CommitmentPage> CommitmentGrpcDatasource::listCommitments() {
    ::commitment::ListCommitmentsRequest request;
    request.set_search("");
    // Only the first page is requested, so at most kCommitmentPageSize commitments are asked for,
    // however many the server has.
    request.set_page(1);
    request.set_pagesize(kCommitmentPageSize);
    ::commitment::ListCommitmentsResponse reply;
    try {
        auto client = commitmentClient(m_container);
        // The request is moved into the call and must not be read afterwards.
        auto task = client.listCommitments(std::move(request));
        reply = co_await std::move(task);
    } catch (const api::GrpcError& e) {
        throwCommitmentError(e);
    }
    CommitmentPage page;
    for (const auto& c : reply.commitments()) page.commitments.append(commitmentFromWire(c));
    // Taken from the reply and not counted from the list, so the two may differ.
    page.total = reply.total();
    co_return page;
}

QCoro::Task<QList<CalendarEntryEntity>> CommitmentGrpcDatasource::listCalendarEntries(QDate first, QDate last) {
    ::commitment::ListCalendarEntriesRequest request;
    // Both ends go out as calendar days, without a time or a zone.
    request.set_from(api::wire(commitmentWireDate(first)));
    request.set_to(api::wire(commitmentWireDate(last)));
    ::commitment::ListCalendarEntriesResponse reply;
    try {
        auto client = commitmentClient(m_container);
        auto task = client.listCalendarEntries(std::move(request));
        reply = co_await std::move(task);
    } catch (const api::GrpcError& e) {
        throwCommitmentError(e);
    }
    QList<CalendarEntryEntity> entries;
    for (const auto& e : reply.entries()) {
        // Entries that calendarEntryFromWire rejects are dropped one by one, so one odd entry does
        // not fail the whole month.
        if (auto entry = calendarEntryFromWire(e)) entries.append(*entry);
    }
    co_return entries;
}

QCoro::Task<CommitmentEntity> CommitmentGrpcDatasource::createCommitment(qint64 amountCents, QString category,
                                                                         QDate dueDate, QString notes,
                                                                         std::optional<int> notifyDaysBefore,
                                                                         QString title) {
    ::commitment::CreateCommitmentRequest request;
    fillCommitmentFields(request, amountCents, category, dueDate, notes, notifyDaysBefore, title);
    ::commitment::CommitmentResponse reply;
    try {
        auto client = commitmentClient(m_container);
        auto task = client.createCommitment(std::move(request));
        reply = co_await std::move(task);
    } catch (const api::GrpcError& e) {
        throwCommitmentError(e);
    }
    // Returns the commitment as the server answered it, not the arguments, so the caller gets the
    // id from the reply.
    co_return commitmentFromWire(reply.commitment());
}

QCoro::Task<CommitmentEntity> CommitmentGrpcDatasource::updateCommitment(qint64 amountCents, QString category,
                                                                         QDate dueDate, QString id, QString notes,
                                                                         std::optional<int> notifyDaysBefore,
                                                                         QString title) {
    ::commitment::UpdateCommitmentRequest request;
    // The id is the only field an update sets beyond those of a create.
    request.set_id(api::wire(id));
    fillCommitmentFields(request, amountCents, category, dueDate, notes, notifyDaysBefore, title);
    ::commitment::CommitmentResponse reply;
    try {
        auto client = commitmentClient(m_container);
        auto task = client.updateCommitment(std::move(request));
        reply = co_await std::move(task);
    } catch (const api::GrpcError& e) {
        throwCommitmentError(e);
    }
    co_return commitmentFromWire(reply.commitment());
}

QCoro::Task<void> CommitmentGrpcDatasource::deleteCommitment(QString id) {
    ::commitment::DeleteCommitmentRequest request;
    request.set_id(api::wire(id));
    ::commitment::DeleteCommitmentResponse reply;
    try {
        auto client = commitmentClient(m_container);
        // Called before the request starts, because the reply's ok flag is judged at the end of
        // this method. A reply without that flag counts as deleted; only an explicit false throws.
        client.leaveReplyFlagToCaller();
        auto task = client.deleteCommitment(std::move(request));
        reply = co_await std::move(task);
    } catch (const api::GrpcError& e) {
        throwCommitmentError(e);
    }
    // An answer that says nothing was deleted must not close the form as a success.
    if (reply.has_ok() && !reply.ok()) throw CommitmentNotDeletedError();
}

QCoro::Task<void> CommitmentGrpcDatasource::resolveOccurrence(QString commitmentId, QDate occurrenceDate,
                                                              QString status) {
    ::commitment::ResolveOccurrenceRequest request;
    request.set_commitmentid(api::wire(commitmentId));
    // Together with the commitment's id, the day tells the server which occurrence is meant, so it
    // must be the occurrence's own date.
    request.set_occurrencedate(api::wire(commitmentWireDate(occurrenceDate)));
    request.set_status(api::wire(status));
    request.set_amountcentsoverride(0);
    try {
        auto client = commitmentClient(m_container);
        auto task = client.resolveOccurrence(std::move(request));
        // The reply is dropped: a call that ends without an exception counts as resolved.
        co_await std::move(task);
    } catch (const api::GrpcError& e) {
        throwCommitmentError(e);
    }
}

QCoro::Task<PayablesPage> CommitmentGrpcDatasource::listPayables(QString status) {
    ::commitment::ListPayablesRequest request;
    request.set_status(api::wire(status));
    // Both date bounds are left blank, so the status is the only filter given a value here.
    request.set_from("");
    request.set_to("");
    request.set_page(1);
    request.set_pagesize(kPayablePageSize);
    ::commitment::ListPayablesResponse reply;
    try {
        auto client = commitmentClient(m_container);
        auto task = client.listPayables(std::move(request));
        reply = co_await std::move(task);
    } catch (const api::GrpcError& e) {
        throwCommitmentError(e);
    }
    PayablesPage page;
    for (const auto& p : reply.payables()) page.payables.append(payableFromWire(p));
    // Both totals are the server's figures, not sums over the rows in this page.
    page.total = reply.total();
    page.totalCents = reply.totalcents();
    co_return page;
}

}  // namespace palvenor
