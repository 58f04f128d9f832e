// The open sale's rows: what a line stores, how a sale left open reads back into cart lines, and
// the writes of the charge (payments, document type, completion) on a real database file.

#include "pos_test_fixture.h"

#include "database/daos/local_payments_dao.h"
#include "features/pos/data/datasources/active_sale_local_datasource.h"

#include <QThread>

#include <gtest/gtest.h>


namespace pos_active_sale_test {
using namespace palvenor;
using namespace palvenor::test;

// Each test opens a sale through the datasource, writes to it either piece by piece (lines,
// totals, payments, links) or as one CartWrite, and then checks the outcome from two sides: the
// cart that loadActiveSale rebuilds and the rows actually stored. Both sides go through the same
// PosFixture member, which gives the datasource, the database and the row readers. A sale starts
// as "active" and stays restorable until it is voided or completed. The last two tests concern the
// charge, where lines, payments, tax document and completion have to be stored together or not at
// all.
class PosActiveSaleTest : public ::testing::Test {
protected:
    ActiveSaleLocalDatasource& sales() { return fx.c.read(activeSaleLocalDatasourceProvider); }
    // The sale is opened for kPosDevice, the same terminal the tests pass to loadActiveSale; a
    // sale opened for another device would not be found by them.
    QString newSale() { return run(sales().createSale(PosFixture::kPosDevice, std::nullopt, PosFixture::kPosStore)); }
    static CartItemEntity activeSaleLine(const ProductEntity& p, int qty = 1) {
        CartItemEntity line;
        line.product = p;
        line.quantity = qty;
        return line;
    }
    // The charge's write of a sale whose one line of $10 is written with it.
    static CartWrite completingWrite(const QString& saleId, SaleDocType type, QList<PaymentEntity> payments) {
        // One new id serves both writtenLines and itemRowIds, so the row being written and the
        // cart's list of rows name the same line. items and itemRowIds run in parallel: the id at
        // an index belongs to the line at that index.
        const QString rowId = ActiveSaleLocalDatasource::newRowId();
        const CartItemEntity line = activeSaleLine(PosFixture::posProduct("a", 1'000));
        CartWrite write;
        write.saleId = saleId;
        write.writtenLines = {{rowId, line}};
        write.items = {line};
        write.itemRowIds = {rowId};
        write.completion = CartWrite::Completion{.docType = type, .payments = std::move(payments)};
        return write;
    }
    // The first column of a query about the sale (its id bound to the one '?').
    qint64 countFor(const QString& saleId, const char* sql) {
        // The closure holds its own copies of the query text and the id, so it does not depend on
        // the caller's pointer or reference. A query that gives no value comes out as -1, which no
        // expected count equals, so it cannot pass for a count of 0.
        return run(fx.db().read([sql = QString::fromLatin1(sql), saleId](db::Db& d) {
            return d.scalar<qint64>(sql, {saleId}).value_or(-1);
        }));
    }

    PosFixture fx;
};


// Four kinds of line go in: a weighed product still in the catalogue, one deleted afterwards, an
// hourly service and a fixed-price service. The checks below then address them by index, so they
// also rely on the lines coming back in the order they were added.
TEST_F(PosActiveSaleTest, RestoredLinesKeepTheirSoldPriceAndStoredUnits) {
    ProductsCompanion row = PosFixture::posProductRow("queso", 500'000);
    row.categoryId = QString("cat-1");
    row.categoryName = QString("Lácteos");
    row.imagePath = QString("img/queso.png");
    row.minSaleQty = 0.1;
    row.saleUnit = QString("kg");
    fx.writeProducts({row, PosFixture::posProductRow("gone", 1'000)});

    const QString saleId = newSale();
    ProductEntity cheese = PosFixture::posWeighedProduct("queso", 400'000);
    cheese.isTaxExempt = true;
    CartItemEntity weighed = activeSaleLine(cheese);
    // Measured amounts are whole thousandths of the price unit: 750 is 0.75 kg here, and the 1'500
    // of the hourly service further down is 1.5 hours.
    weighed.weightMilli = 750;
    weighed.manualDiscountCents = 100;
    weighed.manualDiscountReason = "vencimiento";
    run(sales().upsertItem(weighed, saleId));
    ProductEntity gone = PosFixture::posWeighedProduct("gone", 1'000);
    // An empty sale unit on the line, together with the deletion of the product row below, leaves
    // the restore no unit from either source, which forces its last fallback.
    gone.saleUnit = "";
    CartItemEntity goneLine = activeSaleLine(gone);
    goneLine.weightMilli = 2'000;
    run(sales().upsertItem(goneLine, saleId));
    CartItemEntity hours;
    hours.service = PosFixture::posService("taller", 2'000'000, true);
    hours.weightMilli = 1'500;
    run(sales().upsertItem(hours, saleId));
    CartItemEntity fixedService;
    fixedService.service = PosFixture::posService("armado", 5'000);
    fixedService.quantity = 2;
    run(sales().upsertItem(fixedService, saleId));
    // The deletion comes after the line was stored and before the load, so the restore meets a
    // line whose product id no longer matches a catalogue row. Such a line must still come back,
    // since the count of 4 includes it.
    run(fx.db().dao<ProductsDao>().deleteById("gone"));

    const auto restored = run(sales().loadActiveSale(PosFixture::kPosDevice));
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(restored->saleId, saleId);
    ASSERT_EQ(restored->items.size(), 4);
    ASSERT_EQ(restored->itemRowIds.size(), 4);

    const ProductEntity& q = *restored->items[0].product;
    EXPECT_EQ(q.unitPriceCents, 400'000);  // the line's price, not today's catalogue price
    EXPECT_EQ(q.saleType, "weight");
    EXPECT_EQ(q.priceUnit, "kg");
    EXPECT_EQ(q.saleUnit, "g");  // the line's own sale unit first
    EXPECT_EQ(q.categoryId, "cat-1");
    EXPECT_EQ(q.imagePath, "img/queso.png");
    EXPECT_EQ(q.minSaleQty, 0.1);
    EXPECT_TRUE(q.isTaxExempt);
    EXPECT_EQ(q.orgId, "");
    EXPECT_EQ(q.taxRatePct, 19.0);
    EXPECT_EQ(restored->items[0].weightMilli, 750);
    EXPECT_EQ(restored->items[0].manualDiscountCents, 100);
    EXPECT_EQ(restored->items[0].manualDiscountReason, "vencimiento");

    const ProductEntity& g = *restored->items[1].product;  // removed from the catalogue
    // With no catalogue row to read, the category, image and minimum quantity come back empty
    // instead of making the load fail or drop the line.
    EXPECT_EQ(g.categoryId, std::nullopt);
    EXPECT_EQ(g.imagePath, std::nullopt);
    EXPECT_EQ(g.minSaleQty, std::nullopt);
    // Neither the line nor the catalogue has a unit to offer, so the default "unit" is used.
    EXPECT_EQ(g.saleUnit, "unit");

    ASSERT_TRUE(restored->items[2].service.has_value());
    EXPECT_FALSE(restored->items[2].product.has_value());
    EXPECT_TRUE(restored->items[2].service->isHourly());
    EXPECT_EQ(restored->items[2].weightMilli, 1'500);
    EXPECT_EQ(fx.lineRows(saleId)[2].weightUnit, "hora");
    EXPECT_EQ(restored->items[3].service->pricingMode, "fixed");
    EXPECT_EQ(restored->items[3].quantity, 2);
}

// Passing an existing row id to upsertItem rewrites that row rather than adding one: the id
// returned is the one given, and the restored list still has two entries. The rewritten line goes
// behind the untouched one, giving second, first.
TEST_F(PosActiveSaleTest, RewrittenLineKeepsItsIdAndMovesLast) {
    const QString saleId = newSale();
    const QString first = run(sales().upsertItem(activeSaleLine(PosFixture::posProduct("a", 100)), saleId));
    const QString second = run(sales().upsertItem(activeSaleLine(PosFixture::posProduct("b", 100)), saleId));
    // The wait is longer than one second, so the rewrite is certain to fall in a later stored
    // second than line "b". Without it both could carry the same time and the order checked below
    // would not be settled by it.
    QThread::msleep(1'100);  // stored times are whole seconds
    const QString again = run(sales().upsertItem(activeSaleLine(PosFixture::posProduct("a", 100), 3), saleId, first));
    EXPECT_EQ(again, first);
    const auto restored = run(sales().loadActiveSale(PosFixture::kPosDevice));
    EXPECT_EQ(restored->itemRowIds, (QStringList{second, first}));
    EXPECT_EQ(restored->items[1].quantity, 3);
}

// The two sales of this terminal are created back to back, so they may share a stored second, and
// the later one must still win. Opening a newer sale does not close the older one; it stays active
// and becomes the restored sale once the newer is voided.
TEST_F(PosActiveSaleTest, NewestOpenSaleOfTheTerminalIsRestored) {
    EXPECT_FALSE(run(sales().loadActiveSale(PosFixture::kPosDevice)).has_value());
    const QString older = newSale();
    const QString newer = newSale();
    // This sale is the last one created, so a load that ignored the device would return it instead
    // of newer. It is also still open at the end, when the load for kPosDevice must find nothing.
    run(sales().createSale("other-device", std::nullopt, PosFixture::kPosStore));
    const auto restored = run(sales().loadActiveSale(PosFixture::kPosDevice));
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(restored->saleId, newer);
    EXPECT_TRUE(restored->items.isEmpty());  // a sale with no lines left is still the cart's
    EXPECT_EQ(fx.saleRow(older).status, "active");

    run(sales().voidSale(newer));
    EXPECT_EQ(run(sales().loadActiveSale(PosFixture::kPosDevice))->saleId, older);
    run(sales().completeSale(older));
    EXPECT_FALSE(run(sales().loadActiveSale(PosFixture::kPosDevice)).has_value());
    const LocalSale completed = fx.saleRow(older);
    EXPECT_EQ(completed.status, "completed");
    EXPECT_TRUE(completed.soldAt.has_value());
    EXPECT_EQ(completed.syncStatus, "pending");
}

TEST_F(PosActiveSaleTest, TotalsPaymentsAndChargeColumns) {
    const QString saleId = newSale();
    // An empty cart must write zeros in each total column, not leave them unset.
    run(sales().updateTotals(saleId, {}, 19));
    LocalSale sale = fx.saleRow(saleId);
    EXPECT_EQ(std::tuple(sale.totalCents, sale.totalNetCents, sale.totalExemptCents, sale.taxCents, sale.discountCents),
              std::tuple(0, 0, 0, 0, 0));

    // Worked through: 2 x 6'950 = 13'900, less the promo of 2'000, leaves 11'900 taxed. At 19%
    // that splits into 10'000 net and 1'900 tax. The exempt 500 joins only the total, 11'900 + 500
    // = 12'400, and its own column, never the net.
    CartItemEntity taxed = activeSaleLine(PosFixture::posProduct("a", 6'950), 2);
    taxed.promoDiscountCents = 2'000;
    ProductEntity exemptProduct = PosFixture::posProduct("b", 500);
    exemptProduct.isTaxExempt = true;
    run(sales().updateTotals(saleId, {taxed, activeSaleLine(exemptProduct)}, 19));
    sale = fx.saleRow(saleId);
    EXPECT_EQ(sale.totalCents, 12'400);
    EXPECT_EQ(sale.taxCents, 1'900);
    EXPECT_EQ(sale.totalNetCents, 10'000);
    EXPECT_EQ(sale.totalExemptCents, 500);
    EXPECT_EQ(sale.discountCents, 2'000);

    run(sales().savePayments(saleId, {{"cash", 10'000, 500, std::nullopt}, {"card_debit", 2'900, 0, "ab12"}}));
    // Saving payments replaces the sale's earlier set instead of adding to it, so the cash and
    // card rows of the first call are gone and a single transfer remains.
    run(sales().savePayments(saleId, {{"transfer", 12'400, 0, "tx-9"}}));
    const auto payments = run(fx.db().dao<LocalPaymentsDao>().getBySale(saleId));
    ASSERT_EQ(payments.size(), 1);
    EXPECT_EQ(payments[0].method, "transfer");
    EXPECT_EQ(payments[0].amountCents, 12'400);
    EXPECT_EQ(payments[0].reference, "tx-9");

    run(sales().setDocType(saleId, SaleDocType::factura));
    run(sales().attachToCustomer(saleId, QString("c-1")));
    run(sales().attachToCashSession(saleId, QString("shift-9")));
    sale = fx.saleRow(saleId);
    EXPECT_EQ(sale.docType, "factura");
    EXPECT_EQ(sale.customerId, "c-1");
    EXPECT_EQ(sale.shiftLocalId, "shift-9");
    // An empty customer is a real value to store here: it clears the link instead of leaving the
    // old one in place.
    run(sales().attachToCustomer(saleId, std::nullopt));
    EXPECT_EQ(fx.saleRow(saleId).customerId, std::nullopt);
}

// The charge's transaction stores the tax document's pending row with the completed sale, so a
// process that dies right after the commit leaves the document to the outbox instead of losing
// it; a completion that fails stores no document either.
TEST_F(PosActiveSaleTest, CompletionStoresTheDocumentRowInTheSameTransaction) {
    struct Case {
        SaleDocType type;
        bool withFactura;
        int boletaRows;
        int facturaRows;
    };
    const Case cases[] = {
        {SaleDocType::boletaAfecta, false, 1, 0},
        {SaleDocType::factura, true, 0, 1},
        {SaleDocType::boletaManual, false, 0, 0},
    };
    for (const Case& k : cases) {
        const QString saleId = newSale();
        CartWrite write = completingWrite(saleId, k.type, {{"cash", 1'000, 0, std::nullopt}});
        // Only the factura case carries its document in the write, filled in by the caller. The
        // boleta's row is created by writeCart from the document type alone, and a boletaManual
        // gets no row in either table.
        if (k.withFactura) {
            ManualInvoicesDao::Document doc;
            doc.id = ActiveSaleLocalDatasource::newRowId();
            doc.orgId = PosFixture::kPosOrg;
            doc.saleLocalId = saleId;
            doc.receptorRut = "76086428-5";
            doc.receptorRazonSocial = "Distribuidora Andina Ltda.";
            write.completion->factura = doc;
        }
        run(sales().writeCart(write));
        const auto count = [&](const char* sql) { return countFor(saleId, sql); };
        SCOPED_TRACE(saleDocTypeCode(k.type).toStdString());
        EXPECT_EQ(fx.saleRow(saleId).status, "completed");
        // The row must be pending and without a folio, because the charge only records that a
        // document is owed; none has been issued at this point.
        EXPECT_EQ(count("SELECT COUNT(*) FROM sii_dte_local WHERE sale_local_id = ? AND status = 'pending' "
                        "AND dte_code = 39 AND folio IS NULL"),
                  k.boletaRows);
        EXPECT_EQ(count("SELECT COUNT(*) FROM manual_invoices_local WHERE sale_local_id = ? AND status = 'pending' "
                        "AND folio IS NULL"),
                  k.facturaRows);

        // The same sale charged again is refused whole: no second document row.
        EXPECT_THROW(run(sales().writeCart(write)), SaleNotOpenError);
        // These counts leave out the status and folio filters on purpose of scope: an extra row in
        // whatever state would raise the sum above the one document, or none, that the first
        // charge stored.
        EXPECT_EQ(count("SELECT COUNT(*) FROM sii_dte_local WHERE sale_local_id = ?") +
                      count("SELECT COUNT(*) FROM manual_invoices_local WHERE sale_local_id = ?"),
                  k.boletaRows + k.facturaRows);
    }
}

// The charge's transaction completes a sale only when its payments pay its total as written with
// them (change not counted): a charge decided against another total stores nothing at all.
TEST_F(PosActiveSaleTest, CompletionRefusesPaymentsThatDoNotPayTheTotal) {
    struct Case {
        const char* what;
        QList<PaymentEntity> payments;
        bool completes;
    };
    // The sale's total is 1'000, one unit at $10. 6'000 with no change declared is too much, 999
    // is one cent short, and an empty list pays nothing. The last case passes because 400 + 600 =
    // 1'000; the 4'400 of change is kept apart from the amount and is not added.
    const Case cases[] = {
        {"the total of a cart shown before its write failed", {{"cash", 6'000, 0, std::nullopt}}, false},
        {"short", {{"cash", 999, 0, std::nullopt}}, false},
        {"none, and none stored", {}, false},
        {"card and cash with change", {{"card_debit", 400, 0, "VCH-1"}, {"cash", 600, 4'400, std::nullopt}}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const QString saleId = newSale();
        const CartWrite write = completingWrite(saleId, SaleDocType::boletaAfecta, k.payments);
        const auto count = [&](const char* sql) { return countFor(saleId, sql); };
        if (k.completes) {
            run(sales().writeCart(write));
            EXPECT_EQ(fx.saleRow(saleId).status, "completed");
            EXPECT_EQ(count("SELECT COUNT(*) FROM local_payments WHERE sale_id = ?"), k.payments.size());
            continue;
        }
        // The refusal has to undo the whole write, so each table it touches is checked: the sale
        // is still active with no sold time, and there are no payments, no document row and no
        // line.
        EXPECT_ANY_THROW(run(sales().writeCart(write)));
        EXPECT_EQ(fx.saleRow(saleId).status, "active");
        EXPECT_FALSE(fx.saleRow(saleId).soldAt);
        EXPECT_EQ(count("SELECT COUNT(*) FROM local_payments WHERE sale_id = ?"), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM sii_dte_local WHERE sale_local_id = ?"), 0);
        EXPECT_TRUE(fx.lineRows(saleId).isEmpty()) << "the change itself is not stored either";
    }
}

}  // namespace pos_active_sale_test
