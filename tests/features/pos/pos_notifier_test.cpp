// The cart's operations against a real database file: every change written through (sale,
// lines, totals, applied promotions), the order of overlapping operations, and the opening of
// the cart over a sale left open.

#include "pos_test_fixture.h"

#include "database/daos/cash_sessions_dao.h"
#include "features/pos/data/datasources/active_sale_local_datasource.h"
#include "support/held_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>


namespace pos_notifier_test {
using namespace palvenor;
using namespace palvenor::test;

// Runs the cart notifier against a real database file and compares what it shows with what was
// stored. A test builds a cart from the fixture's container, waits for its start, issues
// operations as coroutine tasks that it runs to their end, then reads the sale, line and promotion
// rows back. The scripted promotions, SQLite triggers and a held writer let a test change prices,
// refuse inserts or stall a write midway. The cart's in-memory state and the database rows are the
// two sides compared, joined by the open sale's id and the line row ids.
class PosNotifierTest : public ::testing::Test {
protected:
    // Waits for init to end, so the open sale, if there is one, is already restored when the test
    // issues its first operation. A test that needs the start still running calls readPosNotifier
    // and init itself.
    std::shared_ptr<PosNotifier> openCart() {
        auto cart = readPosNotifier(fx.c);
        run(cart->init(PosFixture::kPosDevice, PosFixture::kPosStore));
        return cart;
    }
    // The stored lines in cart order must be the state's lines, row for row.
    void expectStoredMatchesState(const PosNotifier& cart) {
        // An ASSERT that fails here leaves this helper alone; the calling test goes on with its
        // next statement.
        const PosState& s = cart.state();
        ASSERT_TRUE(s.activeSaleId.has_value());
        const auto rows = fx.lineRows(*s.activeSaleId);
        ASSERT_EQ(rows.size(), s.items.size());
        // Rows are paired with the state by row id, so the order in which lineRows returns them
        // does not matter. The equal counts checked above rule out a stored row that the screen
        // lacks. items and itemRowIds are parallel lists: index i of one belongs to index i of the
        // other.
        QHash<QString, LocalSaleItem> byId;
        for (const auto& r : rows) byId.insert(r.id, r);
        for (int i = 0; i < s.items.size(); ++i) {
            ASSERT_TRUE(byId.contains(s.itemRowIds.at(i))) << i;
            const LocalSaleItem& row = byId.value(s.itemRowIds.at(i));
            EXPECT_EQ(row.quantity, s.items.at(i).quantity) << i;
            EXPECT_EQ(row.promoDiscountCents, s.items.at(i).promoDiscountCents) << i;
            // The stored line total is the amount after discounts, not the gross one.
            EXPECT_EQ(row.lineTotalCents, s.items.at(i).subtotalCents()) << i;
        }
        const LocalSale sale = fx.saleRow(*s.activeSaleId);
        // The sale row carries its own copy of the totals, so a line written without rewriting the
        // sale would show up here even when the lines all match.
        EXPECT_EQ(sale.totalCents, s.totalCents());
        EXPECT_EQ(sale.taxCents, s.ivaCents());
        EXPECT_EQ(sale.totalNetCents, s.netoCents());
        EXPECT_EQ(sale.totalExemptCents, s.exentoCents());
    }

