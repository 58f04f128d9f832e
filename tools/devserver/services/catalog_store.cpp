/*
 * Builds the in-memory catalogue the demo server works on, either from a JSON seed or, for large
 * data sets, from a pseudo-random generator. The seed's sections load in a fixed order, because
 * products and services look up categories and brands already in the store and copy what they find
 * into themselves. The generator touches no store: it returns a plain vector, using the same unit
 * rules and the same split of gross prices into net ones. The finders return pointers into the
 * store's vectors and take no lock, so threads sharing a store must hold its mutex for as long as
 * they use such a pointer.
 */
#include "services/catalog_store.h"

#include "core/utils/price_formatter.h"
#include "demo_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <map>
#include <random>
#include <stdexcept>

namespace palvenor::devserver {

namespace {

// A missing key and a value that is not a string both give an empty string, so a product id
// written as a JSON number reads as empty and is rejected by require.
std::string s(const QJsonObject& o, const char* key) {
    return o.value(QLatin1String(key)).toString().toStdString();
}

// A missing section, or one that is not an array, gives an empty array: its loop is skipped and
// the load goes on.
QJsonArray arrayOf(const QJsonObject& seed, const char* key) {
    return seed.value(QLatin1String(key)).toArray();
}

// The exception leaves fromSeedFile while the store is still a local, so a bad row discards the
// whole load and not just itself.
void require(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error("seed_catalog: " + what);
}

// Units that go with a sale type: prices per kg or l, stock in g or ml.
void setUnits(product::ProductItem& p, const std::string& saleType, const std::string& saleUnit) {
    // The sale type is stored as given. Whatever is neither "weight" nor "volume", an empty text
    // included, takes the last branch, where saleUnit is ignored.
    p.set_saletype(saleType);
    if (saleType == "weight") {
        p.set_priceunit("kg");
        p.set_stockunit("g");
        // Only the sale unit can be overridden: "weight" with "g" is sold in g, while its price
        // stays per kg and its stock in g.
        p.set_saleunit(saleUnit.empty() ? "kg" : saleUnit);
    } else if (saleType == "volume") {
        p.set_priceunit("l");
        p.set_stockunit("ml");
        p.set_saleunit(saleUnit.empty() ? "l" : saleUnit);
    } else {
        p.set_priceunit("unit");
        p.set_stockunit("unit");
        p.set_saleunit("unit");
    }
}

}  // namespace

// Digits at odd zero-based positions weigh 3, the others 1, and the result brings the sum up to a
// multiple of ten. For "789000000001" the sum is 7 + 24 + 9 + 3 = 43, so the digit is '7'. The
// outer % 10 turns 10 into 0 when the sum already is a multiple. The characters must be digits, as
// they are not checked.
char ean13CheckDigit(const std::string& body12) {
    int sum = 0;
    for (size_t i = 0; i < 12 && i < body12.size(); ++i) sum += (body12[i] - '0') * (i % 2 ? 3 : 1);
    return char('0' + (10 - sum % 10) % 10);
}

QString defaultCatalogSeedFile() {
    return QFileInfo(defaultSeedFile()).dir().filePath(QStringLiteral("seed_catalog.json"));
}

// A std::mutex cannot be moved, so the data moves member by member and the new store starts with a
// mutex of its own. The other store's mutex is not taken, so no other thread may be using it. A
// member added to the struct must be added here too, or a moved store loses its value.
CatalogStore::CatalogStore(CatalogStore&& other) noexcept
    : orgId(std::move(other.orgId)),
      categories(std::move(other.categories)),
      brands(std::move(other.brands)),
      products(std::move(other.products)),
      services(std::move(other.services)),
      customers(std::move(other.customers)),
      cities(std::move(other.cities)) {}

// The store is filled without locking, since nobody else can see it before it is returned.
// Categories and brands must stay ahead of products and services, or the lookups below would find
// nothing.
CatalogStore CatalogStore::fromSeedFile(const QString& path, const QString& orgIdText) {
    const QJsonObject seed = readSeedObject(path, "catalogue seed");
    const std::string org = orgIdText.toStdString();
    const std::string seedTime = s(seed, "updatedAt");

    CatalogStore store;
    store.orgId = orgIdText;
    for (const auto& v : arrayOf(seed, "categories")) {
        const QJsonObject o = v.toObject();
        category::CategoryItem c;
        c.set_id(s(o, "id"));
        c.set_orgid(org);
        c.set_parentid(s(o, "parentId"));
        c.set_name(s(o, "name"));
        c.set_slug(s(o, "slug"));
        c.set_path(s(o, "path"));
        c.set_description(s(o, "description"));
        c.set_sortorder(o.value(QLatin1String("sortOrder")).toInt());
        c.set_active(true);
        require(!c.id().empty() && !c.name().empty(), "a category without id or name");
        store.categories.push_back(std::move(c));
    }
    for (const auto& v : arrayOf(seed, "brands")) {
        const QJsonObject o = v.toObject();
        brand::BrandItem b;
        b.set_id(s(o, "id"));
        b.set_orgid(org);
        b.set_name(s(o, "name"));
        b.set_imagepath(s(o, "imagePath"));
        // Brands, products and customers count as active unless the seed says otherwise.
        b.set_active(o.value(QLatin1String("active")).toBool(true));
        b.set_updatedat(seedTime);
        store.brands.push_back(std::move(b));
    }
    for (const auto& v : arrayOf(seed, "products")) {
        const QJsonObject o = v.toObject();
        product::ProductItem p;
        p.set_id(s(o, "id"));
        p.set_orgid(org);
        p.set_sku(s(o, "sku"));
        p.set_name(s(o, "name"));
        p.set_barcode(s(o, "barcode"));
        const qint64 gross = o.value(QLatin1String("priceCents")).toInteger();
        const bool exempt = o.value(QLatin1String("isTaxExempt")).toBool();
        p.set_unitpricecents(gross);
        // The seed gives prices with tax included; the net price is derived here, with the
        // exemption passed along so that it agrees with the rate stored next.
        p.set_netpricecents(splitGrossPrice(gross, 19.0, exempt).net);
        p.set_taxratepct(exempt ? 0.0 : 19.0);
        p.set_istaxexempt(exempt);
        p.set_costcents(o.value(QLatin1String("costCents")).toInteger());
        setUnits(p, s(o, "saleType"), s(o, "saleUnit"));
        if (p.saletype() != "unit") p.set_minsaleqty(0.05);
        p.set_scaleplu(s(o, "scalePlu"));
        p.set_ispinned(o.value(QLatin1String("isPinned")).toBool());
        p.set_ispack(o.value(QLatin1String("isPack")).toBool());
        for (const auto& item : o.value(QLatin1String("packItems")).toArray()) {
            auto* c = p.add_packitems();
            c->set_productid(s(item.toObject(), "productId"));
            c->set_quantity(item.toObject().value(QLatin1String("quantity")).toDouble());
        }
        p.set_brandid(s(o, "brandId"));
        // An unknown brand id is no error: the product keeps the id and has no brand name.
        if (const auto* b = store.findBrand(p.brandid())) p.set_brand(b->name());
        p.set_categoryid(s(o, "categoryId"));
        // This copies the whole category message, so a later change to the store's category does
        // not reach the products that carry it.
        if (const auto* c = store.findCategory(p.categoryid())) *p.mutable_category() = *c;
        p.set_active(o.value(QLatin1String("active")).toBool(true));  // a few retired ones
        p.set_imagepath(s(o, "imagePath"));
        // A product may carry its own time; without one it takes the time of the whole seed.
        p.set_updatedat(s(o, "updatedAt").empty() ? seedTime : s(o, "updatedAt"));
        // A missing or non-numeric price reads as 0, so the test for a positive price catches
        // those as well.
        require(!p.id().empty() && !p.sku().empty() && gross > 0, "a product without id, SKU or price");
        store.products.push_back(std::move(p));
    }
    for (const auto& v : arrayOf(seed, "services")) {
        const QJsonObject o = v.toObject();
        servicecatalog::ServiceItem sv;
        sv.set_id(s(o, "id"));
        sv.set_orgid(org);
        sv.set_name(s(o, "name"));
        sv.set_description(s(o, "description"));
        const qint64 gross = o.value(QLatin1String("priceCents")).toInteger();
        sv.set_unitpricecents(gross);
        sv.set_netpricecents(splitGrossPrice(gross, 19.0).net);
        sv.set_taxratepct(19.0);
        sv.set_categoryid(s(o, "categoryId"));
        if (const auto* c = store.findCategory(sv.categoryid())) *sv.mutable_category() = *c;
        sv.set_active(true);
        // An absent pricing mode is stored as "fixed", so a service in the store has a mode even
        // if the seed gives none.
        sv.set_pricingmode(s(o, "pricingMode").empty() ? "fixed" : s(o, "pricingMode"));
        sv.set_mindurationhours(o.value(QLatin1String("minDurationHours")).toDouble());
        sv.set_updatedat(seedTime);
        store.services.push_back(std::move(sv));
    }
    for (const auto& v : arrayOf(seed, "customers")) {
        const QJsonObject o = v.toObject();
        customer::CustomerItem c;
        c.set_id(s(o, "id"));
        c.set_orgid(org);
        c.set_clienttype(s(o, "clientType"));
        c.set_rut(s(o, "rut"));
        c.set_name(s(o, "name"));
        c.set_giro(s(o, "giro"));
        c.set_phone(s(o, "phone"));
        c.set_email(s(o, "email"));
        c.set_note(s(o, "note"));
        c.set_citycode(s(o, "cityCode"));
        c.set_commune(s(o, "commune"));
        c.set_streetaddress(s(o, "streetAddress"));
        c.set_reference(s(o, "reference"));
        c.set_facebook(s(o, "facebook"));
        c.set_twitter(s(o, "twitter"));
        c.set_active(o.value(QLatin1String("active")).toBool(true));  // one former customer
        c.set_updatedat(seedTime);
        for (const auto& t : o.value(QLatin1String("tags")).toArray()) c.add_tags(t.toString().toStdString());
        store.customers.push_back(std::move(c));
    }
    for (const auto& v : arrayOf(seed, "cities")) {
        city::CityItem c;
        c.set_code(s(v.toObject(), "code"));
        c.set_name(s(v.toObject(), "name"));
        store.cities.push_back(std::move(c));
    }
    return store;
}

// A linear search that returns the first match, inactive records included. An empty id never
// matches, so a product without a brand cannot pick up a record that has no id. The pointer is
// good until the vector grows or loses elements.
template <class T>
static T* findIn(std::vector<T>& items, const std::string& id) {
    if (id.empty()) return nullptr;
    for (auto& i : items) {
        if (i.id() == id) return &i;
    }
    return nullptr;
}

category::CategoryItem* CatalogStore::findCategory(const std::string& id) { return findIn(categories, id); }
brand::BrandItem* CatalogStore::findBrand(const std::string& id) { return findIn(brands, id); }
product::ProductItem* CatalogStore::findProduct(const std::string& id) { return findIn(products, id); }
servicecatalog::ServiceItem* CatalogStore::findService(const std::string& id) { return findIn(services, id); }
customer::CustomerItem* CatalogStore::findCustomer(const std::string& id) { return findIn(customers, id); }

// Every random choice comes from one engine in sequence, so adding, dropping or reordering a draw
// changes all the products after it. An empty brand or category list skips its draw, so the lists
// passed in affect the result as well as the seed.
std::vector<product::ProductItem> generateProducts(int count, const std::string& orgId, std::uint32_t seed,
                                                   const std::vector<category::CategoryItem>& categories,
                                                   const std::vector<brand::BrandItem>& brands,
                                                   const std::string& updatedAt) {
    static const char* const kinds[] = {"Galletas", "Jugo", "Bebida", "Arroz", "Fideos", "Yogur", "Queso", "Jamón",
                                        "Café", "Té", "Detergente", "Shampoo", "Jabón", "Salsa", "Aceite", "Harina",
                                        "Cereal", "Mermelada", "Chocolate", "Atún", "Porotos", "Leche", "Pan", "Vino"};
    static const char* const flavours[] = {"Clásico", "Integral", "Light", "Frutilla", "Vainilla", "Limón", "Natural",
                                           "Premium", "Familiar", "Picante", "Suave", "Extra", "Orgánico", "Tradicional"};
    static const char* const sizes[] = {"100 g", "250 g", "500 g", "1 kg", "200 ml", "500 ml", "1 L", "1,5 L", "3 L", "6 u"};
    static const char* const produce[] = {"Tomate", "Papa", "Cebolla", "Manzana", "Naranja", "Plátano", "Zanahoria",
                                          "Posta Negra", "Pechuga de Pollo", "Queso Gauda", "Pera", "Palta"};
    std::mt19937 rng(seed);
    // The upper bound is inclusive, hence n - 1; n must not be 0, which is why the brand and
    // category draws are guarded.
    auto pick = [&rng](size_t n) { return size_t(std::uniform_int_distribution<size_t>(0, n - 1)(rng)); };
    std::vector<product::ProductItem> out;
    // A negative count reserves nothing and skips the loop, giving an empty list.
    out.reserve(size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        product::ProductItem p;
        char sku[24];
        std::snprintf(sku, sizeof sku, "GEN-%07d", i + 1);
        p.set_id(std::string("gen-") + std::to_string(seed) + "-" + std::to_string(i + 1));
        p.set_orgid(orgId);
        p.set_sku(sku);
        const bool weighed = i % 25 == 24;
        const bool pack = i % 500 == 250;  // never a weighed position (those are i % 25 == 24)
        std::string name;
        if (weighed) {
            name = std::string(produce[pick(std::size(produce))]) + " a granel " + std::to_string(i + 1);
            setUnits(p, "weight", "kg");
            p.set_minsaleqty(0.05);
            char plu[8];
            // The code counts weighed products from zero: i = 24 gives "00000" and i = 49 gives
            // "00001". The modulo holds it to five digits, which fit the buffer with its
            // terminator.
            std::snprintf(plu, sizeof plu, "%05d", (i / 25) % 100000);
            p.set_scaleplu(plu);
        } else {
            name = std::string(kinds[pick(std::size(kinds))]) + " " + flavours[pick(std::size(flavours))];
            setUnits(p, "unit", "");
            char body[16];
            // Three fixed digits and nine for the position make the 12-digit body, so the first
            // product gets "789000000001" and, with its check digit, "7890000000017".
            std::snprintf(body, sizeof body, "789%09d", i + 1);
            std::string code(body);
            code += ean13CheckDigit(code);
            p.set_barcode(code);
        }
        if (!brands.empty()) {
            const auto& b = brands[pick(brands.size())];
            p.set_brandid(b.id());
            p.set_brand(b.name());
            if (!weighed) name += " " + b.name();
        }
        if (!weighed) name += std::string(" ") + sizes[pick(std::size(sizes))];
        if (pack) name = "Pack " + name;
        p.set_name(name);
        const qint64 gross = qint64(std::uniform_int_distribution<int>(29, 2999)(rng)) * 1000;  // $290 .. $29.990
        p.set_unitpricecents(gross);
        p.set_netpricecents(splitGrossPrice(gross, 19.0).net);
        p.set_taxratepct(19.0);
        // The cost is 60% of the gross price, cut to a multiple of 100 cents: 29000 gives 17400.
        p.set_costcents(gross * 6 / 10 / 100 * 100);
        if (!categories.empty()) {
            const auto& c = categories[pick(categories.size())];
            p.set_categoryid(c.id());
            *p.mutable_category() = c;
        }
        if (pack && i >= 3) {
            p.set_ispack(true);
            for (int k = 1; k <= 3; ++k) {
                auto* item = p.add_packitems();
                // Each pass appends exactly one product, so out[i - k] is the product k places
                // back and already complete.
                item->set_productid(out[size_t(i - k)].id());
                // The pack at i = 250 takes 249, 248 and 247. Position 249 is a weighed one and
                // goes in as 0.5, the other two as 2 units each.
                item->set_quantity(out[size_t(i - k)].saletype() == "unit" ? 2.0 : 0.5);
            }
        }
        p.set_ispinned(i % 1000 == 0);
        p.set_active(true);
        p.set_updatedat(updatedAt);
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace palvenor::devserver
