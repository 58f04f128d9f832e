// "purchase.PurchaseService": purchase orders in memory over "seed_purchases.json". An update with
// the status "received" is a goods reception: each line's change of received quantity goes into
// the chosen location through the stock service, a sent cost becomes the catalogue cost, a sent
// list price goes into the shop's price list and otherwise a sent suggested price becomes the
// catalogue price; the order stays "partial" while a line is short. Invoice data is stored as
// sent and published to the payables through host.supplierInvoices.

#include "services/catalog_store.h"
#include "services/purchasing_state.h"
#include "services/services.h"

#include "pricelist.pb.h"
#include "purchase.pb.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>

namespace palvenor::devserver {

// Keeps purchase orders in memory and answers the calls that list, read, create, change, delete
// and pay them. The constructor loads suppliers and orders from the seed, then binds the handlers
// and gives the host a callback that reads invoices from the same orders. A handler locks the
// service's mutex, finds or builds a StoredPurchase, checks the request against it and writes the
// reply through fillDetail or fillSummary. A reception also compares sent quantities with stored
// ones, passes the difference of each line to the stock callback and then applies that line's
// prices.
QString purchasingSeedFile() {
    return QFileInfo(defaultSeedFile()).absoluteDir().filePath(QStringLiteral("seed_purchases.json"));
}

namespace {

QString purchaseText(const std::string& s) {
    return QString::fromStdString(s).trimmed();
}

std::string purchaseWire(const QString& s) {
    return s.toStdString();
}

// An invalid moment becomes the empty text, the same form parsePurchaseMoment reads as "not
// given".
std::string purchaseIso(const QDateTime& t) {
    return t.isValid() ? purchaseWire(t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"))) : std::string();
}

std::string purchaseDay(const QDate& d) {
    return d.isValid() ? purchaseWire(d.toString(Qt::ISODate)) : std::string();
}

// Empty text throws code 3 when the moment is required, otherwise it gives an invalid QDateTime
// that callers store as "not set". A text without an offset is read as local time before it is
// turned into UTC.
QDateTime parsePurchaseMoment(const std::string& text, const char* what, bool required) {
    const QString s = purchaseText(text);
    if (s.isEmpty()) {
        if (required) throw CallError(3, QStringLiteral("Falta %1.").arg(QLatin1String(what)));
        return {};
    }
    QDateTime t = QDateTime::fromString(s, Qt::ISODateWithMs);
    if (!t.isValid()) t = QDateTime::fromString(s, Qt::ISODate);
    if (!t.isValid()) throw CallError(3, QStringLiteral("Fecha inválida en %1: %2").arg(QLatin1String(what), s));
    return t.toUTC();
}

QDate parsePurchaseDay(const std::string& text, const char* what) {
    const QString s = purchaseText(text);
    if (s.isEmpty()) return {};
    // Only the first ten characters count, so "2026-03-05T22:00:00Z" gives 2026-03-05 and no time
    // zone can shift the day.
    QDate d = QDate::fromString(s.left(10), Qt::ISODate);
    if (!d.isValid()) throw CallError(3, QStringLiteral("Fecha inválida en %1: %2").arg(QLatin1String(what), s));
    return d;
}

bool isWeighedUnit(const std::string& unit) {
    return unit == "g" || unit == "ml";
}

// Weighed goods are costed by the kilogram or litre, their quantities in grams or millilitres.
qint64 lineValueCents(const purchase::PurchaseLineItem& l, double qty) {
    // At 5000 cents a kilogram, 250 g are 0.25 units and so 1250 cents. Without the division the
    // line would be worth a thousand times as much.
    const double units = isWeighedUnit(l.weightunit()) ? qty / 1000.0 : qty;
    return std::llround(double(l.costcents()) * units);
}

// One order as kept in memory. The code uses the statuses "draft", "pending", "partial",
// "received" and "cancelled"; updatePurchase refuses to change the last two.
struct StoredPurchase {
    QString id;
    QString storeId;
    QString supplierId;
    QString number;
    QString status;
    QString notes;
    QDateTime orderedAt;
    QDateTime expectedAt;
    QString createdBy;
    QString reference;
    QDate invoiceDueDate;
    // 0 means no declared amount, and invoices() then leaves its amount unset.
    qint64 invoiceAmountCents = 0;
    // A valid date is what makes the invoice paid; invoicePaidBy is cleared whenever this one is.
    QDate invoicePaidAt;
    QString invoicePaidBy;
    std::vector<purchase::PurchaseLineItem> lines;
};

// Lock order is m_mutex first, then for a short time the state, supplier book or catalogue mutex,
// one at a time. m_mutex stays held while the stock callback and the price list handler run, so
// neither may call host.supplierInvoices, which takes the same non-recursive mutex.
class PurchaseService : public Service {
public:
    PurchaseService(ServiceHost& host, MethodRouter& router, std::shared_ptr<CatalogStore> catalog,
                    std::shared_ptr<SupplierBook> book)
        : m_host(host), m_router(router), m_catalog(std::move(catalog)), m_book(std::move(book)) {
        // Runs before anything is bound, so no handler sees a half loaded list. If it throws, the
        // host has not yet been given a callback holding this object.
        seed();
        const std::string p = "/purchase.PurchaseService/";
        router.bind(p + "ListPurchases", this, &PurchaseService::listPurchases);
        router.bind(p + "GetPurchase", this, &PurchaseService::getPurchase);
        router.bind(p + "CreatePurchase", this, &PurchaseService::createPurchase);
        router.bind(p + "UpdatePurchase", this, &PurchaseService::updatePurchase);
        router.bind(p + "DeletePurchase", this, &PurchaseService::deletePurchase);
        router.bind(p + "MarkInvoicePaid", this, &PurchaseService::markInvoicePaid);
        // The callback holds a bare this pointer, which is why the destructor has to clear it.
        host.supplierInvoices = [this] { return invoices(); };
    }

    ~PurchaseService() override { m_host.supplierInvoices = nullptr; }

    // Filters, sorts and pages pointers into m_purchases. They stay valid because the lock is held
    // and nothing is added or erased meanwhile.
    purchase::ListPurchasesResponse listPurchases(const CallContext&, const purchase::ListPurchasesRequest& r) {
        std::lock_guard lock(m_mutex);
        const QString storeId = purchaseText(r.storeid());
        const QString status = purchaseText(r.status());
        const QString search = purchaseText(r.search()).toLower();
        std::vector<const StoredPurchase*> matches;
        for (const auto& p : m_purchases) {
            if (!storeId.isEmpty() && p.storeId != storeId) continue;
            if (!status.isEmpty() && p.status != status) continue;
            // The text may be part of the order number, the supplier's name or the shop's name.
            // The two names are looked up only when the number does not match, since each lookup
            // takes a lock.
            if (!search.isEmpty() && !p.number.toLower().contains(search) &&
                !supplierName(p.supplierId).toLower().contains(search) && !storeName(p.storeId).toLower().contains(search)) {
                continue;
            }
            matches.push_back(&p);
        }
        // Newest first; orders of the same moment keep their stored order, so pages do not shuffle
        // between calls.
        std::stable_sort(matches.begin(), matches.end(),
                         [](const auto* a, const auto* b) { return a->orderedAt > b->orderedAt; });
        const int pageSize = r.pagesize() > 0 ? r.pagesize() : 50;
        const int page = r.page() > 0 ? r.page() : 1;
        purchase::ListPurchasesResponse reply;
        // Counts the matches before paging, so the client can work out the number of pages.
        reply.set_total(int(matches.size()));
        // Pages start at 1: page 2 of size 50 covers the indexes 50 to 99, and a page past the end
        // comes back empty.
        for (int i = (page - 1) * pageSize; i < int(matches.size()) && i < page * pageSize; ++i) {
            fillSummary(*reply.add_purchases(), *matches[i]);
        }
        return reply;
    }

    purchase::PurchaseDetailResponse getPurchase(const CallContext&, const purchase::GetPurchaseRequest& r) {
        std::lock_guard lock(m_mutex);
        purchase::PurchaseDetailResponse reply;
        fillDetail(*reply.mutable_purchase(), purchaseOf(purchaseText(r.id())));
        return reply;
    }

    purchase::PurchaseResponse createPurchase(const CallContext& context, const purchase::CreatePurchaseRequest& r) {
        std::lock_guard lock(m_mutex);
        // Built as a local and stored only after the checks below, so a refused request adds no
        // order.
        StoredPurchase p;
        p.id = DemoState::newId();
        p.storeId = requireStore(purchaseText(r.storeid()));
        p.supplierId = requireSupplier(purchaseText(r.supplierid()));
        // Pads to six digits, so 7 becomes "OC-000007". The counter moves on even if a later check
        // refuses the order: numbers do not repeat, but they may skip.
        p.number = QStringLiteral("OC-%1").arg(m_nextNumber++, 6, 10, QLatin1Char('0'));
        p.orderedAt = parsePurchaseMoment(r.orderedat(), "orderedAt", true);
        p.expectedAt = parsePurchaseMoment(r.expectedat(), "expectedAt", false);
        p.notes = purchaseText(r.notes());
        p.reference = purchaseText(r.reference());
        // A sent author wins; otherwise the calling user is recorded.
        p.createdBy = purchaseText(r.createdby()).isEmpty() ? context.userId : purchaseText(r.createdby());
        p.invoiceDueDate = parsePurchaseDay(r.invoiceduedate(), "invoiceDueDate");
        // A negative amount is stored as 0, which means not declared.
        p.invoiceAmountCents = std::max<qint64>(0, r.invoiceamountcents());
        for (const auto& in : r.items()) p.lines.push_back(lineFrom(in, nullptr));
        // An order without lines is only a draft, and updatePurchase does not receive drafts.
        p.status = p.lines.empty() ? QStringLiteral("draft") : QStringLiteral("pending");
        m_purchases.push_back(p);
        purchase::PurchaseResponse reply;
        fillDetail(*reply.mutable_purchase(), m_purchases.back());
        return reply;
    }

    purchase::PurchaseResponse updatePurchase(const CallContext&, const purchase::UpdatePurchaseRequest& r) {
        std::lock_guard lock(m_mutex);
        // A reference into the deque, used up to the end of the method; the lock keeps the element
        // in place.
        StoredPurchase& p = purchaseOf(purchaseText(r.id()));
        if (p.status == QLatin1String("received") || p.status == QLatin1String("cancelled")) {
            throw CallError(9, QStringLiteral("La orden %1 está cerrada y ya no se puede modificar.").arg(p.number));
        }
        // Edits go to a copy, so a throw below leaves the stored order as it was. The copy also
        // carries what the request does not send, such as id, number and createdBy.
        StoredPurchase next = p;
        next.storeId = requireStore(purchaseText(r.storeid()));
        next.supplierId = requireSupplier(purchaseText(r.supplierid()));
        next.orderedAt = parsePurchaseMoment(r.orderedat(), "orderedAt", true);
        next.expectedAt = parsePurchaseMoment(r.expectedat(), "expectedAt", false);
        next.notes = purchaseText(r.notes());
        next.reference = purchaseText(r.reference());
        next.invoiceDueDate = parsePurchaseDay(r.invoiceduedate(), "invoiceDueDate");
        next.invoiceAmountCents = std::max<qint64>(0, r.invoiceamountcents());
        next.invoicePaidAt = parsePurchaseDay(r.invoicepaidat(), "invoicePaidAt");
        // The payer goes when the paid day goes. A paid day sent here keeps the payer that is
        // already stored.
        if (!next.invoicePaidAt.isValid()) next.invoicePaidBy.clear();
        const QString status = purchaseText(r.status());
        const bool reception = status == QLatin1String("received");
        // Closed orders were turned away above, so what this stops is chiefly the reception of a
        // draft.
        if (reception && p.status != QLatin1String("pending") && p.status != QLatin1String("partial")) {
            throw CallError(9, QStringLiteral("Solo se reciben órdenes pendientes o parciales."));
        }
        // Earlier partial receptions put their stock into the order's present shop, so one order
        // must not spread over two.
        if (reception && next.storeId != p.storeId) {
            throw CallError(3, QStringLiteral("Una recepción no cambia la tienda de la orden."));
        }
        // Each sent line matches the stored line at its place when the product agrees, else the
        // first unmatched stored line of that product.
        std::vector<bool> used(p.lines.size(), false);
        // The lines are rebuilt from the request. before and locations grow in step with
        // next.lines, and the reception below reads the three by the same index.
        next.lines.clear();
        std::vector<double> before;
        std::vector<QString> locations;
        for (int i = 0; i < r.items_size(); ++i) {
            const auto& in = r.items(i);
            const purchase::PurchaseLineItem* old = nullptr;
            // With A, B stored and B, A sent, neither place agrees, so the search below pairs B
            // with the second stored line and A with the first. used keeps one stored line from
            // being paired twice when a product appears on several lines.
            if (i < int(p.lines.size()) && !used[i] && p.lines[i].productid() == in.productid()) {
                old = &p.lines[i];
                used[i] = true;
            } else {
                for (size_t j = 0; j < p.lines.size(); ++j) {
                    if (!used[j] && p.lines[j].productid() == in.productid()) {
                        old = &p.lines[j];
                        used[j] = true;
                        break;
                    }
                }
            }
            // A line without a stored partner starts from 0, so its whole received quantity counts
            // as newly arrived.
            before.push_back(old ? old->qtyreceived() : 0.0);
            locations.push_back(purchaseText(in.locationid()));
            auto line = lineFrom(in, old);
            // Only a reception changes what arrived.
            if (!reception) line.set_qtyreceived(old ? old->qtyreceived() : 0.0);
            next.lines.push_back(line);
        }
        // Outside a reception, a stored line that no sent line matched is being removed. That is
        // refused once goods came in on it, as the order would lose the record of that stock.
        if (!reception) {
            for (size_t j = 0; j < p.lines.size(); ++j) {
                if (!used[j] && p.lines[j].qtyreceived() != 0) {
                    throw CallError(9, QStringLiteral("No se puede quitar %1: ya se recibió.")
                                           .arg(QString::fromStdString(p.lines[j].productname())));
                }
            }
        }
        if (reception) {
            // This first pass only checks, so a missing location on the last line is refused
            // before the first line moves any stock.
            bool moves = false;
            for (size_t i = 0; i < next.lines.size(); ++i) {
                // The sent quantity is the new running total, not an addition: 3 before and 5 now
                // gives a move of 2, and a lower total gives a negative one. Changes that round to
                // 0 do not count as a move.
                const qint64 diff = std::llround(next.lines[i].qtyreceived() - before[i]);
                if (diff == 0) continue;
                moves = true;
                if (locations[i].isEmpty()) throw CallError(3, QStringLiteral("Falta la ubicación de destino."));
            }
            if (!moves) throw CallError(3, QStringLiteral("La recepción no cambia ninguna cantidad."));
            for (size_t i = 0; i < next.lines.size(); ++i) {
                const auto& line = next.lines[i];
                const qint64 diff = std::llround(line.qtyreceived() - before[i]);
                if (diff != 0) {
                    // The stock callback is optional on the host, and calling an empty one would
                    // throw an unrelated error.
                    if (!m_host.receiveStock) throw CallError(14, QStringLiteral("El inventario no está disponible."));
                    m_host.receiveStock(StockReceipt{next.storeId, locations[i], purchaseText(line.productid()), diff,
                                                     QStringLiteral("Orden %1").arg(next.number)});
                }
                // Runs for the lines of the reception whose quantity did not change too, so their
                // cost and prices are applied as well.
                applyPrices(next.storeId, line);
            }
            bool shortLine = false;
            // One line below its ordered quantity keeps the order open: 8 of 10 is short, while 12
            // of 10 is not.
            for (const auto& line : next.lines) shortLine = shortLine || line.qtyreceived() < line.qtyordered();
            next.status = shortLine ? QStringLiteral("partial") : QStringLiteral("received");
        } else if (status == QLatin1String("cancelled")) {
            // Cancelling only changes the status; stock from earlier partial receptions is not
            // moved back.
            next.status = status;
        } else if (p.status != QLatin1String("partial")) {
            // Other sent statuses are ignored and the status follows from the lines, so a draft
            // becomes pending with its first line. A partial order skips this and stays partial.
            next.status = next.lines.empty() ? QStringLiteral("draft") : QStringLiteral("pending");
        }
        p = next;
        purchase::PurchaseResponse reply;
        fillDetail(*reply.mutable_purchase(), p);
        return reply;
    }

    purchase::DeletePurchaseResponse deletePurchase(const CallContext&, const purchase::DeletePurchaseRequest& r) {
        std::lock_guard lock(m_mutex);
        const StoredPurchase& p = purchaseOf(purchaseText(r.id()));
        // Stock came in under these orders, so they have to stay as its record.
        if (p.status == QLatin1String("partial") || p.status == QLatin1String("received")) {
            throw CallError(9, QStringLiteral("La orden %1 ya ingresó stock: cancélala en vez de eliminarla.").arg(p.number));
        }
        // The id is copied because remove_if moves elements over each other while it runs, and p
        // refers to one of them. Comparing with p.id could match a different order halfway
        // through.
        const QString id = p.id;
        m_purchases.erase(std::remove_if(m_purchases.begin(), m_purchases.end(),
                                         [&](const StoredPurchase& s) { return s.id == id; }),
                          m_purchases.end());
        purchase::DeletePurchaseResponse reply;
        reply.set_success(true);
        return reply;
    }

    // A day marks the invoice paid; the empty text makes it pending again. An amount above 0
    // replaces the declared one.
    purchase::PurchaseResponse markInvoicePaid(const CallContext& context, const purchase::MarkInvoicePaidRequest& r) {
        std::lock_guard lock(m_mutex);
        StoredPurchase& p = purchaseOf(purchaseText(r.id()));
        // A due date or a reference is enough to count as an invoice. The status is not looked at,
        // so a received order, closed to updatePurchase, can still be paid.
        if (!p.invoiceDueDate.isValid() && p.reference.isEmpty()) {
            throw CallError(9, QStringLiteral("La orden %1 no tiene factura registrada.").arg(p.number));
        }
        // Parsed before anything is assigned, so an unreadable day changes nothing.
        p.invoicePaidAt = parsePurchaseDay(r.paidat(), "paidAt");
        p.invoicePaidBy = p.invoicePaidAt.isValid() ? context.userId : QString();
        if (r.invoiceamountcents() > 0) p.invoiceAmountCents = r.invoiceamountcents();
        purchase::PurchaseResponse reply;
        fillDetail(*reply.mutable_purchase(), p);
        return reply;
    }

private:
    // Orders with an invoice due date, cancelled ones left out.
    std::vector<SupplierInvoiceView> invoices() {
        // Reached from outside through host.supplierInvoices, so it takes the lock itself and must
        // not be called by a handler that already holds it.
        std::lock_guard lock(m_mutex);
        std::vector<SupplierInvoiceView> out;
        for (const auto& p : m_purchases) {
            if (!p.invoiceDueDate.isValid() || p.status == QLatin1String("cancelled")) continue;
            SupplierInvoiceView v;
            v.purchaseId = p.id;
            v.purchaseNumber = p.number;
            v.supplierId = p.supplierId;
            v.supplierName = supplierName(p.supplierId);
            v.storeId = p.storeId;
            v.reference = p.reference;
            // Left unset at 0, so the reader can tell an undeclared amount from a real one.
            if (p.invoiceAmountCents > 0) v.amountCents = p.invoiceAmountCents;
            v.dueDate = p.invoiceDueDate;
            // Midnight in UTC keeps the same calendar day when the moment is written in UTC.
            if (p.invoicePaidAt.isValid()) v.paidAt = p.invoicePaidAt.startOfDay(Qt::UTC);
            out.push_back(v);
        }
        return out;
    }

    // The caller must hold m_mutex for as long as it uses the reference. An unknown or empty id
    // that no order carries throws code 5.
    StoredPurchase& purchaseOf(const QString& id) {
        for (auto& p : m_purchases) {
            if (p.id == id) return p;
        }
        throw CallError(5, QStringLiteral("La orden de compra no existe."));
    }

    // Hands the id back so that the check and the assignment are one expression; an empty or
    // unknown id throws code 3.
    QString requireStore(const QString& id) {
        std::lock_guard stateLock(m_host.state.mutex);
        if (id.isEmpty() || !m_host.state.findStore(id)) throw CallError(3, QStringLiteral("La tienda no existe."));
        return id;
    }

    // find() does not look at active, so an order of a deleted supplier can still be saved.
    QString requireSupplier(const QString& id) {
        std::lock_guard bookLock(m_book->mutex);
        if (id.isEmpty() || !m_book->find(purchaseWire(id))) throw CallError(3, QStringLiteral("El proveedor no existe."));
        return id;
    }

    QString storeName(const QString& id) {
        std::lock_guard stateLock(m_host.state.mutex);
        const DemoStore* s = m_host.state.findStore(id);
        return s ? s->name : QString();
    }

    // Looked up on each reply rather than stored, so a renamed supplier shows its new name on old
    // orders. An unknown id gives an empty name.
    QString supplierName(const QString& id) {
        std::lock_guard bookLock(m_book->mutex);
        const auto* s = m_book->find(purchaseWire(id));
        return s ? QString::fromStdString(s->name()) : QString();
    }

    // A stored line from a sent one; the product's name and SKU come from the catalogue.
    purchase::PurchaseLineItem lineFrom(const purchase::PurchaseLineItemInput& in, const purchase::PurchaseLineItem* old) {
        purchase::PurchaseLineItem l;
        // Keeping the old id lets a line stay the same line across updates; new lines get a fresh
        // one.
        l.set_id(old ? old->id() : purchaseWire(DemoState::newId()));
        l.set_productid(in.productid());
        {
            // Held only for the lookup and the two copies, because product points into the shared
            // catalogue.
            std::lock_guard catalogLock(m_catalog->mutex);
            const auto* product = m_catalog->findProduct(in.productid());
            if (!product) throw CallError(3, QStringLiteral("Producto desconocido: %1").arg(purchaseText(in.productid())));
            if (product->ispack()) throw CallError(3, QStringLiteral("Un pack no se compra: pide sus productos."));
            l.set_productname(product->name());
            l.set_productsku(product->sku());
        }
        // Written as a negation so that NaN, which compares false with everything, is refused as
        // well.
        if (!(in.qtyordered() > 0)) throw CallError(3, QStringLiteral("La cantidad pedida debe ser mayor que cero."));
        if (in.qtyreceived() < 0) throw CallError(3, QStringLiteral("La cantidad recibida no puede ser negativa."));
        if (in.costcents() < 0 || in.suggestedpricecents() < 0 || in.listpricecents() < 0) {
            throw CallError(3, QStringLiteral("Los montos no pueden ser negativos."));
        }
        l.set_qtyordered(in.qtyordered());
        l.set_qtyreceived(in.qtyreceived());
        l.set_suggestedpricecents(in.suggestedpricecents());
        l.set_notes(in.notes());
        l.set_weightunit(in.weightunit());
        l.set_costcents(in.costcents());
        l.set_listpricecents(in.listpricecents());
        return l;
    }

    // Called once per line of a reception. Prices of 0 mean "not sent" and leave the current ones
    // alone.
    void applyPrices(const QString& storeId, const purchase::PurchaseLineItem& line) {
        const std::string now = purchaseWire(DemoState::nowIso());
        if (line.listpricecents() > 0) {
            QString listId;
            {
                // Released before the price list handler runs, so that handler is free to take the
                // state lock.
                std::lock_guard stateLock(m_host.state.mutex);
                if (const DemoStore* s = m_host.state.findStore(storeId)) listId = s->priceListId;
            }
            // The change goes through the price list service's own handler, as a client call
            // would. A shop without a list, or a missing route, skips the list price.
            const MethodRouter::Route* route = m_router.find("/pricelist.PriceListService/SetPriceListItems");
            if (!listId.isEmpty() && route) {
                pricelist::SetPriceListItemsRequest set;
                set.set_pricelistid(purchaseWire(listId));
                auto* e = set.add_upserts();
                e->set_productid(line.productid());
                // The list reads the one its prices are kept in (gross or net).
                e->set_unitpricecents(line.listpricecents());
                e->set_netpricecents(line.listpricecents());
                e->set_active(true);
                // The handler takes serialized bytes and an empty context; its reply is not used.
                route->handler(CallContext{}, set.SerializeAsString());
            }
        }
        // Taken only after the handler has returned, so this lock is not held across the call
        // either.
        std::lock_guard catalogLock(m_catalog->mutex);
        auto* product = m_catalog->findProduct(line.productid());
        if (!product) return;
        bool changed = false;
        if (line.costcents() > 0 && product->costcents() != line.costcents()) {
            product->set_costcents(line.costcents());
            changed = true;
        }
        // A sent list price takes precedence, and the catalogue price then stays as it is.
        if (line.listpricecents() <= 0 && line.suggestedpricecents() > 0 &&
            product->unitpricecents() != line.suggestedpricecents()) {
            product->set_unitpricecents(line.suggestedpricecents());
            const double rate = product->istaxexempt() ? 0.0 : product->taxratepct();
            // The suggested price includes tax: 11900 at 19 % gives a net of 10000. An exempt
            // product has rate 0, so net and gross are equal.
            product->set_netpricecents(std::llround(double(line.suggestedpricecents()) / (1.0 + rate / 100.0)));
            changed = true;
        }
        // The stamp moves only on a real change, so receiving at the same prices does not make the
        // product look edited.
        if (changed) product->set_updatedat(now);
    }

    void fillSummary(purchase::PurchaseSummary& w, const StoredPurchase& p) {
        w.set_id(purchaseWire(p.id));
        w.set_orgid(purchaseWire(orgId()));
        w.set_storeid(purchaseWire(p.storeId));
        w.set_storename(purchaseWire(storeName(p.storeId)));
        w.set_supplierid(purchaseWire(p.supplierId));
        w.set_suppliername(purchaseWire(supplierName(p.supplierId)));
        w.set_purchasenumber(purchaseWire(p.number));
        w.set_status(purchaseWire(p.status));
        qint64 subtotal = 0;
        // Valued by the ordered quantity, not the received one, so the total does not move as
        // goods arrive.
        for (const auto& l : p.lines) subtotal += lineValueCents(l, l.qtyordered());
        w.set_subtotalcents(subtotal);
        w.set_taxcents(0);
        w.set_totalcents(subtotal);
        w.set_notes(purchaseWire(p.notes));
        w.set_orderedat(purchaseIso(p.orderedAt));
        w.set_expectedat(purchaseIso(p.expectedAt));
        w.set_itemcount(int(p.lines.size()));
        w.set_createdby(purchaseWire(p.createdBy));
        w.set_reference(purchaseWire(p.reference));
        w.set_invoiceduedate(purchaseDay(p.invoiceDueDate));
        w.set_invoiceamountcents(p.invoiceAmountCents);
        w.set_invoicepaidat(purchaseDay(p.invoicePaidAt));
        w.set_invoicepaidby(purchaseWire(p.invoicePaidBy));
    }

    // Stored lines are already wire messages, so they are copied into the reply as they are.
    void fillDetail(purchase::PurchaseDetail& w, const StoredPurchase& p) {
        fillSummary(*w.mutable_summary(), p);
        for (const auto& l : p.lines) *w.add_items() = l;
    }

    QString orgId() {
        std::lock_guard stateLock(m_host.state.mutex);
        return m_host.state.organization.id;
    }

    // Fills the supplier book and the orders. It does not take m_mutex, so it may run only from
    // the constructor.
    void seed() {
        const QJsonObject root = readSeedObject(purchasingSeedFile(), "purchasing seed");
        m_nextNumber = root.value(QLatin1String("nextNumber")).toInt(1);
        const std::string org = purchaseWire(orgId());
        {
            std::lock_guard bookLock(m_book->mutex);
            for (const auto& v : root.value(QLatin1String("suppliers")).toArray()) {
                const QJsonObject o = v.toObject();
                supplier::SupplierItem s;
                s.set_id(purchaseWire(o.value(QLatin1String("id")).toString()));
                s.set_orgid(org);
                s.set_name(purchaseWire(o.value(QLatin1String("name")).toString()));
                s.set_taxid(purchaseWire(o.value(QLatin1String("taxId")).toString()));
                s.set_contact(purchaseWire(o.value(QLatin1String("contact")).toString()));
                s.set_email(purchaseWire(o.value(QLatin1String("email")).toString()));
                s.set_phone(purchaseWire(o.value(QLatin1String("phone")).toString()));
                s.set_address(purchaseWire(o.value(QLatin1String("address")).toString()));
                s.set_active(o.value(QLatin1String("active")).toBool(true));
                m_book->suppliers.push_back(s);
            }
        }
        // The seed gives days relative to the present, which keeps orders and due dates current
        // whenever the server starts.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QDate today = QDate::currentDate();
        for (const auto& v : root.value(QLatin1String("purchases")).toArray()) {
            const QJsonObject o = v.toObject();
            StoredPurchase p;
            p.id = o.value(QLatin1String("id")).toString();
            p.number = o.value(QLatin1String("number")).toString();
            p.storeId = o.value(QLatin1String("storeId")).toString();
            p.supplierId = o.value(QLatin1String("supplierId")).toString();
            p.status = o.value(QLatin1String("status")).toString();
            p.notes = o.value(QLatin1String("notes")).toString();
            p.reference = o.value(QLatin1String("reference")).toString();
            // Whole hours keep the seed's times readable.
            const QDateTime base(now.date(), QTime(now.time().hour(), 0), Qt::UTC);
            p.orderedAt = base.addDays(-o.value(QLatin1String("orderedDaysAgo")).toInt());
            if (o.contains(QLatin1String("expectedInDays"))) {
                p.expectedAt = base.addDays(o.value(QLatin1String("expectedInDays")).toInt());
            }
            // Without this key the order has no due date, and invoices() leaves it out.
            if (o.contains(QLatin1String("invoiceDueInDays"))) {
                p.invoiceDueDate = today.addDays(o.value(QLatin1String("invoiceDueInDays")).toInt());
            }
            if (o.contains(QLatin1String("invoicePaidDaysAgo"))) {
                p.invoicePaidAt = today.addDays(-o.value(QLatin1String("invoicePaidDaysAgo")).toInt());
            }
            p.invoiceAmountCents = o.value(QLatin1String("invoiceAmountCents")).toInteger();
            for (const auto& lv : o.value(QLatin1String("lines")).toArray()) {
                const QJsonObject lo = lv.toObject();
                const std::string sku = purchaseWire(lo.value(QLatin1String("sku")).toString());
                purchase::PurchaseLineItem l;
                l.set_id(purchaseWire(DemoState::newId()));
                {
                    std::lock_guard catalogLock(m_catalog->mutex);
                    const product::ProductItem* found = nullptr;
                    for (const auto& pr : m_catalog->products) {
                        // There is no break, so the last product with that SKU wins if it appears
                        // twice.
                        if (pr.sku() == sku) found = &pr;
                    }
                    // A SKU missing from the catalogue stops the construction of the service
                    // instead of leaving a line without a product.
                    if (!found) throw std::runtime_error("seed_purchases.json: unknown SKU " + sku);
                    l.set_productid(found->id());
                    l.set_productname(found->name());
                    l.set_productsku(found->sku());
                    // Only "g" and "ml" are kept. Other stock units become empty, which makes
                    // lineValueCents price the line by the piece.
                    l.set_weightunit(isWeighedUnit(found->stockunit()) ? found->stockunit() : std::string());
                }
                l.set_qtyordered(lo.value(QLatin1String("qtyOrdered")).toDouble());
                l.set_qtyreceived(lo.value(QLatin1String("qtyReceived")).toDouble());
                l.set_costcents(lo.value(QLatin1String("costCents")).toInteger());
                l.set_suggestedpricecents(lo.value(QLatin1String("suggestedPriceCents")).toInteger());
                l.set_listpricecents(lo.value(QLatin1String("listPriceCents")).toInteger());
                p.lines.push_back(l);
            }
            m_purchases.push_back(p);
        }
    }

    ServiceHost& m_host;
    MethodRouter& m_router;
    std::shared_ptr<CatalogStore> m_catalog;
    std::shared_ptr<SupplierBook> m_book;
    // Guards m_purchases and m_nextNumber. It is not recursive: helpers such as purchaseOf and
    // fillDetail expect it held and must not lock it.
    std::mutex m_mutex;
    std::deque<StoredPurchase> m_purchases;
    int m_nextNumber = 1;
};

}  // namespace

std::vector<std::unique_ptr<Service>> makePurchaseServices(ServiceHost& host, MethodRouter& router,
                                                           std::shared_ptr<CatalogStore> catalog) {
    // Both services share this book. The purchase service is built first, and its constructor
    // fills the book before the supplier service receives it.
    auto book = std::make_shared<SupplierBook>();
    std::vector<std::unique_ptr<Service>> services;
    services.push_back(std::make_unique<PurchaseService>(host, router, std::move(catalog), book));
    services.push_back(makeSupplierService(host, router, book));
    return services;
}

}  // namespace palvenor::devserver
