// The product repository over the real local tables and a loopback server: listing and lookups
// from the local copy with packs hydrated, writes to the server first and then through.

#include "catalog_fixture.h"

#include "core/diagnostics/app_logger.h"
#include "database/daos/brands_dao.h"
#include "database/daos/products_dao.h"
#include "features/catalog/data/product_grpc_datasource.h"
#include "features/catalog/data/product_repository_impl.h"
#include "features/catalog/domain/product_exceptions.h"
#include "product.pb.h"

using namespace palvenor;
using namespace palvenor::test;

namespace catalog_product_repository_test {

// Only single-product calls are scripted in these tests. Listings are answered from the local
// table, so no list method appears here.
const std::string kGet = "/product.ProductService/GetProduct";
const std::string kCreate = "/product.ProductService/CreateProduct";
const std::string kUpdate = "/product.ProductService/UpdateProduct";
const std::string kDelete = "/product.ProductService/DeleteProduct";

// Builds a local row with just the basic columns; tests set flags, codes and categories
// afterwards. The SKU is derived from the id, so different ids do not collide on the table's
// unique key, and the copy-failure test relies on that pattern to provoke a collision.
ProductsCompanion row(const QString& id, const QString& name, const QString& org = QStringLiteral("org-1")) {
    ProductsCompanion c;
    c.id = id;
    c.orgId = org;
    c.sku = QStringLiteral("SKU-") + id;
    c.name = name;
    c.unitPriceCents = 100000;
    c.createdAt = QDateTime::currentDateTime();
    c.updatedAt = QDateTime::currentDateTime();
    return c;
}

::product::ProductItem serverItem(const std::string& id, const std::string& sku, bool pack = false) {
    ::product::ProductItem p;
    p.set_id(id);
    p.set_orgid("org-1");
    p.set_sku(sku);
    p.set_name("Producto " + sku);
    p.set_unitpricecents(250000);
    p.set_netpricecents(210084);
    p.set_active(true);
    p.set_ispack(pack);
    // The components c-1 and c-2 are sent without any matching product, so tests using this pack
    // also show that storing it does not need the component products locally.
    if (pack) {
        auto* a = p.add_packitems();
        a->set_productid("c-1");
        a->set_quantity(2);
        auto* b = p.add_packitems();
        b->set_productid("c-2");
        b->set_quantity(0.5);
    }
    return p;
}

// Lookup, creation and update all answer with the same message type, so one helper serves the
// three.
Reply productReply(const ::product::ProductItem& item) {
    ::product::ProductResponse r;
    *r.mutable_product() = item;
    return Reply::message(r);
}

// Keeps the order of the list, so comparing names checks the sorting as well as the selection.
QStringList namesOf(const QList<ProductEntity>& products) {
    QStringList out;
    for (const auto& p : products) out << p.name;
    return out;
}

// repo() is the code under test, while dao() and store() reach the tables directly. Tests prepare
// local rows without the server through them and check afterwards what the repository really
// wrote.
class ProductRepositoryTest : public CatalogTest {
protected:
    ProductRepository& repo() { return c.read(productRepositoryProvider); }
    ProductsDao& dao() { return db().dao<ProductsDao>(); }
    void store(QList<ProductsCompanion> rows) { run(dao().upsertAll(std::move(rows))); }
};

TEST_F(ProductRepositoryTest, PagesComeFromTheLocalTableInNameOrderWithTheirCount) {
    QList<ProductsCompanion> rows;
    // The number is padded to three digits so that name order equals number order; unpadded, "Item
    // 10" would come before "Item 2" and the page limits below would not hold.
    for (int i = 0; i < 160; ++i) rows << row(QStringLiteral("p%1").arg(i), QStringLiteral("Item %1").arg(i, 3, 10, QChar('0')));
    // This row and the one of org-2 match the search text, so a count of 160 proves that inactive
    // products and other organisations are left out.
    auto inactive = row(QStringLiteral("off"), QStringLiteral("Item 000 apagado"));
    inactive.active = false;
    rows << inactive << row(QStringLiteral("other"), QStringLiteral("Item 001"), QStringLiteral("org-2"));
    store(rows);

    // Pages count from one: page 3 with 50 per page skips 2 x 50 = 100 rows and runs from Item 100
    // to Item 149. The total still counts all matches, not the page.
    const ProductPage page3 = run(c.read(listProductsProvider)(QStringLiteral("org-1"), QStringLiteral("item"), 3, 50));
    EXPECT_EQ(page3.pageSize, 50);
    EXPECT_EQ(page3.total, 160);
    ASSERT_EQ(page3.products.size(), 50);
    EXPECT_EQ(page3.products.first().name, QStringLiteral("Item 100"));
    EXPECT_EQ(page3.products.last().name, QStringLiteral("Item 149"));

    // Page size 0: every match; blanks only list the organisation by name.
    const ProductPage all = run(c.read(listProductsProvider)(QStringLiteral("org-1"), QStringLiteral("   ")));
    EXPECT_EQ(all.total, 160);
    // With no page size given, the number of matches is reported as the size.
    EXPECT_EQ(all.pageSize, 160);
    EXPECT_EQ(all.products.first().name, QStringLiteral("Item 000"));
    const ProductPage none = run(c.read(listProductsProvider)(QStringLiteral("org-1"), QStringLiteral("zzz")));
    EXPECT_EQ(none.total, 0);
    // With no match the reported size is 1 and not 0, so dividing the total by it stays defined.
    EXPECT_EQ(none.pageSize, 1);
    EXPECT_TRUE(none.products.isEmpty());
}

TEST_F(ProductRepositoryTest, EveryMatchIsCountedButThePageSizeStopsAt9999) {
    QList<ProductsCompanion> rows;
    // 12000 rows go past the 9999 limit, which makes the clamped number differ from the real
    // count.
    for (int i = 0; i < 12000; ++i) rows << row(QStringLiteral("p%1").arg(i), QStringLiteral("Tornillo %1").arg(i));
    store(rows);
    const ProductPage all = run(repo().listProducts(QStringLiteral("org-1"), 1, 0, QStringLiteral("tornillo")));
    EXPECT_EQ(all.total, 12000);
    // Only the reported page size is clamped. The total and the list keep all 12000 matches, so
    // pageSize can be smaller than the number of products returned.
    EXPECT_EQ(all.pageSize, 9999);
    EXPECT_EQ(all.products.size(), 12000);
}

TEST_F(ProductRepositoryTest, TypedWildcardsMatchOnlyThemselves) {
    store({row(QStringLiteral("a"), QStringLiteral("Leche")), row(QStringLiteral("b"), QStringLiteral("Descuento 50% off"))});
    // In an SQL LIKE pattern % matches any text and _ any single character, and the third text
    // would hold for every row if it were pasted into the statement. Taken literally, only %
    // occurs in a stored name.
    for (const QString& q : {QStringLiteral("%"), QStringLiteral("_"), QStringLiteral("' OR 1=1 --")}) {
        const auto page = run(repo().listProducts(QStringLiteral("org-1"), 1, 0, q));
        EXPECT_EQ(namesOf(page.products), q == QStringLiteral("%") ? QStringList{QStringLiteral("Descuento 50% off")}
                                                                     : QStringList{})
            << q.toStdString();
    }
}

TEST_F(ProductRepositoryTest, RowsCarryBrandNameCategoryAndPackComponents) {
    // The product row stores just the brand id; the name is looked up in the brands table, so this
    // row has to exist for the cheese to show its brand.
    run(db().dao<BrandsDao>().upsertAll({{.id = QStringLiteral("b-1"), .orgId = QStringLiteral("org-1"),
                                          .name = QString::fromUtf8("Colún"), .active = true,
                                          .updatedAt = QDateTime::currentDateTime()}}));
    auto cheese = row(QStringLiteral("q"), QStringLiteral("Queso"));
    cheese.brandId = QStringLiteral("b-1");
    cheese.categoryId = QStringLiteral("c-9");
    // Category name and slug are stored on the product row itself, and no separate category row is
    // needed to rebuild the entity.
    cheese.categoryName = QStringLiteral("Quesos");
    cheese.categorySlug = QStringLiteral("quesos");
    auto pack = row(QStringLiteral("pk"), QStringLiteral("Pack asado"));
    pack.isPack = true;
    pack.brandId = QStringLiteral("b-unknown");
    // Marked as a pack but without component rows: it must still be listed, with an empty
    // component list.
    auto orphan = row(QStringLiteral("pk2"), QStringLiteral("Pack sin filas"));
    orphan.isPack = true;
    store({cheese, pack, orphan});
    // The component x has no product row of its own; it is listed all the same, since the rows
    // hold only ids and quantities.
    run(dao().replacePackItems(QStringLiteral("pk"), {{.packProductId = QStringLiteral("pk"),
                                                       .componentProductId = QStringLiteral("q"), .quantity = 0.5},
                                                      {.packProductId = QStringLiteral("pk"),
                                                       .componentProductId = QStringLiteral("x"), .quantity = 2.0}}));

    const auto list = run(repo().listProducts(QStringLiteral("org-1"), 1, 0, QString())).products;
    ASSERT_EQ(namesOf(list), (QStringList{QStringLiteral("Pack asado"), QStringLiteral("Pack sin filas"), QStringLiteral("Queso")}));
    EXPECT_EQ(list[0].packItems, (QList<PackComponentEntity>{{QStringLiteral("q"), 0.5}, {QStringLiteral("x"), 2.0}}));
    EXPECT_FALSE(list[0].brand.has_value());  // a brand id the local table does not know
    EXPECT_TRUE(list[1].isPack);
    EXPECT_TRUE(list[1].packItems.isEmpty());
    EXPECT_EQ(list[2].brand, std::optional<QString>(QString::fromUtf8("Colún")));
    ASSERT_TRUE(list[2].category.has_value());
    EXPECT_EQ(list[2].category->path, QStringLiteral("Quesos"));  // no stored path: the name
    EXPECT_EQ(list[2].category->slug, QStringLiteral("quesos"));
    EXPECT_FALSE(list[2].category->parentId.has_value());
}

TEST_F(ProductRepositoryTest, OneProductComesFromTheLocalRowEvenInactiveElseFromTheServer) {
    // Inactive and in another organisation: a lookup by id ignores both, unlike the listings.
    auto off = row(QStringLiteral("off"), QStringLiteral("Retirado"), QStringLiteral("org-9"));
    off.active = false;
    store({off});
    server.on(kGet, productReply(serverItem("remote", "R-1")));

    EXPECT_EQ(run(repo().getProduct(QStringLiteral("off"))).name, QStringLiteral("Retirado"));
    // No call at all shows that the local row was enough and the server was not asked as well.
    EXPECT_EQ(server.callCount(kGet), 0);
    EXPECT_EQ(run(repo().getProduct(QStringLiteral("remote"))).sku, QStringLiteral("R-1"));
    EXPECT_FALSE(run(dao().findById(QStringLiteral("remote"))).has_value());  // not stored

    // From here on the server knows nothing either, and its refusal reaches the caller as the
    // typed exception.
    server.on(kGet, Reply::status(5));
    EXPECT_THROW(run(repo().getProduct(QStringLiteral("nowhere"))), ProductNotFoundException);
}

TEST_F(ProductRepositoryTest, ACreatedPackIsWrittenThroughWithItsComponentsOnce) {
    // The scripted answer stays in place for both creations below, which is how the retry gets the
    // same product id.
    server.on(kCreate, productReply(serverItem("srv-1", "PK-1", true)));
    ProductFields f;
    f.sku = QStringLiteral("PK-1");
    f.name = QStringLiteral("Producto PK-1");
    // The form holds neither an id nor components. What is stored comes from the server's answer,
    // not from what was sent.
    const ProductEntity created = run(c.read(createProductUseCaseProvider)(f));
    EXPECT_EQ(created.id, QStringLiteral("srv-1"));
    // A retry whose answer is the same product leaves one row.
    run(c.read(createProductUseCaseProvider)(f));
    // The second write hits the same id and replaces the row instead of adding one.
    EXPECT_EQ(run(dao().countByOrg(QStringLiteral("org-1"))), 1);

    const auto local = run(dao().findById(QStringLiteral("srv-1")));
    ASSERT_TRUE(local.has_value());
    // The search columns are filled on writing and are lower-cased, so the product can be found
    // without waiting for a later sync.
    EXPECT_EQ(local->searchName, QStringLiteral("producto pk-1"));
    EXPECT_TRUE(local->searchText.contains(QStringLiteral("pk-1")));
    // Two and not four after the retry: writing a pack replaces its components instead of
    // appending them.
    EXPECT_EQ(run(dao().packItemsFor(QStringLiteral("srv-1"))).size(), 2);
    // The catalogue finds it at once.
    EXPECT_EQ(namesOf(run(repo().listProducts(QStringLiteral("org-1"), 1, 50, QStringLiteral("pk-1"))).products),
              QStringList{QStringLiteral("Producto PK-1")});
}

TEST_F(ProductRepositoryTest, UpdateKeepsCreationTimeAndDropsComponentsOfAFormerPack) {
    auto item = serverItem("srv-1", "PK-1", true);
    item.set_updatedat("2026-03-01T10:00:00Z");
    server.on(kCreate, productReply(item));
    // Empty fields are enough here, because the scripted answer decides what gets stored.
    run(repo().createProduct(ProductFields{}));
    // For a product first seen now, the creation time is taken from the server's update time, 1
    // March. The value is kept to compare with after the update.
    const QDateTime created = run(dao().findById(QStringLiteral("srv-1")))->createdAt;
    EXPECT_EQ(created.toUTC(), QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC));

