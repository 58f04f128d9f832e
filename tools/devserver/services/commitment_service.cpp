// "commitment.CommitmentService": the organisation's commitments with their occurrences (monthly for the
// seeded recurring ones), the calendar composed from them, the purchase orders' invoice due dates and the
// signing certificate's expiry, and the payables read from the purchase state. In memory.

#include "services/services.h"

#include "commitment.pb.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace palvenor::devserver {

namespace {

// Trimming makes a text of blanks count as empty, so such a title is refused and such a search
// matches everything.
QString cmtStr(const std::string& s) {
    return QString::fromStdString(s).trimmed();
}

// Gives the yyyy-MM-dd form used for dates on the wire; an invalid date gives an empty string.
std::string cmtDay(const QDate& d) {
    return d.toString(Qt::ISODate).toStdString();
}

// What was recorded for one occurrence day. The time is valid only while the status is "done".
struct CmtOccurrence {
    QString status;  // "done" or "pending"
    QDateTime resolvedAt;
};

// Occurrences are not stored but worked out from dueDate and monthly; only the days somebody has
// resolved have a record. A day without a record counts as pending.
struct CmtCommitment {
    QString id;
    QString title;
    QString notes;
    QDate dueDate;  // one-off: the day; monthly: the first occurrence
    qint64 amountCents = 0;
    QString category;
    // -1 stands for no notice, while 0 is a notice of zero days.
    int notifyDaysBefore = -1;
    bool monthly = false;
    // Keyed by the exact day, so a record counts only while the series still falls on that day.
    // The map's order also sends the occurrences out oldest first.
    std::map<QDate, CmtOccurrence> resolved;

    // The occurrence days within [from, to].
    QList<QDate> occurrencesIn(const QDate& from, const QDate& to) const {
        // Both ends of the range are included. A one-off gives its single day or nothing.
        QList<QDate> out;
        if (!monthly) {
            if (dueDate >= from && dueDate <= to) out.append(dueDate);
            return out;
        }
        // Stepping from the first of the month means that addMonths never has to shorten a date,
        // so no month is skipped.
        QDate month(from.year(), from.month(), 1);
        for (; month <= to; month = month.addMonths(1)) {
            // The day is cut to the length of each month, always starting from the original day. A
            // series from 31 January 2026 falls on 28 February and then on 31 March again.
            const QDate day(month.year(), month.month(), std::min(dueDate.day(), month.daysInMonth()));
            // The loop covers whole months, so days outside the range are dropped here, as are
            // those before the first occurrence.
            if (day >= dueDate && day >= from && day <= to) out.append(day);
        }
        return out;
    }

    bool isDone(const QDate& day) const {
        const auto it = resolved.find(day);
        return it != resolved.end() && it->second.status == QLatin1String("done");
    }

    // What the list shows as the commitment's date: the oldest occurrence still open (the next one
    // when every past one is done).
    QDate currentDue(const QDate& today) const {
        // A one-off shows its only date, done or not.
        if (!monthly) return dueDate;
        // The search starts at the first occurrence, so an old open one wins over newer ones. It
        // ends two years from today; if nothing open turns up, or the series starts later than
        // that, the first occurrence is returned.
        for (const QDate& d : occurrencesIn(dueDate, today.addYears(2))) {
            if (!isDone(d)) return d;
        }
        return dueDate;
    }
};

// Handlers that touch the commitments hold m_mutex from their first access to the last. Invoices
// are asked of the host on each call and not kept here. Errors leave as CallError, with code 5 for
// an unknown commitment and 3 for input that fails a check.
class CommitmentService : public Service {
public:
    // Seeding comes before binding, so the first call already finds the data, and it needs no lock
    // because no one else knows the object yet. The router gets a pointer to this service and the
    // service keeps a reference to the host, so both must stay alive while calls are served.
    CommitmentService(ServiceHost& host, MethodRouter& router) : m_host(host) {
        seed(QDate::currentDate());
        router.bind("/commitment.CommitmentService/ListCommitments", this, &CommitmentService::listCommitments);
        router.bind("/commitment.CommitmentService/CreateCommitment", this, &CommitmentService::createCommitment);
        router.bind("/commitment.CommitmentService/UpdateCommitment", this, &CommitmentService::updateCommitment);
        router.bind("/commitment.CommitmentService/DeleteCommitment", this, &CommitmentService::deleteCommitment);
        router.bind("/commitment.CommitmentService/ResolveOccurrence", this, &CommitmentService::resolveOccurrence);
        router.bind("/commitment.CommitmentService/ListCalendarEntries", this, &CommitmentService::listCalendarEntries);
        router.bind("/commitment.CommitmentService/ListPayables", this, &CommitmentService::listPayables);
    }

