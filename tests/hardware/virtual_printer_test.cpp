// The virtual printer's reading of a stream: placement of texts, sizes, alignment, images, cuts,
// and what it does with malformed input.
#include "hardware/printer/virtual_printer.h"

#include <gtest/gtest.h>

namespace palvenor {
namespace {

// Takes ints so values above 127, such as 0xD1, can be listed without a narrowing error. Appending
// one char at a time also keeps zero bytes, which a C string literal passed to QByteArray would
// end at.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) out.append(static_cast<char>(v));
    return out;
}

TEST(VirtualPrinter, EmptyStreamIsABlankPage) {
    const TicketRender r = renderEscPos({});
    EXPECT_EQ(r.width, 576);
    EXPECT_EQ(r.height, 0);
    EXPECT_TRUE(r.texts.empty());
    EXPECT_TRUE(r.images.empty());
    EXPECT_TRUE(r.cuts.empty());
}

// One stream and the single run it must yield. Positions and height are in printer dots; name
// becomes the test's suffix, so it may hold only letters, digits and underscores.
struct PlacementCase {
    const char* name;
    QByteArray stream;
    QString text;
    double x;
    double y;
    double height;
};

class Placement : public ::testing::TestWithParam<PlacementCase> {};

// Requires exactly one run before indexing it. Coordinates are compared exactly, without a
// tolerance, because the expected dots are whole numbers.
TEST_P(Placement, PlacesTheRunWhereThePrinterWould) {
    const PlacementCase& c = GetParam();
    const TicketRender r = renderEscPos(c.stream);
    ASSERT_EQ(r.texts.size(), 1u);
    EXPECT_EQ(r.texts[0].text, c.text);
    EXPECT_EQ(r.texts[0].x, c.x);
    EXPECT_EQ(r.texts[0].y, c.y);
    EXPECT_EQ(r.height, c.height);
}

// Normal characters are 12 dots wide and a line advances 30. Ten centred characters start at (576
// - 120) / 2 = 228, and 48 fill the 576 dots exactly. ESC $ takes its position low byte first:
// 0x20 + 256 * 0x01 = 288. ESC d 3 after "A" ends at 120, four lines in all. The two right-aligned
// streams have no final newline, so they also show that the end of the stream prints the pending
// line.
INSTANTIATE_TEST_SUITE_P(
    Lines, Placement,
    ::testing::Values(
        PlacementCase{"plain", QByteArray("AB\n"), "AB", 0, 0, 30},
        PlacementCase{"centred", bytes({27, 'a', 1}) + "0123456789\n", "0123456789", 228, 0, 30},
        PlacementCase{"right_full_line", bytes({27, 'a', 2}) + QByteArray(48, 'x').constData(),
                      QString(48, 'x'), 0, 0, 30},
        // 50 characters overflow: the negative offset is not applied.
        PlacementCase{"right_overflow", bytes({27, 'a', 2}) + QByteArray(50, 'x').constData(),
                      QString(50, 'x'), 0, 0, 30},
        PlacementCase{"two_feeds", QByteArray("A\n\n"), "A", 0, 0, 60},
        PlacementCase{"feed_lines", QByteArray("A") + bytes({27, 'd', 3}), "A", 0, 0, 120},
        // Latin-1 byte and ignored control byte.
        PlacementCase{"latin1", bytes({0xD1, 0x09, 'o'}) + "\n", QString::fromUtf8("Ño"), 0, 0, 30},
        PlacementCase{"absolute_x", bytes({27, '$', 0x20, 0x01}) + "Z\n", "Z", 288, 0, 30}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VirtualPrinter, RunsOfDifferentSizesShareTheBaseline) {
    const QByteArray s = bytes({29, '!', 0x11}) + "AB" + bytes({29, '!', 0x00}) + "C\n";
    const TicketRender r = renderEscPos(s);
    ASSERT_EQ(r.texts.size(), 2u);
    EXPECT_EQ(r.texts[0].text, "AB");
    EXPECT_EQ(r.texts[0].y, 0);
    EXPECT_EQ(r.texts[0].lineHeight(), 48);
    EXPECT_EQ(r.texts[0].charWidth() * 2, 48);
    EXPECT_EQ(r.texts[1].text, "C");
    EXPECT_EQ(r.texts[1].x, 48);
    EXPECT_EQ(r.texts[1].y, 24);
    EXPECT_EQ(r.height, 54);
}

// "AB" ends at dot 24 and "CD" starts at 288, yet plainText puts a single space between them: the
// width of the gap is not reproduced.
TEST(VirtualPrinter, AbsolutePositionStartsANewRunOnTheSameLine) {
    const TicketRender r = renderEscPos(QByteArray("AB") + bytes({27, '$', 0x20, 0x01}) + "CD\n");
    ASSERT_EQ(r.texts.size(), 2u);
    EXPECT_EQ(r.texts[1].x, 288);
    EXPECT_EQ(r.texts[1].y, r.texts[0].y);
    EXPECT_EQ(r.plainText(), "AB CD");
}

TEST(VirtualPrinter, CutsConsumeTheirLengthAndAdvance) {
    // GS V 66 0 takes four bytes, GS V 0 three: the "X" after each is printed.
    const TicketRender r = renderEscPos(bytes({29, 'V', 66, 0}) + "X\n" + bytes({29, 'V', 0}) + "Y");
    ASSERT_EQ(r.cuts.size(), 2u);
    EXPECT_EQ(r.cuts[0], 0);
    EXPECT_EQ(r.cuts[1], 24 + 30);
    ASSERT_EQ(r.texts.size(), 2u);
    EXPECT_EQ(r.texts[0].text, "X");
    EXPECT_EQ(r.texts[1].text, "Y");
    EXPECT_EQ(r.height, 24 + 30 + 24 + 30);
}

TEST(VirtualPrinter, RasterImageIsPlacedAndKeptAsReceived) {
    // After the centring command, the raster header gives the width in bytes and the height in
    // rows, both low byte first: 2 bytes are 16 dots, by 3 rows. Exactly 2 * 3 = 6 data bytes must
    // follow, and "T" is read as text only if all six are consumed.
    QByteArray s = bytes({27, 'a', 1, 29, 'v', '0', 0, 2, 0, 3, 0});
    const QByteArray data = bytes({0x80, 0x01, 0xFF, 0x00, 0x00, 0x01});
    s += data;
    s += "T\n";
    const TicketRender r = renderEscPos(s);
    ASSERT_EQ(r.images.size(), 1u);
    const TicketImage& img = r.images[0];
    EXPECT_EQ(img.x, (576 - 16) / 2);
    EXPECT_EQ(img.y, 0);
    EXPECT_EQ(img.width, 16);
    EXPECT_EQ(img.height, 3);
    EXPECT_EQ(img.bits, data);
    // The highest bit of a byte is its leftmost dot: 0x80 sets dot 0 and the 0x01 in the second
    // byte sets dot 15. Row 2 starts at byte 4, so its last dot comes from the final 0x01.
    EXPECT_TRUE(img.dot(0, 0));
    EXPECT_TRUE(img.dot(15, 0));
    EXPECT_FALSE(img.dot(1, 0));
    EXPECT_TRUE(img.dot(15, 2));
    ASSERT_EQ(r.texts.size(), 1u);
    // The image moves the paper by its own 3 rows, with no line gap added.
    EXPECT_EQ(r.texts[0].y, 3);
}

TEST(VirtualPrinter, TruncatedInputKeepsWhatWasDrawn) {
    // A raster header announcing more data than the stream holds stops interpretation.
    const TicketRender raster = renderEscPos(QByteArray("OK\n") + bytes({29, 'v', '0', 0, 10, 0, 10, 0, 1, 2}) + "LOST");
    // The header asks for 10 * 10 = 100 bytes and only 6 remain, counting "LOST". Those letters
    // must not come out as text, while the line finished earlier stays.
    ASSERT_EQ(raster.texts.size(), 1u);
    EXPECT_EQ(raster.texts[0].text, "OK");
    EXPECT_EQ(raster.height, 30);
    EXPECT_TRUE(raster.images.empty());

    // ESC at the very end reads its parameter as 0 and ends the stream.
    const TicketRender esc = renderEscPos(QByteArray("A") + bytes({27}));
    ASSERT_EQ(esc.texts.size(), 1u);
    EXPECT_EQ(esc.height, 30);

    // Zero-sized raster also stops.
    const TicketRender zero = renderEscPos(bytes({29, 'v', '0', 0, 0, 0, 5, 0}) + "B");
    // A width of 0 bytes with 5 rows needs no data, yet "B" is still not printed, so the stop does
    // not depend on running out of bytes.
    EXPECT_TRUE(zero.texts.empty());
}

// Each style change closes the current run, even in the middle of a line, so four letters give
// four runs.
TEST(VirtualPrinter, StyleCommandsSplitRuns) {
    const TicketRender r =
        renderEscPos(QByteArray("a") + bytes({27, 'E', 1}) + "b" + bytes({27, 'M', 1}) + "c" + bytes({27, '@'}) + "d\n");
    ASSERT_EQ(r.texts.size(), 4u);
    EXPECT_FALSE(r.texts[0].bold);
    EXPECT_TRUE(r.texts[1].bold);
    EXPECT_TRUE(r.texts[2].small);
    EXPECT_EQ(r.texts[2].x, 24);
    // "a" and "b" take 12 dots each and the small "c" takes 9, so "d" lands at 33. ESC @ resets
    // bold and small but does not return to the left edge.
    EXPECT_EQ(r.texts[3].x, 33);  // initialise keeps x
    EXPECT_FALSE(r.texts[3].bold);
    EXPECT_FALSE(r.texts[3].small);
}

TEST(VirtualPrinter, PlainTextOrdersByRowThenColumn) {
    TicketRender r;
    // Filled by hand in reverse reading order, without a stream, so the expected text can come
    // only from sorting by y and then by x.
    r.texts = {{300, 10, "R"}, {0, 10, "L"}, {0, 0, "top"}};
    EXPECT_EQ(r.plainText(), "top\nL R");
}

TEST(VirtualPrinter, NarrowPaperCentresOnItsOwnWidth) {
    const TicketRender r = renderEscPos(bytes({27, 'a', 1}) + "0123456789\n", 384);
    EXPECT_EQ(r.width, 384);
    ASSERT_EQ(r.texts.size(), 1u);
    // Ten characters are still 120 dots, so the run starts at 132 instead of the 228 of the
    // default width.
    EXPECT_EQ(r.texts[0].x, (384 - 120) / 2);
}

TEST(VirtualPrinter, DrawnPageShowsInkWhereTextAndImagesAre) {
    QByteArray s = QByteArray("HELLO\n") + bytes({29, 'v', '0', 0, 1, 0, 2, 0, 0xFF, 0x00});
    const QImage page = drawEscPos(s);
    ASSERT_EQ(page.width(), 576);
    // One 30-dot text line plus a raster of 2 rows.
    ASSERT_EQ(page.height(), 32);
    int inkInText = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 60; ++x) inkInText += qGray(page.pixel(x, y)) < 128;
    // Five characters cover columns 0 to 59 and 24 rows. A loose minimum is used because the exact
    // dark pixels depend on the font that draws them.
    EXPECT_GT(inkInText, 20);
    // Columns 60 to 69 are left unchecked as a margin for glyph edges. ASSERT ends the test at the
    // first dark pixel instead of reporting thousands.
    for (int y = 0; y < 24; ++y)
        for (int x = 70; x < 576; ++x) ASSERT_EQ(page.pixel(x, y), qRgb(255, 255, 255)) << x << "," << y;
    // The image row of set bits is black, the next row white.
    for (int x = 0; x < 8; ++x) {
        // The raster starts at row 30, directly below the text line, and its single byte covers
        // columns 0 to 7.
        EXPECT_EQ(page.pixel(x, 30), qRgb(0, 0, 0));
        EXPECT_EQ(page.pixel(x, 31), qRgb(255, 255, 255));
    }
}

}  // namespace
}  // namespace palvenor
