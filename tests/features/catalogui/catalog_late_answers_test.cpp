// Pages of the catalogue closed while their calls are still on the wire: the late answers reach
// no widget, and what the server accepted still reaches the local tables.

#include "../catalog_fixture.h"

#include "core/async/tasks.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "database/daos/products_dao.h"
#include "features/catalog/data/product_repository_impl.h"
#include "features/catalog/data/product_wire.h"
#include "features/catalog/presentation/product_detail_page.h"
#include "features/catalog/presentation/product_form_page.h"
#include "support/view_test_kit.h"

#include "category.pb.h"
#include "product.pb.h"

#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <chrono>
#include <functional>

namespace catalog_late_answers_test {
using namespace palvenor;
using namespace palvenor::test;

// Closes product pages while a scripted server still holds back their answers, then checks that
// the pages die quietly and that accepted changes reach the local database. The fixture scripts a
// late category list, signs in and stores two products, which the detail pages open from. The test
// walks a table of cases: start a page and its call, close the page, let the answer arrive, then
// read the local tables. All cases share one window, container and server, so the calls are
// counted once at the end.
constexpr std::chrono::milliseconds kLate(400);
const std::string kUpdatePath = "/product.ProductService/UpdateProduct";
const std::string kDeletePath = "/product.ProductService/DeleteProduct";
const std::string kGetPath = "/product.ProductService/GetProduct";
const std::string kCategoriesPath = "/category.CategoryService/ListCategories";

::product::ProductItem lateItem(const std::string& id, const std::string& name) {
    ::product::ProductItem p;
    p.set_id(id);
    p.set_orgid("org-1");
    p.set_sku("SKU-" + id);
    p.set_name(name);
    // The net price follows from the gross one and the rate: 99000 / 1.19 = 83193.28, kept as
    // 83193.
    p.set_unitpricecents(99000);
    p.set_netpricecents(83193);
    p.set_taxratepct(19.0);
    p.set_saletype("unit");
    p.set_priceunit("unit");
    p.set_stockunit("unit");
    p.set_saleunit("unit");
    p.set_categoryid("c-1");
    auto* cat = p.mutable_category();
    cat->set_id("c-1");
    cat->set_orgid("org-1");
    cat->set_name("Yogures");
    cat->set_slug("yogures");
    cat->set_path("Lácteos / Yogures");
    cat->set_active(true);
    p.set_active(true);
    return p;
}

// The dialog a page sits in.
QDialog* lateDialogOf(QWidget* page) {
    // Starts at the page itself, so a page that is a dialog is its own answer; a null page skips
    // the loop and gives null.
    for (QWidget* w = page; w; w = w->parentWidget()) {
        if (auto* d = qobject_cast<QDialog*>(w)) return d;
    }
    return nullptr;
}

// Owns the window the pages hang from and fills the local tables before a case starts.
class LateAnswersTest : public CatalogTest {
public:
    // The cases below reach these through the fixture.
    using CatalogTest::c;

    LateAnswersTest() {
        window.resize(1200, 900);
        ::category::ListCategoriesResponse categories;
        *categories.add_categories() = lateItem("x", "x").category();
        server.on(kCategoriesPath, Reply::message(categories).after(kLate));
        signIn();
        QList<ProductEntity> local;
        // Only the products of the first two cases are stored; p-remote is left out, so its loader
        // has to ask the server.
        for (const char* id : {"p-form", "p-delete"}) local.append(productFromWire(lateItem(id, "Yogur Natural")));
        run(c.read(productRepositoryProvider).storeLocally(local));
    }
    // The container is disposed of while the window still exists, since members are destroyed
    // after this body has run.
    ~LateAnswersTest() override {
        window.hide();
        c.dispose();
    }

    ProductEntity localProduct(const QString& id) { return run(c.read(productRepositoryProvider).getProduct(id)); }
    std::optional<Product> localRow(const QString& id) { return run(db().dao<ProductsDao>().findById(id)); }

    // Opens the product's detail dialog and gives its page.
    ProductDetailPage* openDetail(const QString& id) {
        // The dialog's coroutine stays suspended while the dialog is open, so it is started
        // detached; waiting for it here would block the test.
        startDetached(openProductDetail(&window, c, localProduct(id), std::nullopt));
        return findVisible<ProductDetailPage>(&window);
    }

