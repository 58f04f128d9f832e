// "supplier.SupplierService": the organisation's suppliers in memory, from "seed_purchases.json".
// A delete switches the supplier off; a RUT already taken by another supplier is refused with 6.

#include "services/purchasing_state.h"
#include "services/services.h"

#include <QCollator>

#include <algorithm>

namespace palvenor::devserver {

namespace {

// Applied to the search text and to each text field that fill stores, so a name made only of
// blanks counts as empty.
QString supplierText(const std::string& s) {
    return QString::fromStdString(s).trimmed();
}

// Dots, blanks and hyphens do not make a RUT different.
QString rutKey(const QString& rut) {
    // Upper case makes a check letter typed as "k" equal to "K". For example, "12.345.678-k" and
    // "12345678-K" both become "12345678K". The key serves comparison only; the stored RUT keeps
    // the form in which it was typed.
    QString key = rut.toUpper();
    key.remove(QLatin1Char('.')).remove(QLatin1Char('-')).remove(QLatin1Char(' '));
    return key;
}

class SupplierService : public Service {
public:
    SupplierService(ServiceHost& host, MethodRouter& router, std::shared_ptr<SupplierBook> book)
        : m_host(host), m_book(std::move(book)) {
        const std::string p = "/supplier.SupplierService/";
        router.bind(p + "ListSuppliers", this, &SupplierService::listSuppliers);
        router.bind(p + "CreateSupplier", this, &SupplierService::createSupplier);
        router.bind(p + "UpdateSupplier", this, &SupplierService::updateSupplier);
        router.bind(p + "DeleteSupplier", this, &SupplierService::deleteSupplier);
    }

    // Name, RUT or e-mail contain the search (case-insensitive); by name, inactive ones included.
    supplier::ListSuppliersResponse listSuppliers(const CallContext&, const supplier::ListSuppliersRequest& r) {
        std::lock_guard lock(m_book->mutex);
        const QString search = supplierText(r.search()).toLower();
        // These point into the book's own list, which avoids copying every match before paging.
        // They hold only while the book is locked and its list unchanged; the loop at the end
        // copies the chosen page into the reply.
        std::vector<const supplier::SupplierItem*> matches;
        for (const auto& s : m_book->suppliers) {
            if (!search.isEmpty()) {
                // The RUT is tried both as written and by key, so "12345" finds "12.345.678-5".
                // The test for an empty key matters because every string contains the empty
                // string: a search for "." would otherwise match all suppliers.
                const bool hit = QString::fromStdString(s.name()).toLower().contains(search) ||
                                 QString::fromStdString(s.taxid()).toLower().contains(search) ||
                                 (!rutKey(search).isEmpty() &&
                                  rutKey(QString::fromStdString(s.taxid())).contains(rutKey(search), Qt::CaseInsensitive)) ||
                                 QString::fromStdString(s.email()).toLower().contains(search);
                if (!hit) continue;
            }
            matches.push_back(&s);
        }
        QCollator collator{QLocale(QLocale::Spanish, QLocale::Chile)};
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        // Names that differ only in case compare as equal, and the stable sort then leaves them in
        // book order. Successive pages therefore agree on the order as long as the book does not
        // change.
        std::stable_sort(matches.begin(), matches.end(), [&](const auto* a, const auto* b) {
            return collator.compare(QString::fromStdString(a->name()), QString::fromStdString(b->name())) < 0;
        });
        // A page size or page number of zero or less falls back to 50 entries and to page 1.
        const int pageSize = r.pagesize() > 0 ? r.pagesize() : 50;
        const int page = r.page() > 0 ? r.page() : 1;
        supplier::ListSuppliersResponse reply;
        // Counts all matches before paging, so a client can work out how many pages there are.
        reply.set_total(int(matches.size()));
        // Pages count from 1. With 70 matches and a size of 50, page 2 covers indexes 50 to 69,
        // and page 3 returns no suppliers but still reports the total of 70.
        for (int i = (page - 1) * pageSize; i < int(matches.size()) && i < page * pageSize; ++i) {
            *reply.add_suppliers() = *matches[i];
        }
        return reply;
    }

