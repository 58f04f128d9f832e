// Credit notes credit what was paid, whichever terminal makes them: a boleta, a factura charged at
// the till and a manual factura, each returned in parts until nothing is left and another of each
// cancelled, from the terminal that issued them and from a second terminal with its own data
// folder against the same development server. The amounts are read from the signed documents.

#include "dte_fixture.h"
#include "support/discard_question.h"

#include "core/security/device_key_store.h"
#include "database/daos/manual_invoices_dao.h"
#include "database/daos/sii_dte_local_dao.h"
#include "features/auth/presentation/auth_form_widgets.h"
#include "features/pos/presentation/providers/pos_notifier.h"
#include "features/sii/data/datasources/sii_grpc_datasource.h"
#include "features/sii/data/services/boleta_emission_service.h"
#include "features/sii/data/services/dte_outbox_service.h"
#include "features/sii/data/services/factura_emission_service.h"
#include "features/sii/data/services/folio_orchestrator.h"
#include "features/sii/presentation/credit_note_dialog.h"
#include "features/sii/presentation/document_flows.h"
#include "support/document_amounts.h"
#include "support/view_test_kit.h"

#include <QApplication>
#include <QLabel>
#include <QRegularExpression>

#include <map>

namespace palvenor::test {
namespace credit_note_terminals_test {

// The amounts of a signed document: its net, tax and total and each line's amount by name.
struct SignedAmounts {
    qint64 neto = 0;
    qint64 iva = 0;
    qint64 total = 0;
    std::map<QString, qint64> lines;
};

SignedAmounts terminalsAmountsOf(const QString& xml) {
    SignedAmounts out;
    out.neto = documentAmount(xml, QStringLiteral("MntNeto"));
    out.iva = documentAmount(xml, QStringLiteral("IVA"));
    out.total = documentAmount(xml, QStringLiteral("MntTotal"));
    const QRegularExpression line(QStringLiteral("<Detalle>.*?<NmbItem>([^<]*)</NmbItem>.*?<MontoItem>(\\d+)</MontoItem>"));
    for (auto it = line.globalMatch(xml); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out.lines[m.captured(1)] += m.captured(2).toLongLong();
    }
    return out;
}

enum class Kind { boleta, tillFactura, manualFactura };

const char* terminalsKindName(Kind k) {
    switch (k) {
        case Kind::boleta:
            return "boleta";
        case Kind::tillFactura:
            return "factura de caja";
        case Kind::manualFactura:
            return "factura manual";
    }
    return "";
}

// The typed code is work: "Cancelar" asks before dropping it, and is answered "Descartar".
void discardTypedCode(QWidget* dialog) {
    ConfirmDialog* asking = discardQuestionOf(dialog);
    ASSERT_NE(asking, nullptr);
    windowClick(asking->confirmButton());
}

class CreditNoteTerminalsTest : public DteFixture {
protected:
    // The second terminal: its own database, key file and preferences, the same server.
    Container& second() {
        if (!m_secondReady) {
            useOwnFolder(m_second, QStringLiteral("segundo"));
            registerTerminalIn(m_second);
            m_secondReady = true;
        }
        return m_second;
    }

    ~CreditNoteTerminalsTest() override { m_second.dispose(); }

    ProductEntity terminalsProduct(const QString& id, const QString& name, qint64 cents, const QString& unit) {
        ProductEntity p;
        p.id = id;
        p.name = name;
        p.sku = id.toUpper();
        p.unitPriceCents = cents;
        p.priceUnit = unit;
        p.saleUnit = unit;
        return p;
    }

