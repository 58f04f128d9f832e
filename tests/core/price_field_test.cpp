// The price entry field and its notes: the formatter's edits, display and rawValue as tables, the
// field typed into key by key, and the three notes following their fields; screenshots of the
// fields with their notes in both themes (build/<preset>/tests/artifacts/).

#include "core/providers/container.h"
#include "core/services/preferences.h"
#include "core/theme/material_icons.h"
#include "core/theme/theme_provider.h"
#include "core/widgets/clp_price_field.h"
#include "core/widgets/price_notes.h"
#include "support/test_env.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <iostream>

using namespace palvenor;
using namespace palvenor::test;

namespace {

// Sends one key press per character, with key code 0, so the line edit takes the character from
// the event's text. sendEvent delivers at once, so a caller can read the field's text on the next
// line. Eight characters are eight separate edits here, which differs from pasting the same text
// in one go.
void priceFieldKeys(QLineEdit* edit, const QString& text) {
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(edit, &press);
    }
}

// For keys that carry no text, such as Backspace and Return: the event holds only the key code,
// and it is delivered before this returns.
void priceFieldKey(QLineEdit* edit, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(edit, &press);
}

// Each row hands the formatter the value before an edit and the text the edit would leave, and
// expects the value the field should end up with, caret included.
TEST(ClpPriceFormatter, EditsKeepDigitsRegroupAndRespectTheCap) {
    struct Case {
        const char* what;
        TextEditValue before;
        QString typed;
        int maxDigits;
        TextEditValue expected;
    };
    // Caret 5 is the end of "1.234": four digits and one dot.
    const TextEditValue was{QStringLiteral("1.234"), 5};
    // The expected values follow one rule: keep the ASCII digits, group them in threes from the
    // right, put the caret at the end. "12,50" keeps 1250 and becomes "1.250" with caret 5, so a
    // comma is no decimal mark. The cap counts digits, not dots: "1.234.5678" holds eight, so
    // under a cap of 7 the value before the edit comes back whole, caret included, instead of a
    // shortened number.
    const Case cases[] = {
        {"first digit", {}, QStringLiteral("1"), 12, {QStringLiteral("1"), 1}},
        {"fourth digit groups", {QStringLiteral("123"), 3}, QStringLiteral("1234"), 12, {QStringLiteral("1.234"), 5}},
        {"seven digits", {}, QStringLiteral("1234567"), 12, {QStringLiteral("1.234.567"), 9}},
        {"comma pasted is dropped", {}, QStringLiteral("12,50"), 12, {QStringLiteral("1.250"), 5}},
        {"sign and blanks pasted", {}, QStringLiteral("$ 1.500"), 12, {QStringLiteral("1.500"), 5}},
        {"letters and minus", {}, QStringLiteral("-4a5b"), 12, {QStringLiteral("45"), 2}},
        {"leading zeros stay", {}, QStringLiteral("007"), 12, {QStringLiteral("007"), 3}},
        {"four zeros", {}, QStringLiteral("0001"), 12, {QStringLiteral("0.001"), 5}},
        {"no digit left", was, QStringLiteral("abc"), 12, {QString(), 0}},
        {"last digit deleted", {QStringLiteral("1"), 1}, QString(), 12, {QString(), 0}},
        {"a dot deleted alone", was, QStringLiteral("1234"), 12, {QStringLiteral("1.234"), 5}},
        {"edit in the middle: caret at the end", was, QStringLiteral("19.234"), 12, {QStringLiteral("19.234"), 6}},
        {"eighth digit over a cap of 7 refused", {QStringLiteral("1.234.567"), 9}, QStringLiteral("1.234.5678"), 7,
         {QStringLiteral("1.234.567"), 9}},
        {"exactly seven under a cap of 7", {}, QStringLiteral("7654321"), 7, {QStringLiteral("7.654.321"), 9}},
        {"a 13-digit paste over the default cap", was, QStringLiteral("1234567890123"), 12, was},
        {"full-width and Arabic-Indic digits are not ASCII", {}, QStringLiteral("１٣2"), 12, {QStringLiteral("2"), 1}},
    };
    for (const Case& k : cases) {
        ClpPriceFormatter f{k.maxDigits};
        // The typed value's caret is 0 in every row, so an expected caret such as 6 for "19.234"
        // cannot be copied from the input; it has to come from the length of the new text.
        EXPECT_EQ(f.formatEditUpdate(k.before, {k.typed, 0}), k.expected) << k.what;
    }
}

