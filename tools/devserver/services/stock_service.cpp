// "stock.StockService": stock per product, shop and location (grams or millilitres for weighed
// goods), movements, locations and stock counts, in memory over "seed_stock.json" and the catalogue.

#include "services/catalog_store.h"
#include "services/services.h"

#include "stock.pb.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <algorithm>
#include <deque>
#include <map>
#include <set>

namespace palvenor::devserver {

namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}
// Qt strings are used for the service's own state and std::string for the protobuf messages, so
// text crosses through qs() on the way in and ss() on the way out.
std::string ss(const QString& s) {
    return s.toStdString();
}

// One place in a shop that can hold stock. Stock records refer to it by id, while transfers and
// the seed name it by code, which is looked up within one shop.
struct StockLocation {
    QString id;
    QString storeId;
    QString name;
    QString code;
    QString type;
    bool active = true;
    // Besides the display order, this decides which location an exit empties first and where an
    // entry without a location goes.
    int sortOrder = 0;
};

// Stock of one product in one shop. Code that adds a record looks for one with findRecord first,
// which keeps a product and shop pair to a single record.
struct StockRecord {
    QString id;
    QString productId;
    QString storeId;
    // Minimum for the shop's total, not for one location. The default of 0 means the product is
    // never reported as low.
    qint64 threshold = 0;
    std::map<QString, qint64> byLocation;  // location id ("" for a shop without locations)

    // Adds up every entry, including the one under the empty id and any that are below zero, so
    // the total itself can be negative.
    qint64 total() const {
        qint64 t = 0;
        for (const auto& [id, q] : byLocation) t += q;
        return t;
    }
};

// One counted quantity for a product at a location. A line with qty 0 says the product was looked
// for and none was found, which is not the same as having no line.
struct CountLine {
    QString id;
    QString productId;
    QString locationId;
    qint64 qty = 0;
    QString countedByName;
    QDateTime countedAt;
};

// A count starts as "open" and ends as "applied" or "cancelled". Lines can change only while it is
// open, and the stock records are untouched until it is applied.
struct StockCountRec {
    QString id;
    QString storeId;
    QString status = QStringLiteral("open");
    // Fixed when the count is created: true if the chosen locations were all the active ones of
    // the shop. It makes applying the count set uncounted locations to 0 for the products that
    // were counted.
    bool scopeAll = false;
    QStringList locationIds;
    QString notes;
    QString createdBy;
    QString createdByName;
    QDateTime createdAt;
    QString appliedBy;
    QString appliedByName;
    // Empty until the count is applied; fillCount then sends an empty string instead of a time.
    std::optional<QDateTime> appliedAt;
    std::vector<CountLine> lines;
};

// UTC with milliseconds gives text of one fixed shape, so comparing two of these strings also
// compares their times. The sort at the end of seed() relies on that.
std::string iso(const QDateTime& t) {
    return ss(t.toUTC().toString(Qt::ISODateWithMs));
}

// Tries the form with milliseconds first, then the plain one. Text that fits neither gives an
// invalid QDateTime, which the caller has to check where the time is optional.
QDateTime parseIso(const QString& text) {
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid()) t = QDateTime::fromString(text, Qt::ISODate);
    return t;
}

// What the stock service reads of a catalogue product.
struct ProductInfo {
    // When this is false the other fields keep their defaults, so an unknown product shows up with
    // an empty name and no cost unless the caller refuses it.
    bool found = false;
    std::string name;
    std::string sku;
    qint64 costCents = 0;
    std::string stockUnit;
    bool isPack = false;
};

// Keeps all stock state in memory and answers the bound calls from it. Each public method takes
// m_mutex for its whole run, and the private helpers expect it to be held already. The helpers
// lock the catalogue or the shared state only briefly and one at a time, after m_mutex. Changes to
// a quantity go through byLocation, with addMovement keeping the history of totals.
class StockService : public Service {
public:
    StockService(ServiceHost& host, MethodRouter& router, std::shared_ptr<CatalogStore> catalog)
        : m_host(host), m_catalog(std::move(catalog)) {
        // The state is loaded before the first bind, so no call can reach a half-filled service.
        // If the seed file can't be opened the exception leaves the constructor and nothing is
        // bound.
        seed();
        const std::string p = "/stock.StockService/";
        // Each binding keeps the raw this pointer, so the service has to stay alive for as long as
        // the router can dispatch to it.
        router.bind(p + "ListStock", this, &StockService::listStock);
        router.bind(p + "GetStockStats", this, &StockService::getStockStats);
        router.bind(p + "GetStockByProduct", this, &StockService::getStockByProduct);
        router.bind(p + "TransferLocationStock", this, &StockService::transfer);
        router.bind(p + "UpdateThreshold", this, &StockService::updateThreshold);
        router.bind(p + "ListMovements", this, &StockService::listMovements);
        router.bind(p + "ListMovementTypes", this, &StockService::listMovementTypes);
        router.bind(p + "CreateAdjustment", this, &StockService::createAdjustment);
        router.bind(p + "ListLocations", this, &StockService::listLocations);
        router.bind(p + "CreateLocation", this, &StockService::createLocation);
        router.bind(p + "UpdateLocation", this, &StockService::updateLocation);
        router.bind(p + "ReorderLocations", this, &StockService::reorderLocations);
        router.bind(p + "ListStockCounts", this, &StockService::listStockCounts);
        router.bind(p + "GetStockCount", this, &StockService::getStockCount);
        router.bind(p + "CreateStockCount", this, &StockService::createStockCount);
        router.bind(p + "CancelStockCount", this, &StockService::cancelStockCount);
        router.bind(p + "ListStockCountLines", this, &StockService::listLines);
        router.bind(p + "SaveStockCountLine", this, &StockService::saveLine);
        router.bind(p + "DeleteStockCountLine", this, &StockService::deleteLine);
        router.bind(p + "GetStockCountReview", this, &StockService::getReview);
        router.bind(p + "ApplyStockCount", this, &StockService::applyCount);
    }

    // Goods of a purchase order into (or, for a correction, out of) one location of the shop.
    void receive(const StockReceipt& r) {
        std::lock_guard lock(m_mutex);
        // A zero receipt is accepted without any checks and leaves neither a record nor a
        // movement.
        if (r.quantity == 0) return;
        const auto locations = locationsOf(r.storeId, false);
        // Only active locations of the receipt's own shop qualify. This and the product checks run
        // before a record is created, so a refused receipt changes nothing.
        if (std::none_of(locations.begin(), locations.end(),
                         [&](const StockLocation* l) { return l->id == r.locationId; })) {
            throw CallError(3, QStringLiteral("La ubicación de destino no es de esta tienda."));
        }
        const ProductInfo p = info(r.productId);
        if (!p.found) throw CallError(5, QStringLiteral("El producto no existe."));
        if (p.isPack) throw CallError(3, QStringLiteral("Un pack no tiene stock propio."));
        StockRecord* rec = findRecord(r.productId, r.storeId);
        // The first receipt of a product in a shop creates its record, with a minimum of 0 and no
        // locations yet.
        if (!rec) {
            StockRecord created;
            created.id = DemoState::newId();
            created.productId = r.productId;
            created.storeId = r.storeId;
            m_records.push_back(created);
            rec = &m_records.back();
        }
        // Has to be read before the quantity changes, because the movement stores the total on
        // both sides of it.
        const qint64 before = rec->total();
        rec->byLocation[r.locationId] += r.quantity;  // a correction may leave it below zero
        // The sign goes into the direction and the size into the quantity. A correction of -3 on a
        // total of 10 is stored as direction -1, quantity 3, before 10, after 7.
        addMovement(*rec, QStringLiteral("purchase"), r.quantity > 0 ? 1 : -1, std::llabs(r.quantity), before,
                    rec->total(), r.note, QDateTime::currentDateTimeUtc());
    }