    // Issues a document of the kind on the first terminal, reported to the server: its internal
    // code and what was paid (the signed amounts).
    std::pair<qint64, SignedAmounts> issue(Kind kind) {
        if (kind == Kind::boleta) {
            EXPECT_TRUE(run(c.read(folioOrchestratorProvider).ensureFoliosFor(39)).ok);
            const QString sale = makeSale({{QStringLiteral("Granel"), 299000, 1, 2.3, QStringLiteral("kg")},
                                           {QStringLiteral("Leche"), 98100, 3}});
            run(c.read(boletaEmissionServiceProvider).emitForSale(sale));
            run(c.read(dteOutboxServiceProvider).reportPending());
            const auto row = run(db().dao<SiiDteLocalDao>().get(sale));
            EXPECT_TRUE(row && row->reported && row->internalCode && row->dteXml);
            if (!row || !row->internalCode || !row->dteXml) return {};
            return {*row->internalCode, terminalsAmountsOf(*row->dteXml)};
        }
        FacturaDraft draft;
        if (kind == Kind::tillFactura) {
            EXPECT_TRUE(run(c.read(folioOrchestratorProvider).ensureFoliosFor(33)).ok);
            CartItemEntity weighed;
            weighed.product = terminalsProduct(QStringLiteral("p-granel"), QStringLiteral("Granel"), 299000, QStringLiteral("kg"));
            weighed.weightMilli = 2300;
            CartItemEntity milk;
            milk.product = terminalsProduct(QStringLiteral("p-leche"), QStringLiteral("Leche"), 98100, QStringLiteral("un"));
            milk.quantity = 3;
            CustomerEntity buyer;
            buyer.rut = QStringLiteral("76123456-0");
            buyer.name = QStringLiteral("Panadería La Ñusta Ltda.");
            buyer.giro = QStringLiteral("Panadería");
            draft = facturaDraftForCart({weighed, milk}, buyer, FacturaTipo::afecta, QStringLiteral("Santiago"));
        } else {
            EXPECT_TRUE(run(c.read(folioOrchestratorProvider).ensureFoliosFor(33)).ok);
            draft.tipoDte = 33;
            draft.rut = QStringLiteral("76123456-0");
            draft.razonSocial = QStringLiteral("Ferretería El Roble SpA");
            draft.giro = QStringLiteral("Ferretería");
            FacturaDetalle screws;
            screws.nombre = QStringLiteral("Tornillo");
            screws.cantidad = DteNumber::integer(3);
            screws.precio = DteNumber::integer(3);
            FacturaDetalle bulk;
            bulk.nombre = QStringLiteral("Granel");
            bulk.cantidad = DteNumber::real(2.3);
            bulk.precio = DteNumber::integer(2990);
            draft.detalle = {screws, bulk};
            draft.detalleProductIds = {QString(), QString()};
        }
        const FacturaEmissionResult issued = run(c.read(facturaEmissionServiceProvider).emit(draft));
        EXPECT_TRUE(issued.ok) << issued.error.value_or(QString()).toStdString();
        qint64 code = 0;
        for (const auto& r : run(db().select(manualInvoicesLocalTable(), {}))) {
            if (r.id == issued.documentId && r.internalCode) code = *r.internalCode;
        }
        EXPECT_NE(code, 0);
        return {code, terminalsAmountsOf(issued.dteXml.value_or(QString()))};
    }

    // One credit note made on `terminal` as its dialog makes it (search, the operation, the typed
    // quantities, confirmation) and sent: its signed amounts.
    SignedAmounts creditNote(Container& terminal, qint64 code, NcOperation op, const QStringList& typed) {
        const std::optional<DteLookupResult> found = run(terminal.read(siiGrpcDatasourceProvider).getDteByInternalCode(code));
        EXPECT_TRUE(found);
        if (!found) return {};
        const CreditNoteHistory history = run(creditNoteHistory(&terminal, *found, code));
        CreditNoteForm form;
        form.orgId = kDteOrgId;
        form.rut = found->receptorRut.isEmpty() ? QStringLiteral("11.111.111-1") : found->receptorRut;
        form.razonSocial = found->receptorRazonSocial.isEmpty() ? QStringLiteral("Ana Pérez") : found->receptorRazonSocial;
        // What the document does not carry of its receiver is typed, as the dialog asks for it.
        const auto orTyped = [](const QString& found, const char* typed) {
            return found.isEmpty() ? QString::fromUtf8(typed) : found;
        };
        form.giro = orTyped(found->receptorGiro, "Servicios de aseo");
        form.direccion = orTyped(found->receptorDireccion, "Los Aromos 55");
        form.comuna = orTyped(found->receptorComuna, "Ñuñoa");
        form.ciudad = orTyped(found->receptorCiudad, "Santiago");
        form.returned = typed;
        form.returnedBefore = history.returnedMilli;
        form.creditedBefore = history.creditedPesos;
        form.montoBruto = history.montoBruto;
        form.earlierCredit = history.earlierCredit;
        const std::optional<FacturaDraft> draft = creditNoteDraft(*found, op, form);
        EXPECT_TRUE(draft);
        if (!draft) return {};
        const FacturaEmissionResult sent = run(terminal.read(facturaEmissionServiceProvider).emit(*draft));
        EXPECT_TRUE(sent.ok) << sent.error.value_or(QString()).toStdString();
        return terminalsAmountsOf(sent.dteXml.value_or(QString()));
    }