// The inverse holds from amount to text and back. It does not hold for every text: "0.001" reads
// as 1, which displays as "1". Zero is displayed as the empty text, and the empty text reads as 0.
TEST(ClpPriceField, DisplayAndRawValueAreEachOthersInverse) {
    const std::pair<qint64, const char*> shown[] = {{0, ""},           {999, "999"},        {1000, "1.000"},
                                                    {1234567, "1.234.567"}, {-150, "-150"},     {-1500, "-1.500"},
                                                    {999999999999, "999.999.999.999"}};
    for (const auto& [pesos, text] : shown) {
        EXPECT_EQ(ClpPriceField::display(pesos), QString::fromUtf8(text)) << pesos;
        EXPECT_EQ(ClpPriceField::rawValue(ClpPriceField::display(pesos)), pesos) << pesos;
    }
    // The lowest qint64 has no positive counterpart in the type, since its magnitude is one above
    // the maximum, so formatting must not depend on negating the amount first.
    EXPECT_EQ(ClpPriceField::display(std::numeric_limits<qint64>::min()), QStringLiteral("-9.223.372.036.854.775.808"));
    // Reading is stricter than typing: the formatter drops letters, but "12a" reads as 0, not 12.
    // Twenty nines exceed qint64 and also read as 0 rather than as the largest value, so a 0 alone
    // does not tell an empty field from an unreadable one.
    const std::pair<const char*, qint64> read[] = {{"", 0}, {"0.001", 1}, {" 1.250 ", 1250}, {"12a", 0},
                                                   {"99999999999999999999", 0}, {"-1.500", -1500}};
    for (const auto& [text, pesos] : read) EXPECT_EQ(ClpPriceField::rawValue(QString::fromUtf8(text)), pesos) << text;
}

// The steps share one field and each starts from the text the one before left, so their order
// matters.
TEST(ClpPriceField, TypingPastingAndDeletingByKeyboard) {
    ClpPriceField field({.label = QStringLiteral("Precio")});
    field.show();
    QLineEdit* edit = field.lineEdit();
    QStringList seen;
    for (const QChar ch : QStringLiteral("1234")) {
        priceFieldKeys(edit, QString(ch));
        seen << edit->text();
    }
    EXPECT_EQ(seen, (QStringList{QStringLiteral("1"), QStringLiteral("12"), QStringLiteral("123"), QStringLiteral("1.234")}));
    EXPECT_EQ(field.rawValue(), 1234);

    // Backspace right after the dot: the same digits, regrouped, caret at the end.
    edit->setCursorPosition(2);
    priceFieldKey(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->text(), QStringLiteral("1.234"));
    EXPECT_EQ(edit->cursorPosition(), 5);

    // A digit typed at the start moves the caret to the end.
    edit->setCursorPosition(0);
    // "91.234" is already grouped correctly once the 9 is in, so this step shows that the caret
    // moves even when regrouping changes no character.
    priceFieldKeys(edit, QStringLiteral("9"));
    EXPECT_EQ(edit->text(), QStringLiteral("91.234"));
    EXPECT_EQ(edit->cursorPosition(), 6);

    // A paste far beyond the cap is refused whole: the amount stays, never 0.
    edit->selectAll();
    // Twenty digits against the default cap of 12. The selected text would have been replaced by
    // the paste, so a refusal has to bring it back too.
    QApplication::clipboard()->setText(QStringLiteral("12345678901234567890"));
    edit->paste();
    EXPECT_EQ(edit->text(), QStringLiteral("91.234"));
    EXPECT_EQ(field.rawValue(), 91234);
    // Without selecting again, a paste at the end would join both amounts: 91234 and 1500 would
    // give "912.341.500".
    edit->selectAll();
    QApplication::clipboard()->setText(QStringLiteral("$ 1.500"));
    edit->paste();
    EXPECT_EQ(edit->text(), QStringLiteral("1.500"));

    // Deleting every digit leaves the empty text, read as 0.
    edit->end(false);
    // The text goes from "1.500" to "150", "15", "1" and empty in four presses, because the dot
    // vanishes with the regrouping. The fifth press lands on an empty field and must change
    // nothing.
    for (int i = 0; i < 5; ++i) priceFieldKey(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->text(), QString());
    EXPECT_EQ(field.rawValue(), 0);

    // Text set by code (the owner writing display()) stands; the next key regroups from it.
    field.setText(ClpPriceField::display(2500));
    // The caret has to be at the end for the 0 to give "2.5000", regrouped to "25.000"; at the
    // start it would only add a leading zero.
    edit->end(false);
    priceFieldKeys(edit, QStringLiteral("0"));
    EXPECT_EQ(edit->text(), QStringLiteral("25.000"));
}

