// The weight and hours dialogs: what the cashier types becomes the quantity the cart counts,
// the minimum is enforced, and only an allowed quantity ever reaches the page.

#include "core/utils/weigh_units.h"
#include "features/pos/presentation/widgets/weight_input_dialog.h"
#include "support/test_env.h"
#include "support/view_test_kit.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>


namespace pos_quantity_dialogs_test {
using namespace palvenor;
using namespace palvenor::test;

// The price is in cents per price unit and the minimum is in that same unit, while the sale unit
// decides what is typed. A minimum of 0.25 with kg and g is therefore shown as 250 g. The sale
// type stays weight for litres too.
ProductEntity quantityDialogProduct(const QString& priceUnit, const QString& saleUnit, qint64 cents,
                                    std::optional<double> minimum = std::nullopt) {
    ProductEntity p;
    p.id = QStringLiteral("queso");
    p.name = QStringLiteral("Queso mantecoso laminado de la casa, horma entera");
    p.unitPriceCents = cents;
    p.saleType = QStringLiteral("weight");
    p.priceUnit = priceUnit;
    p.saleUnit = saleUnit;
    p.stockUnit = QStringLiteral("g");
    p.minSaleQty = minimum;
    return p;
}

// Priced at 1'500'000 cents, or $15.000, an hour. The minimum is in hours, the unit that is also
// typed, so nothing is converted between the field and the quantity.
ServiceEntity quantityDialogService(std::optional<double> minimum) {
    ServiceEntity s;
    s.id = QStringLiteral("arriendo");
    s.name = QStringLiteral("Arriendo de cancha");
    s.unitPriceCents = 1'500'000;
    s.pricingMode = QStringLiteral("hourly");
    s.minDurationHours = minimum;
    return s;
}

class QuantityDialogsTest : public ::testing::Test {
protected:
    // The window is shown first so that the dialogs have a visible parent. As a member it outlives
    // the dialogs a test keeps on its stack.
    QuantityDialogsTest() {
        window.resize(900, 700);
        window.show();
    }
    // Replaces the field's text as the cashier would: select all, then type.
    static void retype(QuantityInputDialog& dialog, const QString& text) {
        dialog.field()->selectAll();
        // The explicit Backspace matters when the new text is empty: typing nothing over a
        // selection would leave the old text in place, and the empty case would silently test the
        // previous entry.
        sendKey(dialog.field(), Qt::Key_Backspace);
        typeInto(dialog.field(), text);
    }
    QWidget window;
};

// One dialog goes through the whole table, so each row also checks that the total and message of
// the row before are cleared or replaced.
TEST_F(QuantityDialogsTest, TypedWeightBecomesTheQuantityTotalAndVerdict) {
    // $5.990 the kg, typed in grams, sold from 0.25 kg.
    const ProductEntity cheese = quantityDialogProduct("kg", "g", 599'000, 0.25);
    struct Case {
        QString typed;
        std::optional<double> quantity;
        QString total;    // "" when no total shows
        QString minimum;  // "" when no minimum message shows
        bool allowed;
    };
    // Half pesos are cut off, not rounded: 0.25 x 5990 = 1497.5 shows as $1.497. Below the minimum
    // the total still shows, as for 200 g, but confirming is blocked. An empty field gets no
    // message, since nothing wrong has been typed yet.
    const Case cases[] = {
        {"1250", 1.25, "$7.487", "", true},  // truncate(1.25 x 5990) = 7487
        {"250", 0.25, "$1.497", "", true},
        {"200", 0.2, "$1.198", "La cantidad mínima es 250 g", false},
        {"0", 0.0, "", "La cantidad mínima es 250 g", false},
        {"", std::nullopt, "", "", false},
        {".", std::nullopt, "", kTypedDecimalPointMessage, false},
        {"1.2.3", std::nullopt, "", kTypedDecimalPointMessage, false},
        {"1x2a5", 0.125, "", "La cantidad mínima es 250 g", false},  // letters are dropped as typed
        // A tenth of a gram is finer than the cart holds: refused, not rounded.
        {"333,5", std::nullopt, "", "Ingresa los g sin decimales (ej.: 333 o 334)", false},
    };
    WeightInputDialog dialog(cheese, [](double) {}, std::nullopt, &window);
    dialog.show();
    EXPECT_EQ(dialog.field()->placeholderText(), QStringLiteral("Mínimo 250 g"));
    EXPECT_EQ(dialog.priceTagText(), QStringLiteral("$5.990 / kg"));
    for (const Case& k : cases) {
        retype(dialog, k.typed);
        SCOPED_TRACE(k.typed.toStdString());
        // This tests whether a quantity is expected, not whether it is above zero. The row for 0
        // takes this branch with 0.0, because a typed zero is a quantity, unlike an empty field.
        if (k.quantity) {
            ASSERT_TRUE(dialog.quantity().has_value());
            EXPECT_DOUBLE_EQ(*dialog.quantity(), *k.quantity);
        } else {
            EXPECT_FALSE(dialog.quantity().has_value());
        }
        // This row is about the filter on the keys: the field must hold 125, which is 0.125 kg and
        // under the minimum. Its total is left out of the comparison.
        if (k.typed == "1x2a5") {
            EXPECT_EQ(dialog.field()->text(), QStringLiteral("125"));
        } else {
            EXPECT_EQ(dialog.totalText(), k.total);
        }
        EXPECT_EQ(dialog.minimumMessage(), k.minimum);
        EXPECT_EQ(dialog.confirmButton()->isEnabled(), k.allowed);
    }
}

TEST_F(QuantityDialogsTest, EntryUnitFollowsThePriceAndSaleUnits) {
    struct Case {
        const char* priceUnit;
        const char* saleUnit;
        QString typed;
        double quantity;
        QString total;
    };
    // The cart counts in the price unit whatever is typed: 500 g and 0,5 kg both become 0.5, at
    // $2.995. One gram costs 5.99 pesos and shows as $5, cut off like the other totals.
    const Case cases[] = {
        {"kg", "kg", "0,5", 0.5, "$2.995"},     // the comma is a decimal point
        {"kg", "unit", "500", 0.5, "$2.995"},   // another dimension: typed in grams
        {"l", "ml", "1500", 1.5, "$8.985"},
        {"kg", "g", "1", 0.001, "$5"},          // one gram
    };
    for (const Case& k : cases) {
        // The entry unit comes from the product given to the constructor, so a dialog is built per
        // row. Its field starts empty, which is why the text can be typed without clearing first.
        WeightInputDialog dialog(quantityDialogProduct(k.priceUnit, k.saleUnit, 599'000), [](double) {}, std::nullopt,
                                 &window);
        dialog.show();
        typeInto(dialog.field(), k.typed);
        SCOPED_TRACE(k.typed.toStdString());
        ASSERT_TRUE(dialog.quantity().has_value());
        EXPECT_DOUBLE_EQ(*dialog.quantity(), k.quantity);
        EXPECT_EQ(dialog.totalText(), k.total);
        EXPECT_TRUE(dialog.field()->placeholderText().isEmpty()) << "no minimum, no hint";
        // With no minimum set, any of these amounts may be confirmed, down to the single gram of
        // the last row.
        EXPECT_TRUE(dialog.confirmButton()->isEnabled());
    }
}

TEST_F(QuantityDialogsTest, HoursMinimumIsShownAndEnforced) {
    struct Case {
        std::optional<double> minimum;
        QString hint;
        QString typed;
        QString message;
        bool allowed;
    };
    // The minimum itself is allowed: 1,5 passes at 1.5, while 1,9 fails at 2. Zero hours are
    // refused even where no minimum exists, and then without a message, as there is no limit to
    // name.
    const Case cases[] = {
        {1.5, "Mínimo 1,5 hora(s)", "1", "El mínimo es 1,5 hora(s)", false},
        {1.5, "Mínimo 1,5 hora(s)", "2", "", true},
        {1.5, "Mínimo 1,5 hora(s)", "1,5", "", true},
        {2.0, "Mínimo 2 hora(s)", "1,9", "El mínimo es 2 hora(s)", false},
        {0.0, "", "0,25", "", true},  // a minimum of 0 imposes nothing
        {std::nullopt, "", "0", "", false},
    };
    for (const Case& k : cases) {
        ServiceHoursInputDialog dialog(quantityDialogService(k.minimum), [](double) {}, std::nullopt, &window);
        dialog.show();
        typeInto(dialog.field(), k.typed);
        SCOPED_TRACE(k.typed.toStdString());
        EXPECT_EQ(dialog.field()->placeholderText(), k.hint);
        EXPECT_EQ(dialog.minimumMessage(), k.message);
        EXPECT_EQ(dialog.confirmButton()->isEnabled(), k.allowed);
        EXPECT_EQ(dialog.priceTagText(), QStringLiteral("$15.000 / hora"));
    }
}

TEST_F(QuantityDialogsTest, EnterConfirmsOnlyAnAllowedQuantityAndEditingStartsFromTheLine) {
    // Shared by the edited line and both new ones, so the final count shows whether a cancelled
    // dialog called back.
    std::vector<double> confirmed;
    const ProductEntity cheese = quantityDialogProduct("kg", "g", 599'000, 0.25);

    // Editing a line: its quantity in grams, selected, so typing replaces it.
    auto* editing = new WeightInputDialog(cheese, [&](double q) { confirmed.push_back(q); }, 1.25, &window);
    // The guarded pointer turns null if the dialog is destroyed on closing. The delete further
    // down is then a delete of null, which does nothing, and otherwise it frees the dialog before
    // the window does.
    QPointer<QuantityInputDialog> held(editing);
    editing->show();
    EXPECT_EQ(editing->field()->text(), QStringLiteral("1250"));
    EXPECT_EQ(editing->field()->selectedText(), QStringLiteral("1250"));
    EXPECT_EQ(editing->confirmButton()->text(), QStringLiteral("Actualizar"));
    // Typed without clearing, to rely on the selection. If the text were merely appended the field
    // would read 1250100, well above the minimum, and Enter would confirm it.
    typeInto(editing->field(), QStringLiteral("100"));
    pressEnter(editing->field());
    EXPECT_TRUE(confirmed.empty()) << "below the minimum Enter does nothing";
    EXPECT_TRUE(editing->isVisible());
    retype(*editing, QStringLiteral("300"));
    pressEnter(editing->field());
    ASSERT_EQ(confirmed.size(), 1u);
    // The callback gets the quantity in kilograms, not the 300 that was typed.
    EXPECT_DOUBLE_EQ(confirmed.front(), 0.3);
    EXPECT_EQ(editing->result(), QDialog::Accepted);
    delete held.data();

    // A new line says "Agregar"; cancelling calls nothing.
    for (const char* how : {"cancel", "escape"}) {
        ServiceHoursInputDialog hours(quantityDialogService(std::nullopt), [&](double q) { confirmed.push_back(q); },
                                      std::nullopt, &window);
        hours.show();
        EXPECT_EQ(hours.confirmButton()->text(), QStringLiteral("Agregar"));
        EXPECT_TRUE(hours.field()->text().isEmpty());
        // Two hours is an acceptable quantity here, so it is the way of leaving the dialog, and
        // not a refused entry, that keeps the callback from running.
        typeInto(hours.field(), QStringLiteral("2"));
        if (QLatin1String(how) == QLatin1String("cancel")) {
            hours.cancelButton()->click();
        } else {
            // Escape is sent to the dialog itself, since closing on that key is QDialog's own
            // behaviour, while the other round goes through the button.
            sendKey(&hours, Qt::Key_Escape);
        }
        EXPECT_EQ(hours.result(), QDialog::Rejected) << how;
    }
    // Still the single entry of the edited line: neither way out of the new dialogs added one.
    EXPECT_EQ(confirmed.size(), 1u);
}

// The one reader behind every field where a quantity is typed, key by key through the window: the
// comma is the decimal mark and a point groups thousands ("1.000" is a thousand, never one), a point
// that groups nothing is refused with what to do, and so is a fourth decimal.
TEST_F(QuantityDialogsTest, TypedQuantitiesReadTheChileanWay) {
    const ProductEntity bulk = quantityDialogProduct("kg", "kg", 299'000);
    // Quantities are compared in thousandths, as whole numbers, which avoids floating-point noise:
    // 2,5 is 2500 and 1.000,5 is 1'000'500. Three decimals are the finest step this can hold,
    // hence the refusal of a fourth.
    const struct {
        const char* typed;
        std::optional<qint64> milli;
        QString message;
    } cases[] = {{"2,5", 2500, {}},
                 {"2,500", 2500, {}},
                 {"1.000", 1'000'000, {}},
                 {"1.000,5", 1'000'500, {}},
                 {"1.5", std::nullopt, kTypedDecimalPointMessage},
                 {"0,335", 335, {}},
                 {"1,2345", std::nullopt, QStringLiteral("Máximo 3 decimales")},
                 {"", std::nullopt, {}}};
    // Both dialogs go through the same table. This works because kilograms and hours are typed in
    // the unit they are counted in, so the same text must give the same thousandths.
    for (const bool weighed : {true, false}) {
        std::unique_ptr<QuantityInputDialog> d;
        if (weighed) d = std::make_unique<WeightInputDialog>(bulk, [](double) {}, std::nullopt, &window);
        else d = std::make_unique<ServiceHoursInputDialog>(quantityDialogService(std::nullopt), [](double) {}, std::nullopt, &window);
        d->show();
        QApplication::setActiveWindow(d.get());
        // Keys sent through the window need it to be on screen and active first. The handle is
        // tested before it is used because a widget has none until its native window is created.
        ASSERT_TRUE(waitUntil([&] { return d->windowHandle() && d->windowHandle()->isExposed(); }));
        for (const auto& k : cases) {
            SCOPED_TRACE(std::string(k.typed) + (weighed ? " kg" : " horas"));
            windowRetype(d->field(), QString::fromLatin1(k.typed));
            // The text has to stay exactly as typed even when it is refused, so that the cashier
            // can see and correct it beside the message.
            EXPECT_EQ(d->field()->text(), QString::fromLatin1(k.typed));
            EXPECT_EQ(d->quantityMilli(), k.milli);
            // The button can be tied to the mere presence of a quantity because no row is zero and
            // neither dialog has a minimum here.
            EXPECT_EQ(d->confirmButton()->isEnabled(), k.milli.has_value());
            EXPECT_EQ(d->minimumMessage(), k.message);
        }
        if (weighed) {
            // The last row left the field empty, so the refused text is typed again for the
            // picture.
            windowRetype(d->field(), QStringLiteral("1.5"));
            saveThemedScreenshots(d.get(), QStringLiteral("pos_weight_dialog_decimal_point"));
        }
        d->reject();
    }
}

// Typed in grams or millilitres, a decimal falls between two steps the cart can hold: it is refused
// with what to type instead, never rounded to the gram in silence; whole units and kilograms with
// three decimals are taken as typed.
TEST_F(QuantityDialogsTest, GramsWithDecimalsAreRefusedNotRounded) {
    // A gram or millilitre is one thousandth of the price unit, the smallest step held, so 250 g
    // is 250 here. The advice names the whole numbers on both sides: 250,5 offers 250 or 251. For
    // 0,4 the lower one would be 0, which cannot be sold, so it offers just 1. A decimal part of
    // zero is accepted.
    const struct {
        const char* priceUnit;
        const char* saleUnit;
        const char* typed;
        std::optional<qint64> milli;
        const char* message;
    } cases[] = {
        {"kg", "g", "250,5", std::nullopt, "Ingresa los g sin decimales (ej.: 250 o 251)"},
        {"kg", "g", "0,4", std::nullopt, "Ingresa los g sin decimales (ej.: 1)"},
        {"kg", "g", "1.250,25", std::nullopt, "Ingresa los g sin decimales (ej.: 1250 o 1251)"},
        {"kg", "g", "250,0", 250, ""},
        {"kg", "g", "250", 250, ""},
        {"l", "ml", "330,5", std::nullopt, "Ingresa los ml sin decimales (ej.: 330 o 331)"},
        {"kg", "kg", "0,2505", std::nullopt, "Máximo 3 decimales"},
        {"kg", "kg", "0,251", 251, ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.typed) + " " + k.saleUnit);
        // A dialog per row, since the units belong to the product it is built with.
        WeightInputDialog d(quantityDialogProduct(k.priceUnit, k.saleUnit, 599'000), [](double) {}, std::nullopt, &window);
        d.show();
        QApplication::setActiveWindow(&d);
        ASSERT_TRUE(waitUntil([&] { return d.windowHandle() && d.windowHandle()->isExposed(); }));
        windowRetype(d.field(), QString::fromUtf8(k.typed));
        EXPECT_EQ(d.quantityMilli(), k.milli);
        EXPECT_EQ(d.confirmButton()->isEnabled(), k.milli.has_value());
        EXPECT_EQ(d.minimumMessage(), QString::fromUtf8(k.message));
        // The total must be absent exactly when the quantity is: an amount shown next to a refused
        // entry would suggest that it had been rounded and taken.
        EXPECT_EQ(d.totalText().isEmpty(), !k.milli.has_value()) << "a total for a quantity not taken";
        if (QString::fromUtf8(k.typed) == QStringLiteral("250,5")) {
            saveThemedScreenshots(&d, QStringLiteral("pos_weight_dialog_grams_decimal"));
        }
        d.reject();
    }
}

// A quantity whose line no tax document can carry is refused at the field, with the reason, and
// never reaches the cart; the total is never shown for it.
TEST_F(QuantityDialogsTest, AQuantityBeyondWhatADocumentCarriesIsRefusedAtTheField) {
    const ProductEntity bulk = quantityDialogProduct("kg", "kg", 299'000);
    int confirmed = 0;
    WeightInputDialog dialog(bulk, [&](double) { ++confirmed; }, std::nullopt, &window);
    dialog.show();
    // At $2.990 the kg this comes to $2.989.999.997.010, about three times the largest line
    // accepted further down.
    windowRetype(dialog.field(), QStringLiteral("999999999"));
    EXPECT_FALSE(dialog.confirmButton()->isEnabled());
    EXPECT_EQ(dialog.minimumMessage(), kCartLineTooLarge);
    EXPECT_EQ(dialog.totalText(), QString());
    // Enter is a second way to confirm beside the button, so it is tried on its own: the callback
    // must not run and the dialog must stay open for a correction.
    windowKey(dialog.field(), Qt::Key_Return);
    EXPECT_EQ(confirmed, 0);
    EXPECT_TRUE(dialog.isVisible());
    saveThemedScreenshots(&dialog, QStringLiteral("pos_weight_dialog_beyond_document"));
    // Beyond what 64 bits of cents hold, too, and still said calmly.
    windowRetype(dialog.field(), QStringLiteral("999999999999"));
    EXPECT_EQ(dialog.minimumMessage(), kCartLineTooLarge);
    // The largest line a document takes passes: 334.448.160 kg at $2.990 is $999.999.998.400.
    windowRetype(dialog.field(), QStringLiteral("334448160"));
    EXPECT_TRUE(dialog.confirmButton()->isEnabled());
    EXPECT_EQ(dialog.totalText(), QStringLiteral("$999.999.998.400"));
    EXPECT_EQ(dialog.minimumMessage(), QString());

    ServiceHoursInputDialog hours(quantityDialogService(std::nullopt), [&](double) { ++confirmed; }, std::nullopt, &window);
    hours.show();
    // The same limit applies to services: 99.999.999 hours at $15.000 come to $1.499.999.985.000.
    windowRetype(hours.field(), QStringLiteral("99999999"));
    EXPECT_FALSE(hours.confirmButton()->isEnabled());
    EXPECT_EQ(hours.minimumMessage(), kCartLineTooLarge);
    EXPECT_EQ(confirmed, 0);
}

// The label gives the unit price and not the price of the line: 1.25 kg still reads $5.990/kg. The
// unit comes from the price unit, not from the grams or millilitres that are typed, and an item
// with a service reads as hours.
TEST(QuantityDialogsLabel, WeighablePriceLabelNamesThePriceUnitWithoutBlanks) {
    CartItemEntity weighed;
    weighed.product = quantityDialogProduct("kg", "g", 599'000);
    weighed.weightMilli = 1250;
    CartItemEntity litre;
    litre.product = quantityDialogProduct("l", "ml", 129'000);
    litre.weightMilli = 500;
    CartItemEntity hourly;
    hourly.service = quantityDialogService(std::nullopt);
    hourly.weightMilli = 2500;
    EXPECT_EQ(weighablePriceLabel(weighed), QStringLiteral("$5.990/kg"));
    EXPECT_EQ(weighablePriceLabel(litre), QStringLiteral("$1.290/l"));
    EXPECT_EQ(weighablePriceLabel(hourly), QStringLiteral("$15.000/hora"));
}

TEST_F(QuantityDialogsTest, Screenshots) {
    // 200 g is under the 250 g minimum, so the picture shows the message and the disabled button
    // together with a total.
    WeightInputDialog weight(quantityDialogProduct("kg", "g", 599'000, 0.25), [](double) {}, std::nullopt, &window);
    weight.show();
    typeInto(weight.field(), QStringLiteral("200"));
    saveThemedScreenshots(&weight, QStringLiteral("pos_weight_dialog"));
    // Closed before the second dialog opens, so the two are not on screen together.
    weight.reject();
    // Given a starting quantity of 2 hours, above the 1.5 minimum, so this picture shows the
    // editing form with a filled field and an enabled button.
    ServiceHoursInputDialog hours(quantityDialogService(1.5), [](double) {}, 2.0, &window);
    hours.show();
    saveThemedScreenshots(&hours, QStringLiteral("pos_hours_dialog"));
}

}  // namespace
