// The catalogue and customer services of the demo organisation: products, categories, brands,
// the service catalogue, customers and cities, over the shared in-memory CatalogStore.

#include "services/catalog_store.h"
#include "services/services.h"

#include "core/utils/rut.h"
#include "core/utils/search_text.h"

#include <QDateTime>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/wire_format_lite.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

namespace palvenor::devserver {

namespace {

// Request and store fields are protobuf strings, so text goes through QString wherever it is
// trimmed, folded or compared without case.
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

std::string trimmed(const std::string& s) {
    return q(s).trimmed().toStdString();
}

std::string now() {
    return DemoState::nowIso().toStdString();
}

// Changed after the watermark: every item for an empty or unreadable watermark.
bool changedAfter(const std::string& updatedAt, const std::string& watermark) {
    // An empty watermark is a first pull and gets the whole list.
    if (watermark.empty()) return true;
    const QDateTime mark = QDateTime::fromString(q(watermark), Qt::ISODateWithMs);
    const QDateTime at = QDateTime::fromString(q(updatedAt), Qt::ISODateWithMs);
    // An unreadable time on the item counts as changed too, so a badly stamped row is sent again
    // rather than left out of the pulls.
    if (!mark.isValid() || !at.isValid()) return true;
    // The comparison is strict: with a watermark of 10:00:00.000, an item stamped at that same
    // instant is not returned, and one stamped a millisecond later is.
    return at > mark;
}

// Every folded word of the query inside the folded haystack.
bool matchesWords(const QStringList& words, const QString& haystack) {
    // Only the haystack is folded here; callers pass words that already went through searchWords,
    // so both sides are in the same form.
    const QString folded = foldSearch(haystack);
    // Words may appear in a different order and match as parts of longer words. With no words
    // all_of is true, so an empty search keeps all the items.
    return std::all_of(words.begin(), words.end(), [&](const QString& w) { return folded.contains(w); });
}

// The first page of `items` (1-based page, 50 by default, at most 1000 a page).
template <class T>
std::vector<const T*> pageOf(const std::vector<const T*>& items, int page, int pageSize, int* effectiveSize) {
    // A page size of 0 or less becomes 50, and 5000 becomes 1000. The result goes back through
    // effectiveSize, which is set before the early return so that an empty page reports it too.
    const int size = pageSize < 1 ? 50 : std::min(pageSize, 1000);
    // Page 0 and negative pages count as page 1. Page 3 of 50 starts at index 100. Both factors
    // are widened to size_t before the multiplication, so a large page number does not overflow
    // int.
    const size_t from = size_t(std::max(page, 1) - 1) * size_t(size);
    *effectiveSize = size;
    // A page past the end is empty; without this check begin() + from would point outside the
    // vector.
    if (from >= items.size()) return {};
    // The last page may be short: 120 items at 50 a page give indexes 100 to 119 on page 3. The
    // result holds pointers into the store, so callers keep the store's lock until they have
    // copied the items.
    return {items.begin() + qsizetype(from), items.begin() + qsizetype(std::min(items.size(), from + size_t(size)))};
}


using Store = std::shared_ptr<CatalogStore>;

// ---- categories --------------------------------------------------------------------------------

// Paths follow the parents; products and services carry a copy of their category, renewed
// (with a new update time) when it changes, so the pulls bring the new path.
void refreshCategoryCopies(CatalogStore& store) {
    // Takes no lock itself: the category handlers call it with the store mutex held, and
    // makeCatalogServices calls it before the services share the store. Each path is rebuilt from
    // the names up the parent chain rather than from the parent's stored path, so the order of the
    // categories does not matter.
    for (auto& c : store.categories) {
        std::string path = c.name();
        // The ids already visited stop the walk if the parents form a loop, which would otherwise
        // never end.
        std::set<std::string> seen{c.id()};
        for (auto* p = store.findCategory(c.parentid()); p && !seen.count(p->id()); p = store.findCategory(p->parentid())) {
            seen.insert(p->id());
            // Parents are added in front as the walk climbs: "Queso" under "Lácteos" under
            // "Alimentos" becomes "Lácteos / Queso" and then "Alimentos / Lácteos / Queso".
            path = p->name() + " / " + path;
        }
        c.set_path(path);
    }
    // One stamp is taken for the whole pass, so the items renewed by the same category change
    // share an update time. The paths above must be finished first, because the comparisons below
    // include them.
    const std::string stamp = now();
    for (auto& p : store.products) {
        const auto* c = store.findCategory(p.categoryid());
        // The encoded bytes are compared, so a change to another category field, such as the
        // description, renews the copy just as a new path does. Items whose copy is already equal
        // keep their update time and are not sent again. An item whose category id is not found
        // keeps the copy it has.
        if (c && p.category().SerializeAsString() != c->SerializeAsString()) {
            *p.mutable_category() = *c;
            p.set_updatedat(stamp);
        }
    }
    // Services follow the same rule as products, under the same stamp.
    for (auto& s : store.services) {
        const auto* c = store.findCategory(s.categoryid());
        if (c && s.category().SerializeAsString() != c->SerializeAsString()) {
            *s.mutable_category() = *c;
            s.set_updatedat(stamp);
        }
    }
}

// Manages the category tree. Each handler locks the store for its whole run, apply checks and
// fills the fields both writes share, and refreshCategoryCopies then works out paths and passes
// the change on to products and services. The paths are derived, so code that changes a name or a
// parent has to run that refresh before it replies.
class CategoryService : public Service {
public:
    // The router is given this object's address along with the handlers, so the service has to
    // live as long as calls can reach it.
    CategoryService(Store store, MethodRouter& router) : m_store(std::move(store)) {
        router.bind("/category.CategoryService/ListCategories", this, &CategoryService::list);
        router.bind("/category.CategoryService/CreateCategory", this, &CategoryService::create);
        router.bind("/category.CategoryService/UpdateCategory", this, &CategoryService::update);
        router.bind("/category.CategoryService/DeleteCategory", this, &CategoryService::remove);
    }

