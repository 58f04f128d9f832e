// The picker fields along a person's path: the activity field over the real activity table, the
// customer picker against the loopback server, the product picker over local products, by
// keyboard and mouse; screenshots of every field and open sheet in both themes
// (build/<preset>/tests/artifacts/).

#include "catalog_fixture.h"

#include "core/theme/material_icons.h"
#include "core/theme/theme_provider.h"
#include "core/widgets/shared/picker_field_box.h"
#include "core/widgets/shared/search_text_field.h"
#include "customer.pb.h"
#include "database/daos/acteco_dao.h"
#include "database/daos/products_dao.h"
#include "features/catalog/presentation/product_picker_field.h"
#include "features/customers/presentation/customer_picker_field.h"
#include "features/settings/presentation/acteco_picker_field.h"
#include "widget_input.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QVBoxLayout>

#include <iostream>

using namespace palvenor;
using namespace palvenor::test;

namespace picker_fields_test {

// The customer sheet sends its searches here, so the call count tells how many went out.
const std::string kPickerList = "/customer.CustomerService/ListCustomers";

// Delivers the press straight to the widget, whether or not it has the focus, and returns once it
// is handled. The event carries no text and no release follows, so it suits Return, Escape and the
// arrows; letters go through typeInto.
void pickerKey(QWidget* target, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

// at is in the target's own coordinates and the global position is worked out from it. The release
// names the left button but lists none as held, which is how Qt reports the button that has just
// gone up.
void pickerClick(QWidget* target, QPoint at) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), target->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), target->mapToGlobal(QPointF(at)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

::customer::CustomerItem pickerWireCustomer(const std::string& id, const std::string& rut, const std::string& name,
                                            const std::string& type, const std::string& giro) {
    ::customer::CustomerItem c;
    c.set_id(id);
    c.set_orgid("org-1");
    c.set_clienttype(type);
    c.set_rut(rut);
    c.set_name(name);
    // An empty giro leaves the field unset, and the customer's row then shows the rut alone.
    if (!giro.empty()) c.set_giro(giro);
    c.set_active(true);
    return c;
}

// The sku comes from the id, so p1 gets SKU-p1, and the price is the same for all: 125000 cents,
// or $1.250. Tests vary just the id, the name and whether it is a pack.
ProductsCompanion pickerProduct(const QString& id, const QString& name, bool pack = false) {
    ProductsCompanion c;
    c.id = id;
    c.orgId = QStringLiteral("org-1");
    c.sku = QStringLiteral("SKU-") + id;
    c.name = name;
    c.unitPriceCents = 125000;
    c.isPack = pack;
    c.createdAt = QDateTime::currentDateTime();
    c.updatedAt = QDateTime::currentDateTime();
    return c;
}

template <class Sheet>
Sheet* openedSheet(QWidget* window) {
    // A closed sheet can remain as a hidden child until its deletion runs, so only a visible one
    // counts. The result is null if none shows up in time, which is why callers check it before
    // use.
    Sheet* sheet = nullptr;
    waitUntil([&] {
        for (Sheet* s : window->findChildren<Sheet*>()) {
            if (s->isVisible()) sheet = s;
        }
        return sheet != nullptr;
    });
    return sheet;
}

class PickerFieldsTest : public CatalogTest {
protected:
    PickerFieldsTest() {
        // Set before a test builds a field, so the sheets use these pauses. Waits that must
        // outlast a pause depend on them: the customer test lets 250 pass, more than either value.
        c.overrideWithValue(searchDebounceProvider, std::make_shared<SearchDebounceTimes>(SearchDebounceTimes{120, 100}));
        window.resize(900, 760);
        // Given the window as parent, the layout installs itself there and belongs to it; the
        // member is just a way to reach it.
        layout = new QVBoxLayout(&window);
    }
    // Qt gives keyboard focus only within the active window, so the test that waits for
    // focusWidget needs the activation as well as show().
    void showWindow() {
        window.show();
        QApplication::setActiveWindow(&window);
    }
    // rows is the whole new content of the table, not an addition. run waits for the write, so a
    // field opened afterwards finds the rows.
    void acteco(QList<std::pair<QString, QString>> rows) {
        QList<ActecoCompanion> companions;
        for (const auto& [code, text] : rows) companions.append({.codigo = code, .descripcion = text});
        run(db().dao<ActecoDao>().replaceAll(companions));
    }
    // Owns the fields and, through them, the sheets. As a member of the derived class it is
    // destroyed before the base fixture's members, so the container is still there when the fields
    // go.
    QWidget window;
    QVBoxLayout* layout;
};

TEST_F(PickerFieldsTest, ActivityFieldFiltersByDescriptionOrCodeAndReportsTheChoice) {
    acteco({{QStringLiteral("471100"), QStringLiteral("VENTA AL POR MENOR EN COMERCIOS DE ALIMENTOS")},
            {QStringLiteral("561000"), QStringLiteral("ACTIVIDADES DE RESTAURANTES")},
            {QStringLiteral("107100"), QStringLiteral("ELABORACIÓN DE PRODUCTOS DE PANADERÍA")}});
    auto* field = new ActecoPickerField(c, QString(), &window);
    layout->addWidget(field);
    // Both signals write to one list, so its size also shows that nothing else was reported.
    QStringList events;
    QObject::connect(field, &ActecoPickerField::selected,
                     [&](const QString& code, const QString& text) { events << code + QLatin1Char('|') + text; });
    QObject::connect(field, &ActecoPickerField::cleared, [&] { events << QStringLiteral("cleared"); });
    showWindow();
    EXPECT_EQ(field->box()->box()->placeholderText(), QStringLiteral("Seleccionar giro…"));
    EXPECT_FALSE(field->box()->isClearShown());

    pickerClick(field->box()->box(), QPoint(40, 10));
    ActecoSearchSheet* sheet = openedSheet<ActecoSearchSheet>(&window);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return sheet->shownBody() == SearchSheet::Body::List; }));
    EXPECT_EQ(sheet->model()->rowCount(), 3);
    struct Case {
        const char* typed;
        int rows;
        const char* message;
    };
    // Codes match anywhere, not just at the start: "71" is in 471100 and 107100, "00" in all
    // three. Blanks alone count as no search. Lower-case restau finds upper-case text, so case is
    // ignored while accents are not.
    const Case cases[] = {{"restau", 1, ""},  {"71", 2, ""}, {"00", 3, ""}, {"   ", 3, ""},
                          {"panaderia", 0, "Sin resultados"},  // no accent folding
                          {"panadería", 1, ""}};
    for (const Case& k : cases) {
        sheet->searchField()->clear();
        typeInto(sheet->searchField(), QString::fromUtf8(k.typed));
        // No wait is needed: this sheet filters rows it already holds as the text changes. The
        // model is counted only while the list is showing; under a message the count is taken as
        // 0.
        EXPECT_EQ(sheet->shownBody() == SearchSheet::Body::List ? sheet->model()->rowCount() : 0, k.rows) << k.typed;
        EXPECT_EQ(sheet->messageText(), QString::fromUtf8(k.message)) << k.typed;
    }
    sheet->searchField()->clearAction()->trigger();
    EXPECT_EQ(sheet->model()->rowCount(), 3);
    typeInto(sheet->searchField(), QStringLiteral("4711"));
    // Return with no arrow key before it takes the first hit. 4711 occurs only in 471100, so there
    // is just one.
    pickerKey(sheet->searchField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !events.isEmpty(); }));
    EXPECT_EQ(events, QStringList{QStringLiteral("471100|VENTA AL POR MENOR EN COMERCIOS DE ALIMENTOS")});

    // The page shows the choice; its clear button clears without opening the sheet.
    field->setCurrentText(QStringLiteral("471100 · VENTA AL POR MENOR EN COMERCIOS DE ALIMENTOS"));
    // The clear button comes with a non-empty text; it was hidden while the field was empty.
    EXPECT_TRUE(field->box()->isClearShown());
    field->box()->clearAction()->trigger();
    EXPECT_EQ(events.last(), QStringLiteral("cleared"));
    // The condition is never true, so this just runs the event loop for a while. A sheet opened by
    // mistake would have time to appear before the next check.
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(field->openSheet(), nullptr);

    // Escape dismisses without a choice; every opening starts with an empty search.
    startDetached(field->open());
    sheet = openedSheet<ActecoSearchSheet>(&window);
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->searchField()->text().isEmpty());
    pickerKey(sheet->searchField(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return field->openSheet() == nullptr; }));
    // Still the choice and the clearing from before: Escape added no event.
    EXPECT_EQ(events.size(), 2);
}

