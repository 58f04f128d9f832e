// The reception's figures: what each line's typed texts mean, what the confirmation announces,
// and the invoice day and amount texts.

#include "features/purchases/domain/reception_confirm.h"
#include "features/purchases/domain/reception_entry.h"

#include <gtest/gtest.h>

namespace reception_model_test {

using namespace palvenor;

// Builds one order line as the tests need it. Prices are hundredths of a peso, so 80000 reads as
// $800. With no unit the line is counted in pieces; with "g" its quantities are grams.
PurchaseItemEntity receptionLine(double ordered, double received, std::optional<qint64> cost = std::nullopt,
                                 std::optional<qint64> suggested = std::nullopt,
                                 std::optional<QString> unit = std::nullopt) {
    PurchaseItemEntity l;
    l.productId = QStringLiteral("p1");
    l.productName = QStringLiteral("Leche");
    l.productSku = QStringLiteral("LAC-001");
    l.qtyOrdered = ordered;
    l.qtyReceived = received;
    l.costCents = cost;
    l.suggestedPriceCents = suggested;
    l.weightUnit = unit;
    return l;
}

// A list whose prices exclude tax. Its gross of 113000 and net of 95000 stay fixed whatever the
// rate, so netList(0) still carries a gross above its net.
ReceptionListPrice netList(double rate) {
    return {QStringLiteral("Lista Ñuñoa"), false, rate, 113000, 95000};
}

// A first reception proposes the full ordered quantity; a reopened line starts from what was
// already received, which stays in previouslyReceived as the base for later differences. A
// catalogue value of 0 means none is known, so the line's own cost and price fill the texts.
TEST(ReceptionEntryTest, HowEachLineStarts) {
    const auto first = ReceptionEntry::forFirstReception(receptionLine(12, 0, 80000, 99000), 0, 0);
    EXPECT_EQ(first.qtyText, "12");
    EXPECT_EQ(first.previouslyReceived, 0);
    EXPECT_EQ(first.costText, "800");       // the line's cost, no catalogue value
    EXPECT_EQ(first.salePriceText, "990");

    const auto again = ReceptionEntry::fromEntity(receptionLine(12, 4.5, 80000, 99000), 81000, 120000);
    EXPECT_EQ(again.qtyText, "4,5");
    EXPECT_EQ(again.previouslyReceived, 4.5);
    EXPECT_EQ(again.costText, "810");        // the catalogue wins
    EXPECT_EQ(again.salePriceText, "1.200");
    EXPECT_TRUE(again.listTarget);

    // Works on a copy so the two attachments start from the same entry. Each attachListPrice call
    // rewrites listPriceText: first 95000 gives "950", then 50 cents leaves it empty instead of
    // keeping the old text.
    ReceptionEntry listed = first;
    listed.attachListPrice(netList(19));
    EXPECT_EQ(listed.listPriceText, "950");  // net list: its net price
    listed.attachListPrice({QStringLiteral("General"), true, 19, 50, 42});
    EXPECT_EQ(listed.listPriceText, "");     // below one peso
}

TEST(ReceptionEntryTest, DerivedValues) {
    // One row sets the typed texts and catalogue values, then states each derived result. The
    // current values and the wire prices are in cents. An empty optional means no price at all,
    // while the list's wire price uses 0 for nothing to send.
    struct Case {
        const char* name;
        std::optional<ReceptionListPrice> list;
        bool listTarget;
        QString qty, cost, sale, listTyped;
        qint64 currentCost, currentSale;
        double received;
        std::optional<qint64> salePrice, wireSuggested;
        qint64 wireList;
        bool below, costChanged, saleChanged, listChanged;
        std::optional<double> margin;
    };
    const ReceptionListPrice gross{QStringLiteral("General"), true, 19, 129000, 108403};
    // In the first row the typed 1.000 is net, so the sale price is 100000 × 1.19 = 119000 while
    // the list itself is sent the untaxed 100000. With the list switched off, the same typed 1.000
    // is ignored and 2.000 becomes the price. Margin is taken over the price: (1000 − 800) / 1000
    // = 20 %. It is absent when the cost equals the price, and a typed value equal to the
    // catalogue's is no change.
    const QList<Case> cases = {
        {"net list at 19 %", netList(19), true, "3", "", "", "1.000", 0, 0, 3, 119000, 119000, 100000, false, false, false, true, std::nullopt},
        {"tax-included list", gross, true, "3", "", "", "1.000", 0, 0, 3, 100000, 100000, 100000, false, false, false, true, std::nullopt},
        {"exempt or unknown product on a net list", netList(0), true, "1", "", "", "1.000", 0, 0, 1, 100000, 100000, 100000, false, false, false, true, std::nullopt},
        {"list untouched: its gross", netList(19), true, "1", "", "", "", 0, 0, 1, 113000, std::nullopt, 0, false, false, false, false, std::nullopt},
        {"list chosen off: the general price", netList(19), false, "1", "", "2.000", "1.000", 0, 150000, 1, 200000, 200000, 0, false, false, true, false, std::nullopt},
        {"general price from the catalogue", std::nullopt, true, "2,5", "800", "", "", 80000, 100000, 2.5, 100000, std::nullopt, 0, false, false, false, false, 20.0},
        {"cost equal to price sells at a loss", std::nullopt, true, "1", "1.000", "1.000", "", 0, 0, 1, 100000, 100000, 0, true, true, true, false, std::nullopt},
        {"below one peso counts as absent", std::nullopt, true, "", "0", "0", "", 500, 0, 0, std::nullopt, std::nullopt, 0, false, false, false, false, std::nullopt},
        {"not a number reads 0", std::nullopt, true, "abc", "", "", "", 0, 0, 0, std::nullopt, std::nullopt, 0, false, false, false, false, std::nullopt},
        {"margin", std::nullopt, true, "1", "750", "1.000", "", 75000, 100000, 1, 100000, 100000, 0, false, false, false, false, 25.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ReceptionEntry e = ReceptionEntry::forFirstReception(receptionLine(3, 0), k.currentCost, k.currentSale);
        // Attach before assigning the texts: attaching fills listPriceText and would overwrite
        // what the row types.
        if (k.list) e.attachListPrice(*k.list);
        e.listTarget = k.listTarget;
        e.qtyText = k.qty;
        e.costText = k.cost;
        e.salePriceText = k.sale;
        e.listPriceText = k.listTyped;
        EXPECT_DOUBLE_EQ(e.qtyReceived(), k.received);
        EXPECT_EQ(e.salePriceCents(), k.salePrice);
        EXPECT_EQ(e.wireSuggestedPriceCents(), k.wireSuggested);
        EXPECT_EQ(e.wireListPriceCents(), k.wireList);
        EXPECT_EQ(e.sellsBelowCost(), k.below);
        EXPECT_EQ(e.costChanged(), k.costChanged);
        EXPECT_EQ(e.salePriceChanged(), k.saleChanged);
        EXPECT_EQ(e.listPriceChanged(), k.listChanged);
        if (k.margin) {
            // Stops the test before an empty optional is dereferenced, so the rows after a failing
            // one are not run.
            ASSERT_TRUE(e.marginPct());
            EXPECT_NEAR(*e.marginPct(), *k.margin, 1e-9);
        } else {
            EXPECT_FALSE(e.marginPct());
        }
    }
}

// Pending is ordered minus typed, never below zero: 2500 − 1000 leaves 1500 g, and 3 − 5 gives 0.
// Quantities stay in grams for the arithmetic and turn into kilos only in the formatted text.
TEST(ReceptionEntryTest, PendingAndQuantityTexts) {
    ReceptionEntry weighed = ReceptionEntry::forFirstReception(receptionLine(2500, 0, {}, {}, QStringLiteral("g")), 0, 0);
    weighed.qtyText = QStringLiteral("1000");
    EXPECT_DOUBLE_EQ(weighed.pending(), 1500);
    EXPECT_EQ(weighed.fmt(weighed.qtyOrdered), "2,5 kg");
    ReceptionEntry units = ReceptionEntry::forFirstReception(receptionLine(3, 0), 0, 0);
    units.qtyText = QStringLiteral("5");  // more than ordered: nothing pending
    EXPECT_DOUBLE_EQ(units.pending(), 0);
    EXPECT_EQ(units.fmt(3), "3");
}

// The first half turns every input on to fix the wording, kind and order of the full list. The
// second leaves several out to check which items vanish and which change their text.
TEST(ReceptionConfirmTest, TheNineItems) {
    using K = ReceptionConfirmItem::Kind;
    ReceptionConfirmInputs all;
    all.adding = 3;
    all.salePriceChanges = 1;
    all.listPriceChanges = 2;
    all.listName = QStringLiteral("Lista Ñuñoa");
    all.costChanges = 2;
    all.belowCost = 1;
    all.reversals = 1;
    all.reversedUnits = 1.5;
    all.locationName = QStringLiteral("Bodega");
    all.dueDate = QDate(2026, 3, 5);
    // Cents again: 4500000 is announced as $45.000.
    all.invoiceAmountCents = 4500000;
    all.shortLines = 2;
    const auto items = receptionConfirmItems(all);
    const QList<std::pair<K, QString>> expected = {
        {K::line, "Ingresa 3 productos a «Bodega»."},
        {K::line, "Actualiza en el catálogo el precio de venta de 1 producto."},
        {K::line, "Actualiza el precio de 2 productos en la lista \"Lista Ñuñoa\". El precio general no cambia."},
        {K::line, "Actualiza en el catálogo el costo de 2 productos."},
        {K::warning, "1 producto queda con costo igual o mayor a su precio de venta: se vendería a pérdida."},
        {K::warning, "Corrige a la baja 1 producto: salen 1,500 unidades del inventario. Si ya se vendieron, el stock "
                     "puede quedar en negativo hasta el próximo conteo."},
        {K::line, "Registra un compromiso de pago de $45.000 para el 5 de marzo."},
        {K::info, "Faltan cantidades en 2 productos. La orden queda parcial y podrás registrar el resto después."},
        {K::closing, "El stock ingresado no se puede deshacer desde aquí."},
    };
    // The sizes must match before the loop, which indexes the expected list by the position of the
    // actual one.
    ASSERT_EQ(items.size(), expected.size());
    for (int i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].kind, expected[i].first) << i;
        EXPECT_EQ(items[i].text, expected[i].second) << i;
    }