    category::ListCategoriesResponse list(const CallContext&, const category::ListCategoriesRequest& r) {
        std::lock_guard lock(m_store->mutex);
        std::vector<const category::CategoryItem*> out;
        for (const auto& c : m_store->categories) {
            // "*" asks for the whole tree; another value asks only for the direct children of that
            // parent, and an empty one for the top level. Inactive categories are listed as well.
            if (r.parentid() == "*" || c.parentid() == r.parentid()) out.push_back(&c);
        }
        // Ordering by path puts a parent ahead of its own subcategories, since its path is the
        // beginning of theirs. The sort order only decides between equal paths.
        std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) {
            return a->path() != b->path() ? a->path() < b->path() : a->sortorder() < b->sortorder();
        });
        category::ListCategoriesResponse reply;
        for (const auto* c : out) *reply.add_categories() = *c;
        return reply;
    }

    category::CategoryResponse create(const CallContext&, const category::CreateCategoryRequest& r) {
        std::lock_guard lock(m_store->mutex);
        category::CategoryItem c;
        // The id is set before apply, which uses it to leave the category itself out of the
        // duplicate slug check.
        c.set_id(DemoState::newId().toStdString());
        c.set_orgid(m_store->orgId.toStdString());
        c.set_active(true);
        // apply throws on bad input before anything is added, so a refused create leaves the store
        // as it was.
        apply(c, r.parentid(), r.name(), r.slug(), r.description(), r.sortorder());
        m_store->categories.push_back(c);
        // The local c has no path yet. The refresh writes it on the stored element, which is why
        // the reply looks the category up again instead of returning c.
        refreshCategoryCopies(*m_store);
        category::CategoryResponse reply;
        *reply.mutable_category() = *m_store->findCategory(c.id());
        return reply;
    }

    category::CategoryResponse update(const CallContext&, const category::UpdateCategoryRequest& r) {
        std::lock_guard lock(m_store->mutex);
        auto* c = m_store->findCategory(r.id());
        if (!c) throw CallError(5, QString::fromUtf8("Categoría no encontrada."));
        // A category may not move under itself or one of its own subcategories.
        for (auto* p = m_store->findCategory(r.parentid()); p; p = m_store->findCategory(p->parentid())) {
            if (p->id() == c->id()) throw CallError(3, QString::fromUtf8("Una categoría no puede quedar dentro de sí misma."));
        }
        // The edits go to a copy that replaces the stored category only once apply has accepted
        // them, so a thrown error leaves the stored one unchanged.
        category::CategoryItem next = *c;
        apply(next, r.parentid(), r.name(), r.slug(), r.description(), r.sortorder());
        // An absent active field keeps the current state; sending it can bring a deleted category
        // back.
        if (r.has_active()) next.set_active(r.active());
        *c = next;
        // A new name or parent changes the paths of all the subcategories below, and with them the
        // copies in products and services, so the whole store is refreshed before the reply is
        // read back.
        refreshCategoryCopies(*m_store);
        category::CategoryResponse reply;
        *reply.mutable_category() = *m_store->findCategory(r.id());
        return reply;
    }

    category::DeleteCategoryResponse remove(const CallContext&, const category::DeleteCategoryRequest& r) {
        std::lock_guard lock(m_store->mutex);
        if (!m_store->findCategory(r.id())) throw CallError(5, QString::fromUtf8("Categoría no encontrada."));
        // Inactive subcategories block the deletion too, since only the parent id is compared.
        for (const auto& c : m_store->categories) {
            if (c.parentid() == r.id()) throw CallError(9, QString::fromUtf8("La categoría tiene subcategorías."));
        }
        // Only active products and services block the deletion; those already deleted may go on
        // naming the category.
        const bool used = std::any_of(m_store->products.begin(), m_store->products.end(),
                                      [&](const auto& p) { return p.active() && p.categoryid() == r.id(); }) ||
                          std::any_of(m_store->services.begin(), m_store->services.end(),
                                      [&](const auto& s) { return s.active() && s.categoryid() == r.id(); });
        if (used) throw CallError(9, QString::fromUtf8("La categoría tiene productos o servicios."));
        // Kept inactive: products and services that still name it keep a readable path.
        auto* c = m_store->findCategory(r.id());
        c->set_active(false);
        category::DeleteCategoryResponse reply;
        reply.set_success(true);
        return reply;
    }

private:
    // All the checks come before the first setter. It runs under the caller's lock and leaves the
    // path alone, which is the work of refreshCategoryCopies.
    void apply(category::CategoryItem& c, const std::string& parentId, const std::string& name, const std::string& slug,
               const std::string& description, int sortOrder) {
        const std::string n = trimmed(name);
        if (n.empty()) throw CallError(3, QString::fromUtf8("La categoría necesita un nombre."));
        // An empty parent id places the category at the top level; a non-empty one must exist.
        if (!parentId.empty() && !m_store->findCategory(parentId)) {
            throw CallError(3, QString::fromUtf8("La categoría superior no existe."));
        }
        std::string sl = trimmed(slug);
        // Without a slug, one is made from the name: it is folded as for searches and its spaces
        // become hyphens, so a two-word name gives two parts joined by a hyphen.
        if (sl.empty()) sl = foldSearch(q(n)).replace(QLatin1Char(' '), QLatin1Char('-')).toStdString();
        // The category's own id is skipped, so an update may keep its slug. Inactive categories
        // are compared too, so a deleted one keeps its slug reserved. A slug derived from the name
        // goes through the same check.
        for (const auto& other : m_store->categories) {
            if (other.id() != c.id() && other.slug() == sl) {
                throw CallError(6, QString::fromUtf8("Ya existe una categoría con ese identificador."));
            }
        }
        c.set_parentid(parentId);
        c.set_name(n);
        c.set_slug(sl);
        c.set_description(trimmed(description));
        c.set_sortorder(sortOrder);
    }