    // ---- stock ---------------------------------------------------------------------------------

    stock::ListStockResponse listStock(const CallContext&, const stock::ListStockRequest& r) {
        std::lock_guard lock(m_mutex);
        const QString storeId = qs(r.storeid());
        const QString search = qs(r.search()).trimmed().toLower();
        const QString filter = qs(r.stockfilter());
        // The product name is kept beside each record so the sort doesn't need a catalogue
        // look-up, with its lock, for every comparison.
        std::vector<std::pair<QString, const StockRecord*>> named;
        for (const auto& rec : m_records) {
            if (rec.storeId != storeId) continue;
            const ProductInfo p = info(rec.productId);
            // Records whose product is no longer in the catalogue are left out of both the list
            // and its total.
            if (!p.found) continue;
            if (!search.isEmpty() && !qs(p.name).toLower().contains(search) && !qs(p.sku).toLower().contains(search)) {
                continue;
            }
            // The filter is compared with the exact words filterOf returns; an empty filter lets
            // every state through.
            if (!filter.isEmpty() && filterOf(rec) != filter) continue;
            named.emplace_back(qs(p.name), &rec);
        }
        // Sorted before paging, by the rules of the current locale, so that the pages follow one
        // another in name order.
        std::sort(named.begin(), named.end(),
                  [](const auto& a, const auto& b) { return a.first.localeAwareCompare(b.first) < 0; });
        std::vector<const StockRecord*> matches;
        for (const auto& [name, rec] : named) matches.push_back(rec);
        const int pageSize = r.pagesize() > 0 ? r.pagesize() : 50;
        const int page = r.page() > 0 ? r.page() : 1;
        stock::ListStockResponse reply;
        // Counts all matches and not just the page, so the client can work out how many pages
        // there are.
        reply.set_total(int(matches.size()));
        // Pages start at 1. With a size of 50, page 2 covers indexes 50 to 99, and a page past the
        // end comes back empty but with the total still set.
        for (int i = (page - 1) * pageSize; i < int(matches.size()) && i < page * pageSize; ++i) {
            fillItem(*reply.add_items(), *matches[i]);
        }
        return reply;
    }

    stock::StockStatsResponse getStockStats(const CallContext&, const stock::GetStockStatsRequest& r) {
        std::lock_guard lock(m_mutex);
        const QString storeId = qs(r.storeid());
        stock::StockStatsResponse reply;
        int total = 0, in = 0, low = 0, out = 0;
        qint64 units = 0, inUnits = 0, lowUnits = 0;
        for (const auto& rec : m_records) {
            if (rec.storeId != storeId) continue;
            ++total;
            // Includes records at or below zero, whose units have no sum of their own. With 40
            // units in stock, 3 low and one record at -2, the total is 41.
            units += rec.total();
            const QString f = filterOf(rec);
            if (f == QLatin1String("in_stock")) {
                ++in;
                inUnits += rec.total();
            } else if (f == QLatin1String("low_stock")) {
                ++low;
                lowUnits += rec.total();
            } else {
                ++out;
            }
        }
        reply.set_total(total);
        reply.set_instock(in);
        reply.set_lowstock(low);
        reply.set_outofstock(out);
        reply.set_totalunits(int(units));
        reply.set_instockunits(int(inUnits));
        reply.set_lowstockunits(int(lowUnits));
        // Only active locations are reported, in their sort order, and one without stock still
        // gets an entry with zeros.
        for (const StockLocation* l : locationsOf(storeId, false)) {
            auto* s = reply.add_locations();
            s->set_locationcode(ss(l->code));
            s->set_locationname(ss(l->name));
            int products = 0;
            qint64 sum = 0;
            for (const auto& rec : m_records) {
                const auto it = rec.byLocation.find(l->id);
                // Negative quantities are left out here, so a location's sum can be higher than
                // its share of the shop's total units.
                if (rec.storeId == storeId && it != rec.byLocation.end() && it->second > 0) {
                    ++products;
                    sum += it->second;
                }
            }
            s->set_productcount(products);
            s->set_totalstock(int(sum));
        }
        return reply;
    }

    stock::StockItemResponse getStockByProduct(const CallContext&, const stock::GetStockByProductRequest& r) {
        std::lock_guard lock(m_mutex);
        StockRecord* rec = findRecord(qs(r.productid()), qs(r.storeid()));
        // No record is an error rather than a zero, so the client can tell a product never stocked
        // in this shop from one that has run out.
        if (!rec) throw CallError(5, QStringLiteral("Sin inventario para el producto en esta tienda."));
        stock::StockItemResponse reply;
        fillItem(*reply.mutable_item(), *rec);
        return reply;
    }

    stock::StockItemResponse transfer(const CallContext&, const stock::TransferLocationStockRequest& r) {
        std::lock_guard lock(m_mutex);
        StockRecord* rec = recordById(qs(r.stockid()));
        if (!rec) throw CallError(5, QStringLiteral("El registro de stock no existe."));
        // Both codes are looked up in the shop of the record and among active locations only, so a
        // transfer can't cross shops or use a deactivated location.
        const StockLocation* from = locationByCode(rec->storeId, qs(r.fromlocationcode()));
        const StockLocation* to = locationByCode(rec->storeId, qs(r.tolocationcode()));
        if (!from || !to) throw CallError(3, QStringLiteral("Ubicación desconocida."));
        if (from == to) throw CallError(3, QStringLiteral("Origen y destino deben ser distintos."));
        const qint64 qty = r.quantity();
        if (qty < 1) throw CallError(3, QStringLiteral("La cantidad debe ser mayor que cero."));
        // Indexing adds a zero entry when the product was never at this location. That is less
        // than the smallest allowed quantity of 1, so the transfer is refused.
        if (rec->byLocation[from->id] < qty) {
            throw CallError(9, QStringLiteral("La ubicación de origen no tiene stock suficiente."));
        }
        const qint64 total = rec->total();
        rec->byLocation[from->id] -= qty;
        rec->byLocation[to->id] += qty;
        // A transfer doesn't change the shop's total, so it is stored with direction 0 and the
        // same total before and after. Moving 3 from a location with 10 to one with 4 leaves 7 and
        // 7, total 14 on both sides.
        addMovement(*rec, QStringLiteral("transfer"), 0, qty, total, total,
                    QStringLiteral("%1 → %2").arg(from->code, to->code), QDateTime::currentDateTimeUtc());
        stock::StockItemResponse reply;
        fillItem(*reply.mutable_item(), *rec);
        return reply;
    }