    Container m_second;
    bool m_secondReady = false;
};

TEST_F(CreditNoteTerminalsTest, EveryCreditNoteCreditsWhatWasPaidOnEitherTerminal) {
    registerTerminal();
    // The quantities typed in "A devolver" for each note, by line of the document, until every
    // unit is returned.
    const std::map<Kind, QList<QStringList>> returns = {
        {Kind::boleta, {{QStringLiteral("1,15"), QStringLiteral("1")}, {QStringLiteral("1,15"), QStringLiteral("2")}}},
        {Kind::tillFactura, {{QStringLiteral("1,15"), QStringLiteral("1")}, {QStringLiteral("1,150"), QStringLiteral("2")}}},
        {Kind::manualFactura,
         {{QStringLiteral("1"), QStringLiteral("1,15")}, {QStringLiteral("1"), QString()}, {QStringLiteral("1"), QStringLiteral("1,15")}}},
    };
    for (const bool otherTerminal : {false, true}) {
        for (const Kind kind : {Kind::boleta, Kind::tillFactura, Kind::manualFactura}) {
            SCOPED_TRACE(std::string(terminalsKindName(kind)) + (otherTerminal ? " en otro terminal" : " en el mismo"));
            Container& terminal = otherTerminal ? second() : c;

            const auto [returned, paid] = issue(kind);
            ASSERT_NE(returned, 0);
            ASSERT_EQ(paid.lines.size(), 2u);
            qint64 creditedTotal = 0;
            std::map<QString, qint64> creditedLines;
            const QList<QStringList>& notes = returns.at(kind);
            for (const QStringList& typed : notes) {
                const SignedAmounts note = creditNote(terminal, returned, NcOperation::devolucion, typed);
                EXPECT_GT(note.total, 0);
                creditedTotal += note.total;
                for (const auto& [name, amount] : note.lines) creditedLines[name] += amount;
                EXPECT_LE(creditedTotal, paid.total);
            }
            // Each note rounds its own 19 %, and what all of them credit is what was paid.
            for (const auto& [name, amount] : paid.lines) {
                SCOPED_TRACE(name.toStdString());
                EXPECT_EQ(creditedLines[name], amount);
            }
            EXPECT_EQ(creditedTotal, paid.total);

            const auto [cancelled, paidToo] = issue(kind);
            const SignedAmounts cancellation = creditNote(terminal, cancelled, NcOperation::anulacion, {});
            EXPECT_EQ(cancellation.total, paidToo.total);
            EXPECT_EQ(cancellation.lines, paidToo.lines);
        }
    }
}

// What one terminal credited stands for every terminal: the server keeps the credit notes against
// their document. A factura cancelled on the first terminal is found as cancelled on the second,
// which offers neither a cancellation nor a return of it, only a text correction; a factura partly
// returned on the first shows on the second what is left of each line.
TEST_F(CreditNoteTerminalsTest, ADocumentCreditedOnOneTerminalIsCreditedForTheOther) {
    registerTerminal();
    Container& elsewhere = second();
    const auto [cancelled, paid] = issue(Kind::manualFactura);
    ASSERT_NE(cancelled, 0);
    EXPECT_EQ(creditNote(c, cancelled, NcOperation::anulacion, {}).total, paid.total);
    const auto [returned, paidToo] = issue(Kind::manualFactura);
    ASSERT_NE(returned, 0);
    EXPECT_GT(creditNote(c, returned, NcOperation::devolucion, {QStringLiteral("1"), QString()}).total, 0);

    QWidget window;
    window.resize(1100, 900);
    window.show();
    QApplication::setActiveWindow(&window);
    auto search = [&](CreditNoteDialog* dialog, qint64 code) {
        windowRetype(dialog->codeField(), QString::number(code));
        windowKey(dialog->codeField(), Qt::Key_Return);
        return waitUntil([&] { return dialog->found().has_value() || dialog->searchError()->isVisible(); });
    };

    auto flow = openCreditNoteFlow(elsewhere, QPointer<QWidget>(&window));
    auto* dialog = findVisible<CreditNoteDialog>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(search(dialog, cancelled));
    ASSERT_TRUE(dialog->found()) << dialog->searchError()->text().toStdString();
    EXPECT_EQ(dialog->foundStatus()->text(), QStringLiteral("Estado: Anulado"));
    const QString refusal =
        QStringLiteral("Este documento ya fue anulado con una nota de crédito: no se puede anular ni devolver otra vez.");
    EXPECT_TRUE(dialog->statusWarning()->isVisible());
    EXPECT_TRUE(dialog->statusWarning()->findChild<QLabel*>()->text() == refusal);
    windowClick(dialog->continueButton());
    ASSERT_EQ(dialog->step(), 1);
    EXPECT_FALSE(dialog->operationCard(NcOperation::anulacion)->isEnabled());
    EXPECT_FALSE(dialog->operationCard(NcOperation::devolucion)->isEnabled());
    EXPECT_TRUE(dialog->operationCard(NcOperation::correccion)->isEnabled());
    EXPECT_EQ(dialog->operationRefusal()->text(), refusal);
    EXPECT_TRUE(dialog->operationRefusal()->isVisible());
    windowClick(dialog->operationCard(NcOperation::anulacion));
    EXPECT_FALSE(dialog->operation().has_value());
    EXPECT_FALSE(dialog->continueButton()->isEnabled());
    saveThemedScreenshots(dialog, QStringLiteral("credit_note_cancelled_elsewhere"));
    windowClick(dialog->backButton());
    windowClick(dialog->backButton());  // "Cancelar" on the search step
    discardTypedCode(dialog);
    EXPECT_EQ(run(std::move(flow)), std::nullopt);

    auto again = openCreditNoteFlow(elsewhere, QPointer<QWidget>(&window));
    dialog = findVisible<CreditNoteDialog>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(search(dialog, returned));
    ASSERT_TRUE(dialog->found());
    EXPECT_EQ(dialog->foundStatus()->text(), QStringLiteral("Estado: Emitido"));
    EXPECT_FALSE(dialog->statusWarning()->isVisible());
    windowClick(dialog->continueButton());
    windowClick(dialog->operationCard(NcOperation::devolucion));
    ASSERT_EQ(dialog->operation(), NcOperation::devolucion);
    windowClick(dialog->continueButton());
    ASSERT_EQ(dialog->step(), 2);
    ASSERT_NE(dialog->returnedNote(0), nullptr);
    EXPECT_EQ(dialog->returnedNote(0)->text(), QStringLiteral("Ya devuelto: 1 · Máx. 2"));
    EXPECT_EQ(dialog->returnedNote(1), nullptr);
    EXPECT_EQ(dialog->otherTerminalsNote()->text(),
              QStringLiteral("El máximo descuenta lo ya devuelto con notas de crédito de cualquier terminal."));
    windowClick(dialog->backButton());
    windowClick(dialog->backButton());
    windowClick(dialog->backButton());  // "Cancelar" on the search step
    discardTypedCode(dialog);
    EXPECT_EQ(run(std::move(again)), std::nullopt);
}

// A factura charged at the till (its prices include the tax) returned in turns on two terminals,
// Leche's units one at a time and Granel's 2,3 kg a few grams at a time: each terminal learns what
// the other credited only from the server. No note credits again what another credited of a line,
// the net, the tax and the total credited never pass what was charged, and once everything is back
// they are exactly what was charged. A second factura partly returned on one terminal cannot be
// cancelled on the other, which issued it and holds no note of its own.
TEST_F(CreditNoteTerminalsTest, ReturnsTakenInTurnsOnTwoTerminalsCreditWhatWasChargedOnce) {
    registerTerminal();
    Container& elsewhere = second();
    const auto [code, paid] = issue(Kind::tillFactura);
    ASSERT_NE(code, 0);
    ASSERT_GT(paid.neto, 0);
    ASSERT_GT(paid.iva, 0);
    const QStringList grams = {QStringLiteral("0,1"),  QStringLiteral("0,15"), QStringLiteral("0,05"),
                               QStringLiteral("0,2"),  QStringLiteral("0,1"),  QStringLiteral("0,35"),
                               QStringLiteral("0,1"),  QStringLiteral("0,25"), QStringLiteral("0,3"),
                               QStringLiteral("0,2"),  QStringLiteral("0,1"),  QStringLiteral("0,4")};
    const QList<qsizetype> milkAt = {1, 4, 9};
    SignedAmounts credited;
    for (qsizetype n = 0; n < grams.size(); ++n) {
        const bool first = n % 2 == 0;
        SCOPED_TRACE(testing::Message() << "nota " << n + 1 << (first ? " en el primer terminal" : " en el segundo"));
        const QString milk = milkAt.contains(n) ? QStringLiteral("1") : QString();
        const SignedAmounts note = creditNote(first ? c : elsewhere, code, NcOperation::devolucion, {grams[n], milk});
        ASSERT_GT(note.total, 0);
        credited.neto += note.neto;
        credited.iva += note.iva;
        credited.total += note.total;
        for (const auto& [name, amount] : note.lines) credited.lines[name] += amount;
        EXPECT_LE(credited.neto, paid.neto);
        EXPECT_LE(credited.iva, paid.iva);
        EXPECT_LE(credited.total, paid.total);
        for (const auto& [name, amount] : paid.lines) EXPECT_LE(credited.lines[name], amount) << name.toStdString();
    }
    EXPECT_EQ(credited.neto, paid.neto);
    EXPECT_EQ(credited.iva, paid.iva);
    EXPECT_EQ(credited.total, paid.total);
    EXPECT_EQ(credited.lines, paid.lines);
    const std::optional<DteLookupResult> after = run(c.read(siiGrpcDatasourceProvider).getDteByInternalCode(code));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, QStringLiteral("returned"));