    // Same id, but no longer a pack and without components in the answer.
    auto changed = serverItem("srv-1", "PK-1", false);
    changed.set_name("Ya no es pack");
    changed.set_updatedat("2026-04-02T09:00:00Z");
    server.on(kUpdate, productReply(changed));
    const ProductEntity updated = run(repo().updateProduct(QStringLiteral("srv-1"), true, ProductFields{}));
    EXPECT_FALSE(updated.isPack);
    const auto local = run(dao().findById(QStringLiteral("srv-1")));
    EXPECT_EQ(local->name, QStringLiteral("Ya no es pack"));
    // The later server time moves updatedAt only; the write must carry the stored createdAt over
    // instead of deriving it again.
    EXPECT_EQ(local->createdAt, created);
    EXPECT_EQ(local->updatedAt.toUTC(), QDateTime(QDate(2026, 4, 2), QTime(9, 0), Qt::UTC));
    // The old component rows have to go with the pack flag, or the product would keep parts it no
    // longer has.
    EXPECT_TRUE(run(dao().packItemsFor(QStringLiteral("srv-1"))).isEmpty());
}

TEST_F(ProductRepositoryTest, AServerRefusalWritesNothing) {
    server.on(kCreate, Reply::status(6, "El SKU ya existe"));
    ProductFields f;
    f.sku = QStringLiteral("X");
    // Written as try and catch because the message is checked as well as the type. An exception of
    // another type leaves the test body and fails it too.
    try {
        run(repo().createProduct(f));
        ADD_FAILURE() << "no failure";
    } catch (const ProductConflictException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("El SKU ya existe"));
    }
    // The local write comes after the server's consent, so a refusal leaves the table as it was.
    EXPECT_EQ(run(dao().countByOrg(QStringLiteral("org-1"))), 0);
}

