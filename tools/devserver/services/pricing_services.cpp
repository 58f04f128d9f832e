// Promotions and price lists of the demo organisation, from seed_pricing.json next to the seed
// file; changes live in memory until the server stops. Every change stamps the item with the
// current time so the terminals' pulls (watermarks) see it; a removed price list entry stays as an
// inactive entry so a terminal learns that it is gone.

#include "services/pricing_services.h"

#include "services/catalog_store.h"

#include "pricelist.pb.h"
#include "promotion.pb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

namespace palvenor::devserver {

namespace {

// Answers the promotion and price list calls of the development server from one shared in-memory
// state, loaded once when the services are made. The two services bind their handlers to the
// router in their constructors; each handler takes the demo state's mutex and holds it until its
// reply is built. Stored items are the source, and what depends on other data is worked out for
// each reply: match ids from the category tree, a list's shops from the demo stores. Promotion
// handlers read the category tree before taking the mutex, an order that must stay.
std::string wire(const QString& s) { return s.toStdString(); }

// Goes from Qt JSON through compact text to protobuf's own parser, so field names and types follow
// the message definition. A value of the wrong type makes it throw, and the exception carries only
// the kind of item, not which one.
template <class Message>
Message fromJson(const QJsonObject& o, const char* what) {
    Message m;
    google::protobuf::util::JsonParseOptions options;
    // The seed may carry keys the message doesn't have; without this a single extra key would make
    // the whole item unreadable.
    options.ignore_unknown_fields = true;
    const auto json = QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
    if (!google::protobuf::util::JsonStringToMessage(json, &m, options).ok()) {
        throw std::runtime_error(std::string("pricing seed: unreadable ") + what);
    }
    return m;
}

// These three lists are the only spellings fill accepts, compared exactly and with case, so
// "Percentage" is refused. A new kind must be added here before a create or update can store it;
// seed items aren't checked against them.
const QStringList kRewardTypes = {"percentage", "fixed_amount", "free_items", "bundle_price"};
const QStringList kRuleTypes = {"day_of_week", "time_range", "min_subtotal", "min_quantity",
                                "customer_tag", "customer", "store"};
const QStringList kMatchTypes = {"all", "category", "product", "service"};

// Owned jointly by both services through a shared_ptr. It has no lock of its own: handlers read
// and change it under the demo state's mutex.
struct PricingState {
    std::vector<promotion::PromotionItem> promotions;
    std::vector<pricelist::PriceListItem> lists;  // entries include removed ones (inactive)
    QSet<QString> exemptProducts;  // tax-exempt products of the catalogue seed: rate 0
};

// Texts compare as ISO-8601 in UTC with milliseconds, so a text comparison orders them.
bool changedAfter(const std::string& updatedAt, const QString& watermark) {
    // No watermark means a first pull, which gets everything.
    if (watermark.trimmed().isEmpty()) return true;
    // Both texts are parsed and compared as moments in time. If either can't be read the item
    // counts as changed, so a terminal gets it once too often rather than missing it.
    const QDateTime w = QDateTime::fromString(watermark.trimmed(), Qt::ISODateWithMs);
    const QDateTime u = QDateTime::fromString(QString::fromStdString(updatedAt), Qt::ISODateWithMs);
    if (!w.isValid() || !u.isValid()) return true;
    // Strictly later: an item stamped exactly at the watermark isn't sent again.
    return u > w;
}

using CategoryParents = std::vector<std::pair<std::string, std::string>>;

// What a till matches each target against: a category with its subcategories, a product or
// service itself, nothing for the whole purchase.
promotion::PromotionItem withMatchIds(promotion::PromotionItem p, const CategoryParents& parents) {
    // Works on its own copy of the promotion, so the stored one never takes on ids that go stale
    // when the category tree changes.
    for (auto& t : *p.mutable_targets()) {
        // Drops ids that came with the seed or the request, since only the ones derived here
        // count. A target for everything, or one without an id, therefore leaves with none.
        t.clear_matchids();
        if (t.matchtype() == "all" || t.targetid().empty()) continue;
        if (t.matchtype() == "category") {
            for (const auto& id : categorySubtree(parents, t.targetid())) t.add_matchids(id);
        } else {
            t.add_matchids(t.targetid());
        }
    }
    return p;
}

}  // namespace

// Breadth-first walk in which the result doubles as the queue. With the pairs (b,a), (c,a), (d,b)
// and the start a, the first round adds b and c, the second adds d, giving a, b, c, d.
std::vector<std::string> categorySubtree(const CategoryParents& parents, const std::string& categoryId) {
    std::vector<std::string> out{categoryId};
    std::set<std::string> seen{categoryId};
    // The index and the fresh size check matter because the vector grows inside the loop; an
    // iterator could be invalidated by push_back.
    for (size_t next = 0; next < out.size(); ++next) {
        // A copy, not a reference, because push_back may move the elements while the inner loop
        // still compares against it.
        const std::string parent = out[next];
        for (const auto& [id, parentId] : parents) {
            // The insert succeeds only the first time an id is met, which is what makes a cycle
            // end.
            if (parentId == parent && seen.insert(id).second) out.push_back(id);
        }
    }
    return out;
}

QString pricingSeedFile() {
    return QFileInfo(defaultSeedFile()).absoluteDir().filePath(QStringLiteral("seed_pricing.json"));
}

QJsonObject readPricingSeed(const QString& path) {
    return readSeedObject(path, "pricing seed");
}

namespace {

// Builds the state both services share. A missing promotions or priceLists key gives an empty
// array and so no items, while one malformed item stops the whole load with an exception.
std::shared_ptr<PricingState> stateFromSeed(const QJsonObject& seed, const QString& orgId) {
    auto s = std::make_shared<PricingState>();
    for (const auto& v : seed.value(QLatin1String("promotions")).toArray()) {
        auto p = fromJson<promotion::PromotionItem>(v.toObject(), "promotion");
        // The organisation of the running server replaces whatever the seed item names.
        p.set_orgid(wire(orgId));
        s->promotions.push_back(std::move(p));
    }
    for (const auto& v : seed.value(QLatin1String("priceLists")).toArray()) {
        auto l = fromJson<pricelist::PriceListItem>(v.toObject(), "price list");
        l.set_orgid(wire(orgId));
        s->lists.push_back(std::move(l));
    }
    // Exemption is taken from the catalogue seed once, at load, and taxRateOf looks it up later by
    // product id.
    const QJsonObject catalogue = readSeedObject(defaultCatalogSeedFile(), "catalogue seed");
    for (const auto& v : catalogue.value(QLatin1String("products")).toArray()) {
        const QJsonObject p = v.toObject();
        if (p.value(QLatin1String("isTaxExempt")).toBool()) s->exemptProducts.insert(p.value(QLatin1String("id")).toString());
    }
    return s;
}

// Changes go through fill, which checks and stamps them, and replies go through withMatchIds.
// There is no delete: a promotion is withdrawn by setting active to false, which the sync call
// still reports.
class PromotionService : public Service {
public:
    PromotionService(ServiceHost& host, MethodRouter& router, std::shared_ptr<PricingState> state)
        : m_host(host), m_s(std::move(state)) {
        router.bind("/promotion.PromotionService/ListPromotions", this, &PromotionService::listPromotions);
        router.bind("/promotion.PromotionService/GetPromotionsSync", this, &PromotionService::getPromotionsSync);
        router.bind("/promotion.PromotionService/CreatePromotion", this, &PromotionService::createPromotion);
        router.bind("/promotion.PromotionService/UpdatePromotion", this, &PromotionService::updatePromotion);
    }

