/*
 * Lays out a sale receipt as ESC/POS bytes, from the issuer's heading down to the cut. The kind of
 * document is settled first, and it decides the title and whether the seal block is printed;
 * items, totals and change are laid out alike for all kinds. Each call writes top to bottom into
 * its own EscPosBuilder, so the order of the statements is the order on paper. Sums enter in
 * cents, but the tax rows are printed from a split in whole pesos.
 */
#include "hardware/printer/tickets/boleta_ticket_builder.h"

#include "core/utils/address_text.h"
#include "core/utils/price_formatter.h"
#include "core/utils/weigh_units.h"
#include "hardware/printer/ticket_images.h"
#include "hardware/printer/tickets/ticket_text.h"

#include <cmath>

namespace palvenor {

namespace {

// Decides the title lines and whether a seal is printed; nothing else in the layout depends on it.
enum class BoletaKind { electronic, manual, nonFiscal };

// 7 + 5: the label left, the amount right, both in the normal style.
void boletaTotalRow(EscPosBuilder& out, const QString& label, const QString& amount) {
    out.row({{7, label, TicketStyle::normal()}, {5, amount, TicketStyle::normalRight()}});
}

// Half and half, against 7 + 5 in boletaTotalRow, which gives the larger amount more of the row.
void boletaLargeRow(EscPosBuilder& out, const QString& label, const QString& amount) {
    out.row({{6, label, TicketStyle::largeLeft()}, {6, amount, TicketStyle::largeRight()}});
}

}  // namespace

QByteArray BoletaTicketBuilder::build(const BoletaTicketInput& in, PaperWidth paper) const {
    // Folio and seal together win over the manual flag. A folio without its seal falls through to
    // manual or non-fiscal, so the electronic branches below can dereference both optionals.
    const BoletaKind kind = in.folio && in.timbre ? BoletaKind::electronic
                            : in.manual            ? BoletaKind::manual
                                                   : BoletaKind::nonFiscal;
    EscPosBuilder out(paper);

    if (in.emisor) {
        const SiiEmisorConfigData& e = *in.emisor;
        if (!e.razonSocial.isEmpty()) ticketWrappedLine(out, e.razonSocial, TicketStyle::title());
        if (!e.rutEmisor.isEmpty()) ticketWrappedLine(out, QStringLiteral("R.U.T.: ") + e.rutEmisor, TicketStyle::centred());
        if (!e.giroEmis.isEmpty()) ticketWrappedLine(out, e.giroEmis, TicketStyle::centred());
        if (!e.dirOrigen.isEmpty()) {
            // The comuna is printed only along with a street address, never alone.
            ticketWrappedLine(out, joinAddress({e.dirOrigen, e.cmnaOrigen}), TicketStyle::centred());
        }
    }
    out.dashedRule();

    switch (kind) {
    case BoletaKind::electronic:
        out.textLine(QStringLiteral("BOLETA ELECTRONICA"), TicketStyle::centredBold());
        out.textLine(QStringLiteral("Folio: ") + QString::number(*in.folio), TicketStyle::centredBold());
        break;
    case BoletaKind::manual:
        out.textLine(QStringLiteral("BOLETA MANUAL"), TicketStyle::centredBold());
        out.textLine(QStringLiteral("NO VALIDA ANTE EL SII"), TicketStyle::centred());
        break;
    case BoletaKind::nonFiscal:
        out.textLine(QStringLiteral("COMPROBANTE NO FISCAL"), TicketStyle::centredBold());
        out.textLine(QStringLiteral("SIN VALOR TRIBUTARIO"), TicketStyle::centred());
        break;
    }
    out.textLine(QStringLiteral("Fecha: ") + ticketDateTime(in.date.value_or(QDateTime::currentDateTime())),
                 TicketStyle::centred());

    out.dashedRule();
    out.textLine(ticketItemHeader(paper.columns));
    out.dashedRule();
    for (const LocalSaleItem& item : in.items) {
        for (const QString& line : ticketItemLines(boletaItemLine(item), paper.columns)) out.textLine(line);
    }
    out.dashedRule();

    qint64 exemptCents = 0;
    // Exempt items are summed in cents and handed over unrounded; the split alone turns cents into
    // pesos.
    for (const LocalSaleItem& item : in.items) {
        if (item.isTaxExempt) exemptCents += item.lineTotalCents;
    }
    double rate = in.emisor ? in.emisor->taxRatePct : 19.0;
    // A negative rate becomes zero as well, and the IVA row is still printed with that rate.
    if (!(rate > 0)) rate = 0;  // NaN too
    // Whole pesos, so the rows printed add up to the total printed.
    const WholePesoSplit split = wholePesoSplit(in.totalCents, exemptCents, rate);
    if (exemptCents > 0) boletaTotalRow(out, QStringLiteral("EXENTO"), formatCLPFromPesos(split.exentoPesos));
    boletaTotalRow(out, QStringLiteral("NETO"), formatCLPFromPesos(split.netoPesos));
    boletaTotalRow(out, QStringLiteral("IVA ") + displayQty(rate) + QLatin1Char('%'),
                   formatCLPFromPesos(split.ivaPesos));
    boletaLargeRow(out, QStringLiteral("TOTAL"), formatCLPFromPesos(split.totalPesos));

    // An exact payment prints neither row: the amount paid appears only when there is change to
    // explain. These two amounts are still cents, hence formatCLP and not formatCLPFromPesos.
    if (in.changeCents > 0) {
        out.dashedRule();
        boletaTotalRow(out, QStringLiteral("PAGA CON"), formatCLP(in.paidCents));
        boletaLargeRow(out, QStringLiteral("VUELTO"), formatCLP(in.changeCents));
    }

    if (kind == BoletaKind::electronic) {
        out.feed(1);
        // The builder is local to this call, so when a seal that does not fit throws, the caller
        // gets no half-built ticket.
        out.rasterImage(fitTicketImage(*in.timbre, paper.dots));
        out.textLine(QStringLiteral("Timbre Electronico SII"), TicketStyle::centred());
        out.textLine(QStringLiteral("Verifique en ") + QLatin1String(kSiiWebAddress), TicketStyle::centred());
        // The control code belongs to the sealed receipt; a manual or non-fiscal one omits it even
        // when internalCode is set.
        if (in.internalCode) {
            out.feed(2);
            out.dashedRule();
            out.textLine(QStringLiteral("CODIGO CONTROL INTERNO"), TicketStyle::centredBold());
            out.rasterImage(renderCode128(QString::number(*in.internalCode)));
            out.dashedRule();
        }
    }

    out.feed(2);
    out.cut();
    return out.take();
}

// One shared instance is enough, since the builder has no fields and build keeps its working state
// in locals.
Provider<BoletaTicketBuilder> boletaTicketBuilderProvider("boletaTicketBuilderProvider", [](Container&) {
    return std::make_shared<BoletaTicketBuilder>();
});

}  // namespace palvenor