    Store m_store;
};

// ---- brands ------------------------------------------------------------------------------------

class BrandService : public Service {
public:
    BrandService(Store store, MethodRouter& router) : m_store(std::move(store)) {
        router.bind("/brand.BrandService/CreateBrand", this, &BrandService::create);
        router.bind("/brand.BrandService/GetBrandsSync", this, &BrandService::sync);
    }

    brand::BrandResponse create(const CallContext&, const brand::CreateBrandRequest& r) {
        std::lock_guard lock(m_store->mutex);
        const QString name = q(r.name()).trimmed();
        if (name.isEmpty()) throw CallError(3, QStringLiteral("La marca necesita un nombre."));
        // Names are compared folded, so spellings that fold to the same text count as one brand.
        // Inactive brands are passed over and do not reserve their names.
        for (const auto& b : m_store->brands) {
            if (b.active() && foldSearch(q(b.name()).trimmed()) == foldSearch(name)) {
                throw CallError(6, QStringLiteral("Ya existe una marca con ese nombre."));
            }
        }
        brand::BrandItem b;
        b.set_id(DemoState::newId().toStdString());
        b.set_orgid(m_store->orgId.toStdString());
        b.set_name(name.toStdString());
        b.set_imagepath(trimmed(r.imagepath()));
        b.set_active(true);
        // The update time is what makes the new brand appear in the next sync of a terminal with
        // an older watermark.
        b.set_updatedat(now());
        m_store->brands.push_back(b);
        brand::BrandResponse reply;
        *reply.mutable_brand() = b;
        return reply;
    }

    brand::ListBrandsResponse sync(const CallContext&, const brand::GetBrandsSyncRequest& r) {
        std::lock_guard lock(m_store->mutex);
        brand::ListBrandsResponse reply;
        // The active flag is not looked at, so inactive brands travel too and the receiver can
        // tell them apart by that flag.
        for (const auto& b : m_store->brands) {
            if (changedAfter(b.updatedat(), r.lastupdatedat())) *reply.add_brands() = b;
        }
        return reply;
    }

private:
    Store m_store;
};

// ---- products ----------------------------------------------------------------------------------

class ProductService : public Service {
public:
    ProductService(Store store, MethodRouter& router) : m_store(std::move(store)) {
        router.bind("/product.ProductService/ListProducts", this, &ProductService::list);
        // Bound differently from the others because sync returns the response already encoded as
        // bytes, not as a message for the router to encode.
        router.bindEncoded<product::ListProductsResponse>("/product.ProductService/GetProductsSync", this,
                                                          &ProductService::sync);
        router.bind("/product.ProductService/GetProduct", this, &ProductService::get);
        router.bind("/product.ProductService/CreateProduct", this, &ProductService::create);
        router.bind("/product.ProductService/UpdateProduct", this, &ProductService::update);
        router.bind("/product.ProductService/DeleteProduct", this, &ProductService::remove);
    }

    // Filters, sorts and pages through pointers into the store, and copies only the products of
    // the requested page into the reply. The lock covers all of it, because a write could move or
    // change what the pointers refer to.
    product::ListProductsResponse list(const CallContext&, const product::ListProductsRequest& r) {
        std::lock_guard lock(m_store->mutex);
        const QStringList words = searchWords(q(r.search()));
        std::vector<const product::ProductItem*> hits;
        for (const auto& p : m_store->products) {
            // Deleted products are hidden here, unlike in sync, and an empty updatedafter lets all
            // the active ones through.
            if (!p.active() || !changedAfter(p.updatedat(), r.updatedafter())) continue;
            // The fields are joined with spaces so that the end of one and the start of the next
            // do not read as one word. The words of one search may match different fields, such as
            // one in the brand and another in the name.
            if (matchesWords(words, q(p.name() + " " + p.sku() + " " + p.barcode() + " " + p.brand() + " " +
                                      p.category().path()))) {
                hits.push_back(&p);
            }
        }
        // Products with the same name keep their order in the store, so they do not change places
        // between one page request and the next.
        std::stable_sort(hits.begin(), hits.end(), [](auto* a, auto* b) { return a->name() < b->name(); });
        product::ListProductsResponse reply;
        int size = 0;
        for (const auto* p : pageOf(hits, r.page(), r.pagesize(), &size)) *reply.add_products() = *p;
        // The total counts all the matches, not just those on the page, so a client can work out
        // how many pages there are.
        reply.set_total(int(hits.size()));
        // The size really applied is returned, since the requested one may have been replaced or
        // capped.
        reply.set_pagesize(size);
        return reply;
    }