    const auto [partly, paidToo] = issue(Kind::tillFactura);
    ASSERT_NE(partly, 0);
    EXPECT_GT(creditNote(elsewhere, partly, NcOperation::devolucion, {QString(), QStringLiteral("1")}).total, 0);
    const qsizetype notesHere = run(db().select(manualInvoicesLocalTable(), {})).size();

    QWidget window;
    window.resize(1366, 768);
    window.show();
    QApplication::setActiveWindow(&window);
    auto flow = openCreditNoteFlow(c, QPointer<QWidget>(&window));
    auto* dialog = findVisible<CreditNoteDialog>();
    ASSERT_NE(dialog, nullptr);
    windowRetype(dialog->codeField(), QString::number(partly));
    windowKey(dialog->codeField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return dialog->found().has_value() || dialog->searchError()->isVisible(); }));
    ASSERT_TRUE(dialog->found()) << dialog->searchError()->text().toStdString();
    windowClick(dialog->continueButton());
    windowClick(dialog->operationCard(NcOperation::anulacion));
    ASSERT_EQ(dialog->operation(), NcOperation::anulacion);
    windowClick(dialog->continueButton());
    ASSERT_EQ(dialog->step(), 2);
    // What the document does not carry of its receiver is typed, as the note asks for it.
    const std::pair<LabeledField*, const char*> receiver[] = {
        {dialog->giroField(), "Servicios de aseo"}, {dialog->direccionField(), "Los Aromos 55"},
        {dialog->comunaField(), "Ñuñoa"}};
    for (const auto& [field, text] : receiver) {
        if (field->edit()->text().trimmed().isEmpty()) windowRetype(field->edit(), QString::fromUtf8(text));
    }
    windowClick(dialog->continueButton());
    ASSERT_TRUE(waitUntil([&] { return dialog->anulacionError()->isVisible(); }));
    EXPECT_EQ(dialog->anulacionError()->text(),
              QStringLiteral("Este documento ya tiene devoluciones con nota de crédito: usa Devolución para lo que queda."));
    EXPECT_EQ(dialog->step(), 2);
    windowClick(dialog->backButton());
    windowClick(dialog->backButton());
    windowClick(dialog->backButton());  // "Cancelar" on the search step
    discardTypedCode(dialog);
    EXPECT_EQ(run(std::move(flow)), std::nullopt);
    EXPECT_EQ(run(db().select(manualInvoicesLocalTable(), {})).size(), notesHere);
    const std::optional<DteLookupResult> notCancelled =
        run(c.read(siiGrpcDatasourceProvider).getDteByInternalCode(partly));
    ASSERT_TRUE(notCancelled);
    EXPECT_EQ(notCancelled->status, QStringLiteral("issued"));
}

}  // namespace credit_note_terminals_test
}  // namespace palvenor::test