TEST_F(PickerFieldsTest, AnEmptyActivityTableIsReadAgainWhenTheSheetOpens) {
    auto* field = new ActecoPickerField(c, QString(), &window);
    layout->addWidget(field);
    showWindow();
    startDetached(field->open());
    ActecoSearchSheet* sheet = openedSheet<ActecoSearchSheet>(&window);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return sheet->shownBody() == SearchSheet::Body::Message; }));
    EXPECT_EQ(sheet->messageText(), QStringLiteral("Sin catálogo sincronizado"));
    // With no rows at all, typing must not turn the message into "Sin resultados": the catalogue
    // is missing, which is not the same as a search without hits.
    typeInto(sheet->searchField(), QStringLiteral("venta"));
    EXPECT_EQ(sheet->messageText(), QStringLiteral("Sin catálogo sincronizado"));
    sheet->reject();
    // The old sheet has to be gone before the next opening, or openedSheet could hand it back.
    ASSERT_TRUE(waitUntil([&] { return field->openSheet() == nullptr; }));

    // A pull fills the table meanwhile: the next opening lists it.
    acteco({{QStringLiteral("471100"), QStringLiteral("VENTA AL POR MENOR")}});
    // Opens the same field object again, so an empty first reading must not be kept.
    startDetached(field->open());
    sheet = openedSheet<ActecoSearchSheet>(&window);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return sheet->shownBody() == SearchSheet::Body::List; }));
    EXPECT_EQ(sheet->model()->rowCount(), 1);
    sheet->reject();
}