    // A ListProductsResponse, encoded item by item from the store (a catalogue of 100,000 products
    // would otherwise be copied whole under the lock first), into a buffer of its exact size: a
    // growing one copies tens of MB again at each doubling.
    std::string sync(const CallContext&, const product::GetProductsSyncRequest& r) {
        std::lock_guard lock(m_store->mutex);
        using Wire = google::protobuf::internal::WireFormatLite;
        using Coded = google::protobuf::io::CodedOutputStream;
        // The key written before each product: the field number of the repeated products field
        // together with the length-delimited wire type, as protobuf expects for embedded messages.
        constexpr uint32_t kItemTag =
            Wire::MakeTag(product::ListProductsResponse::kProductsFieldNumber, Wire::WIRETYPE_LENGTH_DELIMITED);
        std::vector<std::pair<const product::ProductItem*, uint32_t>> items;  // with its encoded size
        size_t length = 0;
        for (const auto& p : m_store->products) {
            // Inactive products are not filtered out, because this is how terminals hear about
            // deletions.
            if (!changedAfter(p.updatedat(), r.lastupdatedat())) continue;
            // ByteSizeLong also stores the sizes of nested messages inside the product, and
            // SerializeWithCachedSizesToArray below relies on them. The lock has to cover both
            // passes: a product changed in between would no longer fit its measured size.
            const auto size = uint32_t(p.ByteSizeLong());
            items.emplace_back(&p, size);
            // Each entry takes the tag, the size as a varint and the product's bytes. With a
            // one-byte tag, a product of 200 bytes needs 1 + 2 + 200 = 203, since 200 does not fit
            // in the seven bits of a one-byte varint.
            length += Coded::VarintSize32(kItemTag) + Coded::VarintSize32(size) + size;
        }
        // The two counters are encoded as a message of their own without products. Protobuf lets
        // encoded parts of one message be joined end to end, so adding these bytes after the
        // products gives a single valid ListProductsResponse.
        product::ListProductsResponse tail;
        tail.set_total(int(items.size()));
        tail.set_pagesize(int(items.size()));
        std::string out;
        out.resize(length);
        // The writes through this pointer are not bounds-checked. They stay inside the buffer only
        // because the loop writes exactly the parts added up in length, so a change to one has to
        // be made in the other.
        auto* at = reinterpret_cast<uint8_t*>(out.data());
        for (const auto& [p, size] : items) {
            at = Coded::WriteVarint32ToArray(kItemTag, at);
            at = Coded::WriteVarint32ToArray(size, at);
            at = p->SerializeWithCachedSizesToArray(at);
        }
        // Appended only after the loop, because growing the string may move its buffer and leave
        // the write pointer dangling.
        tail.AppendToString(&out);
        return out;
    }

    product::ProductResponse get(const CallContext&, const product::GetProductRequest& r) {
        std::lock_guard lock(m_store->mutex);
        // The active flag is not checked, so a product marked as deleted can still be returned to
        // a caller that knows its id.
        const auto* p = m_store->findProduct(r.id());
        if (!p) throw CallError(5, QStringLiteral("Producto no encontrado."));
        product::ProductResponse reply;
        *reply.mutable_product() = *p;
        return reply;
    }

    product::ProductResponse create(const CallContext&, const product::CreateProductRequest& r) {
        std::lock_guard lock(m_store->mutex);
        product::ProductItem p;
        // Set before apply, which compares this id to keep the product out of its own duplicate
        // and pack checks.
        p.set_id(DemoState::newId().toStdString());
        p.set_orgid(m_store->orgId.toStdString());
        p.set_active(true);
        // apply throws before the push, so a refused product is never stored.
        apply(p, r);
        m_store->products.push_back(p);
        product::ProductResponse reply;
        *reply.mutable_product() = p;
        return reply;
    }

    product::ProductResponse update(const CallContext&, const product::UpdateProductRequest& r) {
        std::lock_guard lock(m_store->mutex);
        auto* p = m_store->findProduct(r.id());
        if (!p) throw CallError(5, QStringLiteral("Producto no encontrado."));
        // The stored product is replaced only after the copy has passed the checks, so a refused
        // update leaves it unchanged, update time included.
        product::ProductItem next = *p;
        apply(next, r);
        // An absent active field keeps the state, so an ordinary edit does not revive a deleted
        // product.
        if (r.has_active()) next.set_active(r.active());
        *p = next;
        product::ProductResponse reply;
        *reply.mutable_product() = next;
        return reply;
    }