TEST_F(ProductRepositoryTest, AcceptedByTheServerIsASuccessEvenWhenTheLocalCopyFails) {
    // Another local row already holds this SKU: the copy breaks the table's unique key.
    store({row(QStringLiteral("old"), QStringLiteral("Viejo"))});
    // The new id differs from "old" but the SKU is the one row() derived for it, so replacing by
    // id cannot resolve the clash and the local write fails.
    auto clash = serverItem("srv-2", "SKU-old");
    server.on(kCreate, productReply(clash));
    // No exception is expected: the server already holds the product, and reporting a failure
    // would invite the user to create it a second time.
    const ProductEntity created = run(repo().createProduct(ProductFields{}));
    EXPECT_EQ(created.id, QStringLiteral("srv-2"));
    EXPECT_FALSE(run(dao().findById(QStringLiteral("srv-2"))).has_value());
    // Flushed before reading, so that the line just logged is part of what readAll() returns.
    AppLogger::flush();
    const QString log = run(AppLogger::readAll());
    EXPECT_TRUE(log.contains(QStringLiteral("[db] producto srv-2 guardado en el servidor, copia local fallida")))
        << log.toStdString();
}

TEST_F(ProductRepositoryTest, DeleteAsksTheServerFirstAndKeepsPackRows) {
    auto pack = row(QStringLiteral("pk"), QStringLiteral("Pack"));
    pack.isPack = true;
    store({pack});
    run(dao().replacePackItems(QStringLiteral("pk"), {{.packProductId = QStringLiteral("pk"),
                                                       .componentProductId = QStringLiteral("q"), .quantity = 1.0}}));
    // Even "not found" counts as a refusal: the exception reaches the caller and the local row
    // stays.
    server.on(kDelete, Reply::status(5));
    EXPECT_THROW(run(c.read(deleteProductUseCaseProvider)(QStringLiteral("pk"))), ProductNotFoundException);
    EXPECT_TRUE(run(dao().findById(QStringLiteral("pk"))).has_value());

    ::product::DeleteProductResponse ok;
    ok.set_success(true);
    server.on(kDelete, Reply::message(ok));
    run(c.read(deleteProductUseCaseProvider)(QStringLiteral("pk")));
    EXPECT_FALSE(run(dao().findById(QStringLiteral("pk"))).has_value());
    // The component row outlives its product: deleting removes the product row and leaves the pack
    // table alone.
    EXPECT_EQ(run(dao().packItemsFor(QStringLiteral("pk"))).size(), 1);
}