TEST(ClpPriceField, OptionsShapeTheField) {
    ClpPriceField capped({.label = QStringLiteral("Costo"), .maxDigits = 7});
    capped.show();
    // Typed key by key, the first seven digits are accepted and only the eighth is refused. The
    // same text pasted at once would be refused whole.
    priceFieldKeys(capped.lineEdit(), QStringLiteral("12345678"));
    EXPECT_EQ(capped.lineEdit()->text(), QStringLiteral("1.234.567"));

    // The hint is grouped like an amount, and a hint of 0 leaves the placeholder empty, just as
    // display(0) is empty.
    ClpPriceField hinted({.label = QStringLiteral("Pago"), .placeholderPesos = 2500});
    EXPECT_EQ(hinted.lineEdit()->placeholderText(), QStringLiteral("2.500"));
    ClpPriceField zeroHint({.label = QStringLiteral("Pago"), .placeholderPesos = 0});
    EXPECT_TRUE(zeroHint.lineEdit()->placeholderText().isEmpty());

    ClpPriceField disabled({.label = QStringLiteral("Total"), .enabled = false});
    // Disabling stops the user's keys, not the owner: text set by code is still shown.
    disabled.setText(QStringLiteral("9.990"));
    disabled.show();
    priceFieldKeys(disabled.lineEdit(), QStringLiteral("1"));
    EXPECT_EQ(disabled.lineEdit()->text(), QStringLiteral("9.990"));

    // The validator receives the field's text, not the amount, and answers with the error message
    // or an empty text when the value is fine. An empty field reads as 0, which is below 1, so the
    // first validate() fails.
    ClpPriceField validated({.label = QStringLiteral("Precio"), .validator = [](const QString& t) {
                                 return ClpPriceField::rawValue(t) < 1 ? QStringLiteral("Ingresa un precio") : QString();
                             }});
    EXPECT_EQ(validated.validate(), QStringLiteral("Ingresa un precio"));
    validated.setText(QStringLiteral("10"));
    EXPECT_TRUE(validated.validate().isEmpty());
    EXPECT_TRUE(validated.errorText().isEmpty());

    QStringList submitted;
    // The signal carries the text as shown, so a receiver that needs the amount has to pass it
    // through rawValue.
    QObject::connect(&validated, &ClpPriceField::submitted, [&](const QString& t) { submitted << t; });
    validated.show();
    priceFieldKey(validated.lineEdit(), Qt::Key_Return);
    EXPECT_EQ(submitted, QStringList{QStringLiteral("10")});
}