    product::DeleteProductResponse remove(const CallContext&, const product::DeleteProductRequest& r) {
        std::lock_guard lock(m_store->mutex);
        auto* p = m_store->findProduct(r.id());
        if (!p) throw CallError(5, QStringLiteral("Producto no encontrado."));
        // Kept inactive, so the next pull of every terminal learns it is gone.
        p->set_active(false);
        // Without a new update time, terminals whose watermark is later than the last edit would
        // not be sent the deletion.
        p->set_updatedat(now());
        product::DeleteProductResponse reply;
        reply.set_success(true);
        return reply;
    }

private:
    // The fields both writes share, checked as a whole before anything changes.
    template <class Request>
    void apply(product::ProductItem& p, const Request& r) {
        // The trimmed values are used for the checks and then stored, so a SKU made only of spaces
        // is refused as empty and outer spaces do not get around the duplicate check.
        const std::string sku = trimmed(r.sku());
        const std::string name = trimmed(r.name());
        const std::string barcode = trimmed(r.barcode());
        if (sku.empty() || name.empty()) throw CallError(3, QStringLiteral("El producto necesita nombre y SKU."));
        if (r.unitpricecents() < 0 || r.netpricecents() < 0 || r.costcents() < 0) {
            throw CallError(3, QStringLiteral("Los precios no pueden ser negativos."));
        }
        for (const auto& other : m_store->products) {
            // The product itself is skipped so that an update can keep its own codes. Inactive
            // products are skipped as well, so the SKU and barcode of a deleted product can be
            // used again.
            if (other.id() == p.id() || !other.active()) continue;
            // SKUs differing only in case are duplicates: "ab-1" clashes with "AB-1".
            if (q(other.sku()).compare(q(sku), Qt::CaseInsensitive) == 0) {
                throw CallError(6, QStringLiteral("Ya existe un producto con el SKU %1.").arg(q(sku)));
            }
            // The barcode is optional, so an empty one does not clash with other empty ones.
            // Non-empty barcodes must match exactly to clash.
            if (!barcode.empty() && other.barcode() == barcode) {
                throw CallError(6, QString::fromUtf8("Ya existe un producto con el código de barras %1.").arg(q(barcode)));
            }
        }
        const auto* brand = m_store->findBrand(r.brandid());
        // An empty brand id means no brand and leaves the pointer null; an id that is not found is
        // an error. The category below follows the same rule.
        if (!r.brandid().empty() && !brand) throw CallError(3, QStringLiteral("La marca no existe."));
        const auto* category = m_store->findCategory(r.categoryid());
        if (!r.categoryid().empty() && !category) throw CallError(3, QString::fromUtf8("La categoría no existe."));
        for (const auto& item : r.packitems()) {
            // A component must be a stored product other than this one, with a quantity above
            // zero. The list is checked even when the product is not marked as a pack, because it
            // is stored in both cases.
            if (!m_store->findProduct(item.productid()) || item.productid() == p.id() || item.quantity() <= 0) {
                throw CallError(3, QStringLiteral("Un componente del pack no es válido."));
            }
        }
        if (r.ispack() && r.packitems_size() == 0) throw CallError(3, QStringLiteral("El pack necesita componentes."));
        // The checks end here: from this line on the fields are only written, so a refusal never
        // leaves them half changed.
        p.set_sku(sku);
        p.set_name(name);
        p.set_barcode(barcode);
        p.set_unitpricecents(r.unitpricecents());
        p.set_netpricecents(r.netpricecents());
        p.set_costcents(r.costcents());
        // The organisation's rate; the terminal sends the split through the net price.
        p.set_taxratepct(r.istaxexempt() ? 0.0 : 19.0);
        p.set_istaxexempt(r.istaxexempt());
        // Empty units and an empty sale type are stored as "unit", so readers do not have to deal
        // with blanks.
        p.set_saletype(r.saletype().empty() ? "unit" : r.saletype());
        p.set_priceunit(r.priceunit().empty() ? "unit" : r.priceunit());
        p.set_stockunit(r.stockunit().empty() ? "unit" : r.stockunit());
        p.set_saleunit(r.saleunit().empty() ? "unit" : r.saleunit());
        // A missing or negative minimum is stored as 0.
        p.set_minsaleqty(r.minsaleqty() > 0 ? r.minsaleqty() : 0.0);
        p.set_scaleplu(trimmed(r.scaleplu()));
        p.set_ispinned(r.ispinned());
        p.set_ispack(r.ispack());
        *p.mutable_packitems() = r.packitems();
        p.set_imagepath(trimmed(r.imagepath()));
        p.set_brandid(r.brandid());
        // The brand's name is copied next to its id, which lets list search by brand without
        // looking it up. With no brand the name is emptied, so an update does not keep the
        // previous one.
        p.set_brand(brand ? brand->name() : std::string());
        p.set_categoryid(r.categoryid());
        // The product carries the whole category, path included, for searching and for the pulls;
        // refreshCategoryCopies renews it later. Clearing it in the other case stops an update
        // that drops the category from leaving the old path behind.
        if (category) {
            *p.mutable_category() = *category;
        } else {
            p.clear_category();
        }
        // Both create and update get their new time here, which is what brings the product into
        // the next sync.
        p.set_updatedat(now());
    }

    Store m_store;
};

// ---- services ----------------------------------------------------------------------------------

class ServiceCatalogService : public Service {
public:
    ServiceCatalogService(Store store, MethodRouter& router) : m_store(std::move(store)) {
        router.bind("/servicecatalog.ServiceCatalogService/ListServices", this, &ServiceCatalogService::list);
        router.bind("/servicecatalog.ServiceCatalogService/GetServicesSync", this, &ServiceCatalogService::sync);
        router.bind("/servicecatalog.ServiceCatalogService/CreateService", this, &ServiceCatalogService::create);
        router.bind("/servicecatalog.ServiceCatalogService/UpdateService", this, &ServiceCatalogService::update);
        router.bind("/servicecatalog.ServiceCatalogService/DeleteService", this, &ServiceCatalogService::remove);
    }

    servicecatalog::ListServicesResponse list(const CallContext&, const servicecatalog::ListServicesRequest& r) {
        std::lock_guard lock(m_store->mutex);
        const QStringList words = searchWords(q(r.search()));
        std::vector<const servicecatalog::ServiceItem*> hits;
        for (const auto& s : m_store->services) {
            // The same rules as the product list: active, changed after the given time, and all
            // the words found in the name or the category path.
            if (s.active() && changedAfter(s.updatedat(), r.updatedafter()) &&
                matchesWords(words, q(s.name() + " " + s.category().path()))) {
                hits.push_back(&s);
            }
        }
        std::stable_sort(hits.begin(), hits.end(), [](auto* a, auto* b) { return a->name() < b->name(); });
        servicecatalog::ListServicesResponse reply;
        int size = 0;
        for (const auto* s : pageOf(hits, r.page(), r.pagesize(), &size)) *reply.add_services() = *s;
        // Counted before paging, so it covers all the matches.
        reply.set_total(int(hits.size()));
        reply.set_pagesize(size);
        return reply;
    }