TEST_F(PickerFieldsTest, CustomerPickerSearchesTheServerAfterAPause) {
    ::customer::ListCustomersResponse reply;
    *reply.add_customers() = pickerWireCustomer("c1", "76.543.210-3", "Comercial Ana Ltda.", "company", "Ferretería");
    *reply.add_customers() = pickerWireCustomer("c2", "11.111.111-1", "Ana Pérez", "person", "");
    *reply.add_customers() = pickerWireCustomer("c3", "77.777.777-7", "Anacleto SpA", "company", "");
    reply.set_total(3);
    server.on(kPickerList, Reply::message(reply));
    auto* field = new CustomerPickerField(c, QStringLiteral("org-1"), std::nullopt, &window);
    layout->addWidget(field);
    std::optional<CustomerEntity> chosen;
    QObject::connect(field, &CustomerPickerField::selected, [&](const CustomerEntity& e) { chosen = e; });
    showWindow();
    EXPECT_EQ(field->box()->box()->placeholderText(), QStringLiteral("Buscar cliente…"));

    field->box()->setFocus();
    // The keyboard way in: Return on the focused box opens the sheet, as a click does for the
    // activity field.
    pickerKey(field->box()->box(), Qt::Key_Return);
    CustomerSearchSheet* sheet = openedSheet<CustomerSearchSheet>(&window);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return sheet->shownBody() == SearchSheet::Body::List; }));
    // Opening alone sends one query, with an empty search and a page size of 50, before anything
    // is typed.
    EXPECT_EQ(server.callCount(kPickerList), 1);
    auto sent = server.lastCall(kPickerList).as<::customer::ListCustomersRequest>();
    EXPECT_EQ(sent.search(), "");
    EXPECT_EQ(sent.pagesize(), 50);
    const QStringList subtitles{sheet->model()->rowAt(0).subtitle, sheet->model()->rowAt(1).subtitle,
                                sheet->model()->rowAt(2).subtitle};
    // rut and giro are joined by a spaced dot. Customers without a giro show the rut with no
    // separator left over.
    EXPECT_EQ(subtitles, (QStringList{QStringLiteral("76.543.210-3  ·  Ferretería"), QStringLiteral("11.111.111-1"),
                                      QStringLiteral("77.777.777-7")}));
    EXPECT_EQ(sheet->model()->rowAt(1).avatar, QStringLiteral("A"));

    // Typed faster than the pause: one query, trimmed.
    typeInto(sheet->searchField(), QStringLiteral("  ana  "));
    ASSERT_TRUE(waitUntil([&] { return server.callCount(kPickerList) == 2; }));
    // Runs the event loop for longer than the pauses set in the fixture, so a late extra query
    // would be counted by now.
    waitUntil([] { return false; }, 250);
    EXPECT_EQ(server.callCount(kPickerList), 2);
    EXPECT_EQ(server.lastCall(kPickerList).as<::customer::ListCustomersRequest>().search(), "ana");
    // The clear button asks for the empty text at once (its entry is still held? no: a new one).
    sheet->searchField()->clearAction()->trigger();
    EXPECT_EQ(sheet->query(), QString());

    ASSERT_TRUE(waitUntil([&] { return sheet->shownBody() == SearchSheet::Body::List; }));
    // visualRect is in viewport coordinates, so the click has to go to the viewport and not to the
    // view around it. Row 1 is the second customer of the reply, c2.
    pickerClick(sheet->listView()->viewport(), sheet->listView()->visualRect(sheet->model()->index(1)).center());
    ASSERT_TRUE(waitUntil([&] { return chosen.has_value(); }));
    EXPECT_EQ(chosen->id, QStringLiteral("c2"));
}