    QWidget window;
};

TEST_F(LateAnswersTest, ClosedPagesIgnoreAnswersThatArriveAfterThem) {
    window.show();
    ::product::ProductResponse updated;
    *updated.mutable_product() = lateItem("p-form", "Yogur Griego");
    // The answer carries the same name the form types, while the stored row begins as "Yogur
    // Natural", so an update that got lost shows.
    server.on(kUpdatePath, Reply::message(updated).after(kLate));
    ::product::DeleteProductResponse deleted;
    deleted.set_success(true);
    server.on(kDeletePath, Reply::message(deleted).after(kLate));
    ::product::ProductResponse remote;
    *remote.mutable_product() = lateItem("p-remote", "Yogur Remoto");
    server.on(kGetPath, Reply::message(remote).after(kLate));

    struct Case {
        const char* what;
        // Opens a page, starts its late call and gives the page; the case then closes it.
        std::function<QWidget*(LateAnswersTest&)> start;
        std::function<void(LateAnswersTest&)> afterwards;
    };
    const Case cases[] = {
        {"the detail's form saved, then closed before the server answers (its category label is late too)",
         [](LateAnswersTest& t) -> QWidget* {
             ProductDetailPage* detail = t.openDetail(QStringLiteral("p-form"));
             if (!detail) return nullptr;
             detail->form()->nameField()->setText(QStringLiteral("Yogur Griego"));
             EXPECT_TRUE(detail->form()->submit().has_value());
             return detail;
         },
         [](LateAnswersTest& t) {
             // The server accepted: the local copy follows although no page is left to tell.
             const std::optional<Product> row = t.localRow(QStringLiteral("p-form"));
             // Inside a lambda a failed assertion leaves only the lambda; the remaining cases
             // still run.
             ASSERT_TRUE(row.has_value());
             EXPECT_EQ(row->name, QStringLiteral("Yogur Griego"));
         }},
        {"the detail's delete confirmed, then closed before the server answers",
         [](LateAnswersTest& t) -> QWidget* {
             ProductDetailPage* detail = t.openDetail(QStringLiteral("p-delete"));
             if (!detail) return nullptr;
             // confirmDelete waits for the question's answer, so it runs detached and the click
             // below lets it go on.
             startDetached(detail->confirmDelete());
             ConfirmDialog* question = findVisible<ConfirmDialog>(&t.window);
             if (!question) return nullptr;
             question->confirmButton()->click();
             return detail;
         },
         [](LateAnswersTest& t) { EXPECT_FALSE(t.localRow(QStringLiteral("p-delete")).has_value()); }},
        {"a detail loader looking a product up on the server, gone before the answer",
         [](LateAnswersTest& t) -> QWidget* {
             // Its parent is the plain window, not a dialog, so the loop below deletes this page
             // directly.
             auto* loader = new ProductDetailLoader(t.c, QStringLiteral("p-remote"), {}, &t.window);
             loader->show();
             return loader;
         },
         [](LateAnswersTest&) {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The guarded pointer turns null when the page is destroyed, which shows both a page that
        // never opened and one that is gone.
        QPointer<QWidget> page = k.start(*this);
        ASSERT_FALSE(page.isNull());
        // Closed at once: the dialog it sits in, or the page itself.
        if (QDialog* dialog = lateDialogOf(page)) {
            dialog->reject();
        } else {
            delete page.data();
        }
        ASSERT_TRUE(waitUntil([&] { return page.isNull(); }, 2000));
        // Past the answers: nothing may touch the widgets that are gone.
        waitUntil([] { return false; }, int(kLate.count()) + 300);
        // The wait above kept the event loop running for 400 + 300 = 700 ms, so the late answer
        // has been delivered before the tables are read.
        k.afterwards(*this);
    }
    // One call each across all cases: closing the page neither repeats the call nor sends another.
    EXPECT_EQ(server.callCount(kUpdatePath), 1);
    EXPECT_EQ(server.callCount(kDeletePath), 1);
}

}  // namespace catalog_late_answers_test