    promotion::ListPromotionsResponse listPromotions(const CallContext&, const promotion::ListPromotionsRequest& r) {
        // Must come before the lock below, as in the other handlers of this class.
        const CategoryParents parents = categoryParents();
        std::lock_guard lock(m_host.state.mutex);
        const QString search = str(r.search());
        // Pointers into the stored vector, valid because the mutex is held and nothing is added
        // before the reply is filled. Only the promotions on the requested page are copied.
        std::vector<const promotion::PromotionItem*> matching;
        for (const auto& p : m_s->promotions) {
            if (r.onlyactive() && !p.active()) continue;
            // The text may appear in the name or the description, whatever its case.
            if (!search.isEmpty() && !str(p.name()).contains(search, Qt::CaseInsensitive) &&
                !str(p.description()).contains(search, Qt::CaseInsensitive)) {
                continue;
            }
            matching.push_back(&p);
        }
        // A missing, zero or negative size or page falls back to 50 and to the first page.
        const int size = r.pagesize() > 0 ? r.pagesize() : 50;
        const int page = r.page() > 0 ? r.page() : 1;
        promotion::ListPromotionsResponse reply;
        // With 120 matches, page 2 of size 50 covers indexes 50 to 99 and page 3 stops at 119. A
        // page past the end gives no promotions, but the total is still 120.
        for (size_t i = size_t(page - 1) * size; i < matching.size() && i < size_t(page) * size; ++i) {
            *reply.add_promotions() = withMatchIds(*matching[i], parents);
        }
        reply.set_total(static_cast<int>(matching.size()));
        return reply;
    }

