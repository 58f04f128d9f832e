// The payment rules of the checkout: how a typed amount becomes a line, change, partial payments,
// references, the exact-cash shortcut and the order of the payment keys.

#include "features/pos/presentation/providers/checkout_notifier.h"

#include <gtest/gtest.h>

namespace palvenor {
namespace pos_checkout_test {

// Builds a payment kind from its flags. The two optional flags default to false, so a call names a
// reference or cash equivalence only where the test depends on it. Fields not set here keep the
// defaults of PaymentKindEntity.
PaymentKindEntity checkoutKind(const QString& code, const QString& label, bool change, bool partial,
                               bool reference = false, bool cashEquivalent = false) {
    PaymentKindEntity k;
    k.code = code;
    k.label = label;
    k.requiresChange = change;
    k.allowsPartial = partial;
    k.requiresReference = reference;
    k.isCashEquivalent = cashEquivalent;
    return k;
}

// The flags run change, partial, reference, cash equivalent. Cash is the only one of these four
// shared kinds that gives change, so it alone can take more than the amount left.
const PaymentKindEntity kCheckoutCash = checkoutKind("cash", "Efectivo", true, true, false, true);
const PaymentKindEntity kCheckoutCard = checkoutKind("card_debit", "Débito", false, true);
// The kind that must cover a whole total by itself. Its label is part of the expected refusal
// texts below, so changing it here breaks those comparisons.
const PaymentKindEntity kCheckoutWhole = checkoutKind("credit_note", "Nota de crédito", false, false);
const PaymentKindEntity kCheckoutTransfer = checkoutKind("transfer", "Transferencia", false, true, true);

// Each case starts from a fresh notifier with one kind selected, so the whole total is still open
// and only the kind and the amount decide the result.
TEST(CheckoutRules, OneAmountAgainstTheTotal) {
    struct Case {
        PaymentKindEntity kind;
        qint64 amount;
        // Empty means the amount is accepted. When a text is set, the loop never reads line and
        // change, which is why those cases hold zeros.
        std::optional<QString> error;
        qint64 line;
        qint64 change;
    };
    // Amounts are in cents, 100 to the peso, so this is $10.000. Differences under one peso are
    // absorbed: cash of 999'950 or 1'000'050 gives a line of exactly 1'000'000 without change,
    // while 1'000'100 gives 100 of change. For a card, 1'000'099 is still taken as the total and
    // 1'000'100 is refused.
    const qint64 total = 1'000'000;
    const Case cases[] = {
        {kCheckoutCash, 1'500'000, std::nullopt, 1'000'000, 500'000},
        {kCheckoutCash, 999'950, std::nullopt, 1'000'000, 0},
        {kCheckoutCash, 1'000'050, std::nullopt, 1'000'000, 0},
        {kCheckoutCash, 1'000'100, std::nullopt, 1'000'000, 100},
        {kCheckoutCash, 400'000, std::nullopt, 400'000, 0},
        {kCheckoutCard, 400'000, std::nullopt, 400'000, 0},
        {kCheckoutCard, 1'000'099, std::nullopt, 1'000'000, 0},
        {kCheckoutCard, 1'000'100, QStringLiteral("El monto no puede superar el restante."), 0, 0},
        {kCheckoutCard, 0, QStringLiteral("Ingresa un monto mayor a cero."), 0, 0},
        {kCheckoutWhole, 400'000, QStringLiteral("Nota de crédito no admite pago dividido: debe cubrir el total."), 0, 0},
        {kCheckoutWhole, 1'000'000, std::nullopt, 1'000'000, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.kind.code.toStdString() + " " + std::to_string(k.amount));
        CheckoutNotifier n;
        n.selectKind(k.kind);
        EXPECT_EQ(n.addLine(k.amount, total), k.error);
        if (k.error) {
            EXPECT_TRUE(n.state().committed.isEmpty());
            // A refusal keeps the selected kind, so another amount can be tried without choosing
            // it again. An accepted line clears the selection, as the last check of the loop
            // expects.
            EXPECT_TRUE(n.state().selectedKind.has_value());
            continue;
        }
        // ASSERT rather than EXPECT, because the next checks index the list and must not run if
        // the line is absent.
        ASSERT_EQ(n.state().committed.size(), 1);
        EXPECT_EQ(n.state().committed[0].amountCents, k.line);
        EXPECT_EQ(n.state().committed[0].changeCents, k.change);
        EXPECT_FALSE(n.state().selectedKind.has_value());
    }
}

TEST(CheckoutRules, SplitPaymentsAndTheirLimits) {
    CheckoutNotifier n;
    // The amount itself would be valid, so the refusal comes from the missing selection alone.
    EXPECT_EQ(n.addLine(100, 1'000'000), QStringLiteral("Selecciona un medio de pago."));
    n.selectKind(kCheckoutCard);
    ASSERT_EQ(n.addLine(400'000, 1'000'000), std::nullopt);
    EXPECT_FALSE(n.state().isComplete(1'000'000));
    // A kind that pays only whole totals is refused once another line exists, even for the rest.
    n.selectKind(kCheckoutWhole);
    // The amount equals what is left, 1'000'000 - 400'000 = 600'000, so only the existing card
    // line can be the reason for the refusal.
    EXPECT_EQ(n.addLine(600'000, 1'000'000),
              QStringLiteral("Nota de crédito no admite pago dividido: debe cubrir el total."));
    n.selectKind(kCheckoutCash);
    // Change is counted against what is left, not against the total: 700'000 handed over with
    // 600'000 open gives a line of 600'000 and 100'000 of change.
    ASSERT_EQ(n.addLine(700'000, 1'000'000), std::nullopt);
    EXPECT_EQ(n.state().committed[1].amountCents, 600'000);
    EXPECT_EQ(n.state().committed[1].changeCents, 100'000);
    EXPECT_TRUE(n.state().isComplete(1'000'000));
    const QList<PaymentEntity> payments = n.state().payments();
    ASSERT_EQ(payments.size(), 2);
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(payments[1], (PaymentEntity{"cash", 600'000, 100'000, std::nullopt}));

    // Removing index 0 moves the cash line into its place, so the second call removes that one and
    // nothing stays applied.
    n.removeCommitted(0);
    n.removeCommitted(0);
    EXPECT_EQ(n.state().appliedCents(), 0);
}

TEST(CheckoutRules, ReferencesAreRequiredWhereTheKindSaysAndStoredTrimmed) {
    CheckoutNotifier n;
    n.selectKind(kCheckoutTransfer);
    // The amount of 0 is invalid too, yet the expected text is about the reference: that check
    // comes first, and a reference of spaces counts as missing.
    EXPECT_EQ(n.addLineWithReference(0, QStringLiteral("   "), 1000),
              QStringLiteral("Ingresa la referencia para Transferencia."));
    ASSERT_EQ(n.addLineWithReference(1000, QStringLiteral("  TX-1 "), 1000), std::nullopt);
    EXPECT_EQ(n.state().committed[0].reference, QStringLiteral("TX-1"));
    // Stored also for a kind that does not ask for one; a refused amount stores nothing.
    CheckoutNotifier m;
    m.selectKind(kCheckoutCard);
    EXPECT_TRUE(m.addLineWithReference(5000, QStringLiteral("x"), 1000).has_value());
    EXPECT_TRUE(m.state().committed.isEmpty());
    ASSERT_EQ(m.addLineWithReference(1000, QStringLiteral(" v1 "), 1000), std::nullopt);
    EXPECT_EQ(m.state().committed[0].reference, QStringLiteral("v1"));
}

TEST(CheckoutRules, ExactCashAndExactKind) {
    CheckoutNotifier n;
    EXPECT_EQ(n.commitExactCash({kCheckoutCard}, 1000), QStringLiteral("No hay un medio de pago en efectivo configurado."));
    // This kind gives no change and has neither the code nor the label of cash. The cash
    // equivalent flag is what makes it eligible for the shortcut.
    const auto equivalent = checkoutKind("voucher", "Vale", false, true, false, true);
    ASSERT_EQ(n.commitExactCash({kCheckoutCard, equivalent}, 1000), std::nullopt);
    EXPECT_EQ(n.state().committed[0].kindCode, "voucher");
    // With nothing left to pay the shortcut succeeds without adding a line, so pressing it twice
    // does not charge twice.
    EXPECT_EQ(n.commitExactCash({kCheckoutCash}, 1000), std::nullopt);  // already complete
    EXPECT_EQ(n.state().committed.size(), 1);

    // A refused exact payment puts the earlier selection back.
    CheckoutNotifier m;
    m.selectKind(kCheckoutCard);
    ASSERT_EQ(m.addLine(400, 1000), std::nullopt);
    m.selectKind(kCheckoutCash);
    // The 400 already on the card makes this a split payment, which the whole-total kind refuses.
    // The shortcut must then leave cash selected, as it was before the call.
    EXPECT_TRUE(m.commitExact(kCheckoutWhole, 1000).has_value());
    ASSERT_TRUE(m.state().selectedKind.has_value());
    EXPECT_EQ(m.state().selectedKind->code, "cash");
    // Commits the remaining 600, and on success the selection is cleared like after a typed
    // amount.
    EXPECT_EQ(m.commitExact(kCheckoutCash, 1000), std::nullopt);
    EXPECT_TRUE(m.state().isComplete(1000));
    EXPECT_FALSE(m.state().selectedKind.has_value());
}

TEST(CheckoutRules, KeyOrderCartChangesAndDocumentCodes) {
    // Given out of order on purpose, so the expected labels can come only from the sorting. Cash
    // lacks the cash equivalent flag here and must still come first.
    const QList<PaymentKindEntity> kinds{checkoutKind("check", "Cheque", false, true),
                                         checkoutKind("card_debit", "Débito", false, true),
                                         checkoutKind("cash", "Efectivo", true, true),
                                         checkoutKind("transfer", "Transferencia", false, true)};
    QStringList labels;
    for (const auto& k : kindsInKeyOrder(kinds)) labels << k.label;
    EXPECT_EQ(labels, (QStringList{"Efectivo", "Débito", "Transferencia", "Cheque"}));

    CheckoutNotifier n;
    n.selectKind(kCheckoutCard);
    ASSERT_EQ(n.addLine(500, 1000), std::nullopt);
    n.selectKind(kCheckoutCash);
    // The result tells whether the lines now exceed the new total: 500 against 500 does not, 499
    // does, by 1. Either way the lines stay, but the pending selection is dropped.
    EXPECT_FALSE(n.onCartChanged(500));
    EXPECT_EQ(n.state().committed.size(), 1);
    EXPECT_FALSE(n.state().selectedKind.has_value());
    // A total that falls under the lines keeps them: the card was charged.
    EXPECT_TRUE(n.onCartChanged(499));
    ASSERT_EQ(n.state().committed.size(), 1);
    EXPECT_EQ(n.state().committed[0].amountCents, 500);
    EXPECT_EQ(n.state().excessCents(499), 1);

    struct DocCase {
        SaleDocType type;
        FacturaTipo tipo;
        std::optional<int> code;
    };
    // The first case pairs a boleta with an exempt factura type to show that the type changes the
    // code only for a factura. The order matters: the last case leaves the notifier on factura,
    // which the check after cancelPayments relies on.
    for (const DocCase& d : {DocCase{SaleDocType::boletaAfecta, FacturaTipo::exenta, 39},
                             DocCase{SaleDocType::boletaManual, FacturaTipo::afecta, std::nullopt},
                             DocCase{SaleDocType::factura, FacturaTipo::afecta, 33},
                             DocCase{SaleDocType::factura, FacturaTipo::exenta, 34}}) {
        n.setDocType(d.type);
        n.setTipoFactura(d.tipo);
        EXPECT_EQ(n.state().dteCode(), d.code);
    }
    // Abandoning a checkout keeps the document choices; reset drops everything.
    n.setCustomer(CustomerEntity{});
    n.selectKind(kCheckoutCard);
    ASSERT_EQ(n.addLine(100, 1000), std::nullopt);
    n.cancelPayments();
    EXPECT_TRUE(n.state().committed.isEmpty());
    EXPECT_EQ(n.state().docType, SaleDocType::factura);
    EXPECT_TRUE(n.state().customer.has_value());
    // Unlike cancelPayments just above, this also returns the document to boletaAfecta and forgets
    // the customer.
    n.reset();
    EXPECT_EQ(n.state().docType, SaleDocType::boletaAfecta);
    EXPECT_FALSE(n.state().customer.has_value());
}

TEST(CheckoutRules, AFacturaNeedsACustomerWithAValidRutAndAGiroThatGoesOnlyOnTheDocument) {
    CheckoutNotifier n;
    // The check digit of this RUT is right: the modulo 11 sum is 110, which leaves 0. The spaces
    // around the giro are there to show that it is trimmed when copied.
    const CustomerEntity withGiro{.id = QStringLiteral("c1"), .rut = QStringLiteral("76.123.456-0"),
                                  .name = QStringLiteral("Santa Elena"), .giro = QStringLiteral(" Almacén ")};
    const CustomerEntity withoutGiro{.id = QStringLiteral("c2"), .rut = QStringLiteral("7.654.321-6"),
                                     .name = QStringLiteral("Rosa")};
    // Has a giro, so only the RUT can fail. Its digits give a modulo 11 sum of 140, remainder 8,
    // so the check digit would be 11 - 8 = 3, not 4.
    const CustomerEntity wrongRut{.id = QStringLiteral("c3"), .rut = QStringLiteral("78.612.555-4"),
                                  .name = QStringLiteral("Otra"), .giro = QStringLiteral("Ferretería")};

    // A boleta asks nothing and carries the customer as it is.
    n.setCustomer(withoutGiro);
    EXPECT_EQ(n.state().facturaProblem(), std::nullopt);
    EXPECT_EQ(n.state().customerForSale()->giro, std::nullopt);

    n.setDocType(SaleDocType::factura);
    n.setCustomer(std::nullopt);
    // The problems are reported one at a time, in the order customer, RUT, giro; each step below
    // repairs one and uncovers the next.
    EXPECT_EQ(n.state().facturaProblem(), kCheckoutNeedsCustomer);
    n.setCustomer(wrongRut);
    EXPECT_EQ(n.state().facturaProblem(), kCheckoutInvalidCustomerRut);
    n.setCustomer(withoutGiro);
    EXPECT_EQ(n.state().facturaGiro, QString()) << "the earlier customer's giro does not stay";
    EXPECT_EQ(n.state().facturaProblem(), kCheckoutNeedsGiro);
    n.setFacturaGiro(QStringLiteral("   "));
    EXPECT_EQ(n.state().facturaProblem(), kCheckoutNeedsGiro);
    n.setFacturaGiro(QStringLiteral(" Comercio "));
    EXPECT_EQ(n.state().facturaProblem(), std::nullopt);
    // The typed text is kept as written in facturaGiro and trimmed only in the copy made for the
    // sale.
    EXPECT_EQ(n.state().customerForSale()->giro, QStringLiteral("Comercio"));
    EXPECT_EQ(n.state().customer->giro, std::nullopt) << "the customer itself is unchanged";
    // Choosing the same customer again keeps what was written; another one brings its own.
    n.setCustomer(withoutGiro);
    EXPECT_EQ(n.state().facturaGiro, QStringLiteral(" Comercio "));
    n.setCustomer(withGiro);
    EXPECT_EQ(n.state().facturaGiro, QStringLiteral("Almacén"));
    EXPECT_EQ(n.state().facturaProblem(), std::nullopt);
    n.reset();
    EXPECT_EQ(n.state().facturaGiro, QString());
}

// Lines taken for a total that then fell under them: the excess goes back as change of the last
// cash line that paid more than it, or the cashier must remove a line; nothing else closes them.
TEST(CheckoutRules, LinesOverATotalThatFellHandTheExcessBackOnlyFromCash) {
    // The last field marks a cash line. Card and exact cash together make 548'100, the total they
    // were taken for.
    const CommittedPayment card{"card_debit", "Débito", 300'000, 0, QStringLiteral("4411"), false};
    const CommittedPayment cashExact{"cash", "Efectivo", 248'100, 0, std::nullopt, true};
    const CommittedPayment cashWithChange{"cash", "Efectivo", 248'100, 51'900, std::nullopt, true};
    const CommittedPayment transfer{"transfer", "Transferencia", 548'100, 0, QStringLiteral("TX-9"), false};
    struct Case {
        const char* what;
        QList<CommittedPayment> lines;
        qint64 total;
        std::optional<QString> refused;
        QList<CommittedPayment> after;  // the lines once settled (unchanged when refused)
    };
    // With a total of 500'000 the excess is 48'100, so the cash line falls to 200'000 and its
    // change grows by 48'100, from 51'900 to 100'000 in the third case. Line plus change stays
    // equal to the cash handed over. At 300'000 the excess equals the whole cash line, which would
    // leave a line of zero, so it is refused.
    const Case cases[] = {
        {"no excess", {card, cashExact}, 548'100, std::nullopt, {card, cashExact}},
        {"excess under the cash line", {card, cashExact}, 500'000, std::nullopt,
         {card, {"cash", "Efectivo", 200'000, 48'100, std::nullopt, true}}},
        {"change adds up", {card, cashWithChange}, 500'000, std::nullopt,
         {card, {"cash", "Efectivo", 200'000, 100'000, std::nullopt, true}}},
        {"excess the size of the cash line", {card, cashExact}, 300'000,
         QStringLiteral("Los pagos tomados superan el total en $2.481: quita un pago para cobrar."), {card, cashExact}},
        {"card alone", {transfer}, 500'000,
         QStringLiteral("Los pagos tomados superan el total en $481: quita un pago para cobrar."), {transfer}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The lines as they stand when the total falls.
        struct Taken : CheckoutNotifier {
            using StateHolder<CheckoutState>::setState;
        } n;
        CheckoutState start;
        start.committed = k.lines;
        n.setState(start);
        // Asked before settling, since settling removes the excess. It must predict the same
        // refusal that settleExcess then returns.
        EXPECT_EQ(n.state().excessProblem(k.total), k.refused);
        EXPECT_EQ(n.settleExcess(k.total), k.refused);
        EXPECT_EQ(n.state().committed, k.after);
        if (!k.refused) { EXPECT_TRUE(n.state().isComplete(k.total)); }
    }
}

TEST(CheckoutRules, DroppingCardAndTransferLinesSaysToReverseThemOnTheirTerminal) {
    const CommittedPayment card{"card_credit", "Tarjeta crédito", 300'000, 0, QStringLiteral("4411"), false};
    const CommittedPayment cash{"cash", "Efectivo", 248'100, 1'900, std::nullopt, true};
    const CommittedPayment transfer{"transfer", "Transferencia", 100'000, 0, std::nullopt, false};
    const CommittedPayment check{"check", "Cheque", 100'000, 0, QStringLiteral("991"), false};
    struct Case {
        QList<CommittedPayment> dropped;
        std::optional<QString> notice;
    };
    // The check carries a reference and is still left out, so a reference alone does not put a
    // line in the notice. Cash is skipped even between two listed lines, the wording changes from
    // singular to plural, and a missing reference drops the parenthesis.
    const Case cases[] = {
        {{}, std::nullopt},
        {{cash, check}, std::nullopt},
        {{card}, QStringLiteral("Se quitó el pago con Tarjeta crédito por $3.000 (ref. 4411): anúlalo en el terminal "
                                "que lo cobró.")},
        {{card, cash, transfer},
         QStringLiteral("Se quitaron los pagos con Tarjeta crédito por $3.000 (ref. 4411), Transferencia por $1.000: "
                        "anúlalos en el terminal que los cobró.")},
    };
    for (const Case& k : cases) {
        // The number of dropped lines differs in every case, so it is enough to identify the one
        // that fails.
        SCOPED_TRACE(k.dropped.size());
        EXPECT_EQ(checkoutReversalNotice(k.dropped), k.notice);
    }
}

}  // namespace
}  // namespace palvenor