    PosFixture fx;
};


TEST_F(PosNotifierTest, UnitAndMeasuredLinesAreWrittenThrough) {
    auto cart = openCart();
    EXPECT_TRUE(fx.saleRows().isEmpty());  // nothing stored before the first line

    const ProductEntity cola = PosFixture::posProduct("cola", 11'900);
    const ProductEntity cheese = PosFixture::posWeighedProduct("queso", 100'000);
    // Two scans of the same unit product share one line with quantity 2, while two weighings of
    // the same cheese stay apart. Six operations therefore give five lines: cola, cheese, cheese,
    // armado, hora.
    run(cart->addProduct(cola));
    run(cart->addProduct(cola));
    // Measures are passed in thousandths: 1,001 is 1.001 kg, and 100,000 cents per kg times 1.001
    // gives the 100,100 cents expected below.
    run(cart->addWeighableProduct(cheese, 1'001));
    run(cart->addWeighableProduct(cheese, 500));
    run(cart->addService(PosFixture::posService("armado", 5'000)));
    // Hours use thousandths too: 2,500 is 2.5 hours, so 1,000,000 cents an hour comes to
    // 2,500,000.
    run(cart->addHourlyService(PosFixture::posService("hora", 1'000'000, true), 2'500));

    const PosState& s = cart->state();
    ASSERT_EQ(s.items.size(), 5);
    EXPECT_EQ(s.items[0].quantity, 2);
    EXPECT_EQ(s.items[1].grossCents(), 100'100);  // 1.001 kg at $1.000
    EXPECT_EQ(s.items[2].grossCents(), 50'000);
    ASSERT_EQ(fx.activeSaleRows().size(), 1);
    expectStoredMatchesState(*cart);

    const auto rows = fx.lineRows(*s.activeSaleId);
    QHash<QString, LocalSaleItem> byId;
    for (const auto& r : rows) byId.insert(r.id, r);
    const LocalSaleItem weighed = byId.value(s.itemRowIds[1]);
    // An exact comparison of doubles: the 1,001 thousandths must come back from the column as the
    // very value of the literal 1.001, with no rounding drift.
    EXPECT_EQ(weighed.weightQty, 1.001);
    EXPECT_EQ(weighed.weightUnit, "kg");
    EXPECT_EQ(weighed.saleUnit, "g");
    const LocalSaleItem hourly = byId.value(s.itemRowIds[4]);
    EXPECT_EQ(hourly.serviceId, "hora");
    EXPECT_EQ(hourly.productId, "");
    // The service's time goes in the same weight columns as the cheese, with the hour as its unit
    // and no sale unit.
    EXPECT_EQ(hourly.weightUnit, "hora");
    EXPECT_EQ(hourly.saleUnit, std::nullopt);
    EXPECT_EQ(hourly.lineTotalCents, 2'500'000);

    const LocalSale sale = fx.saleRow(*s.activeSaleId);
    EXPECT_EQ(sale.deviceId, PosFixture::kPosDevice);
    EXPECT_EQ(sale.storeId, PosFixture::kPosStore);
    EXPECT_EQ(sale.status, "active");
    EXPECT_EQ(sale.syncStatus, "pending");
    // No shift was opened in this test, so the sale is stored without one; opening the cart does
    // not require it.
    EXPECT_EQ(sale.shiftLocalId, std::nullopt);
}

TEST_F(PosNotifierTest, QuantityWeightRemoveAndRestore) {
    auto cart = openCart();
    const ProductEntity cola = PosFixture::posProduct("cola", 1'000);
    // Sharing the id with the unit product makes a lookup by item id ambiguous, which is what the
    // quantity change below has to resolve.
    const ProductEntity cheese = PosFixture::posWeighedProduct("cola", 100'000);  // same id, measured
    run(cart->addProduct(cola));
    run(cart->addWeighableProduct(cheese, 250));

    // Only the unit line answers to the item id.
    run(cart->updateQuantity("cola", 5));
    EXPECT_EQ(cart->state().items[0].quantity, 5);
    EXPECT_EQ(cart->state().items[1].weightMilli, 250);
    run(cart->updateQuantity("nada", 3));  // no unit line: nothing
    EXPECT_EQ(cart->state().items.size(), 2);

    // The cases run in order on the same line, so the one that succeeds comes last: the first four
    // must leave 250 and the fifth sets 750. They cover a zero weight, two indexes outside the
    // cart, and the unit line, which takes no weight.
    struct WeightCase {
        int index;
        qint64 milli;
        qint64 expected;  // measured quantity of line 1 afterwards
    };
    for (const WeightCase& c : {WeightCase{1, 0, 250}, WeightCase{7, 900, 250}, WeightCase{-1, 900, 250},
                                WeightCase{0, 900, 250}, WeightCase{1, 750, 750}}) {
        // value() yields a default-constructed id for index 7 or -1 where at() would assert, so
        // those cases reach updateWeight with an id that no line has.
        run(cart->updateWeight(cart->state().itemRowIds.value(c.index), c.milli));
        EXPECT_EQ(cart->state().items[1].weightMilli, c.expected) << c.index << "/" << c.milli;
        EXPECT_EQ(cart->state().items[0].weightMilli, std::nullopt);
    }
    expectStoredMatchesState(*cart);

    // Copied before the removal, because state() shows the current cart and the line will be gone
    // from it. The copy keeps quantity 5, which the restore must bring back.
    const CartItemEntity removed = cart->state().items[0];
    const QString removedRow = cart->state().itemRowIds[0];
    run(cart->updateQuantity("cola", 0));  // removes the unit line
    ASSERT_EQ(cart->state().items.size(), 1);
    run(cart->removeItem(QStringLiteral("otra-fila")));  // not in the cart: nothing
    EXPECT_EQ(cart->state().items.size(), 1);

    // Index -4 is clamped to 0, and 99 further down to the end of the list.
    run(cart->restoreItem(-4, removed));  // a negative index goes first
    ASSERT_EQ(cart->state().items.size(), 2);
    EXPECT_EQ(cart->state().items[0].quantity, 5);
    EXPECT_NE(cart->state().itemRowIds[0], removedRow);  // a new row
    // The same line is restored a second time and is not merged with the cola already there, so
    // the cart goes from two lines to three.
    run(cart->restoreItem(99, removed));  // past the end appends
    EXPECT_EQ(cart->state().items.size(), 3);
    expectStoredMatchesState(*cart);

    // The last line removed: the sale stays open with zero totals and takes the next line.
    const QString saleId = *cart->state().activeSaleId;
    // Index 0 is read again on each pass, since every removal shifts the remaining lines down.
    for (int i = 0; i < 3; ++i) run(cart->removeItem(cart->state().itemRowIds.value(0)));
    EXPECT_TRUE(cart->state().isEmpty());
    EXPECT_EQ(cart->state().activeSaleId, saleId);
    EXPECT_EQ(fx.saleRow(saleId).totalCents, 0);
    EXPECT_TRUE(fx.lineRows(saleId).isEmpty());
    run(cart->addProduct(cola));
    EXPECT_EQ(cart->state().activeSaleId, saleId);
    // Still one sale row in the whole table: emptying the cart neither closed the sale nor made
    // the next scan open another.
    EXPECT_EQ(fx.saleRows().size(), 1);
}

TEST_F(PosNotifierTest, OverlappingScansKeepEveryUnitInOneSale) {
    // openCart is not used here, because it would wait for init. The scans below have to arrive
    // while the start is still under way.
    auto cart = readPosNotifier(fx.c);
    auto init = cart->init(PosFixture::kPosDevice, PosFixture::kPosStore);
    const ProductEntity cola = PosFixture::posProduct("cola", 1'000);
    const ProductEntity pan = PosFixture::posProduct("pan", 500);
    // Issued back to back, none awaited before the next: each must see what the previous did.
    std::vector<QCoro::Task<void>> scans;
    // QCoro tasks start running when they are created, so these calls overlap with each other and
    // with init. Handled in order of issue they give cola 1, cola 2, pan 1, cola 3, then pan set
    // to 4. The last step finds a pan line only if the scan before it has already taken effect.
    scans.push_back(cart->addProduct(cola));
    scans.push_back(cart->addProduct(cola));
    scans.push_back(cart->addProduct(pan));
    scans.push_back(cart->addProduct(cola));
    scans.push_back(cart->updateQuantity("pan", 4));
    run(std::move(init));
    for (auto& scan : scans) run(std::move(scan));

    const PosState& s = cart->state();
    ASSERT_EQ(s.items.size(), 2);
    EXPECT_EQ(s.items[0].quantity, 3);
    EXPECT_EQ(s.items[1].quantity, 4);
    ASSERT_EQ(fx.saleRows().size(), 1);
    // Counts the rows of every sale, so a line that one scan inserted and another overwrote on
    // screen would be noticed.
    EXPECT_EQ(fx.allLineRows().size(), 2);  // no row the state does not show
    expectStoredMatchesState(*cart);
}

TEST_F(PosNotifierTest, AFailedFirstLineLeavesNoSaleAndLaterOperationsStillRun) {
    auto cart = openCart();
    // The trigger makes SQLite abort any insert of a line while other writes still work. Being
    // TEMP, it belongs to the connection that creates it, so it acts on the cart's writes because
    // they go through that same connection.
    run(fx.db().execute("CREATE TEMP TRIGGER pos_refuse_lines BEFORE INSERT ON local_sale_items "
                        "BEGIN SELECT RAISE(ABORT, 'disco lleno'); END"));
    // Both operations are issued before either is awaited, so the second is waiting behind the
    // first when that one fails. The error must reach the caller of the failed scan and leave the
    // queue running.
    auto failing = cart->addProduct(PosFixture::posProduct("cola", 1'000));
    auto queuedAfter = cart->setCustomer(std::nullopt);
    EXPECT_THROW(run(std::move(failing)), std::exception);
    run(std::move(queuedAfter));
    EXPECT_TRUE(cart->state().isEmpty());
    EXPECT_FALSE(cart->state().activeSaleId.has_value());
    // The sale row is created for the first line, so when the line is refused the sale has to go
    // with it. Otherwise the next opening would restore an empty sale.
    EXPECT_TRUE(fx.saleRows().isEmpty());  // no orphan open sale

    run(fx.db().execute("DROP TRIGGER temp.pos_refuse_lines"));
    run(cart->addProduct(PosFixture::posProduct("cola", 1'000)));
    EXPECT_EQ(fx.saleRows().size(), 1);
    expectStoredMatchesState(*cart);
}

// A scan's line is on screen while its write still waits for the disk; the operation ends only
// with the commit, and a write that fails takes the line back off the screen before it raises.
TEST_F(PosNotifierTest, ALineShowsWhileItsWriteRunsAndAFailedWriteTakesItBack) {
    fx.promotions->promotions = {posPercentOff("p10", 10)};
    auto cart = openCart();
    run(cart->addProduct(PosFixture::posProduct("cola", 10'000)));
    // Records the largest number of lines announced by a change signal. A line that is shown and
    // then taken back is already gone when the operation returns, so the final state alone could
    // not prove it was ever visible.
    int mostLines = 0;
    QObject::connect(cart.get(), &StateHolderBase::changed, cart.get(),
                     [&] { mostLines = std::max(mostLines, int(cart->state().items.size())); });

    auto gate = std::make_shared<WriterGate>();
    auto held = holdWriter(fx.db(), gate, [](db::Db&) {}, std::chrono::seconds(5));
    // The writer must be occupied before the scan is issued; otherwise the scan's write could
    // finish first and nothing would be seen waiting.
    ASSERT_TRUE(waitUntil([&] { return gate->entered.load(); }));
    auto scan = cart->addProduct(PosFixture::posProduct("pan", 5'000));
    const bool shown = waitUntil([&] { return cart->state().items.size() == 2; }, 3000);
    // Lets the held write and the scan finish before the ASSERT below leaves the test, so neither
    // task is still pending when the cart and the database are torn down.
    if (!shown) {
        gate->letGo();
        run(std::move(held));
        run(std::move(scan));
    }
    ASSERT_TRUE(shown) << "the line waits for the write";
    EXPECT_FALSE(gate->released) << "shown only after the held write ended";
    EXPECT_FALSE(scan.isReady()) << "the scan is not over before its write";
    // 10 % of 5,000 cents: the line appears with its promotion already priced, not at full price
    // until the write ends.
    EXPECT_EQ(cart->state().items[1].promoDiscountCents, 500);
    gate->letGo();
    run(std::move(held));
    run(std::move(scan));
    expectStoredMatchesState(*cart);

    // Every later insert of a line fails: the new line is shown, then taken back with its error.
    const PosState before = cart->state();
    run(fx.db().execute("CREATE TEMP TRIGGER pos_refuse_lines BEFORE INSERT ON local_sale_items "
                        "BEGIN SELECT RAISE(ABORT, 'disco lleno'); END"));
    EXPECT_THROW(run(cart->addProduct(PosFixture::posProduct("queso", 8'000))), std::exception);
    // The two stored lines plus the refused queso: it was on screen for a moment before being
    // taken back.
    EXPECT_EQ(mostLines, 3);
    EXPECT_EQ(cart->state().items, before.items);
    EXPECT_EQ(cart->state().itemRowIds, before.itemRowIds);
    EXPECT_EQ(cart->state().promotions, before.promotions);
    expectStoredMatchesState(*cart);

    // The stored promotion rows still match the state: the next change prices from them.
    run(fx.db().execute("DROP TRIGGER temp.pos_refuse_lines"));
    run(cart->updateQuantity("pan", 2));
    expectStoredMatchesState(*cart);
    // One share for cola and one for pan, with none left from the refused queso.
    EXPECT_EQ(fx.promotionLineRows(*cart->state().activeSaleId).size(), 2);
}

TEST_F(PosNotifierTest, PromotionsFollowEveryChangeAndAreStored) {
    fx.promotions->promotions = {posPercentOff("p10", 10)};
    auto cart = openCart();
    run(cart->addProduct(PosFixture::posProduct("cola", 10'000)));
    run(cart->addProduct(PosFixture::posProduct("cola", 10'000)));
    run(cart->addProduct(PosFixture::posProduct("pan", 5'000)));

    const PosState& s = cart->state();
    // 10 % of two colas at 10,000 is 2,000, and of the pan at 5,000 is 500. The gross 25,000 less
    // 2,500 gives the total of 22,500.
    EXPECT_EQ(s.items[0].promoDiscountCents, 2'000);
    EXPECT_EQ(s.items[1].promoDiscountCents, 500);
    ASSERT_EQ(s.promotions.applied.size(), 1);
    EXPECT_EQ(s.totalCents(), 22'500);
    expectStoredMatchesState(*cart);
    EXPECT_EQ(fx.saleRow(*s.activeSaleId).discountCents, 2'500);

    auto stored = fx.promotionRows(*s.activeSaleId);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].promotionId, "p10");
    EXPECT_EQ(stored[0].name, "Promo p10");
    EXPECT_EQ(stored[0].rewardType, "percentage");
    EXPECT_EQ(stored[0].discountCents, 2'500);
    auto shares = fx.promotionLineRows(*s.activeSaleId);
    ASSERT_EQ(shares.size(), 2);
    QHash<QString, qint64> shareByRow;
    // Shares are looked up by the line's row id, the link that ties a stored share to its line.
    for (const auto& sh : shares) shareByRow.insert(sh.saleItemId, sh.discountCents);
    EXPECT_EQ(shareByRow.value(s.itemRowIds[0]), 2'000);
    EXPECT_EQ(shareByRow.value(s.itemRowIds[1]), 500);

    // The stored promotions are read once, and again only after the tables changed.
    EXPECT_EQ(fx.promotions->reads, 1);
    // Swapping the scripted promotions without touching the tables must go unnoticed: the next
    // change still prices with p10 from the first read.
    fx.promotions->promotions = {posPercentOff("p20", 20)};
    run(cart->updateQuantity("pan", 2));
    EXPECT_EQ(cart->state().promotions.applied[0].promotionId, "p10");
    // Signals that the promotion tables changed, so the next operation reads them again. That is
    // the second read, and p20 takes 20 % of one pan at 5,000, which is 1,000.
    fx.touchPromotionTables();
    run(cart->updateQuantity("pan", 1));
    EXPECT_EQ(fx.promotions->reads, 2);
    EXPECT_EQ(cart->state().promotions.applied[0].promotionId, "p20");
    EXPECT_EQ(cart->state().items[1].promoDiscountCents, 1'000);
    fx.promotions->promotions = {posPercentOff("p10", 10)};
    fx.touchPromotionTables();
    // Setting the customer reprices the cart even though there was none before and there is none
    // now, which brings p10 back without altering a line.
    run(cart->setCustomer(std::nullopt));
    expectStoredMatchesState(*cart);

    // A removed line takes its share with it; the rows follow.
    run(cart->removeItem(cart->state().itemRowIds.value(0)));
    EXPECT_EQ(fx.promotionLineRows(*cart->state().activeSaleId).size(), 1);
    EXPECT_EQ(fx.promotionRows(*cart->state().activeSaleId)[0].discountCents, 500);
    expectStoredMatchesState(*cart);
}

TEST_F(PosNotifierTest, CustomerTagsAndUnreadablePromotions) {
    // The third argument ties the promotion to customers tagged vip, so it gives nothing until
    // such a customer is set.
    fx.promotions->promotions = {posPercentOff("vip", 50, "vip")};
    auto cart = openCart();
    run(cart->setCustomer(std::nullopt));  // no sale: only the state changes
    EXPECT_TRUE(fx.saleRows().isEmpty());

    run(cart->addProduct(PosFixture::posProduct("cola", 10'000)));
    EXPECT_EQ(cart->state().items[0].promoDiscountCents, 0);

    CustomerEntity ana;
    ana.id = "c-1";
    ana.name = "Ana";
    ana.tags = {"vip"};
    run(cart->setCustomer(ana));
    EXPECT_EQ(cart->state().customer, ana);
    // 50 % of 10,000: the line was already in the cart, so setting the customer has to reprice and
    // rewrite existing lines.
    EXPECT_EQ(cart->state().items[0].promoDiscountCents, 5'000);
    expectStoredMatchesState(*cart);

    // The promotions cannot be read: the sale goes on without them, and the lines that had a
    // discount are written again with none.
    fx.promotions->fail = true;
    // Without this the cart would go on using the promotions it had already read, and the failure
    // would not be reached.
    fx.touchPromotionTables();
    run(cart->addProduct(PosFixture::posProduct("pan", 1'000)));
    EXPECT_EQ(cart->state().items[0].promoDiscountCents, 0);
    EXPECT_TRUE(cart->state().promotions.applied.isEmpty());
    expectStoredMatchesState(*cart);
    EXPECT_TRUE(fx.promotionRows(*cart->state().activeSaleId).isEmpty());
    EXPECT_TRUE(fx.log().contains("[POS] no se pudieron aplicar promociones: tabla de promociones ilegible"));

    // Signed out: no promotions either, without reading them.
    fx.promotions->fail = false;
    // The count is taken just before signing out, so any later increase could come only from the
    // operation that follows.
    const int reads = fx.promotions->reads;
    run(fx.c.read(sessionProvider).clear());
    run(cart->setCustomer(ana));
    EXPECT_EQ(fx.promotions->reads, reads);
    // Ana still has the vip tag, yet without a session the discount is not given.
    EXPECT_EQ(cart->state().items[0].promoDiscountCents, 0);
}

TEST_F(PosNotifierTest, ALineDiscountNeverExceedsItsGrossAmount) {
    fx.promotions->promotions = {posPercentOff("p50", 50)};
    // A sale left open with a manual discount larger than its line.
    auto& sales = fx.c.read(activeSaleLocalDatasourceProvider);
    const QString saleId = run(sales.createSale(PosFixture::kPosDevice, std::nullopt, PosFixture::kPosStore));
    CartItemEntity line;
    line.product = PosFixture::posProduct("cola", 1'000);
    // Two units at 1,000 make a gross of 2,000, well under the manual discount of 5,000. The
    // second line has the same gross with a discount of 500, so it still has room for a promotion.
    line.quantity = 2;
    line.manualDiscountCents = 5'000;
    line.manualDiscountReason = "daño";
    run(sales.upsertItem(line, saleId));
    line.manualDiscountCents = 500;
    line.product = PosFixture::posProduct("pan", 1'000);
    run(sales.upsertItem(line, saleId));

    auto cart = openCart();
    const PosState& s = cart->state();
    ASSERT_EQ(s.items.size(), 2);
    EXPECT_EQ(s.items[0].promoDiscountCents, 0);  // no room left
    EXPECT_EQ(s.items[0].subtotalCents(), 0);
    // The second line is checked by relations instead of fixed figures: its discounts together
    // stay within the gross, and the subtotal is exactly what they leave.
    EXPECT_LE(s.items[1].discountCents(), s.items[1].grossCents());
    EXPECT_EQ(s.items[1].subtotalCents(), s.items[1].grossCents() - s.items[1].discountCents());
    expectStoredMatchesState(*cart);
    // Stored discount: 2,000 (capped at the first line's gross) plus the second line's own.
    EXPECT_EQ(fx.saleRow(saleId).discountCents, 2'000 + s.items[1].discountCents());
}

TEST_F(PosNotifierTest, OpeningRestoresTheOpenSaleWithTheOrganisationsRate) {
    // Stored before the cart opens, because init takes the tax rate from this row in place of the
    // default.
    fx.writeEmisorRow({.orgId = QString::fromLatin1(PosFixture::kPosOrg), .taxRatePct = 10.0});
    {
        auto first = openCart();
        EXPECT_EQ(first->state().taxRatePct, 10.0);
        run(first->addProduct(PosFixture::posProduct("cola", 11'000)));
        run(first->addWeighableProduct(PosFixture::posWeighedProduct("queso", 100'000), 1'001));
        // Prices include the tax. At 10 %, 11,000 is 10,000 net plus 1,000, and the cheese's
        // 100,100 is 91,000 net plus 9,100.
        EXPECT_EQ(fx.saleRow(*first->state().activeSaleId).taxCents, 1'000 + 9'100);
    }
    // The page closed: the next opening starts empty and restores the sale from the file.
    fx.promotions->promotions = {posPercentOff("p10", 10)};
    auto cart = readPosNotifier(fx.c);
    EXPECT_TRUE(cart->state().isEmpty());
    run(cart->init(PosFixture::kPosDevice, PosFixture::kPosStore));
    const PosState& s = cart->state();
    ASSERT_EQ(s.items.size(), 2);
    EXPECT_EQ(s.taxRatePct, 10.0);
    EXPECT_EQ(s.items[1].weightMilli, 1'001);
    EXPECT_EQ(s.items[1].grossCents(), 100'100);
    EXPECT_EQ(s.items[0].promoDiscountCents, 1'100);  // promotions evaluated again
    expectStoredMatchesState(*cart);

    // Voiding keeps the rate; the next line opens a new sale.
    const QString voided = *s.activeSaleId;
    run(cart->voidSale());
    EXPECT_TRUE(cart->state().isEmpty());
    EXPECT_FALSE(cart->state().activeSaleId.has_value());
    EXPECT_EQ(cart->state().taxRatePct, 10.0);
    EXPECT_EQ(fx.saleRow(voided).status, "voided");
    run(cart->voidSale());  // nothing open: nothing happens
    run(cart->addProduct(PosFixture::posProduct("pan", 1'100)));
    EXPECT_NE(cart->state().activeSaleId, voided);
    // The voided sale stays in the table with its status, so only the new one counts as active.
    EXPECT_EQ(fx.activeSaleRows().size(), 1);
}

TEST_F(PosNotifierTest, OpeningWithoutAnOpenSaleOrRowKeepsTheDefaults) {
    auto cart = openCart();
    EXPECT_TRUE(cart->state().isEmpty());
    EXPECT_EQ(cart->state().taxRatePct, 19.0);
    EXPECT_TRUE(fx.saleRows().isEmpty());
}

TEST_F(PosNotifierTest, TheOpenShiftIsAttachedToANewSale) {
    // The shift is opened before the cart, for the same store and device that openCart uses.
    run(fx.db().dao<CashSessionsDao>().open(LocalShiftsCompanion{
        .id = QString("shift-1"),
        .storeId = QString::fromLatin1(PosFixture::kPosStore),
        .deviceId = QString::fromLatin1(PosFixture::kPosDevice),
        .cashierId = QString("u1"),
        .cashierName = QString("Ana"),
        .openingCashCents = qint64(0),
        .openedAt = QDateTime::currentDateTime()}));
    auto cart = openCart();
    run(cart->addProduct(PosFixture::posProduct("cola", 1'000)));
    EXPECT_EQ(fx.saleRow(*cart->state().activeSaleId).shiftLocalId, "shift-1");
}

TEST_F(PosNotifierTest, StoredPromotionSharesAlwaysNameTheLineTheyDiscount) {
    // Narrowed to one product so that adding or removing pan leaves the applied promotion and its
    // amount exactly as they were. The lines are still rewritten and reordered around it, and the
    // stored share must keep pointing at the cola's row.
    pricing::PromotionEntity colaOnly = posPercentOff("cola10", 10);
    colaOnly.targets[0].matchType = pricing::PromotionMatchType::product;
    colaOnly.targets[0].targetId = "cola";
    colaOnly.targets[0].matchIds = {"cola"};
    fx.promotions->promotions = {colaOnly};
    auto cart = openCart();
    const auto expectColaShare = [&](const char* step) {
        const PosState& s = cart->state();
        // The cola line moves between index 0 and 1 as pan comes and goes, so it is found by item
        // id. With at most two lines, not being at 0 means being at 1.
        const int cola = s.items[0].itemId() == "cola" ? 0 : 1;
        const auto shares = fx.promotionLineRows(*s.activeSaleId);
        ASSERT_EQ(shares.size(), 1) << step;
        EXPECT_EQ(shares[0].saleItemId, s.itemRowIds[cola]) << step;
        // 10 % of 10,000, the same at every step, because the pan is outside the promotion's
        // target.
        EXPECT_EQ(shares[0].discountCents, 1'000) << step;
        EXPECT_EQ(fx.promotionRows(*s.activeSaleId).size(), 1) << step;
        expectStoredMatchesState(*cart);
    };
    run(cart->addProduct(PosFixture::posProduct("cola", 10'000)));
    expectColaShare("cola");
    run(cart->addProduct(PosFixture::posProduct("pan", 5'000)));  // the promotions do not change
    expectColaShare("pan added");
    // Copied while it is still in the cart, to be restored after the removal.
    const CartItemEntity pan = cart->state().items[1];
    run(cart->removeItem(cart->state().itemRowIds.value(1)));
    expectColaShare("pan removed");
    run(cart->restoreItem(0, pan));  // the cola line moves to index 1
    expectColaShare("pan restored first");
    run(cart->removeItem(cart->state().itemRowIds.value(1)));  // the discounted line goes: so do its shares
    EXPECT_TRUE(fx.promotionLineRows(*cart->state().activeSaleId).isEmpty());
    EXPECT_TRUE(fx.promotionRows(*cart->state().activeSaleId).isEmpty());
}

}  // namespace pos_notifier_test