    // Inactive promotions are sent too, so a terminal learns that one was switched off. The total
    // here counts what this reply holds, not what is stored.
    promotion::ListPromotionsResponse getPromotionsSync(const CallContext&,
                                                        const promotion::GetPromotionsSyncRequest& r) {
        const CategoryParents parents = categoryParents();
        std::lock_guard lock(m_host.state.mutex);
        promotion::ListPromotionsResponse reply;
        for (const auto& p : m_s->promotions) {
            if (changedAfter(p.updatedat(), str(r.lastupdatedat()))) *reply.add_promotions() = withMatchIds(p, parents);
        }
        reply.set_total(reply.promotions_size());
        return reply;
    }

    promotion::PromotionResponse createPromotion(const CallContext&, const promotion::CreatePromotionRequest& r) {
        const CategoryParents parents = categoryParents();
        std::lock_guard lock(m_host.state.mutex);
        promotion::PromotionItem p;
        p.set_id(wire(DemoState::newId()));
        p.set_orgid(wire(m_host.state.organization.id));
        // A new promotion starts active; fill leaves this field alone.
        p.set_active(true);
        // Runs before the push, so a refused request leaves nothing behind.
        fill(p, r);
        m_s->promotions.push_back(p);
        promotion::PromotionResponse reply;
        *reply.mutable_promotion() = withMatchIds(p, parents);
        return reply;
    }

    promotion::PromotionResponse updatePromotion(const CallContext&, const promotion::UpdatePromotionRequest& r) {
        const CategoryParents parents = categoryParents();
        std::lock_guard lock(m_host.state.mutex);
        auto it = std::find_if(m_s->promotions.begin(), m_s->promotions.end(),
                               [&](const auto& p) { return p.id() == r.id(); });
        if (it == m_s->promotions.end()) throw CallError(5, QStringLiteral("La promoción no existe."));
        // The changes are made on a copy and written back only once fill has accepted everything.
        // fill clears rules and targets and checks the new ones as it copies, so an exception
        // halfway would otherwise leave the stored promotion half emptied.
        promotion::PromotionItem p = *it;
        // Replaces the shared fields as a whole: rules and targets absent from the request are
        // gone afterwards. Only active keeps its value when it isn't sent.
        fill(p, r);
        if (r.has_active()) p.set_active(r.active());
        *it = p;
        promotion::PromotionResponse reply;
        *reply.mutable_promotion() = withMatchIds(p, parents);
        return reply;
    }

private:
    // Read before the demo state's lock is taken: the catalogue has a lock of its own.
    CategoryParents categoryParents() const {
        // Without a provider in the host the tree is empty, and a category target then matches
        // just its own id.
        return m_host.categoryParents ? m_host.categoryParents() : CategoryParents{};
    }