    stock::StockItemResponse updateThreshold(const CallContext&, const stock::UpdateThresholdRequest& r) {
        std::lock_guard lock(m_mutex);
        StockRecord* rec = recordById(qs(r.id()));
        if (!rec) throw CallError(5, QStringLiteral("El registro de stock no existe."));
        if (r.lowstockthreshold() < 0) throw CallError(3, QStringLiteral("El mínimo no puede ser negativo."));
        // Only the level for reporting low stock changes; no quantity moves, so no movement is
        // written.
        rec->threshold = r.lowstockthreshold();
        stock::StockItemResponse reply;
        fillItem(*reply.mutable_item(), *rec);
        return reply;
    }

    // ---- movements -----------------------------------------------------------------------------

    stock::ListMovementsResponse listMovements(const CallContext&, const stock::ListMovementsRequest& r) {
        std::lock_guard lock(m_mutex);
        const QString search = qs(r.search()).trimmed().toLower();
        // An empty or unreadable date gives an invalid QDate, and that end of the range is then
        // left open.
        const QDate from = QDate::fromString(qs(r.datefrom()), Qt::ISODate);
        const QDate to = QDate::fromString(qs(r.dateto()), Qt::ISODate);
        std::vector<const stock::StockMovement*> matches;
        // Movements are appended in time order, so walking backwards lists the newest first
        // without a sort.
        for (auto it = m_movements.rbegin(); it != m_movements.rend(); ++it) {
            const auto& m = *it;
            if (!r.storeid().empty() && m.storeid() != r.storeid()) continue;
            if (!r.productid().empty() && m.productid() != r.productid()) continue;
            if (!r.movementtype().empty() && m.typecode() != r.movementtype()) continue;
            // Searches the name and SKU stored in the movement when it was written, so a product
            // renamed since is still found here under its old name.
            if (!search.isEmpty() && !qs(m.productname()).toLower().contains(search) &&
                !qs(m.productsku()).toLower().contains(search)) {
                continue;
            }
            // The stored UTC time is turned into the server's local day before comparing, so a
            // movement shortly after local midnight belongs to the new day. Both ends of the range
            // are included.
            const QDate day = parseIso(qs(m.createdat())).toLocalTime().date();
            if (from.isValid() && day < from) continue;
            if (to.isValid() && day > to) continue;
            matches.push_back(&m);
        }
        const int pageSize = r.pagesize() > 0 ? r.pagesize() : 50;
        const int page = r.page() > 0 ? r.page() : 1;
        stock::ListMovementsResponse reply;
        reply.set_total(int(matches.size()));
        for (int i = (page - 1) * pageSize; i < int(matches.size()) && i < page * pageSize; ++i) {
            *reply.add_movements() = *matches[i];
        }
        return reply;
    }

    stock::ListMovementTypesResponse listMovementTypes(const CallContext&, const stock::ListMovementTypesRequest&) {
        std::lock_guard lock(m_mutex);
        stock::ListMovementTypesResponse reply;
        for (const auto& t : m_types) *reply.add_types() = t;
        return reply;
    }

    stock::CreateAdjustmentResponse createAdjustment(const CallContext&, const stock::CreateAdjustmentRequest& r) {
        std::lock_guard lock(m_mutex);
        const QString storeId = qs(r.storeid());
        const QString productId = qs(r.productid());
        const stock::MovementType* type = typeOf(r.movementtype());
        if (!type) throw CallError(3, QStringLiteral("Tipo de movimiento desconocido."));
        // Types that need a document can't be entered by hand. Purchases from an order, for
        // example, come in through receive().
        if (type->requiresref()) throw CallError(3, QStringLiteral("Ese tipo de movimiento necesita un documento."));
        const qint64 qty = r.quantity();
        if (qty < 1) throw CallError(3, QStringLiteral("La cantidad debe ser mayor que cero."));
        {
            const ProductInfo p = info(productId);
            if (!p.found) throw CallError(5, QStringLiteral("El producto no existe."));
            // Refusing packs here keeps stock records to products that hold stock themselves, as
            // receive() and saveLine() also do.
            if (p.isPack) throw CallError(3, QStringLiteral("Un pack no tiene stock propio."));
        }
        StockRecord* rec = findRecord(productId, storeId);
        // Any direction below 1 takes the exit path, where the quantity must be covered by stock.
        const bool entry = type->direction() >= 1;
        if (!rec) {
            // An exit needs existing stock, so only an entry may create the record.
            if (!entry) throw CallError(9, QStringLiteral("El producto no tiene stock en esta tienda."));
            StockRecord created;
            created.id = DemoState::newId();
            created.productId = productId;
            created.storeId = storeId;
            m_records.push_back(created);
            rec = &m_records.back();
        }
        const qint64 before = rec->total();
        const auto locations = locationsOf(storeId, false);
        const QString locationId = qs(r.locationid());
        if (!locationId.isEmpty() && std::none_of(locations.begin(), locations.end(),
                                                  [&](const StockLocation* l) { return l->id == locationId; })) {
            throw CallError(3, QStringLiteral("La ubicación no es de esta tienda."));
        }
        if (entry) {
            // The given location comes first, then the shop's first active location by sort order.
            // A shop with no active location keeps the goods under the empty id.
            const QString target = !locationId.isEmpty() ? locationId : (locations.empty() ? QString() : locations.front()->id);
            rec->byLocation[target] += qty;
        } else if (!locationId.isEmpty()) {
            // With a location named, only its own stock counts, even if the shop holds enough
            // elsewhere.
            if (rec->byLocation[locationId] < qty) {
                throw CallError(9, QStringLiteral("La ubicación no tiene stock suficiente para esa salida."));
            }
            rec->byLocation[locationId] -= qty;
        } else {
            // Checked against the total before anything is deducted, so a refused exit leaves
            // every location as it was.
            if (before < qty) throw CallError(9, QStringLiteral("No hay stock suficiente para esa salida."));
            // Exits leave the shop's locations in deduction order.
            qint64 left = qty;
            std::vector<QString> order;
            for (const StockLocation* l : locations) order.push_back(l->id);
            // The empty id comes last, so goods kept without a location are used only once the
            // real locations have been drawn on.
            order.push_back(QString());
            for (const QString& id : order) {
                auto it = rec->byLocation.find(id);
                // A location at or below zero has nothing to give. Taking the smaller of left and
                // a negative value would raise the stock instead of lowering it.
                if (it == rec->byLocation.end() || it->second <= 0) continue;
                // For an exit of 6 with 3 in the first location and 5 in the second, this takes 3,
                // then 3, and leaves 0 and 2.
                const qint64 take = std::min(left, it->second);
                it->second -= take;
                left -= take;
                if (left == 0) break;
            }
        }
        const auto& m = addMovement(*rec, qs(type->code()), type->direction(), qty, before, rec->total(),
                                    qs(r.notes()).trimmed(), QDateTime::currentDateTimeUtc());
        stock::CreateAdjustmentResponse reply;
        *reply.mutable_movement() = m;
        return reply;
    }