TEST_F(PickerFieldsTest, CustomerPickerShowsFailuresAndEmptyAnswers) {
    server.on(kPickerList, Reply::status(14, "down"));
    auto* field = new CustomerPickerField(c, QStringLiteral("org-1"), std::nullopt, &window);
    layout->addWidget(field);
    showWindow();
    startDetached(field->open());
    CustomerSearchSheet* sheet = openedSheet<CustomerSearchSheet>(&window);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return sheet->shownBody() == SearchSheet::Body::Message; }));
    // The server's own text, "down", is not shown; status 14 has a fixed message, here behind the
    // sheet's prefix.
    EXPECT_EQ(sheet->messageText(), QStringLiteral("Error al cargar clientes: No se pudo conectar con el servidor."));

    ::customer::ListCustomersResponse none;
    server.on(kPickerList, Reply::message(none));
    // A failed load does not end the sheet's work: the next search asks the server again and
    // replaces the error.
    typeInto(sheet->searchField(), QStringLiteral("zz"));
    ASSERT_TRUE(waitUntil([&] { return sheet->messageText() == QStringLiteral("Sin resultados"); }));
    // The server's answer stays empty and only the query changes: a search without hits reads "Sin
    // resultados", an empty list without a search "Sin clientes".
    sheet->searchField()->clearAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return sheet->messageText() == QStringLiteral("Sin clientes"); }));
    sheet->reject();

    // With a customer chosen, the clear button reports it and opens nothing.
    int cleared = 0;
    QObject::connect(field, &CustomerPickerField::cleared, [&] { ++cleared; });
    field->setCustomer(CustomerEntity{.id = QStringLiteral("c9"), .name = QStringLiteral("Ana")});
    // The box shows the customer's name alone, without the rut.
    EXPECT_EQ(field->box()->text(), QStringLiteral("Ana"));
    field->box()->clearAction()->trigger();
    EXPECT_EQ(cleared, 1);
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(field->openSheet(), nullptr);
}