TEST(PriceNotes, TextsForEachCase) {
    struct NetCase {
        qint64 p;
        double rate;
        bool exempt;
        const char* text;
    };
    // The price includes the tax, so the net is the price divided by 1 plus the rate: 1190 / 1.19
    // = 1000, and the tax is the remaining 190. For an exempt product the whole price is net and
    // the rate goes unmentioned. A price of 0 yields a plain statement without amounts.
    const NetCase nets[] = {
        {1190, 19, false, "Neto $1.000  +  IVA 19% $190"},
        {0, 19, false, "El precio incluye IVA 19%"},
        {1000, 0, false, "Neto $1.000  +  IVA 0% $0"},
        {5000, 19, true, "Exento de IVA · neto $5.000"},
        {0, 19, true, "Exento de IVA"},
        {0, 19.5, false, "El precio incluye IVA 19.5%"},
    };
    for (const NetCase& k : nets) {
        EXPECT_EQ(netPriceNoteContent(k.p, k.rate, k.exempt).text, QString::fromUtf8(k.text)) << k.text;
    }
    struct Case {
        qint64 a;
        qint64 b;
        const char* icon;
        PriceNoteContent::Tone tone;
        const char* text;
    };
    using T = PriceNoteContent::Tone;
    // Here a is the cost and b the sale price. The margin is a share of the price, not of the
    // cost: (900 - 600) / 900 = 33.3%. Selling exactly at cost already counts as a loss, of $0. A
    // missing cost is reported before a missing price, as the row with both at 0 shows.
    const Case margins[] = {
        {600, 900, "trending_up", T::Primary, "Margen 33.3%  ·  $300 por unidad"},
        {900, 900, "trending_down", T::Error, "Vendes bajo el costo · pierdes $0 por unidad"},
        {1000, 800, "trending_down", T::Error, "Vendes bajo el costo · pierdes $200 por unidad"},
        {0, 900, "info_outline", T::Muted, "Sin costo no se puede calcular el margen"},
        {0, 0, "info_outline", T::Muted, "Sin costo no se puede calcular el margen"},
        {500, 0, "info_outline", T::Muted, "Ingresa el precio de venta para ver el margen"},
        {1, 3, "trending_up", T::Primary, "Margen 66.7%  ·  $2 por unidad"},
    };
    for (const Case& k : margins) {
        const PriceNoteContent n = marginNoteContent(k.a, k.b);
        EXPECT_EQ(n, (PriceNoteContent{QString::fromLatin1(k.icon), k.tone, QString::fromUtf8(k.text)})) << k.text;
    }
    // Here a is the pack's price and b the sum of its products bought separately. The saving is a
    // share of that sum: 1500 / 10000 = 15.0%. An equal price gets the warning, so only a strictly
    // cheaper pack counts as a saving.
    const Case packs[] = {
        {8500, 10000, "savings", T::Primary, "Ahorro $1.500 (15.0%)  ·  por separado $10.000"},
        {10000, 10000, "warning_amber", T::Error, "El pack cuesta $0 más que sus productos por separado ($10.000)"},
        {12000, 10000, "warning_amber", T::Error, "El pack cuesta $2.000 más que sus productos por separado ($10.000)"},
        {0, 10000, "info_outline", T::Muted, "Por separado suman $10.000"},
    };
    for (const Case& k : packs) {
        const PriceNoteContent n = packCompositionNoteContent(k.a, k.b);
        EXPECT_EQ(n, (PriceNoteContent{QString::fromLatin1(k.icon), k.tone, QString::fromUtf8(k.text)})) << k.text;
    }
    // A rate is written with the fewest digits that still identify the double, so 19 has no
    // decimals while 0.1 + 0.2 shows its full binary remainder.
    EXPECT_EQ(taxRateText(19), QStringLiteral("19"));
    EXPECT_EQ(taxRateText(19.5), QStringLiteral("19.5"));
    EXPECT_EQ(taxRateText(0.1 + 0.2), QStringLiteral("0.30000000000000004"));
}

