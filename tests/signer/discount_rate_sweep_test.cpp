// A line discount typed in per cent, from 0,001 to 100 with up to three decimals, over many bases:
// what the program previews, prints and stores for each line and for the document is what the
// signer library signs, line by line and in total. The request is the program's own text.

#include "signer_test_kit.h"
#include "support/document_amounts.h"

#include "core/utils/price_formatter.h"
#include "features/sii/data/ffi/sii_dte_signer_messages.h"
#include "features/sii/data/services/dte_request_check.h"
#include "features/sii/data/services/factura_emission_service.h"
#include "features/sii/domain/document_drafts.h"
#include "hardware/printer/tickets/factura_ticket_builder.h"
#include "hardware/printer/tickets/ticket_text.h"

#include <QJsonDocument>
#include <QRegularExpression>

#include <random>

#include <gtest/gtest.h>

namespace palvenor::test {
namespace discount_rate_sweep_test {

struct SweptLine {
    qint64 base;      // whole pesos, one unit
    qint64 pctMilli;  // thousandths of a per cent
};

// The rate as a person types it: "5,1", "12,345", "100".
QString typedRate(qint64 pctMilli) {
    QString text = QString::number(pctMilli / 1000);
    if (const qint64 part = pctMilli % 1000) {
        QString decimals = QStringLiteral("%1").arg(part, 3, 10, QLatin1Char('0'));
        while (decimals.endsWith(QLatin1Char('0'))) decimals.chop(1);
        text += QLatin1Char(',') + decimals;
    }
    return text;
}

QList<qint64> signedLineAmounts(const QString& xml) {
    QList<qint64> amounts;
    static const QRegularExpression item(QStringLiteral("<MontoItem>([0-9]+)</MontoItem>"));
    for (auto it = item.globalMatch(xml); it.hasNext();) amounts << it.next().captured(1).toLongLong();
    return amounts;
}

SiiEmisorConfigData sweepIssuer() {
    SiiEmisorConfigData issuer;
    issuer.rutEmisor = kRutEmisor;
    issuer.razonSocial = QStringLiteral("Comercial Ñandú Limitada");
    issuer.giroEmis = QStringLiteral("Venta al por menor");
    issuer.actecoCode = QStringLiteral("479100");
    issuer.dirOrigen = QStringLiteral("Av. Peñalolén 123");
    issuer.cmnaOrigen = QStringLiteral("Ñuñoa");
    issuer.ciudadOrigen = QStringLiteral("Santiago");
    return issuer;
}

class DiscountRateSweep : public ::testing::Test {
protected:
    // One manual factura of up to 60 typed lines, through every place the program shows its amounts
    // and through the signer.
    void signAndCompare(const std::vector<SweptLine>& lines) {
        ManualInvoiceForm form;
        form.rut = QStringLiteral("11.111.111-1");
        form.razonSocial = QStringLiteral("Ferretería Muñoz SpA");
        form.giro = QStringLiteral("Ferretería");
        for (const SweptLine& l : lines) {
            form.lines.push_back({QStringLiteral("Artículo"), QStringLiteral("1"), l.base, typedRate(l.pctMilli), false});
        }
        for (const SweptLine& l : lines) {
            ASSERT_EQ(validateDiscountPct(typedRate(l.pctMilli)), QString()) << typedRate(l.pctMilli).toStdString();
        }
        const FacturaDraft draft = manualInvoiceDraft(form, CustomerEntity{});
        ASSERT_EQ(facturaDraftProblem(draft), std::nullopt);

        // The stored draft, read back as the outbox and the ticket read it.
        const ManualInvoicesDao::Document stored =
            facturaDocument(QStringLiteral("row"), QStringLiteral("org"), QStringLiteral("production"), std::nullopt, draft);
        const std::vector<FacturaDetalle> storedLines = facturaDetallesFromJson(stored.detalleJson.toUtf8());

        const QString xml = signedXml(draft);
        ASSERT_FALSE(xml.isEmpty());
        const QList<qint64> signedLines = signedLineAmounts(xml);
        ASSERT_EQ(signedLines.size(), qsizetype(lines.size()));

        for (size_t k = 0; k < lines.size(); ++k) {
            SCOPED_TRACE(testing::Message() << "$" << lines[k].base << " al " << typedRate(lines[k].pctMilli).toStdString()
                                            << " %");
            const qint64 signedAmount = signedLines[qsizetype(k)];
            EXPECT_EQ(draft.detalle[k].montoPesos(), signedAmount);
            EXPECT_EQ(previewAmountText(draft.detalle[k]), QStringLiteral("$") + formatThousands(signedAmount));
            EXPECT_EQ(facturaItemLine(draft.detalle[k]).total, signedAmount);
            EXPECT_EQ(storedLines[k].montoPesos(), signedAmount);
        }
        const qint64 signedTotal = documentAmount(xml, QStringLiteral("MntTotal"));
        EXPECT_EQ(facturaPreviewTotals(draft).total, signedTotal);
        EXPECT_EQ(facturaPreviewTotals(draft).iva, documentAmount(xml, QStringLiteral("IVA")));
        EXPECT_EQ(dteDocumentTotals(storedLines, 33, false).total, signedTotal);
        FacturaTicketInput ticket;
        ticket.detalle = storedLines;
        ticket.montoBruto = false;
        ticket.receptorRazonSocial = draft.razonSocial;
        ticket.receptorRut = draft.rut;
        EXPECT_EQ(ticketAmount(FacturaTicketBuilder().build(ticket), QStringLiteral("TOTAL")), signedTotal);
    }