    // ---- locations -----------------------------------------------------------------------------

    stock::ListLocationsResponse listLocations(const CallContext&, const stock::ListLocationsRequest& r) {
        std::lock_guard lock(m_mutex);
        stock::ListLocationsResponse reply;
        for (const StockLocation* l : locationsOf(qs(r.storeid()), r.includeinactive())) fillLocation(*reply.add_locations(), *l);
        return reply;
    }

    stock::LocationResponse createLocation(const CallContext&, const stock::CreateLocationRequest& r) {
        std::lock_guard lock(m_mutex);
        StockLocation l;
        l.id = DemoState::newId();
        l.storeId = qs(r.storeid());
        l.name = qs(r.name()).trimmed();
        l.code = qs(r.code()).trimmed();
        // An empty type falls back to "warehouse". The active flag isn't read from the request, so
        // a new location starts active.
        l.type = qs(r.type()).isEmpty() ? QStringLiteral("warehouse") : qs(r.type());
        l.sortOrder = r.sortorder();
        if (l.name.isEmpty()) throw CallError(3, QStringLiteral("La ubicación necesita un nombre."));
        {
            // The lock ends with this block because fillLocation below takes the same mutex again
            // through storeName.
            std::lock_guard stateLock(m_host.state.mutex);
            if (!m_host.state.findStore(l.storeId)) throw CallError(5, QStringLiteral("La sucursal no existe."));
        }
        m_locations.push_back(l);
        stock::LocationResponse reply;
        fillLocation(*reply.mutable_location(), l);
        return reply;
    }

    stock::LocationResponse updateLocation(const CallContext&, const stock::UpdateLocationRequest& r) {
        std::lock_guard lock(m_mutex);
        StockLocation* l = locationById(qs(r.id()));
        if (!l) throw CallError(5, QStringLiteral("La ubicación no existe."));
        const QString name = qs(r.name()).trimmed();
        if (name.isEmpty()) throw CallError(3, QStringLiteral("La ubicación necesita un nombre."));
        // The checks apply only when an active location is being switched off; renaming,
        // reordering or switching one on skips them.
        if (l->active && !r.active()) {
            const auto active = locationsOf(l->storeId, false);
            // The location itself is still active at this point, so a size of 1 means it is the
            // last one.
            if (active.size() == 1) {
                throw CallError(9, QStringLiteral("La sucursal necesita al menos una ubicación activa."));
            }
            for (const auto& rec : m_records) {
                const auto it = rec.byLocation.find(l->id);
                // Any quantity other than zero blocks this, negative ones too. Transfers, exits
                // and item replies look at active locations only, so stock left here would still
                // count in the total but be out of their reach.
                if (it != rec.byLocation.end() && it->second != 0) {
                    throw CallError(9, QStringLiteral("La ubicación todavía tiene stock: transfiérelo antes de desactivarla."));
                }
            }
        }
        l->name = name;
        // Code, type, sort order and active flag are all overwritten from the request, so a client
        // must send the current values of those it doesn't want to change.
        l->code = qs(r.code()).trimmed();
        l->type = qs(r.type());
        l->sortOrder = r.sortorder();
        l->active = r.active();
        stock::LocationResponse reply;
        fillLocation(*reply.mutable_location(), *l);
        return reply;
    }

    stock::ListLocationsResponse reorderLocations(const CallContext&, const stock::ReorderLocationsRequest& r) {
        std::lock_guard lock(m_mutex);
        const QString storeId = qs(r.storeid());
        int order = 0;
        for (const auto& id : r.locationids()) {
            StockLocation* l = locationById(qs(id));
            if (!l || l->storeId != storeId) throw CallError(3, QStringLiteral("Ubicación desconocida."));
            // Numbers the locations 0, 1, 2 and so on in the order given. This also changes which
            // location exits use first and where entries without a location land. Locations not
            // listed keep their old number.
            l->sortOrder = order++;
        }
        stock::ListLocationsResponse reply;
        // Inactive locations are included, so the client gets back the complete order of the shop.
        for (const StockLocation* l : locationsOf(storeId, true)) fillLocation(*reply.add_locations(), *l);
        return reply;
    }

    // ---- counts --------------------------------------------------------------------------------

    stock::ListStockCountsResponse listStockCounts(const CallContext&, const stock::ListStockCountsRequest& r) {
        std::lock_guard lock(m_mutex);
        std::vector<const StockCountRec*> matches;
        // New counts are added at the end, so reading backwards puts the latest first.
        for (auto it = m_counts.rbegin(); it != m_counts.rend(); ++it) {
            if (it->storeId != qs(r.storeid())) continue;
            if (!r.status().empty() && it->status != qs(r.status())) continue;
            matches.push_back(&*it);
        }
        const int pageSize = r.pagesize() > 0 ? r.pagesize() : 50;
        stock::ListStockCountsResponse reply;
        reply.set_total(int(matches.size()));
        for (int i = 0; i < int(matches.size()) && i < pageSize; ++i) fillCount(*reply.add_counts(), *matches[i]);
        return reply;
    }

    stock::StockCountResponse getStockCount(const CallContext&, const stock::GetStockCountRequest& r) {
        std::lock_guard lock(m_mutex);
        stock::StockCountResponse reply;
        fillCount(*reply.mutable_count(), countOf(qs(r.id())));
        return reply;
    }

    stock::StockCountResponse createStockCount(const CallContext& context, const stock::CreateStockCountRequest& r) {
        std::lock_guard lock(m_mutex);
        StockCountRec c;
        c.id = DemoState::newId();
        c.storeId = qs(r.storeid());
        for (const StockCountRec& other : m_counts) {
            // One open count per shop. Two at once could each set the same product's stock, and
            // the later one would silently replace the result of the first.
            if (other.storeId == c.storeId && other.status == QLatin1String("open")) {
                throw CallError(9, QStringLiteral("Ya hay un inventario en curso en esta sucursal."));
            }
        }
        std::set<QString> active;
        for (const StockLocation* l : locationsOf(c.storeId, false)) active.insert(l->id);
        for (const auto& id : r.locationids()) {
            if (!active.count(qs(id))) throw CallError(3, QStringLiteral("Ubicación desconocida."));
            // Duplicates are dropped, which the comparison of sizes for scopeAll needs. With three
            // active locations, a request for A, B, B counts as two and not as the whole shop.
            if (!c.locationIds.contains(qs(id))) c.locationIds << qs(id);
        }
        if (c.locationIds.isEmpty()) throw CallError(3, QStringLiteral("Elige al menos una ubicación."));
        // Every id in the list was checked against the active set and is there once, so equal
        // sizes mean equal sets.
        c.scopeAll = std::size_t(c.locationIds.size()) == active.size();
        c.notes = qs(r.notes()).trimmed();
        c.createdBy = context.userId;
        // The name is stored with the count, so a later change to the user doesn't alter who is
        // shown as having opened it.
        c.createdByName = userName(context.userId);
        c.createdAt = QDateTime::currentDateTimeUtc();
        m_counts.push_back(c);
        stock::StockCountResponse reply;
        fillCount(*reply.mutable_count(), c);
        return reply;
    }

