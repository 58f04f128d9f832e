// The cart's value types: measured amounts, the tax split, line subtotals and labels.

#include "features/pos/domain/cart_entities.h"

#include <gtest/gtest.h>

#include <limits>


namespace pos_cart_model_test {
using namespace palvenor;

// These tests work on plain values, with no database: three small builders make products and cart
// lines, and most tests run a table of cases through one calculation. Prices and totals are in
// cents, while weights and hours are in thousandths, so 1'000 means $10 as a price and one kilo or
// hour as a measure. The checks build on each other, from the gross of a measured line to the tax
// split, then to cart totals, discounts and labels, and finally to whether a sale fits the chosen
// tax document.
ProductEntity cartModelProduct(const QString& id, qint64 price, QString priceUnit = "unit", QString saleUnit = "unit",
                               bool exempt = false) {
    ProductEntity p;
    p.id = id;
    p.name = "Producto " + id;
    p.unitPriceCents = price;
    p.priceUnit = std::move(priceUnit);
    p.saleUnit = std::move(saleUnit);
    // The sale type follows from the price unit, so a product priced per kg or litre is a "weight"
    // one. The test reads p.priceUnit because the parameter was moved from two lines earlier.
    p.saleType = p.priceUnit == "unit" ? "unit" : "weight";
    p.isTaxExempt = exempt;
    return p;
}

// No measure is set, so the line is worth price times quantity: 5'950 x 2 = 11'900.
CartItemEntity cartModelUnitLine(qint64 price, int qty, bool exempt = false) {
    CartItemEntity line;
    line.product = cartModelProduct("p", price, "unit", "unit", exempt);
    line.quantity = qty;
    return line;
}

// The one optional argument decides both the pricing mode and the measure, so an hourly service
// always has hours and a fixed one never does. The quantity keeps its default in both.
CartItemEntity cartModelServiceLine(qint64 price, std::optional<qint64> hoursMilli = std::nullopt) {
    CartItemEntity line;
    ServiceEntity s;
    s.id = "sv";
    s.name = "Servicio";
    s.unitPriceCents = price;
    s.pricingMode = hoursMilli ? "hourly" : "fixed";
    line.service = s;
    line.weightMilli = hoursMilli;
    return line;
}


// Cents are dropped twice, first from the price and then from the product. The 99 x 5'000 case
// shows the first cut: multiplying first would give 495 cents and leave 400, but the price is
// already 0 whole pesos, so the result is 0. The 1'990 case shows the second: 146'265 cents become
// 146'200.
TEST(PosCartModel, WeightedGrossIsWholePesosOfTheTruncatedProduct) {
    struct Case {
        qint64 priceCents;
        qint64 milli;
        qint64 expected;
    };
    const Case cases[] = {
        {199'000, 735, 146'200},    // 1,990 x 0.735 = 1,462.65 -> 1,462 pesos
        {1'000, 333, 300},          // 10 x 0.333 = 3.33 -> 3 pesos
        {100'000, 1'001, 100'100},  // 1.001 kg at $1.000 is $1.001, not $1.000
        {100'000, 2'003, 200'300},
        {99, 5'000, 0},             // the cents of a price below one peso never count
        {199'050, 1'000, 199'000},  // nor the cents of any price
        {590'000, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(weightedGrossCents(c.priceCents, c.milli), c.expected) << c.priceCents << " x " << c.milli;
    }
}

// Prices include the tax, so the net is the taxable amount divided by 1 + rate/100 and the tax is
// what remains: 1'000 at 19% gives 840 net and 160 tax. In each case net, tax and exempt add up to
// the total exactly. A rate of zero or below means no tax, and the whole amount is net.
TEST(PosCartModel, TaxSplitOfGrossAmounts) {
    struct Case {
        qint64 taxable;
        qint64 exempt;
        double rate;
        SaleTaxBreakdown expected;
    };
    const Case cases[] = {
        {11'900, 0, 19, {.totalCents = 11'900, .exentoCents = 0, .netoCents = 10'000, .ivaCents = 1'900}},
        {1'000, 0, 19, {.totalCents = 1'000, .exentoCents = 0, .netoCents = 840, .ivaCents = 160}},
        {11'900, 500, 19, {.totalCents = 12'400, .exentoCents = 500, .netoCents = 10'000, .ivaCents = 1'900}},
        {11'000, 0, 10, {.totalCents = 11'000, .exentoCents = 0, .netoCents = 10'000, .ivaCents = 1'000}},
        {5'000, 0, 0, {.totalCents = 5'000, .exentoCents = 0, .netoCents = 5'000, .ivaCents = 0}},
        {5'000, 0, -3, {.totalCents = 5'000, .exentoCents = 0, .netoCents = 5'000, .ivaCents = 0}},
        {0, 0, 19, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SaleTaxBreakdown::fromAmounts(c.taxable, c.exempt, c.rate), c.expected)
            << c.taxable << " + " << c.exempt << " at " << c.rate;
    }
}

// The split is of the cart's taxable sum: 11'900 + 2'500'000 = 2'511'900, which gives 2'110'840
// net and 401'060 tax. The expected values are written as the shares of the two taxed lines, which
// add up to the same figures here.
TEST(PosCartModel, CartTotalsAndSplit) {
    PosState empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.totalCents(), 0);
    EXPECT_EQ(empty.itemCount(), 0);
    EXPECT_EQ(empty.taxBreakdown(), SaleTaxBreakdown{});
    EXPECT_EQ(empty.taxRatePct, 19.0);

    PosState cart;
    cart.items = {cartModelUnitLine(5'950, 2), cartModelUnitLine(1'000, 1, /*exempt=*/true),
                  cartModelServiceLine(1'000'000, 2'500)};
    // 11,900 taxable + 1,000 exempt + 2.5 h at $10.000 = $25.000 taxable.
    EXPECT_EQ(cart.totalCents(), 11'900 + 1'000 + 2'500'000);
    // A unit line counts its quantity, but a measured line counts as one item whatever its
    // measure, so 2.5 hours add 1.
    EXPECT_EQ(cart.itemCount(), 2 + 1 + 1);
    EXPECT_EQ(cart.exentoCents(), 1'000);
    EXPECT_EQ(cart.ivaCents(), 1'900 + 399'160);
    EXPECT_EQ(cart.netoCents(), 10'000 + 2'100'840);

    PosState onlyExempt;
    onlyExempt.items = {cartModelUnitLine(1'000, 3, true)};
    EXPECT_EQ(onlyExempt.ivaCents(), 0);
    EXPECT_EQ(onlyExempt.exentoCents(), onlyExempt.totalCents());
}

// The manual and promo discounts are added and then held between zero and the line's gross of
// 2'000. So 1'500 + 1'000 counts as 2'000 and the subtotal stops at 0, while a discount of -100
// counts as none and cannot raise the price.
TEST(PosCartModel, DiscountsNeverTakeALineBelowZero) {
    struct Case {
        qint64 manual;
        qint64 promo;
        qint64 discount;
        qint64 subtotal;
    };
    // A line of 2 x $10.
    const Case cases[] = {
        {0, 0, 0, 2'000},     {500, 300, 800, 1'200}, {1'500, 1'000, 2'000, 0},
        {5'000, 0, 2'000, 0}, {0, 9'999, 2'000, 0},   {-100, 0, 0, 2'000},
    };
    for (const Case& c : cases) {
        CartItemEntity line = cartModelUnitLine(1'000, 2);
        line.manualDiscountCents = c.manual;
        line.promoDiscountCents = c.promo;
        EXPECT_EQ(line.discountCents(), c.discount) << c.manual << "/" << c.promo;
        EXPECT_EQ(line.subtotalCents(), c.subtotal) << c.manual << "/" << c.promo;
    }
    CartItemEntity line = cartModelUnitLine(1'000, 2);
    line.manualDiscountCents = 1'500;
    // The room for a promo is what the manual discount leaves of the gross: 2'000 - 1'500 = 500.
    EXPECT_EQ(line.promoRoomCents(), 500);
}

// The unit shown depends on the amount as well as the product: the same cheese reads in grams at
// 500 and in kilos at 1'250. With no sale unit, 750 thousandths of a litre stay "0,75 l". Decimals
// use a comma and lose their trailing zeros.
TEST(PosCartModel, QuantityLabels) {
    struct Case {
        CartItemEntity line;
        QString label;
    };
    CartItemEntity half;
    half.product = cartModelProduct("q", 590'000, "kg", "g");
    half.weightMilli = 500;
    CartItemEntity kilos = half;
    kilos.weightMilli = 1'250;
    CartItemEntity litres;
    litres.product = cartModelProduct("l", 100'000, "l", "");
    litres.weightMilli = 750;
    const Case cases[] = {
        {cartModelUnitLine(100, 3), "×3"},
        {half, "500 g"},
        {kilos, "1,25 kg"},
        {litres, "0,75 l"},
        {cartModelServiceLine(100, 2'500), "2,5 hora"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.line.quantityLabel(), c.label);
}

TEST(PosCartModel, CopiesAndDocumentTypes) {
    CustomerEntity ana;
    ana.id = "c1";
    ana.name = "Ana";
    PosState state;
    state.customer = ana;
    // When a copy is given both a customer and the clear flag, the flag wins. An empty customer
    // alone cannot mean "remove", since a field left out, as in the next check, keeps its old
    // value.
    EXPECT_FALSE(state.copyWith({.customer = ana, .clearCustomer = true}).customer.has_value());
    EXPECT_EQ(state.copyWith({.taxRatePct = 10.0}).customer, ana);

    const CartItemEntity line = cartModelUnitLine(100, 1);
    const CartItemEntity copy = line.copyWith(4, std::nullopt, 50);
    EXPECT_EQ(copy.quantity, 4);
    EXPECT_EQ(copy.promoDiscountCents, 50);
    EXPECT_EQ(copy.product->id, line.product->id);

    // Code and type must convert both ways, because the code is the text stored with the sale and
    // read back from it.
    for (const auto& [type, code, label] :
         {std::tuple{SaleDocType::boletaAfecta, "boleta_afecta", "Boleta afecta"},
          std::tuple{SaleDocType::boletaManual, "boleta_manual", "Boleta manual"},
          std::tuple{SaleDocType::factura, "factura", "Factura"}}) {
        EXPECT_EQ(saleDocTypeCode(type), code);
        EXPECT_EQ(saleDocTypeLabel(type), label);
        EXPECT_EQ(saleDocTypeFromCode(code), type);
    }
    // Codes match whole: "boleta" begins two of them but is neither, so it gives no type instead
    // of a guess.
    EXPECT_FALSE(saleDocTypeFromCode("boleta").has_value());

    const SubmitResult refused = SubmitResult::noActiveSale();
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "No hay una venta activa que cobrar.");
    EXPECT_FALSE(refused.isClean());
    // A clean result needs more than ok: with a document expected but not issued, the same
    // successful and printed charge is no longer clean.
    SubmitResult clean{.ok = true, .printOutcome = PrintOutcome::printed, .dteIssued = true, .dteExpected = true};
    EXPECT_TRUE(clean.isClean());
    clean.dteIssued = false;
    EXPECT_FALSE(clean.isClean());
}

}  // namespace pos_cart_model_test

namespace pos_cart_model_test {

// What the checkout refuses before the charge: a factura exenta with a taxed line, and a line or a
// sale no tax document carries; every other sale may take its document.
TEST(PosCartModel, TheDocumentASaleCanCarry) {
    CartItemEntity weighed;
    weighed.product = cartModelProduct("g", 299'000, "kg", "kg");
    weighed.weightMilli = 999'999'999'000;  // 999.999.999 kg at $2.990
    CartItemEntity largest = weighed;
    largest.weightMilli = 334'448'160'000;  // $999.999.998.400, the most a line may come to
    const struct {
        QList<CartItemEntity> items;
        SaleDocType doc;
        bool exenta;
        // Empty means the sale may be charged with that document; otherwise it holds the exact
        // message expected.
        std::optional<QString> problem;
    } cases[] = {
        {{cartModelUnitLine(100'000, 2, true)}, SaleDocType::factura, true, std::nullopt},
        {{cartModelUnitLine(100'000, 2, true), cartModelUnitLine(5'000, 1)}, SaleDocType::factura, true,
         kFacturaExentaOnlyExempt},
        {{cartModelServiceLine(1'500'000)}, SaleDocType::factura, true, kFacturaExentaOnlyExempt},
        {{cartModelUnitLine(5'000, 1)}, SaleDocType::factura, false, std::nullopt},
        {{cartModelUnitLine(5'000, 1)}, SaleDocType::boletaAfecta, true, std::nullopt},  // the kind is a factura's
        {{weighed}, SaleDocType::boletaAfecta, false, kCartLineTooLarge},
        {{largest}, SaleDocType::boletaAfecta, false, std::nullopt},
        // A thousand of the largest lines stay within the 15 digits of a total.
        {QList<CartItemEntity>(1000, largest), SaleDocType::boletaAfecta, false, std::nullopt},
        // Each cart line is a line of the document: a factura carries 60, a boleta 1000.
        {QList<CartItemEntity>(60, cartModelUnitLine(5'000, 1)), SaleDocType::factura, false, std::nullopt},
        {QList<CartItemEntity>(61, cartModelUnitLine(5'000, 1)), SaleDocType::factura, false,
         QStringLiteral("La factura tendría 61 líneas y un documento tributario admite hasta 60. Emite una boleta, o "
                        "cobra en dos ventas de hasta 60 líneas cada una.")},
        {QList<CartItemEntity>(61, cartModelUnitLine(5'000, 1)), SaleDocType::boletaAfecta, false, std::nullopt},
        {QList<CartItemEntity>(1001, cartModelUnitLine(5'000, 1)), SaleDocType::boletaAfecta, false,
         QStringLiteral("La boleta tendría 1001 líneas y admite hasta 1000. Cobra en dos ventas.")},
        {QList<CartItemEntity>(1001, cartModelUnitLine(5'000, 1)), SaleDocType::boletaManual, false, std::nullopt},
    };
    // The cases carry no name, so the trace gives the index of the one that failed. The line
    // limits come in pairs around the edge: 60 passes and 61 fails for a factura, and 1000 passes
    // and 1001 fails for a boleta. A boletaManual takes 1001, as no line limit applies to it.
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(saleDocumentProblem(cases[i].items, cases[i].doc, cases[i].exenta), cases[i].problem);
    }
    EXPECT_FALSE(cartLineWithinBound(299'000, 999'999'999'000));
    // The product of these two values does not fit in 64 bits, so the bound has to answer false
    // without being misled by a wrapped result.
    EXPECT_FALSE(cartLineWithinBound(std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max()));
    EXPECT_TRUE(cartLineWithinBound(299'000, 334'448'160'000));
}

}  // namespace pos_cart_model_test
