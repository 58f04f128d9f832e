// The encoder, checked through the virtual printer: what was encoded is what is drawn.
#include "hardware/printer/esc_pos_builder.h"
#include "hardware/printer/printer_exception.h"
#include "hardware/printer/ticket_images.h"
#include "hardware/printer/virtual_printer.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QPainter>

#include <gtest/gtest.h>

#include <iostream>

namespace palvenor {
namespace {

// Takes ints so that control codes and characters such as '$' can share one list. Zero bytes
// survive, which a C string literal would cut at, and 255 is narrowed to the byte 0xFF.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) out.append(static_cast<char>(v));
    return out;
}

// Encodes in memory: the buffer writes straight into out through the pointer, so it must be open
// for writing before save is called.
QByteArray png(const QImage& image) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// The checksum PNG stores after each chunk: reflected polynomial, register started at all ones and
// inverted at the end. The seal test uses it to re-sign a header it has altered.
quint32 crc32(const QByteArray& data) {
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : data) {
        // The cast to uchar keeps bytes above 127 from being sign-extended, which would disturb
        // the upper 24 bits of the register.
        crc ^= static_cast<uchar>(ch);
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is mixed in without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Must return void because ASSERT_TRUE leaves with a bare return. A failed save therefore ends
// this helper and marks the test as failed, while the calling test goes on to its next statement.
void saveArtifact(const QImage& image, const QString& name) {
    QDir().mkpath(QStringLiteral("artifacts"));
    const QString path = QFileInfo(QStringLiteral("artifacts/") + name).absoluteFilePath();
    ASSERT_TRUE(image.save(path));
    std::cout << "picture: " << path.toStdString() << std::endl;
}

// One conversion: the text as the application holds it, in UTF-16, and the single-byte form that
// must go to the printer.
struct Latin1Case {
    const char* name;
    QString text;
    QByteArray expected;
};

class Latin1 : public ::testing::TestWithParam<Latin1Case> {};

TEST_P(Latin1, EncodesAsThePrinterReads) {
    EXPECT_EQ(ticketLatin1(GetParam().text), GetParam().expected);
}

// In the Spanish case the letter a is written \x61 because a plain a after \xD1 would be read as a
// further hex digit of the same escape. The typographic case maps characters to a plain
// look-alike: the curly quote and the acute accent to an apostrophe, » to a double quote, the
// no-break space to a space and the bullet to a full stop. The euro sign has no Latin-1 code and
// becomes a question mark.
INSTANTIATE_TEST_SUITE_P(
    Texts, Latin1,
    ::testing::Values(Latin1Case{"ascii", "Total $1.000", "Total $1.000"},
                      Latin1Case{"spanish", QString::fromUtf8("Ñandú ¿Sí?"), QByteArray("\xD1\x61nd\xFA \xBFS\xED?")},
                      Latin1Case{"typographic", QString::fromUtf8("O’Higgins´ »x\u00A0•"), "O'Higgins' \"x ."},
                      // One emoji (two UTF-16 units) is one question mark; the sale still prints.
                      Latin1Case{"emoji", QString::fromUtf8("Café ☕ 🍕!"), QByteArray("Caf\xE9 ? ?!")},
                      Latin1Case{"euro", QString::fromUtf8("€5"), "?5"}),
    [](const auto& info) { return std::string(info.param.name); });

// The second line repeats the position reset and the 28, 46 pair but not the alignment, since both
// styles are centred. Bold and size do differ, so they are sent again with 0. Builder state
// carried from line to line is what this pins down.
TEST(EscPosBuilder, TitleLineSendsOnlyTheStyleThatChanged) {
    EscPosBuilder b;
    b.textLine("ACME", TicketStyle::title()).textLine("Giro", TicketStyle::centred());
    const QByteArray expected = bytes({27, '$', 0, 0, 27, 'a', '1', 27, 'E', 1, 29, '!', 17, 28, 46}) + "ACME\n" +
                                bytes({27, '$', 0, 0, 27, 'E', 0, 29, '!', 0, 28, 46}) + "Giro\n";
    EXPECT_EQ(b.bytes(), expected);
}

// Three lines are sent but a single font command, ahead of "legal". The normal style names no
// font, so nothing switches back for the last line, and the printed picture must show that.
TEST(EscPosBuilder, FontIsSentOnlyWhenAStyleNamesIt) {
    EscPosBuilder b;
    b.textLine("x").textLine("legal", TicketStyle::small(TicketAlign::left)).textLine("y");
    EXPECT_EQ(b.bytes().count(QByteArray("\x1BM")), 1);
    const TicketRender r = renderEscPos(b.bytes());
    ASSERT_EQ(r.texts.size(), 3u);
    EXPECT_FALSE(r.texts[0].small);
    EXPECT_TRUE(r.texts[1].small);
    EXPECT_TRUE(r.texts[2].small);  // a style without font keeps the font last sent
}

// Widths are in units of a twelfth of the line, capacities in characters and rightEdge in dots
// from the left border.
struct RowCase {
    const char* name;
    PaperWidth paper;
    int leftUnits;
    TicketStyle leftStyle;
    TicketStyle rightStyle;
    int leftCapacity;
    int rightCapacity;
    double rightEdge;
};

class Rows : public ::testing::TestWithParam<RowCase> {};

TEST_P(Rows, ColumnsHoldTheirCharactersAndLandInPlace) {
    const RowCase& c = GetParam();
    EscPosBuilder b(c.paper);
    // The two columns share the twelve units between them, so a left column of 7 leaves 5 for the
    // amount.
    const int rightUnits = 12 - c.leftUnits;
    EXPECT_EQ(b.columnCapacity(0, c.leftUnits, c.leftStyle), c.leftCapacity);
    EXPECT_EQ(b.columnCapacity(c.leftUnits, rightUnits, c.rightStyle), c.rightCapacity);
    b.row({{c.leftUnits, "TOTAL", c.leftStyle}, {rightUnits, "$9.500", c.rightStyle}});
    const TicketRender r = renderEscPos(b.bytes(), c.paper.dots);
    ASSERT_EQ(r.texts.size(), 2u);
    EXPECT_EQ(r.texts[0].x, 0);
    // "$9.500" has six characters, so its start plus six character widths is where the amount
    // ends. On 80 mm paper that is 570, six dots short of the 576-dot line.
    EXPECT_EQ(r.texts[1].x + r.texts[1].charWidth() * 6, c.rightEdge);
    // Compares the bottoms of both cells, not their tops, so the texts must stand on the same line
    // whatever their height.
    EXPECT_EQ(r.texts[0].y + r.texts[0].lineHeight(), r.texts[1].y + r.texts[1].lineHeight());
    EXPECT_EQ(r.plainText(), "TOTAL $9.500");
}

INSTANTIATE_TEST_SUITE_P(
    Geometry, Rows,
    ::testing::Values(RowCase{"amount_80", PaperWidth::mm80(), 7, TicketStyle::normal(), TicketStyle::normalRight(), 27, 19, 570},
                      RowCase{"large_80", PaperWidth::mm80(), 6, TicketStyle::largeLeft(), TicketStyle::largeRight(), 23,
                              23, 570},
                      RowCase{"amount_58", PaperWidth::mm58(), 7, TicketStyle::normal(), TicketStyle::normalRight(), 18, 12, 378}),
    [](const auto& info) { return std::string(info.param.name); });

// A normal column of 7 units holds 27 characters on the default paper, so a label of 27 + 27 + 1
// characters needs three rows. The amount belongs to the first row and must not be repeated beside
// the continuations.
TEST(EscPosBuilder, LongColumnTextContinuesInExtraRowsOfTheSameColumn) {
    EscPosBuilder b;
    const QString label = QString(27, 'a') + QString(27, 'b') + "c";
    b.row({{7, label, TicketStyle::normal()}, {5, "$1", TicketStyle::normalRight()}});
    const TicketRender r = renderEscPos(b.bytes());
    EXPECT_EQ(r.plainText(), QString(27, 'a') + " $1\n" + QString(27, 'b') + "\nc");
    for (const TicketText& t : r.texts) {
        if (t.text != "$1") {
            EXPECT_EQ(t.x, 0);
        }
    }
    // Three rows of 30 dots: the continuation rows advance the paper by the normal line height,
    // with no blank row between them.
    EXPECT_EQ(r.height, 90);
}

// The number of dashes must follow the paper's columns, and their total width must equal its dots
// exactly; a dash more would wrap and a dash less would leave a gap.
TEST(EscPosBuilder, DashedRuleFillsTheLineOfEitherPaper) {
    for (const PaperWidth paper : {PaperWidth::mm80(), PaperWidth::mm58()}) {
        EscPosBuilder b(paper);
        b.dashedRule();
        const TicketRender r = renderEscPos(b.bytes(), paper.dots);
        ASSERT_EQ(r.texts.size(), 1u);
        EXPECT_EQ(r.texts[0].text, QString(paper.columns, '-'));
        EXPECT_EQ(r.texts[0].charWidth() * paper.columns, paper.dots);
    }
}

TEST(EscPosBuilder, FeedEmptyLinesAndCut) {
    EscPosBuilder b;
    // feed(300) is sent as 255 because the count travels in one byte. An empty line is a bare line
    // feed, and cut first sends five line feeds to push the text past the blade.
    b.feed(2).emptyLines(1).feed(300).cut();
    EXPECT_EQ(b.bytes(), bytes({27, 'd', 2, 10, 27, 'd', 255, 10, 10, 10, 10, 10, 29, 'V', 48}));
    const TicketRender r = renderEscPos(b.bytes());
    ASSERT_EQ(r.cuts.size(), 1u);
    EXPECT_EQ(r.cuts[0], (2 + 1 + 255 + 5) * 30);
}

TEST(EscPosBuilder, RasterImageDrawsEveryDotOfTheSource) {
    // A PDF417 seal placed like the electronic one; width not a multiple of 8 is padded white.
    const QImage seal = timbreImageFromPng(png(renderPdf417("<TED>folio 12345</TED>")));
    // 13 dots take two bytes a row, so three padding dots are added on the right; the black pixel
    // at x = 12 is the last real dot before them.
    QImage odd(13, 5, QImage::Format_RGB32);
    odd.fill(Qt::white);
    odd.setPixel(12, 4, qRgb(0, 0, 0));
    odd.setPixel(0, 0, qRgb(127, 127, 127));  // just below mid-grey: a dot
    odd.setPixel(1, 0, qRgb(128, 128, 128));  // mid-grey: no dot

    EscPosBuilder b;
    b.textLine("left", TicketStyle::normal()).rasterImage(seal).rasterImage(odd).textLine("after");
    const TicketRender r = renderEscPos(b.bytes());
    ASSERT_EQ(r.images.size(), 2u);
    const TicketImage& s = r.images[0];
    EXPECT_EQ(s.x, 0);
    // The first text line is 30 dots high, and the image starts directly below it.
    EXPECT_EQ(s.y, 30);
    // The sizes are asserted, not merely expected, because the loop below uses them as bounds for
    // reading dots.
    ASSERT_EQ(s.width, seal.width());
    ASSERT_EQ(s.height, seal.height());
    const QImage grey = seal.convertToFormat(QImage::Format_Grayscale8);
    for (int y = 0; y < seal.height(); ++y)
        for (int x = 0; x < seal.width(); ++x) ASSERT_EQ(s.dot(x, y), grey.constScanLine(y)[x] < 128) << x << "," << y;

    const TicketImage& o = r.images[1];
    EXPECT_EQ(o.width, 16);
    // The padded width of 16, not the original 13, is what gets centred: (576 - 16) / 2 = 280.
    EXPECT_EQ(o.x, (576 - 16) / 2);
    EXPECT_TRUE(o.dot(0, 0));
    EXPECT_FALSE(o.dot(1, 0));
    EXPECT_TRUE(o.dot(12, 4));
    EXPECT_FALSE(o.dot(13, 4));
    ASSERT_EQ(r.texts.size(), 2u);
    // An image advances the paper by its own height in dots, not by whole text lines, so the text
    // follows at 30 + seal height + 5.
    EXPECT_EQ(r.texts[1].y, 30 + seal.height() + 5);
    EXPECT_EQ(r.texts[1].x, 0);  // the line after an image is left-aligned again by its style
}

// The rule picture is 576 dots wide, more than 58 mm paper has. The builder throws instead of
// cropping or scaling.
TEST(EscPosBuilder, RefusesAnImageWiderThanThePaper) {
    EscPosBuilder b(PaperWidth::mm58());
    EXPECT_THROW(b.rasterImage(renderRule()), std::invalid_argument);
}

// The test ticket is a fixed byte sequence that uses other command forms than the builder, such as
// 27, 33 for the style and 29, 86, 66 for the cut. The virtual printer must understand both forms,
// and its plain text leaves out the blank lines at the end.
TEST(EscPosBuilder, TestTicketBytes) {
    const QByteArray expected = bytes({27, 64, 27, 97, 1, 27, 33, 48}) + "MORVANE\n" + bytes({27, 33, 0}) +
                                "Impresion de prueba\nImpresora configurada OK\n\n\n\n\n" + bytes({29, 86, 66, 0});
    EXPECT_EQ(EscPos::testTicket(), expected);
    const TicketRender r = renderEscPos(EscPos::testTicket());
    EXPECT_EQ(r.plainText(), "MORVANE\nImpresion de prueba\nImpresora configurada OK");
    EXPECT_EQ(r.cuts.size(), 1u);
}

TEST(TicketImages, SealIsCentredWithMarginsAndBoundedBeforeDecoding) {
    // 568 is the widest seal accepted: 576 - 568 leaves 4 white dots on each side. The 102 extra
    // rows are 51 above and 51 below, so the first red pixel lands at row 51, column 4.
    QImage wide(568, 10, QImage::Format_RGB32);
    wide.fill(qRgb(255, 0, 0));
    const QImage seal = timbreImageFromPng(png(wide));
    EXPECT_EQ(seal.width(), 576);
    EXPECT_EQ(seal.height(), 10 + 102);
    const QImage grey = seal.convertToFormat(QImage::Format_Grayscale8);
    EXPECT_EQ(grey.constScanLine(51)[3], 255);
    EXPECT_EQ(grey.constScanLine(51)[4], 76);  // luminance of pure red
    EXPECT_EQ(grey.constScanLine(50)[4], 255);

    // One dot over the limit. The message names the source width, 569, beside the printable 576,
    // so the margins are not mentioned to the user.
    QImage tooWide(569, 4, QImage::Format_RGB32);
    tooWide.fill(Qt::black);
    try {
        timbreImageFromPng(png(tooWide));
        FAIL();
    } catch (const TicketImageFormatError& e) {
        EXPECT_EQ(e.message(), QString::fromUtf8("el timbre (569 px) no cabe en el ancho de impresión (576 px)"));
    }

    // A header announcing a huge picture is refused from the header alone.
    QImage small(8, 8, QImage::Format_Grayscale8);
    small.fill(0);
    QByteArray huge = png(small);
    const int ihdrHeight = 8 + 8 + 4;  // signature, chunk length and type, width
    // The height is a big-endian 32-bit number holding 8. Setting its third byte to 0x20 adds 32 *
    // 256 = 8192, which gives 8200.
    huge[ihdrHeight + 2] = 0x20;  // 8 200 rows
    // The chunk checksum covers the 4 type bytes and the 13 data bytes, which start at offset 12.
    // It follows them at 12 + 17 = 29, high byte first, and must match or the header would be
    // refused as corrupt instead of too tall.
    const quint32 crc = crc32(huge.mid(12, 4 + 13));
    for (int i = 0; i < 4; ++i) huge[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
    try {
        timbreImageFromPng(huge);
        FAIL();
    } catch (const TicketImageFormatError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("8200 px de alto"))) << e.message().toStdString();
    }

    EXPECT_THROW(timbreImageFromPng("not a png"), TicketImageFormatError);
}

TEST(TicketImages, Code128AndRuleGeometry) {
    const QImage code = renderCode128("1234567890");
    EXPECT_EQ(code.width(), 384);
    EXPECT_GT(code.height(), 82);
    const QImage grey = code.convertToFormat(QImage::Format_Grayscale8);
    int blackInBars = 0;
    for (int x = 0; x < 384; ++x) blackInBars += grey.constScanLine(35)[x] < 128;
    EXPECT_GT(blackInBars, 60);
    // Bars are vertical, so a row in the middle must equal the top row dot for dot.
    for (int x = 0; x < 384; ++x) ASSERT_EQ(grey.constScanLine(35)[x], grey.constScanLine(0)[x]);
    // Row 76 lies between the bars and the digits and must be blank; dark dots from row 82 down
    // are counted as the printed label.
    for (int x = 0; x < 384; ++x) ASSERT_EQ(grey.constScanLine(76)[x], 255);
    int label = 0;
    for (int y = 82; y < grey.height(); ++y)
        for (int x = 0; x < 384; ++x) label += grey.constScanLine(y)[x] < 128;
    EXPECT_GT(label, 30);

    const QImage rule = renderRule();
    EXPECT_EQ(rule.size(), QSize(576, 6));
    EXPECT_EQ(rule.pixel(300, 5), qRgb(0, 0, 0));
}

// A receipt-like ticket drawn by the virtual printer on both papers, for review.
TEST(EscPosBuilder, ReceiptPictures) {
    for (const PaperWidth paper : {PaperWidth::mm80(), PaperWidth::mm58()}) {
        EscPosBuilder b(paper);
        b.textLine("MINIMARKET EL ROBLE SPA", TicketStyle::title());
        b.textLine("R.U.T.: 76.123.456-7", TicketStyle::centred());
        b.dashedRule();
        b.textLine("BOLETA ELECTRONICA", TicketStyle::centredBold());
        b.textLine("Folio: 1234", TicketStyle::centredBold());
        b.dashedRule();
        b.textLine(QString::fromUtf8("PAN AMASADO ÑUÑOA"));
        b.textLine("7801234567890   0.35kg    4.990       -    1.746");
        b.dashedRule();
        b.row({{7, "NETO", TicketStyle::normal()}, {5, "$8.824", TicketStyle::normalRight()}});
        b.row({{7, "IVA 19%", TicketStyle::normal()}, {5, "$1.676", TicketStyle::normalRight()}});
        b.row({{6, "TOTAL", TicketStyle::largeLeft()}, {6, "$10.500", TicketStyle::largeRight()}});
        b.feed(1);
        // The seal is 576 dots wide after its margins are added, so it fits the wide paper alone;
        // on the narrow one rasterImage would throw.
        if (paper.dots == 576) b.rasterImage(timbreImageFromPng(png(renderPdf417(QByteArray(200, 'x')))));
        b.textLine("Timbre Electronico SII", TicketStyle::centred());
        b.rasterImage(renderCode128("20250305"));
        b.textLine(QString::fromUtf8("Gracias por su compra 🙂"), TicketStyle::small(TicketAlign::center));
        b.feed(2).cut();
        const TicketRender r = renderEscPos(b.bytes(), paper.dots);
        // Plain text joins the two cells of a row with one space, whatever the distance between
        // them on paper.
        EXPECT_TRUE(r.plainText().contains("TOTAL $10.500"));
        EXPECT_TRUE(r.plainText().contains("Gracias por su compra ?"));
        const QImage page = drawTicket(r);
        EXPECT_EQ(page.width(), paper.dots);
        saveArtifact(page, QStringLiteral("ticket_%1mm.png").arg(paper.dots == 576 ? 80 : 58));
    }
}

}  // namespace
}  // namespace palvenor