    // Checks and copies the fields create and update share; the match ids are filled on the way out.
    template <class Request>
    static void fill(promotion::PromotionItem& p, const Request& r) {
        if (str(r.name()).isEmpty()) throw CallError(3, QStringLiteral("La promoción necesita un nombre."));
        if (!kRewardTypes.contains(str(r.reward().type()))) {
            throw CallError(3, QStringLiteral("Tipo de beneficio desconocido."));
        }
        const auto& reward = r.reward();
        // Buy 3 and pay 2 passes; buy 2 and pay 2 is refused because nothing would be free, and so
        // is pay 0.
        if (reward.type() == "free_items" && !(reward.buy() > 0 && reward.pay() > 0 && reward.pay() < reward.buy())) {
            throw CallError(3, QStringLiteral("En un lleve y pague, lo pagado debe ser menor que lo llevado."));
        }
        p.set_name(wire(str(r.name())));
        p.set_description(r.description());
        *p.mutable_reward() = reward;
        p.set_priority(r.priority());
        p.set_exclusive(r.exclusive());
        p.set_validfrom(r.validfrom());
        p.set_validto(r.validto());
        // The target may be an existing promotion on update, so the old rules must go before the
        // new ones are added; the same holds for the targets below.
        p.clear_rules();
        for (const auto& rule : r.rules()) {
            if (!kRuleTypes.contains(str(rule.ruletype()))) throw CallError(3, QStringLiteral("Condición desconocida."));
            *p.add_rules() = rule;
        }
        p.clear_targets();
        for (const auto& target : r.targets()) {
            if (!kMatchTypes.contains(str(target.matchtype()))) {
                throw CallError(3, QStringLiteral("Selección de productos desconocida."));
            }
            *p.add_targets() = target;
        }
        // Reached only when every check has passed. The new stamp is what puts the promotion in
        // the next sync.
        p.set_updatedat(wire(DemoState::nowIso()));
    }

    ServiceHost& m_host;
    std::shared_ptr<PricingState> m_s;
};

// Stored lists keep removed entries, marked inactive. Replies for the screens are built by
// visible, which leaves those out, while getPriceListSync reads the stored entries directly so
// that removals reach the terminals.
class PriceListService : public Service {
public:
    PriceListService(ServiceHost& host, MethodRouter& router, std::shared_ptr<PricingState> state)
        : m_host(host), m_s(std::move(state)) {
        const std::string base = "/pricelist.PriceListService/";
        router.bind(base + "ListPriceLists", this, &PriceListService::listPriceLists);
        router.bind(base + "GetPriceList", this, &PriceListService::getPriceList);
        router.bind(base + "CreatePriceList", this, &PriceListService::createPriceList);
        router.bind(base + "UpdatePriceList", this, &PriceListService::updatePriceList);
        router.bind(base + "SetPriceListItems", this, &PriceListService::setPriceListItems);
        router.bind(base + "DeletePriceList", this, &PriceListService::deletePriceList);
        router.bind(base + "ListItemPrices", this, &PriceListService::listItemPrices);
        router.bind(base + "GetPriceListSync", this, &PriceListService::getPriceListSync);
    }

    pricelist::ListPriceListsResponse listPriceLists(const CallContext&, const pricelist::ListPriceListsRequest&) {
        std::lock_guard lock(m_host.state.mutex);
        pricelist::ListPriceListsResponse reply;
        for (const auto& l : m_s->lists) *reply.add_pricelists() = visible(l);
        return reply;
    }

    pricelist::PriceListResponse getPriceList(const CallContext&, const pricelist::GetPriceListRequest& r) {
        std::lock_guard lock(m_host.state.mutex);
        return answer(find(r.id()));
    }