TEST_F(ProductRepositoryTest, TheTillFindsCodesPluAndCategoriesLocally) {
    // The codes of milk and cheese overlap on purpose: 7801 begins the cheese's SKU, and LEC-1
    // begins its barcode. A lookup by prefix or part of a code could return the wrong product.
    auto milk = row(QStringLiteral("m"), QStringLiteral("Leche"));
    milk.barcode = QStringLiteral("7801");
    milk.sku = QStringLiteral("LEC-1");
    milk.categoryPath = QString::fromUtf8("Lácteos / Leches");
    milk.isPinned = true;
    auto cheese = row(QStringLiteral("q"), QStringLiteral("Queso"));
    cheese.sku = QStringLiteral("7801-Q");
    cheese.barcode = QStringLiteral("LEC-1-X");
    cheese.scalePlu = QStringLiteral("00042");
    cheese.categoryPath = QString::fromUtf8("Lácteos / Quesos");
    // Has a barcode that would match, so finding nothing for 9999 shows that the organisation
    // limits the lookup.
    auto foreign = row(QStringLiteral("f"), QStringLiteral("Ajeno"), QStringLiteral("org-2"));
    foreign.barcode = QStringLiteral("9999");
    store({milk, cheese, foreign});

    const QString org = QStringLiteral("org-1");
    EXPECT_EQ(run(repo().findByCode(org, QStringLiteral("7801")))->id, QStringLiteral("m"));     // barcode
    EXPECT_EQ(run(repo().findByCode(org, QStringLiteral("7801-Q")))->id, QStringLiteral("q"));   // then SKU
    EXPECT_FALSE(run(repo().findByCode(org, QStringLiteral("9999"))).has_value());              // other organisation
    EXPECT_FALSE(run(repo().findByCode(org, QStringLiteral(" 7801"))).has_value());             // exactly as given
    EXPECT_EQ(run(repo().findByScalePlu(org, QStringLiteral("00042")))->id, QStringLiteral("q"));
    EXPECT_EQ(namesOf(run(repo().pinnedProducts(org))), QStringList{QStringLiteral("Leche")});
    // The root is the part of the category path before the first separator. Both paths begin with
    // "Lácteos", so they form a single root that counts two products.
    const auto roots = run(repo().rootCategories(org));
    ASSERT_EQ(roots.size(), 1);
    EXPECT_EQ(roots[0].count, 2);
    EXPECT_EQ(namesOf(run(repo().productsInRootCategory(org, QString::fromUtf8("Lácteos")))),
              (QStringList{QStringLiteral("Leche"), QStringLiteral("Queso")}));
}

