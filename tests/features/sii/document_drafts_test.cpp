// How the credit-note and manual-invoice fields become a draft, how their inputs are checked,
// and what the preview shows of a draft's amounts.

#include "features/sii/domain/document_drafts.h"

#include "core/utils/price_formatter.h"
#include "core/utils/weigh_units.h"
#include "features/sii/data/services/dte_request_check.h"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

namespace palvenor {
namespace document_drafts_test {

// Builds sold documents and form fields by hand, runs them through the draft functions and
// compares the quantities, pesos, tax and messages with expected figures. A sold line becomes a
// note line through facturaDetalleFromReference or creditNoteDraft, and dteDocumentTotals then
// adds up the note. The tests that return goods in several steps keep each finished note in a
// list; returnedByLine and earlierCreditOf turn that list into the next form, so the list must be
// extended only after a note's totals are taken. Quantities appear as doubles, as typed text with
// a decimal comma and as whole thousandths (1000 is one unit). The tests share only small
// builders, no state.
DteReferenceDetalleDto draftsLine(const QString& name, double qty, double price, qint64 discount = 0,
                                  const QString& productId = {}) {
    DteReferenceDetalleDto l;
    l.nombre = name;
    l.cantidad = qty;
    l.precio = price;
    l.descuentoMonto = discount;
    l.productId = productId;
    return l;
}

// Builds a draft line with a placeholder name, so a test states only what affects the amount. A
// whole quantity is stored as an integer and any other as a real, because DteNumber keeps the two
// apart: 2 becomes integer 2, while 2.3 stays real.
FacturaDetalle draftsDetalle(double qty, qint64 price, bool exento = false, std::optional<double> pct = {}) {
    FacturaDetalle d;
    d.nombre = QStringLiteral("x");
    d.cantidad = qty == qint64(qty) ? DteNumber::integer(qint64(qty)) : DteNumber::real(qty);
    d.precio = DteNumber::integer(price);
    d.exento = exento;
    d.descuentoPct = pct;
    return d;
}

TEST(DocumentDraftsTest, ReturnedQuantityTakesItsShareOfTheLineDiscount) {
    // An empty returned means the whole line is credited, and an empty discount means the note
    // line must carry none at all, which is different from a discount of zero.
    struct Case {
        double lineQty;
        qint64 lineDiscount;
        std::optional<double> returned;
        std::optional<qint64> discount;
    } cases[] = {
        {3, 300, 1, 100},
        {3, 100, 2, 67},               // 66.67 rounded
        {3, 100, std::nullopt, 100},  // the whole line
        {0, 250, 1, 250},             // no quantity to share against
        {3, 0, 1, std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lineQty * 1000 + k.lineDiscount);
        const FacturaDetalle d = facturaDetalleFromReference(draftsLine("Pan", k.lineQty, 1000, k.lineDiscount), k.returned);
        EXPECT_EQ(d.descuentoMonto, k.discount);
        // With no returned quantity the line must keep the quantity sold, so the third row expects
        // 3. The discount travels in pesos alone, which is why a percentage must stay unset: both
        // together would describe the reduction twice.
        EXPECT_EQ(d.cantidad.value, k.returned.value_or(k.lineQty));
        EXPECT_FALSE(d.descuentoPct.has_value());
        EXPECT_FALSE(d.unidadMedida.has_value());
    }
}

TEST(DocumentDraftsTest, ReturnsInPiecesCreditExactlyTheDiscountGiven) {
    // 3 units with $100 off: one at a time gives 33 + 34 + 33, never 99 or 101.
    const DteReferenceDetalleDto line = draftsLine("Pan", 3, 1000, 100);
    qint64 credited = 0;
    double before = 0;
    // The share is the difference between two rounded running totals, not a rounding per unit.
    // After one, two and three units the discount is 33, 67 and 100, so the steps are 33, 34 and
    // 33. Rounding each unit alone would give 33 three times and lose a peso.
    for (const qint64 expected : {33, 34, 33}) {
        // The third argument is the quantity returned before this note. It has to grow after each
        // call, or every note would take the first unit's share again.
        const FacturaDetalle d = facturaDetalleFromReference(line, 1, before);
        EXPECT_EQ(d.descuentoMonto, expected);
        credited += d.montoPesos();
        before += 1;
    }
    EXPECT_EQ(credited, 3 * 1000 - 100) << "what the customer paid for the three";
}

// Earlier credit notes of this terminal are subtracted line by line: a return fills the
// document's lines of the same product, name and price in order; a cancellation takes
// everything and a text correction nothing.
TEST(DocumentDraftsTest, EarlierCreditNotesLeaveWhatIsStillToReturn) {
    // The two Pan lines agree in product, name and price, with another product between them, so a
    // return that overflows the first must skip Queso and continue in the third line.
    const QList<DteReferenceDetalleDto> doc = {draftsLine("Pan", 3, 1000, 0, "p1"), draftsLine("Queso", 2.3, 2990, 0, "p2"),
                                               draftsLine("Pan", 2, 1000, 0, "p1")};
    const auto back = [](const QString& name, double qty, qint64 price) {
        FacturaDetalle d;
        d.nombre = name;
        d.cantidad = DteNumber::real(qty);
        d.precio = DteNumber::integer(price);
        return d;
    };
    // Each earlier note lists its lines, their product ids at the same positions, and its
    // reference code: 1 cancels, 2 corrects text, 3 returns goods. The expected values are
    // thousandths per document line. Four loaves fill 3000 of the first line and leave 1000 for
    // the third, while 1.2 and 0.8 kilos add up to 2000. The cancellation row lists only three
    // loaves yet uses up all lines, because the code decides and not the note's lines.
    struct Case {
        const char* what;
        std::vector<EarlierCreditNote> earlier;
        std::vector<qint64> returned;
    } cases[] = {
        {"nothing yet", {}, {0, 0, 0}},
        {"a return of four loaves spills into the second line",
         {{{back("Pan", 4, 1000)}, {QStringLiteral("p1")}, 3}}, {3000, 0, 1000}},
        {"two weighed returns add up", {{{back("Queso", 1.2, 2990)}, {QStringLiteral("p2")}, 3},
                                        {{back("Queso", 0.8, 2990)}, {QStringLiteral("p2")}, 3}},
         {0, 2000, 0}},
        {"another price is another line", {{{back("Pan", 1, 900)}, {QStringLiteral("p1")}, 3}}, {0, 0, 0}},
        {"a correction returns nothing", {{{back("Otro texto", 1, 0)}, {QString()}, 2}}, {0, 0, 0}},
        {"a cancellation returns everything", {{{back("Pan", 3, 1000)}, {QStringLiteral("p1")}, 1}},
         {3000, 2300, 2000}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::vector<qint64> returned = returnedMilliByLine(doc, k.earlier);
        EXPECT_EQ(returned, k.returned);
        for (qsizetype i = 0; i < doc.size(); ++i) {
            // Whatever the earlier notes say, a line can't be returned beyond its quantity, so
            // what remains must not go negative.
            EXPECT_GE(remainingMilli(doc[i], returned[size_t(i)]), 0);
        }
    }
    // 2.3 kilos are 2300 thousandths, and 1200 returned leave 1100. Whole thousandths keep this
    // subtraction exact where doubles would drift.
    EXPECT_EQ(remainingMilli(doc[1], 1200), 1100);
}

// Amounts are the decimal product with its fraction cut off: 1.25 x 2990 is 3737.5 and gives 3737.
// The product can't be taken straight from doubles, since 1.005 x 1000 comes out just below 1005
// in binary and truncation would then lose a peso.
TEST(DocumentDraftsTest, WeighedLineAmountsAreExact) {
    const struct {
        double qty;
        qint64 price;
        qint64 amount;
    } cases[] = {
        {2.3, 2990, 6877}, {0.7, 1290, 903}, {1.005, 1000, 1005}, {0.3, 2990, 897},
        {1.25, 2990, 3737}, {0.333, 1000, 333}, {4.1, 1990, 8159}, {1.5, 999, 1498},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.qty << " x " << k.price);
        EXPECT_EQ(draftsDetalle(k.qty, k.price).baseMontoPesos(), k.amount);
        EXPECT_EQ(previewAmountText(draftsDetalle(k.qty, k.price)), QStringLiteral("$") + formatThousands(k.amount));
    }
}

// Fills in a receiver that passes the checks, so a problem reported for the draft comes from its
// lines. The accepted drafts in the next test confirm that the header alone raises nothing.
FacturaDraft draftsFactura(std::vector<FacturaDetalle> lines) {
    FacturaDraft d;
    d.rut = QStringLiteral("76123456-0");
    d.razonSocial = QStringLiteral("Comercial Santa Elena Ltda.");
    d.giro = QStringLiteral("Alimentos");
    d.detalle = std::move(lines);
    return d;
}

// The draft read as the signer reads its request: the rule's words, naming the line and its field.
TEST(DocumentDraftsTest, LinesOutOfRangeAreNamedBeforeSigning) {
    // 8e18 is still below the qint64 maximum of about 9.22e18, so the discount cast further down
    // is well defined and the value reaches the range check as a real number instead of an
    // overflowed one.
    FacturaDetalle huge = draftsDetalle(1, 1000);
    huge.precio = DteNumber::real(8e18);
    // 1.0005 has four decimals, one more than the thousandths a quantity may carry. The percentage
    // 12.3456 further down breaks a line in the same way through its discount.
    FacturaDetalle grams = draftsDetalle(1.0005, 1000);
    FacturaDetalle discount = draftsDetalle(1, 1000);
    discount.descuentoMonto = qint64(8e18);
    FacturaDetalle pct = draftsDetalle(1, 1000, false, 12.3456);
    // The valid first line shows that lines are counted from 1 and that the message names the
    // offending one, not merely the first.
    EXPECT_EQ(facturaDraftProblem(draftsFactura({draftsDetalle(2.3, 2990), huge})),
              QStringLiteral("La línea 2 tiene un monto fuera de rango."));
    EXPECT_EQ(facturaDraftProblem(draftsFactura({grams})), QStringLiteral("La cantidad de la línea 1 tiene más de 3 decimales."));
    EXPECT_EQ(facturaDraftProblem(draftsFactura({discount})), QStringLiteral("La línea 1 tiene un monto fuera de rango."));
    // The refusal is the structured form of the problem: a line number and a field, which a caller
    // can use to point at the input without parsing the message.
    const std::optional<dte::Refusal> refused = facturaDraftRefusal(draftsFactura({draftsDetalle(1, 10), pct}));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->line(), 2);
    EXPECT_EQ(refused->field(), dte::Refusal::Field::descuento);
    // A weighed line next to one of 999,999,999 pesos is accepted, so the range check doesn't
    // reject amounts that are merely large.
    EXPECT_EQ(facturaDraftProblem(draftsFactura({draftsDetalle(2.3, 2990), draftsDetalle(1, 999'999'999)})), std::nullopt);
    // The total with its tax is bound too: every line fits, the document does not.
    EXPECT_EQ(facturaDraftProblem(draftsFactura({draftsDetalle(1, 900'000'000'000'000)})),
              QStringLiteral("El total del documento está fuera de rango."));
    // A factura carries at most 60 lines.
    EXPECT_EQ(facturaDraftProblem(draftsFactura(std::vector<FacturaDetalle>(61, draftsDetalle(1, 10)))),
              QStringLiteral("El documento tiene más de 60 líneas de detalle."));
    // Sixty lines is the last accepted count. Together with the 61-line draft above it fixes the
    // limit on both sides.
    EXPECT_EQ(facturaDraftProblem(draftsFactura(std::vector<FacturaDetalle>(60, draftsDetalle(1, 10)))), std::nullopt);
}

// The date is taken from the text without converting the time zone. In UTC, 23:30 at -04:00 would
// fall on 8 March and 01:00 at +02:00 on 6 March, yet both must stay 7 March. Empty or unreadable
// text gives no date instead of a wrong one.
TEST(DocumentDraftsTest, ReferenceDateIsTheCalendarDateAsWritten) {
    const std::pair<QString, std::optional<QString>> cases[] = {
        {QStringLiteral("2025-03-07T14:05:00Z"), QStringLiteral("2025-03-07")},
        {QStringLiteral("2025-03-07T23:30:00-04:00"), QStringLiteral("2025-03-07")},
        {QStringLiteral("2025-03-07T01:00:00.250+02:00"), QStringLiteral("2025-03-07")},
        {QStringLiteral("2025-03-07"), QStringLiteral("2025-03-07")},
        {QString(), std::nullopt},
        {QStringLiteral("ayer"), std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(dteReferenceDate(text), expected) << text.toStdString();
    }
}

// An empty message means the input is accepted. A blank return is valid, since that line simply
// isn't returned, but a blank line quantity is refused. The comma marks decimals and a dot groups
// thousands, so "1.000" is a thousand and exceeds a maximum of 999, while "1.5" gets a message of
// its own instead of being guessed at. The last argument of validateReturnQuantity marks a line
// sold by the unit, where "2,000" passes as two whole units and "1,5" doesn't.
TEST(DocumentDraftsTest, InputChecks) {
    struct Case {
        const char* what;
        QString message;
        QString expected;
    } cases[] = {
        {"return above original", validateReturnQuantity(QStringLiteral("4"), 3, false), QStringLiteral("Máx. 3")},
        {"return negative", validateReturnQuantity(QStringLiteral("-1"), 3, false), QStringLiteral("Inválido")},
        {"return text", validateReturnQuantity(QStringLiteral("dos"), 3, false), QStringLiteral("Inválido")},
        {"return empty", validateReturnQuantity(QString(), 3, false), QString()},
        {"return part", validateReturnQuantity(QStringLiteral(" 1,5 "), 2.5, false), QString()},
        {"return with a decimal point", validateReturnQuantity(QStringLiteral("1.5"), 2.5, false), kTypedDecimalPointMessage},
        {"return of a thousand", validateReturnQuantity(QStringLiteral("1.000"), 999, false), QStringLiteral("Máx. 999")},
        {"quantity zero", validateLineQuantity(QStringLiteral("0")), QStringLiteral("Debe ser mayor que 0")},
        {"quantity of blanks", validateLineQuantity(QStringLiteral("  ")), QStringLiteral("Ingresa la cantidad")},
        {"quantity negative", validateLineQuantity(QStringLiteral("-2")), QStringLiteral("Inválido")},
        {"quantity text", validateLineQuantity(QStringLiteral("uno")), QStringLiteral("Inválido")},
        {"quantity empty", validateLineQuantity(QString()), QStringLiteral("Ingresa la cantidad")},
        {"quantity real", validateLineQuantity(QStringLiteral("1,5")), QString()},
        {"quantity with a decimal point", validateLineQuantity(QStringLiteral("12.50")), kTypedDecimalPointMessage},
        {"quantity of a thousand", validateLineQuantity(QStringLiteral("1.000")), QString()},
        {"quantity in grams", validateLineQuantity(QStringLiteral("1,005")), QString()},
        {"quantity beyond grams", validateLineQuantity(QStringLiteral("1,0005")), QStringLiteral("Máximo 3 decimales")},
        {"return beyond grams", validateReturnQuantity(QStringLiteral("0,0005"), 3, false), QStringLiteral("Máximo 3 decimales")},
        {"return of a weighed rest", validateReturnQuantity(QStringLiteral("0,301"), 0.3, false), QStringLiteral("Máx. 0,3")},
        {"return of a line fully returned", validateReturnQuantity(QStringLiteral("1"), 0, false), QStringLiteral("Máx. 0")},
        {"half a unit of a line sold by the unit", validateReturnQuantity(QStringLiteral("1,5"), 3, true),
         QStringLiteral("Solo unidades enteras")},
        {"a gram of a line sold by the unit", validateReturnQuantity(QStringLiteral("0,001"), 3, true),
         QStringLiteral("Solo unidades enteras")},
        {"whole units of a line sold by the unit", validateReturnQuantity(QStringLiteral("2"), 3, true), QString()},
        {"whole units written with zero decimals", validateReturnQuantity(QStringLiteral("2,000"), 3, true), QString()},
        {"whole units above what is left", validateReturnQuantity(QStringLiteral("4"), 3, true), QStringLiteral("Máx. 3")},
        {"pct empty", validateDiscountPct(QString()), QString()},
        {"pct ten", validateDiscountPct(QStringLiteral("10")), QString()},
        {"pct hundred", validateDiscountPct(QStringLiteral("100")), QString()},
        {"pct above", validateDiscountPct(QStringLiteral("150")), QStringLiteral("Entre 0 y 100")},
        {"pct below", validateDiscountPct(QStringLiteral("-5")), QStringLiteral("Inválido")},
        {"pct with decimals", validateDiscountPct(QStringLiteral("5,1")), QString()},
        {"pct beyond thousandths", validateDiscountPct(QStringLiteral("12,3456")), QStringLiteral("Máximo 3 decimales")},
        {"pct with a decimal point", validateDiscountPct(QStringLiteral("12.5")), kTypedDecimalPointMessage},
        {"pct text", validateDiscountPct(QStringLiteral("diez")), QStringLiteral("Inválido")},
    };
    // The messages were already computed while the table was built, so the loop only compares
    // them. The row's description is the only clue to which input failed.
    for (const Case& k : cases) EXPECT_EQ(k.message, k.expected) << k.what;
}

// One document and one form go through all three operations. A cancellation ignores the typed
// quantities and takes each line in full, a return takes only the lines with a positive quantity,
// and a correction replaces the lines with a single text line at price zero.
TEST(DocumentDraftsTest, CreditNoteDraftByOperation) {
    DteLookupResult doc;
    doc.dteCode = 33;
    doc.folio = 57;
    doc.issuedAt = QStringLiteral("2025-03-07T14:05:00Z");
    doc.detalle = {draftsLine("Harina", 3, 1000, 300, "p1"), draftsLine("Azúcar", 2, 1500, 0, "p2"),
                   draftsLine("Sal", 1, 700, 0, "p3")};
    CreditNoteForm form;
    form.orgId = QStringLiteral("org-1");
    // The blanks, dots and lower-case k are deliberate: the draft and its customer must both hold
    // the normalised 76123456-K.
    form.rut = QStringLiteral(" 76.123.456-k ");
    form.razonSocial = QStringLiteral("  Panadería La Ñusta  ");
    form.ciudad = QStringLiteral("Santiago");
    form.correctedText = QStringLiteral("  Razón social correcta: Panadería La Ñusta Ltda. ");
    // Entries match the document's lines by position. One unit of Harina is returned, while the
    // blank and the zero both mean that nothing of Azúcar or Sal comes back.
    form.returned = {QStringLiteral("1"), QString(), QStringLiteral("0")};

    const auto anulacion = creditNoteDraft(doc, NcOperation::anulacion, form);
    ASSERT_TRUE(anulacion);
    EXPECT_EQ(anulacion->tipoDte, 61);
    EXPECT_EQ(anulacion->fmaPago, 1);
    EXPECT_EQ(anulacion->rut, QStringLiteral("76123456-K"));
    EXPECT_EQ(anulacion->customer->rut, QStringLiteral("76123456-K"));
    EXPECT_EQ(anulacion->customer->name, QStringLiteral("Panadería La Ñusta"));
    EXPECT_EQ(anulacion->customer->clientType, QStringLiteral("person"));
    EXPECT_EQ(anulacion->ciudad, QStringLiteral("Santiago"));
    ASSERT_EQ(anulacion->detalle.size(), 3u);
    EXPECT_EQ(anulacion->detalle[0].cantidad.value, 3);
    EXPECT_EQ(anulacion->detalle[1].cantidad.value, 2);
    // Product ids run parallel to the draft's lines. A later note is matched to the sold lines
    // through them, so dropping or reordering a line without its id would credit the wrong
    // product.
    EXPECT_EQ(anulacion->detalleProductIds, (QStringList{"p1", "p2", "p3"}));
    ASSERT_EQ(anulacion->referencias.size(), 1u);
    const FacturaReferencia& ref = anulacion->referencias[0];
    EXPECT_EQ(ref.tpoDocRef, QStringLiteral("33"));
    EXPECT_EQ(ref.folioRef, 57);
    EXPECT_EQ(ref.codRef, 1);
    EXPECT_TRUE(ref.indGlobal);
    EXPECT_EQ(ref.razonRef, QStringLiteral("Anula Documento de Referencia"));
    EXPECT_EQ(ref.fchRef, QStringLiteral("2025-03-07"));
    EXPECT_FALSE(ref.rutOtr.has_value());

    const auto devolucion = creditNoteDraft(doc, NcOperation::devolucion, form);
    ASSERT_TRUE(devolucion);
    ASSERT_EQ(devolucion->detalle.size(), 1u);
    EXPECT_EQ(devolucion->detalle[0].nombre, QStringLiteral("Harina"));
    // One of three units takes a third of the 300-peso discount.
    EXPECT_EQ(devolucion->detalle[0].descuentoMonto, 100);
    EXPECT_EQ(devolucion->detalleProductIds, QStringList{"p1"});
    EXPECT_EQ(devolucion->referencias[0].codRef, 3);
    EXPECT_FALSE(devolucion->referencias[0].indGlobal);
    EXPECT_EQ(devolucion->referencias[0].razonRef, QStringLiteral("Devolución de mercadería"));

    // Unreadable text counts as nothing returned, just like zero and blank, so no line is left and
    // no draft is made at all.
    form.returned = {QStringLiteral("0"), QString(), QStringLiteral("nada")};
    EXPECT_FALSE(creditNoteDraft(doc, NcOperation::devolucion, form).has_value());

    // The form still holds no usable return here, which shows that a correction doesn't depend on
    // the quantities.
    const auto correccion = creditNoteDraft(doc, NcOperation::correccion, form);
    ASSERT_TRUE(correccion);
    ASSERT_EQ(correccion->detalle.size(), 1u);
    EXPECT_EQ(correccion->detalle[0].nombre, QStringLiteral("Razón social correcta: Panadería La Ñusta Ltda."));
    EXPECT_EQ(correccion->detalle[0].cantidad.value, 1);
    EXPECT_EQ(correccion->detalle[0].precio.value, 0);
    // The text line stands for no product, but it still needs an empty id to keep the ids as long
    // as the lines.
    EXPECT_EQ(correccion->detalleProductIds, QStringList{QString()});
    EXPECT_EQ(correccion->referencias[0].codRef, 2);
    EXPECT_EQ(correccion->referencias[0].razonRef, correccion->detalle[0].nombre);

    // Without an issue date the draft is still made, and its reference carries no date.
    doc.issuedAt.clear();
    EXPECT_FALSE(creditNoteDraft(doc, NcOperation::anulacion, form)->referencias[0].fchRef.has_value());
}

// The credit note takes its mode from the document found: its lines against its total, whatever
// this terminal stored; a table mark only decides when the document cannot tell.
TEST(DocumentDraftsTest, TheFoundDocumentSaysWhetherItsPricesIncludeTheTax) {
    DteLookupResult doc;
    doc.detalle = {draftsLine("Granel", 2.3, 2990), draftsLine("Leche", 3, 981)};  // 6877 + 2943
    // The stored field is this terminal's own mark, read is what the lines and the total reveal,
    // and gross is the mode finally chosen. Read stays empty when the total fits neither reading.
    // Without a mark either, code 33 falls back to net and code 39 to tax included.
    const struct {
        int code;
        qint64 totalPesos;
        std::optional<bool> stored;
        std::optional<bool> read;
        bool gross;
    } cases[] = {
        {39, 9820, std::nullopt, true, true},   // a boleta as signed
        {33, 9820, std::nullopt, true, true},   // a till factura found on another terminal
        {33, 9820, false, true, true},          // the document wins over a wrong mark
        {33, 11686, true, false, false},        // a net factura: 9820 + 1866
        {33, 5000, true, std::nullopt, true},   // neither reading: the mark decides
        {33, 5000, std::nullopt, std::nullopt, false},
        {39, 5000, std::nullopt, std::nullopt, true},
        {34, 9820, true, true, false},          // an exempt factura has no tax to take out
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.code * 100000 + k.totalPesos);
        doc.dteCode = k.code;
        // The document keeps its total in cents while the lines are in pesos, so the factor of 100
        // is needed for the two to be comparable.
        doc.totalCents = k.totalPesos * 100;
        EXPECT_EQ(dteLinesIncludeTax(doc), k.read);
        EXPECT_EQ(creditNoteMontoBruto(doc, k.stored), k.gross);
    }
}

// Returns of one line add up to what was paid for it, however the quantity is split; the price
// carries the thousandths when truncation left a return a peso short.
TEST(DocumentDraftsTest, ReturnsOfALineAddUpToWhatWasPaidForIt) {
    // Granel costs 6877 in all. Two halves of 1.15 at 2990 give 3438.5 each, cut to 3438, which
    // adds up to 6876. The second note must therefore credit 3439, and only a slightly higher unit
    // price of about 2990.43 can produce that amount.
    const struct {
        DteReferenceDetalleDto line;
        QList<qint64> parts;  // thousandths returned by each note
    } cases[] = {
        {draftsLine("Granel", 2.3, 2990), {1150, 1150}},
        {draftsLine("Granel", 2.3, 2990), {1, 1, 2298}},
        {draftsLine("Queso", 0.335, 8990, 120), {135, 100, 100}},
        {draftsLine("Pan", 3, 1000, 100), {1000, 1000, 1000}},
        {draftsLine("Saco", 2500, 3.7), {1'250'000, 1'250'000}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.line.nombre.toStdString());
        // The amount paid is the line's amount after its discount, for example 3000 - 100 = 2900
        // for Pan.
        const qint64 paid = facturaDetalleFromReference(k.line).montoPesos();
        qint64 before = 0;
        qint64 credited = 0;
        for (const qint64 part : k.parts) {
            // Both running values describe the notes before this one, so they may only be advanced
            // once the line is built. Given the pesos already credited, the line can make up what
            // earlier truncation left out.
            const FacturaDetalle d = creditNoteLineFor(k.line, part, before, credited);
            ASSERT_TRUE(d.figures());
            EXPECT_EQ(d.figures()->problem, dte::LineOutcome::Problem::none);
            EXPECT_DOUBLE_EQ(d.cantidad.value, double(part) / 1000.0);
            // Moving the amount by one peso shifts the unit price by 1000 / part, so the allowed
            // drift grows as the part shrinks: under 1.87 pesos for 1150 thousandths, but up to
            // 1001 for a single one.
            EXPECT_LT(std::abs(d.precio.value - k.line.precio), 1.0 + 1000.0 / double(part));
            credited += d.montoPesos();
            EXPECT_LE(credited, paid);
            before += part;
        }
        EXPECT_EQ(credited, paid);
    }
}

// A net document: each note rounds its own 19 %; three single returns of 3 × $3 ($11 paid with
// IVA) never credit more than $11, and all three together credit exactly the net and the IVA paid.
TEST(DocumentDraftsTest, ReturnsOfANetDocumentNeverCreditMoreThanWasPaid) {
    DteLookupResult doc;
    doc.dteCode = 33;
    doc.folio = 9;
    // Three screws are 9 net, and 19 % is 1.71, rounded to 2, so 11 were paid. Three independent
    // notes would each be 3 net plus a rounded tax of 1, crediting 12 in total with a tax of 3.
    // The form therefore has to tell each note what was credited before.
    doc.detalle = {draftsLine("Tornillo", 3, 3)};
    CreditNoteForm form;
    form.rut = QStringLiteral("76123456-0");
    form.razonSocial = QStringLiteral("Ferretería El Roble SpA");
    std::vector<EarlierCreditNote> earlier;
    DteDocumentTotals credited;
    for (int i = 0; i < 3; ++i) {
        form.returned = {QStringLiteral("1")};
        // Quantities, pesos per line and the credit to date are all derived again from the same
        // list of notes, so the three can't disagree with each other.
        const ReturnedByLine returned = returnedByLine(doc.detalle, earlier);
        form.returnedBefore = returned.milli;
        form.creditedBefore = returned.pesos;
        form.earlierCredit = earlierCreditOf(earlier, false);
        const std::optional<FacturaDraft> note = creditNoteDraft(doc, NcOperation::devolucion, form);
        ASSERT_TRUE(note);
        const DteDocumentTotals t = dteDocumentTotals(note->detalle, 61, false);
        credited.neto += t.neto;
        credited.iva += t.iva;
        credited.total += t.total;
        // Checked after every note and not just at the end, because an excess in one note could be
        // hidden by a smaller note after it.
        EXPECT_LE(credited.total, 11);
        EXPECT_LE(credited.iva, 2);
        // The finished note joins the list with code 3, a return. Added any earlier, it would
        // count against itself.
        earlier.push_back({note->detalle, note->detalleProductIds, 3});
    }
    EXPECT_EQ(credited.neto, 9);
    EXPECT_EQ(credited.iva, 2);
    EXPECT_EQ(credited.total, 11);
    EXPECT_EQ(returnedMilliByLine(doc.detalle, earlier), std::vector<qint64>{3000});
}

// Credits the notes of a document so far, each note in the document's mode.
struct DraftsCredited {
    // The parts are kept separate because the total alone could match while a peso had moved
    // between net and tax.
    qint64 neto = 0;
    qint64 iva = 0;
    qint64 exento = 0;
    qint64 total = 0;
};

// Returns of a tax-included document (a till factura, a boleta) in single units and in small
// weighed steps: the net, the tax and the total credited never pass what was charged, no step
// credits more than is left of its line, and once everything is returned they are what was charged.
// One document in four is net (a manual factura) and keeps the same promise.
TEST(DocumentDraftsTest, ReturnsOfATaxIncludedDocumentNeverCreditMoreThanWasCharged) {
    // The fixed seed makes a failure repeatable with the same standard library. The distribution's
    // results aren't standardised, so another library may generate other documents. Adding,
    // removing or reordering a pick call changes all the values drawn after it.
    std::mt19937 rng(66);
    const auto pick = [&rng](qint64 lo, qint64 hi) { return std::uniform_int_distribution<qint64>(lo, hi)(rng); };
    for (int docNo = 0; docNo < 160; ++docNo) {
        // Document numbers 3, 7, 11 and so on are net, the others tax included. The document code
        // follows a separate cycle of three, so both codes occur in both modes.
        const bool gross = docNo % 4 != 3;
        DteLookupResult doc;
        doc.dteCode = docNo % 3 == 0 ? 39 : 33;
        doc.folio = docNo + 1;
        if (docNo == 0) {
            doc.detalle = {draftsLine("Leche", 3, 981, 0, "p0")};  // $2.943: neto 2.473, IVA 470
        } else {
            const qint64 count = pick(1, 4);
            for (qint64 n = 0; n < count; ++n) {
                const bool weighed = pick(0, 1) == 1;
                const double qty = weighed ? double(pick(1, 4000)) / 1000.0 : double(pick(1, 6));
                const double price = double(weighed ? pick(500, 19990) : pick(10, 49990));
                DteReferenceDetalleDto line =
                    draftsLine(QStringLiteral("Artículo %1").arg(n), qty, price, 0, QStringLiteral("p%1").arg(n));
                // The line has no discount yet, so this is its full amount. A discount is drawn
                // only above 2 pesos, since half of an amount of 1 would be 0 and leave the range
                // from 1 upwards empty. At most half is taken off, so the line stays positive.
                const qint64 amount = facturaDetalleFromReference(line).baseMontoPesos();
                if (amount > 2 && pick(0, 2) == 0) line.descuentoMonto = pick(1, amount / 2);
                line.exento = pick(0, 7) == 0;
                doc.detalle << line;
            }
        }
        std::vector<FacturaDetalle> sold;
        for (const DteReferenceDetalleDto& line : doc.detalle) sold.push_back(facturaDetalleFromReference(line));
        // What was charged is computed by the same function that later adds up the notes, so both
        // sides round alike and the comparison can be exact.
        const DteDocumentTotals charged = dteDocumentTotals(sold, 33, gross);
        doc.totalCents = charged.total * 100;
        SCOPED_TRACE(testing::Message() << "documento " << docNo << ": $" << charged.total);
        // Guards the generated data: a mode read from the document must be the one it was built
        // with. Where the total can't tell, the value falls back to the intended mode and the
        // check passes.
        ASSERT_EQ(dteLinesIncludeTax(doc).value_or(gross), gross);

        CreditNoteForm form;
        form.rut = QStringLiteral("76123456-0");
        form.razonSocial = QStringLiteral("Comercial Santa Elena Ltda.");
        form.montoBruto = gross;
        std::vector<EarlierCreditNote> earlier;
        DraftsCredited credited;
        // The cap only stops a run that makes no progress. If it were reached with goods still
        // unreturned, the equalities after the loop would be what reveals it. Rounds without a
        // note count too.
        for (int noteNo = 0; noteNo < 20000; ++noteNo) {
            const ReturnedByLine returned = returnedByLine(doc.detalle, earlier);
            form.returned.clear();
            bool any = false;
            for (qsizetype i = 0; i < doc.detalle.size(); ++i) {
                const qint64 left = remainingMilli(doc.detalle[i], returned.milli[size_t(i)]);
                // One unit of a counted line, a few grams of a weighed one; sometimes a line waits.
                const bool counted = std::fmod(doc.detalle[i].cantidad, 1.0) == 0.0;
                // A counted line gives back up to one unit and a weighed one 1 to 60 thousandths,
                // in both cases no more than is left. A weighed line whose drawn quantity happens
                // to be whole is treated as counted.
                qint64 step = counted ? std::min<qint64>(1000, left) : std::min<qint64>(pick(1, 60), left);
                // An unfinished line waits in about one round of three, which mixes the order of
                // the returns. In every fifth round none may wait, so each unfinished line is sure
                // to advance.
                if (left > 0 && pick(0, 2) == 0 && noteNo % 5 != 4) step = 0;
                // The step is handed over as text, so it passes through the same parsing as a
                // typed quantity. A blank keeps the position of a line that returns nothing.
                form.returned << (step > 0 ? displayMilliQty(step) : QString());
                any = any || step > 0;
            }
            // With no quantity there would be no draft, so the round makes no note. Either
            // everything has been returned and the document is finished, or all remaining lines
            // happened to wait and another round follows.
            if (!any) {
                bool done = true;
                for (qsizetype i = 0; i < doc.detalle.size(); ++i) {
                    done = done && remainingMilli(doc.detalle[i], returned.milli[size_t(i)]) == 0;
                }
                if (done) break;
                continue;
            }
            form.returnedBefore = returned.milli;
            form.creditedBefore = returned.pesos;
            form.earlierCredit = earlierCreditOf(earlier, gross);
            const std::optional<FacturaDraft> note = creditNoteDraft(doc, NcOperation::devolucion, form);
            ASSERT_TRUE(note);
            for (size_t k = 0; k < note->detalle.size(); ++k) {
                ASSERT_TRUE(note->detalle[k].figures());
                EXPECT_EQ(note->detalle[k].figures()->problem, dte::LineOutcome::Problem::none);
                EXPECT_GE(note->detalle[k].montoPesos(), 0);
            }
            const DteDocumentTotals t = dteDocumentTotals(note->detalle, 61, gross);
            credited.neto += t.neto;
            credited.iva += t.iva;
            credited.exento += t.exento;
            credited.total += t.total;
            // These are assertions, not expectations, because the running sums never shrink: after
            // a first excess, the later notes would only repeat the same failure.
            ASSERT_LE(credited.iva, charged.iva) << "nota " << noteNo;
            ASSERT_LE(credited.neto, charged.neto) << "nota " << noteNo;
            ASSERT_LE(credited.exento, charged.exento) << "nota " << noteNo;
            ASSERT_LE(credited.total, charged.total) << "nota " << noteNo;
            earlier.push_back({note->detalle, note->detalleProductIds, 3});
            // What each line was credited so far never passes what was paid for it.
            const ReturnedByLine after = returnedByLine(doc.detalle, earlier);
            // The totals could hold while one line was credited too much and another too little,
            // so each line is also held to what was paid for it after its discount.
            for (size_t i = 0; i < sold.size(); ++i) ASSERT_LE(after.pesos[i], sold[i].montoPesos());
        }
        // Staying below the charge isn't enough, since notes that credit too little would pass as
        // well. Once everything is returned, each part must match to the peso.
        EXPECT_EQ(credited.neto, charged.neto);
        EXPECT_EQ(credited.iva, charged.iva);
        EXPECT_EQ(credited.exento, charged.exento);
        EXPECT_EQ(credited.total, charged.total);
        if (docNo == 0) {
            EXPECT_EQ(credited.neto, 2473);
            EXPECT_EQ(credited.iva, 470);
        }
    }
}

// What is credited already of a till factura of 3 × $981 ($2.943 with the tax: neto 2.473, IVA 470),
// as the server and this terminal's notes of one unit each (counted by the server or not yet) say it.
TEST(DocumentDraftsTest, WhatIsCreditedIsTheServersWordPlusThisTerminalsNotesNotYetCounted) {
    // The server fields are optional one by one, since it may report quantities without pesos or
    // nothing at all. Each entry of notesOnServer is a one-unit note made here, true if the
    // server's figures already include it. Adding such a note again would credit it twice.
    struct Case {
        const char* name;
        std::optional<double> serverQty;
        std::optional<qint64> serverPesos;
        std::optional<DteCreditedTotals> serverTotals;
        std::vector<bool> notesOnServer;  // this terminal's one-unit notes
        qint64 returnedMilli;
        qint64 creditedPesos;
        EarlierCredit earlier;
        bool known;
    };
    // One unit of 981 holds 824 net and 157 tax, so two separate notes carry 314. In the second
    // row the server's 1960 pesos and 313 tax grow by the uncounted note to 2941 and 470. With
    // quantities only and two units back, the remaining 981 keeps 157 of the document's 470,
    // leaving 313 as credited. A reported 5000 is limited to the line's 2943.
    const Case cases[] = {
        // Returns elsewhere are not known: this terminal's notes are all there is.
        {"el servidor no dice nada", {}, {}, {}, {true, false}, 2000, 1962, {1962, 314}, false},
        // One unit here counted by the server, one elsewhere; a second unit here not sent yet.
        {"el servidor dice todo", 2.0, 1960, DteCreditedTotals{1647, 0, 313, 1960}, {true, false}, 3000, 2941,
         {2941, 470}, true},
        // Without the pesos, the unit returned elsewhere is taken as the running rule credits it,
        // and the tax as every note keeps it: the document's less that of what is left.
        {"solo cantidades", 2.0, {}, {}, {true}, 2000, 1962, {1962, 313}, true},
        {"solo cantidades, nada aquí", 1.0, {}, {}, {}, 1000, 981, {981, 157}, true},
        // Never more than the line's amount; never less than this terminal knows it credited.
        {"pesos por encima de la línea", 1.0, 5000, DteCreditedTotals{824, 0, 157, 981}, {false}, 2000, 2943,
         {1962, 314}, true},
        {"el servidor no contó lo de aquí", 0.0, 0, DteCreditedTotals{}, {true}, 1000, 981, {981, 157}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        DteLookupResult doc;
        doc.dteCode = 33;
        doc.folio = 12;
        doc.detalle = {draftsLine("Leche", 3, 981, 0, "p-leche")};
        doc.detalle[0].cantidadDevuelta = k.serverQty;
        doc.detalle[0].montoDevuelto = k.serverPesos;
        doc.acreditado = k.serverTotals;
        doc.totalCents = 294300;
        std::vector<EarlierCreditNote> here;
        for (const bool onServer : k.notesOnServer) {
            // The fourth value says whether the server has counted this note. The notes are
            // otherwise identical, so differences between the rows come from that mark and from
            // the server's figures.
            here.push_back({{facturaDetalleFromReference(doc.detalle[0], 1.0)}, {QStringLiteral("p-leche")}, 3, onServer});
        }
        const KnownCredit known = knownCreditOf(doc, here, true);
        EXPECT_EQ(known.returnedMilli, std::vector<qint64>{k.returnedMilli});
        EXPECT_EQ(known.creditedPesos, std::vector<qint64>{k.creditedPesos});
        EXPECT_EQ(known.earlierCredit.taxable, k.earlier.taxable);
        EXPECT_EQ(known.earlierCredit.iva, k.earlier.iva);
        // Returns count as known once the server states a quantity, even zero. In the last row it
        // reports zero although a note exists here, and the note's own figures still prevail.
        EXPECT_EQ(known.returnsKnown, k.known);
    }
}

// A note on a factura exenta or a boleta exenta carries exempt lines only, so no IVA.
TEST(DocumentDraftsTest, ACreditNoteOnAnExemptDocumentCarriesNoTax) {
    // The sold line isn't marked exempt, so the exemption in the note has to come from the
    // document's code, whether it is cancelled or partly returned.
    for (const int code : {34, 41}) {
        DteLookupResult doc;
        doc.dteCode = code;
        doc.detalle = {draftsLine("Libro", 2, 10000)};  // written before exempt lines were enforced
        doc.totalCents = 2000000;
        CreditNoteForm form;
        form.rut = QStringLiteral("76123456-0");
        form.razonSocial = QStringLiteral("Librería Andes");
        form.returned = {QStringLiteral("1")};
        for (const NcOperation op : {NcOperation::anulacion, NcOperation::devolucion}) {
            const std::optional<FacturaDraft> note = creditNoteDraft(doc, op, form);
            ASSERT_TRUE(note);
            for (const FacturaDetalle& d : note->detalle) EXPECT_TRUE(d.exento);
            EXPECT_EQ(dteDocumentTotals(note->detalle, 61, false).iva, 0);
        }
    }
    // The manual factura exenta writes its lines exempt, ticked or not.
    ManualInvoiceForm form;
    form.tipo = FacturaTipo::exenta;
    // The last value is the exempt tick, left off here. The exenta type alone must set it on the
    // draft's line.
    form.lines = {{QStringLiteral("Asesoría"), QStringLiteral("1"), 5000, {}, false}};
    EXPECT_TRUE(manualInvoiceDraft(form, CustomerEntity{}).detalle[0].exento);
}

TEST(DocumentDraftsTest, ManualInvoiceDraftFromItsFields) {
    ManualInvoiceForm form;
    form.rut = QStringLiteral("76.123.456-0");
    form.razonSocial = QStringLiteral(" Comercial Santa Elena Ltda. ");
    form.giro = QStringLiteral("Alimentos");
    form.ciudad = QStringLiteral("Santiago");
    form.tipo = FacturaTipo::exenta;
    form.fmaPago = 2;
    // Text fields are padded with blanks to show that they are trimmed, and the first quantity
    // uses a decimal comma. An empty discount must give no percentage, not zero percent.
    form.lines = {{QStringLiteral(" Asesoría "), QStringLiteral("1,5"), 12500, QString(), false},
                  {QStringLiteral("Flete"), QStringLiteral("2"), 3000, QStringLiteral("10"), true}};
    // The first reference was left completely blank. The draft keeps it, with an empty type, folio
    // 0 and no reason, so references stay at the positions they have in the form.
    form.references = {{std::nullopt, QString(), QString()},
                       {QStringLiteral("SET"), QStringLiteral(" 12 "), QStringLiteral(" Caso 1 ")}};
    CustomerEntity customer{.id = QStringLiteral("c1"), .name = QStringLiteral("Comercial Santa Elena Ltda.")};

    const FacturaDraft d = manualInvoiceDraft(form, customer);
    EXPECT_EQ(d.tipoDte, 34);
    EXPECT_EQ(d.fmaPago, 2);
    EXPECT_EQ(d.rut, QStringLiteral("76123456-0"));
    EXPECT_EQ(d.razonSocial, QStringLiteral("Comercial Santa Elena Ltda."));
    EXPECT_EQ(d.customer->id, QStringLiteral("c1"));
    ASSERT_EQ(d.detalle.size(), 2u);
    EXPECT_EQ(d.detalle[0].nombre, QStringLiteral("Asesoría"));
    EXPECT_EQ(d.detalle[0].cantidad.value, 1.5);
    // "1,5" becomes a real and "2" an integer, so a whole quantity isn't turned into a decimal
    // number on its way into the draft.
    EXPECT_FALSE(d.detalle[0].cantidad.isInteger);
    EXPECT_EQ(d.detalle[0].precio.value, 12500);
    EXPECT_FALSE(d.detalle[0].descuentoPct.has_value());
    EXPECT_TRUE(d.detalle[1].cantidad.isInteger);
    EXPECT_EQ(d.detalle[1].descuentoPct, 10.0);
    EXPECT_TRUE(d.detalle[1].exento);
    EXPECT_EQ(d.detalleProductIds, (QStringList{QString(), QString()}));
    ASSERT_EQ(d.referencias.size(), 2u);
    EXPECT_EQ(d.referencias[0].tpoDocRef, QString());
    EXPECT_EQ(d.referencias[0].folioRef, 0);
    EXPECT_FALSE(d.referencias[0].razonRef.has_value());
    EXPECT_EQ(d.referencias[1].tpoDocRef, QStringLiteral("SET"));
    EXPECT_EQ(d.referencias[1].folioRef, 12);
    EXPECT_EQ(d.referencias[1].razonRef, QStringLiteral("Caso 1"));
    EXPECT_FALSE(d.referencias[1].indGlobal);
    EXPECT_FALSE(d.referencias[1].codRef.has_value());
}

// Net drafts add 19 % to their lines; gross drafts (a till sale's factura, a credit note on a
// boleta) show the charged total and take the tax out of it, as the signer does.
TEST(DocumentDraftsTest, PreviewTotalsAtNineteenPercent) {
    // The expected totals are listed as taxable net, exempt net, tax and total. Net rows add the
    // tax: 50 pesos give 9.5, rounded up to 10. Gross rows divide the taxable sum by 1.19 and take
    // the tax as the rest: 5690 gives 4782 and 908, so the two always return to the amount
    // charged. Type 34 counts all lines as exempt, marked or not.
    struct Case {
        const char* what;
        int tipo;
        std::vector<FacturaDetalle> lines;
        FacturaPreviewTotals expected;
        // The default lets the net rows leave the mode out.
        bool gross = false;
    } cases[] = {
        {"afecta with an exempt line", 33, {draftsDetalle(10, 1000), draftsDetalle(1, 5000, true)}, {10000, 5000, 1900, 16900}},
        {"exenta", 34, {draftsDetalle(10, 1000), draftsDetalle(1, 5000, true)}, {0, 15000, 0, 15000}},
        {"IVA rounded half away", 33, {draftsDetalle(1, 1005)}, {1005, 0, 191, 1196}},
        {"IVA of an exact half", 33, {draftsDetalle(1, 50)}, {50, 0, 10, 60}},
        {"percent discount", 33, {draftsDetalle(2, 1000, false, 10)}, {1800, 0, 342, 2142}},
        {"correction", 61, {draftsDetalle(1, 0)}, {0, 0, 0, 0}},
        {"gross: 5690 charged", 33, {draftsDetalle(1, 5690)}, {4782, 0, 908, 5690}, true},
        {"gross: weighed and exempt", 33, {draftsDetalle(2.3, 2990), draftsDetalle(1, 5000, true)},
         {5779, 5000, 1098, 11877}, true},
        {"gross: credit note on a boleta", 61, {draftsDetalle(1, 11900)}, {10000, 0, 1900, 11900}, true},
        {"gross: exenta", 34, {draftsDetalle(2, 1005)}, {0, 2010, 0, 2010}, true},
    };
    for (const Case& k : cases) {
        FacturaDraft d;
        d.tipoDte = k.tipo;
        d.detalle = k.lines;
        d.montoBruto = k.gross;
        const FacturaPreviewTotals t = facturaPreviewTotals(d);
        EXPECT_EQ(t, k.expected) << k.what << ": " << t.netoAfecto << " " << t.netoExento << " " << t.iva << " "
                                 << t.total;
    }
}

// Amounts follow the truncation used for the line itself, so 2.5 x 999 = 2497.5 shows as $2.497,
// and a discounted line shows what is left after its 10 %. Unknown codes still give a text:
// payment form 9 has a generic word, and document code 52 is shown by its number.
TEST(DocumentDraftsTest, PreviewTexts) {
    FacturaDetalle kilos = draftsDetalle(1.5, 2990);
    kilos.unidadMedida = QStringLiteral("KG");
    FacturaDetalle plain = draftsDetalle(2, 1000, false, 10);
    FacturaDetalle real = draftsDetalle(2.5, 999);
    const std::pair<QString, QString> cases[] = {
        {previewUnitPriceText(kilos), QStringLiteral("$2.990 x KG")},
        {previewQuantityText(plain), QStringLiteral("2")},
        {previewQuantityText(real), QStringLiteral("2,5")},
        {previewAmountText(plain), QStringLiteral("$1.800")},
        {previewAmountText(real), QStringLiteral("$2.497")},
        {facturaPdfFileName(61, 57), QStringLiteral("nota_credito_57.pdf")},
        {facturaPdfFileName(33, 57), QStringLiteral("factura_57.pdf")},
        {fmaPagoLabel(2), QStringLiteral("Crédito")},
        {fmaPagoLabel(9), QStringLiteral("Desconocido")},
        {facturaKindLabel(34), QStringLiteral("Factura Exenta")},
        {facturaKindLabel(61), QStringLiteral("Nota de Crédito Electrónica")},
        {dteLookupLabel(39), QStringLiteral("Boleta Electrónica")},
        {dteLookupLabel(52), QStringLiteral("DTE 52")},
            };
    for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
    // For a line with a unit of measure only the presence of a quantity text is checked, so its
    // exact wording can change without failing here.
    EXPECT_FALSE(previewQuantityText(kilos).isEmpty());
}

}  // namespace
}  // namespace palvenor