    stock::StockCountResponse cancelStockCount(const CallContext&, const stock::CancelStockCountRequest& r) {
        std::lock_guard lock(m_mutex);
        StockCountRec& c = countOf(qs(r.id()));
        requireOpen(c);
        // Nothing has to be undone, since an open count hasn't touched the stock. The count and
        // its lines stay readable.
        c.status = QStringLiteral("cancelled");
        stock::StockCountResponse reply;
        fillCount(*reply.mutable_count(), c);
        return reply;
    }

    stock::ListStockCountLinesResponse listLines(const CallContext&, const stock::ListStockCountLinesRequest& r) {
        std::lock_guard lock(m_mutex);
        const StockCountRec& c = countOf(qs(r.countid()));
        stock::ListStockCountLinesResponse reply;
        // Works for a count in any state, so the lines of an applied or cancelled one can still be
        // read.
        for (const CountLine& l : c.lines) fillLine(*reply.add_lines(), l);
        return reply;
    }

    stock::StockCountLineResponse saveLine(const CallContext& context, const stock::SaveStockCountLineRequest& r) {
        std::lock_guard lock(m_mutex);
        StockCountRec& c = countOf(qs(r.countid()));
        requireOpen(c);
        const QString productId = qs(r.productid());
        const QString locationId = qs(r.locationid());
        if (!c.locationIds.contains(locationId)) throw CallError(3, QStringLiteral("La ubicación no es parte del inventario."));
        // Zero is allowed and meaningful: it records that none was found.
        if (r.countedqty() < 0) throw CallError(3, QStringLiteral("La cantidad no puede ser negativa."));
        {
            const ProductInfo p = info(productId);
            if (!p.found) throw CallError(5, QStringLiteral("El producto no existe."));
            if (p.isPack) throw CallError(3, QStringLiteral("Un pack no tiene stock propio."));
        }
        CountLine* line = nullptr;
        for (CountLine& l : c.lines) {
            // Product and location together identify a line, so saving again replaces the quantity
            // instead of adding to it. Saving 8 and then 5 leaves one line with 5.
            if (l.productId == productId && l.locationId == locationId) line = &l;
        }
        if (!line) {
            c.lines.push_back(CountLine{DemoState::newId(), productId, locationId, 0, {}, {}});
            // Taken after the push_back, because growing the vector may move its lines and leave
            // older pointers dangling.
            line = &c.lines.back();
        }
        line->qty = r.countedqty();
        line->countedByName = userName(context.userId);
        line->countedAt = QDateTime::currentDateTimeUtc();
        stock::StockCountLineResponse reply;
        fillLine(*reply.mutable_line(), *line);
        return reply;
    }

    stock::DeleteStockCountLineResponse deleteLine(const CallContext&, const stock::DeleteStockCountLineRequest& r) {
        std::lock_guard lock(m_mutex);
        StockCountRec& c = countOf(qs(r.countid()));
        requireOpen(c);
        const auto before = c.lines.size();
        std::erase_if(c.lines, [&](const CountLine& l) { return l.id == qs(r.lineid()); });
        // An unchanged size means no line had that id in this count, including an id that belongs
        // to another count.
        if (c.lines.size() == before) throw CallError(5, QStringLiteral("La línea no existe."));
        return {};
    }

    // Shows what applying the count would do, without changing anything. It compares with the
    // stock at the moment of the call, so the differences can shift if goods move while the count
    // is open.
    stock::StockCountReviewResponse getReview(const CallContext&, const stock::GetStockCountReviewRequest& r) {
        std::lock_guard lock(m_mutex);
        const StockCountRec& c = countOf(qs(r.countid()));
        stock::StockCountReviewResponse reply;
        fillCount(*reply.mutable_count(), c);
        qint64 totalValue = 0;
        int withoutCost = 0;
        std::vector<QString> counted;
        for (const CountLine& l : c.lines) {
            // Lists each product once, in the order of its first line, however many locations it
            // was counted at.
            if (std::find(counted.begin(), counted.end(), l.productId) == counted.end()) counted.push_back(l.productId);
        }
        for (const QString& productId : counted) {
            const ProductInfo p = info(productId);
            // Null when the product was counted but the shop has no record of it; its system
            // quantity is then 0 everywhere.
            const StockRecord* rec = findRecord(productId, c.storeId);
            auto* v = reply.add_variances();
            v->set_productid(ss(productId));
            v->set_productname(p.name);
            v->set_productsku(p.sku);
            qint64 countedSum = 0, systemSum = 0;
            // Uses the same set of locations as applyLines, which keeps the differences shown here
            // in step with what applying will write.
            for (const QString& locationId : adjustedLocations(c, productId)) {
                const StockLocation* l = locationById(locationId);
                // Stays 0 where the product has no line. That happens only in a whole-shop count,
                // in which a location not counted is taken as empty.
                qint64 countedHere = 0;
                bool hasLine = false;
                for (const CountLine& line : c.lines) {
                    if (line.productId == productId && line.locationId == locationId) {
                        countedHere = line.qty;
                        hasLine = true;
                    }
                }
                qint64 systemHere = 0;
                if (rec) {
                    const auto it = rec->byLocation.find(locationId);
                    if (it != rec->byLocation.end()) systemHere = it->second;
                }
                countedSum += countedHere;
                systemSum += systemHere;
                // Leaves out locations where nothing was counted and nothing was expected. Both
                // values are 0 there, so the sums above are not affected.
                if (!hasLine && systemHere == 0) continue;
                auto* vl = v->add_locations();
                vl->set_locationcode(l ? ss(l->code) : std::string());
                vl->set_locationname(l ? ss(l->name) : std::string());
                vl->set_countedqty(int(countedHere));
                vl->set_systemqty(int(systemHere));
                vl->set_diffqty(int(countedHere - systemHere));
            }
            const qint64 diff = countedSum - systemSum;
            const qint64 cost = p.costCents;
            v->set_countedqty(int(countedSum));
            v->set_systemqty(int(systemSum));
            v->set_diffqty(int(diff));
            v->set_costcents(cost);
            v->set_hascost(cost > 0);
            // Weighed goods are costed by the kilogram or litre, their stock in grams or millilitres.
            const bool weighed = p.stockUnit == "g" || p.stockUnit == "ml";
            // At 1200 cents a kilogram, 250 g missing gives -250 * 1200 / 1000 = -300 cents. A
            // product by the piece at 450 cents with 3 too many gives 1350. The multiplication
            // comes first because whole-number division would otherwise drop anything under a
            // kilogram.
            const qint64 value = cost > 0 ? (weighed ? diff * cost / 1000 : diff * cost) : 0;
            v->set_diffvaluecents(value);
            totalValue += value;
            // Counts products that differ but have no cost. They add nothing to the total value,
            // so this tells the user how many it doesn't cover.
            if (diff != 0 && cost <= 0) ++withoutCost;
        }
        // Second pass: products with stock in the counted locations but without a single line.
        // Applying the count leaves them as they are, so they are listed separately and not as
        // differences.
        for (const auto& rec : m_records) {
            if (rec.storeId != c.storeId) continue;
            if (std::find(counted.begin(), counted.end(), rec.productId) != counted.end()) continue;
            qint64 system = 0;
            for (const QString& locationId : c.locationIds) {
                const auto it = rec.byLocation.find(locationId);
                if (it != rec.byLocation.end()) system += it->second;
            }
            if (system == 0) continue;
            const ProductInfo p = info(rec.productId);
            auto* u = reply.add_uncounted();
            u->set_productid(ss(rec.productId));
            u->set_productname(p.name);
            u->set_productsku(p.sku);
            u->set_systemqty(int(system));
        }
        reply.set_diffvaluecents(totalValue);
        reply.set_withoutcost(withoutCost);
        return reply;
    }