    // Without a location the first sentence ends early, and without an amount the payment says
    // none was declared. No cost changes means no cost item. With no short lines the partial-order
    // notice goes and the closing text says the order is closed. Counts of 1 and 2 are swapped
    // against the first half to cover the other singular and plural forms.
    ReceptionConfirmInputs plain;
    plain.adding = 1;
    plain.belowCost = 2;
    plain.reversals = 1;
    plain.reversedUnits = 1;
    plain.listPriceChanges = 1;  // no list name known
    plain.dueDate = QDate(2026, 3, 5);
    const auto few = receptionConfirmItems(plain);
    QStringList texts;
    for (const auto& item : few) texts << item.text;
    EXPECT_EQ(texts, (QStringList{
                         "Ingresa 1 producto.",
                         "Actualiza el precio de 1 producto en la lista \"de la sucursal\". El precio general no cambia.",
                         "2 productos quedan con costo igual o mayor a su precio de venta: se venderían a pérdida.",
                         "Corrige a la baja 1 producto: salen 1 unidad del inventario. Si ya se vendieron, el stock "
                         "puede quedar en negativo hasta el próximo conteo.",
                         "Registra un compromiso de pago para el 5 de marzo, sin monto declarado.",
                         "La orden queda cerrada y no se puede editar.",
                     }));
}