TEST_F(PickerFieldsTest, ProductPickerListsLocalProductsWithoutTheExcludedOnes) {
    run(db().dao<ProductsDao>().upsertAll({pickerProduct(QStringLiteral("p1"), QStringLiteral("Queso Gauda")),
                                           pickerProduct(QStringLiteral("p2"), QStringLiteral("Queso Mantecoso")),
                                           pickerProduct(QStringLiteral("p3"), QStringLiteral("Pack Quesos"), true),
                                           pickerProduct(QStringLiteral("p4"), QStringLiteral("Pan Amasado"))}));
    struct Case {
        const char* what;
        QSet<QString> exclude;
        bool noPacks;
        const char* typed;
        QStringList names;
        const char* message;
    };
    // Names come sorted, not in the order of insertion. "Pack Quesos" matches queso, so its
    // absence in the second case is down to noPacks. With nothing left to show, the message
    // depends on the query: "Sin resultados" after typing, "Sin productos" without, even though
    // the table does have products.
    const Case cases[] = {
        {"everything", {}, false, "", {"Pack Quesos", "Pan Amasado", "Queso Gauda", "Queso Mantecoso"}, ""},
        {"no packs even when they match", {}, true, "queso", {"Queso Gauda", "Queso Mantecoso"}, ""},
        {"every match excluded", {QStringLiteral("p1"), QStringLiteral("p2")}, true, "queso", {}, "Sin resultados"},
        {"all excluded, empty query", {"p1", "p2", "p3", "p4"}, false, "", {}, "Sin productos"},
    };
    showWindow();
    for (const Case& k : cases) {
        // The returned task ends when the sheet closes and then holds the choice. It is kept here
        // and run to its end after the checks.
        auto picking = openProductPicker(&window, c, QStringLiteral("org-1"), k.exclude, k.noPacks);
        ProductSearchSheet* sheet = openedSheet<ProductSearchSheet>(&window);
        ASSERT_NE(sheet, nullptr) << k.what;
        // Opening already loads the empty query, so that case skips the typing. For the others the
        // first load has to end, and then query() has to catch up with the text, which happens
        // after the pause. Without that second wait the checks below could read the rows of the
        // empty query.
        if (*k.typed) {
            ASSERT_TRUE(waitUntil([&] { return sheet->shownBody() != SearchSheet::Body::Loading; }));
            typeInto(sheet->searchField(), QString::fromUtf8(k.typed));
            ASSERT_TRUE(waitUntil([&] { return sheet->query() == QString::fromUtf8(k.typed); })) << k.what;
        }
        ASSERT_TRUE(waitUntil([&] { return sheet->shownBody() != SearchSheet::Body::Loading; })) << k.what;
        QStringList names;
        if (sheet->shownBody() == SearchSheet::Body::List) {
            for (int i = 0; i < sheet->model()->rowCount(); ++i) names << sheet->model()->rowAt(i).title;
        }
        EXPECT_EQ(names, k.names) << k.what;
        EXPECT_EQ(sheet->messageText(), QString::fromUtf8(k.message)) << k.what;
        if (!names.isEmpty()) { EXPECT_EQ(sheet->model()->rowAt(0).subtitle.left(5), QStringLiteral("SKU-p")); }
        // Becomes null if the sheet is destroyed while the task finishes. The delete below then
        // does nothing; otherwise it frees the sheet before the next case.
        QPointer<ProductSearchSheet> held(sheet);
        pickerKey(sheet, Qt::Key_Escape);
        EXPECT_EQ(run(std::move(picking)), std::nullopt) << k.what;
        delete held.data();  // its deleteLater may not have run yet
    }
    // Prices are held in cents: 119000 is 1190 pesos, shown with a dot for the thousands.
    EXPECT_EQ(productPickerSubtitle(ProductEntity{.sku = QStringLiteral("LAC-001"), .unitPriceCents = 119000}),
              QStringLiteral("LAC-001  ·  $1.190"));
    // A weighed product's price is per kilo, and says so (the purchase picker lists it).
    ProductEntity tomato{.sku = QStringLiteral("VER-010"), .unitPriceCents = 249000};
    // The unit is added after the price, so 249000 with kg reads $2.490/kg.
    tomato.priceUnit = QStringLiteral("kg");
    EXPECT_EQ(productPickerSubtitle(tomato), QStringLiteral("VER-010  ·  $2.490/kg"));
}

