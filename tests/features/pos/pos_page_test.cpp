// The selling page along a cashier's path: scans, typed codes, searches, weighed products, the
// cart keys, undo and void; then how a code is resolved (local tables, scale labels, the server)
// and that codes are resolved one at a time in the order they came.

#include "pos_page_fixture.h"

#include "core/router/app_router.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/shared/search_text_field.h"
#include "features/pos/presentation/widgets/cart_item_row.h"
#include "features/pos/presentation/widgets/pos_search_modal.h"
#include "features/pos/presentation/widgets/weight_input_dialog.h"
#include "product.pb.h"

#include <QPushButton>
#include <QToolButton>

#include <sqlite3.h>

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

namespace palvenor::test {
namespace pos_page_test {

// Tests register their answer under this method name on the fixture's server; handlers that count
// their calls show whether a code got past the local tables.
const std::string kPosPageListProducts = "/product.ProductService/ListProducts";

// Starts from PosFixture::posProductRow and replaces only the name and, if given, the barcode. The
// SKU-<id> codes typed in the tests therefore depend on the SKU that the base row carries.
ProductsCompanion posPageRow(const QString& id, const QString& name, qint64 priceCents,
                             std::optional<QString> barcode = std::nullopt) {
    ProductsCompanion row = PosFixture::posProductRow(id, priceCents);
    row.name = name;
    if (barcode) row.barcode = *barcode;
    return row;
}

::product::ProductItem posPageServerProduct(const std::string& id, const std::string& sku, const std::string& name,
                                            const std::string& barcode = {}) {
    ::product::ProductItem p;
    p.set_id(id);
    p.set_orgid("org-1");
    p.set_sku(sku);
    p.set_name(name);
    // An empty barcode leaves the field unset, so such an item can match a code by its SKU only.
    if (!barcode.empty()) p.set_barcode(barcode);
    // The price is the same for every server item because the tests compare names, quantities and
    // calls, not what these items cost.
    p.set_unitpricecents(250'000);
    p.set_active(true);
    return p;
}

// The page's fixture with a small shop in the local catalogue.
class PosPageWorld : public PosPageFixture {
public:
    // The rows are written before any terminal is registered or page opened, so each test can
    // still choose its own terminal and settings. The mix matters: one product with a barcode, one
    // sold by weight with a PLU, one with a PLU but not sold by weight, and two reachable by SKU
    // or by search.
    explicit PosPageWorld(bool scriptedDialogs = true) : PosPageFixture(scriptedDialogs) {
        ProductsCompanion cheese = posPageRow("queso", "Queso mantecoso", 899'000);
        cheese.saleType = QString("weight");
        cheese.priceUnit = QString("kg");
        cheese.saleUnit = QString("g");
        cheese.stockUnit = QString("g");
        cheese.scalePlu = QString("123");
        ProductsCompanion eggs = posPageRow("huevos", "Huevos docena", 390'000);
        // The eggs have a PLU but are not given a sale type of weight here, which the scale label
        // test needs for its refusal message.
        eggs.scalePlu = QString("456");
        writeProducts({posPageRow("cola", "Bebida cola 1,5 L", 199'000, QString("7801234567890")),
                       posPageRow("pan", "Pan amasado", 150'000), cheese, eggs,
                       posPageRow("leche", "Leche entera 1 L", 110'000)});
    }
};

// Each TEST_F gets a new object and with it its own catalogue, cart and scripted dialogs.
// Registering the terminal is left to the test body, as one test needs it missing.
class PosPageTest : public ::testing::Test, public PosPageWorld {};

// One long sale in which every step builds on the cart left by the one before: cola, pan, leche,
// queso at indexes 0 to 3. Inserting or removing a step shifts the cursor positions and counts
// expected further down.
TEST_F(PosPageTest, ACashierSellsFromTheKeyboardAndTheScanner) {
    registerTerminal();
    openPage();
    waitUntil([&] { return input()->hasFocus(); }, 2000);
    EXPECT_TRUE(input()->hasFocus()) << "the input takes the focus when the page opens";

    scanBurst("7801234567890");
    EXPECT_EQ(cartNames(), QStringList{"Bebida cola 1,5 L x1"}) << "a scanner burst adds the line";
    EXPECT_TRUE(input()->text().isEmpty());
    EXPECT_TRUE(input()->hasFocus()) << "every interaction ends in the empty, focused input";

    typeAndEnter("SKU-pan");
    EXPECT_EQ(cartNames().last(), "Pan amasado x1") << "a SKU typed and Enter";
    EXPECT_FALSE(page->searchTimerRunning()) << "Enter cancels the pending search";

    // The pick has to be queued before typing, since the scripted search takes the front of the
    // queue when it opens and answers with no choice if the queue is empty. The cart shows the
    // picked entity's own name, \"Producto leche\", not the name in the catalogue row.
    fakes.picks.push_back(PosPick(PosFixture::posProduct("leche", 110'000)));
    typeInto(input(), "leche entera");
    // No Enter is pressed, so the search opens only after the typing pause. Waiting for the
    // recorded query first keeps settle from returning before the dialog has been asked for.
    waitUntil([&] { return !fakes.searches.isEmpty(); });
    settle();
    EXPECT_EQ(fakes.searches, QStringList{"leche entera"}) << "two words open the search after the pause";
    EXPECT_EQ(fakes.searchStores, QStringList{"store-1"});
    EXPECT_EQ(cartNames().last(), "Producto leche x1");

    fakes.weights.push_back(1'250);  // 1,25 kg typed with a comma
    typeAndEnter("SKU-queso");
    // The dash means the dialog was given no current weight, because the cheese has no line yet.
    EXPECT_EQ(fakes.weightAsks, QStringList{"queso:-"});
    ASSERT_EQ(cart().state().items.size(), 4);
    EXPECT_EQ(cart().state().items.last().weightMilli, 1'250);
    // 1.250 kg at 899,000 cents per kilo is 1,123,750 cents; the expected 1,123,700 is a whole
    // number of pesos, with the half peso dropped.
    EXPECT_EQ(cart().state().items.last().grossCents(), 1'123'700) << "1,25 kg at $8.990";

    // The cursor rests on the weighed line: + does nothing there and is not typed.
    cartKey(Qt::Key_Plus, Qt::NoModifier, "+");
    EXPECT_TRUE(input()->text().isEmpty());
    EXPECT_EQ(cart().state().items.last().weightMilli, 1'250);
    // Answers the dialog that * opens. The 500 replaces the line's 1,250 and is not added to it.
    fakes.weights.push_back(500);
    cartKey(Qt::Key_Asterisk, Qt::NoModifier, "*");
    settle();
    EXPECT_EQ(fakes.weightAsks.size(), 2);
    EXPECT_EQ(fakes.weightAsks.value(1), "queso:1250") << "* reopens the weight with the line's quantity";
    EXPECT_EQ(cart().state().items.last().weightMilli, 500);
    EXPECT_TRUE(input()->text().isEmpty()) << "* is not typed into the empty input";

    // The cursor starts on index 3, the weighed line, so two steps up reach index 1, the pan.
    cartKey(Qt::Key_Up);
    cartKey(Qt::Key_Up);
    EXPECT_EQ(page->cartPanel()->cursorIndex(), 1) << "two lines up from the last";
    cartKey(Qt::Key_Plus, Qt::ShiftModifier, "+");
    // cartKey handles pending events but does not settle, so the changed quantity has to be waited
    // for before it is checked.
    waitUntil([&] { return cart().state().items[1].quantity == 2; });
    EXPECT_EQ(cart().state().items[1].quantity, 2);
    cartKey(Qt::Key_Minus, Qt::NoModifier, "-");
    waitUntil([&] { return cart().state().items[1].quantity == 1; });
    EXPECT_EQ(cartNames().value(1), "Pan amasado x1");

    cartKey(Qt::Key_Delete);
    // The removal and its message are waited for separately, so the checks below don't depend on
    // which comes first.
    waitUntil([&] { return cart().state().items.size() == 3; });
    waitUntil([&] { return !page->snackBar()->message().isEmpty(); });
    EXPECT_EQ(page->snackBar()->message(), "Pan amasado quitado (Ctrl+Z deshace)");
    ASSERT_NE(page->snackBar()->actionButton(), nullptr);
    EXPECT_EQ(page->snackBar()->actionButton()->text(), "Deshacer");
    // With the pan gone the lines are cola, leche and queso, so index 1 now marks the leche.
    EXPECT_EQ(page->cartPanel()->cursorIndex(), 1) << "the line that took its place is marked";
    // The text is the control character that Ctrl+Z produces on a keyboard; the key must act as
    // undo and not end up in the input.
    cartKey(Qt::Key_Z, Qt::ControlModifier, "\x1a");
    waitUntil([&] { return cart().state().items.size() == 4; });
    EXPECT_EQ(cartNames().value(1), "Pan amasado x1") << "Ctrl+Z puts it back where it was";
    EXPECT_TRUE(page->snackBar()->message().isEmpty());

    cartKey(Qt::Key_Delete, Qt::ControlModifier);
    // The fixture scripts only the weight, hours, search and checkout dialogs, so this question is
    // the real dialog and has to be clicked.
    auto* question = findVisible<ConfirmDialog>();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->messageText(), "Se quitarán los 4 productos del carrito y la venta quedará vacía.");
    EXPECT_EQ(question->cancelButton()->text(), "Volver");
    question->confirmButton()->click();
    waitUntil([&] { return cart().state().items.isEmpty(); });
    EXPECT_TRUE(cart().state().items.isEmpty());
    EXPECT_TRUE(activeSaleRows().isEmpty()) << "the open sale row was voided";
    EXPECT_TRUE(page->cartPanel()->showsEmptyState());
}

TEST_F(PosPageTest, TypingOpensTheSearchOnlyForWords) {
    registerTerminal();
    openPage();
    // Pairs a typed text with the query expected from the pause alone. Digits only, a single
    // letter and blanks open nothing; two letters do, and so does \"12 3\", where the blank
    // between digits makes it more than a code.
    struct Case {
        const char* typed;
        std::optional<QString> searched;
    } cases[] = {{"7802", std::nullopt}, {"a", std::nullopt}, {"ab", "ab"}, {"12 3", "12 3"}, {"  ", std::nullopt}};
    // Inside this loop c is the case and hides the fixture's container of the same name.
    for (const Case& c : cases) {
        fakes.searches.clear();
        typeInto(input(), QString::fromLatin1(c.typed));
        // The condition is never true, so this is a fixed wait that keeps events running. A search
        // that must not open gives nothing to wait for, so the time has to be longer than the
        // page's typing pause.
        waitUntil([] { return false; }, 550);
        settle();
        EXPECT_EQ(fakes.searches, c.searched ? QStringList{*c.searched} : QStringList{}) << c.typed;
        page->resetInput();
    }
    // Digits wait for Enter and are then resolved as a code (here: unknown, so the search opens).
    server.on(kPosPageListProducts, [](const ReceivedCall&) { return Reply::message(::product::ListProductsResponse{}); });
    fakes.searches.clear();
    typeAndEnter("7802");
    // No pick is queued, so the scripted search answers as if it had been closed without a choice.
    EXPECT_EQ(fakes.searches, QStringList{"7802"});
    EXPECT_TRUE(input()->text().isEmpty()) << "closing the search without a choice clears the input";

    // Enter with only blanks opens the checkout, as an empty input does; not with an empty cart.
    typeAndEnter("   ");
    EXPECT_TRUE(fakes.checkouts.isEmpty()) << "nothing to charge";
    // The pan gives the cart something to charge, the one difference from the blank Enter above
    // that opened nothing.
    typeAndEnter("SKU-pan");
    typeAndEnter("   ");
    EXPECT_TRUE(waitUntil([&] { return fakes.checkouts.size() == 1; }));
}

// Covers when a code goes to the server and what its answer leads to. Only a single product whose
// SKU or barcode equals the code is sold at once; a match by name, several exact matches or an
// error open the search with the code instead.
TEST(PosPageCodes, CodesTheShopDoesNotKnowAreAskedOfTheServer) {
    struct Case {
        const char* what;
        std::vector<::product::ProductItem> answer;
        int status;  // 0: the answer above
        const char* sells;
        // False registers the terminal with an empty store id. SKU-pan then comes from the server
        // even though the local catalogue has a row for it.
        bool withShop;
        QString code;
        QStringList lines;    // the cart afterwards
        QStringList searched; // what the search dialog opened with
        // Zero is as much a result as one: a code found locally, or a shop that sells only
        // services, must not cause a lookup.
        int calls;            // server lookups
    } cases[] = {
        {"one product by SKU", {posPageServerProduct("srv", "SRV-1", "Vino tinto")}, 0, "products", true, "SRV-1",
         {"Vino tinto x1"}, {}, 1},
        {"one product by barcode", {posPageServerProduct("srv", "X", "Vino tinto", "7790001")}, 0, "products", true,
         "7790001", {"Vino tinto x1"}, {}, 1},
        {"one product whose name only matches", {posPageServerProduct("srv", "X", "SRV-1")}, 0, "products", true,
         "SRV-1", {}, {"SRV-1"}, 1},
        {"two exact products", {posPageServerProduct("a", "SRV-1", "A"), posPageServerProduct("b", "SRV-1", "B")}, 0,
         "products", true, "SRV-1", {}, {"SRV-1"}, 1},
        {"the server is down", {}, 14, "products", true, "SRV-1", {}, {"SRV-1"}, 1},
        {"an organisation that sells services only", {posPageServerProduct("srv", "SRV-1", "Vino")}, 0, "services",
         true, "SRV-1", {}, {"SRV-1"}, 0},
        {"a terminal without a shop skips the local tables", {posPageServerProduct("srv", "SKU-pan", "Pan del server")},
         0, "products", false, "SKU-pan", {"Pan del server x1"}, {}, 1},
        {"a local SKU never reaches the server", {}, 0, "products", true, "SKU-pan", {"Pan amasado x1"}, {}, 0},
    };
    for (const Case& c : cases) {
        // A new world for each case, because the settings, the terminal and the cart must not
        // carry over to the next one.
        PosPageWorld fx;
        fx.setLayout("cafe", QString::fromLatin1(c.sells));
        fx.registerTerminal(c.withShop ? QStringLiteral("store-1") : QString());
        // The handler shares ownership of the counter, so it stays valid as long as the server
        // keeps the handler, and being atomic it can be raised from whichever thread runs it.
        auto calls = std::make_shared<std::atomic<int>>(0);
        const auto answer = c.answer;
        const int status = c.status;
        fx.server.on(kPosPageListProducts, [calls, answer, status](const ReceivedCall& call) {
            ++*calls;
            const auto request = call.as<::product::ListProductsRequest>();
            EXPECT_EQ(request.pagesize(), 5);
            // The case uses 14, the gRPC status for an unavailable service. The cashier gets the
            // search dialog, just as for a code the server doesn't know.
            if (status != 0) return Reply::status(status, "no disponible");
            ::product::ListProductsResponse r;
            for (const auto& p : answer) *r.add_products() = p;
            return Reply::message(r);
        });
        fx.openPage();
        // What the organisation sells decides whether the server may be asked, so the setting has
        // to be loaded before the code is typed.
        waitUntil([&] { return fx.c.read(orgSellsProvider).state().hasValue(); });
        fx.typeAndEnter(c.code);
        EXPECT_EQ(fx.cartNames(), c.lines) << c.what;
        EXPECT_EQ(fx.fakes.searches, c.searched) << c.what;
        EXPECT_EQ(calls->load(), c.calls) << c.what;
        EXPECT_TRUE(fx.input()->text().isEmpty()) << c.what;
    }
}

TEST_F(PosPageTest, ScaleLabelsAreSoldOrExplainedWithoutAskingTheServer) {
    setLayout("cafe");
    registerTerminal();
    auto calls = std::make_shared<std::atomic<int>>(0);
    server.on(kPosPageListProducts, [calls](const ReceivedCall&) {
        ++*calls;
        return Reply::message(::product::ListProductsResponse{});
    });
    openPage();
    // The label's last five digits before the check digit are read according to this setting,
    // \"weight\" here, so it must have arrived before the first label.
    waitUntil([&] { return c.read(scaleEncodingProvider).state().hasValue(); });
    struct Case {
        // 2000123012506 splits into 2, 0, 00123, 01250 and 6: PLU 123 despite the leading zeros,
        // and 1,250 g, which the cart holds as 1250 thousandths of a kilo.
        const char* label;  // 2, a digit, PLU (5), grams (5), check digit
        QString message;
        // The cart is kept between cases, so the two refused labels must leave the first label's
        // line exactly as it was.
        QStringList lines;
    } cases[] = {
        {"2000123012506", "", {"Queso mantecoso 1250m"}},
        {"2099999012505", "Etiqueta de balanza: ningún producto con el PLU 99999", {"Queso mantecoso 1250m"}},
        {"2000456012501", "Etiqueta de balanza: «Huevos docena» no se vende por peso", {"Queso mantecoso 1250m"}},
    };
    for (const Case& c : cases) {
        typeAndEnter(QString::fromLatin1(c.label));
        // An empty message means that the snack bar is not checked for that label.
        if (!c.message.isEmpty()) { EXPECT_EQ(page->snackBar()->message(), c.message) << c.label; }
        EXPECT_EQ(cartNames(), c.lines) << c.label;
        EXPECT_TRUE(input()->text().isEmpty()) << c.label;
    }
    EXPECT_TRUE(fakes.weightAsks.isEmpty()) << "a label carries its weight: no dialog";
    EXPECT_EQ(calls->load(), 0) << "a scale label never reaches the server";
}

TEST_F(PosPageTest, AScanDuringAServerLookupWaitsItsTurn) {
    setLayout("cafe");
    registerTerminal();
    server.on(kPosPageListProducts, [](const ReceivedCall&) {
        ::product::ListProductsResponse r;
        *r.add_products() = posPageServerProduct("srv", "SRV-1", "Vino tinto");
        // The delay keeps the first lookup open long enough for the next scan to arrive while it
        // is still running.
        return Reply::message(r).after(std::chrono::milliseconds(400));
    });
    openPage();
    // typeAndEnter would settle and so wait for the lookup to end; typing and pressing Enter
    // separately leaves it under way.
    typeInto(input(), "SRV-1");
    pressEnter(input());
    // While the server thinks, the scanner reads two more codes (one of them the same again).
    scanBurst("7801234567890");
    typeInto(input(), "SRV-1");
    pressEnter(input());
    settle();
    // Vino comes first although the cola needed no server, so the cola did wait. The repeated code
    // raises the quantity of the existing line and does not add a third.
    EXPECT_EQ(cartNames(), (QStringList{"Vino tinto x2", "Bebida cola 1,5 L x1"}))
        << "codes are resolved in the order they came, none lost or doubled";
    const auto rows = activeSaleRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(lineRows(rows[0].id).size(), 2);
}

// Another program holds the file's write lock past the busy wait while a code is scanned: the
// code is neither added nor dropped in silence. It stays in the input, selected, under the
// message saying why, so the next scan replaces it.
TEST_F(PosPageTest, ACodeThatCouldNotBeAddedStaysSelectedUnderTheMessage) {
    registerTerminal();
    openPage();
    // The page's opening work must be finished before the lock is taken, or it could meet the lock
    // in place of the scanned code.
    settle();
    sqlite3* outside = nullptr;
    ASSERT_EQ(sqlite3_open(db().path().toUtf8().constData(), &outside), SQLITE_OK);
    // IMMEDIATE takes the write lock at once and not at the first write, so the lock is already
    // held when the code is scanned.
    ASSERT_EQ(sqlite3_exec(outside, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    scanBurst("7801234567890");
    EXPECT_TRUE(cartNames().isEmpty());
    EXPECT_EQ(page->lastMessage(),
              "No se pudo agregar el producto: la base de datos local estaba ocupada. Intenta de nuevo.");
    EXPECT_EQ(page->snackBar()->message(), page->lastMessage());
    EXPECT_EQ(input()->text(), "7801234567890");
    EXPECT_EQ(input()->selectedText(), "7801234567890");
    EXPECT_TRUE(input()->hasFocus());

    // Nothing was written in this transaction; ending it just releases the lock so that the next
    // product can be added.
    ASSERT_EQ(sqlite3_exec(outside, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(outside);
    typeAndEnter("SKU-pan");
    EXPECT_EQ(cartNames(), QStringList{"Pan amasado x1"}) << "the next code replaced the kept one";
    EXPECT_TRUE(input()->text().isEmpty());
}

// Runs the page with the program's own weight and search dialogs. The scripted queues in fakes are
// not connected here, so a test has to find each dialog and answer it through its widgets.
class PosPageRealDialogsTest : public ::testing::Test, public PosPageWorld {
public:
    PosPageRealDialogsTest() : PosPageWorld(false) {}
    // A cheese sold by the kilo, typed in kilos, on a registered terminal.
    void writeGouda() {
        // Unlike the shop's other cheese its sale unit is the kilo, so the number typed in the
        // dialog is in kilos: \"1,25\" becomes 1250 thousandths.
        ProductsCompanion gouda = posPageRow("gouda", "Queso gouda", 1'000'000);
        gouda.saleType = QString("weight");
        gouda.priceUnit = QString("kg");
        gouda.saleUnit = QString("kg");
        gouda.stockUnit = QString("g");
        // The gouda joins the shop's products and does not replace them; the search for the leche
        // below relies on that.
        writeProducts({gouda});
        registerTerminal();
    }
};

TEST_F(PosPageRealDialogsTest, AWeightTypedWithACommaAndASearchHitPickedWithTheArrows) {
    writeGouda();
    openPage();

    typeInto(input(), "SKU-gouda");
    // Enter is pressed without settling, since the code is not finished until the weight dialog
    // has been answered. settle comes after that answer.
    pressEnter(input());
    auto* weigh = findVisible<WeightInputDialog>();
    ASSERT_NE(weigh, nullptr);
    typeInto(weigh->field(), "1,25");
    pressEnter(weigh->field());
    settle();
    ASSERT_EQ(cart().state().items.size(), 1);
    EXPECT_EQ(cart().state().items[0].weightMilli, 1'250) << "1,25 kg";
    EXPECT_EQ(cart().state().items[0].grossCents(), 1'250'000);
    EXPECT_TRUE(input()->text().isEmpty());

    typeInto(input(), "leche entera");
    auto* sheet = findVisible<PosSearchModal>();
    ASSERT_NE(sheet, nullptr);
    // The dialog is visible before its results are in, so an arrow key sent too early would find
    // no hit to mark.
    waitUntil([&] { return !sheet->isSearching() && !sheet->hits().isEmpty(); });
    ASSERT_EQ(sheet->hits().size(), 1);
    // The first Down moves from the search field's text to the first hit, index 0, and Enter then
    // picks the marked hit.
    sendKey(sheet->searchField(), Qt::Key_Down);
    EXPECT_EQ(sheet->highlighted(), 0);
    pressEnter(sheet->searchField());
    settle();
    ASSERT_EQ(cart().state().items.size(), 2);
    EXPECT_EQ(cart().state().items[1].product->id, "leche");
    EXPECT_TRUE(input()->text().isEmpty());
}

// A weighed line reopened for editing shows its quantity as the cart does, with a decimal comma,
// and confirming it unchanged keeps the same weight.
TEST_F(PosPageRealDialogsTest, AWeighedLineReopensWithTheCartsDecimalComma) {
    writeGouda();
    openPage(1366, 768);

    typeInto(input(), "SKU-gouda");
    pressEnter(input());
    auto* weigh = findVisible<WeightInputDialog>();
    ASSERT_NE(weigh, nullptr);
    typeInto(weigh->field(), "0,735");
    pressEnter(weigh->field());
    settle();
    ASSERT_EQ(cart().state().items.size(), 1);
    ASSERT_EQ(cart().state().items[0].weightMilli, 735);
    // The first dialog must be gone before the line is reopened, or the next search for a visible
    // dialog could find the old one. The zero keeps each look from waiting by itself.
    waitUntil([&] { return findVisible<WeightInputDialog>(nullptr, 0) == nullptr; }, 2000);

    const QList<CartItemRow*> rows = page->cartPanel()->rows();
    ASSERT_EQ(rows.size(), 1);
    QToolButton* badge = rows[0]->badgeButton();
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(cart().state().items[0].quantityLabel(), QStringLiteral("0,735 kg")) << "what the row shows";
    mouseClickAt(badge, badge->rect().center());
    auto* again = findVisible<WeightInputDialog>();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->field()->text(), QStringLiteral("0,735"));
    // The whole text is selected, so a cashier can type a new weight straight over the old one.
    EXPECT_EQ(again->field()->selectedText(), QStringLiteral("0,735"));
    pressEnter(again->field());
    settle();
    // 735 thousandths are shown as \"0,735\" and read back as 735, so the way through the text
    // loses nothing.
    EXPECT_EQ(cart().state().items[0].weightMilli, 735);
}

// The till is left for the start page by its bar's back button or Alt+Left, without a question:
// the cart stays for the return.
TEST_F(PosPageTest, TheBackButtonAndAltLeftLeaveForTheStartPageKeepingTheCart) {
    registerTerminal();
    openPage();
    typeAndEnter(QStringLiteral("7801234567890"));
    // Taken before leaving, so the cart can be compared with it after each way out.
    const QStringList sale = cartNames();
    ASSERT_EQ(sale.size(), 1);
    AppRouter& router = c.read(routerProvider);
    auto* back = page->findChild<QToolButton*>(QStringLiteral("posBackButton"));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->isVisible());
    struct Way {
        const char* name;
        std::function<void()> use;
    };
    const Way ways[] = {
        {"back button", [&] { mouseClickAt(back, back->rect().center()); }},
        {"Alt+Left", [&] { cartKey(Qt::Key_Left, Qt::AltModifier); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        // openPage builds the page directly and not through the router, so the location is set by
        // hand. It is set again for the second way, as the first one ends at /home.
        router.go(QStringLiteral("/pos"));
        ASSERT_EQ(router.currentLocation(), QStringLiteral("/pos"));
        way.use();
        EXPECT_TRUE(waitUntil([&] { return router.currentLocation() == QStringLiteral("/home"); }, 2000))
            << router.currentLocation().toStdString();
        // A dialog could still appear shortly after the change of page, so it is given 50 ms
        // before its absence counts.
        EXPECT_EQ(findVisible<ConfirmDialog>(nullptr, 50), nullptr);
        EXPECT_EQ(cartNames(), sale);
    }
}

TEST_F(PosPageTest, WithoutATerminalRecordTheCartIsNotStarted) {
    // With the last argument false openPage does not wait for the cart's start, which never comes
    // here and would use up the full five seconds.
    openPage(1200, 800, false);
    waitUntil([] { return false; }, 100);
    EXPECT_FALSE(page->initStarted());
    // The cart object exists even so, but it has no device id because no terminal record supplied
    // one.
    EXPECT_EQ(cart().deviceId(), "");
}

}  // namespace
}  // namespace palvenor::test
