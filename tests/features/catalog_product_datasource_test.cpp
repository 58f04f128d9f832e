// The product data source against a loopback server: what each call sends, how answers become
// entities, and the Spanish text of every failure.

#include "catalog_fixture.h"

#include "features/catalog/data/product_grpc_datasource.h"
#include "features/catalog/domain/product_exceptions.h"
#include "product.pb.h"

using namespace palvenor;
using namespace palvenor::test;

namespace catalog_product_datasource_test {

// Full gRPC method paths of the form /package.Service/Method. The same string scripts the server's
// answer and looks up the recorded call, so both sides have to use the identical text.
const std::string kList = "/product.ProductService/ListProducts";
const std::string kSync = "/product.ProductService/GetProductsSync";
const std::string kGet = "/product.ProductService/GetProduct";
const std::string kCreate = "/product.ProductService/CreateProduct";
const std::string kUpdate = "/product.ProductService/UpdateProduct";
const std::string kDelete = "/product.ProductService/DeleteProduct";

::product::ProductItem fullItem() {
    ::product::ProductItem p;
    // Neighbouring fields get different values where a mix-up would be easy, such as the stock
    // unit g beside the sale unit kg, so a swapped mapping shows up in the field-by-field test.
    p.set_id("p-1");
    p.set_orgid("org-1");
    p.set_sku("QUE-001");
    p.set_name("Queso Gauda");
    p.set_barcode("7801234567890");
    // Money is in hundredths of a peso: 899000 is shown as $8.990.
    p.set_unitpricecents(899000);
    p.set_taxratepct(19.0);
    p.set_categoryid("c-9");
    p.set_active(true);
    p.set_saletype("weight");
    p.set_priceunit("kg");
    p.set_stockunit("g");
    p.set_minsaleqty(0.1);
    p.set_brand("Colún");
    // This is the gross price without the 19 % tax: 899000 / 1.19 is about 755462.
    p.set_netpricecents(755462);
    auto* cat = p.mutable_category();
    cat->set_id("c-9");
    cat->set_orgid("org-1");
    cat->set_parentid("c-1");
    cat->set_name("Quesos");
    cat->set_slug("quesos");
    cat->set_path("Lácteos / Quesos");
    cat->set_sortorder(3);
    cat->set_active(true);
    // The fraction of a second is there so the entity test can see that the 250 milliseconds
    // survive parsing.
    p.set_updatedat("2026-05-01T12:30:00.250Z");
    p.set_istaxexempt(false);
    p.set_costcents(500000);
    p.set_ispack(false);
    p.set_imagepath("product_images/queso.png");
    p.set_saleunit("kg");
    p.set_scaleplu("00123");
    p.set_ispinned(true);
    p.set_brandid("b-1");
    return p;
}

// Leaves barcode, brand, category, image, PLU, tax rate and minimum quantity unset, which lets the
// create test see what goes out for missing values. The components are listed as p-2 before p-1,
// so sorting them by id would be noticed.
ProductFields packFields() {
    ProductFields f;
    f.sku = QStringLiteral("PACK-1");
    f.name = QStringLiteral("Pack once");
    f.unitPriceCents = 1190000;
    f.netPriceCents = 1000000;
    f.costCents = 700000;
    f.isPack = true;
    f.packItems = {{QStringLiteral("p-2"), 2.0}, {QStringLiteral("p-1"), 0.25}};
    return f;
}

// Turns the exception's dynamic type into a short word. The casts are tried from top to bottom and
// the first match wins; "base" means a ProductException of none of the listed kinds, so a new
// subclass shows up as "base" until it gets a line here.
QString kindOf(const ProductException& e) {
    if (dynamic_cast<const ProductTimeoutException*>(&e)) return QStringLiteral("timeout");
    if (dynamic_cast<const ProductNotFoundException*>(&e)) return QStringLiteral("notFound");
    if (dynamic_cast<const ProductConflictException*>(&e)) return QStringLiteral("conflict");
    if (dynamic_cast<const ProductUnavailableException*>(&e)) return QStringLiteral("unavailable");
    if (dynamic_cast<const UnknownProductException*>(&e)) return QStringLiteral("unknown");
    return QStringLiteral("base");
}

// Adds the data source to the shared catalogue fixture, which supplies the container and the
// loopback server. Tests script an answer on the server, run a call through ds() or failure(),
// then inspect the request the server recorded.
class ProductDatasourceTest : public CatalogTest {
protected:
    ProductGrpcDatasource& ds() { return c.read(productGrpcDatasourceProvider); }
    // Gives back "kind:message" for a ProductException and "<no failure>" for a task that
    // finishes, so one string comparison covers both the exception type and its text. The task is
    // moved in and cannot be run again.
    template <class T>
    QString failure(QCoro::Task<T>&& task) {
        return failureOf<ProductException>(std::move(task), kindOf);
    }
};

TEST_F(ProductDatasourceTest, ListSendsTheTextUnchangedPageOneAndTheLimit) {
    ::product::ListProductsResponse reply;
    *reply.add_products() = fullItem();
    reply.set_total(7);
    // Zero is not a usable page size; the entity reports 50 instead, as checked below, although 5
    // was requested.
    reply.set_pagesize(0);
    server.on(kList, Reply::message(reply));

    const ProductPage page = run(ds().listProducts(5, QStringLiteral("  queso Gauda ")));
    const auto sent = server.lastCall(kList).as<::product::ListProductsRequest>();
    // The surrounding blanks and the capital letter must arrive as typed: the data source neither
    // trims nor changes case.
    EXPECT_EQ(sent.search(), "  queso Gauda ");
    EXPECT_EQ(sent.page(), 1);
    EXPECT_EQ(sent.pagesize(), 5);
    // Tests presence, not value: the listing leaves this filter off the wire, whereas the sync
    // call sends its watermark even when empty.
    EXPECT_FALSE(sent.has_updatedafter());
    EXPECT_EQ(server.lastCall(kList).header("x-api-key"), std::optional<std::string>("test-api-key"));

    EXPECT_EQ(page.pageSize, 50);  // an answer without a usable page size
    EXPECT_EQ(page.total, 7);
    ASSERT_EQ(page.products.size(), 1);
    EXPECT_EQ(page.products[0].sku, QStringLiteral("QUE-001"));
}

TEST_F(ProductDatasourceTest, PageSizeOfTheAnswerBelowOneReadsFifty) {
    // The values sit around the limit: -3 and 0 are replaced by 50, while 1, the smallest accepted
    // size, and 80 pass through unchanged.
    for (int answered : {-3, 0, 1, 80}) {
        ::product::ListProductsResponse reply;
        reply.set_pagesize(answered);
        server.on(kSync, Reply::message(reply));
        const ProductPage page = run(ds().listProductsSync(QString()));
        EXPECT_EQ(page.pageSize, answered < 1 ? 50 : answered) << answered;
        EXPECT_TRUE(page.products.isEmpty());
        EXPECT_EQ(page.total, 0);
    }
    // The empty watermark still goes on the wire: it asks for everything.
    const auto sent = server.lastCall(kSync).as<::product::GetProductsSyncRequest>();
    // Presence needs its own check, because an unset protobuf string also reads as "" and the
    // value comparison alone would pass for a field that was not sent.
    EXPECT_TRUE(sent.has_lastupdatedat());
    EXPECT_EQ(sent.lastupdatedat(), "");
    // A watermark with content goes out character for character, without being parsed and
    // formatted again.
    run(ds().listProductsSync(QStringLiteral("2026-05-01T00:00:00Z")));
    EXPECT_EQ(server.lastCall(kSync).as<::product::GetProductsSyncRequest>().lastupdatedat(), "2026-05-01T00:00:00Z");
}

TEST_F(ProductDatasourceTest, AFullMessageBecomesTheEntityFieldForField) {
    ::product::ProductResponse reply;
    *reply.mutable_product() = fullItem();
    server.on(kGet, Reply::message(reply));

    const ProductEntity p = run(ds().getProduct(QStringLiteral("p-1")));
    EXPECT_EQ(server.lastCall(kGet).as<::product::GetProductRequest>().id(), "p-1");
    EXPECT_EQ(p.id, QStringLiteral("p-1"));
    EXPECT_EQ(p.orgId, QStringLiteral("org-1"));
    EXPECT_EQ(p.barcode, std::optional<QString>(QStringLiteral("7801234567890")));
    EXPECT_EQ(p.brand, std::optional<QString>(QStringLiteral("Colún")));
    EXPECT_EQ(p.brandId, std::optional<QString>(QStringLiteral("b-1")));
    EXPECT_EQ(p.unitPriceCents, 899000);
    EXPECT_EQ(p.netPriceCents, 755462);
    EXPECT_EQ(p.costCents, 500000);
    EXPECT_DOUBLE_EQ(p.taxRatePct, 19.0);
    EXPECT_EQ(p.saleType, QStringLiteral("weight"));
    EXPECT_EQ(p.priceUnit, QStringLiteral("kg"));
    EXPECT_EQ(p.stockUnit, QStringLiteral("g"));
    EXPECT_EQ(p.saleUnit, QStringLiteral("kg"));
    // Compared exactly, since the quantity is passed along without arithmetic; a detour through
    // float would change 0.1 and fail here.
    EXPECT_EQ(p.minSaleQty, std::optional<double>(0.1));
    EXPECT_EQ(p.scalePlu, std::optional<QString>(QStringLiteral("00123")));
    EXPECT_TRUE(p.isPinned);
    EXPECT_TRUE(p.isWeighable());
    // 899000 hundredths are 8990 pesos, written with a dot for the thousands and no decimals.
    EXPECT_EQ(p.formattedPrice(), QStringLiteral("$8.990"));
    ASSERT_TRUE(p.category.has_value());
    // Whole-entity comparison, so a difference in one member fails it. The nullopt stands for the
    // one member that fullItem() gives no value.
    EXPECT_EQ(*p.category, (CategoryEntity{QStringLiteral("c-9"), QStringLiteral("c-1"), QStringLiteral("Quesos"),
                                           QStringLiteral("quesos"), QString::fromUtf8("Lácteos / Quesos"),
                                           std::nullopt, 3, true}));
    ASSERT_TRUE(p.updatedAt.has_value());
    // Both sides are in UTC, so the result does not depend on the time zone of the machine.
    EXPECT_EQ(p.updatedAt->toUTC(), QDateTime(QDate(2026, 5, 1), QTime(12, 30, 0, 250), Qt::UTC));
}

TEST_F(ProductDatasourceTest, EmptyTextsAreNoneAndEmptyUnitsAreUnit) {
    ::product::ProductItem bare;
    bare.set_id("p-2");
    bare.set_sku("X");
    bare.set_name("Bolsa");
    bare.set_categoryid("c-1");  // an id without the category message
    // A minimum of zero is sent explicitly and still reads as no minimum.
    bare.set_minsaleqty(0.0);
    // Not a date: an unreadable timestamp leaves updatedAt empty and does not make the whole
    // lookup fail.
    bare.set_updatedat("ayer");
    bare.set_ispack(true);
    // The ids run from p-9 to p-8, so the comparison at the end also proves that the components
    // keep the order of the message.
    auto* a = bare.add_packitems();
    a->set_productid("p-9");
    a->set_quantity(3);
    auto* b = bare.add_packitems();
    b->set_productid("p-8");
    b->set_quantity(0.5);
    ::product::ProductResponse reply;
    *reply.mutable_product() = bare;
    server.on(kGet, Reply::message(reply));

    const ProductEntity p = run(ds().getProduct(QStringLiteral("p-2")));
    // Each optional converts to whether it holds a value, so a single one that is filled makes the
    // expectation fail. The message then does not say which one it was.
    EXPECT_FALSE(p.barcode || p.brand || p.brandId || p.scalePlu || p.imagePath || p.minSaleQty || p.updatedAt);
    EXPECT_EQ(p.categoryId, std::optional<QString>(QStringLiteral("c-1")));
    EXPECT_FALSE(p.category.has_value());
    // The four units were not set on the message, and an empty unit becomes "unit" instead of an
    // empty text.
    for (const QString& unit : {p.saleType, p.priceUnit, p.stockUnit, p.saleUnit}) EXPECT_EQ(unit, QStringLiteral("unit"));
    EXPECT_FALSE(p.isWeighable());
    EXPECT_EQ(p.packItems, (QList<PackComponentEntity>{{QStringLiteral("p-9"), 3.0}, {QStringLiteral("p-8"), 0.5}}));
}

TEST_F(ProductDatasourceTest, CreateSendsEveryFieldWithEmptyTextsAndTaxZero) {
    ::product::ProductResponse reply;
    *reply.mutable_product() = fullItem();
    server.on(kCreate, Reply::message(reply));

    run(ds().createProduct(packFields()));
    const auto call = server.lastCall(kCreate);
    const auto sent = call.as<::product::CreateProductRequest>();
    EXPECT_EQ(sent.sku(), "PACK-1");
    EXPECT_EQ(sent.name(), "Pack once");
    // These comparisons alone cannot tell an empty field from an absent one, since both read as
    // "". The presence check after the loop settles that they were really sent.
    for (const auto* field : {&sent.barcode(), &sent.brandid(), &sent.categoryid(), &sent.imagepath(), &sent.scaleplu()}) {
        EXPECT_EQ(*field, "");
    }
    EXPECT_TRUE(sent.has_barcode() && sent.has_brandid() && sent.has_categoryid() && sent.has_imagepath() &&
                sent.has_scaleplu());
    // packFields() sets no tax rate, yet the request carries an explicit zero.
    EXPECT_TRUE(sent.has_taxratepct());
    EXPECT_EQ(sent.taxratepct(), 0.0);
    // An unset minimum quantity goes out as 0.0. Reading does the reverse and turns zero into
    // none, so the two directions have to stay in step.
    EXPECT_TRUE(sent.has_minsaleqty());
    EXPECT_EQ(sent.minsaleqty(), 0.0);
    EXPECT_EQ(sent.unitpricecents(), 1190000);
    EXPECT_EQ(sent.netpricecents(), 1000000);
    EXPECT_EQ(sent.costcents(), 700000);
    EXPECT_EQ(sent.saletype(), "unit");
    EXPECT_EQ(sent.saleunit(), "unit");
    EXPECT_TRUE(sent.has_istaxexempt() && sent.has_ispinned());
    EXPECT_TRUE(sent.ispack());
    ASSERT_EQ(sent.packitems_size(), 2);
    // The components go out in the order of the form, p-2 first, with fractional quantities
    // intact.
    EXPECT_EQ(sent.packitems(0).productid(), "p-2");
    EXPECT_EQ(sent.packitems(0).quantity(), 2.0);
    EXPECT_EQ(sent.packitems(1).productid(), "p-1");
    EXPECT_EQ(sent.packitems(1).quantity(), 0.25);
}

TEST_F(ProductDatasourceTest, UpdateCarriesIdActiveAndTaxZeroEvenWhenExempt) {
    ::product::ProductResponse reply;
    *reply.mutable_product() = fullItem();
    server.on(kUpdate, Reply::message(reply));
    ProductFields f;
    f.sku = QStringLiteral("QUE-001");
    f.name = QStringLiteral("Queso");
    // The product is exempt and has no rate set; the request must still hold the exempt flag
    // together with a rate of zero.
    f.isTaxExempt = true;
    f.saleType = QStringLiteral("weight");
    f.priceUnit = QStringLiteral("kg");
    f.stockUnit = QStringLiteral("g");
    f.saleUnit = QStringLiteral("g");
    f.minSaleQty = 0.1;
    f.barcode = QStringLiteral("780");
    // The active flag is an argument of its own beside the fields, and false is the telling value
    // here.
    run(ds().updateProduct(QStringLiteral("p-1"), false, f));
    const auto sent = server.lastCall(kUpdate).as<::product::UpdateProductRequest>();
    EXPECT_EQ(sent.id(), "p-1");
    // False is also what an unset bool reads as, so the presence check is what proves that the
    // deactivation was sent.
    EXPECT_TRUE(sent.has_active());
    EXPECT_FALSE(sent.active());
    EXPECT_TRUE(sent.istaxexempt());
    EXPECT_EQ(sent.taxratepct(), 0.0);
    EXPECT_EQ(sent.minsaleqty(), 0.1);
    EXPECT_EQ(sent.barcode(), "780");
    EXPECT_EQ(sent.saleunit(), "g");
}

TEST_F(ProductDatasourceTest, EveryFailureBecomesItsSpanishText) {
    // The expected text has the form that failure() returns: the word from kindOf, a colon and the
    // message for the user.
    struct Case {
        int code;
        std::string text;
        QString expected;
    };
    // Codes 4, 5 and 14 have fixed texts that replace the server's own. Code 6 and the codes
    // without a type of their own keep the server's text, and fall back to a default when it is
    // empty or only blanks: code 3 with two blanks gives "Error desconocido (3)".
    const QList<Case> cases = {
        {4, "deadline", "timeout:La solicitud tardó demasiado. Intenta de nuevo."},
        {5, "no existe", "notFound:Producto no encontrado."},
        {6, "", "conflict:Conflicto al guardar."},
        {6, "El SKU ya existe", "conflict:El SKU ya existe"},
        {14, "down", "unavailable:No se pudo conectar con el servidor."},
        {7, "", "unknown:Error desconocido (7)"},
        {7, "Sin permiso", "unknown:Sin permiso"},
        {16, "session expired", "unknown:session expired"},
        {3, "  ", "unknown:Error desconocido (3)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        // The same failure is scripted for all six methods, so a call that bypasses the common
        // translation is caught for every code.
        for (const auto& path : {kList, kSync, kGet, kCreate, kUpdate, kDelete}) {
            server.on(path, Reply::status(k.code, k.text));
        }
        EXPECT_EQ(failure(ds().listProducts(5, QStringLiteral("x"))), k.expected);
        EXPECT_EQ(failure(ds().listProductsSync(QString())), k.expected);
        EXPECT_EQ(failure(ds().getProduct(QStringLiteral("p"))), k.expected);
        EXPECT_EQ(failure(ds().createProduct(packFields())), k.expected);
        EXPECT_EQ(failure(ds().updateProduct(QStringLiteral("p"), true, packFields())), k.expected);
        EXPECT_EQ(failure(ds().deleteProduct(QStringLiteral("p"))), k.expected);
    }
}

TEST_F(ProductDatasourceTest, DeleteThatTheServerSaysDidNotHappenIsAFailure) {
    ::product::DeleteProductResponse refused;
    // The call itself succeeds with an OK status; only the flag in the answer says that nothing
    // was deleted, and that has to surface as a failure too.
    refused.set_success(false);
    server.on(kDelete, Reply::message(refused));
    EXPECT_EQ(failure(ds().deleteProduct(QStringLiteral("p-1"))),
              QStringLiteral("unknown:El servidor no completó la operación."));

    ::product::DeleteProductResponse done;
    done.set_success(true);
    server.on(kDelete, Reply::message(done));
    EXPECT_EQ(failure(ds().deleteProduct(QStringLiteral("p-1"))), QStringLiteral("<no failure>"));
    EXPECT_EQ(server.lastCall(kDelete).as<::product::DeleteProductRequest>().id(), "p-1");
    // An absent flag and an explicit false read the same by value, so only presence separates
    // them: absent counts as done, false as refused.
    server.on(kDelete, Reply::message(::product::DeleteProductResponse()));  // no flag at all
    EXPECT_EQ(failure(ds().deleteProduct(QStringLiteral("p-1"))), QStringLiteral("<no failure>"));
}

// Sets up its own server and container instead of using the fixture, because the short timeout
// must be in the configuration before the data source is first read.
TEST(ProductDatasourceDeadline, AHungCallEndsWithTheTimeoutText) {
    TempRoot root;
    LoopbackGrpcServer server;
    Container c;
    auto config = server.appConfig(root.path());
    config->callTimeout = std::chrono::milliseconds(300);
    c.overrideWithValue(api::appConfigProvider, config);
    c.overrideWithValue(preferencesProvider, std::make_shared<Preferences>(root.file(QStringLiteral("p.ini"))));
    // The answer would come after 10 seconds and the call gives up after 300 milliseconds. The
    // wide gap keeps a slow machine from turning this into a normal answer.
    server.on(kGet, Reply::message(::product::ProductResponse()).after(std::chrono::seconds(10)));
    // The text equals the one for a server that answers with code 4, so users see no difference
    // between the two kinds of timeout.
    EXPECT_EQ(failureOf<ProductException>(c.read(productGrpcDatasourceProvider).getProduct(QStringLiteral("p")), kindOf),
              QStringLiteral("timeout:La solicitud tardó demasiado. Intenta de nuevo."));
}

}  // namespace