    // The matches are pointers into m_commitments, usable because the lock is held until the reply
    // is filled.
    commitment::ListCommitmentsResponse listCommitments(const CallContext&, const commitment::ListCommitmentsRequest& r) {
        std::lock_guard lock(m_mutex);
        const QDate today = QDate::currentDate();
        const QString search = cmtStr(r.search()).toLower();
        std::vector<const CmtCommitment*> matches;
        for (const auto& c : m_commitments) {
            if (search.isEmpty() || c.title.toLower().contains(search)) matches.push_back(&c);
        }
        // A page size of zero or less means 50, and pages count from 1. With 60 matches, page 2
        // covers indexes 50 to 59; a page past the end is empty.
        const int pageSize = r.pagesize() > 0 ? r.pagesize() : 50;
        const int page = std::max(1, r.page());
        commitment::ListCommitmentsResponse reply;
        for (size_t i = static_cast<size_t>((page - 1) * pageSize); i < matches.size() && i < static_cast<size_t>(page * pageSize); ++i) {
            fillItem(*reply.add_commitments(), *matches[i], today);
        }
        // The total counts all matches, not just this page, so a client can work out the number of
        // pages.
        reply.set_total(static_cast<int>(matches.size()));
        return reply;
    }

    // The request's fields are checked before the commitment joins the list, so a refused one
    // leaves no trace. Nothing here sets monthly, so what is created is a one-off.
    commitment::CommitmentResponse createCommitment(const CallContext&, const commitment::CreateCommitmentRequest& r) {
        std::lock_guard lock(m_mutex);
        CmtCommitment c;
        c.id = DemoState::newId();
        applyFields(c, r);
        m_commitments.push_back(c);
        commitment::CommitmentResponse reply;
        fillItem(*reply.mutable_commitment(), c, QDate::currentDate());
        return reply;
    }

    commitment::CommitmentResponse updateCommitment(const CallContext&, const commitment::UpdateCommitmentRequest& r) {
        std::lock_guard lock(m_mutex);
        CmtCommitment* c = find(cmtStr(r.id()));
        if (!c) throw CallError(5, QStringLiteral("Compromiso no encontrado."));
        const QDate today = QDate::currentDate();
        // The changes go to a copy. If applyFields throws, the stored commitment is still as it
        // was.
        CmtCommitment next = *c;
        applyFields(next, r);
        if (c->monthly) {
            // A monthly commitment keeps its history: the new day moves this and later occurrences.
            const QDate moved = next.dueDate;
            // Clients are shown the oldest open occurrence, not the first one, and may send that
            // date back unchanged. With a series from 5 January and 5 March sent, the day is the
            // same and not earlier, so the start stays on 5 January; taking 5 March would drop the
            // occurrences before it.
            next.dueDate = c->dueDate;
            if (moved.day() != c->dueDate.day() || moved < c->dueDate) {
                next.dueDate = std::min(c->dueDate, moved);
                next.dueDate = QDate(next.dueDate.year(), next.dueDate.month(),
                                     std::min(moved.day(), next.dueDate.daysInMonth()));
            }
        }
        *c = next;
        commitment::CommitmentResponse reply;
        fillItem(*reply.mutable_commitment(), *c, today);
        return reply;
    }