    pricelist::PriceListResponse createPriceList(const CallContext&, const pricelist::CreatePriceListRequest& r) {
        std::lock_guard lock(m_host.state.mutex);
        if (str(r.name()).isEmpty()) throw CallError(3, QStringLiteral("La lista necesita un nombre."));
        pricelist::PriceListItem l;
        l.set_id(wire(DemoState::newId()));
        l.set_orgid(wire(m_host.state.organization.id));
        l.set_name(wire(str(r.name())));
        l.set_active(true);
        // When the request doesn't say, the list's prices are taken as including tax.
        l.set_pricesincludetax(r.has_pricesincludetax() ? r.pricesincludetax() : true);
        l.set_updatedat(wire(DemoState::nowIso()));
        m_s->lists.push_back(l);
        // Goes through the stored element, though only its id is used; the link itself is written
        // on the shops.
        assignStores(m_s->lists.back(), r.storeids());
        QJsonObject brief{{QStringLiteral("id"), QString::fromStdString(l.id())}, {QStringLiteral("name"), str(r.name())}};
        // The demo state keeps its own short record of each list; deletePriceList takes it out
        // again.
        m_host.state.priceLists.append(brief);
        return answer(m_s->lists.back());
    }

    pricelist::PriceListResponse updatePriceList(const CallContext&, const pricelist::UpdatePriceListRequest& r) {
        std::lock_guard lock(m_host.state.mutex);
        pricelist::PriceListItem& l = find(r.id());
        if (r.has_name()) {
            if (str(r.name()).isEmpty()) throw CallError(3, QStringLiteral("La lista necesita un nombre."));
            l.set_name(wire(str(r.name())));
        }
        if (r.has_pricesincludetax()) l.set_pricesincludetax(r.pricesincludetax());
        l.set_updatedat(wire(DemoState::nowIso()));
        // The request's shops replace the earlier choice, so a shop that used this list and isn't
        // named loses it.
        assignStores(l, r.storeids());
        return answer(l);
    }

    pricelist::PriceListResponse setPriceListItems(const CallContext&, const pricelist::SetPriceListItemsRequest& r) {
        std::lock_guard lock(m_host.state.mutex);
        pricelist::PriceListItem& l = find(r.pricelistid());
        // One moment for the whole call, so everything changed together carries the same stamp as
        // the list.
        const std::string now = wire(DemoState::nowIso());
        // Removals run first, so an item named in both parts ends up active with the new price.
        // Removing an item the list doesn't have does nothing.
        for (const auto& target : r.removes()) {
            if (auto* e = entryOf(l, target.productid(), target.serviceid())) {
                e->set_active(false);
                e->set_updatedat(now);
            }
        }
        for (const auto& u : r.upserts()) {
            if (u.productid().empty() && u.serviceid().empty()) throw CallError(3, QStringLiteral("Falta el producto."));
            // The list's own setting decides which of the two prices in the request counts; the
            // other is ignored and worked out below.
            const qint64 given = l.pricesincludetax() ? u.unitpricecents() : u.netpricecents();
            if (given <= 0) throw CallError(3, QStringLiteral("El precio debe ser mayor que cero."));
            // Also finds inactive entries, so putting a removed item back revives its entry
            // instead of adding a second one. An item named twice in one request keeps the later
            // price.
            auto* e = entryOf(l, u.productid(), u.serviceid());
            if (!e) {
                e = l.add_entries();
                // An entry carries just one of the two ids, and the service wins if both are
                // given, the same precedence entryOf and taxRateOf use.
                if (u.serviceid().empty()) e->set_productid(u.productid());
                else e->set_serviceid(u.serviceid());
            }
            // Both prices are kept: the till always charges the gross one.
            const double rate = taxRateOf(u.productid(), u.serviceid());
            // Price including tax: 11900 at 19 percent gives a net of 11900 / 1.19 = 10000. At
            // rate 0 both prices are equal.
            if (l.pricesincludetax()) {
                e->set_unitpricecents(given);
                e->set_netpricecents(std::llround(double(given) / (1.0 + rate / 100.0)));
            } else {
                // Net price given: the gross is rounded to the nearest multiple of 100. At 19
                // percent, 9990 becomes 11888.1, then 118.881, which rounds to 119 and is stored
                // as 11900.
                e->set_netpricecents(given);
                e->set_unitpricecents(std::llround(double(given) * (1.0 + rate / 100.0) / 100.0) * 100);
            }
            e->set_active(true);
            e->set_updatedat(now);
        }
        l.set_updatedat(now);
        return answer(l);
    }