    // Writes the counted quantities into the stock and closes the count, all under one lock, so no
    // sale or transfer can slip in between.
    stock::StockCountResponse applyCount(const CallContext& context, const stock::ApplyStockCountRequest& r) {
        std::lock_guard lock(m_mutex);
        StockCountRec& c = countOf(qs(r.countid()));
        requireOpen(c);
        // Without lines there is no product to set, so the count would be closed without having
        // any effect.
        if (c.lines.empty()) throw CallError(9, QStringLiteral("El inventario no tiene nada contado."));
        applyLines(c, QDateTime::currentDateTimeUtc());
        // From here requireOpen refuses the count, so it can't be applied twice or have its lines
        // changed afterwards.
        c.status = QStringLiteral("applied");
        c.appliedBy = context.userId;
        c.appliedByName = userName(context.userId);
        c.appliedAt = QDateTime::currentDateTimeUtc();
        stock::StockCountResponse reply;
        fillCount(*reply.mutable_count(), c);
        return reply;
    }

private:
    // Locks the catalogue for the look-up only: never held while the stock state calls back into it.
    ProductInfo info(const QString& productId) {
        std::lock_guard catalogLock(m_catalog->mutex);
        ProductInfo out;
        if (const auto* p = m_catalog->findProduct(ss(productId))) {
            out.found = true;
            out.name = p->name();
            out.sku = p->sku();
            out.costCents = p->costcents();
            out.stockUnit = p->stockunit();
            out.isPack = p->ispack();
        }
        return out;
    }

    // In stock at or above the minimum, low between nothing and the minimum, out at 0 or below.
    static QString filterOf(const StockRecord& rec) {
        const qint64 t = rec.total();
        if (t <= 0) return QStringLiteral("out_of_stock");
        // With a minimum of 5, a total of 4 is low and 5 is in stock. With a minimum of 0 no
        // positive total is below it, so the product goes straight from in stock to out.
        if (t < rec.threshold) return QStringLiteral("low_stock");
        return QStringLiteral("in_stock");
    }

    // Called by the methods that change a count, before they touch it. Reading methods don't call
    // it.
    void requireOpen(const StockCountRec& c) const {
        if (c.status == QLatin1String("applied")) throw CallError(9, QStringLiteral("El inventario ya fue aplicado."));
        if (c.status == QLatin1String("cancelled")) throw CallError(9, QStringLiteral("El inventario fue cancelado."));
    }

    QString userName(const QString& userId) {
        std::lock_guard stateLock(m_host.state.mutex);
        const DemoUser* u = m_host.state.findUser(userId);
        return u ? u->name : QString();
    }

    // The pointers lead into m_locations, so they are good only while m_mutex is held and no
    // location is added.
    std::vector<const StockLocation*> locationsOf(const QString& storeId, bool includeInactive) const {
        std::vector<const StockLocation*> out;
        for (const auto& l : m_locations) {
            if (l.storeId == storeId && (includeInactive || l.active)) out.push_back(&l);
        }
        // A stable sort keeps locations with the same number in the order they were added, so the
        // exit order doesn't vary between calls.
        std::stable_sort(out.begin(), out.end(),
                         [](const StockLocation* a, const StockLocation* b) { return a->sortOrder < b->sortOrder; });
        return out;
    }

    // Finds inactive locations too, which lets old counts still show where they were taken.
    StockLocation* locationById(const QString& id) {
        for (auto& l : m_locations) {
            if (l.id == id) return &l;
        }
        return nullptr;
    }

    const StockLocation* locationByCode(const QString& storeId, const QString& code) const {
        for (const auto& l : m_locations) {
            if (l.storeId == storeId && l.code == code && l.active) return &l;
        }
        return nullptr;
    }

    StockRecord* findRecord(const QString& productId, const QString& storeId) {
        for (auto& r : m_records) {
            if (r.productId == productId && r.storeId == storeId) return &r;
        }
        return nullptr;
    }

    StockRecord* recordById(const QString& id) {
        for (auto& r : m_records) {
            if (r.id == id) return &r;
        }
        return nullptr;
    }

    // Throws instead of returning null, so callers can use the reference directly. It stays valid
    // when other counts are added, because a deque doesn't move its elements on push_back.
    StockCountRec& countOf(const QString& id) {
        for (auto& c : m_counts) {
            if (c.id == id) return c;
        }
        throw CallError(5, QStringLiteral("El inventario no existe."));
    }

    const stock::MovementType* typeOf(const std::string& code) const {
        for (const auto& t : m_types) {
            if (t.code() == code) return &t;
        }
        return nullptr;
    }

    QString storeName(const QString& storeId) {
        std::lock_guard stateLock(m_host.state.mutex);
        const DemoStore* s = m_host.state.findStore(storeId);
        return s ? s->name : QString();
    }

    void fillItem(stock::StockItem& item, const StockRecord& rec) {
        item.set_id(ss(rec.id));
        item.set_storeid(ss(rec.storeId));
        item.set_storename(ss(storeName(rec.storeId)));
        item.set_productid(ss(rec.productId));
        const ProductInfo p = info(rec.productId);
        item.set_productname(p.name);
        item.set_productsku(p.sku);
        // The total covers all entries, while the list below has active locations only. Goods
        // under the empty id therefore count here without appearing in the list.
        item.set_stock(int(rec.total()));
        item.set_lowstockthreshold(int(rec.threshold));
        for (const StockLocation* l : locationsOf(rec.storeId, false)) {
            auto* ls = item.add_locationstocks();
            ls->set_locationcode(ss(l->code));
            ls->set_locationname(ss(l->name));
            // A location the product was never in has no entry, and it is shown with 0.
            const auto it = rec.byLocation.find(l->id);
            ls->set_stock(int(it == rec.byLocation.end() ? 0 : it->second));
        }
    }

