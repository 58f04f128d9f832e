// Categories: the data source on the wire, the forest built from the flat list and the state
// holder's loads, refreshes and selection.

#include "catalog_fixture.h"

#include "category.pb.h"
#include "features/categories/data/category_grpc_datasource.h"
#include "features/categories/data/category_repository_impl.h"
#include "features/categories/domain/category_exceptions.h"
#include "features/categories/presentation/categories_notifier.h"

using namespace palvenor;
using namespace palvenor::test;

namespace categories_test {

// The full gRPC method names. The fake server uses them to choose the prepared reply and to look
// up the calls it received.
const std::string kList = "/category.CategoryService/ListCategories";
const std::string kCreate = "/category.CategoryService/CreateCategory";
const std::string kUpdate = "/category.CategoryService/UpdateCategory";
const std::string kDelete = "/category.CategoryService/DeleteCategory";

// Builds an active category without a description whose path is just its name. An order of 0 by
// default leaves the name to decide between siblings.
CategoryEntity cat(const QString& id, std::optional<QString> parent, const QString& name, int order = 0) {
    return CategoryEntity{id, std::move(parent), name, name.toLower(), name, std::nullopt, order, true};
}

// "name(child,child(...))" of a forest, for comparing shapes.
QString shape(const QList<CategoryNode>& nodes) {
    // Children are written in the order they have in the forest, so comparing two of these texts
    // checks nesting and sorting together: a root A with children B and C gives "A(B,C)".
    QStringList parts;
    for (const auto& n : nodes) {
        parts << (n.children.isEmpty() ? n.category.name : n.category.name + QLatin1Char('(') + shape(n.children) + QLatin1Char(')'));
    }
    return parts.join(QLatin1Char(','));
}

::category::CategoryItem wire(const std::string& id, const std::string& parent, const std::string& name, int order) {
    ::category::CategoryItem c;
    // Builds a category as the server would send it. Slug and path repeat the name, an empty
    // parent marks a root, and the description is left unset for the test to fill in.
    c.set_id(id);
    c.set_orgid("org-1");
    c.set_parentid(parent);
    c.set_name(name);
    c.set_slug(name);
    c.set_path(name);
    c.set_sortorder(order);
    c.set_active(true);
    return c;
}

// Names the exception's type for the "kind:text" strings the tests compare. The first matching
// cast wins, so a type derived from another one listed here would have to be asked before it.
QString kindOf(const CategoryException& e) {
    if (dynamic_cast<const CategoryTimeoutException*>(&e)) return QStringLiteral("timeout");
    if (dynamic_cast<const CategoryNotFoundException*>(&e)) return QStringLiteral("notFound");
    if (dynamic_cast<const CategoryConflictException*>(&e)) return QStringLiteral("conflict");
    if (dynamic_cast<const CategoryUnavailableException*>(&e)) return QStringLiteral("unavailable");
    if (dynamic_cast<const UnknownCategoryException*>(&e)) return QStringLiteral("unknown");
    return QStringLiteral("base");
}

// buildCategoryTree gets a flat list and has to cope with any parent ids: missing ones, loops and
// a category that is its own parent.
TEST(CategoryTree, ShapesOfTheForest) {
    struct Case {
        const char* what;
        QList<CategoryEntity> flat;
        QString expected;
    };
    // In the sorting row Bebidas comes first through its order of -1. The other three share order
    // 0 and compare by code unit: Z (0x5A), a (0x61), Á (0xC1), with no regard for case or
    // accents. In the loop row X and Y name each other as parent, so neither can be reached from a
    // root, and the same goes for Self.
    const QList<Case> cases = {
        {"empty", {}, QString()},
        {"orphan is a root",
         {cat("a", QStringLiteral("missing"), "Aguas"), cat("b", std::nullopt, "Bebidas")},
         "Aguas,Bebidas"},
        {"order first, then code units",
         {cat("1", std::nullopt, "Zumos"), cat("2", std::nullopt, "aguas"), cat("3", std::nullopt, "Bebidas", -1),
          cat("4", std::nullopt, QString::fromUtf8("Ácidos"))},
         QString::fromUtf8("Bebidas,Zumos,aguas,Ácidos")},
        {"children sorted at every level",
         {cat("r", std::nullopt, "Raíz"), cat("c2", QStringLiteral("r"), "Dos", 1), cat("c1", QStringLiteral("r"), "Uno", 0),
          cat("g", QStringLiteral("c2"), "Nieto")},
         QString::fromUtf8("Raíz(Uno,Dos(Nieto))")},
        {"a loop and a self-parent stay out",
         {cat("x", QStringLiteral("y"), "X"), cat("y", QStringLiteral("x"), "Y"), cat("s", QStringLiteral("s"), "Self"),
          cat("r", std::nullopt, "Root")},
         "Root"},
    };
    for (const Case& k : cases) EXPECT_EQ(shape(buildCategoryTree(k.flat)), k.expected) << k.what;
}

class CategoriesTest : public CatalogTest {
protected:
    // Taken from the fixture's container, so requests go to its fake server and the replies set
    // with server.on apply to them.
    CategoryGrpcDatasource& ds() { return c.read(categoryGrpcDatasourceProvider); }
    CategoriesNotifier& notifier() { return c.read(categoriesNotifierProvider); }
};

TEST_F(CategoriesTest, ListAsksForEveryLevelAndConvertsEmptyTextsToNone) {
    ::category::ListCategoriesResponse reply;
    auto item = wire("c1", "", "Bebidas", 2);
    // Set but empty, unlike a description that was never set. It must still arrive as no
    // description.
    item.set_description("");
    *reply.add_categories() = item;
    auto child = wire("c2", "c1", "Jugos", 0);
    child.set_description("Naturales");
    child.set_active(false);
    *reply.add_categories() = child;
    server.on(kList, Reply::message(reply));

    const auto list = run(ds().listCategories());
    // The "*" asks for categories of all levels; an empty parent is how a root is written on the
    // wire.
    EXPECT_EQ(server.lastCall(kList).as<::category::ListCategoriesRequest>().parentid(), "*");
    // The entries are read by index below, so a wrong size has to stop the test here.
    ASSERT_EQ(list.size(), 2);
    // The whole entity is compared, with both the empty parent and the empty description turned
    // into nullopt.
    EXPECT_EQ(list[0], (CategoryEntity{QStringLiteral("c1"), std::nullopt, QStringLiteral("Bebidas"),
                                       QStringLiteral("Bebidas"), QStringLiteral("Bebidas"), std::nullopt, 2, true}));
    EXPECT_EQ(list[1].parentId, std::optional<QString>(QStringLiteral("c1")));
    EXPECT_EQ(list[1].description, std::optional<QString>(QStringLiteral("Naturales")));
    // An inactive category is kept in the list with its flag and is not filtered out.
    EXPECT_FALSE(list[1].active);
}

TEST_F(CategoriesTest, WritesSendEmptyTextsForAbsentValuesAndRefuseHugeOrders) {
    ::category::CategoryResponse reply;
    *reply.mutable_category() = wire("n", "", "Nueva", 4);
    server.on(kCreate, Reply::message(reply));
    server.on(kUpdate, Reply::message(reply));

    const CategoryEntity made =
        run(c.read(createCategoryUseCaseProvider)(std::nullopt, QStringLiteral("Nueva"), std::nullopt, QStringLiteral("nueva"), 4));
    EXPECT_EQ(made.id, QStringLiteral("n"));
    const auto sent = server.lastCall(kCreate).as<::category::CreateCategoryRequest>();
    // Presence is checked apart from the value: the two fields must be sent as empty texts, and an
    // empty text reads the same as a field that was left out.
    EXPECT_TRUE(sent.has_parentid() && sent.has_description());
    EXPECT_EQ(sent.parentid(), "");
    EXPECT_EQ(sent.description(), "");
    EXPECT_EQ(sent.slug(), "nueva");
    EXPECT_EQ(sent.sortorder(), 4);

    // The active flag and the description come before the id, and the parent after the name. Most
    // of these are plain strings, so two of them swapped would still compile; the checks below
    // would show it for the description, id and parent.
    run(c.read(updateCategoryUseCaseProvider)(false, QStringLiteral("d"), QStringLiteral("n"), QStringLiteral("Nueva"),
                                              QStringLiteral("p"), QStringLiteral("nueva"), 7));
    const auto upd = server.lastCall(kUpdate).as<::category::UpdateCategoryRequest>();
    EXPECT_EQ(upd.id(), "n");
    EXPECT_EQ(upd.parentid(), "p");
    EXPECT_EQ(upd.description(), "d");
    // false is also what an unset flag reads as, so has_active is what proves that the
    // deactivation was really sent.
    EXPECT_TRUE(upd.has_active());
    EXPECT_FALSE(upd.active());

    const int before = server.callCount(kCreate);
    // 1LL << 31 is 2147483648, one more than the largest signed 32-bit number. Such an order is
    // refused with an exception and not cut down to another number.
    EXPECT_THROW(run(ds().createCategory(std::nullopt, QStringLiteral("x"), QStringLiteral("x"), std::nullopt, 1LL << 31)),
                 std::invalid_argument);
    EXPECT_EQ(server.callCount(kCreate), before);  // nothing was sent
}

TEST_F(CategoriesTest, FailuresCarryTheirTextsAndDeleteNeedsTheServersYes) {
    // The numbers are gRPC status codes: 4 deadline exceeded, 5 not found, 6 already exists, 9
    // failed precondition, 14 unavailable. Conflicts and unknown errors show the server's text
    // when there is one and a default otherwise; a category not found shows its fixed text even
    // though the server sent "x".
    const QList<std::tuple<int, std::string, QString>> cases = {
        {4, "", "timeout:La solicitud tardó demasiado. Intenta de nuevo."},
        {5, "x", QString::fromUtf8("notFound:Categoría no encontrada.")},
        {6, "", "conflict:Conflicto al guardar."},
        {6, "Slug repetido", "conflict:Slug repetido"},
        {14, "", "unavailable:No se pudo conectar con el servidor."},
        {9, "", "unknown:Error desconocido (9)"},
        {9, "Tiene productos", "unknown:Tiene productos"},
    };
    for (const auto& [code, text, expected] : cases) {
        // Each status is tried on a delete and on a listing, since both must translate failures in
        // the same way.
        server.on(kDelete, Reply::status(code, text));
        EXPECT_EQ(failureOf<CategoryException>(ds().deleteCategory(QStringLiteral("c")), kindOf), expected) << code;
        server.on(kList, Reply::status(code, text));
        EXPECT_EQ(failureOf<CategoryException>(ds().listCategories(), kindOf), expected) << code;
    }
    ::category::DeleteCategoryResponse no;
    // The call itself succeeds here; the explicit false in the answer is what makes it a failure.
    no.set_success(false);
    server.on(kDelete, Reply::message(no));
    EXPECT_EQ(failureOf<CategoryException>(ds().deleteCategory(QStringLiteral("c")), kindOf),
              QString::fromUtf8("unknown:El servidor no completó la operación."));
    // This answer leaves success unset, which counts as a yes. Reading the unset field as false
    // would turn it into a failure.
    server.on(kDelete, Reply::message(::category::DeleteCategoryResponse()));
    EXPECT_EQ(failureOf<CategoryException>(ds().deleteCategory(QStringLiteral("c")), kindOf), QStringLiteral("<no failure>"));
}

// Follows one notifier through its states in order; the later steps rely on the selection left by
// the earlier ones.
TEST_F(CategoriesTest, LoadRefreshAndSelect) {
    ::category::ListCategoriesResponse reply;
    *reply.add_categories() = wire("b", "", "Bebidas", 1);
    *reply.add_categories() = wire("a", "", "Abarrotes", 0);
    server.on(kList, Reply::message(reply));
    auto& n = notifier();
    EXPECT_TRUE(std::holds_alternative<CategoriesLoading>(n.state()));
    n.select(QStringLiteral("a"));  // nothing while loading
    EXPECT_TRUE(std::holds_alternative<CategoriesLoading>(n.state()));

    run(n.load(QStringLiteral("org-1")));
    ASSERT_NE(n.loaded(), nullptr);
    // The forest is sorted by order, Abarrotes (0) before Bebidas (1), while the flat list stays
    // as it was received.
    EXPECT_EQ(shape(n.loaded()->tree), QStringLiteral("Abarrotes,Bebidas"));
    EXPECT_EQ(n.loaded()->categories.first().id, QStringLiteral("b"));  // server order kept
    n.select(QStringLiteral("b"));
    EXPECT_EQ(n.loaded()->selectedId, std::optional<QString>(QStringLiteral("b")));
    // Selecting the selected category again clears the selection. The third call sets it once more
    // for the refresh below.
    n.select(QStringLiteral("b"));
    EXPECT_FALSE(n.loaded()->selectedId.has_value());
    n.select(QStringLiteral("b"));

    // The selected category disappears from the server: refresh keeps the selection.
    ::category::ListCategoriesResponse smaller;
    *smaller.add_categories() = wire("a", "", "Abarrotes", 0);
    server.on(kList, Reply::message(smaller));
    run(n.refresh(QStringLiteral("org-1")));
    EXPECT_EQ(n.loaded()->selectedId, std::optional<QString>(QStringLiteral("b")));
    EXPECT_EQ(n.loaded()->categories.size(), 1);

    // A row tapped while a refresh is on its way stays selected when the answer comes.
    n.select(QStringLiteral("b"));
    ASSERT_FALSE(n.loaded()->selectedId.has_value());
    server.on(kList, Reply::message(smaller).after(std::chrono::milliseconds(200)));
    // The task starts running when it is created, so the request is already on its way when "a" is
    // selected. The 200 ms delay keeps the answer from coming first.
    auto pending = n.refresh(QStringLiteral("org-1"));
    n.select(QStringLiteral("a"));
    run(std::move(pending));
    // A selection remembered at the start of the refresh would have been empty and would have
    // erased "a"; the one that counts is the one present when the answer arrives.
    EXPECT_EQ(n.loaded()->selectedId, std::optional<QString>(QStringLiteral("a")));
    // Puts back the reply without the delay for the load that follows.
    server.on(kList, Reply::message(smaller));

    // A load clears it; a failure replaces the forest.
    run(n.load(QStringLiteral("org-1")));
    EXPECT_FALSE(n.loaded()->selectedId.has_value());
    server.on(kList, Reply::status(14));
    run(n.refresh(QStringLiteral("org-1")));
    ASSERT_TRUE(std::holds_alternative<CategoriesFailure>(n.state()));
    EXPECT_EQ(std::get<CategoriesFailure>(n.state()).message, QStringLiteral("No se pudo conectar con el servidor."));
}

// A repository whose listing fails with something that is not a category error.
class BrokenRepository : public CategoryRepository {
public:
    QCoro::Task<QList<CategoryEntity>> listCategories() override {
        // The throw alone would make this an ordinary function that fails at the call. The
        // unreachable co_return makes it a coroutine, so the exception is stored in the task and
        // reaches whoever awaits it.
        throw std::runtime_error("disco lleno");
        co_return {};
    }
    // The writing methods only complete the interface; the test below does not call them.
    QCoro::Task<CategoryEntity> createCategory(std::optional<QString>, QString, QString, std::optional<QString>,
                                               qint64) override {
        co_return {};
    }
    QCoro::Task<CategoryEntity> updateCategory(QString, std::optional<QString>, QString, QString, std::optional<QString>,
                                               qint64, bool) override {
        co_return {};
    }
    QCoro::Task<void> deleteCategory(QString) override { co_return; }
};

// load must finish normally and leave the failure in the state. "disco lleno" is not shown to the
// user, unlike the message of a category error, which is passed on as it is.
TEST(CategoriesNotifierFailure, AnythingElseIsTheFixedText) {
    CategoriesNotifier n(std::make_shared<ListCategories>(std::make_shared<BrokenRepository>()));
    run(n.load(QStringLiteral("org-1")));
    ASSERT_TRUE(std::holds_alternative<CategoriesFailure>(n.state()));
    EXPECT_EQ(std::get<CategoriesFailure>(n.state()).message, QString::fromUtf8("Error inesperado al cargar las categorías."));
}

}  // namespace