    // The commitment is erased together with its resolved days, so deleting the same id again
    // reports it as not found.
    commitment::DeleteCommitmentResponse deleteCommitment(const CallContext&, const commitment::DeleteCommitmentRequest& r) {
        std::lock_guard lock(m_mutex);
        const QString id = cmtStr(r.id());
        const auto it = std::find_if(m_commitments.begin(), m_commitments.end(), [&](const auto& c) { return c.id == id; });
        if (it == m_commitments.end()) throw CallError(5, QStringLiteral("Compromiso no encontrado."));
        m_commitments.erase(it);
        commitment::DeleteCommitmentResponse reply;
        reply.set_ok(true);
        return reply;
    }

    commitment::ResolveOccurrenceResponse resolveOccurrence(const CallContext&,
                                                            const commitment::ResolveOccurrenceRequest& r) {
        std::lock_guard lock(m_mutex);
        CmtCommitment* c = find(cmtStr(r.commitmentid()));
        if (!c) throw CallError(5, QStringLiteral("Compromiso no encontrado."));
        const QDate day = QDate::fromString(cmtStr(r.occurrencedate()), Qt::ISODate);
        if (!day.isValid()) throw CallError(3, QStringLiteral("La fecha de la ocurrencia no es válida."));
        const QString status = cmtStr(r.status());
        if (status != QLatin1String("done") && status != QLatin1String("pending")) {
            throw CallError(3, QStringLiteral("Estado desconocido: %1").arg(status));
        }
        // operator[] creates the record if the day has none, so the date and status checks have to
        // come first. Resolving the same day again overwrites its record.
        CmtOccurrence& o = c->resolved[day];
        o.status = status;
        // Going back to "pending" keeps the record but clears its time.
        o.resolvedAt = status == QLatin1String("done") ? QDateTime::currentDateTime() : QDateTime();
        commitment::ResolveOccurrenceResponse reply;
        fillOccurrence(*reply.mutable_occurrence(), day, o);
        return reply;
    }

    // Collects entries from three sources, then sorts them together, so the order of the blocks
    // below does not decide the order of the reply.
    commitment::ListCalendarEntriesResponse listCalendarEntries(const CallContext&,
                                                                const commitment::ListCalendarEntriesRequest& r) {
        const QDate from = QDate::fromString(cmtStr(r.from()), Qt::ISODate);
        const QDate to = QDate::fromString(cmtStr(r.to()), Qt::ISODate);
        // The range may be a single day, with both dates equal.
        if (!from.isValid() || !to.isValid() || to < from) throw CallError(3, QStringLiteral("Rango de fechas no válido."));
        // The limit also bounds the work, since each monthly commitment is expanded over the whole
        // range.
        if (from.daysTo(to) > 400) throw CallError(3, QStringLiteral("El rango no puede pasar de 400 días."));
        const QDate today = QDate::currentDate();
        struct Entry {
            QDate date;
            int order;
            commitment::CalendarEntry wire;
        };
        std::vector<Entry> entries;
        {
            // The lock covers only this block. It is released before invoices() calls into the
            // host, so no host code runs while it is held.
            std::lock_guard lock(m_mutex);
            for (const auto& c : m_commitments) {
                for (const QDate& d : c.occurrencesIn(from, to)) {
                    commitment::CalendarEntry e;
                    e.set_kind("commitment");
                    e.set_date(cmtDay(d));
                    e.set_title(c.title.toStdString());
                    e.set_subtitle(c.category.toStdString());
                    e.set_amountcents(c.amountCents);
                    const bool done = c.isDone(d);
                    e.set_status(done ? "done" : "pending");
                    // Something due today is not overdue yet; it becomes so tomorrow.
                    e.set_overdue(!done && d < today);
                    e.set_sourceid(c.id.toStdString());
                    e.set_occurrencedate(cmtDay(d));
                    entries.push_back({d, 0, e});
                }
            }
        }
        for (const auto& inv : invoices()) {
            // An invoice without a due date has no place on the calendar and is left out.
            if (!inv.dueDate.isValid() || inv.dueDate < from || inv.dueDate > to) continue;
            // A valid payment time is what marks an invoice as paid.
            const bool paid = inv.paidAt.isValid();
            commitment::CalendarEntry e;
            e.set_kind("invoice_due");
            e.set_date(cmtDay(inv.dueDate));
            e.set_title(inv.supplierName.toStdString());
            e.set_subtitle((inv.reference.isEmpty() ? inv.purchaseNumber : QStringLiteral("Factura ") + inv.reference)
                               .toStdString());
            // An invoice whose amount is not known is shown with 0.
            e.set_amountcents(inv.amountCents.value_or(0));
            e.set_status(paid ? "paid" : "pending");
            e.set_overdue(!paid && inv.dueDate < today);
            e.set_sourceid(inv.purchaseId.toStdString());
            entries.push_back({inv.dueDate, 1, e});
        }
        // Read without the lock, because the date is set during construction and not changed
        // afterwards.
        if (m_certificateExpiry >= from && m_certificateExpiry <= to) {
            commitment::CalendarEntry e;
            e.set_kind("cert_expiry");
            e.set_date(cmtDay(m_certificateExpiry));
            e.set_title("Vence el certificado digital");
            e.set_subtitle("Renuévalo para seguir emitiendo boletas y facturas");
            e.set_status("pending");
            e.set_overdue(m_certificateExpiry < today);
            entries.push_back({m_certificateExpiry, 2, e});
        }
        // On the same day commitments (0) come before invoices (1) and the certificate (2). The
        // sort is stable, so entries of the same kind and day keep the order they were collected
        // in.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return std::tie(a.date, a.order) < std::tie(b.date, b.order); });
        commitment::ListCalendarEntriesResponse reply;
        for (auto& e : entries) *reply.add_entries() = e.wire;
        return reply;
    }