    servicecatalog::ListServicesResponse sync(const CallContext&, const servicecatalog::GetServicesSyncRequest& r) {
        std::lock_guard lock(m_store->mutex);
        servicecatalog::ListServicesResponse reply;
        for (const auto& s : m_store->services) {
            // Inactive services are included so that deletions reach the terminals.
            if (changedAfter(s.updatedat(), r.lastupdatedat())) *reply.add_services() = s;
        }
        // Read after the loop, so both counters give the number of services actually sent; a sync
        // comes as one single page.
        reply.set_total(reply.services_size());
        reply.set_pagesize(reply.services_size());
        return reply;
    }

    servicecatalog::ServiceResponse create(const CallContext&, const servicecatalog::CreateServiceRequest& r) {
        std::lock_guard lock(m_store->mutex);
        servicecatalog::ServiceItem s;
        s.set_id(DemoState::newId().toStdString());
        s.set_orgid(m_store->orgId.toStdString());
        s.set_active(true);
        // Fills and checks the new service before it is stored; a refusal adds nothing.
        apply(s, r);
        m_store->services.push_back(s);
        servicecatalog::ServiceResponse reply;
        *reply.mutable_service() = s;
        return reply;
    }

    servicecatalog::ServiceResponse update(const CallContext&, const servicecatalog::UpdateServiceRequest& r) {
        std::lock_guard lock(m_store->mutex);
        auto* s = m_store->findService(r.id());
        if (!s) throw CallError(5, QStringLiteral("Servicio no encontrado."));
        // Working on a copy keeps the stored service unchanged if apply throws.
        servicecatalog::ServiceItem next = *s;
        apply(next, r);
        if (r.has_active()) next.set_active(r.active());
        *s = next;
        servicecatalog::ServiceResponse reply;
        *reply.mutable_service() = next;
        return reply;
    }

    servicecatalog::DeleteServiceResponse remove(const CallContext&, const servicecatalog::DeleteServiceRequest& r) {
        std::lock_guard lock(m_store->mutex);
        auto* s = m_store->findService(r.id());
        if (!s) throw CallError(5, QStringLiteral("Servicio no encontrado."));
        // The record stays in the store as inactive and gets a new time, so sync reports the
        // deletion instead of the service just vanishing from the answers.
        s->set_active(false);
        s->set_updatedat(now());
        servicecatalog::DeleteServiceResponse reply;
        reply.set_success(true);
        return reply;
    }

private:
    template <class Request>
    void apply(servicecatalog::ServiceItem& s, const Request& r) {
        // As with products, the checks come first and the fields are written after them. Names are
        // not compared with other services, so two services may share one.
        const std::string name = trimmed(r.name());
        if (name.empty()) throw CallError(3, QStringLiteral("El servicio necesita un nombre."));
        if (r.unitpricecents() < 0 || r.netpricecents() < 0) {
            throw CallError(3, QStringLiteral("Los precios no pueden ser negativos."));
        }
        // A request without a pricing mode means "fixed"; only "fixed" and "hourly" are accepted,
        // in exactly that spelling.
        const std::string mode = r.pricingmode().empty() ? "fixed" : r.pricingmode();
        if (mode != "fixed" && mode != "hourly") throw CallError(3, QStringLiteral("Modo de cobro desconocido."));
        const auto* category = m_store->findCategory(r.categoryid());
        if (!r.categoryid().empty() && !category) throw CallError(3, QString::fromUtf8("La categoría no existe."));
        s.set_name(name);
        s.set_description(trimmed(r.description()));
        s.set_unitpricecents(r.unitpricecents());
        s.set_netpricecents(r.netpricecents());
        // The rate is taken from the request, whereas for a product it follows from the exempt
        // flag.
        s.set_taxratepct(r.taxratepct());
        s.set_pricingmode(mode);
        // A minimum duration only has meaning for hourly services: 2 hours are kept for "hourly"
        // but stored as 0 for "fixed", so switching the mode to fixed also drops the old minimum.
        s.set_mindurationhours(mode == "hourly" && r.mindurationhours() > 0 ? r.mindurationhours() : 0.0);
        s.set_categoryid(r.categoryid());
        if (category) {
            *s.mutable_category() = *category;
        } else {
            s.clear_category();
        }
        // Stamped on both create and update so that the next sync picks the service up.
        s.set_updatedat(now());
    }

    Store m_store;
};

// ---- customers and cities ----------------------------------------------------------------------

class CustomerService : public Service {
public:
    CustomerService(Store store, MethodRouter& router) : m_store(std::move(store)) {
        router.bind("/customer.CustomerService/ListCustomers", this, &CustomerService::list);
        router.bind("/customer.CustomerService/GetCustomersSync", this, &CustomerService::sync);
        router.bind("/customer.CustomerService/CreateCustomer", this, &CustomerService::create);
        router.bind("/customer.CustomerService/UpdateCustomer", this, &CustomerService::update);
        router.bind("/customer.CustomerService/DeleteCustomer", this, &CustomerService::remove);
        // The city list is served from here as well, since it is read from the same store.
        router.bind("/city.CityService/ListCities", this, &CustomerService::cities);
    }