    void sweep(const std::vector<SweptLine>& all) {
        for (size_t start = 0; start < all.size(); start += 60) {
            const std::vector<SweptLine> part(all.begin() + qsizetype(start),
                                              all.begin() + qsizetype(std::min(all.size(), start + 60)));
            signAndCompare(part);
            if (HasFatalFailure()) return;
        }
    }

    // The draft signed on the block's next folio: the signed XML, empty (with the signer's reason
    // reported) when it refuses.
    QString signedXml(const FacturaDraft& draft) {
        FirmarFacturaRequest request;
        request.certPfxB64 = QString::fromLatin1(sharedCertificate().pfx.toBase64());
        request.certPassword = sharedCertificate().password;
        request.cafB64 = QString::fromLatin1(m_caf.xml.toBase64());
        request.factura = facturaInputFor(draft, sweepIssuer(), m_folio++, QDate::currentDate().toString(Qt::ISODate));
        const QJsonObject answer = QJsonDocument::fromJson(callSignerRaw("FirmarFactura", request.toJson())).object();
        const QString xml = answer.value("dte_xml").toString();
        EXPECT_FALSE(xml.isEmpty()) << answer.value("error").toString().toStdString();
        return xml;
    }

    CafFile m_caf = makeCaf(kRutEmisor, 33, 1, 5000);
    qint64 m_folio = 1;
};

// The everyday rates that the floating point rounding took a peso off, over every base up to $3.000.
TEST_F(DiscountRateSweep, EverydayRatesOverEveryBaseSignWhatThePreviewShows) {
    std::vector<SweptLine> lines;
    for (const qint64 pct : {5100, 8700, 33300, 2300, 19900, 700, 6100}) {
        for (qint64 base = 1; base <= 3000; base += pct == 5100 ? 1 : 7) lines.push_back({base, pct});
    }
    sweep(lines);
}

// Every rate of one decimal from 0,1 to 100, and three-decimal rates from 0,001 up, over bases
// from a peso to a hundred million.
TEST_F(DiscountRateSweep, EveryRateOfUpToThreeDecimalsSignsWhatThePreviewShows) {
    std::mt19937_64 rng(66);
    const auto base = [&rng] {
        const qint64 magnitude = std::uniform_int_distribution<int>(0, 8)(rng);
        qint64 top = 1;
        for (qint64 i = 0; i < magnitude; ++i) top *= 10;
        return std::uniform_int_distribution<qint64>(1, top * 9)(rng);
    };
    std::vector<SweptLine> lines;
    for (qint64 pct = 100; pct <= 100'000; pct += 100) lines.push_back({base(), pct});
    for (qint64 pct = 1; pct <= 1000; ++pct) lines.push_back({base(), pct});
    for (int n = 0; n < 3000; ++n) lines.push_back({base(), std::uniform_int_distribution<qint64>(1, 100'000)(rng)});
    lines.push_back({1500, 100'000});
    sweep(lines);
}

// A percentage that takes no whole peso off its line is neither stored, nor sent, nor signed: the
// format carries no DescuentoPct without its DescuentoMonto. Any other percentage goes with its amount.
TEST_F(DiscountRateSweep, APercentageWorthNoPesoIsLeftOutAndEveryOtherCarriesItsAmount) {
    struct Case {
        qint64 base;
        QString typed;
        bool written;     // the percentage stays on the line
        qint64 discount;  // pesos taken off
    } cases[] = {
        {1000, QStringLiteral("0,001"), false, 0},   // $0,01
        {49999, QStringLiteral("0,001"), false, 0},  // $0,49999
        {50000, QStringLiteral("0,001"), true, 1},   // $0,5: half a peso rounds up
        {1000, QStringLiteral("10"), true, 100},
        {1, QStringLiteral("40"), false, 0},         // $0,4 of one peso
    };
    ManualInvoiceForm form;
    form.rut = QStringLiteral("11.111.111-1");
    form.razonSocial = QStringLiteral("Ferretería Muñoz SpA");
    form.giro = QStringLiteral("Ferretería");
    for (const Case& c : cases) form.lines.push_back({QStringLiteral("Tornillo"), QStringLiteral("1"), c.base, c.typed, false});
    const FacturaDraft draft = manualInvoiceDraft(form, CustomerEntity{});
    ASSERT_EQ(facturaDraftProblem(draft), std::nullopt);
    const ManualInvoicesDao::Document stored =
        facturaDocument(QStringLiteral("row"), QStringLiteral("org"), QStringLiteral("production"), std::nullopt, draft);
    const QJsonArray storedLines = QJsonDocument::fromJson(stored.detalleJson.toUtf8()).array();

    const QString xml = signedXml(draft);
    ASSERT_FALSE(xml.isEmpty());
    QStringList details;
    static const QRegularExpression detalle(QStringLiteral("<Detalle>(.*?)</Detalle>"));
    for (auto it = detalle.globalMatch(xml); it.hasNext();) details << it.next().captured(1);
    ASSERT_EQ(details.size(), qsizetype(std::size(cases)));

    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(testing::Message() << "$" << c.base << " al " << c.typed.toStdString() << " %");
        const QString& line = details[qsizetype(k)];
        EXPECT_EQ(hasTag(line, "DescuentoPct"), c.written) << line.toStdString();
        EXPECT_EQ(hasTag(line, "DescuentoMonto"), c.written) << line.toStdString();
        if (c.written) { EXPECT_EQ(tagText(line, "DescuentoMonto").toLongLong(), c.discount); }
        EXPECT_EQ(tagText(line, "MontoItem").toLongLong(), c.base - c.discount);
        EXPECT_EQ(draft.detalle[k].descuentoPct.has_value(), c.written);
        EXPECT_EQ(storedLines[qsizetype(k)].toObject().contains("descuento_pct"), c.written);
        EXPECT_EQ(previewAmountText(draft.detalle[k]), QStringLiteral("$") + formatThousands(c.base - c.discount));
    }

    // A line that reaches emission some other way (a stored row, a found document's line) loses
    // such a percentage there too.
    FacturaDetalle kept;
    kept.nombre = QStringLiteral("Tornillo");
    kept.cantidad = DteNumber::integer(1);
    kept.precio = DteNumber::integer(1000);
    kept.descuentoPct = 0.001;
    EXPECT_FALSE(facturaCappedLines({kept}).at(0).descuentoPct.has_value());
    kept.descuentoPct = 5.0;
    EXPECT_EQ(facturaCappedLines({kept}).at(0).descuentoPct, 5.0);
}

}  // namespace discount_rate_sweep_test
}  // namespace palvenor::test