TEST_F(ProductRepositoryTest, ProductByIdWaitsForTheSessionAndReadsNotFoundAsNone) {
    store({row(QStringLiteral("m"), QStringLiteral("Leche"))});
    {
        // Nobody signed in: none, without asking anything.
        auto entry = c.read(productByIdProvider, QStringLiteral("m"));
        EXPECT_FALSE(run(entry->loaded()).has_value());
    }
    // The entry read before signing in was released at the end of its block. While held it would
    // be handed out again for the same key, with its empty result.
    signIn();
    {
        auto entry = c.read(productByIdProvider, QStringLiteral("m"));
        const auto found = run(entry->loaded());
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->name, QStringLiteral("Leche"));
        EXPECT_TRUE(entry->state().hasValue());
    }
    // Code 5 reads as no product, while code 14 below stays an error: a screen can then tell a
    // missing product from a server out of reach.
    server.on(kGet, Reply::status(5));
    EXPECT_FALSE(run(c.read(productByIdProvider, QStringLiteral("gone"))->loaded()).has_value());
    server.on(kGet, Reply::status(14));
    // The entry is kept in a variable so that its state can still be examined after loading has
    // failed.
    auto failing = c.read(productByIdProvider, QStringLiteral("elsewhere"));
    EXPECT_THROW(run(failing->loaded()), ProductUnavailableException);
    EXPECT_EQ(failing->state().errorMessage(), QStringLiteral("No se pudo conectar con el servidor."));
}