TEST_F(PickerFieldsTest, AListLongerThanItsFirstPageEndsWhole) {
    QList<ProductsCompanion> many;
    for (int i = 0; i < 130; ++i) {
        // Padding to three digits makes the order by name the same as the order by number. Without
        // it "Producto 10" would sort before "Producto 2" and the expected list below would be
        // wrong.
        many.append(pickerProduct(QStringLiteral("p%1").arg(i, 3, 10, QLatin1Char('0')),
                                  QStringLiteral("Producto %1").arg(i, 3, 10, QLatin1Char('0')), i % 50 == 7));
    }
    run(db().dao<ProductsDao>().upsertAll(many));
    showWindow();
    // Excluded: one product of the first page, one beyond it, and the packs (7, 57, 107).
    auto picking = openProductPicker(&window, c, QStringLiteral("org-1"), {QStringLiteral("p005"), QStringLiteral("p100")}, true);
    ProductSearchSheet* sheet = openedSheet<ProductSearchSheet>(&window);
    ASSERT_NE(sheet, nullptr);
    // 130 products less 3 packs and 2 excluded ones leave 125. The wait is on the count and not on
    // the list being visible, since the first page can show before the rest is there.
    ASSERT_TRUE(waitUntil([&] { return sheet->shownCount() == 125; }));
    QStringList names;
    for (int i = 0; i < sheet->model()->rowCount(); ++i) names << sheet->model()->rowAt(i).title;
    QStringList expected;
    for (int i = 0; i < 130; ++i) {
        if (i == 5 || i == 100 || i % 50 == 7) continue;
        expected << QStringLiteral("Producto %1").arg(i, 3, 10, QLatin1Char('0'));
    }
    // Comparing all the names in order also catches a row lost or repeated where two pages meet.
    EXPECT_EQ(names, expected);
    QPointer<ProductSearchSheet> held(sheet);
    // The first Down lands on the first row and does not step past it, so Return picks p000.
    pickerKey(sheet->searchField(), Qt::Key_Down);
    pickerKey(sheet->searchField(), Qt::Key_Return);
    const std::optional<ProductEntity> chosen = run(std::move(picking));
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->id, QStringLiteral("p000"));
    delete held.data();
}