    customer::ListCustomersResponse list(const CallContext&, const customer::ListCustomersRequest& r) {
        std::lock_guard lock(m_store->mutex);
        const QStringList words = searchWords(q(r.search()));
        // A RUT typed with or without dots finds the customer either way.
        const QString rutQuery = q(r.search()).remove(QLatin1Char('.')).remove(QLatin1Char(' ')).toUpper();
        std::vector<const customer::CustomerItem*> hits;
        // Deleted customers stay listed, inactive, as the customers page shows them.
        for (const auto& c : m_store->customers) {
            // An empty client type means no filter.
            if (!r.clienttype().empty() && c.clienttype() != r.clienttype()) continue;
            // Dots are removed on both sides, so "12.345" and "12345" both find 12.345.678-5. The
            // hyphen stays in both. The empty check is needed because contains is true for an
            // empty text.
            const bool byRut = !rutQuery.isEmpty() && q(c.rut()).remove(QLatin1Char('.')).toUpper().contains(rutQuery);
            // One of the two matches is enough: part of the RUT, or all the words in the name.
            if (byRut || matchesWords(words, q(c.name()))) hits.push_back(&c);
        }
        std::stable_sort(hits.begin(), hits.end(), [](auto* a, auto* b) { return a->name() < b->name(); });
        customer::ListCustomersResponse reply;
        int size = 0;
        for (const auto* c : pageOf(hits, r.page(), r.pagesize(), &size)) *reply.add_customers() = *c;
        reply.set_total(int(hits.size()));
        return reply;
    }

    customer::ListCustomersResponse sync(const CallContext&, const customer::GetCustomersSyncRequest& r) {
        std::lock_guard lock(m_store->mutex);
        customer::ListCustomersResponse reply;
        for (const auto& c : m_store->customers) {
            // Inactive customers are sent too, with their flag, as a deletion is only a changed
            // record.
            if (changedAfter(c.updatedat(), r.lastupdatedat())) *reply.add_customers() = c;
        }
        reply.set_total(reply.customers_size());
        return reply;
    }

    customer::CustomerResponse create(const CallContext&, const customer::CreateCustomerRequest& r) {
        std::lock_guard lock(m_store->mutex);
        customer::CustomerItem c;
        c.set_id(DemoState::newId().toStdString());
        c.set_orgid(m_store->orgId.toStdString());
        c.set_active(true);
        // Needs the id set above, since the duplicate RUT check skips the customer by its id.
        apply(c, r);
        m_store->customers.push_back(c);
        customer::CustomerResponse reply;
        *reply.mutable_customer() = c;
        return reply;
    }

    customer::CustomerResponse update(const CallContext&, const customer::UpdateCustomerRequest& r) {
        std::lock_guard lock(m_store->mutex);
        auto* c = m_store->findCustomer(r.id());
        if (!c) throw CallError(5, QStringLiteral("Cliente no encontrado."));
        customer::CustomerItem next = *c;
        apply(next, r);
        // Applied after the shared fields, and only if sent; otherwise the customer stays active
        // or inactive as it was.
        if (r.has_active()) next.set_active(r.active());
        *c = next;
        customer::CustomerResponse reply;
        *reply.mutable_customer() = next;
        return reply;
    }

    customer::DeleteCustomerResponse remove(const CallContext&, const customer::DeleteCustomerRequest& r) {
        std::lock_guard lock(m_store->mutex);
        auto* c = m_store->findCustomer(r.id());
        if (!c) throw CallError(5, QStringLiteral("Cliente no encontrado."));
        c->set_active(false);
        // The new time carries the deletion to terminals that already have this customer.
        c->set_updatedat(now());
        customer::DeleteCustomerResponse reply;
        reply.set_success(true);
        return reply;
    }

    city::ListCitiesResponse cities(const CallContext&, const city::ListCitiesRequest&) {
        std::lock_guard lock(m_store->mutex);
        city::ListCitiesResponse reply;
        // The request has no effect on the answer: the whole list is returned in store order.
        for (const auto& c : m_store->cities) *reply.add_cities() = c;
        return reply;
    }

private:
    template <class Request>
    void apply(customer::CustomerItem& c, const Request& r) {
        const std::string name = trimmed(r.name());
        if (name.empty()) throw CallError(3, QStringLiteral("El cliente necesita un nombre."));
        // The client type has no default, so an empty one is refused too.
        if (r.clienttype() != "person" && r.clienttype() != "company") {
            throw CallError(3, QStringLiteral("Tipo de cliente desconocido."));
        }
        // Checked before the duplicate search, so that only a RUT with a correct check digit is
        // compared and stored.
        if (!validRut(q(r.rut()))) throw CallError(3, QString::fromUtf8("RUT inválido."));
        const QString rut = normalizeRut(q(r.rut()));
        for (const auto& other : m_store->customers) {
            // Both sides are normalised, so the same RUT written in two ways is still found as a
            // duplicate. Inactive customers are skipped, which frees the RUT of a deleted one.
            if (other.id() != c.id() && other.active() && normalizeRut(q(other.rut())) == rut) {
                throw CallError(6, QStringLiteral("Ya existe un cliente con el RUT %1.").arg(rut));
            }
        }
        c.set_clienttype(r.clienttype());
        // The normalised form is stored, not the text as typed.
        c.set_rut(rut.toStdString());
        c.set_name(name);
        c.set_giro(trimmed(r.giro()));
        c.set_phone(trimmed(r.phone()));
        c.set_email(trimmed(r.email()));
        c.set_note(trimmed(r.note()));
        c.set_citycode(trimmed(r.citycode()));
        c.set_commune(trimmed(r.commune()));
        c.set_streetaddress(trimmed(r.streetaddress()));
        c.set_reference(trimmed(r.reference()));
        c.set_facebook(trimmed(r.facebook()));
        c.set_twitter(trimmed(r.twitter()));
        // The request's tags replace the old ones, so an update must send the full list. Clearing
        // first keeps them from piling up, and blank tags are dropped below.
        c.clear_tags();
        for (const auto& t : r.tags()) {
            if (!trimmed(t).empty()) c.add_tags(trimmed(t));
        }
        c.set_updatedat(now());
    }