    pricelist::DeletePriceListResponse deletePriceList(const CallContext&, const pricelist::DeletePriceListRequest& r) {
        std::lock_guard lock(m_host.state.mutex);
        // Called for its exception alone: an unknown id is refused before any shop or list is
        // touched.
        find(r.id());
        const QString id = str(r.id());
        // Frees the shops first, so none keeps pointing at a list that no longer exists. Their
        // terminals then get a sync reply without a list id.
        for (auto& store : m_host.state.stores) {
            if (store.priceListId == id) store.priceListId.clear();
        }
        // Unlike a removed entry, the list goes completely, entries included.
        std::erase_if(m_s->lists, [&](const auto& l) { return l.id() == r.id(); });
        QJsonArray briefs;
        for (const auto& v : m_host.state.priceLists) {
            if (v.toObject().value(QLatin1String("id")).toString() != id) briefs.append(v);
        }
        m_host.state.priceLists = briefs;
        pricelist::DeletePriceListResponse reply;
        reply.set_success(true);
        return reply;
    }

    // Finds one item's gross price across the lists, with the shops that use each. Lists that lack
    // the item, or hold it only as a removed entry, are left out.
    pricelist::ListItemPricesResponse listItemPrices(const CallContext&, const pricelist::ListItemPricesRequest& r) {
        std::lock_guard lock(m_host.state.mutex);
        pricelist::ListItemPricesResponse reply;
        for (auto& l : m_s->lists) {
            const auto* e = entryOf(l, r.productid(), r.serviceid());
            if (!e || !e->active()) continue;
            auto* p = reply.add_prices();
            p->set_pricelistid(l.id());
            p->set_pricelistname(l.name());
            *p->mutable_storeids() = storesOf(l);
            p->set_unitpricecents(e->unitpricecents());
        }
        return reply;
    }

    pricelist::GetPriceListSyncResponse getPriceListSync(const CallContext&,
                                                         const pricelist::GetPriceListSyncRequest& r) {
        std::lock_guard lock(m_host.state.mutex);
        pricelist::GetPriceListSyncResponse reply;
        // The terminal doesn't name a list: it follows from the device's shop and that shop's
        // list.
        const DemoDevice* device = m_host.state.findDevice(str(r.deviceid()));
        if (!device) throw CallError(5, QStringLiteral("El terminal no está registrado."));
        const DemoStore* store = m_host.state.findStore(device->storeId);
        // A shop without a list is a normal case and gets an empty reply, whereas an unknown
        // device is an error.
        if (!store || store->priceListId.isEmpty()) return reply;
        const auto it = std::find_if(m_s->lists.begin(), m_s->lists.end(),
                                     [&](const auto& l) { return str(l.id()) == store->priceListId; });
        if (it == m_s->lists.end()) return reply;
        reply.set_pricelistid(it->id());
        for (const auto& e : it->entries()) {
            // Removed entries pass too, with active false, because the removal gave them a new
            // stamp.
            if (changedAfter(e.updatedat(), str(r.lastupdatedat()))) *reply.add_entries() = e;
        }
        return reply;
    }

private:
    // Returns a reference into the stored vector: use it only while the mutex is held, and not
    // past an insertion or removal of lists, which can invalidate it.
    pricelist::PriceListItem& find(const std::string& id) {
        auto it = std::find_if(m_s->lists.begin(), m_s->lists.end(), [&](const auto& l) { return l.id() == id; });
        if (it == m_s->lists.end()) throw CallError(5, QStringLiteral("La lista de precios no existe."));
        return *it;
    }

    // A service id, when given, decides alone. A product id matches only entries without a service
    // id. Inactive entries are found as well, so a caller that wants prices in force must check
    // active itself.
    static pricelist::PriceListEntry* entryOf(pricelist::PriceListItem& l, const std::string& productId,
                                              const std::string& serviceId) {
        for (auto& e : *l.mutable_entries()) {
            if (!serviceId.empty() ? e.serviceid() == serviceId : (e.serviceid().empty() && e.productid() == productId)) {
                return &e;
            }
        }
        return nullptr;
    }