    supplier::SupplierResponse createSupplier(const CallContext&, const supplier::CreateSupplierRequest& r) {
        std::lock_guard lock(m_book->mutex);
        supplier::SupplierItem s;
        s.set_id(DemoState::newId().toStdString());
        // orgId locks the host state while the book is already locked. Code that needs both
        // mutexes must take them in this order, book first, or two calls can block each other for
        // good.
        s.set_orgid(orgId());
        // Throws on bad input before the push_back, so a refused supplier never enters the book.
        fill(s, r);
        s.set_active(true);
        m_book->suppliers.push_back(s);
        supplier::SupplierResponse reply;
        *reply.mutable_supplier() = s;
        return reply;
    }

    supplier::SupplierResponse updateSupplier(const CallContext&, const supplier::UpdateSupplierRequest& r) {
        std::lock_guard lock(m_book->mutex);
        supplier::SupplierItem* s = m_book->find(r.id());
        if (!s) throw CallError(5, QStringLiteral("El proveedor no existe."));
        // The edit is made on a copy and written back in one assignment, so an exception from fill
        // leaves the stored supplier untouched.
        supplier::SupplierItem changed = *s;
        fill(changed, r, r.id());
        // Taken from the request as it stands, so an update can also bring back a supplier that
        // deleteSupplier switched off. The RUT check in fill has already run by then, whichever
        // value is sent.
        changed.set_active(r.active());
        *s = changed;
        supplier::SupplierResponse reply;
        *reply.mutable_supplier() = *s;
        return reply;
    }

    supplier::DeleteSupplierResponse deleteSupplier(const CallContext&, const supplier::DeleteSupplierRequest& r) {
        std::lock_guard lock(m_book->mutex);
        supplier::SupplierItem* s = m_book->find(r.id());
        if (!s) throw CallError(5, QStringLiteral("El proveedor no existe."));
        // The entry stays in the book and in listings, but fill skips inactive suppliers, so its
        // RUT becomes free for another one.
        s->set_active(false);
        supplier::DeleteSupplierResponse reply;
        reply.set_success(true);
        return reply;
    }

private:
    std::string orgId() {
        std::lock_guard stateLock(m_host.state.mutex);
        return m_host.state.organization.id.toStdString();
    }

    // Shared by create and update, whose request types offer the same accessors. The caller must
    // hold the book's mutex, since the suppliers are scanned here. All checks come before the
    // first setter.
    template <class Req>
    void fill(supplier::SupplierItem& s, const Req& r, const std::string& selfId = {}) {
        const QString name = supplierText(r.name());
        if (name.isEmpty()) throw CallError(3, QStringLiteral("El nombre es obligatorio"));
        const QString rut = supplierText(r.taxid());
        if (!rut.isEmpty() && !validRut(rut)) throw CallError(3, QStringLiteral("RUT inválido."));
        // The RUT is optional, and suppliers without one never clash with each other.
        if (!rut.isEmpty()) {
            for (const auto& other : m_book->suppliers) {
                // selfId lets an update keep its own RUT; on create the new supplier is not in the
                // book yet, so there is no own entry to skip. Comparing keys makes "12.345.678-5"
                // clash with "12345678-5".
                if (other.id() != selfId && other.active() && rutKey(QString::fromStdString(other.taxid())) == rutKey(rut)) {
                    throw CallError(6, QStringLiteral("Ya existe un proveedor con el RUT %1.").arg(rut));
                }
            }
        }
        s.set_name(name.toStdString());
        s.set_taxid(rut.toStdString());
        s.set_contact(supplierText(r.contact()).toStdString());
        s.set_email(supplierText(r.email()).toStdString());
        s.set_phone(supplierText(r.phone()).toStdString());
        s.set_address(supplierText(r.address()).toStdString());
    }

    ServiceHost& m_host;
    // Shared ownership keeps the book alive for as long as any holder needs it; its suppliers are
    // read and changed only under the book's own mutex.
    std::shared_ptr<SupplierBook> m_book;
};

}  // namespace

std::unique_ptr<Service> makeSupplierService(ServiceHost& host, MethodRouter& router, std::shared_ptr<SupplierBook> book) {
    return std::make_unique<SupplierService>(host, router, std::move(book));
}

}  // namespace palvenor::devserver
