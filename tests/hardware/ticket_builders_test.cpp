// The receipt, factura and cash count tickets, read back through the virtual printer: what was
// encoded is what is drawn. Pictures of each ticket on both papers go to tests/artifacts.
#include "core/diagnostics/app_logger.h"
#include "hardware/printer/esc_pos_builder.h"
#include "hardware/printer/printer_exception.h"
#include "hardware/printer/ticket_images.h"
#include "hardware/printer/tickets/boleta_ticket_builder.h"
#include "hardware/printer/tickets/cash_arqueo_ticket_builder.h"
#include "hardware/printer/tickets/factura_ticket_builder.h"
#include "hardware/printer/tickets/ticket_text.h"
#include "hardware/printer/virtual_printer.h"
#include "support/test_env.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <iostream>

namespace palvenor {
namespace {

// ---- fixtures of this file ----------------------------------------------------------------

QByteArray builderTestPng(const QImage& image) {
    QByteArray out;
    // The buffer writes straight into out, so the PNG bytes are there once save returns.
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// A seal the way the signer draws it; fewer data columns fit 58 mm paper.
QImage builderTestSeal(int columns = kTimbreColumns) {
    // The text is padded to make a symbol with many rows: it starts at 64 bytes, and pieces of 37
    // bytes are added until it is no longer below 400, which takes ten of them and gives 434.
    QByteArray ted = "<TED version=\"1.0\"><DD><RE>76123456-7</RE><TD>39</TD><F>1234</F>";
    while (ted.size() < 400) ted += "<IT1>PAN AMASADO</IT1><MNT>1746</MNT>";
    ted += "</DD></TED>";
    // The symbol goes through PNG bytes and back, so the tickets receive a decoded picture and not
    // the fresh render.
    return timbreImageFromPng(builderTestPng(renderPdf417(ted, columns)));
}

// Returns void because ASSERT_TRUE leaves the function with a bare return. A failed save therefore
// ends only this helper, and the calling loop goes on with the next ticket.
void saveTicketArtifact(const QByteArray& bytes, const PaperWidth& paper, const QString& name) {
    QDir().mkpath(QStringLiteral("artifacts"));
    const QString path = QFileInfo(QStringLiteral("artifacts/ticket-%1-%2mm.png")
                                       .arg(name)
                                       .arg(paper == PaperWidth::mm58() ? 58 : 80))
                             .absoluteFilePath();
    ASSERT_TRUE(drawEscPos(bytes, paper.dots).save(path));
    std::cout << "picture: " << path.toStdString() << std::endl;
}

SiiEmisorConfigData builderTestEmisor(double rate = 19.0) {
    SiiEmisorConfigData e;
    e.orgId = QStringLiteral("org-1");
    e.razonSocial = QStringLiteral("MINIMARKET EL ROBLE SPA");
    e.rutEmisor = QStringLiteral("76123456-7");
    e.giroEmis = QStringLiteral("Venta al por menor de alimentos");
    e.dirOrigen = QStringLiteral("Av. Providencia 1234");
    e.cmnaOrigen = QString::fromUtf8("Ñuñoa");
    e.ciudadOrigen = QStringLiteral("Santiago");
    e.taxRatePct = rate;
    e.nroResol = 80;
    e.fchResol = QStringLiteral("2014-08-22");
    return e;
}

// Amounts are hundredths of a peso, so 150000 prints as 1.500. The line total is passed in and not
// computed, because a weighed line's total is not unit price times quantity; callers must keep the
// two consistent.
LocalSaleItem builderTestItem(const QString& name, qint64 unitCents, qint64 qty, qint64 totalCents) {
    LocalSaleItem i;
    i.id = name;
    i.productName = name;
    i.productSku = QStringLiteral("7801234567890");
    i.unitPriceCents = unitCents;
    i.quantity = qty;
    i.lineTotalCents = totalCents;
    return i;
}

// The default of 576 dots is the wide paper, 48 columns of 12 dots. Texts placed apart on one row
// come back joined by a single blank, which is why a label and its amount are compared as "TOTAL
// $9.540".
QStringList builderTestLines(const QByteArray& bytes, int dots = 576) {
    return renderEscPos(bytes, dots).plainText().split(QLatin1Char('\n'));
}

// Finds the first text drawn as one piece that equals the argument exactly, or gives null. The
// result points into the render's own list, so it is valid only while that render lives.
const TicketText* builderTestText(const TicketRender& r, const QString& text) {
    for (const TicketText& t : r.texts) {
        if (t.text == text) return &t;
    }
    return nullptr;
}

// Matches whole lines only. A missing line gives -1, and an offset such as title + 1 would then
// quietly read the first line of the ticket, so tests assert the index before building on it.
int builderTestLineIndex(const QStringList& lines, const QString& line) {
    return int(lines.indexOf(line));
}

// The 31 seconds are there to be dropped: tickets show 14:07.
const QDateTime kBuilderTestDate(QDate(2025, 3, 5), QTime(14, 7, 31));

// ---- shared pieces ------------------------------------------------------------------------

TEST(TicketText, WrapFillsGreedilyAndCutsLongWords) {
    struct Case {
        QString text;
        int width;
        QStringList want;
    };
    // At width 7 "uno dos" fits exactly and "tres" moves down. Runs of blanks collapse, and an
    // empty text still gives one empty line. A word longer than the width starts on a line of its
    // own and is cut there, its rest not shared with the next word unless both fit: "ij xy" needs
    // 5 of 4 columns. Width 0 turns wrapping off.
    const QList<Case> cases = {
        {"uno dos tres", 7, {"uno dos", "tres"}},
        {"  uno   dos  ", 20, {"uno dos"}},
        {"", 10, {""}},
        {"abcdefghij xy", 4, {"abcd", "efgh", "ij", "xy"}},
        {"ab abcdefgh", 4, {"ab", "abcd", "efgh"}},
        {"sin ancho", 0, {"sin ancho"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ticketWrap(c.text, c.width), c.want) << c.text.toStdString();
}

TEST(TicketText, ItemLinesOfSaleRows) {
    struct Case {
        const char* name;
        LocalSaleItem item;
        QString nameLine;
        QString quantity;
        QString code;
        QString discount;
    };
    // At 4.990 per kg, 0.35 kg costs 1.746,5 pesos, kept as 174650 hundredths. The receipt line
    // prints 1.746, so the half peso is dropped here and not rounded up.
    LocalSaleItem weighed = builderTestItem(QString::fromUtf8("Queso mantecoso ñuble"), 499000, 1, 174650);
    weighed.weightQty = 0.35;
    weighed.weightUnit = QStringLiteral("kg");
    weighed.saleUnit = QStringLiteral("kg");
    LocalSaleItem grams = weighed;
    grams.saleUnit = QStringLiteral("g");
    LocalSaleItem longCode = builderTestItem("Cable", 100000, 2, 200000);
    // Twenty characters against a code column of 14: the first 13 print and the last column stays
    // blank, so that code and quantity cannot run together.
    longCode.productSku = QStringLiteral("ABCDEFGHIJKLMNOPQRST");
    longCode.manualDiscountCents = 50;  // below one peso: no discount shown
    // A service line takes its name from serviceName, which is why productName holds a word that
    // must not appear. With no SKU the code column is 14 blanks.
    LocalSaleItem service = builderTestItem("ignorado", 2500000, 1, 2000000);
    service.serviceId = QStringLiteral("svc-1");
    service.serviceName = QStringLiteral("Corte de pelo");
    service.productSku.clear();
    service.manualDiscountCents = 300000;
    // The two discounts print as one figure: 300000 + 200050 is 500050 hundredths, shown as -5.000
    // with the half peso dropped.
    service.promoDiscountCents = 200050;

    const QList<Case> cases = {
        {"weighed_kg", weighed, QString::fromUtf8("QUESO MANTECOSO ÑUBLE"), "0,35kg", "7801234567890 ", ""},
        // In the unit of its unit price, whatever unit it was typed in.
        {"weighed_g", grams, QString::fromUtf8("QUESO MANTECOSO ÑUBLE"), "0,35kg", "7801234567890 ", ""},
        {"long_code", longCode, "CABLE", "2", "ABCDEFGHIJKLM ", ""},
        {"service", service, "CORTE DE PELO", "1", "              ", "-5.000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList lines = ticketItemLines(boletaItemLine(c.item));
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines[0], c.nameLine);
        // The 48 columns are 14 for the code, 7 for the quantity, 9 for the unit price, 8 for the
        // discount and 10 for the total. The offsets used below follow from these widths, so a
        // change to one column moves them all.
        EXPECT_EQ(lines[1].size(), 48);
        EXPECT_EQ(lines[1].left(14), c.code);
        EXPECT_EQ(lines[1].mid(14, 7).trimmed(), c.quantity);
        EXPECT_EQ(lines[1].mid(30, 8).trimmed(), c.discount);
    }
    EXPECT_EQ(ticketItemLines(boletaItemLine(weighed))[1],
              QStringLiteral("7801234567890  0,35kg    4.990             1.746"));
}

// A weighed line prints in one form on both tickets, the unit price's unit, and whole: on a
// factura ticket it read "700g" where the boleta read "0,7kg", and "1,005kg" was cut to "1,005k".
TEST(TicketText, AWeighedLineReadsTheSameOnBoletaAndFacturaAndIsNeverCut) {
    struct Case {
        const char* name;
        double weight;
        const char* saleUnit;
        QString quantity;
    };
    const Case cases[] = {
        {"typed in kg", 0.7, "kg", "0,7kg"},
        {"typed in grams", 0.7, "g", "0,7kg"},
        {"no sale unit", 0.7, "", "0,7kg"},
        {"more than a kilo", 1.005, "kg", "1,005kg"},
        {"more than ten kilos", 12.345, "g", "12,345kg"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The cast cuts off any fraction, so this total is only approximate. That does no harm,
        // since the checks below look at the quantity and the line width.
        LocalSaleItem item = builderTestItem(QStringLiteral("Queso"), 499000, 1, qint64(k.weight * 499000));
        // A code longer than its column leaves no spare room beside the quantity. "1,005kg" fills
        // the 7 quantity columns exactly and "12,345kg" needs 8, yet neither may be cut nor make
        // the line longer.
        item.productSku = QStringLiteral("ABCDEFGHIJKLMNOPQRST");
        item.weightQty = k.weight;
        item.weightUnit = QStringLiteral("kg");
        item.saleUnit = QString::fromLatin1(k.saleUnit);
        // The factura line of the same sale line: its quantity in the price unit.
        FacturaDetalle d;
        d.nombre = QStringLiteral("Queso");
        d.cantidad = DteNumber::real(k.weight);
        // Factura prices are whole pesos while sale items hold hundredths, so 4990 here is the
        // same price as 499000 above.
        d.precio = DteNumber::integer(4990);
        d.unidadMedida = QStringLiteral("kg");
        d.codigo = item.productSku;
        EXPECT_EQ(boletaItemLine(item).quantity, k.quantity);
        EXPECT_EQ(facturaItemLine(d).quantity, k.quantity);
        // These are the columns of the 80 mm and the 58 mm paper at 12 dots a character: 576 / 12
        // and 384 / 12.
        for (const int columns : {48, 32}) {
            SCOPED_TRACE(columns);
            for (const TicketItemLine& line : {boletaItemLine(item), facturaItemLine(d)}) {
                const QString printed = ticketItemLines(line, columns)[1];
                // Whole, with a blank after it (and before it, unless it opens the line).
                EXPECT_TRUE((QLatin1Char(' ') + printed).contains(QLatin1Char(' ') + k.quantity + QLatin1Char(' ')))
                    << printed.toStdString();
                EXPECT_EQ(printed.size(), columns) << printed.toStdString();
            }
        }
    }
}

TEST(TicketText, FacturaItemLineAmounts) {
    // The amount comes from the unrounded price: 2.5 * 1000.5 is 2501.25, rounded to 2501. With
    // the printed price of 1001 it would be 2502.5, so the printed unit price cannot be used to
    // recompute the total.
    FacturaDetalle d = FacturaDetalle::fromJson(QJsonObject{{"nombre", "Harina"},
                                                            {"cantidad", 2.5},
                                                            {"precio", 1000.5},
                                                            {"descuento_pct", 10},
                                                            {"unidad_medida", "kg"},
                                                            {"codigo", "HAR-1"}});
    const TicketItemLine line = facturaItemLine(d);
    EXPECT_EQ(line.quantity, "2,5kg");
    EXPECT_EQ(line.unitPrice, 1001);  // halves away from zero
    EXPECT_EQ(line.discount, 250);    // round(2501 * 10%)
    EXPECT_EQ(line.total, 2501 - 250);
    EXPECT_EQ(line.code, "HAR-1");
    // Without a unit the quantity stands alone, and a whole number gets no decimals.
    d.unidadMedida.reset();
    d.cantidad = DteNumber::integer(3);
    EXPECT_EQ(facturaItemLine(d).quantity, "3");
}

// ---- receipt ------------------------------------------------------------------------------

BoletaTicketInput builderTestReceipt() {
    BoletaTicketInput in;
    // The lines add up to the total set below: 3.000 + 6.540 = 9.540. The total is a separate
    // input, so a test that changes the items has to change it as well. No folio, seal or control
    // code is set here; tests add what they need.
    in.items = {builderTestItem(QStringLiteral("Pan amasado"), 150000, 2, 300000),
                builderTestItem(QStringLiteral("Leche entera 1L"), 109000, 6, 654000)};
    in.totalCents = 954000;
    in.date = kBuilderTestDate;
    in.emisor = builderTestEmisor();
    return in;
}

TEST(BoletaTicket, FirstLineCarriesTheCompanyNameInTheTitleStyle) {
    const QByteArray bytes = BoletaTicketBuilder().build(builderTestReceipt());
    // The length of 15 is given explicitly because the sequence contains zero bytes, at which a
    // plain C string would end. The style it selects is read back from the render further down as
    // bold, double width and double height.
    const QByteArray start = QByteArray("\x1B$\x00\x00\x1B\x61\x31\x1B\x45\x01\x1D!\x11\x1C.", 15);
    EXPECT_TRUE(bytes.startsWith(start + "MINIMARKET EL ROBLE SPA\n"));
    // No reset and no code page: the printer keeps what the shop set on it.
    EXPECT_FALSE(bytes.contains(QByteArray("\x1B@")));
    EXPECT_FALSE(bytes.contains(QByteArray("\x1Bt")));
    EXPECT_TRUE(bytes.endsWith(QByteArray("\x1B\x64\x02\n\n\n\n\n\x1D\x56\x30")));
    const TicketRender r = renderEscPos(bytes);
    const TicketText* name = builderTestText(r, "MINIMARKET EL ROBLE SPA");
    ASSERT_TRUE(name);
    EXPECT_TRUE(name->bold);
    EXPECT_EQ(name->widthMul, 2);
    EXPECT_EQ(name->heightMul, 2);
    EXPECT_EQ(r.cuts.size(), 1u);
}

TEST(BoletaTicket, KindFollowsFolioSealAndManualFlag) {
    struct Case {
        const char* name;
        bool folio, seal, code, manual;
        QString title, second;
        size_t images;
    };
    // The manual flag wins over a folio. Without that flag a folio needs its seal to make an
    // electronic boleta; with the seal missing the ticket calls itself non-fiscal. The control
    // code prints only on the electronic kind, so the folio_without_seal case sets a code and
    // still expects no image.
    const QList<Case> cases = {
        {"electronic", true, true, true, false, "BOLETA ELECTRONICA", "Folio: 1234", 2},
        {"electronic_without_code", true, true, false, false, "BOLETA ELECTRONICA", "Folio: 1234", 1},
        {"folio_without_seal", true, false, true, false, "COMPROBANTE NO FISCAL", "SIN VALOR TRIBUTARIO", 0},
        {"manual", false, false, false, true, "BOLETA MANUAL", "NO VALIDA ANTE EL SII", 0},
        {"manual_with_folio_no_seal", true, false, true, true, "BOLETA MANUAL", "NO VALIDA ANTE EL SII", 0},
    };
    const QImage seal = builderTestSeal();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoletaTicketInput in = builderTestReceipt();
        // Fields the case does not ask for stay unset, since the builder decides by their
        // presence.
        if (c.folio) in.folio = 1234;
        if (c.seal) in.timbre = seal;
        if (c.code) in.internalCode = 987654321;
        in.manual = c.manual;
        const QByteArray bytes = BoletaTicketBuilder().build(in);
        const TicketRender r = renderEscPos(bytes);
        const QStringList lines = builderTestLines(bytes);
        const int title = builderTestLineIndex(lines, c.title);
        ASSERT_GE(title, 0);
        // value() gives an empty string past the end of the list, so a ticket that is cut short
        // fails the comparison and does not crash the test.
        EXPECT_EQ(lines.value(title + 1), c.second);
        EXPECT_EQ(lines.value(title + 2), "Fecha: 05-03-2025 14:07");
        ASSERT_TRUE(builderTestText(r, c.title));
        EXPECT_TRUE(builderTestText(r, c.title)->bold);
        // One image is the seal alone and two are the seal and the barcode, so the count also
        // tells which of the captions below must be there.
        EXPECT_EQ(r.images.size(), c.images);
        EXPECT_EQ(lines.contains("Timbre Electronico SII"), c.images > 0);
        EXPECT_EQ(lines.contains("Verifique en www.sii.cl"), c.images > 0);
        EXPECT_EQ(lines.contains("CODIGO CONTROL INTERNO"), c.images == 2);
        if (c.images > 0) {
            // The seal lands dot for dot as the signer drew it.
            const TicketImage& drawn = r.images[0];
            // The sizes are asserted first because the loop addresses both pictures by the seal's
            // coordinates.
            ASSERT_EQ(drawn.width, seal.width());
            ASSERT_EQ(drawn.height, seal.height());
            // In this format each dot is one byte, so the row can be indexed by x. Values below
            // 128 count as printed black.
            const QImage grey = seal.convertToFormat(QImage::Format_Grayscale8);
            // Every column is compared but only every third row. ASSERT stops at the first wrong
            // dot, where EXPECT could report thousands.
            for (int y = 0; y < seal.height(); y += 3)
                for (int x = 0; x < seal.width(); ++x) ASSERT_EQ(drawn.dot(x, y), grey.constScanLine(y)[x] < 128);
        }
        if (c.images == 2) {
            EXPECT_EQ(r.images[1].width, 384);  // the Code 128 of the control code
            EXPECT_LT(builderTestLineIndex(lines, "Verifique en www.sii.cl"), builderTestLineIndex(lines, "CODIGO CONTROL INTERNO"));
        }
    }
}

TEST(BoletaTicket, TotalsSplitTaxOnTheTaxablePartAtTheConfiguredRate) {
    struct Case {
        const char* name;
        std::optional<double> rate;  // none: no issuer configuration
        bool exemptLine;
        QStringList want;
        QString absent;
    };
    // The tax is rounded and the net is what remains, so the rows always add up. With the 3.000
    // line exempt, 6.540 is taxable: 6540 * 19 / 119 gives 1.044 and leaves 5.496. At 19,5 % the
    // tax on 9.540 is 1556.7, so 1.557 and 7.983. Without an issuer the rate falls back to 19 %,
    // while a configured rate of zero is respected and still prints its row.
    const QList<Case> cases = {
        // 9.540 taxable at 19 %: IVA round(9540 * 19 / 119) whole pesos, and the rows add up to the
        // total printed (the split in cents printed $8.016 + $1.523).
        {"plain", 19.0, false, {"NETO $8.017", "IVA 19% $1.523", "TOTAL $9.540"}, "EXENTO"},
        {"exempt_line", 19.0, true, {"EXENTO $3.000", "NETO $5.496", "IVA 19% $1.044", "TOTAL $9.540"}, ""},
        {"rate_19_5", 19.5, false, {"NETO $7.983", "IVA 19,5% $1.557"}, "EXENTO"},
        {"no_issuer", std::nullopt, false, {"IVA 19% $1.523"}, "R.U.T.: 76123456-7"},
        {"zero_rate", 0.0, false, {"NETO $9.540", "IVA 0% $0"}, "EXENTO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoletaTicketInput in = builderTestReceipt();
        in.items[0].isTaxExempt = c.exemptLine;
        if (c.rate) {
            in.emisor = builderTestEmisor(*c.rate);
        } else {
            in.emisor.reset();
        }
        const QStringList lines = builderTestLines(BoletaTicketBuilder().build(in));
        for (const QString& want : c.want) EXPECT_TRUE(lines.contains(want)) << want.toStdString();
        // The unwanted text is matched as a prefix, because an amount would follow it on the line.
        // Cases that forbid nothing must skip the loop, since every line starts with an empty
        // prefix.
        if (!c.absent.isEmpty()) {
            for (const QString& line : lines) EXPECT_FALSE(line.startsWith(c.absent)) << line.toStdString();
        }
    }
    const TicketRender r = renderEscPos(BoletaTicketBuilder().build(builderTestReceipt()));
    // The label is a text of its own, apart from the amount, so it is found by "TOTAL" alone. It
    // is doubled in height only, which takes no extra columns from the row.
    const TicketText* total = builderTestText(r, "TOTAL");
    ASSERT_TRUE(total);
    EXPECT_TRUE(total->bold);
    EXPECT_EQ(total->heightMul, 2);
    EXPECT_EQ(total->widthMul, 1);
}

TEST(BoletaTicket, ChangeRowsOnlyWhenThereIsChange) {
    BoletaTicketInput in = builderTestReceipt();
    in.items = {builderTestItem("Bebida", 950000, 1, 950000)};
    in.totalCents = 950000;
    QStringList lines = builderTestLines(BoletaTicketBuilder().build(in));
    for (const QString& line : lines) {
        EXPECT_FALSE(line.startsWith("PAGA CON") || line.startsWith("VUELTO")) << line.toStdString();
    }
    // The three amounts fit together: 9.500 for the sale and 500 of change make the 10.000 paid.
    in.changeCents = 50000;
    in.paidCents = 1000000;
    lines = builderTestLines(BoletaTicketBuilder().build(in));
    EXPECT_TRUE(lines.contains("PAGA CON $10.000"));
    EXPECT_TRUE(lines.contains("VUELTO $500"));
}

TEST(BoletaTicket, ItemsFollowTheHeaderInTheirOrder) {
    const QStringList lines = builderTestLines(BoletaTicketBuilder().build(builderTestReceipt()));
    const int header = builderTestLineIndex(lines, ticketItemHeader());
    // The index must be above 0 and not just found, because the rule before the header is read
    // next.
    ASSERT_GT(header, 0);
    EXPECT_EQ(lines[header - 1], QString(48, '-'));
    EXPECT_EQ(lines[header + 1], QString(48, '-'));
    EXPECT_EQ(lines[header + 2], "PAN AMASADO");
    // Each item takes two lines, the name and then the figures, so the second name is two lines
    // after the first and the closing rule follows at + 6.
    EXPECT_EQ(lines[header + 4], "LECHE ENTERA 1L");
    EXPECT_EQ(lines[header + 5], "7801234567890       6    1.090             6.540");
    EXPECT_EQ(lines[header + 6], QString(48, '-'));
}

TEST(BoletaTicket, ACharacterThePrinterLacksPrintsAsAQuestionMarkAndIsLogged) {
    BoletaTicketInput in = builderTestReceipt();
    // The cake lies outside the basic plane and takes two UTF-16 units in a QString. It must still
    // print as one question mark and be logged as one code point, not as two halves.
    in.items[0].productName = QString::fromUtf8("Torta 🎂 cumpleaños");
    const QStringList lines = builderTestLines(BoletaTicketBuilder().build(in));
    EXPECT_TRUE(lines.contains(QString::fromUtf8("TORTA ? CUMPLEAÑOS")));
    // Flushing first makes sure that the entry just written is in the text read back.
    AppLogger::flush();
    const QString log = test::run(AppLogger::readAll());
    EXPECT_TRUE(log.contains("[printer]")) << log.toStdString();
    EXPECT_TRUE(log.contains(QString::fromUtf8("TORTA ? CUMPLEAÑOS"))) << log.toStdString();
    EXPECT_TRUE(log.contains("(U+1F382)")) << log.toStdString();  // which character it was
}

TEST(BoletaTicket, WithoutADateTheCurrentTimeIsPrinted) {
    BoletaTicketInput in = builderTestReceipt();
    in.date.reset();
    // The printed time has no seconds, but the minute may change while the ticket is built. Taking
    // the time on both sides and accepting either keeps the test from failing at that moment.
    const QDateTime before = QDateTime::currentDateTime();
    const QStringList lines = builderTestLines(BoletaTicketBuilder().build(in));
    const QDateTime after = QDateTime::currentDateTime();
    EXPECT_TRUE(lines.contains("Fecha: " + ticketDateTime(before)) || lines.contains("Fecha: " + ticketDateTime(after)));
}

// ---- factura ------------------------------------------------------------------------------

FacturaTicketInput builderTestFactura() {
    FacturaTicketInput in;
    in.terminalName = QStringLiteral("Caja 1");
    in.storeName = QStringLiteral("Casa Matriz");
    in.date = kBuilderTestDate;
    in.emisor = builderTestEmisor(10.0);  // the ticket states 19 % whatever the row says
    in.receptorRazonSocial = QStringLiteral("Comercial Los Andes Ltda");
    in.receptorRut = QStringLiteral("77654321-K");
    in.receptorGiro = QStringLiteral("Ferreteria");
    in.receptorDireccion = QStringLiteral("Calle Uno 55");
    in.receptorComuna = QStringLiteral("Maipu");
    in.receptorCiudad = QStringLiteral("Santiago");
    // Prices include tax: 10 * 500 + 6.900 = 11.900, which at 19 % splits into exactly 10.000 and
    // 1.900. At the 10 % set above the split would be different, so a builder using the wrong rate
    // is caught.
    in.detalle = {FacturaDetalle::fromJson(QJsonObject{{"nombre", "Tornillos"}, {"cantidad", 10}, {"precio", 500}}),
                  FacturaDetalle::fromJson(QJsonObject{{"nombre", "Martillo"}, {"cantidad", 1}, {"precio", 6900}})};
    return in;
}

TEST(FacturaTicket, PendingSignatureIsOneCopyWithoutSeal) {
    FacturaTicketInput in = builderTestFactura();
    // A control code is set on purpose. While the factura has no folio and seal the code must not
    // print.
    in.internalCode = 55;
    const QByteArray bytes = FacturaTicketBuilder().build(in);
    const TicketRender r = renderEscPos(bytes);
    const QStringList lines = builderTestLines(bytes);
    EXPECT_EQ(r.cuts.size(), 1u);
    EXPECT_TRUE(lines.contains("PENDIENTE DE TIMBRAJE"));
    EXPECT_FALSE(lines.contains("CEDIBLE"));
    EXPECT_FALSE(lines.contains("CODIGO CONTROL INTERNO"));
    EXPECT_FALSE(lines.contains("Timbre Electronico SII"));
    EXPECT_EQ(r.images.size(), 2u);  // the two header rules only
    for (const TicketImage& image : r.images) EXPECT_EQ(image.height, 6);
    // 11.900 taxable: the general rate, not the row's 10 %.
    EXPECT_TRUE(lines.contains("TOTAL NETO              $                 10.000"));
    EXPECT_TRUE(lines.contains("IVA (19%)               $                  1.900"));
    EXPECT_TRUE(lines.contains("TOTAL                   $                 11.900"));
    // Here label, sign and amount are one padded text, unlike on the boleta, so the lookup needs
    // the complete line with its blanks.
    EXPECT_TRUE(builderTestText(r, "TOTAL                   $                 11.900")->bold);
    EXPECT_TRUE(lines.contains("Fecha de Emision: 05-03-2025"));
    EXPECT_TRUE(lines.contains("RUT:       77654321-K"));
    EXPECT_TRUE(lines.contains("Comuna:    Maipu                Ciudad: Santiago"));
    EXPECT_TRUE(lines.contains("SUCURSAL: Casa Matriz               Caja: Caja 1")) << lines.join("\n").toStdString();
}

TEST(FacturaTicket, SignedFacturaPrintsTheDocumentAndItsCedibleCopy) {
    FacturaTicketInput in = builderTestFactura();
    in.folio = 4321;
    in.timbre = builderTestSeal();
    in.internalCode = 7001;
    const QByteArray bytes = FacturaTicketBuilder().build(in);
    const TicketRender r = renderEscPos(bytes);
    const QStringList lines = builderTestLines(bytes);
    // ASSERT and not EXPECT, because the first cut position is read below.
    ASSERT_EQ(r.cuts.size(), 2u);
    EXPECT_EQ(lines.count("Nro. 4321"), 2);
    EXPECT_EQ(lines.count("Timbre Electronico SII"), 2);
    EXPECT_EQ(lines.count("CODIGO CONTROL INTERNO"), 2);
    EXPECT_EQ(lines.count("CEDIBLE"), 1);

    // The copy: acknowledgement, then the seal, then the control code, then CEDIBLE.
    const int secondTitle = int(lines.lastIndexOf("FACTURA ELECTRONICA"));
    const int acuse = builderTestLineIndex(lines, "Nombre: " + QString(40, '_'));
    // The index is that of the first acknowledgement on the whole strip. Since it comes after the
    // second title, the first copy is shown to have none.
    ASSERT_GT(acuse, secondTitle);
    EXPECT_EQ(lines[acuse + 1], "R.U.T.: " + QString(13, '_') + "   Firma: " + QString(17, '_'));
    EXPECT_EQ(lines[acuse + 2], "Fecha:  " + QString(13, '_') + "   Recinto: " + QString(15, '_'));
    const int secondSeal = int(lines.lastIndexOf("Timbre Electronico SII"));
    const int secondCode = int(lines.lastIndexOf("CODIGO CONTROL INTERNO"));
    EXPECT_LT(acuse, secondSeal);
    EXPECT_LT(secondSeal, secondCode);
    EXPECT_LT(secondCode, builderTestLineIndex(lines, "CEDIBLE"));
    double firstCut = r.cuts[0];
    const TicketText* cedible = builderTestText(r, "CEDIBLE");
    ASSERT_TRUE(cedible);
    // The height on the strip is compared with the first cut to prove that the word is on the
    // second piece of paper and not at the foot of the first.
    EXPECT_GT(cedible->y, firstCut);
    EXPECT_TRUE(cedible->bold);

    // Legal texts are in the small font, and the normal font is back after them.
    bool sawLegal = false;
    for (const TicketText& t : r.texts) {
        if (t.text.startsWith("Res. 80 del 2014 - Verifique documento")) {
            sawLegal = true;
            EXPECT_TRUE(t.small);
        }
        if (t.text == "CEDIBLE" || t.text == "CODIGO CONTROL INTERNO") { EXPECT_FALSE(t.small); }
    }
    // Without this flag the loop would also pass if the legal text were missing altogether.
    EXPECT_TRUE(sawLegal);
    // 3 images per copy (two rules, the seal) and the barcode.
    EXPECT_EQ(r.images.size(), 8u);
}

TEST(FacturaTicket, ExemptTypeCountsEveryAmountAsExempt) {
    FacturaTicketInput in = builderTestFactura();
    // With this document type the prices are not split at all: the same 11.900 that gave net and
    // tax before is one exempt total.
    in.dteCode = 34;
    const QStringList lines = builderTestLines(FacturaTicketBuilder().build(in));
    EXPECT_TRUE(lines.contains("FACTURA ELECTRONICA EXENTA"));
    EXPECT_TRUE(lines.contains("TOTAL EXENTO            $                 11.900"));
    for (const QString& line : lines) {
        EXPECT_FALSE(line.startsWith("TOTAL NETO") || line.startsWith("IVA (")) << line.toStdString();
    }
}

TEST(FacturaTicket, LongTextsWrapUnderTheirLabels) {
    FacturaTicketInput in = builderTestFactura();
    // The label "Casa Matriz: " takes 13 of the 48 columns and leaves 35. "Avenida Libertador
    // Bernardo" is 27 long and would be 37 with the next word, so the line breaks there, and the
    // rest is indented by 13 to stand under the text.
    in.emisor->dirOrigen = QStringLiteral("Avenida Libertador Bernardo O'Higgins 3456, oficina 1201 B");
    // With no comuna, the city must stand alone on its line, without a leftover separator.
    in.emisor->cmnaOrigen.clear();
    in.storeName = QStringLiteral("Sucursal Centro Comercial Plaza");
    // The branch part is 41 characters and the till part 23. Together they pass 48 columns, so the
    // till moves to a line of its own.
    in.terminalName = QStringLiteral("Caja principal 01");
    FacturaReferencia bad;
    bad.tpoDocRef = QStringLiteral("801");
    bad.folioRef = 77;
    // A date that cannot be read prints as it was given, while the ISO date of the second
    // reference is turned into day-month-year. The document types differ in the same way: a known
    // code prints its name, an unknown one the code itself.
    bad.fchRef = QStringLiteral("mañana");
    bad.razonRef = QStringLiteral("Orden del cliente");
    FacturaReferencia good;
    good.tpoDocRef = QStringLiteral("999");
    good.folioRef = 12;
    good.fchRef = QStringLiteral("2025-02-14");
    in.referencias = {bad, good};
    const QStringList lines = builderTestLines(FacturaTicketBuilder().build(in));

    const int address = builderTestLineIndex(lines, "Casa Matriz: Avenida Libertador Bernardo");
    ASSERT_GE(address, 0) << lines.join("\n").toStdString();
    EXPECT_EQ(lines[address + 1], QString(13, ' ') + "O'Higgins 3456, oficina 1201 B");
    EXPECT_EQ(lines[address + 2], QString(13, ' ') + "Santiago");

    const int sucursal = builderTestLineIndex(lines, "SUCURSAL: Sucursal Centro Comercial Plaza");
    ASSERT_GE(sucursal, 0);
    EXPECT_EQ(lines[sucursal + 1], "Caja: Caja principal 01");

    EXPECT_TRUE(lines.contains("TIPO DOCUMENTO: Orden de Compra"));
    // The date is set against the right edge, so the blanks depend on its length: 9 + 26 + 13
    // columns here and 9 + 22 + 17 for the full date below.
    EXPECT_TRUE(lines.contains(QString::fromUtf8("FOLIO: 77                          FECHA: mañana"))) << lines.join("\n").toStdString();
    EXPECT_TRUE(lines.contains("RAZON: Orden del cliente"));
    EXPECT_TRUE(lines.contains("TIPO DOCUMENTO: 999"));
    EXPECT_TRUE(lines.contains("FOLIO: 12                      FECHA: 14-02-2025"));
    const int refs = builderTestLineIndex(lines, "Documentos de Referencia");
    ASSERT_GE(refs, 0);
    EXPECT_EQ(lines[refs + 1], QString(48, '-'));
}

TEST(FacturaTicket, ResolutionLegend) {
    struct Case {
        qint64 number;
        QString date;
        bool emisor;
        QString want;
    };
    const QString verify = QStringLiteral("Verifique documento: www.sii.cl");
    // The year is the start of the date and needs four characters, so "2014" is enough and "201"
    // gives none. A number of 0 still prints beside a year, but with neither number nor year the
    // whole resolution part is left out.
    const QList<Case> cases = {
        {80, "2014-08-22", true, "Res. 80 del 2014 - " + verify},
        {0, "2014", true, "Res. 0 del 2014 - " + verify},
        {80, "201", true, "Res. 80 - " + verify},
        {0, "", true, verify},
        {80, "2014-08-22", false, verify},
    };
    for (const Case& c : cases) {
        std::optional<SiiEmisorConfigData> e;
        if (c.emisor) {
            e = builderTestEmisor();
            e->nroResol = c.number;
            e->fchResol = c.date;
        }
        EXPECT_EQ(facturaResolutionLegend(e), c.want) << c.want.toStdString();
    }
    EXPECT_EQ(siiDocumentTypeName("61"), QString::fromUtf8("Nota de Crédito Electrónica"));
    EXPECT_FALSE(siiDocumentTypeName("999").has_value());
}

// ---- cash count ---------------------------------------------------------------------------

CashArqueoTicketInput builderTestArqueo() {
    CashArqueoTicketInput in;
    in.emisor = builderTestEmisor();
    in.storeName = QStringLiteral("Sucursal Centro");
    in.terminalName = QStringLiteral("Caja 1");
    // Only the first eight characters are printed, in capitals, as the till's "Caja: 1A2B3C4D".
    in.shift.id = QStringLiteral("1a2b3c4d-0000-4000-8000-000000000001");
    in.shift.cashierName = QString::fromUtf8("Ñuño Pérez");
    // The figures form one sum: 20.000 at opening plus 50.000 in cash sales minus 15.000 taken out
    // is the expected 55.000. The count of 52.500 is 2.500 short. Change one of them and the
    // others have to follow.
    in.shift.openingCashCents = 2000000;
    in.shift.openedAt = QDateTime(QDate(2025, 2, 14), QTime(9, 5));
    in.shift.closedAt = QDateTime(QDate(2025, 2, 14), QTime(18, 40));
    in.shift.closedByCashierName = QString::fromUtf8("María José");
    in.shift.countedCashCents = 5250000;
    in.shift.expectedCashCents = 5500000;
    in.shift.differenceCents = -250000;
    in.totals.saleCount = 12;
    in.totals.salesTotalCents = 8000000;
    in.totals.cashSalesCents = 5000000;
    in.totals.cashOutCents = 1500000;
    // The methods add up to the sales total, 50.000 + 30.000 = 80.000. The flag is true for cash.
    in.totals.methodTotals = {{"cash", "Efectivo", 5000000, true}, {"debit", QString::fromUtf8("Débito"), 3000000, false}};
    LocalCashMovement withdrawal;
    withdrawal.kind = "out";
    withdrawal.reason = "withdrawal";
    withdrawal.amountCents = 1500000;
    withdrawal.notes = QString::fromUtf8("Depósito en banco");  // short enough for 58 mm too
    LocalCashMovement unknown;
    unknown.kind = "in";
    // A reason outside the known codes, so its label has to come from the kind. The zero amount
    // and missing note check that such a movement is still listed.
    unknown.reason = "propina";
    unknown.amountCents = 0;
    unknown.notes = QString();
    in.movements = {cashArqueoMovement(withdrawal), cashArqueoMovement(unknown)};
    return in;
}

TEST(CashArqueoTicket, HeaderNamesTheShiftWithItsAccents) {
    const QByteArray bytes = CashArqueoTicketBuilder().build(builderTestArqueo());
    const TicketRender r = renderEscPos(bytes);
    const QStringList lines = builderTestLines(bytes);
    const int title = builderTestLineIndex(lines, "ARQUEO DE CAJA");
    ASSERT_GE(title, 0);
    EXPECT_EQ(lines.mid(0, 3), (QStringList{"MINIMARKET EL ROBLE SPA", "Sucursal Centro", QString(48, '-')}));
    // "Cierre:" is followed by extra blanks so that both times start in the same column.
    EXPECT_EQ(lines.mid(title, 9),
              (QStringList{"ARQUEO DE CAJA", "DOCUMENTO NO TRIBUTARIO", QString(48, '-'), "Terminal: Caja 1",
                           "Caja: 1A2B3C4D", "Apertura: 14/02/2025 09:05", "Cierre:   14/02/2025 18:40",
                           QString::fromUtf8("Abrió: Ñuño Pérez"), QString::fromUtf8("Cerró: María José")}));
    const TicketText* t = builderTestText(r, "ARQUEO DE CAJA");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->widthMul, 2);
    EXPECT_EQ(t->heightMul, 2);
    EXPECT_TRUE(builderTestText(r, "MINIMARKET EL ROBLE SPA")->bold);
}

TEST(CashArqueoTicket, AmountsMovementsAndVerdict) {
    const QStringList lines = builderTestLines(CashArqueoTicketBuilder().build(builderTestArqueo()));
    // A movement shows its direction by the sign before its label and keeps a positive amount,
    // while the summary row for money taken out carries the minus in the amount itself.
    for (const QString& want : {QString("Ventas 12"), QString("Total vendido $80.000"), QString("Efectivo $50.000"),
                                QString::fromUtf8("Débito $30.000"), QString("MOVIMIENTOS DE EFECTIVO"),
                                QString::fromUtf8("- Retiro a bóveda o banco $15.000"), QString::fromUtf8("   Depósito en banco"),
                                QString("+ Otra entrada $0"), QString("Fondo inicial $20.000"),
                                QString("Ventas efectivo $50.000"), QString("Retiros y gastos $-15.000"),
                                QString("EFECTIVO ESPERADO $55.000"), QString("EFECTIVO CONTADO $52.500"),
                                QString("FALTANTE $2.500"), QString("Firma cajero")}) {
        EXPECT_TRUE(lines.contains(want)) << want.toStdString();
    }
    // A long note wraps under its movement, indented.
    CashArqueoTicketInput longNote = builderTestArqueo();
    // The ticket input holds converted movements, so the text is set in their note and not in the
    // notes of the stored row. The first line breaks at 40 columns, indent included, because
    // "sucursal" would bring it to 49.
    longNote.movements[0].note = QString::fromUtf8("Retiro para el depósito del día en la sucursal bancaria de la esquina");
    const QStringList wrapped = builderTestLines(CashArqueoTicketBuilder().build(longNote));
    const int first = builderTestLineIndex(wrapped, QString::fromUtf8("   Retiro para el depósito del día en la"));
    ASSERT_GE(first, 0) << wrapped.join("\n").toStdString();
    EXPECT_EQ(wrapped[first + 1], "   sucursal bancaria de la esquina");

    // A movement with an empty note has no note line; no cash in, no "Ingresos" row.
    const int other = builderTestLineIndex(lines, "+ Otra entrada $0");
    // The rule directly after the last movement shows that a missing note leaves no blank line
    // either.
    EXPECT_EQ(lines.value(other + 1), QString(48, '-'));
    for (const QString& line : lines) EXPECT_FALSE(line.startsWith("Ingresos")) << line.toStdString();
}

TEST(CashArqueoTicket, VerdictOfTheCount) {
    struct Case {
        std::optional<qint64> counted, difference;
        QString want;
    };
    // The sign of the difference chooses between surplus and shortage, and the amount then prints
    // without it. A missing difference beside a count equal to the expected 55.000 is a match, but
    // with no count at all the ticket says so and does not claim a match.
    const QList<Case> cases = {
        {5500000, 0, "CUADRA"},
        {5500000, std::nullopt, "CUADRA"},
        {5600000, 100000, "SOBRANTE $1.000"},
        {5250000, -250000, "FALTANTE $2.500"},
        {std::nullopt, std::nullopt, "SIN CONTEO"},
    };
    for (const Case& c : cases) {
        CashArqueoTicketInput in = builderTestArqueo();
        in.shift.countedCashCents = c.counted;
        in.shift.differenceCents = c.difference;
        const QByteArray bytes = CashArqueoTicketBuilder().build(in);
        const QStringList lines = builderTestLines(bytes);
        EXPECT_TRUE(lines.contains(c.want)) << lines.join("\n").toStdString();
        const TicketText* verdict = builderTestText(renderEscPos(bytes), c.want.split(" $").first());
        ASSERT_TRUE(verdict);
        EXPECT_TRUE(verdict->bold);
        EXPECT_EQ(verdict->heightMul, 2);
    }
}

TEST(CashArqueoTicket, AnOpenShiftPrintsZeroesAndNoClose) {
    CashArqueoTicketInput in = builderTestArqueo();
    in.shift.closedAt.reset();
    in.shift.closedByCashierName.reset();
    in.shift.countedCashCents.reset();
    // The expected cash is not worked out from the totals when the shift has none: it prints as $0
    // even though sales and movements are present.
    in.shift.expectedCashCents.reset();
    in.shift.differenceCents.reset();
    in.shift.openingNotes = QString::fromUtf8("Fondo revisado por Ángela");
    // A non-zero amount brings in the "Ingresos" row that the finished shift above does not have.
    in.totals.cashInCents = 300000;
    const QStringList lines = builderTestLines(CashArqueoTicketBuilder().build(in));
    EXPECT_TRUE(lines.contains("EFECTIVO ESPERADO $0"));
    EXPECT_TRUE(lines.contains("EFECTIVO CONTADO $0"));
    EXPECT_TRUE(lines.contains("SIN CONTEO"));
    EXPECT_TRUE(lines.contains("Ingresos $3.000"));
    EXPECT_TRUE(lines.contains(QString::fromUtf8("Nota apertura: Fondo revisado por Ángela")));
    for (const QString& line : lines) {
        EXPECT_FALSE(line.startsWith("Cierre") || line.startsWith(QString::fromUtf8("Cerró")) || line.startsWith("Nota cierre"))
            << line.toStdString();
    }
}

TEST(CashArqueoTicket, MovementReasonsFromStoredCodes) {
    struct Case {
        const char* code;
        const char* kind;
        QString label;
        bool isIn;
    };
    // A known code fixes both label and direction. For the rest the kind decides, where "in" means
    // money coming in and anything else, even an empty kind, counts as money going out.
    const QList<Case> cases = {
        {"withdrawal", "out", QString::fromUtf8("Retiro a bóveda o banco"), false},
        {"expense", "out", "Gasto o pago en efectivo", false},
        {"refund", "out", QString::fromUtf8("Devolución a cliente"), false},
        {"other_out", "in", "Otra salida", false},  // the code decides over the kind
        {"deposit", "in", "Ingreso de efectivo o sencillo", true},
        {"other_in", "out", "Otra entrada", true},
        {"propina", "in", "Otra entrada", true},
        {"propina", "out", "Otra salida", false},
        {"", "", "Otra salida", false},
    };
    for (const Case& c : cases) {
        LocalCashMovement row;
        row.reason = c.code;
        row.kind = c.kind;
        // The stored sign is dropped, giving 700, because the direction is carried by isIn alone.
        row.amountCents = -700;
        const CashArqueoMovement m = cashArqueoMovement(row);
        EXPECT_EQ(m.label, c.label) << c.code;
        EXPECT_EQ(m.isIn, c.isIn) << c.code;
        EXPECT_EQ(m.amountCents, 700);
    }
    // The 59 seconds are cut off, not rounded up to 09:06.
    EXPECT_EQ(CashArqueoTicketBuilder::fmt(QDateTime(QDate(2025, 2, 14), QTime(9, 5, 59))), "14/02/2025 09:05");
}

// ---- both papers --------------------------------------------------------------------------

struct PaperTicket {
    // Used in the failure trace and in the name of the saved picture, so it has to be unique and
    // fit for a file name.
    const char* name;
    std::function<QByteArray(PaperWidth)> build;
};

// Each entry is a function and not finished bytes, because the input itself depends on the paper:
// the seal needs fewer columns on the narrow one.
std::vector<PaperTicket> builderTestTickets() {
    return {
        {"boleta",
         [](PaperWidth paper) {
             BoletaTicketInput in = builderTestReceipt();
             // At double width these 38 characters would need 76 columns, more than even the wide
             // paper has, so the title is forced to wrap.
             in.emisor->razonSocial = QStringLiteral("COMERCIAL Y DISTRIBUIDORA EL ROBLE SPA");
             in.folio = 1234;
             in.timbre = builderTestSeal(paper == PaperWidth::mm58() ? 6 : kTimbreColumns);
             in.internalCode = 987654321;
             LocalSaleItem weighed = builderTestItem(QString::fromUtf8("Queso mantecoso ñuble"), 499000, 1, 174650);
             weighed.weightQty = 0.35;
             weighed.weightUnit = QStringLiteral("kg");
             weighed.saleUnit = QStringLiteral("kg");
             weighed.promoDiscountCents = 17400;
             in.items.append(weighed);
             in.totalCents += 174650;
             in.changeCents = 46000;
             // The amount paid is derived from the total after the weighed line was added, so the
             // payment rows agree with the sum printed above them.
             in.paidCents = in.totalCents + in.changeCents;
             return BoletaTicketBuilder().build(in, paper);
         }},
        {"boleta-manual",
         [](PaperWidth paper) {
             BoletaTicketInput in = builderTestReceipt();
             in.manual = true;
             return BoletaTicketBuilder().build(in, paper);
         }},
        {"factura",
         [](PaperWidth paper) {
             FacturaTicketInput in = builderTestFactura();
             in.folio = 4321;
             in.timbre = builderTestSeal(paper == PaperWidth::mm58() ? 6 : kTimbreColumns);
             in.internalCode = 7001;
             FacturaReferencia ref;
             ref.tpoDocRef = QStringLiteral("801");
             ref.folioRef = 77;
             ref.fchRef = QStringLiteral("2025-02-14");
             ref.razonRef = QStringLiteral("Orden de compra del cliente");
             in.referencias = {ref};
             return FacturaTicketBuilder().build(in, paper);
         }},
        {"arqueo", [](PaperWidth paper) { return CashArqueoTicketBuilder().build(builderTestArqueo(), paper); }},
    };
}

TEST(TicketPapers, EveryTicketStaysInsideEitherPaper) {
    for (const PaperWidth paper : {PaperWidth::mm80(), PaperWidth::mm58()}) {
        for (const PaperTicket& ticket : builderTestTickets()) {
            SCOPED_TRACE(std::string(ticket.name) + (paper == PaperWidth::mm58() ? " 58" : " 80"));
            const QByteArray bytes = ticket.build(paper);
            const TicketRender r = renderEscPos(bytes, paper.dots);
            for (const TicketText& t : r.texts) {
                EXPECT_GE(t.x, 0) << t.text.toStdString();
                // The right edge is the start plus the character width times the length; it may
                // touch the paper's edge but not pass it.
                EXPECT_LE(t.x + double(t.charWidth()) * t.text.size(), paper.dots) << t.text.toStdString();
            }
            for (const TicketImage& image : r.images) EXPECT_LE(image.x + image.width, paper.dots);
            // At least one cut and not exactly one, because the signed factura prints two copies.
            EXPECT_GE(r.cuts.size(), 1u);
            // The checks above are EXPECTs and do not stop the loop, so a ticket that runs over
            // the edge still gets its picture to look at.
            saveTicketArtifact(bytes, paper, QString::fromLatin1(ticket.name));
        }
    }
}

TEST(TicketPapers, ASealWiderThanTheNarrowPaperIsRefused) {
    BoletaTicketInput in = builderTestReceipt();
    // Folio and seal together make the electronic boleta, the kind that prints a seal.
    in.folio = 1;
    in.timbre = builderTestSeal();  // 12 columns: wider than 384 dots
    // The builder has to throw and not scale or clip the seal, since a changed symbol could no
    // longer be read. The same input passes on wide paper, so the width alone is the cause.
    EXPECT_THROW(BoletaTicketBuilder().build(in, PaperWidth::mm58()), PrinterException);
    EXPECT_NO_THROW(BoletaTicketBuilder().build(in, PaperWidth::mm80()));
}

}  // namespace
}  // namespace palvenor