    void fillLocation(stock::Location& w, const StockLocation& l) {
        w.set_id(ss(l.id));
        w.set_storeid(ss(l.storeId));
        w.set_storename(ss(storeName(l.storeId)));
        w.set_name(ss(l.name));
        w.set_code(ss(l.code));
        w.set_type(ss(l.type));
        w.set_active(l.active);
        w.set_sortorder(l.sortOrder);
    }

    void fillCount(stock::StockCount& w, const StockCountRec& c) {
        w.set_id(ss(c.id));
        w.set_storeid(ss(c.storeId));
        w.set_storename(ss(storeName(c.storeId)));
        w.set_status(ss(c.status));
        w.set_scopealllocations(c.scopeAll);
        w.set_notes(ss(c.notes));
        w.set_createdby(ss(c.createdBy));
        w.set_createdbyname(ss(c.createdByName));
        w.set_createdat(iso(c.createdAt));
        w.set_appliedby(ss(c.appliedBy));
        w.set_appliedbyname(ss(c.appliedByName));
        w.set_appliedat(c.appliedAt ? iso(*c.appliedAt) : std::string());
        for (const QString& id : c.locationIds) {
            // An id that matches no location is skipped, so the reply may list fewer locations
            // than the count holds.
            if (const StockLocation* l = locationById(id)) fillLocation(*w.add_locations(), *l);
        }
        w.set_linecount(int(c.lines.size()));
        // A product counted in two locations has two lines but is one product, so it adds 2 to the
        // line count and 1 here.
        std::set<QString> products;
        for (const CountLine& l : c.lines) products.insert(l.productId);
        w.set_productcount(int(products.size()));
    }

    void fillLine(stock::StockCountLine& w, const CountLine& l) {
        w.set_id(ss(l.id));
        w.set_productid(ss(l.productId));
        const ProductInfo p = info(l.productId);
        w.set_productname(p.name);
        w.set_productsku(p.sku);
        w.set_locationid(ss(l.locationId));
        const StockLocation* loc = locationById(l.locationId);
        w.set_locationcode(loc ? ss(loc->code) : std::string());
        w.set_locationname(loc ? ss(loc->name) : std::string());
        w.set_countedqty(int(l.qty));
        w.set_countedbyname(ss(l.countedByName));
        w.set_countedat(iso(l.countedAt));
    }

    // Appends one movement and returns the stored entry. It doesn't change the stock: the caller
    // does that first and passes the totals from before and after. The names of shop, product and
    // type are copied in, so the history keeps them as they were.
    const stock::StockMovement& addMovement(const StockRecord& rec, const QString& typeCode, int direction, qint64 qty,
                                            qint64 before, qint64 after, const QString& notes, const QDateTime& at) {
        stock::StockMovement m;
        m.set_id(ss(DemoState::newId()));
        m.set_storeid(ss(rec.storeId));
        m.set_storename(ss(storeName(rec.storeId)));
        m.set_productid(ss(rec.productId));
        const ProductInfo p = info(rec.productId);
        m.set_productname(p.name);
        m.set_productsku(p.sku);
        const stock::MovementType* type = typeOf(ss(typeCode));
        m.set_typecode(ss(typeCode));
        // A type missing from the seed's list is still recorded, with its code standing in as the
        // label.
        m.set_typelabel(type ? type->label() : ss(typeCode));
        m.set_direction(direction);
        m.set_quantity(int(qty));
        m.set_stockbefore(int(before));
        m.set_stockafter(int(after));
        m.set_notes(ss(notes));
        m.set_createdat(iso(at));
        m_movements.push_back(m);
        // The reference stays valid when more movements are appended, since push_back on a deque
        // doesn't move existing elements.
        return m_movements.back();
    }

    // Where a counted product's stock is set: a whole-shop count sets every location (one not
    // counted becomes 0); a count of some locations sets only where the product was counted.
    QStringList adjustedLocations(const StockCountRec& c, const QString& productId) const {
        if (c.scopeAll) return c.locationIds;
        QStringList out;
        for (const QString& locationId : c.locationIds) {
            // Stops at the first matching line, so a location is returned once. The result follows
            // the order of the count's locations, not of its lines.
            for (const CountLine& l : c.lines) {
                if (l.productId == productId && l.locationId == locationId) {
                    out << locationId;
                    break;
                }
            }
        }
        return out;
    }

    // Sets each counted product to what was counted, one movement each.
    void applyLines(const StockCountRec& c, const QDateTime& at) {
        std::vector<QString> counted;
        for (const CountLine& l : c.lines) {
            if (std::find(counted.begin(), counted.end(), l.productId) == counted.end()) counted.push_back(l.productId);
        }
        for (const QString& productId : counted) {
            StockRecord* rec = findRecord(productId, c.storeId);
            // A product counted in a shop that had no record of it gets one here, even when the
            // counted quantity is 0.
            if (!rec) {
                StockRecord created;
                created.id = DemoState::newId();
                created.productId = productId;
                created.storeId = c.storeId;
                m_records.push_back(created);
                rec = &m_records.back();
            }
            const qint64 before = rec->total();
            for (const QString& locationId : adjustedLocations(c, productId)) {
                qint64 value = 0;
                for (const CountLine& l : c.lines) {
                    if (l.productId == productId && l.locationId == locationId) value = l.qty;
                }
                // Replaces the quantity instead of adjusting it. With 5 in A and 3 in B and only A
                // counted, as 5, a whole-shop count sets B to 0 and writes a movement of 3 out. A
                // count of A alone leaves B at 3.
                rec->byLocation[locationId] = value;
            }
            const qint64 after = rec->total();
            // Movements record changes in the total only. Counting 4 and 6 where the system had 6
            // and 4 corrects both locations but writes no movement, as the total is 10 either way.
            if (after == before) continue;
            addMovement(*rec, QStringLiteral("count"), after > before ? 1 : -1, std::llabs(after - before), before, after,
                        QStringLiteral("Inventario"), at);
        }
    }