TEST(ReceptionConfirmTest, InputsCountOverTheEntries) {
    // Received in full without edits; one line corrected down; one raised over its order.
    ReceptionEntry full = ReceptionEntry::forFirstReception(receptionLine(3, 0), 0, 0);
    // Goes from 6 to 4.5, so it counts as a reversal of 1.5 units and not as an addition. It is
    // also short, since 4.5 is under the 10 ordered.
    ReceptionEntry down = ReceptionEntry::fromEntity(receptionLine(10, 6));
    down.qtyText = QStringLiteral("4,5");
    ReceptionEntry over = ReceptionEntry::fromEntity(receptionLine(2, 2));
    over.qtyText = QStringLiteral("3");
    const auto in = receptionConfirmInputs({full, down, over}, QStringLiteral("Bodega"), std::nullopt, 0);
    // Counts lines, not units: full goes from 0 to 3 and over from 2 to 3.
    EXPECT_EQ(in.adding, 2);
    EXPECT_EQ(in.shortLines, 1);  // only the corrected one
    EXPECT_EQ(in.reversals, 1);
    EXPECT_DOUBLE_EQ(in.reversedUnits, 1.5);
    // Fractions always show three decimals after a comma; whole quantities show none.
    EXPECT_EQ(receptionFmtUnits(1.5), "1,500");
    EXPECT_EQ(receptionFmtUnits(2), "2");
    EXPECT_EQ(receptionFmtUnits(0.125), "0,125");
}

TEST(ReceptionConfirmTest, InvoiceTextsAndSuggestedAmount) {
    // Days carry no leading zero, and the December and January dates cover both ends of the month
    // names.
    const QList<std::pair<QDate, QString>> days = {
        {QDate(2026, 3, 3), "3 mar 2026"}, {QDate(2026, 12, 31), "31 dic 2026"}, {QDate(2027, 1, 1), "1 ene 2027"}};
    for (const auto& [d, text] : days) EXPECT_EQ(invoiceDueText(d), text);

    // The stored 81050 becomes the text 810, so the amount uses 81000 per unit and the odd 50
    // cents are dropped.
    ReceptionEntry units = ReceptionEntry::fromEntity(receptionLine(10, 4, 81050));
    units.qtyText = QStringLiteral("7");             // 3 more at $810 (the typed whole pesos)
    ReceptionEntry weighed = ReceptionEntry::forFirstReception(receptionLine(2500, 0, 120000, {}, QStringLiteral("g")), 0, 0);
    weighed.qtyText = QStringLiteral("1250");        // 1.25 kg at $1.200 the kilo
    ReceptionEntry noCost = ReceptionEntry::forFirstReception(receptionLine(5, 0), 0, 0);
    // Falls from 5 to 2. A lowered line adds nothing to the invoice and does not subtract its 3
    // units either.
    ReceptionEntry lowered = ReceptionEntry::fromEntity(receptionLine(5, 5, 10000));
    lowered.qtyText = QStringLiteral("2");
    // Only newly received goods count: 243000 for the units plus 1250 g / 1000 × 120000 = 150000
    // for the weighed line. The line without a cost contributes 0 and does not void the total.
    EXPECT_EQ(suggestedInvoiceCents({units, weighed, noCost, lowered}), 3 * 81000 + 150000);
}

}  // namespace reception_model_test
