// Ticket encoding and the virtual printer on a 40-line receipt with its seal.
#include "hardware/printer/esc_pos_builder.h"
#include "hardware/printer/ticket_images.h"
#include "hardware/printer/tickets/boleta_ticket_builder.h"
#include "hardware/printer/virtual_printer.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QGuiApplication>

using namespace palvenor;

namespace {

QByteArray sampleSealPng() {
    QByteArray ted = "<TED version=\"1.0\"><DD><RE>76123456-7</RE><TD>39</TD><F>1234</F>";
    while (ted.size() < 420) ted += "<IT1>PAN AMASADO</IT1><MNT>1746</MNT>";
    ted += "</DD></TED>";
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    renderPdf417(ted).save(&buffer, "PNG");
    return png;
}

// A stamped 40-line receipt as the print service hands it to the builder.
BoletaTicketInput fortyLineReceipt() {
    BoletaTicketInput in;
    for (int i = 0; i < 40; ++i) {
        LocalSaleItem item;
        item.id = QString::number(i);
        item.productName = QString::fromUtf8("Producto número %1 de prueba").arg(i);
        item.productSku = QStringLiteral("78012345%1").arg(i, 5, 10, QLatin1Char('0'));
        item.unitPriceCents = 499000;
        item.quantity = 2;
        item.promoDiscountCents = i % 3 == 0 ? 50000 : 0;
        item.lineTotalCents = 998000 - item.promoDiscountCents;
        item.isTaxExempt = i % 10 == 0;
        if (i % 4 == 0) {
            item.weightQty = 0.35;
            item.weightUnit = QStringLiteral("kg");
            item.saleUnit = QStringLiteral("kg");
        }
        in.totalCents += item.lineTotalCents;
        in.items.append(item);
    }
    in.changeCents = 12000;
    in.paidCents = in.totalCents + in.changeCents;
    in.date = QDateTime(QDate(2025, 3, 5), QTime(14, 7));
    SiiEmisorConfigData e;
    e.razonSocial = QStringLiteral("MINIMARKET EL ROBLE SPA");
    e.rutEmisor = QStringLiteral("76123456-7");
    e.giroEmis = QStringLiteral("Venta al por menor de alimentos");
    e.dirOrigen = QStringLiteral("Av. Providencia 1234");
    e.cmnaOrigen = QString::fromUtf8("Ñuñoa");
    in.emisor = e;
    in.folio = 1234;
    in.internalCode = 987654321;
    return in;
}

QImage sampleSeal() {
    // About the size of a real seal's data.
    QByteArray ted = "<TED version=\"1.0\"><DD><RE>76123456-7</RE><TD>39</TD><F>1234</F>";
    while (ted.size() < 420) ted += "<IT1>PAN AMASADO</IT1><MNT>1746</MNT>";
    ted += "</DD></TED>";
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    renderPdf417(ted).save(&buffer, "PNG");
    return timbreImageFromPng(png);
}

QByteArray encodeReceipt(const QImage& seal) {
    EscPosBuilder b;
    b.textLine("MINIMARKET EL ROBLE SPA", TicketStyle::title());
    b.textLine("R.U.T.: 76.123.456-7", TicketStyle::centred());
    b.textLine(QString::fromUtf8("Av. Providencia 1234, Ñuñoa"), TicketStyle::centred());
    b.dashedRule();
    b.textLine("BOLETA ELECTRONICA", TicketStyle::centredBold());
    b.textLine("Folio: 1234", TicketStyle::centredBold());
    b.textLine("Fecha: 05-03-2025 14:07", TicketStyle::centred());
    b.dashedRule();
    for (int i = 0; i < 14; ++i) {
        b.textLine(QString::fromUtf8("PRODUCTO NÚMERO %1 DE PRUEBA").arg(i));
        b.textLine("7801234567890       2    4.990       -    9.980");
    }
    b.dashedRule();
    b.row({{7, "NETO", TicketStyle::normal()}, {5, "$117.462", TicketStyle::normalRight()}});
    b.row({{7, "IVA 19%", TicketStyle::normal()}, {5, "$22.318", TicketStyle::normalRight()}});
    b.row({{6, "TOTAL", TicketStyle::largeLeft()}, {6, "$139.780", TicketStyle::largeRight()}});
    b.dashedRule();
    b.row({{7, "PAGA CON", TicketStyle::normal()}, {5, "$140.000", TicketStyle::normalRight()}});
    b.row({{6, "VUELTO", TicketStyle::largeLeft()}, {6, "$220", TicketStyle::largeRight()}});
    b.feed(1);
    b.rasterImage(seal);
    b.textLine("Timbre Electronico SII", TicketStyle::centred());
    b.textLine("Verifique en www.sii.cl", TicketStyle::centred());
    b.feed(2).cut();
    return b.take();
}

void BM_EncodeReceipt(benchmark::State& state) {
    const QImage seal = sampleSeal();
    for (auto _ : state) benchmark::DoNotOptimize(encodeReceipt(seal));
}
BENCHMARK(BM_EncodeReceipt)->Unit(benchmark::kMillisecond);

void BM_InterpretReceipt(benchmark::State& state) {
    const QByteArray bytes = encodeReceipt(sampleSeal());
    for (auto _ : state) benchmark::DoNotOptimize(renderEscPos(bytes));
}
BENCHMARK(BM_InterpretReceipt)->Unit(benchmark::kMillisecond);

void BM_RenderReceiptPicture(benchmark::State& state) {
    const QByteArray bytes = encodeReceipt(sampleSeal());
    for (auto _ : state) benchmark::DoNotOptimize(drawEscPos(bytes));
}
BENCHMARK(BM_RenderReceiptPicture)->Unit(benchmark::kMillisecond);

// The builder's whole work for a stamped 40-line receipt: the seal decoded from the signer's PNG,
// every line laid out and encoded, the control code's barcode drawn.
void BM_BuildFortyLineReceipt(benchmark::State& state) {
    const QByteArray png = sampleSealPng();
    const BoletaTicketInput base = fortyLineReceipt();
    const BoletaTicketBuilder builder;
    for (auto _ : state) {
        BoletaTicketInput in = base;
        in.timbre = timbreImageFromPng(png);
        benchmark::DoNotOptimize(builder.build(in));
    }
}
BENCHMARK(BM_BuildFortyLineReceipt)->Unit(benchmark::kMillisecond);

// The virtual printer on that receipt: interpreted and drawn, as the preview and the
// development printer do.
void BM_RenderFortyLineReceipt(benchmark::State& state) {
    BoletaTicketInput in = fortyLineReceipt();
    in.timbre = timbreImageFromPng(sampleSealPng());
    const QByteArray bytes = BoletaTicketBuilder().build(in);
    for (auto _ : state) benchmark::DoNotOptimize(drawTicket(renderEscPos(bytes)));
}
BENCHMARK(BM_RenderFortyLineReceipt)->Unit(benchmark::kMillisecond);

}  // namespace