    // Takes no lock, since it works only on the host's invoices and not on the commitments.
    commitment::ListPayablesResponse listPayables(const CallContext&, const commitment::ListPayablesRequest& r) {
        const QString status = cmtStr(r.status());
        if (!status.isEmpty() && status != QLatin1String("pending") && status != QLatin1String("overdue") &&
            status != QLatin1String("paid")) {
            throw CallError(3, QStringLiteral("Estado desconocido: %1").arg(status));
        }
        const QDate today = QDate::currentDate();
        std::vector<SupplierInvoiceView> matches;
        for (const auto& inv : invoices()) {
            if (!inv.dueDate.isValid()) continue;  // only invoices with a payment date are payables
            const bool paid = inv.paidAt.isValid();
            const bool overdue = !paid && inv.dueDate < today;
            // "pending" means unpaid, so it includes the overdue ones: an unpaid invoice due
            // yesterday is returned for both "pending" and "overdue".
            if (status == QLatin1String("pending") && paid) continue;
            if (status == QLatin1String("overdue") && !overdue) continue;
            if (status == QLatin1String("paid") && !paid) continue;
            matches.push_back(inv);
        }
        // Unpaid by due date, the soonest first; paid ones after them, the latest payment first.
        std::stable_sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) {
            const bool ap = a.paidAt.isValid(), bp = b.paidAt.isValid();
            if (ap != bp) return !ap;
            if (ap) return a.paidAt > b.paidAt;
            return a.dueDate < b.dueDate;
        });
        commitment::ListPayablesResponse reply;
        qint64 sum = 0;
        // Summed before paging, so the amount covers every match of the filter and not just the
        // page sent.
        for (const auto& inv : matches) sum += inv.amountCents.value_or(0);
        const int pageSize = r.pagesize() > 0 ? r.pagesize() : 50;
        const int page = std::max(1, r.page());
        for (size_t i = static_cast<size_t>((page - 1) * pageSize); i < matches.size() && i < static_cast<size_t>(page * pageSize); ++i) {
            const auto& inv = matches[i];
            auto* p = reply.add_payables();
            p->set_purchaseid(inv.purchaseId.toStdString());
            p->set_purchasenumber(inv.purchaseNumber.toStdString());
            p->set_supplierid(inv.supplierId.toStdString());
            p->set_suppliername(inv.supplierName.toStdString());
            p->set_reference(inv.reference.toStdString());
            p->set_duedate(cmtDay(inv.dueDate));
            p->set_amountcents(inv.amountCents.value_or(0));
            // An unpaid invoice sends an empty text; for a paid one only the day is sent, without
            // the time.
            p->set_paidat(inv.paidAt.isValid() ? cmtDay(inv.paidAt.date()) : std::string());
            p->set_overdue(!inv.paidAt.isValid() && inv.dueDate < today);
        }
        reply.set_total(static_cast<int>(matches.size()));
        reply.set_totalcents(sum);
        return reply;
    }