TEST_F(PickerFieldsTest, ProductRowsTakeTheListsWidthOnEveryLaterSearch) {
    QList<ProductsCompanion> rows;
    const QStringList names{"Queso Gauda", "Queso Mantecoso", "Queso Chanco", "Queso Cabra", "Queso Azul",
                            "Leche Entera", "Leche Descremada", "Leche Chocolate", "Pan Amasado"};
    for (int i = 0; i < names.size(); ++i) rows.append(pickerProduct(QStringLiteral("p%1").arg(i), names[i]));
    run(db().dao<ProductsDao>().upsertAll(rows));
    showWindow();
    auto picking = openProductPicker(&window, c, QStringLiteral("org-1"));
    ProductSearchSheet* sheet = openedSheet<ProductSearchSheet>(&window);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return sheet->shownBody() == SearchSheet::Body::List; }));
    // The hits follow from the names above: one with Amasado, three with Leche, five with Queso.
    const struct {
        const char* typed;
        int hits;
    } cases[] = {{"amasado", 1}, {"leche", 3}, {"queso", 5}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.typed);
        // A search with no hit first: the list is off the stack while the next one loads.
        sheet->searchField()->clear();
        typeInto(sheet->searchField(), QStringLiteral("zzz"));
        ASSERT_TRUE(waitUntil([&] { return sheet->messageText() == QStringLiteral("Sin resultados"); }));
        sheet->searchField()->clear();
        typeInto(sheet->searchField(), QString::fromUtf8(k.typed));
        // Needs both conditions: the list must be back in place of the message and hold this
        // search's number of rows.
        ASSERT_TRUE(waitUntil([&] {
            return sheet->shownBody() == SearchSheet::Body::List && sheet->shownCount() == k.hits;
        }));
        QListView* list = sheet->listView();
        // Rows as wide as the list, not what it once was.
        const auto rowsFit = [&] {
            for (int row = 0; row < k.hits; ++row) {
                if (list->visualRect(sheet->model()->index(row)).width() != list->viewport()->width()) return false;
            }
            return true;
        };
        // Polled, since the view may lay out its rows some time after they arrive. If it fails,
        // both widths are printed.
        EXPECT_TRUE(waitUntil(rowsFit, 1000)) << list->visualRect(sheet->model()->index(0)).width() << " in "
                                              << list->viewport()->width();
        // Rows as wide as a collapsed list would pass the check above, so the list itself must
        // have a real width.
        EXPECT_GT(list->viewport()->width(), 300);
    }
    QPointer<ProductSearchSheet> held(sheet);
    pickerKey(sheet, Qt::Key_Escape);
    EXPECT_EQ(run(std::move(picking)), std::nullopt);
    delete held.data();
}

TEST_F(PickerFieldsTest, ProductPickerFieldByKeyboard) {
    run(db().dao<ProductsDao>().upsertAll({pickerProduct(QStringLiteral("p1"), QStringLiteral("Queso Gauda")),
                                           pickerProduct(QStringLiteral("p2"), QStringLiteral("Leche Entera"))}));
    auto* field = new ProductPickerField(c, QStringLiteral("org-1"), std::nullopt, {}, true, &window);
    layout->addWidget(field);
    std::optional<ProductEntity> chosen;
    QObject::connect(field, &ProductPickerField::selected, [&](const ProductEntity& p) { chosen = p; });
    showWindow();
    // Down opens the sheet too, besides the click and the Return used in the tests above.
    pickerKey(field->box()->box(), Qt::Key_Down);
    ProductSearchSheet* sheet = openedSheet<ProductSearchSheet>(&window);
    ASSERT_NE(sheet, nullptr);
    // The opened sheet has to take the focus into its search field, so that a person can type at
    // once. pickerKey would work without it, which is why it is checked here.
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == sheet->searchField(); }));
    typeInto(sheet->searchField(), QStringLiteral("leche"));
    // The query can change before its rows have arrived, so the list has to be showing as well.
    ASSERT_TRUE(waitUntil([&] { return sheet->query() == QStringLiteral("leche") && sheet->shownBody() == SearchSheet::Body::List; }));
    pickerKey(sheet->searchField(), Qt::Key_Down);
    pickerKey(sheet->searchField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return chosen.has_value(); }));
    EXPECT_EQ(chosen->id, QStringLiteral("p2"));
}