TEST_F(ProductRepositoryTest, PickerEntryListsEveryLocalMatchWithPacksHydrated) {
    auto pack = row(QStringLiteral("pk"), QStringLiteral("Pack leche"));
    pack.isPack = true;
    // "Pan" does not match the search and shows that the entry filters; the other two contain
    // "leche" in different places and letter cases.
    store({row(QStringLiteral("m"), QStringLiteral("Leche")), pack, row(QStringLiteral("p"), QStringLiteral("Pan"))});
    run(dao().replacePackItems(QStringLiteral("pk"), {{.packProductId = QStringLiteral("pk"),
                                                       .componentProductId = QStringLiteral("m"), .quantity = 6.0}}));
    // The key is the pair of organisation and search text, so each distinct pair has an entry of
    // its own.
    auto entry = c.read(productsForPickerProvider, std::make_pair(QStringLiteral("org-1"), QStringLiteral("leche")));
    const auto list = run(entry->loaded());
    EXPECT_EQ(namesOf(list), (QStringList{QStringLiteral("Leche"), QStringLiteral("Pack leche")}));
    EXPECT_EQ(list[1].packItems.size(), 1);
    // The same key while held is the same entry; dropped when nobody holds it.
    EXPECT_EQ(c.read(productsForPickerProvider, std::make_pair(QStringLiteral("org-1"), QStringLiteral("leche"))), entry);
}

}  // namespace

namespace catalog_product_repository_test {

// A pull-sized batch (the table writes its word index itself from 256 rows on) stays searchable.
TEST_F(ProductRepositoryTest, ALargeBatchStoredLocallyIsFoundByWords) {
    QList<ProductEntity> batch;
    // 600 products are well past the 256 rows at which the other way of writing the index begins.
    for (int i = 0; i < 600; ++i) {
        ProductEntity p;
        p.id = QStringLiteral("g%1").arg(i);
        p.orgId = QStringLiteral("org-1");
        p.sku = QStringLiteral("GEN-%1").arg(i);
        // Multiples of 100 below 600 are 0, 100, 200, 300, 400 and 500, so six names start with
        // "Pack queso" and the other 594 with "Galletas".
        p.name = (i % 100 == 0 ? QStringLiteral("Pack queso ") : QStringLiteral("Galletas ")) + QString::number(i);
        p.unitPriceCents = 1000;
        batch.append(p);
    }
    // Takes finished entities and needs no scripted answer, since nothing is sent to the server.
    run(repo().storeLocally(batch));
    EXPECT_EQ(run(repo().listProducts(QStringLiteral("org-1"), 1, 0, QStringLiteral("pack"))).total, 6);
    // The page holds at most 50 products, but the total still counts all 594 matches.
    EXPECT_EQ(run(repo().listProducts(QStringLiteral("org-1"), 1, 50, QStringLiteral("galletas"))).total, 594);
}

}  // namespace