    // Runs in the constructor, before any call can arrive, so it doesn't take m_mutex. The order
    // matters: types come first because addMovement looks up their labels, then locations, whose
    // ids are needed by the stock and the counts.
    void seed() {
        const QString path = QFileInfo(defaultSeedFile()).dir().filePath(QStringLiteral("seed_stock.json"));
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("seed_stock.json no se pudo leer");
        // Text that isn't valid JSON gives an empty object, and the service then starts with no
        // types, locations or stock.
        const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
        for (const auto& v : root.value(QLatin1String("movementTypes")).toArray()) {
            const QJsonObject o = v.toObject();
            stock::MovementType t;
            t.set_code(ss(o.value(QLatin1String("code")).toString()));
            t.set_label(ss(o.value(QLatin1String("label")).toString()));
            t.set_direction(o.value(QLatin1String("direction")).toInt());
            t.set_requiresref(o.value(QLatin1String("requiresRef")).toBool());
            m_types.push_back(t);
        }
        // Keyed by shop and code together, because the same code may be used in more than one
        // shop.
        std::map<QString, QString> locationIdByCode;
        for (const auto& v : root.value(QLatin1String("locations")).toArray()) {
            const QJsonObject o = v.toObject();
            StockLocation l;
            l.id = o.value(QLatin1String("id")).toString();
            l.storeId = o.value(QLatin1String("storeId")).toString();
            l.name = o.value(QLatin1String("name")).toString();
            l.code = o.value(QLatin1String("code")).toString();
            l.type = o.value(QLatin1String("type")).toString();
            l.sortOrder = o.value(QLatin1String("sortOrder")).toInt();
            locationIdByCode[l.storeId + QLatin1Char('/') + l.code] = l.id;
            m_locations.push_back(l);
        }
        std::map<QString, QString> idBySku;
        {
            // The map is built in one go and the lock released, since addMovement further down
            // locks the catalogue again through info().
            std::lock_guard catalogLock(m_catalog->mutex);
            for (const auto& p : m_catalog->products) idBySku[qs(p.sku())] = qs(p.id());
        }
        const auto productIdBySku = [&](const QString& sku) { return idBySku.count(sku) ? idBySku[sku] : QString(); };
        const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-6);
        int n = 0;
        for (const auto& v : root.value(QLatin1String("stock")).toArray()) {
            const QJsonObject o = v.toObject();
            StockRecord rec;
            rec.id = DemoState::newId();
            rec.productId = productIdBySku(o.value(QLatin1String("sku")).toString());
            // Stock for a SKU the catalogue doesn't have is skipped, and n isn't increased, so the
            // invoice numbers below stay consecutive.
            if (rec.productId.isEmpty()) continue;
            rec.storeId = o.value(QLatin1String("storeId")).toString();
            rec.threshold = o.value(QLatin1String("threshold")).toInteger();
            const QJsonObject by = o.value(QLatin1String("byLocation")).toObject();
            for (auto it = by.begin(); it != by.end(); ++it) {
                // The seed names locations by code and the record stores their ids. A code that
                // isn't among the shop's locations ends up under the empty id.
                rec.byLocation[locationIdByCode[rec.storeId + QLatin1Char('/') + it.key()]] = it.value().toInteger();
            }
            m_records.push_back(rec);
            // The goods arrived as purchases in the last days; a few sold since.
            const qint64 total = rec.total();
            // The invented sale is a fifth of what is left, and small stocks get none. With 20 in
            // stock, 4 were sold: the purchase goes from 0 to 24 and the sale from 24 to 20, which
            // matches the record.
            const qint64 sold = total > 4 ? total / 5 : 0;
            // The first record gets "Factura 10200" and the next "Factura 10201", with purchases
            // half an hour apart starting six days ago.
            addMovement(rec, QStringLiteral("purchase"), 1, total + sold, 0, total + sold, QStringLiteral("Factura 10%1").arg(200 + n),
                              base.addSecs(n * 1800));
            if (sold > 0) {
                // Dated three days after the start and 40 minutes apart, so a sale always falls
                // later than the purchase of the same record.
                addMovement(rec, QStringLiteral("sale"), -1, sold, total + sold, total, QString(),
                                  base.addDays(3).addSecs(n * 2400));
            }
            ++n;
        }
        // Seeded counts are only stored; one marked as applied doesn't change the stock loaded
        // above. They should be listed oldest first, because listStockCounts reads them backwards.
        for (const auto& v : root.value(QLatin1String("counts")).toArray()) {
            const QJsonObject o = v.toObject();
            StockCountRec c;
            c.id = o.value(QLatin1String("id")).toString();
            c.storeId = o.value(QLatin1String("storeId")).toString();
            c.status = o.value(QLatin1String("status")).toString();
            c.scopeAll = o.value(QLatin1String("scopeAll")).toBool();
            for (const auto& id : o.value(QLatin1String("locationIds")).toArray()) c.locationIds << id.toString();
            c.notes = o.value(QLatin1String("notes")).toString();
            c.createdByName = o.value(QLatin1String("createdByName")).toString();
            c.createdAt = parseIso(o.value(QLatin1String("createdAt")).toString());
            c.appliedByName = o.value(QLatin1String("appliedByName")).toString();
            const QDateTime applied = parseIso(o.value(QLatin1String("appliedAt")).toString());
            // A missing or unreadable time leaves the field empty instead of storing an invalid
            // date.
            if (applied.isValid()) c.appliedAt = applied;
            for (const auto& lv : o.value(QLatin1String("lines")).toArray()) {
                const QJsonObject lo = lv.toObject();
                CountLine line;
                line.id = DemoState::newId();
                line.productId = productIdBySku(lo.value(QLatin1String("sku")).toString());
                line.locationId = locationIdByCode[c.storeId + QLatin1Char('/') + lo.value(QLatin1String("location")).toString()];
                line.qty = lo.value(QLatin1String("qty")).toInteger();
                line.countedByName = c.createdByName;
                line.countedAt = c.createdAt.addSecs(600);
                c.lines.push_back(line);
            }
            m_counts.push_back(c);
        }
        // The loop above writes each record's purchase and sale together, so the first sale, on
        // day three, sits before the second purchase. listMovements needs time order, and the
        // fixed-width UTC strings sort that way as plain text.
        std::stable_sort(m_movements.begin(), m_movements.end(), [](const auto& a, const auto& b) {
            return a.createdat() < b.createdat();
        });
    }

    ServiceHost& m_host;
    std::shared_ptr<CatalogStore> m_catalog;
    // Guards all the containers below. It is taken before the catalogue or state mutex, and new
    // code has to keep that order to avoid a deadlock.
    std::mutex m_mutex;
    std::vector<stock::MovementType> m_types;
    std::vector<StockLocation> m_locations;
    // A deque, so that a pointer from findRecord or back() stays valid when another record is
    // added. Records are never removed.
    std::deque<StockRecord> m_records;
    std::deque<StockCountRec> m_counts;
    // Oldest first, and only ever appended to once the seed has been sorted.
    std::deque<stock::StockMovement> m_movements;
};

}  // namespace

std::unique_ptr<Service> makeStockService(ServiceHost& host, MethodRouter& router, std::shared_ptr<CatalogStore> catalog) {
    auto service = std::make_unique<StockService>(host, router, std::move(catalog));
    // The raw pointer stays correct when the unique_ptr is moved to the caller, as the object
    // itself doesn't move.
    StockService* receiver = service.get();
    // Lets other services book goods in without knowing this class. The callback doesn't own the
    // service, so it must not be called once the service has been destroyed.
    host.receiveStock = [receiver](const StockReceipt& receipt) { receiver->receive(receipt); };
    return service;
}

}  // namespace palvenor::devserver