TEST_F(PickerFieldsTest, ScreenshotsOfFieldsAndOpenSheetsInBothThemes) {
    // Has to be registered before anything is drawn, or the icons would be missing from the
    // pictures.
    loadMaterialIconsFont();
    acteco({{QStringLiteral("471100"), QStringLiteral("VENTA AL POR MENOR EN COMERCIOS DE ALIMENTOS")},
            {QStringLiteral("561000"), QStringLiteral("ACTIVIDADES DE RESTAURANTES")}});
    run(db().dao<ProductsDao>().upsertAll({pickerProduct(QStringLiteral("p1"), QStringLiteral("Queso Gauda")),
                                           pickerProduct(QStringLiteral("p2"), QStringLiteral("Leche Entera"))}));
    ::customer::ListCustomersResponse reply;
    *reply.add_customers() = pickerWireCustomer("c1", "76.543.210-3", "Comercial Ana Ltda.", "company", "Ferretería");
    *reply.add_customers() = pickerWireCustomer("c2", "11.111.111-1", "Ana Pérez", "person", "");
    server.on(kPickerList, Reply::message(reply));
    auto& app = *static_cast<QApplication*>(QCoreApplication::instance());
    ThemeModeNotifier& modes = c.read(themeModeProvider);
    // Follows modes for as long as it lives, so it has to outlast the loop and the last setMode.
    ThemeApplier theme(app, modes);
    window.setProperty("pvRole", QStringLiteral("card"));
    // From here on the name hides the fixture's acteco() helper, so the table has to be filled
    // before this line.
    auto* acteco = new ActecoPickerField(c, QStringLiteral("471100 · VENTA AL POR MENOR EN COMERCIOS DE ALIMENTOS"), &window);
    auto* customer = new CustomerPickerField(c, QStringLiteral("org-1"), std::nullopt, &window);
    auto* product = new ProductPickerField(c, QStringLiteral("org-1"), ProductEntity{.name = QStringLiteral("Queso Gauda")},
                                           {}, false, &window);
    layout->addWidget(acteco);
    layout->addWidget(customer);
    layout->addWidget(product);
    layout->addStretch();
    showWindow();
    // The path is relative to the working directory. An existing directory is fine: mkpath just
    // succeeds.
    QDir().mkpath(QStringLiteral("artifacts"));
    for (ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
        run(modes.setMode(mode));
        // Without this wait a picture could show the previous theme's colours under the new
        // suffix.
        ASSERT_TRUE(waitUntil([&] { return theme.current().isDark == (mode == ThemeMode::Dark); }));
        const QString suffix = mode == ThemeMode::Dark ? QStringLiteral("dark") : QStringLiteral("light");
        // Builds names such as picker_fields_light.png. ASSERT_TRUE returns from this lambda only,
        // so a failed save is recorded and the test goes on with the next picture.
        auto save = [&](QWidget* w, const QString& name) {
            const QString path = QFileInfo(QStringLiteral("artifacts/%1_%2.png").arg(name, suffix)).absoluteFilePath();
            ASSERT_TRUE(w->grab().save(path));
            std::cout << "screenshot: " << path.toStdString() << std::endl;
        };
        save(&window, QStringLiteral("picker_fields"));
        startDetached(acteco->open());
        // Held as the base type, so one variable serves all three kinds of sheet.
        SearchSheet* sheet = openedSheet<ActecoSearchSheet>(&window);
        ASSERT_TRUE(sheet && waitUntil([&] { return sheet->shownBody() == SearchSheet::Body::List; }));
        save(sheet, QStringLiteral("acteco_sheet"));
        sheet->reject();
        // Each sheet must be gone before the next is opened, so that two never overlap.
        ASSERT_TRUE(waitUntil([&] { return acteco->openSheet() == nullptr; }));
        startDetached(customer->open());
        sheet = openedSheet<CustomerSearchSheet>(&window);
        ASSERT_TRUE(sheet && waitUntil([&] { return sheet->shownBody() == SearchSheet::Body::List; }));
        save(sheet, QStringLiteral("customer_picker_sheet"));
        sheet->reject();
        ASSERT_TRUE(waitUntil([&] { return customer->openSheet() == nullptr; }));
        auto picking = openProductPicker(&window, c, QStringLiteral("org-1"));
        sheet = openedSheet<ProductSearchSheet>(&window);
        ASSERT_TRUE(sheet && waitUntil([&] { return sheet->shownBody() == SearchSheet::Body::List; }));
        save(sheet, QStringLiteral("product_picker_sheet"));
        QPointer<SearchSheet> held(sheet);
        sheet->reject();
        // Rejecting lets the task end. Its empty result is of no interest here, but it has to
        // finish before the sheet is deleted.
        run(std::move(picking));
        delete held.data();
    }
    // The application object is shared by the tests that run after this one in the process, so the
    // light theme is put back while the applier is still alive to apply it.
    run(modes.setMode(ThemeMode::Light));
}

}  // namespace
