/*
 * Checks the helpers that turn amounts, RUTs, search text, quantities and addresses into the form
 * that is shown or stored. Most tests walk a table of inputs and expected results, and many stream
 * the input into the failure message so that the broken row can be found. Money comes in two
 * units, whole pesos and cents, and quantities in two spellings, with a decimal point or a decimal
 * comma, so it matters which one a helper takes or gives. The last test samples generated codes
 * and checks their range and that none repeats.
 */
#include "core/utils/address_text.h"
#include "core/utils/internal_code_generator.h"
#include "core/utils/price_formatter.h"
#include "core/utils/rut.h"
#include "core/utils/search_text.h"
#include "core/utils/weigh_units.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

using namespace palvenor;

// Dots part the digits in threes and the minus stands between the peso sign and the number, as in
// "$-1.500". The lowest qint64 has no positive counterpart, so code that negates the value before
// grouping would overflow on that row.
TEST(PriceFormatter, GroupsThousandsAndSigns) {
    const struct {
        qint64 value;
        const char* thousands;
        const char* pesos;
    } cases[] = {
        {0, "0", "$0"},
        {7, "7", "$7"},
        {-7, "-7", "$-7"},
        {999, "999", "$999"},
        {1000, "1.000", "$1.000"},
        {-1500, "-1.500", "$-1.500"},
        {100000, "100.000", "$100.000"},
        {1234567, "1.234.567", "$1.234.567"},
        {std::numeric_limits<qint64>::max(), "9.223.372.036.854.775.807", "$9.223.372.036.854.775.807"},
        {std::numeric_limits<qint64>::min(), "-9.223.372.036.854.775.808", "$-9.223.372.036.854.775.808"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatThousands(c.value), QString::fromUtf8(c.thousands)) << c.value;
        EXPECT_EQ(formatCLPFromPesos(c.value), QString::fromUtf8(c.pesos)) << c.value;
    }
}