// The notes are given the line edits, not amounts, and nothing here tells them to refresh. Their
// texts are read right after the keys, without running the event loop, so they must update during
// the edit itself.
TEST(PriceNotes, NotesFollowTheirFieldsAsTheUserTypes) {
    QWidget form;
    auto* layout = new QVBoxLayout(&form);
    auto* cost = new ClpPriceField({.label = QStringLiteral("Costo")}, &form);
    auto* price = new ClpPriceField({.label = QStringLiteral("Precio")}, &form);
    auto* net = new NetPriceNote(price->lineEdit(), 19, false, &form);
    auto* margin = new MarginNote(cost->lineEdit(), price->lineEdit(), &form);
    auto* pack = new PackCompositionNote(price->lineEdit(), 10000, &form);
    auto* nothing = new PackCompositionNote(price->lineEdit(), 0, &form);
    for (QWidget* w : std::initializer_list<QWidget*>{cost, price, net, margin, pack, nothing}) layout->addWidget(w);
    form.show();
    EXPECT_EQ(net->text(), QStringLiteral("El precio incluye IVA 19%"));
    EXPECT_EQ(margin->text(), QStringLiteral("Sin costo no se puede calcular el margen"));
    // 8500 / 1.19 = 7142.86, rounded to 7143, and the tax is the rest, 1357, so both parts add up
    // to the price. The margin note stays as it was because the cost is still empty.
    priceFieldKeys(price->lineEdit(), QStringLiteral("8500"));
    EXPECT_EQ(net->text(), QStringLiteral("Neto $7.143  +  IVA 19% $1.357"));
    EXPECT_EQ(margin->text(), QStringLiteral("Sin costo no se puede calcular el margen"));
    EXPECT_EQ(pack->text(), QStringLiteral("Ahorro $1.500 (15.0%)  ·  por separado $10.000"));
    // (8500 - 6000) / 8500 = 29.4%. Typing in the cost field alone is enough to change the margin
    // note.
    priceFieldKeys(cost->lineEdit(), QStringLiteral("6000"));
    EXPECT_EQ(margin->text(), QStringLiteral("Margen 29.4%  ·  $2.500 por unidad"));
    // A pack whose products add up to nothing draws nothing and takes no room.
    EXPECT_FALSE(nothing->isVisible());
    EXPECT_EQ(nothing->size(), QSize(0, 0));
    EXPECT_TRUE(nothing->text().isEmpty());
}

// No image is compared: the test fails when the theme does not switch or a picture cannot be
// saved, and the look is left to whoever opens the files.
TEST(PriceNotes, ScreenshotsOfFieldsAndNotesInBothThemes) {
    TempRoot root;
    Container c;
    // Must come before the theme mode is read from the container, so that the modes set below work
    // with a preferences file in the temporary folder.
    c.overrideWithValue(preferencesProvider, std::make_shared<Preferences>(root.file(QStringLiteral("p.ini"))));
    loadMaterialIconsFont();
    auto& app = *static_cast<QApplication*>(QCoreApplication::instance());
    ThemeModeNotifier& modes = c.read(themeModeProvider);
    ThemeApplier theme(app, modes);
    // Saving a picture does not create missing folders; mkpath also succeeds when the folder is
    // already there.
    QDir().mkpath(QStringLiteral("artifacts"));
    for (ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
        run(modes.setMode(mode));
        // The applied theme is awaited before the page is built, so the page is made and drawn
        // under the mode named in its file.
        ASSERT_TRUE(waitUntil([&] { return theme.current().isDark == (mode == ThemeMode::Dark); }));
        QWidget page;
        page.setProperty("pvRole", QStringLiteral("card"));
        auto* layout = new QVBoxLayout(&page);
        auto* cost = new ClpPriceField({.label = QStringLiteral("Costo"), .prefixIcon = QStringLiteral("sell")}, &page);
        auto* price = new ClpPriceField({.label = QStringLiteral("Precio de venta")}, &page);
        auto* pay = new ClpPriceField({.label = QStringLiteral("Pago"), .dense = true, .textAlign = Qt::AlignRight,
                                       .placeholderPesos = 2500},
                                      &page);
        layout->addWidget(cost);
        layout->addWidget(price);
        layout->addWidget(new NetPriceNote(price->lineEdit(), 19, false, &page));
        layout->addWidget(new MarginNote(cost->lineEdit(), price->lineEdit(), &page));
        layout->addWidget(new PackCompositionNote(price->lineEdit(), 10000, &page));
        layout->addWidget(pay);
        layout->addStretch();
        // A cost of 9000 against a price of 8500 loses $500 per unit, while that price is $1.500
        // below the separate sum of 10000, so these amounts call for both an error note and a
        // saving note in one picture.
        cost->setText(QStringLiteral("9.000"));
        price->setText(QStringLiteral("8.500"));
        page.resize(420, 420);
        page.show();
        const QString path = QFileInfo(QStringLiteral("artifacts/price_field_%1.png")
                                           .arg(mode == ThemeMode::Dark ? QStringLiteral("dark") : QStringLiteral("light")))
                                 .absoluteFilePath();
        ASSERT_TRUE(page.grab().save(path));
        std::cout << "screenshot: " << path.toStdString() << std::endl;
    }
    // The application object outlives this test, so the theme is put back to light at the end.
    run(modes.setMode(ThemeMode::Light));
}

}  // namespace