private:
    // The host's callback may be unset, in which case there are simply no invoices.
    std::vector<SupplierInvoiceView> invoices() const {
        return m_host.supplierInvoices ? m_host.supplierInvoices() : std::vector<SupplierInvoiceView>{};
    }

    // The caller must hold m_mutex and keep it while using the pointer, which adding or erasing a
    // commitment can invalidate.
    CmtCommitment* find(const QString& id) {
        for (auto& c : m_commitments) {
            if (c.id == id) return &c;
        }
        return nullptr;
    }

    // Shared by the create and update requests, which have the same field names. All checks come
    // before the first assignment, so a refused request changes nothing. The id, the recurrence
    // and the resolved days are left alone.
    template <class Request>
    static void applyFields(CmtCommitment& c, const Request& r) {
        const QString title = cmtStr(r.title());
        if (title.isEmpty()) throw CallError(3, QStringLiteral("El compromiso necesita un título."));
        const QDate due = QDate::fromString(cmtStr(r.duedate()), Qt::ISODate);
        if (!due.isValid()) throw CallError(3, QStringLiteral("La fecha del compromiso no es válida."));
        if (r.amountcents() < 0) throw CallError(3, QStringLiteral("El monto no puede ser negativo."));
        // Presence is tested because 0 is a valid notice and must not be confused with a field
        // that was not sent.
        const int notify = r.has_notifydaysbefore() ? r.notifydaysbefore() : -1;
        if (notify < -1 || notify > 60) throw CallError(3, QStringLiteral("El aviso debe estar entre 0 y 60 días."));
        c.title = title;
        c.notes = cmtStr(r.notes());
        c.dueDate = due;
        c.amountCents = r.amountcents();
        c.category = cmtStr(r.category());
        c.notifyDaysBefore = notify;
    }

    static void fillOccurrence(commitment::OccurrenceItem& item, const QDate& day, const CmtOccurrence& o) {
        item.set_occurrencedate(cmtDay(day));
        item.set_status(o.status.toStdString());
        // A local time in ISO form carries no offset. Converting it to a fixed offset first adds
        // one, as in "T10:30:00-03:00", so the moment is clear to a client in another zone.
        item.set_resolvedat(o.resolvedAt.isValid() ? o.resolvedAt.toOffsetFromUtc(o.resolvedAt.offsetFromUtc())
                                                         .toString(Qt::ISODate)
                                                         .toStdString()
                                                   : std::string());
    }

    static void fillItem(commitment::CommitmentItem& item, const CmtCommitment& c, const QDate& today) {
        item.set_id(c.id.toStdString());
        item.set_orgid("org-demo");
        item.set_title(c.title.toStdString());
        item.set_notes(c.notes.toStdString());
        // The date sent is the oldest open occurrence, so it moves on as occurrences are marked
        // done.
        item.set_duedate(cmtDay(c.currentDue(today)));
        item.set_amountcents(c.amountCents);
        item.set_category(c.category.toStdString());
        item.set_notifydaysbefore(c.notifyDaysBefore);
        item.set_recurrencekind(c.monthly ? "monthly" : "none");
        // The day comes from the first occurrence, not cut to the month: a series on the 31st may
        // show 28 February as its date and still sends 31.
        item.set_recurrenceday(c.monthly ? c.dueDate.day() : 0);
        item.set_active(true);
        for (const auto& [day, o] : c.resolved) fillOccurrence(*item.add_occurrences(), day, o);
    }

    // Ten commitments around today: monthly ones from the start of last month (every past occurrence
    // done but one, which stays overdue), one-offs ahead and one overdue; with and without amount
    // and notice. The certificate expires in the middle of next month.
    void seed(const QDate& today) {
        // Going back from the first of the month always lands in the previous month, even if today
        // is the 31st.
        const QDate lastMonth = QDate(today.year(), today.month(), 1).addMonths(-1);
        struct Row {
            const char* title;
            const char* category;
            qint64 pesos;
            int notify;
            int day;       // monthly: day of the month; 0: one-off
            int offset;    // one-off: days from today
            const char* notes;
        };
        const Row rows[] = {
            {"Arriendo del local", "Arriendo", 850'000, 3, 5, 0, "Transferencia a la inmobiliaria"},
            {"Luz", "Servicios básicos", 0, -1, 12, 0, ""},
            {"Agua", "Servicios básicos", 32'500, -1, 18, 0, ""},
            {"Internet y teléfono", "Servicios básicos", 29'990, 0, 22, 0, ""},
            {"IVA mensual (F29)", "Impuestos", 0, 7, 20, 0, "Declarar aunque no haya ventas"},
            {"Sueldos", "Remuneraciones", 2'400'000, 3, 28, 0, ""},
            {"Cotizaciones previsionales", "Remuneraciones", 480'000, 1, 10, 0, ""},
            {"Cuota crédito Banco Estado", "Créditos", 310'000, 1, 25, 0, "Cuota 14 de 36"},
            {"Patente municipal", "Impuestos", 120'000, 7, 0, 40, ""},
            {"Mantención cámara de frío", "Otro", 0, -1, 0, -3, "Llamar al técnico"},
        };
        for (const Row& row : rows) {
            CmtCommitment c;
            c.id = DemoState::newId();
            c.title = QString::fromUtf8(row.title);
            c.category = QString::fromUtf8(row.category);
            // The table is in pesos and the field in cents: 850'000 becomes 85,000,000. Rows with
            // 0 have no amount.
            c.amountCents = row.pesos * 100;
            c.notifyDaysBefore = row.notify;
            c.notes = QString::fromUtf8(row.notes);
            if (row.day > 0) {
                c.monthly = true;
                // Days in the table must not pass 28, or the date would be invalid when last month
                // is a short February.
                c.dueDate = QDate(lastMonth.year(), lastMonth.month(), row.day);
                // Stops at yesterday, so an occurrence due today stays open. If today is 15 March,
                // the rent has 5 February and 5 March done. The light bill shows as overdue only
                // from the 13th on; before that it is still to come.
                for (const QDate& d : c.occurrencesIn(c.dueDate, today.addDays(-1))) {
                    // The light bill of this month is still unpaid: the overdue one of the seed.
                    if (row.day == 12 && d.month() == today.month()) continue;
                    c.resolved[d] = {QStringLiteral("done"), QDateTime(d, QTime(10, 30))};
                }
            } else {
                // A negative offset gives a one-off that is overdue from the start, as with -3.
                c.dueDate = today.addDays(row.offset);
            }
            m_commitments.push_back(c);
        }
        // Every month has a 15th, so adding a month never shifts the day.
        m_certificateExpiry = QDate(today.year(), today.month(), 15).addMonths(1);
    }

    ServiceHost& m_host;
    // Guards m_commitments, including the resolved days inside each one.
    mutable std::mutex m_mutex;
    std::vector<CmtCommitment> m_commitments;
    QDate m_certificateExpiry;
};

}  // namespace

// The class is local to this source, so this function is the way to create it; its methods are
// already bound to the router on return.
std::unique_ptr<Service> makeCommitmentService(ServiceHost& host, MethodRouter& router) {
    return std::make_unique<CommitmentService>(host, router);
}

}  // namespace palvenor::devserver
