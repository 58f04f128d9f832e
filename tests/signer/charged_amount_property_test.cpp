// One amount everywhere: over generated carts (weighed and unit lines, exempt lines, manual and
// promotion discounts, services by the hour), the amount charged is the total the screen shows,
// the signed boleta's and till factura's MntTotal, the seal's MNT and the total printed on the
// ticket; and neto + IVA (+ exento) is that total on the screen model, the ticket and the XML.

#include "signer_test_kit.h"
#include "support/document_amounts.h"

#include "features/pos/domain/cart_entities.h"
#include "features/pos/presentation/providers/pos_notifier.h"
#include "features/sii/data/ffi/sii_dte_signer_messages.h"
#include "features/sii/data/services/boleta_emission_service.h"
#include "features/sii/domain/document_drafts.h"
#include "hardware/printer/tickets/boleta_ticket_builder.h"
#include "hardware/printer/tickets/factura_ticket_builder.h"

#include <QJsonDocument>

#include <random>

#include <gtest/gtest.h>

namespace palvenor::test {
namespace charged_amount_property_test {

qint64 xmlAmount(const QString& xml, const char* tag) { return documentAmount(xml, QString::fromLatin1(tag)); }

// The row the sale stores for a cart line, as the charge writes it.
LocalSaleItem storedRow(const CartItemEntity& item) { return posStoredItem(item); }

// A cart as the till makes one: whole-peso prices and discounts (promotions give whole pesos),
// quantities in thousandths on measured lines.
QList<CartItemEntity> generatedCart(std::mt19937& rng, int cartNo) {
    // Both ends are included, and lo must not exceed hi. All draws share one generator, so adding,
    // removing or reordering a pick changes the carts that follow.
    const auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    QList<CartItemEntity> items;
    const int lines = pick(1, 7);
    for (int n = 0; n < lines; ++n) {
        CartItemEntity item;
        // Kind 9 is a service, 0 to 4 are weighed products and 5 to 8 are unit products. Only kind
        // 0 is exempt, so the exempt lines here are also weighed ones.
        const int kind = pick(0, 9);
        // About one line in four gets a low price, a multiple of 10 from 10 to 990 pesos; the
        // others range from 100 to 49990. Low prices make rounding weigh more on the line.
        const qint64 pesos = pick(0, 3) == 0 ? pick(1, 99) * 10 : pick(100, 49990);
        if (kind == 9) {
            ServiceEntity s;
            s.id = QStringLiteral("s%1-%2").arg(cartNo).arg(n);
            s.name = QStringLiteral("Servicio %1").arg(n);
            s.unitPriceCents = pesos * 100;
            s.pricingMode = QStringLiteral("hourly");
            item.service = s;
            // Hours in thousandths, in quarter-hour steps: 250 to 2000 is 15 minutes to 2 hours.
            item.weightMilli = pick(1, 8) * 250;
        } else {
            ProductEntity p;
            p.id = QStringLiteral("p%1-%2").arg(cartNo).arg(n);
            p.name = QStringLiteral("Producto %1").arg(n);
            p.sku = QStringLiteral("SKU%1").arg(n);
            p.unitPriceCents = pesos * 100;
            p.isTaxExempt = kind == 0;
            if (kind <= 4) {
                p.priceUnit = QStringLiteral("kg");
                p.saleUnit = QStringLiteral("g");
                // From one gram to four kilos, priced per kilo. One gram at $100 is a tenth of a
                // peso, so some lines are worth next to nothing before rounding.
                item.weightMilli = pick(1, 4000);
            } else {
                item.quantity = pick(1, 6);
            }
            item.product = p;
        }
        // Read only after the product or service and its quantity are set, since the gross is
        // worked out from them. The division drops any part of a peso.
        const qint64 grossPesos = item.grossCents() / 100;
        // A gross of 1 would make the upper bound 1 / 2 = 0, and pick(1, 0) is an invalid range.
        if (grossPesos > 1 && pick(0, 3) == 0) {
            item.manualDiscountCents = pick(1, int(std::min<qint64>(grossPesos / 2, 5000))) * qint64(100);
        }
        // With both discounts at their highest the line still does not go below zero: a gross of 6
        // allows 3 + 3, a gross of 2 allows 1 + 1. The final * 100 turns whole pesos into cents.
        if (grossPesos > 1 && pick(0, 3) == 0) {
            item.promoDiscountCents = pick(1, int(std::min<qint64>(grossPesos / 3 + 1, 3000))) * qint64(100);
        }
        items.append(item);
    }
    return items;
}

// Passes the lines, the document code and the receiver, but no total, so the amount printed as
// TOTAL has to come from the lines themselves.
FacturaTicketInput facturaTicketOf(const FacturaDraft& d) {
    FacturaTicketInput in;
    in.detalle = d.detalle;
    in.dteCode = d.tipoDte;
    in.receptorRazonSocial = d.razonSocial;
    in.receptorRut = d.rut;
    return in;
}

TEST(ChargedAmountProperty, EveryGeneratedCartCarriesOneAmountEverywhere) {
    // A fixed seed repeats the same carts from run to run with the same standard library, so the
    // cart number in the trace is enough to find a failing one again.
    std::mt19937 rng(44);
    CustomerEntity customer;
    customer.id = QStringLiteral("c1");
    customer.rut = QStringLiteral("11111111-1");
    customer.name = QStringLiteral("Cliente Factura");
    customer.giro = QStringLiteral("Comercio");
    // Advances twice per cart, once for each document: the first cart signs its boleta with 100
    // and its factura with 101, the last one uses 178 and 179.
    qint64 folio = 100;
    for (int cartNo = 0; cartNo < 40; ++cartNo) {
        PosState cart;
        cart.items = generatedCart(rng, cartNo);
        SCOPED_TRACE(testing::Message() << "cart " << cartNo);
        const qint64 charged = cart.totalCents();
        // Must hold before the division below. With a remainder, chargedPesos would lose cents and
        // the later comparisons would be against a different amount.
        ASSERT_EQ(charged % 100, 0);
        const qint64 chargedPesos = charged / 100;

        // The screen model (cart footer and checkout).
        const SaleTaxBreakdown shown = cart.shownTaxBreakdown();
        EXPECT_EQ(shown.totalCents, charged);
        EXPECT_EQ(shown.netoCents + shown.ivaCents + shown.exentoCents, charged);
        // Neither remainder can hide the other unless an amount is negative, so a zero sum means
        // both are whole pesos. Exento is then whole too, as the three add up to a total already
        // shown to be whole.
        EXPECT_EQ(shown.netoCents % 100 + shown.ivaCents % 100, 0) << "whole pesos";

        // The boleta: from the stored rows, signed, and its ticket.
        QList<LocalSaleItem> rows;
        FirmarBoletaRequest boleta;
        for (int n = 0; n < cart.items.size(); ++n) {
            // The stored row, not the cart item, feeds both the signed detail and the ticket
            // below, so a loss in storing would show up in either.
            rows.append(storedRow(cart.items[n]));
            boleta.boleta.detalle.push_back(boletaDetalleFor(rows.last()));
        }
        // Only the lines are taken from the program's own serialised request; the test kit's
        // boletaRequest supplies the rest around them.
        QJsonArray boletaLines = QJsonDocument::fromJson(boleta.toJson()).object()["boleta"].toObject()["detalle"].toArray();
        const QString boletaXml =
            callSigner("FirmarBoleta", boletaRequest(boletaLines, folio++)).value("dte_xml").toString();
        ASSERT_FALSE(boletaXml.isEmpty());
        EXPECT_EQ(xmlAmount(boletaXml, "MntTotal"), chargedPesos);
        EXPECT_EQ(xmlAmount(boletaXml, "MNT"), chargedPesos);
        EXPECT_EQ(xmlAmount(boletaXml, "MntNeto") + xmlAmount(boletaXml, "IVA") + xmlAmount(boletaXml, "MntExe"),
                  chargedPesos);
        // The split is compared part by part as well, because a peso moved between neto and IVA
        // would leave the sum above unchanged.
        EXPECT_EQ(xmlAmount(boletaXml, "MntNeto") * 100, shown.netoCents);
        EXPECT_EQ(xmlAmount(boletaXml, "IVA") * 100, shown.ivaCents);

        BoletaTicketInput ticketIn;
        ticketIn.items = rows;
        ticketIn.totalCents = charged;
        const QByteArray ticket = BoletaTicketBuilder().build(ticketIn);
        EXPECT_EQ(ticketAmount(ticket, QStringLiteral("TOTAL")), chargedPesos);
        // NETO and IVA must be printed: a missing one counts as -1 and upsets the sum even where
        // its amount would be 0. EXENTO may be absent and then counts as nothing.
        EXPECT_EQ(ticketAmount(ticket, QStringLiteral("NETO")).value_or(-1) +
                      ticketAmount(ticket, QStringLiteral("IVA 19%")).value_or(-1) +
                      ticketAmount(ticket, QStringLiteral("EXENTO")).value_or(0),
                  chargedPesos);

        // The till factura: gross lines, the charged total kept, and its ticket.
        const FacturaDraft draft =
            facturaDraftForCart(cart.items, customer, FacturaTipo::afecta, QStringLiteral("Santiago"));
        FirmarFacturaRequest factura;
        factura.factura.detalle = draft.detalle;
        factura.factura.mntBruto = draft.montoBruto;
        const QJsonObject facturaInput = QJsonDocument::fromJson(factura.toJson()).object()["factura"].toObject();
        // The kit's request is built from the lines without the gross flag, which is added next.
        // QJsonObject hands out copies, so the changed body has to be inserted back or the signer
        // would not see the flag.
        QJsonObject request = facturaRequest(33, facturaInput["detalle"].toArray(), {}, folio);
        QJsonObject body = request["factura"].toObject();
        body.insert("mnt_bruto", facturaInput["mnt_bruto"]);
        request.insert("factura", body);
        ++folio;
        const QJsonObject signedFactura = callSigner("FirmarFactura", request);
        const QString facturaXml = signedFactura.value("dte_xml").toString();
        ASSERT_FALSE(facturaXml.isEmpty()) << signedFactura.value("error").toString().toStdString();
        EXPECT_EQ(xmlAmount(facturaXml, "MntTotal"), chargedPesos);
        EXPECT_EQ(xmlAmount(facturaXml, "MNT"), chargedPesos);
        EXPECT_EQ(xmlAmount(facturaXml, "MntNeto") + xmlAmount(facturaXml, "IVA") + xmlAmount(facturaXml, "MntExe"),
                  chargedPesos);
        qint64 lineSum = 0;
        // Lines carry gross amounts, so their plain sum must already be the charged total, with no
        // tax added on top.
        for (const FacturaDetalle& d : draft.detalle) lineSum += d.montoPesos();
        EXPECT_EQ(lineSum, chargedPesos) << "the preview and the ticket add the same lines";
        EXPECT_EQ(facturaPreviewTotals(draft).total, chargedPesos);

        const QByteArray facturaTicket = FacturaTicketBuilder().build(facturaTicketOf(draft));
        EXPECT_EQ(ticketAmount(facturaTicket, QStringLiteral("TOTAL")), chargedPesos);
        // Unlike on the boleta, any of the three may be missing and counts as 0, so a cart with
        // only exempt lines can pass with TOTAL EXENTO alone.
        EXPECT_EQ(ticketAmount(facturaTicket, QStringLiteral("TOTAL NETO")).value_or(0) +
                      ticketAmount(facturaTicket, QStringLiteral("IVA (19%)")).value_or(0) +
                      ticketAmount(facturaTicket, QStringLiteral("TOTAL EXENTO")).value_or(0),
                  chargedPesos);
    }
}

}  // namespace charged_amount_property_test
}  // namespace palvenor::test