    Store m_store;
};

}  // namespace

std::vector<std::unique_ptr<Service>> makeCatalogServices(ServiceHost& host, MethodRouter& router) {
    QString orgId;
    {
        // The organisation id is copied in a scope of its own, so the state lock is released
        // before the seed file is read and is not held together with the store's lock.
        std::lock_guard lock(host.state.mutex);
        orgId = host.state.organization.id;
    }
    // A single store is shared by the services made here, so a change made through one is seen by
    // the others at once.
    auto store = std::make_shared<CatalogStore>(CatalogStore::fromSeedFile(defaultCatalogSeedFile(), orgId));
    // Fills in the paths and the category copies of the seeded items before the categories are
    // handed to generateProducts.
    refreshCategoryCopies(*store);
    // A count of zero or less leaves just the seeded products.
    if (host.generatedProducts > 0) {
        for (auto& p : generateProducts(host.generatedProducts, orgId.toStdString(), 42, store->categories,
                                        store->brands)) {
            store->products.push_back(std::move(p));
        }
    }
    // The host keeps only a weak pointer, so this callback does not hold the store alive. Once the
    // store is gone it answers with an empty name. It takes the store's lock, so it must not be
    // called from code that already holds it.
    host.catalogItemName = [weak = std::weak_ptr<CatalogStore>(store)](const QString& productId,
                                                                      const QString& serviceId) {
        const auto s = weak.lock();
        if (!s) return QString();
        std::lock_guard lock(s->mutex);
        // The service id goes first. If it is empty or not found, the product id is tried, and an
        // empty name means that neither was found.
        if (!serviceId.isEmpty()) {
            if (const auto* service = s->findService(serviceId.toStdString())) return QString::fromStdString(service->name());
        }
        if (const auto* product = s->findProduct(productId.toStdString())) return QString::fromStdString(product->name());
        return QString();
    };
    // Returns id and parent pairs as copies, so the caller can go through the tree after the lock
    // is released. The result is empty when the store no longer exists.
    host.categoryParents = [weak = std::weak_ptr<CatalogStore>(store)] {
        std::vector<std::pair<std::string, std::string>> out;
        if (const auto s = weak.lock()) {
            std::lock_guard lock(s->mutex);
            out.reserve(s->categories.size());
            for (const auto& c : s->categories) out.emplace_back(c.id(), c.parentid());
        }
        return out;
    };
    std::vector<std::unique_ptr<Service>> services;
    services.push_back(std::make_unique<CategoryService>(store, router));
    services.push_back(std::make_unique<BrandService>(store, router));
    services.push_back(std::make_unique<ProductService>(store, router));
    services.push_back(std::make_unique<ServiceCatalogService>(store, router));
    services.push_back(std::make_unique<CustomerService>(store, router));
    // The stock and purchase services get the same store, so they work on the same products as the
    // services above.
    services.push_back(makeStockService(host, router, store));
    for (auto& s : makePurchaseServices(host, router, store)) services.push_back(std::move(s));
    return services;
}

// Checks the digit after the hyphen against the one worked out from the body by the modulo 11
// rule. It normalises the text itself, so callers can pass it as typed.
bool validRut(const QString& rut) {
    const QString clean = normalizeRut(rut);
    const auto dash = clean.indexOf(QLatin1Char('-'));
    // Refuses a text with no hyphen, where the index is -1, or with nothing before it, where it is
    // 0.
    if (dash < 1) return false;
    bool ok = false;
    qint64 body = clean.left(dash).toLongLong(&ok);
    // Letters in the body or a number too long for 64 bits make the conversion fail. Zero and
    // negative bodies are refused here as well; the loop below would skip them and leave a sum of
    // 0.
    if (!ok || body <= 0) return false;
    int sum = 0;
    int factor = 2;
    // Digits are taken from the right with the factors 2 to 7, starting again at 2. For 12345678:
    // 16 + 21 + 24 + 25 + 24 + 21 + 4 + 3 = 138.
    for (; body > 0; body /= 10) {
        sum += int(body % 10) * factor;
        factor = factor == 7 ? 2 : factor + 1;
    }
    // The result runs from 1 to 11. For 138 the remainder is 6, so the digit is 5 and 12345678-5
    // is valid. The two values that do not fit in one digit have their own signs: 11 is written 0
    // and 10 is written K, as in 6-K, where the sum is 12.
    const int r = 11 - sum % 11;
    const QString check = r == 11 ? QStringLiteral("0") : r == 10 ? QStringLiteral("K") : QString::number(r);
    // All the text after the hyphen must equal the check character, so extra or missing characters
    // make the RUT invalid.
    return clean.mid(dash + 1) == check;
}

}  // namespace palvenor::devserver