// -150 cents become -1 peso, not -2 as rounding down would give. -99 becomes 0 before any sign is
// written, so the text is "$0" and not "$-0".
TEST(PriceFormatter, CentsTruncateTowardZeroBeforeTheSign) {
    const struct {
        qint64 cents;
        const char* text;
    } cases[] = {
        {123456, "$1.234"}, {199, "$1"},   {99, "$0"},       {-50, "$0"},
        {-99, "$0"},        {-150, "$-1"}, {-123456, "$-1.234"}, {0, "$0"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatCLP(c.cents), QString::fromUtf8(c.text)) << c.cents;
}

// The tax is already inside the gross price: 1190 * 19 / 119 is 190, and the net is what remains,
// so the two parts add up to the gross. An exempt sale, a rate of zero or less and a negative
// gross all put the whole amount in the net.
TEST(PriceFormatter, SplitGrossPriceRoundsHalvesAwayFromZero) {
    const struct {
        qint64 gross;
        double rate;
        bool exempt;
        NetTax expected;
    } cases[] = {
        {1190, 19, false, {1000, 190}},
        {100, 19, false, {84, 16}},   // 15.966.. -> 16
        {1, 19, false, {1, 0}},       // 0.159.. -> 0
        {210, 5, false, {200, 10}},   // exactly 10
        {21, 5, false, {20, 1}},      // exactly 1
        {63, 5, false, {60, 3}},      // exactly 3
        {105, 5, false, {100, 5}},
        {315, 5, false, {300, 15}},
        {0, 19, false, {0, 0}},
        {-500, 19, false, {-500, 0}},
        {1190, 0, false, {1190, 0}},
        {1190, -19, false, {1190, 0}},
        {1190, 19, true, {1190, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(splitGrossPrice(c.gross, c.rate, c.exempt), c.expected) << c.gross << " at " << c.rate;
    }
    // A tax landing exactly on .5 goes away from zero, never to the even neighbour.
    EXPECT_EQ(splitGrossPrice(21, 100), (NetTax{10, 11}));
    // Here 5 * 100 / 200 is 2.5, which rounding to even would make 2; in the line above, 10.5
    // would become 10. The net takes the remainder, 2 and 10.
    EXPECT_EQ(splitGrossPrice(5, 100), (NetTax{2, 3}));
}

// The split a person reads adds up to the total shown: the cents split of $981 at 19 % is
// 82437 + 15663, which formatting truncates to "Neto $824 · IVA $156" beside a $981 total.
TEST(PriceFormatter, WholePesoSplitAddsUpToTheTotalShown) {
    // Cents are cut to whole pesos first, then the taxed part is split. In the fourth row 16567 -
    // 5000 leaves 11567, whose tax 11567 * 19 / 119 is 1846.8, so 1847, and the net is 9720.
    const struct {
        qint64 totalCents;
        qint64 exemptCents;
        double rate;
        WholePesoSplit expected;
    } cases[] = {
        {98100, 0, 19, {981, 0, 824, 157}},
        {1190000, 0, 19, {11900, 0, 10000, 1900}},
        {569000, 0, 19, {5690, 0, 4782, 908}},
        {1656700, 500000, 19, {16567, 5000, 9720, 1847}},
        {98150, 50, 19, {981, 0, 824, 157}},  // cents below a peso never show
        {500000, 500000, 19, {5000, 5000, 0, 0}},
        {98100, 0, 0, {981, 0, 981, 0}},
        {0, 0, 19, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const WholePesoSplit s = wholePesoSplit(c.totalCents, c.exemptCents, c.rate);
        EXPECT_EQ(s, c.expected) << c.totalCents << " / " << c.exemptCents;
        // Checked apart from the expected values, so a new row whose own figures do not add up
        // fails as well.
        EXPECT_EQ(s.exentoPesos + s.netoPesos + s.ivaPesos, s.totalPesos);
    }
}

// The tax is rounded to a whole peso and then added: 84 * 0.19 is 15.96, so 16, and the gross is
// 100. A net or a rate of zero or less returns the net unchanged.
TEST(PriceFormatter, GrossFromNet) {
    const struct {
        qint64 net;
        double rate;
        qint64 gross;
    } cases[] = {
        {1000, 19, 1190}, {84, 19, 100},  // 15.96 -> 16
        {50, 1, 51},                        // 0.5 -> 1, away from zero
        {150, 1, 152},                      // 1.5 -> 2
        {250, 1, 253},                      // 2.5 -> 3, not banker's 2
        {-100, 19, -100}, {0, 19, 0},      {100, 0, 100}, {100, -5, 100},
    };
    for (const auto& c : cases) EXPECT_EQ(grossFromNet(c.net, c.rate), c.gross) << c.net << " at " << c.rate;
}

// Dots, blanks and hyphens are dropped, the last character is taken as the check and a hyphen is
// put before it, so "12345" becomes "1234-5". A single character has no number in front and gets
// no hyphen. Nothing is validated: "12345678-9" passes here although isValidRut() rejects it.
TEST(Rut, NormalizesEveryWrittenForm) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"12.345.678-k", "12345678-K"},
        {"12.345.678-9", "12345678-9"},
        {"123456789", "12345678-9"},
        {"  12 345 678 - 9 ", "12345678-9"},
        {"12345", "1234-5"},
        {"5", "5"},
        {"", ""},
        {"1-", "1"},
        {"k", "K"},
        {"-", ""},
        {" . ", ""},
        {"12345678-K", "12345678-K"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeRut(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

// The input is normalized first, so a RUT that already has dots comes out the same. Only the
// number before the hyphen is grouped, hence "999-1" stays bare and "1000-1" gets its dot.
TEST(Rut, FormatsAStoredRutAsPeopleWriteIt) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"12345678-5", "12.345.678-5"},
        {"1234567-k", "1.234.567-K"},
        {"76543210-3", "76.543.210-3"},
        {"12.345.678-5", "12.345.678-5"},
        {" 123456785 ", "12.345.678-5"},
        {"999-1", "999-1"},
        {"1000-1", "1.000-1"},
        {"1-9", "1-9"},
        {"5", "5"},
        {"", ""},
        {" EXT-12 ", "EXT-12"},  // not a number: kept as written
    };
    for (const auto& c : cases) EXPECT_EQ(formatRut(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

// The digits are weighted 2 to 7 from the right, starting over after 7. For 12345678 that is 16 +
// 21 + 24 + 25 + 24 + 21 + 4 + 3 = 138, which leaves 6 when divided by 11, and 11 - 6 gives the
// check digit 5.
TEST(Rut, ValidOnlyWithTheModuleElevenCheckCharacterOfANumberOfUpToEightDigits) {
    const struct {
        const char* in;
        bool valid;
    } cases[] = {
        {"76.123.456-0", true},   // the sum 110 is a multiple of 11: check 0
        {"11.111.111-1", true},
        {"12.345.678-5", true},
        {"12.345.678-9", false},  // the usual example is not a valid RUT
        {"78.612.555-4", false},
        {"10.000.013-k", true},   // remainder 1 gives K, written in either case
        {"10000013-0", false},
        {"1-9", true},
        {"1-1", false},
        {"96.000.000-0", false},
        {"123.456.789-0", false},  // nine digits
        {"01234567-8", false},     // a leading zero is not a RUT's form
        {"12.34A.678-5", false},
        {"12345678-", false},
        {"-5", false},
        {"", false},
        {"K", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isValidRut(QString::fromUtf8(c.in)), c.valid) << c.in;
    // An empty message means there is nothing to report, which covers a blank field as well as a
    // valid RUT. isValidRut() is false for an empty text, so the two functions cannot stand in for
    // each other.
    EXPECT_EQ(rutInvalidMessage(QStringLiteral("78.612.555-4")), QStringLiteral("RUT inválido."));
    EXPECT_EQ(rutInvalidMessage(QStringLiteral("  ")), QString()) << "a blank field is the required check's";
    EXPECT_EQ(rutInvalidMessage(QStringLiteral("76123456-0")), QString());
}

// Capitals and small letters fold to the same plain letter, so the order of lower-casing and
// folding must not show. The emoji takes two UTF-16 units in a QString, and a fold that goes unit
// by unit has to leave both in place.
TEST(SearchText, FoldsExactlyTheAccentTable) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Ñandú Café", "nandu cafe"},
        {"ÁRBOL", "arbol"},
        {"áàâäãå éèêë íìîï óòôöõ úùûü ñ ç", "aaaaaa eeee iiii ooooo uuuu n c"},
        {"ÁÀÂÄÃÅ ÉÈÊË ÍÌÎÏ ÓÒÔÖÕ ÚÙÛÜ Ñ Ç", "aaaaaa eeee iiii ooooo uuuu n c"},
        // Not in the table: kept after lower-casing.
        {"ß Ø ø æ ý ÿ", "ß ø ø æ ý ÿ"},
        // Blanks and punctuation are neither trimmed nor collapsed.
        {"  Pan,  Amasado! ", "  pan,  amasado! "},
        // A character outside the basic plane stays whole next to folded letters.
        {"Café 😀 Ñ", "cafe 😀 n"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(foldSearch(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

// Words come out folded as by foldSearch(), so they can be compared with folded text. Blank input
// gives an empty list and not a list with one empty word, which would be found in any text.
TEST(SearchText, SearchWordsSplitsOnWhitespaceRuns) {
    EXPECT_EQ(searchWords(QStringLiteral("  Pan  Amasado ")), (QStringList{QStringLiteral("pan"), QStringLiteral("amasado")}));
    EXPECT_EQ(searchWords(QStringLiteral("Leche\tSin\nLactosa")),
              (QStringList{QStringLiteral("leche"), QStringLiteral("sin"), QStringLiteral("lactosa")}));
    EXPECT_EQ(searchWords(QString::fromUtf8("Azúcar")), QStringList{QStringLiteral("azucar")});
    EXPECT_TRUE(searchWords(QStringLiteral("   ")).isEmpty());
    EXPECT_TRUE(searchWords(QString()).isEmpty());
}

// The path is the first argument but the last part of the text, after the name and the codes. An
// empty part is dropped together with its separator, so no double blank appears.
TEST(SearchText, ProductSearchTextOrderAndDrops) {
    EXPECT_EQ(productSearchText(QString(), QStringLiteral("Leche"), QString(), QStringLiteral("A1")),
              QStringLiteral("leche a1"));
    EXPECT_EQ(productSearchText(QString::fromUtf8("Lácteos > Leches"), QStringLiteral("Leche Entera"),
                                QString::fromUtf8("Colún"), QStringLiteral("LE-1"),
                                QStringLiteral("7801234567890")),
              QString::fromUtf8("leche entera colun le-1 7801234567890 lacteos > leches"));
    // A service: path and name only.
    EXPECT_EQ(productSearchText(QStringLiteral("Servicios"), QStringLiteral("Corte")), QStringLiteral("corte servicios"));
    // A value of blanks only is kept.
    EXPECT_EQ(productSearchText(QString(), QStringLiteral("Pan"), QStringLiteral("  ")),
              QStringLiteral("pan   "));
    EXPECT_EQ(productSearchText(QString(), QString()), QString());
}

// The unit is compared as it stands, without trimming or changing case, so " kg" and "KG" both
// count as not weighed.
TEST(WeighUnits, WeighedUnitsAreExactKeys) {
    for (const char* u : {"kg", "g", "l", "ml"}) EXPECT_TRUE(isWeighedStockUnit(QString::fromUtf8(u))) << u;
    for (const char* u : {"KG", "Kg", "unit", "hora", "", " kg", "lt"}) {
        EXPECT_FALSE(isWeighedStockUnit(QString::fromUtf8(u))) << u;
    }
    EXPECT_FALSE(isWeighedStockUnit(QString()));
}

TEST(WeighUnits, FormatWeightQty) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {2.0, "2"},      {-3.0, "-3"},    {0.0, "0"},      {-0.0, "0"},       {10.0, "10"},
        {1.5, "1.5"},    {0.125, "0.125"}, {0.1234, "0.123"}, {2.0004, "2"},   {-0.5, "-0.5"},
        {0.1, "0.1"},    {1.0006, "1.001"}, {-0.0004, "0"}, {1234567.0, "1234567"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatWeightQty(c.value), QString::fromUtf8(c.text)) << c.value;
}

// The factor says how many entry units make one price unit: 1000 for kg entered in g, 0.001 for g
// entered in kg. An entry unit that is empty or of the other kind falls back to the small unit of
// the price unit, so "l" with "g" gives ml. A price unit that is not weighed keeps its own name
// with factor 1.
TEST(WeighUnits, EntryUnitFactors) {
    const struct {
        const char* price;
        const char* entry;
        WeighEntry expected;
    } cases[] = {
        {"kg", "g", {1000.0, QStringLiteral("g")}},
        {"kg", "kg", {1.0, QStringLiteral("kg")}},
        {"l", "ml", {1000.0, QStringLiteral("ml")}},
        {"g", "kg", {0.001, QStringLiteral("kg")}},
        {"kg", "", {1000.0, QStringLiteral("g")}},
        {"l", "g", {1000.0, QStringLiteral("ml")}},
        {"kg", "ml", {1000.0, QStringLiteral("g")}},
        {"hora", "", {1.0, QStringLiteral("hora")}},
        {"unit", "g", {1.0, QStringLiteral("unit")}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(weighEntryUnit(QString::fromUtf8(c.price), QString::fromUtf8(c.entry)), c.expected)
            << c.price << "/" << c.entry;
    }
}

TEST(WeighUnits, SoldAndStockQuantities) {
    // Below one whole price unit the quantity is shown in the entry unit, from one upwards in the
    // price unit: 0.25 kg gives "250 g" but 1.0 gives "1 kg". With kg as the entry unit too, 0.25
    // stays "0.25 kg".
    const struct {
        const char* price;
        const char* entry;
        double qty;
        const char* text;
    } sold[] = {
        {"kg", "g", 0.25, "250 g"}, {"kg", "g", 1.5, "1.5 kg"}, {"kg", "", 0.5, "500 g"},
        {"hora", "", 2.0, "2 hora"}, {"kg", "g", 1.0, "1 kg"},   {"l", "ml", 0.333, "333 ml"},
        {"kg", "kg", 0.25, "0.25 kg"},
    };
    for (const auto& c : sold) {
        EXPECT_EQ(formatSoldQty(QString::fromUtf8(c.price), QString::fromUtf8(c.entry), c.qty), QString::fromUtf8(c.text))
            << c.price << "/" << c.entry << " " << c.qty;
    }
    // Grams and millilitres move up to kg and l once the size reaches 1000, whatever the sign: 999
    // stays "999 g" and -1000 becomes "-1 kg". Units that are not weighed print the given suffix
    // in place of their name, and its leading blank belongs to the caller.
    const struct {
        double qty;
        const char* unit;
        const char* suffix;
        const char* text;
    } stock[] = {
        {12, "unit", " u.", "12 u."}, {12, "", "", "12"},      {1500, "g", "", "1.5 kg"},
        {-2000, "ml", "", "-2 l"},    {1000, "kg", "", "1 kg"}, {750, "g", "", "750 g"},
        {999, "g", "", "999 g"},      {-1000, "g", "", "-1 kg"}, {2.5, "hora", " h", "2.5 h"},
    };
    for (const auto& c : stock) {
        EXPECT_EQ(formatStockQty(c.qty, QString::fromUtf8(c.unit), QString::fromUtf8(c.suffix)), QString::fromUtf8(c.text))
            << c.qty << " " << c.unit;
    }
}

// What a person reads takes the decimal comma; the unit texts (" u." included) stay as given.
TEST(WeighUnits, DisplayedQuantitiesUseTheDecimalComma) {
    // Rows hold the finished text, so helpers with different arguments can share one table.
    // displayMilliQty() takes whole thousandths: 1500 is 1,5 and -125 is -0,125. Choosing between
    // small and large unit works as in the point versions above; only the decimal sign differs.
    const struct {
        QString shown;
        const char* text;
    } cases[] = {
        {displayQty(0.735), "0,735"},
        {displayQty(7.2), "7,2"},
        {displayQty(2.0), "2"},
        {displayQty(-0.5), "-0,5"},
        {displayQty(-0.0004), "0"},
        {displayQty(1234567.0), "1234567"},
        {displayMilliQty(1500), "1,5"},
        {displayMilliQty(2000), "2"},
        {displayMilliQty(-125), "-0,125"},
        {displaySoldQty(QStringLiteral("kg"), QStringLiteral("kg"), 0.735), "0,735 kg"},
        {displaySoldQty(QStringLiteral("kg"), QStringLiteral("g"), 0.25), "250 g"},
        {displaySoldQty(QStringLiteral("kg"), QStringLiteral("g"), 7.2), "7,2 kg"},
        {displaySoldQty(QStringLiteral("hora"), QString(), 1.5), "1,5 hora"},
        {displayStockQty(1500, QStringLiteral("g")), "1,5 kg"},
        {displayStockQty(-2500, QStringLiteral("ml")), "-2,5 l"},
        {displayStockQty(750, QStringLiteral("g")), "750 g"},
        {displayStockQty(12, QStringLiteral("unit"), QStringLiteral(" u.")), "12 u."},
        {displayStockQty(2.5, QStringLiteral("hora"), QStringLiteral(" h.")), "2,5 h."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.shown, QString::fromUtf8(c.text));
    // The stored forms keep their point: fields are filled with them and parsed back.
    EXPECT_EQ(formatWeightQty(0.735), QStringLiteral("0.735"));
    EXPECT_EQ(formatMilliQty(1500), QStringLiteral("1.5"));
}

// Each part is trimmed, blank ones are skipped and the rest are joined with ", ". Equal parts are
// kept, so a comuna and a city with the same name both appear.
TEST(AddressText, EmptyPartsLeaveNoSeparatorBehind) {
    const struct {
        QStringList parts;
        const char* text;
    } cases[] = {
        {{"Av. Matta 12", "Santiago", "Santiago"}, "Av. Matta 12, Santiago, Santiago"},
        {{"", "", "Santiago"}, "Santiago"},
        {{"Av. Matta 12", "", "Santiago"}, "Av. Matta 12, Santiago"},
        {{"Av. Matta 12", "  ", ""}, "Av. Matta 12"},
        {{" Los Aromos 5 ", "Ñuñoa"}, "Los Aromos 5, Ñuñoa"},
        {{"", "", ""}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(joinAddress(c.parts), QString::fromUtf8(c.text)) << c.parts.join('|').toStdString();
}

TEST(InternalCode, SixteenDigitsNeverLeadingZero) {
    std::set<qint64> seen;
    for (int i = 0; i < 2000; ++i) {
        const qint64 code = generateInternalCode();
        // The bounds are the smallest and the largest number of sixteen digits, so a code never
        // needs padding when written out.
        ASSERT_GE(code, 1'000'000'000'000'000LL);
        ASSERT_LE(code, 9'999'999'999'999'999LL);
        seen.insert(code);
    }
    // There are 9 * 10^15 possible codes. If they are spread evenly, the chance of a repeat among
    // 2000 is about 2 in 10^10, so a smaller set points to the generator and not to bad luck.
    EXPECT_EQ(seen.size(), 2000u);
}