    // The other price of an entry follows the item's rate, as the catalogue gives it: 19, or 0
    // for an exempt product.
    double taxRateOf(const std::string& productId, const std::string& serviceId) const {
        // The order matters: services have a fixed rate, then the exemption overrides any rate the
        // product carries in the demo seed. A product that is unknown, or has no numeric rate,
        // gets 19.
        if (!serviceId.empty()) return 19.0;
        if (m_s->exemptProducts.contains(QString::fromStdString(productId))) return 0.0;
        for (const auto& v : m_host.state.seed.value(QLatin1String("products")).toArray()) {
            const QJsonObject p = v.toObject();
            if (p.value(QLatin1String("id")).toString() == QString::fromStdString(productId)) {
                return p.value(QLatin1String("taxRatePct")).toDouble(19.0);
            }
        }
        return 19.0;
    }

    // A shop uses one list: choosing it here takes it from any other list.
    void assignStores(pricelist::PriceListItem& l, const google::protobuf::RepeatedPtrField<std::string>& storeIds) {
        // All ids are checked before any shop is changed, so one unknown shop leaves every
        // assignment as it was.
        QStringList wanted;
        for (const auto& s : storeIds) {
            if (!m_host.state.findStore(str(s))) throw CallError(3, QStringLiteral("Sucursal desconocida."));
            wanted << str(s);
        }
        const QString id = str(l.id());
        for (auto& store : m_host.state.stores) {
            // A shop holds a single list id, so overwriting it is what takes the shop from its
            // former list. If shop A uses list 1 and is chosen for list 2, it stops appearing
            // under list 1 with no further step.
            if (wanted.contains(store.id)) store.priceListId = id;
            else if (store.priceListId == id) store.priceListId.clear();
        }
    }

    // Worked out from the shops each time, in their order, because the link is kept there and not
    // in the list.
    google::protobuf::RepeatedPtrField<std::string> storesOf(const pricelist::PriceListItem& l) const {
        google::protobuf::RepeatedPtrField<std::string> out;
        for (const auto& s : m_host.state.stores) {
            if (s.priceListId == str(l.id())) *out.Add() = wire(s.id);
        }
        return out;
    }

    // The list as the screens see it: its shops, its entries in force and their count.
    pricelist::PriceListItem visible(const pricelist::PriceListItem& l) const {
        pricelist::PriceListItem out = l;
        *out.mutable_storeids() = storesOf(l);
        // Empties only the copy; the stored list keeps its inactive entries. Three stored entries
        // with one removed come out as two, and the count says 2.
        out.clear_entries();
        for (const auto& e : l.entries()) {
            if (e.active()) *out.add_entries() = e;
        }
        out.set_entrycount(out.entries_size());
        return out;
    }

    pricelist::PriceListResponse answer(const pricelist::PriceListItem& l) const {
        pricelist::PriceListResponse reply;
        *reply.mutable_pricelist() = visible(l);
        return reply;
    }

    ServiceHost& m_host;
    std::shared_ptr<PricingState> m_s;
};

}  // namespace

std::vector<std::unique_ptr<Service>> makePricingServices(ServiceHost& host, MethodRouter& router) {
    // Reads the organisation id now, so the host's state must be loaded first. An exception from
    // the seed leaves before any handler is bound.
    auto state = stateFromSeed(readPricingSeed(pricingSeedFile()), host.state.organization.id);
    std::vector<std::unique_ptr<Service>> services;
    // Each constructor binds handlers to its own object and keeps a reference to the host, so the
    // returned services must stay alive while the router can call them, and the host must outlive
    // them.
    services.push_back(std::make_unique<PromotionService>(host, router, state));
    services.push_back(std::make_unique<PriceListService>(host, router, state));
    return services;
}

}  // namespace palvenor::devserver
