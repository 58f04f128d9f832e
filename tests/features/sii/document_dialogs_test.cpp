// A manager's path through the documents made without a sale, against the development server,
// a real database and the built signer: a credit note for a boleta found by its internal code
// (cancel, return, correct), a manual factura with references, each previewed, sent, printed and
// saved as a PDF; plus the search's refusals, the retry of a failed emission on the same document
// row, and a failure that escapes the emission.

#include "dte_fixture.h"

#include "core/utils/weigh_units.h"
#include "core/widgets/clp_price_field.h"
#include "core/widgets/shared/picker_field_box.h"
#include "core/widgets/shared/search_sheet.h"
#include "core/widgets/shared/search_text_field.h"
#include "core/widgets/shared/snack_bar.h"
#include "database/daos/manual_invoices_dao.h"
#include "database/daos/sii_dte_local_dao.h"
#include "database/daos/sii_folio_dao.h"
#include "features/auth/presentation/auth_form_widgets.h"
#include "features/customers/presentation/customer_picker_field.h"
#include "features/sii/data/datasources/sii_grpc_datasource.h"
#include "features/sii/data/services/boleta_emission_service.h"
#include "features/sii/data/services/dte_outbox_service.h"
#include "features/sii/data/services/dte_terminal.h"
#include "features/sii/data/services/factura_emission_service.h"
#include "features/sii/data/services/folio_orchestrator.h"
#include "features/sii/presentation/credit_note_dialog.h"
#include "features/sii/presentation/document_flows.h"
#include "features/sii/presentation/factura_preview_dialog.h"
#include "features/sii/presentation/manual_invoice_dialog.h"
#include "hardware/printer/printer_device.h"
#include "hardware/printer/services/pdf_document_output.h"
#include "support/document_amounts.h"
#include "support/loopback_ticket_printer.h"
#include "support/discard_question.h"
#include "support/view_test_kit.h"

#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/printer_choice_dialog.h"
#include "hardware/printer/printer_exception.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QWindow>

#include <qcoro/qcorotimer.h>

namespace palvenor::test {
namespace document_dialogs_test {

// Stands in for the desktop's print and save dialogs: keeps what was printed, writes what is saved.
class DialogsPdfOutput : public PdfDocumentOutput {
public:
    // A coroutine keeps a thrown exception in its task, so the failure reaches the preview when it
    // awaits the print and not at the call itself. The two failure switches are looked at before
    // anything is appended, with noPrinters winning over printFailure. The size of printed
    // therefore counts successful prints, which printAndSave and the receipt-printer test both
    // rely on.
    QCoro::Task<void> printPdf(QByteArray pdf, QString) override {
        if (noPrinters) throw NoInstalledPrinterException();
        if (printFailure) throw PrinterException(*printFailure);
        printed.append(pdf);
        co_return;
    }
    // The request is recorded before any outcome is decided, so asked also grows for a save that
    // fails or is cancelled. When both are set, saveFailure wins over cancel. A false result is
    // the answer for a cancelled dialog; otherwise the answer is whatever writing the file
    // returns.
    QCoro::Task<bool> savePdf(QByteArray pdf, QString title, QString suggestedName) override {
        asked.append(title + QLatin1Char('|') + suggestedName);
        if (saveFailure) throw PrinterException(*saveFailure);
        if (cancel) co_return false;
        co_return writePdfFile(savePath, pdf);
    }
    // One entry for each print that went through, oldest first; a refused or failed print leaves
    // it as it was.
    QList<QByteArray> printed;
    // One "title|suggested name" entry per save request, in call order. Joining both in one string
    // lets a test check them with a single comparison.
    QStringList asked;
    // What the desktop's output says when printing or saving fails.
    std::optional<QString> printFailure;
    // While set, each save throws a PrinterException with this text; reset() brings normal saving
    // back.
    std::optional<QString> saveFailure;
    // Where savePdf writes. The fixture points it at a file in its own root folder, and
    // printAndSave deletes that file before each save.
    QString savePath;
    // Set to true, it plays a user who dismisses the save dialog: nothing is written and the
    // caller gets false.
    bool cancel = false;
    bool noPrinters = false;  // a machine without any printer installed
};

// Answers the look-up by internal code with a set document, counting the calls.
class DialogsLookup : public SiiGrpcDatasource {
public:
    using SiiGrpcDatasource::SiiGrpcDatasource;
    // The call is counted and its code noted at once, but the answer is read only after the pause.
    // A test can therefore tell that a search started while its result is still on the way, and
    // can close or reset the dialog in between.
    QCoro::Task<std::optional<DteLookupResult>> getDteByInternalCode(qint64 code) override {
        ++calls;
        lastCode = code;
        // Like the wire: the answer comes on a later turn of the event loop.
        co_await QCoro::sleepFor(std::chrono::milliseconds(30));
        // The stored answer is copied out, so one setting serves repeated searches. With nothing
        // set, the empty optional goes back, which the dialog treats as a document that was not
        // found.
        co_return std::optional<DteLookupResult>(answer);
    }
    std::optional<DteLookupResult> answer;
    // Searches that got as far as the data source. It stays at 0 when the dialog refuses the code
    // by itself, which is how the search test proves that a malformed code is never sent.
    int calls = 0;
    qint64 lastCode = 0;
};

// An emission that fails in a way it does not report in its result.
class DialogsBrokenEmission : public FacturaEmissionService {
public:
    using FacturaEmissionService::FacturaEmissionService;
    // The co_return after the throw is never reached, yet it is what makes this function a
    // coroutine. Without it the exception would leave the call directly; with it the exception is
    // stored in the task and surfaces where the preview awaits the emission, the path this class
    // is meant to exercise.
    QCoro::Task<FacturaEmissionResult> emit(FacturaDraft, FacturaEmitOptions) override {
        ++calls;
        throw std::runtime_error("disco lleno");
        co_return FacturaEmissionResult{};
    }
    // Lets the test check that one send means one attempt, with no silent retry after the
    // exception.
    int calls = 0;
};

// A credit note returning one pan amasado of boleta 1, ready for the preview.
FacturaDraft dialogsCreditNoteDraft() {
    // The draft is built by hand, so the tests that use it can open the preview directly without a
    // sale, a search or the credit-note form. The receiver has its giro, address and commune
    // because a credit note is refused without them, as the form's own test shows. The reference
    // carries code 3, the one the forms write for a return.
    FacturaDraft draft;
    draft.tipoDte = 61;
    draft.rut = QStringLiteral("11111111-1");
    draft.razonSocial = QStringLiteral("Ana Pérez");
    draft.giro = QStringLiteral("Servicios de aseo");
    draft.direccion = QStringLiteral("Los Aromos 55");
    draft.comuna = QStringLiteral("Ñuñoa");
    FacturaDetalle line;
    line.nombre = QStringLiteral("Pan amasado");
    line.cantidad = DteNumber::integer(1);
    line.precio = DteNumber::integer(1261);
    draft.detalle = {line};
    FacturaReferencia ref;
    ref.tpoDocRef = QStringLiteral("39");
    ref.folioRef = 1;
    ref.codRef = 3;
    draft.referencias = {ref};
    return draft;
}

// A cheap check of both ends of the format: the header must open the bytes and the end marker must
// appear somewhere in them. A truncated document fails on the marker. The content of the pages is
// not looked at.
bool dialogsIsPdf(const QByteArray& bytes) { return bytes.startsWith("%PDF-") && bytes.contains("%%EOF"); }

// Shared ground for the dialog tests. It replaces the desktop's PDF output with a recording one
// and shortens the search delay, then offers helpers that drive a dialog to a known point. The
// helpers holding ASSERT checks return void and leave only themselves on failure, so a caller that
// cannot go on must look at HasFatalFailure() or its own assertions. A test that needs a set
// look-up answer overrides that provider before it creates the dialog.
class DocumentDialogsTest : public DteFixture {
protected:
    // The pdf member is declared further down but is already built here, since members are
    // initialised before the constructor's body runs. The test and the provider share the same
    // object, so a flag changed in the middle of a test acts on a preview that is already open.
    // The search delays go down to 80 ms to keep the picker tests short.
    DocumentDialogsTest() {
        pdf->savePath = root.file(QStringLiteral("guardado.pdf"));
        c.overrideWithValue(pdfDocumentOutputProvider, std::static_pointer_cast<PdfDocumentOutput>(pdf));
        c.overrideWithValue(searchDebounceProvider, std::make_shared<SearchDebounceTimes>(SearchDebounceTimes{80, 80}));
        window.resize(1100, 900);
    }
    // A failed assertion leaves a test early with its dialog still open. Closing such dialogs
    // here, before the window member they sit on is destroyed, keeps them from showing up in the
    // next test, where findVisible could pick up the wrong one.
    ~DocumentDialogsTest() override {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog*>(w) && w->isVisible()) w->close();
        }
    }

    // The window has to be active as well as shown, because keyboard focus in Qt belongs to the
    // active window and several tests type or check the focused widget.
    void showWindow() {
        window.show();
        QApplication::setActiveWindow(&window);
    }

    // The credit-note dialog shown, the found document's code searched and the operation chosen,
    // all through the window: the dialog is on its detail step.
    void openDetailStep(CreditNoteDialog& note, NcOperation op) {
        // The order follows the dialog's own steps: input goes through the native window, so that
        // must be exposed first; the search must have its answer before "Continuar" does anything;
        // and the operation must be chosen before the second "Continuar". A look-up that answers
        // this code has to be in place beforehand. If a check fails here, only this helper
        // returns, so callers test HasFatalFailure() right after it.
        note.show();
        ASSERT_TRUE(waitUntil([&] { return note.windowHandle() && note.windowHandle()->isExposed(); }));
        windowRetype(note.codeField(), QStringLiteral("4000000000000001"));
        windowKey(note.codeField(), Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return note.found().has_value(); }));
        windowClick(note.continueButton());
        windowClick(note.operationCard(op)->radio());
        windowClick(note.continueButton());
        ASSERT_EQ(note.step(), 2);
    }

    // The look-up by internal code answers factura 57, issued, of one line (three kilos of harina
    // unless told otherwise).
    std::shared_ptr<DialogsLookup> answerWithFactura57(
        DteReferenceDetalleDto line = {QStringLiteral("Harina"), 3, 1000, 0, 0, {}, false, "p1"},
        qint64 totalCents = 357000) {
        // The override must be made before the dialog searches. The default amounts agree with
        // each other: 3 kilos at 1000 are 3000 net, 19% tax makes 3570 pesos, and in cents that is
        // 357000. A caller that passes another line should pass a matching total too. The receiver
        // is complete, so in the credit-note form no receiver field stands in the way of a draft.
        auto lookup = std::make_shared<DialogsLookup>(c);
        c.overrideWithValue(siiGrpcDatasourceProvider, std::static_pointer_cast<SiiGrpcDatasource>(lookup));
        DteLookupResult found;
        found.dteCode = 33;
        found.folio = 57;
        found.status = QStringLiteral("issued");
        found.receptorRut = QStringLiteral("76.123.456-0");
        found.receptorRazonSocial = QStringLiteral("Comercial Santa Elena Ltda.");
        found.receptorGiro = QStringLiteral("Comercio al por mayor");
        found.receptorDireccion = QStringLiteral("Av. Santa Elena 120");
        found.receptorComuna = QStringLiteral("San Joaquín");
        found.receptorCiudad = QStringLiteral("Santiago");
        found.detalle = {std::move(line)};
        found.totalCents = totalCents;
        lookup->answer = found;
        return lookup;
    }

    // A boleta sold, signed and reported: the internal code printed on it.
    qint64 reportedBoleta() {
        // The steps depend on each other: folios are leased first, then the sale is made and
        // signed, and then the outbox reports it. The report has to come before the code is used,
        // because the search asks the server, which knows the boleta only once it was reported.
        const FolioLeaseOutcome leased = run(c.read(folioOrchestratorProvider).ensureFoliosFor(39));
        EXPECT_TRUE(leased.ok);
        // In cents: two units at 150000 are 300000, and 599000 less a discount of 59000 is 540000,
        // so the boleta totals 840000. The credit-note test expects exactly that total from the
        // search.
        const QString saleId = makeSale({{QStringLiteral("Pan amasado"), 150000, 2},
                                         {QStringLiteral("Queso mantecoso"), 599000, 1, std::nullopt, std::nullopt, 59000}});
        run(c.read(boletaEmissionServiceProvider).emitForSale(saleId));
        run(c.read(dteOutboxServiceProvider).reportPending());
        const auto row = run(db().dao<SiiDteLocalDao>().get(saleId));
        EXPECT_TRUE(row && row->reported && row->internalCode);
        // Remembered for the tests that compare the found document and the stored reference with
        // it. Each call overwrites it, so it belongs to the latest boleta.
        boletaFolio = row && row->folio ? *row->folio : 0;
        // This function returns a value, so it cannot use ASSERT checks; it records failures with
        // EXPECT and returns 0 as "no code". Callers must stop on 0 before typing it into the
        // search.
        return row && row->internalCode ? *row->internalCode : 0;
    }

    // Reads the whole table and filters here. Rows in any state are included, also pending and
    // voided ones, so a count taken from it shows duplicates whatever their status.
    QList<ManualInvoicesLocalData> documentRows(int code) {
        QList<ManualInvoicesLocalData> out;
        for (const auto& r : run(db().select(manualInvoicesLocalTable(), {}))) {
            if (r.dteCode == code) out << r;
        }
        return out;
    }

    // Sends the preview's document and waits for the answer.
    void sendPreview(FacturaPreviewDialog* preview) {
        // The wait needs the click to have moved the status to sending by the time it returns. On
        // a retry the status is still error beforehand, and if it were not changed at once, the
        // old failure would be taken for the new result. The helper accepts either outcome; the
        // caller checks for success or error. The 30 seconds allow for folios, signing and the
        // server.
        preview->sendButton()->click();
        ASSERT_TRUE(waitUntil([&] { return preview->status() != FacturaPreviewStatus::sending; }, 30000));
    }

    // Prints and saves the issued document: both come out as PDF documents.
    void printAndSave(FacturaPreviewDialog* preview, const QString& expectedName) {
        // Counted beforehand so that the check holds for a preview opened later in the same test,
        // when earlier prints are already in the list.
        const int printedBefore = int(pdf->printed.size());
        preview->printButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !preview->isPrinting(); }, 30000));
        ASSERT_EQ(pdf->printed.size(), printedBefore + 1);
        EXPECT_TRUE(dialogsIsPdf(pdf->printed.last()));
        EXPECT_TRUE(preview->printButton()->isEnabled());

        // A file left by an earlier save would make the check below pass even if this save wrote
        // nothing, so it is removed first.
        QFile::remove(pdf->savePath);
        preview->downloadButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !preview->isDownloading(); }, 30000));
        // The title is "Guardar factura" for credit notes as well; only the suggested name tells
        // the two kinds of document apart, which is why the caller passes it.
        EXPECT_EQ(pdf->asked.last(), QStringLiteral("Guardar factura|") + expectedName);
        QFile saved(pdf->savePath);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_TRUE(dialogsIsPdf(saved.readAll()));
        EXPECT_EQ(preview->snackBar()->message(), QStringLiteral("Factura descargada."));
        EXPECT_FALSE(preview->snackBar()->isError());
    }

    std::shared_ptr<DialogsPdfOutput> pdf = std::make_shared<DialogsPdfOutput>();
    QWidget window;
    // Folio of the boleta made last by reportedBoleta; 0 before the first one, or when its row has
    // no folio.
    qint64 boletaFolio = 0;
};

// Walks the same path once per kind of credit note, from the typed code to the stored row and the
// saved PDF. Each pass sells its own boleta, searches it on the server, fills in the receiver
// after seeing each refusal, and sends the preview. The flow object is held until the end of the
// pass, because it completes only when the preview is closed.
TEST_F(DocumentDialogsTest, CreditNoteForABoletaFoundByItsInternalCodeInEachKind) {
    registerTerminal();
    showWindow();

    // The reference code and the number of lines expected in the stored note. A cancellation
    // copies both lines of the boleta, the return takes one unit of one line, and a correction
    // carries a single line with its text.
    struct Case {
        NcOperation op;
        int codRef;
        int lines;
    } cases[] = {{NcOperation::anulacion, 1, 2}, {NcOperation::devolucion, 3, 1}, {NcOperation::correccion, 2, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(ncOperationTitle(k.op).toStdString());
        const bool first = k.op == NcOperation::anulacion;
        // A boleta of its own for each kind: once cancelled, nothing of a boleta is left to return.
        const qint64 code = reportedBoleta();
        ASSERT_NE(code, 0);
        // The task runs up to the point where it waits on the dialog, so the dialog can be looked
        // for straight away. The task must be kept: it is finished with run() at the end of the
        // pass, after the preview is closed.
        auto flow = openCreditNoteFlow(c, QPointer<QWidget>(&window));
        auto* dialog = findVisible<CreditNoteDialog>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->title(), QStringLiteral("Nota de Crédito"));
        EXPECT_FALSE(dialog->continueButton()->isEnabled());

        typeInto(dialog->codeField(), QString::number(code));
        pressEnter(dialog->codeField());
        // Waiting for either outcome ends the wait at once when the search fails, and the next
        // line then shows the dialog's own message instead of a bare timeout.
        ASSERT_TRUE(waitUntil([&] { return dialog->found().has_value() || dialog->searchError()->isVisible(); }));
        ASSERT_TRUE(dialog->found()) << dialog->searchError()->text().toStdString();
        EXPECT_EQ(dialog->found()->dteCode, 39);
        EXPECT_EQ(dialog->found()->folio, boletaFolio);
        EXPECT_EQ(dialog->found()->totalCents, 840000);
        EXPECT_TRUE(dialog->foundPanel()->isVisible());
        EXPECT_EQ(dialog->foundStatus()->text(), QStringLiteral("Estado: Emitido"));
        EXPECT_FALSE(dialog->statusWarning()->isVisible());
        // Once a document is found its code is locked together with the search button, so the code
        // on screen cannot drift away from the document being credited. "Buscar otro" style
        // changes go through searchAgainButton().
        EXPECT_FALSE(dialog->codeField()->isEnabled());
        EXPECT_FALSE(dialog->searchButton()->isEnabled());
        if (first) saveThemedScreenshots(dialog, QStringLiteral("credit_note_found"));

        dialog->continueButton()->click();
        EXPECT_EQ(dialog->step(), 1);
        EXPECT_FALSE(dialog->continueButton()->isEnabled());
        dialog->operationCard(k.op)->radio()->click();
        EXPECT_EQ(dialog->operation(), k.op);
        if (first) saveThemedScreenshots(dialog, QStringLiteral("credit_note_operation"));
        dialog->continueButton()->click();
        ASSERT_EQ(dialog->step(), 2);

        // A boleta has no receiver: the note says so and the RUT is asked for.
        EXPECT_TRUE(dialog->boletaNote()->isVisible());
        // Pressed with an empty receiver on purpose: the step must stay at 2 and both fields must
        // carry their message.
        dialog->continueButton()->click();
        EXPECT_EQ(dialog->step(), 2);
        EXPECT_EQ(dialog->rutField()->error(), QStringLiteral("El RUT es obligatorio"));
        EXPECT_EQ(dialog->razonSocialField()->error(), QStringLiteral("La razón social es obligatoria"));
        // Typed with points, while the preview's draft is later expected to hold "11111111-1", so
        // the form normalises the RUT on the way.
        typeInto(dialog->rutField()->edit(), QStringLiteral("11.111.111-1"));
        typeInto(dialog->razonSocialField()->edit(), QStringLiteral("Ana Pérez"));
        // A credit note names its receiver in full, which a boleta does not: the note says why and
        // the giro, address and commune are asked for before anything goes on.
        EXPECT_TRUE(dialog->boletaNote()->text().contains(QStringLiteral("giro, dirección y comuna")));
        EXPECT_TRUE(dialog->ciudadField()->isVisible());
        // RUT and name are filled in now, so what still holds the form back are the giro, address
        // and commune. Checking that no preview is visible shows that the refusal comes before a
        // draft is handed on.
        dialog->continueButton()->click();
        EXPECT_EQ(dialog->step(), 2);
        EXPECT_EQ(findVisible<FacturaPreviewDialog>(), nullptr);
        EXPECT_EQ(dialog->giroField()->error(), QStringLiteral("El giro es obligatorio en una nota de crédito"));
        EXPECT_EQ(dialog->direccionField()->error(), QStringLiteral("La dirección es obligatoria en una nota de crédito"));
        EXPECT_EQ(dialog->comunaField()->error(), QStringLiteral("La comuna es obligatoria en una nota de crédito"));
        typeInto(dialog->giroField()->edit(), QStringLiteral("Servicios de aseo"));
        typeInto(dialog->direccionField()->edit(), QStringLiteral("Los Aromos 55"));
        typeInto(dialog->comunaField()->edit(), QStringLiteral("Ñuñoa"));
        typeInto(dialog->ciudadField()->edit(), QStringLiteral("Santiago"));
        if (k.op == NcOperation::devolucion) {
            ASSERT_EQ(dialog->returnRowCount(), 2);
            // Whole quantities of the found document read as counted, not as "2.0".
            QStringList originals;
            for (const auto* label : dialog->findChildren<QLabel*>()) {
                if (label->isVisible() && label->text().startsWith(QStringLiteral("Original: "))) originals << label->text();
            }
            EXPECT_EQ(originals, (QStringList{QStringLiteral("Original: 2"), QStringLiteral("Original: 1")}));
            // With each row empty the refusal belongs to the step as a whole, so it appears in the
            // shared error text and not on one of the fields.
            dialog->continueButton()->click();
            EXPECT_EQ(dialog->detailError()->text(), QStringLiteral("Ingresa al menos una cantidad a devolver."));
            EXPECT_TRUE(dialog->detailError()->isVisible());
            // Two units were sold, so 3 is one above what can be returned and the field names the
            // limit.
            typeInto(dialog->returnField(0)->edit(), QStringLiteral("3"));
            dialog->continueButton()->click();
            EXPECT_EQ(dialog->returnField(0)->error(), QStringLiteral("Máx. 2"));
            // Pan amasado is sold by the unit: half of one is not returned.
            dialog->returnField(0)->edit()->clear();
            // 1,5 lies below the limit of 2, so the quantity on its own would pass. Only the rule
            // about whole units can refuse it, which keeps this check apart from the one before.
            // The field is cleared first because typeInto sends keys and does not replace the text
            // that is there.
            typeInto(dialog->returnField(0)->edit(), QStringLiteral("1,5"));
            dialog->continueButton()->click();
            EXPECT_EQ(dialog->step(), 2);
            EXPECT_EQ(dialog->returnField(0)->error(), QStringLiteral("Solo unidades enteras"));
            EXPECT_EQ(findVisible<FacturaPreviewDialog>(), nullptr);
            dialog->returnField(0)->edit()->clear();
            typeInto(dialog->returnField(0)->edit(), QStringLiteral("1"));
            // Looked at before "Continuar" is pressed again: typing a valid quantity is enough to
            // take the message away.
            EXPECT_EQ(dialog->returnField(0)->error(), QString());
            saveThemedScreenshots(dialog, QStringLiteral("credit_note_return"));
        } else if (k.op == NcOperation::correccion) {
            // Pressed without a text first, since a correction has nothing to say without one; the
            // message must show before the field is filled.
            dialog->continueButton()->click();
            EXPECT_TRUE(dialog->correctedError()->isVisible());
            dialog->correctedField()->setPlainText(QStringLiteral("RUT del receptor corregido"));
        } else {
            saveThemedScreenshots(dialog, QStringLiteral("credit_note_detail"));
        }
        dialog->continueButton()->click();

        auto* preview = findVisible<FacturaPreviewDialog>();
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(preview->title(), QStringLiteral("Revisar Nota de Crédito"));
        EXPECT_EQ(preview->draft().tipoDte, 61);
        EXPECT_EQ(preview->draft().rut, QStringLiteral("11111111-1"));
        // A correction changes text and no amounts, so the total is zero and the tax row is left
        // out altogether. totalsLabel returns null for a row that is not there, and the check uses
        // that.
        if (k.op == NcOperation::correccion) {
            EXPECT_EQ(preview->totalsLabel(QStringLiteral("Total"))->text(), QStringLiteral("$0"));
            EXPECT_EQ(preview->totalsLabel(QStringLiteral("IVA (19%)")), nullptr);
        }
        if (first) saveThemedScreenshots(preview, QStringLiteral("credit_note_preview"));

        sendPreview(preview);
        ASSERT_EQ(preview->status(), FacturaPreviewStatus::success) << preview->errorText().toStdString();
        ASSERT_TRUE(preview->folio());
        EXPECT_EQ(preview->successText()->text(), QStringLiteral("Nota de Crédito Electrónica folio %1 emitida y guardada.")
                                                      .arg(*preview->folio()));
        EXPECT_FALSE(preview->sendButton()->isVisible());
        EXPECT_TRUE(preview->successRow()->isVisible());
        if (first) saveThemedScreenshots(preview, QStringLiteral("credit_note_sent"));

        // Signed, stored and reported, referencing the boleta with the operation's code.
        const auto rows = documentRows(61);
        // Rows of the earlier passes are still in the table, so this pass's note is picked out by
        // the folio its preview reported.
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.folio == preview->folio(); });
        ASSERT_NE(row, rows.end());
        EXPECT_EQ(row->status, QStringLiteral("issued"));
        EXPECT_TRUE(row->reported);
        const QJsonArray refs = QJsonDocument::fromJson(row->referenciasJson.toUtf8()).array();
        ASSERT_EQ(refs.size(), 1);
        EXPECT_EQ(refs[0].toObject().value("tpo_doc_ref").toString(), QStringLiteral("39"));
        EXPECT_EQ(refs[0].toObject().value("folio_ref").toString(), QString::number(boletaFolio));
        // The code in the reference is what tells the three kinds apart in the stored document: 1
        // for the cancellation, 3 for the return, 2 for the correction.
        EXPECT_EQ(refs[0].toObject().value("cod_ref").toInt(), k.codRef);
        EXPECT_EQ(QJsonDocument::fromJson(row->detalleJson.toUtf8()).array().size(), k.lines);
        // Must be asserted, not just expected: the lines below dereference it to look inside the
        // signed XML. They show that what was typed in the form reached the signed document and
        // not only the local row.
        ASSERT_TRUE(row->dteXml);
        EXPECT_EQ(documentElementText(*row->dteXml, "GiroRecep"), QStringLiteral("Servicios de aseo"));
        EXPECT_EQ(documentElementText(*row->dteXml, "DirRecep"), QStringLiteral("Los Aromos 55"));
        EXPECT_EQ(documentElementText(*row->dteXml, "CmnaRecep"), QStringLiteral("Ñuñoa"));
        EXPECT_EQ(documentElementText(*row->dteXml, "CiudadRecep"), QStringLiteral("Santiago"));

        printAndSave(preview, QStringLiteral("nota_credito_%1.pdf").arg(*preview->folio()));
        preview->doneButton()->click();
        // Closing the preview lets the flow run to its end, and it gives back no value.
        EXPECT_EQ(run(std::move(flow)), std::nullopt);
    }
    // Three passes must leave three notes. An extra row would mean that some emission stored its
    // document twice.
    EXPECT_EQ(documentRows(61).size(), 3);
}

// Every field of the document dialogs where a quantity or a percentage is typed reads it the
// Chilean way, typed key by key through the window: the comma is the decimal mark and a point groups
// thousands ("2,500" is two and a half, "1.000" a thousand); a point that groups nothing is refused
// with what to do, and so is a fourth decimal.
TEST_F(DocumentDialogsTest, TypedNumbersReadTheChileanWayInEveryDocumentField) {
    // The quantity is large so that the greatest number typed, 1000.5, stays within what can be
    // returned and the limit never interferes. The total fits the line: 2000 at 10 are 20000 net,
    // 23800 with tax, or 2380000 cents.
    auto lookup = answerWithFactura57({QStringLiteral("Tornillo"), 2000, 10, 0, 0, {}, false, "p1"}, 2380000);
    showWindow();

    const QString point = kTypedDecimalPointMessage;
    const QString decimals = QStringLiteral("Máximo 3 decimales");
    const QString range = QStringLiteral("Entre 0 y 100");
    // Values are held in thousandths, the finest step the fields accept, so "2,5" and "2,500" both
    // stand for 2500. "1.000" is a good quantity but as a percentage it is 1000, hence the range
    // message in the last column. The empty text is refused as a quantity, while a discount may be
    // left blank. As a return it is no error either, and the loop handles that difference on its
    // own.
    const struct {
        const char* typed;
        std::optional<qint64> milli;  // none: refused or left out
        QString quantityError;        // "Cantidad" and "A devolver"
        QString pctError;             // "% Dcto."
    } cases[] = {
        {"2,5", 2500, {}, {}},
        {"2,500", 2500, {}, {}},
        {"1.000", 1'000'000, {}, range},
        {"1.000,5", 1'000'500, {}, range},
        {"1.5", std::nullopt, point, point},
        {"0,335", 335, {}, {}},
        {"1,2345", std::nullopt, decimals, decimals},
        {"12,3456", std::nullopt, decimals, decimals},
        {"", std::nullopt, QStringLiteral("Ingresa la cantidad"), {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.typed);
        const QString typed = QString::fromLatin1(k.typed);

        // "A devolver" of a credit note: empty is nothing to return.
        CreditNoteDialog note(c, kDteOrgId, &window);
        // Built anew for each text, so no message or value from the previous case can influence
        // this one. A failed step inside the helper returns only from the helper, so the test
        // stops itself on the next line.
        openDetailStep(note, NcOperation::devolucion);
        if (HasFatalFailure()) return;
        windowRetype(note.returnField(0)->edit(), typed);
        // The text must still read as typed once the key presses are done; the field neither drops
        // a character nor regroups the digits.
        EXPECT_EQ(note.returnField(0)->edit()->text(), typed);
        windowClick(note.continueButton());
        // The one place where the return field differs from "Cantidad": an empty row is no mistake
        // in itself, so the field stays without a message even though, as the branch below shows,
        // no draft comes out.
        EXPECT_EQ(note.returnField(0)->error(), typed.isEmpty() ? QString() : k.quantityError);
        // The factura's receiver arrives complete, so the typed quantity alone decides. An
        // accepted one gives a draft with the value in units, for example 2500 thousandths as 2.5;
        // a refused or empty one leaves the form open without a draft, and it is closed by hand.
        if (k.milli) {
            ASSERT_TRUE(note.draft());
            EXPECT_DOUBLE_EQ(note.draft()->detalle.at(0).cantidad.value, double(*k.milli) / 1000.0);
        } else {
            EXPECT_FALSE(note.draft());
            note.done(QDialog::Rejected);
        }

        // "Cantidad" and "% Dcto." of a manual invoice: the fields' verdicts, and the line the draft
        // gets from them.
        ManualInvoiceDialog invoice(c, kDteOrgId, &window);
        invoice.show();
        ASSERT_TRUE(waitUntil([&] { return invoice.windowHandle() && invoice.windowHandle()->isExposed(); }));
        windowRetype(invoice.lines()[0].cantidad->edit(), typed);
        windowRetype(invoice.lines()[0].descuento->edit(), typed);
        // The rest of this form is blank, so it is refused in each case. That is enough to get the
        // verdicts of the two fields, but it gives no draft to look at, so the draft is built
        // separately below from the same texts.
        windowClick(invoice.continueButton());
        EXPECT_EQ(invoice.lines()[0].cantidad->edit()->text(), typed);
        EXPECT_EQ(invoice.lines()[0].descuento->edit()->text(), typed);
        EXPECT_EQ(invoice.lines()[0].cantidad->error(), k.quantityError);
        EXPECT_EQ(invoice.lines()[0].descuento->error(), k.pctError);
        ManualInvoiceForm form;
        form.lines.push_back({QStringLiteral("Harina"), invoice.lines()[0].cantidad->edit()->text(), 1000,
                              invoice.lines()[0].descuento->edit()->text(), false});
        // Calls the builder directly with what the fields hold. It reads numbers and does not
        // repeat the form's checks: "1.000" gives a discount of 1000% here although the field
        // refuses it. Text that cannot be read becomes a quantity of 0 and no discount, so the
        // form's refusal has to come before this call.
        const FacturaDraft draft = manualInvoiceDraft(form, CustomerEntity{});
        EXPECT_DOUBLE_EQ(draft.detalle.at(0).cantidad.value, double(k.milli.value_or(0)) / 1000.0);
        EXPECT_EQ(draft.detalle.at(0).descuentoPct,
                  k.milli ? std::optional<double>(double(*k.milli) / 1000.0) : std::nullopt);
        invoice.done(QDialog::Rejected);
    }
}

// A credit note carries at most 60 lines: cancelling a document of 61 is refused with what to do
// instead, and so is a return of all 61; a return of 60 lines is prepared, the rest left for another.
TEST_F(DocumentDialogsTest, ACreditNoteOfMoreThanSixtyLinesIsRefusedAndALargeReturnGoesInParts) {
    // The look-up is filled in by hand because the case needs 61 lines, one more than a credit
    // note may carry.
    auto lookup = std::make_shared<DialogsLookup>(c);
    c.overrideWithValue(siiGrpcDatasourceProvider, std::static_pointer_cast<SiiGrpcDatasource>(lookup));
    DteLookupResult found;
    found.dteCode = 39;
    found.folio = 812;
    found.status = QStringLiteral("issued");
    // Each line is one unit at 1190 pesos with its own product id. The document is a boleta, so
    // the price already includes tax and the total is simply 61 times 119000 cents.
    for (int n = 1; n <= 61; ++n) {
        found.detalle << DteReferenceDetalleDto{QStringLiteral("Artículo %1").arg(n), 1, 1190, 0, 0, {}, false,
                                                QStringLiteral("p%1").arg(n)};
    }
    found.totalCents = 61 * 119000;
    lookup->answer = found;
    showWindow();

    CreditNoteDialog note(c, kDteOrgId, &window);
    openDetailStep(note, NcOperation::anulacion);
    if (HasFatalFailure()) return;
    // A boleta brings no receiver, so these fields are typed. With them complete, the number of
    // lines is what is left to refuse the cancellation.
    windowRetype(note.rutField()->edit(), QStringLiteral("76.123.456-0"));
    windowRetype(note.razonSocialField()->edit(), QStringLiteral("Comercial Santa Elena Ltda."));
    windowRetype(note.giroField()->edit(), QStringLiteral("Comercio al por mayor"));
    windowRetype(note.direccionField()->edit(), QStringLiteral("Av. Santa Elena 120"));
    windowRetype(note.comunaField()->edit(), QStringLiteral("San Joaquín"));
    windowClick(note.continueButton());
    const QString cancelTooMany = QStringLiteral("El documento tiene 61 líneas y una nota de crédito admite hasta 60: "
                                                 "anúlalo con Devolución, en notas de hasta 60 líneas cada una.");
    ASSERT_TRUE(waitUntil([&] { return note.anulacionError()->isVisible(); }));
    EXPECT_EQ(note.anulacionError()->text(), cancelTooMany);
    EXPECT_FALSE(note.draft());
    EXPECT_EQ(note.step(), 2);

    // The same dialog goes back one step and changes the operation. The receiver is not typed
    // again, and the draft at the end is accepted, so what was typed there survives the change.
    windowClick(note.backButton());
    windowClick(note.operationCard(NcOperation::devolucion)->radio());
    windowClick(note.continueButton());
    // One unit in each row makes a return of 61 lines, which must meet the same limit as the
    // cancellation but with advice that suits a return.
    for (int i = 0; i < 61; ++i) windowRetype(note.returnField(i)->edit(), QStringLiteral("1"));
    windowClick(note.continueButton());
    ASSERT_TRUE(waitUntil([&] { return note.detailError()->isVisible(); }));
    EXPECT_EQ(note.detailError()->text(),
              QStringLiteral("Esta nota tendría 61 líneas y una nota de crédito admite hasta 60: devuelve hasta 60 "
                             "líneas en esta nota y el resto en otra."));
    EXPECT_FALSE(note.draft());
    saveThemedScreenshots(&note, QStringLiteral("credit_note_too_many_lines"));

    // Index 60 is the 61st row. Emptying it leaves it out of the note, which brings the return to
    // exactly 60 lines, the largest number allowed.
    windowRetype(note.returnField(60)->edit(), QString());
    windowClick(note.continueButton());
    ASSERT_TRUE(note.draft());
    EXPECT_EQ(note.draft()->detalle.size(), 60u);
}

// The credit note from the keyboard alone: the code typed and Enter find the document, and the next
// Enter goes on to the operation (the code field is locked then, so the keyboard waits on "Continuar",
// not on "Cancelar"); a chosen operation goes on with Enter too.
// A credit note under review or a manual factura with a typed line is not dropped by Escape, a
// click beside, the close button or "Cancelar" without "Descartar cambios": "Seguir editando"
// keeps the form as it was, "Descartar" closes it with no draft. An untouched form closes at once.
TEST_F(DocumentDialogsTest, TypedOrChosenWorkInTheDocumentFormsIsNotDroppedWithoutAQuestion) {
    // Four states of the two forms, each left in three ways, make twelve passes with a fresh
    // dialog. A pass on an untouched form ends as soon as it closes. On a form with work in it the
    // question is first declined, to see that the work is still there, and then accepted.
    auto lookup = answerWithFactura57();
    window.resize(1366, 768);
    showWindow();
    enum class Form { creditNoteUntouched, creditNoteReview, invoiceUntouched, invoiceTyped };
    const Form forms[] = {Form::creditNoteUntouched, Form::creditNoteReview, Form::invoiceUntouched, Form::invoiceTyped};
    const LeaveBy ways[] = {LeaveBy::escape, LeaveBy::clickBeside, LeaveBy::button};
    for (const Form form : forms) {
        for (const LeaveBy way : ways) {
            SCOPED_TRACE(std::string("form ") + std::to_string(int(form)) + " left by " + leaveByName(way));
            const bool creditNote = form == Form::creditNoteUntouched || form == Form::creditNoteReview;
            // Owns the dialog through the base class the two forms share, so leaving and asking
            // can be tested once for both. It is destroyed at the end of each pass, before the
            // window that is its parent.
            std::unique_ptr<DocumentDialogFrame> dialog;
            // Typed views of the same object, not owners. One of the two is set in each pass, and
            // the null one makes the checks below skip what belongs to the other form.
            CreditNoteDialog* note = nullptr;
            ManualInvoiceDialog* invoice = nullptr;
            if (creditNote) {
                dialog.reset(note = new CreditNoteDialog(c, kDteOrgId, &window));
            } else {
                dialog.reset(invoice = new ManualInvoiceDialog(c, kDteOrgId, &window));
            }
            dialog->show();
            ASSERT_TRUE(waitUntil([&] { return dialog->windowHandle() && dialog->windowHandle()->isExposed(); }));
            QApplication::setActiveWindow(dialog.get());
            if (form == Form::creditNoteReview) {
                openDetailStep(*note, NcOperation::anulacion);
                if (HasFatalFailure()) return;
            }
            if (form == Form::invoiceTyped) windowRetype(invoice->lines()[0].nombre->edit(), QStringLiteral("Asesoría"));
            // The credit note's way out at every step is its close button; the factura's, "Cancelar".
            QWidget* button = creditNote ? static_cast<QWidget*>(dialog->closeButton()) : invoice->cancelButton();
            // Tries the way out without waiting for the dialog to close, because a form with work
            // in it answers with a question instead.
            tryToLeave(dialog.get(), way, button);
            if (form == Form::creditNoteUntouched || form == Form::invoiceUntouched) {
                ASSERT_TRUE(waitUntil([&] { return !dialog->isVisible(); })) << "an untouched form closes at once";
                EXPECT_EQ(dialog->result(), QDialog::Rejected);
                continue;
            }
            ConfirmDialog* asking = discardQuestionOf(dialog.get());
            ASSERT_NE(asking, nullptr) << "the form was dropped without a question";
            if (form == Form::creditNoteReview && way == LeaveBy::clickBeside) {
                saveThemedScreenshots(asking, QStringLiteral("credit_note_discard"));
            }
            // The question's own cancel button means "go on editing", so pressing it must remove
            // the question and nothing else.
            windowClick(asking->cancelButton());
            ASSERT_TRUE(waitUntil([&] { return !dialog->discardQuestion(); }));
            EXPECT_TRUE(dialog->isVisible()) << "Seguir editando keeps the form";
            if (note) { EXPECT_EQ(note->step(), 2); }
            if (invoice) { EXPECT_EQ(invoice->lines()[0].nombre->edit()->text(), "Asesoría"); }
            // Leaving again must bring up the question again: having declined it once does not
            // count as permission to close the next time.
            tryToLeave(dialog.get(), way, button);
            asking = discardQuestionOf(dialog.get());
            ASSERT_NE(asking, nullptr);
            windowClick(asking->confirmButton());
            ASSERT_TRUE(waitUntil([&] { return !dialog->isVisible(); }));
            EXPECT_EQ(dialog->result(), QDialog::Rejected);
            // A dropped form must not leave a draft behind, because a draft is what the next step
            // would go on to preview.
            if (note) { EXPECT_FALSE(note->draft()); }
            if (invoice) { EXPECT_FALSE(invoice->draft()); }
        }
    }
}

TEST_F(DocumentDialogsTest, CreditNoteGoesOnWithEnterOnceItsDocumentIsFound) {
    auto lookup = answerWithFactura57();
    showWindow();
    CreditNoteDialog note(c, kDteOrgId, &window);
    note.show();
    QApplication::setActiveWindow(&note);
    ASSERT_TRUE(waitUntil([&] { return note.windowHandle() && note.windowHandle()->isExposed(); }));
    windowClick(note.codeField());
    // Sent one character at a time through the window, as a keyboard would, so the field's own
    // input handling takes part. The key code is 0 because the text of the event carries the
    // digit.
    for (const QChar ch : QStringLiteral("4000000000000001")) windowKey(note.codeField(), 0, Qt::NoModifier, QString(ch));
    windowKey(note.codeField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return note.found().has_value(); }));
    // The search disables the code field, which would otherwise leave the focus to fall wherever
    // Qt moves it next. The test waits for it to land on "Continuar", since Enter acts on the
    // widget that has the focus.
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == note.continueButton(); }))
        << "the keyboard is on " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    windowKey(note.continueButton(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return note.step() == 1; })) << "Enter did nothing on the found document";
    windowClick(note.operationCard(NcOperation::anulacion)->radio());
    ASSERT_EQ(note.operation(), NcOperation::anulacion);
    // Enter is sent to the radio button that was just clicked and not to "Continuar", so this
    // covers a user who never leaves the choice.
    windowKey(note.operationCard(NcOperation::anulacion)->radio(), Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return note.step() == 2; })) << "Enter did nothing on the chosen operation";
    note.done(QDialog::Rejected);
}

// "Continuar" on a manual factura whose only refusal is on a line out of sight brings that line into
// sight, its message with it, and puts the keyboard in the refused field.
TEST_F(DocumentDialogsTest, ManualInvoiceBringsARefusedLineOutOfSightIntoView) {
    registerTerminal();
    // A window of this size is too low for the whole form once three references are added, which
    // the test needs in order to have something out of sight.
    window.resize(1366, 768);
    showWindow();
    ManualInvoiceDialog invoice(c, kDteOrgId, &window);
    invoice.show();
    QApplication::setActiveWindow(&invoice);
    ASSERT_TRUE(waitUntil([&] { return invoice.windowHandle() && invoice.windowHandle()->isExposed(); }));

    // The customer through the picker, from the keyboard.
    windowClick(invoice.customerPicker()->box()->box());
    auto* sheet = findVisible<CustomerSearchSheet>();
    ASSERT_NE(sheet, nullptr);
    typeInto(sheet->searchField(), QStringLiteral("Santa Elena"));
    // The search is delayed and then answered by the server, so both the list being shown and its
    // single row are waited for. Pressing Enter sooner could act on a list that is not filtered
    // yet.
    ASSERT_TRUE(waitUntil([&] {
        return sheet->shownBody() == SearchSheet::Body::List && sheet->model()->rowCount() == 1;
    }));
    pressEnter(sheet->searchField());
    ASSERT_TRUE(waitUntil([&] { return invoice.customer().has_value(); }));
    // The picker's sheet was the active window until now. Without activating the form again, the
    // focus checks at the end would look at the wrong window.
    QApplication::setActiveWindow(&invoice);

    // A first line filled in; a second one whose name is missing; references below them.
    windowRetype(invoice.lines()[0].nombre->edit(), QStringLiteral("Asesoría contable"));
    windowRetype(invoice.lines()[0].precio->lineEdit(), QStringLiteral("45000"));
    windowClick(invoice.addLineButton());
    ASSERT_EQ(invoice.lines().size(), 2u);
    // A price but no name: this makes the second line the refused one, while the first is
    // complete.
    windowRetype(invoice.lines()[1].precio->lineEdit(), QStringLiteral("12000"));
    // The references stand below the lines, so they add the height that makes the form scroll and
    // give the bottom of the bar something to show in place of the refused line.
    for (int i = 0; i < 3; ++i) windowClick(invoice.addReferenceButton());
    ASSERT_EQ(invoice.references().size(), 3u);
    QScrollBar* bar = invoice.scrollArea()->verticalScrollBar();
    // Checks the test's own setup. If the form fitted the window, the later check for the line
    // being in sight would pass without any scrolling.
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0; })) << "the form fits: nothing is out of sight";
    bar->setValue(bar->maximum());
    LabeledField* missing = invoice.lines()[1].nombre;
    // The second half of that setup: scrolling to the bottom must have moved the field out of
    // sight, otherwise bringing it back would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return !shownWhole(missing); })) << "the line is in sight already";

    windowClick(invoice.continueButton());
    EXPECT_EQ(missing->error(), QStringLiteral("Requerido"));
    // Waited for, since scrolling and layout may settle on a later turn of the event loop. The
    // field must show whole, so its message counts as well as its box.
    EXPECT_TRUE(waitUntil([&] { return shownWhole(missing); })) << "the refused line stays out of sight";
    EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == missing->edit(); }));
    saveThemedScreenshots(&invoice, QStringLiteral("manual_invoice_refused_line"));
    invoice.done(QDialog::Rejected);
}

TEST_F(DocumentDialogsTest, CreditNoteSearchRefusesBadCodesAndWarnsAboutADocumentNotIssued) {
    // The look-up starts without an answer, so the first well-formed search finds nothing. The
    // test sets an answer later on the same object.
    auto lookup = std::make_shared<DialogsLookup>(c);
    c.overrideWithValue(siiGrpcDatasourceProvider, std::static_pointer_cast<SiiGrpcDatasource>(lookup));
    showWindow();
    CreditNoteDialog dialog(c, kDteOrgId, &window);
    dialog.show();

    // One digit too few, a letter among sixteen characters, and nothing at all. Length alone would
    // let the second through, so the digits must be checked too.
    for (const QString& bad : {QStringLiteral("123456789012345"), QStringLiteral("12345678901234a5"), QString()}) {
        dialog.codeField()->setText(bad);
        dialog.searchButton()->click();
        EXPECT_EQ(dialog.searchError()->text(), QStringLiteral("Ingresa el código de 16 dígitos.")) << bad.toStdString();
    }
    EXPECT_EQ(lookup->calls, 0);

    dialog.codeField()->setText(QStringLiteral("4000000000000001"));
    dialog.searchButton()->click();
    // The button is disabled while a search is under way, so its coming back marks the end of one
    // that finds nothing and leaves found() empty.
    ASSERT_TRUE(waitUntil([&] { return dialog.searchButton()->isEnabled(); }));
    EXPECT_EQ(lookup->lastCode, 4000000000000001);
    EXPECT_EQ(dialog.searchError()->text(), QStringLiteral("No se encontró ningún documento con ese código."));
    EXPECT_FALSE(dialog.continueButton()->isEnabled());

    // The status is "rejected", which the dialog warns about without blocking: the steps below
    // still go on with this document. The total fits a line discount in pesos: 3 at 1000 less 300
    // are 2700 net, 3213 with tax, or 321300 cents.
    DteLookupResult rejected;
    rejected.dteCode = 33;
    rejected.folio = 57;
    rejected.status = QStringLiteral("rejected");
    rejected.receptorRut = QStringLiteral("76.123.456-0");
    rejected.receptorRazonSocial = QStringLiteral("Comercial Santa Elena Ltda.");
    rejected.receptorCiudad = QStringLiteral("Santiago");
    rejected.detalle = {DteReferenceDetalleDto{QStringLiteral("Harina"), 3, 1000, 0, 300, {}, false, "p1"}};
    rejected.totalCents = 321300;
    lookup->answer = rejected;
    // The code is still in the field after the failed search, and the same search can be repeated
    // without typing it again.
    dialog.searchButton()->click();
    ASSERT_TRUE(waitUntil([&] { return dialog.found().has_value(); }));
    EXPECT_TRUE(dialog.statusWarning()->isVisible());
    EXPECT_EQ(dialog.foundStatus()->text(), QStringLiteral("Estado: Rechazado"));
    EXPECT_EQ(dialog.rutField()->edit()->text(), QStringLiteral("76.123.456-0"));
    saveThemedScreenshots(&dialog, QStringLiteral("credit_note_not_issued"));

    // Another search forgets the rows typed for a return.
    dialog.continueButton()->click();
    dialog.selectOperation(NcOperation::devolucion);
    ASSERT_EQ(dialog.returnRowCount(), 1);
    dialog.returnField(0)->edit()->setText(QStringLiteral("2"));
    dialog.backButton()->click();
    EXPECT_EQ(dialog.step(), 0);
    // Starting over must clear the found document, the operation and the return rows together. A
    // row that stayed would offer quantities of a document that is no longer the one found.
    dialog.searchAgainButton()->click();
    EXPECT_FALSE(dialog.found().has_value());
    EXPECT_FALSE(dialog.operation().has_value());
    EXPECT_EQ(dialog.returnRowCount(), 0);
    EXPECT_TRUE(dialog.codeField()->isEnabled());
    EXPECT_TRUE(dialog.codeField()->text().isEmpty());
    dialog.codeField()->setText(QStringLiteral("4000000000000001"));
    dialog.searchButton()->click();
    ASSERT_TRUE(waitUntil([&] { return dialog.found().has_value(); }));
    // The same document is found again, so a leftover quantity of 2 would look perfectly valid
    // here. The empty field shows that the rows were built anew.
    dialog.selectOperation(NcOperation::devolucion);
    ASSERT_EQ(dialog.returnRowCount(), 1);
    EXPECT_TRUE(dialog.returnField(0)->edit()->text().isEmpty());

    // A result that arrives after the dialog closed changes nothing.
    dialog.resetSearch();
    dialog.codeField()->setText(QStringLiteral("4000000000000001"));
    dialog.searchButton()->click();
    // The look-up takes 30 ms, so the dialog is closed while the answer is still on its way. The
    // dialog object itself stays alive on the stack, which makes it possible to look at its state
    // afterwards.
    dialog.done(QDialog::Rejected);
    // The condition never comes true, so this simply keeps the event loop running for 100 ms, long
    // enough for the late answer to arrive.
    waitUntil([] { return false; }, 100);
    EXPECT_FALSE(dialog.found().has_value());
}

// At 1366x768, with a factura of many lines: the operation cards keep the theme's colours after the
// choice changes, and the step's refusals ("Ingresa al menos una cantidad a devolver.", a
// cancellation after a return) come into sight whole instead of below the scroll.
TEST_F(DocumentDialogsTest, CreditNoteCardsStayReadableAndItsRefusalsComeIntoSight) {
    auto lookup = std::make_shared<DialogsLookup>(c);
    c.overrideWithValue(siiGrpcDatasourceProvider, std::static_pointer_cast<SiiGrpcDatasource>(lookup));
    DteLookupResult factura;
    factura.dteCode = 33;
    factura.folio = 57;
    factura.status = QStringLiteral("issued");
    factura.receptorRut = QStringLiteral("76.123.456-0");
    factura.receptorRazonSocial = QStringLiteral("Comercial Santa Elena Ltda.");
    factura.receptorGiro = QStringLiteral("Comercio al por mayor");
    factura.receptorDireccion = QStringLiteral("Av. Santa Elena 120");
    factura.receptorComuna = QStringLiteral("San Joaquín");
    for (int i = 1; i <= 9; ++i) {
        factura.detalle.append(DteReferenceDetalleDto{QStringLiteral("Producto %1").arg(i), 3, 1000, 0, 0, {}, false,
                                                      QStringLiteral("p%1").arg(i)});
    }
    factura.totalCents = 2700000;
    lookup->answer = factura;
    // A return of one unit of the first line, made on this terminal.
    FacturaReferencia ref;
    ref.tpoDocRef = QStringLiteral("33");
    ref.folioRef = 57;
    ref.codRef = 3;
    FacturaDetalle returned;
    returned.nombre = QStringLiteral("Producto 1");
    returned.cantidad = DteNumber::integer(1);
    returned.precio = DteNumber::integer(1000);
    ManualInvoicesDao::Document earlier;
    earlier.id = QStringLiteral("nc-earlier");
    earlier.orgId = kDteOrgId;
    earlier.dteCode = 61;
    // Taken from the terminal and not written out, so that the row belongs to the same environment
    // the dialog works in.
    earlier.environment = currentDteTerminal(c).environment;
    earlier.detalleJson = QString::fromUtf8(facturaDetallesToJson({returned}));
    earlier.referenciasJson = QString::fromUtf8(facturaReferenciasToJson({ref}));
    earlier.detalleProductIdsJson = QString::fromUtf8(facturaProductIdsToJson({QStringLiteral("p1")}));
    // The row is only pending, neither signed nor reported, and it still has to count as a return.
    // The cancellation refused at the end of the test depends on it.
    run(db().dao<ManualInvoicesDao>().insertPending(earlier));

    window.resize(1366, 768);
    showWindow();
    CreditNoteDialog dialog(c, kDteOrgId, &window);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    typeInto(dialog.codeField(), QStringLiteral("4000000000000001"));
    pressEnter(dialog.codeField());
    ASSERT_TRUE(waitUntil([&] { return dialog.found().has_value(); }));
    dialog.continueButton()->click();
    ASSERT_EQ(dialog.step(), 1);

    // The choice changed by a click on another card.
    const ColorScheme& light = AppTheme::light().scheme;
    // The card's first label is its title. It is polished before its palette is read, because
    // styles are applied lazily and an unpolished label could still report the default colour.
    auto titleColour = [](NcOperationCard* card) {
        QLabel* title = card->findChildren<QLabel*>().value(0);
        title->ensurePolished();
        return title->palette().color(QPalette::WindowText);
    };
    // Compares the part of the widget that is really visible with its full rectangle. A widget
    // half scrolled away counts as visible to isVisible() but fails here. It waits up to two
    // seconds, as scrolling and layout may finish later.
    auto inSight = [](QWidget* w) {
        return waitUntil([w] { return w->isVisible() && w->visibleRegion().boundingRect() == w->rect(); }, 2000);
    };
    // Two choices in a row, so that the first card has to give its colours back. The click lands
    // in the middle of the card and not on the radio button, so the whole card has to respond.
    for (NcOperation op : {NcOperation::anulacion, NcOperation::devolucion}) {
        NcOperationCard* card = dialog.operationCard(op);
        ASSERT_TRUE(inSight(card));
        mouseClickAt(card, QPoint(card->width() / 2, card->height() / 2));
        ASSERT_EQ(dialog.operation(), op);
    }
    QCoreApplication::processEvents();
    for (NcOperation op : ncOperations()) {
        SCOPED_TRACE(ncOperationTitle(op).toStdString());
        NcOperationCard* card = dialog.operationCard(op);
        const bool chosen = op == NcOperation::devolucion;
        EXPECT_EQ(titleColour(card), chosen ? light.onPrimaryContainer : light.onSurface);
        if (chosen) {
            const QImage shot = card->grab().toImage();
            // The point lies six pixels from the right edge at half height, where the card's
            // background is expected and no text, so it shows the fill colour itself.
            EXPECT_EQ(shot.pixelColor(shot.width() - 6, shot.height() / 2).rgb(), light.primaryContainer.rgb());
        }
    }
    saveThemedScreenshots(&dialog, QStringLiteral("credit_note_operation_changed"));

    dialog.continueButton()->click();
    ASSERT_EQ(dialog.step(), 2);
    // Nine rows for nine lines: the unit already returned does not remove the first line from the
    // list, since three were sold.
    ASSERT_EQ(dialog.returnRowCount(), 9);
    // No quantity was typed. With nine rows the message would lie below the visible part of the
    // form, so the dialog has to scroll to it.
    dialog.continueButton()->click();
    EXPECT_EQ(dialog.detailError()->text(), QStringLiteral("Ingresa al menos una cantidad a devolver."));
    EXPECT_TRUE(inSight(dialog.detailError())) << "the return's refusal";
    saveThemedScreenshots(&dialog, QStringLiteral("credit_note_return_refused_1366"));

    dialog.backButton()->click();
    ASSERT_EQ(dialog.step(), 1);
    NcOperationCard* cancel = dialog.operationCard(NcOperation::anulacion);
    // The step as it is shown, before the click lands on it.
    ASSERT_TRUE(inSight(cancel));
    mouseClickAt(cancel, QPoint(cancel->width() / 2, cancel->height() / 2));
    dialog.continueButton()->click();
    ASSERT_EQ(dialog.step(), 2);
    dialog.continueButton()->click();
    // The earlier return of one unit means a cancellation would credit that unit twice, so the
    // operation is refused although the form itself is complete.
    EXPECT_TRUE(dialog.anulacionError()->text().startsWith(QStringLiteral("Este documento ya tiene devoluciones")));
    EXPECT_TRUE(inSight(dialog.anulacionError())) << "the cancellation's refusal";
    saveThemedScreenshots(&dialog, QStringLiteral("credit_note_cancel_refused_1366"));
    dialog.done(QDialog::Rejected);
}

TEST_F(DocumentDialogsTest, ManualFacturaWithReferencesIsPreviewedSentPrintedAndSaved) {
    registerTerminal();
    // Folios for facturas are leased up front here, so this test is about the form and the
    // preview. Leasing them on demand has a test of its own further down.
    ASSERT_TRUE(run(c.read(folioOrchestratorProvider).ensureFoliosFor(33)).ok);
    showWindow();
    auto flow = openManualInvoiceFlow(c, QPointer<QWidget>(&window));
    auto* dialog = findVisible<ManualInvoiceDialog>();
    ASSERT_NE(dialog, nullptr);
    // The cities are loaded after the dialog opens. The customer's city is later selected from
    // this list, so the list has to be there before a customer is picked.
    ASSERT_TRUE(waitUntil([&] { return dialog->cityChoice()->count() > 0; }));

    // An untouched form says everything that is missing.
    dialog->continueButton()->click();
    EXPECT_TRUE(dialog->customerError()->isVisible());
    EXPECT_EQ(dialog->rutField()->error(), QStringLiteral("El RUT es obligatorio"));
    EXPECT_EQ(dialog->razonSocialField()->error(), QStringLiteral("La razón social es obligatoria"));
    EXPECT_EQ(dialog->giroField()->error(), QStringLiteral("El giro es obligatorio para facturar"));
    ASSERT_EQ(dialog->lines().size(), 1u);
    EXPECT_EQ(dialog->lines()[0].nombre->error(), QStringLiteral("Requerido"));
    // An untouched quantity brings no error because the field starts filled in. It starts at 1:
    // the second line below never has its quantity typed and still comes to 12.000 in the preview.
    EXPECT_EQ(dialog->lines()[0].cantidad->error(), QString());
    EXPECT_EQ(dialog->lines()[0].precio->errorText(), QStringLiteral("Inválido"));
    // The form needs at least one line, so a single line offers no remove button. isHidden() is
    // asked because it tells whether the button itself was hidden, whatever its parents do.
    EXPECT_TRUE(dialog->lines()[0].remove->isHidden());

    // The customer comes from the server's list through the picker.
    dialog->customerPicker()->box()->box()->setFocus();
    pressEnter(dialog->customerPicker()->box()->box());
    auto* sheet = findVisible<CustomerSearchSheet>();
    ASSERT_NE(sheet, nullptr);
    typeInto(sheet->searchField(), QStringLiteral("Santa Elena"));
    // The title is part of the condition, so that a single row left over from an unfiltered list
    // cannot be mistaken for the answer to this search.
    ASSERT_TRUE(waitUntil([&] {
        return sheet->shownBody() == SearchSheet::Body::List && sheet->model()->rowCount() == 1 &&
               sheet->model()->rowAt(0).title == QStringLiteral("Comercial Santa Elena Ltda.");
    }));
    pressEnter(sheet->searchField());
    ASSERT_TRUE(waitUntil([&] { return dialog->customer().has_value(); }));
    EXPECT_FALSE(dialog->customerError()->isVisible());
    EXPECT_EQ(dialog->rutField()->edit()->text(), QStringLiteral("76.123.456-0"));
    EXPECT_EQ(dialog->giroField()->edit()->text(), QStringLiteral("Venta al por menor de alimentos"));
    EXPECT_EQ(dialog->cityChoice()->currentText(), QStringLiteral("Santiago"));

    // Two lines, one of them exempt, and a reference to a purchase order.
    typeInto(dialog->lines()[0].nombre->edit(), QStringLiteral("Asesoría contable"));
    // Replaced with setText and not typed, because the field already holds its starting quantity
    // and typed digits would join it.
    dialog->lines()[0].cantidad->edit()->setText(QStringLiteral("2"));
    typeInto(dialog->lines()[0].precio->lineEdit(), QStringLiteral("45000"));
    EXPECT_EQ(dialog->lines()[0].precio->text(), QStringLiteral("45.000"));
    typeInto(dialog->lines()[0].descuento->edit(), QStringLiteral("150"));
    dialog->addLineButton()->click();
    ASSERT_EQ(dialog->lines().size(), 2u);
    EXPECT_FALSE(dialog->lines()[0].remove->isHidden());
    EXPECT_FALSE(dialog->lines()[1].remove->isHidden());
    typeInto(dialog->lines()[1].nombre->edit(), QStringLiteral("Flete"));
    typeInto(dialog->lines()[1].precio->lineEdit(), QStringLiteral("12000"));
    dialog->lines()[1].exento->setChecked(true);
    dialog->addReferenceButton()->click();
    ASSERT_EQ(dialog->references().size(), 1u);
    QComboBox* tipo = dialog->references()[0].tipo;
    EXPECT_EQ(tipo->currentIndex(), -1);
    // The type is looked up by its code and not by its position, so adding or reordering types
    // does not break the test.
    tipo->setCurrentIndex(tipo->findData(QStringLiteral("801")));
    EXPECT_EQ(tipo->currentText(), QStringLiteral("(801) Orden de Compra"));
    typeInto(dialog->references()[0].folio->edit(), QStringLiteral("4521"));
    typeInto(dialog->references()[0].razon->edit(), QStringLiteral("OC de marzo"));

    // A discount above 100 % is refused before anything is prepared.
    dialog->continueButton()->click();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->lines()[0].descuento->error(), QStringLiteral("Entre 0 y 100"));
    dialog->lines()[0].descuento->edit()->setText(QStringLiteral("10"));

    // A RUT with a wrong check digit is said as it is typed, and nothing is prepared with it.
    dialog->rutField()->edit()->clear();
    // The check digit comes from the body by modulo 11. For 78612555 the digits from right to left
    // times 2, 3, 4, 5, 6, 7, 2, 3 add up to 140; the remainder is 8, and 11 minus 8 gives 3. So
    // the 4 typed here is wrong, though the RUT is well formed.
    typeInto(dialog->rutField()->edit(), QStringLiteral("78.612.555-4"));
    EXPECT_EQ(dialog->rutField()->error(), QStringLiteral("RUT inválido."));
    dialog->continueButton()->click();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(findVisible<FacturaPreviewDialog>(), nullptr);
    EXPECT_EQ(dialog->rutField()->error(), QStringLiteral("RUT inválido."));
    dialog->rutField()->edit()->clear();
    typeInto(dialog->rutField()->edit(), QStringLiteral("76.123.456-0"));
    EXPECT_EQ(dialog->rutField()->error(), QString());

    saveThemedScreenshots(dialog, QStringLiteral("manual_invoice"));
    dialog->continueButton()->click();

    auto* preview = findVisible<FacturaPreviewDialog>();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->title(), QStringLiteral("Revisar Factura"));
    EXPECT_EQ(preview->draft().ciudad, QStringLiteral("Santiago"));
    // Two at 45000 are 90000, less 10% makes 81000 taxable. The exempt line adds 12000 and takes
    // no tax. The tax is 19% of 81000, or 15390, and the three parts add up to 108390. If the
    // exempt line were taxed too, the tax row would show 17.670.
    EXPECT_EQ(preview->totalsLabel(QStringLiteral("Neto afecto"))->text(), QStringLiteral("$81.000"));
    EXPECT_EQ(preview->totalsLabel(QStringLiteral("Neto exento"))->text(), QStringLiteral("$12.000"));
    EXPECT_EQ(preview->totalsLabel(QStringLiteral("IVA (19%)"))->text(), QStringLiteral("$15.390"));
    EXPECT_EQ(preview->totalsLabel(QStringLiteral("Total"))->text(), QStringLiteral("$108.390"));
    saveThemedScreenshots(preview, QStringLiteral("factura_preview"));

    sendPreview(preview);
    ASSERT_EQ(preview->status(), FacturaPreviewStatus::success) << preview->errorText().toStdString();
    const qint64 folio = preview->folio().value_or(0);
    EXPECT_EQ(preview->successText()->text(), QStringLiteral("Factura Afecta folio %1 emitida y guardada.").arg(folio));
    const auto rows = documentRows(33);
    // One send must leave one row. The index used in the lines below depends on this check.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].status, QStringLiteral("issued"));
    EXPECT_EQ(rows[0].folio, folio);
    EXPECT_TRUE(rows[0].reported);
    // Stored without points, although the form shows and accepts them.
    EXPECT_EQ(rows[0].receptorRut, QStringLiteral("76123456-0"));
    const QJsonObject ref = QJsonDocument::fromJson(rows[0].referenciasJson.toUtf8()).array().at(0).toObject();
    EXPECT_EQ(ref.value("tpo_doc_ref").toString(), QStringLiteral("801"));
    EXPECT_EQ(ref.value("folio_ref").toString(), QStringLiteral("4521"));
    EXPECT_EQ(ref.value("razon_ref").toString(), QStringLiteral("OC de marzo"));

    printAndSave(preview, QStringLiteral("factura_%1.pdf").arg(folio));
    preview->emailButton()->click();
    EXPECT_EQ(preview->snackBar()->message(), QStringLiteral("Envío por correo próximamente"));
    // A cancelled save says nothing.
    pdf->cancel = true;
    // The save answers false, which is neither success nor failure. The message from the e-mail
    // button is still there afterwards, and that shows that no new one replaced it.
    preview->downloadButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !preview->isDownloading(); }, 30000));
    EXPECT_EQ(preview->snackBar()->message(), QStringLiteral("Envío por correo próximamente"));
    // No printing system, a folder that refuses the file: the dialog says so and stays usable.
    pdf->cancel = false;
    pdf->printFailure = QStringLiteral("No hay sistema de impresión disponible.");
    pdf->saveFailure = QStringLiteral("No se pudo guardar el archivo.");
    struct Failure {
        QPushButton* button;
        QString message;
    } failures[] = {
        // The PDF was made: only its way out failed, and that is what is said.
        {preview->printButton(), QStringLiteral("No hay sistema de impresión disponible.")},
        {preview->downloadButton(), QStringLiteral("No se pudo guardar el archivo.")},
    };
    for (const Failure& f : failures) {
        f.button->click();
        // Both flags are waited for because the loop serves the print and the save button alike;
        // the one that was not pressed is already false.
        ASSERT_TRUE(waitUntil([&] { return !preview->isPrinting() && !preview->isDownloading(); }, 30000));
        EXPECT_EQ(preview->snackBar()->message(), f.message);
        EXPECT_TRUE(preview->snackBar()->isError());
        EXPECT_TRUE(f.button->isEnabled());
    }
    // The failures stay set on the shared output until they are cleared here.
    pdf->printFailure.reset();
    pdf->saveFailure.reset();
    // A narrow dialog puts the four actions on two rows.
    window.resize(460, 800);
    QApplication::processEvents();
    // The layout follows the new width on a later turn of the event loop, so the second row of
    // buttons is waited for.
    ASSERT_TRUE(waitUntil([&] { return preview->successRow()->rowCount() >= 2; }, 2000));
    saveThemedScreenshots(preview, QStringLiteral("factura_sent_narrow"));
    window.resize(1100, 900);
    preview->doneButton()->click();
    EXPECT_EQ(run(std::move(flow)), std::nullopt);
}

TEST_F(DocumentDialogsTest, RetryAfterAFailureSignsTheSameDocumentRow) {
    registerTerminal();
    showWindow();
    // Kept so that it can be put back later. Emptying it is how the test makes signing fail
    // without touching the server or the signer.
    const QString sealed = run(db().dao<SiiEmisorConfigDao>().get(kDteOrgId))->certMaterialEnc;
    // Only the fields set on this object are written. The other settings of the row stay in place,
    // as the retry shows: it succeeds after the certificate material alone is put back.
    SiiEmisorConfigCompanion blank{.orgId = kDteOrgId};
    blank.certMaterialEnc = QString();
    blank.updatedAt = QDateTime::currentDateTime();
    run(db().dao<SiiEmisorConfigDao>().upsert(blank));

    FacturaDraft draft = dialogsCreditNoteDraft();

    auto flow = showFacturaPreviewModal(c, &window, draft);
    auto* preview = findVisible<FacturaPreviewDialog>();
    ASSERT_NE(preview, nullptr);
    sendPreview(preview);
    ASSERT_EQ(preview->status(), FacturaPreviewStatus::error);
    EXPECT_EQ(preview->errorPanelText()->text(), QStringLiteral("configuración SII incompleta (emisor o certificado)."));
    EXPECT_EQ(preview->sendButton()->text(), QStringLiteral("Reintentar"));
    EXPECT_TRUE(preview->closeButton()->isEnabled());
    saveThemedScreenshots(preview, QStringLiteral("factura_preview_error"));
    // The failed attempt has already stored its row. Its id is noted so that the retry can be
    // recognised as the same document.
    ASSERT_EQ(documentRows(61).size(), 1);
    const QString rowId = documentRows(61).first().id;

    SiiEmisorConfigCompanion restored{.orgId = kDteOrgId};
    restored.certMaterialEnc = sealed;
    restored.updatedAt = QDateTime::currentDateTime();
    run(db().dao<SiiEmisorConfigDao>().upsert(restored));
    // The same preview is sent again, without closing it. A new preview would start a new
    // document, and the point is that this one goes on with its row.
    sendPreview(preview);
    ASSERT_EQ(preview->status(), FacturaPreviewStatus::success) << preview->errorText().toStdString();
    const auto rows = documentRows(61);
    // Still one row, with the same id and now issued. A second row would leave the failed one
    // pending and open to being signed later as a duplicate.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].id, rowId);
    EXPECT_EQ(rows[0].status, QStringLiteral("issued"));
    preview->doneButton()->click();
    run(std::move(flow));
}

// A manual factura on a terminal that has never made one, online: its folios are fetched on demand
// as a credit note's are, and it is issued. "Cancelar" after a failed attempt gives the document up:
// nothing is left pending for the outbox to sign later behind the cashier's back.
TEST_F(DocumentDialogsTest, AManualFacturaOnAFreshTerminalGetsItsFoliosAndCancelLeavesNothingPending) {
    registerTerminal();
    showWindow();
    // Confirms the starting point: no folios for facturas on this terminal, so the ones used below
    // must have been fetched during the send.
    ASSERT_EQ(run(db().dao<SiiFolioDao>().blocksWithFoliosCount(33, QStringLiteral("production"))), 0);
    FacturaDraft draft = manualFacturaDraft(QStringLiteral("Asesoría contable"), 45000, 2,
                                            QStringLiteral("Comercial Santa Elena Ltda."),
                                            QStringLiteral("Venta al por menor de alimentos"));

    auto flow = showFacturaPreviewModal(c, &window, draft);
    auto* preview = findVisible<FacturaPreviewDialog>();
    ASSERT_NE(preview, nullptr);
    windowClick(preview->sendButton());
    ASSERT_TRUE(waitUntil([&] { return preview->status() != FacturaPreviewStatus::sending; }, 30000));
    ASSERT_EQ(preview->status(), FacturaPreviewStatus::success) << preview->errorText().toStdString();
    ASSERT_TRUE(preview->folio());
    // Read after the send. The issued folio is compared with the start of the lease to show that
    // it comes from the block just fetched.
    const auto block = run(db().dao<SiiFolioDao>().activeLease(33, QStringLiteral("production")));
    ASSERT_TRUE(block);
    EXPECT_GE(*preview->folio(), block->leaseStart);
    EXPECT_TRUE(documentRows(33).first().reported);
    // The first preview must be closed and its flow finished before the second opens, otherwise
    // findVisible could return the old one.
    windowClick(preview->doneButton());
    run(std::move(flow));

    // A failed attempt, then "Cancelar": the row is given up, and stays so when the signing
    // material is back and the outbox runs.
    const QString sealed = run(db().dao<SiiEmisorConfigDao>().get(kDteOrgId))->certMaterialEnc;
    SiiEmisorConfigCompanion blank{.orgId = kDteOrgId};
    blank.certMaterialEnc = QString();
    blank.updatedAt = QDateTime::currentDateTime();
    run(db().dao<SiiEmisorConfigDao>().upsert(blank));
    // Another line name makes this a document of its own, separate from the one already issued.
    draft.detalle[0].nombre = QStringLiteral("Capacitación");
    auto failing = showFacturaPreviewModal(c, &window, draft);
    preview = findVisible<FacturaPreviewDialog>();
    ASSERT_NE(preview, nullptr);
    windowClick(preview->sendButton());
    ASSERT_TRUE(waitUntil([&] { return preview->status() != FacturaPreviewStatus::sending; }, 30000));
    ASSERT_EQ(preview->status(), FacturaPreviewStatus::error);
    ASSERT_TRUE(preview->documentId());
    // Copied before the dialog is cancelled, because the preview may no longer exist once its flow
    // has ended.
    const QString given = *preview->documentId();
    windowClick(preview->cancelButton());
    run(std::move(failing));
    // Giving up the row may finish after the dialog has closed, so the database is asked
    // repeatedly until the status is "voided".
    ASSERT_TRUE(waitUntil([&] {
        const auto row = run(db().dao<ManualInvoicesDao>().getById(given));
        return row && row->status == QStringLiteral("voided");
    }));
    SiiEmisorConfigCompanion restored{.orgId = kDteOrgId};
    restored.certMaterialEnc = sealed;
    restored.updatedAt = QDateTime::currentDateTime();
    run(db().dao<SiiEmisorConfigDao>().upsert(restored));
    // With the certificate material back, nothing but the voided status keeps the outbox from
    // signing this row. That is why the material is restored before the outbox runs: with it
    // missing, the check would pass for the wrong reason.
    run(c.read(dteOutboxServiceProvider).signPending());
    const auto row = run(db().dao<ManualInvoicesDao>().getById(given));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, QStringLiteral("voided"));
    EXPECT_FALSE(row->dteXml);
    EXPECT_TRUE(run(db().dao<ManualInvoicesDao>().pending()).isEmpty());
}

// "Imprimir" on a machine without printers does not claim the PDF failed: it offers the document
// as a ticket on the terminal's receipt printer, or, without one, says to save the PDF.
TEST_F(DocumentDialogsTest, WithoutInstalledPrintersTheTerminalsPrinterIsOffered) {
    registerTerminal();
    window.resize(1366, 768);
    showWindow();
    // Set before the preview is opened, though it takes effect only when a print is asked for: the
    // output then throws instead of keeping the PDF.
    pdf->noPrinters = true;
    FacturaDraft draft = dialogsCreditNoteDraft();
    draft.montoBruto = true;

    auto flow = showFacturaPreviewModal(c, &window, draft);
    auto* preview = findVisible<FacturaPreviewDialog>();
    ASSERT_NE(preview, nullptr);
    sendPreview(preview);
    ASSERT_EQ(preview->status(), FacturaPreviewStatus::success) << preview->errorText().toStdString();
    const qint64 folio = preview->folio().value_or(0);

    // No receipt printer either: save the PDF instead.
    run(c.read(selectedPrinterDatasourceProvider).clear());
    mouseClickAt(preview->printButton(), preview->printButton()->rect().center());
    ASSERT_TRUE(waitUntil([&] { return !preview->isPrinting(); }, 30000));
    EXPECT_EQ(preview->snackBar()->message(),
              QStringLiteral("Este equipo no tiene impresoras instaladas y el terminal no tiene impresora de tickets: "
                             "usa «Descargar» para guardar el PDF."));
    EXPECT_FALSE(preview->snackBar()->message().contains(QStringLiteral("PDF:")));
    // A short look of 100 ms is enough to show that no question came up: with no receipt printer
    // there is nothing to offer.
    EXPECT_EQ(findVisible<ConfirmDialog>(nullptr, 100), nullptr);

    // The terminal's printer: asked first, then the credit note comes out on it.
    LoopbackTicketPrinter printer;
    PrinterDevice device;
    device.name = QStringLiteral("Caja");
    device.address = QStringLiteral("127.0.0.1");
    device.port = printer.port();
    // Saved while the preview is open. The next click must offer this printer, so the selection is
    // read at the time of printing and not when the preview was created.
    run(c.read(selectedPrinterDatasourceProvider).save(device));
    mouseClickAt(preview->printButton(), preview->printButton()->rect().center());
    auto* ask = findVisible<ConfirmDialog>();
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->messageText(), QStringLiteral("Este equipo no tiene impresoras instaladas para el PDF. ¿Imprimir la "
                                                 "nota de crédito como ticket en Caja?"));
    EXPECT_EQ(ask->confirmButton()->text(), QStringLiteral("Imprimir ticket"));
    saveThemedScreenshots(ask, QStringLiteral("credit_note_print_on_terminal"));
    mouseClickAt(ask->confirmButton(), ask->confirmButton()->rect().center());
    ASSERT_TRUE(waitUntil([&] { return !preview->isPrinting(); }, 30000));
    EXPECT_EQ(preview->snackBar()->message(), QStringLiteral("Nota de crédito enviada a la impresora del terminal."));
    EXPECT_FALSE(preview->snackBar()->isError());
    // The message on screen says that the ticket was sent; the loopback printer may finish
    // receiving it a little later, so its arrival is waited for separately.
    ASSERT_TRUE(waitUntil([&] { return printer.tickets.size() == 1; }, 5000));
    EXPECT_TRUE(printer.text(0).contains(QStringLiteral("NOTA DE CREDITO ELECTRONICA"))) << printer.text(0).toStdString();
    EXPECT_TRUE(printer.text(0).contains(QStringLiteral("Nro. %1").arg(folio)));
    // The transferable copy belongs to other documents, so a credit note's ticket must not carry
    // that mark.
    EXPECT_FALSE(printer.text(0).contains(QStringLiteral("CEDIBLE")));
    // The PDF output refused before it kept anything, so the note went out as a ticket only and
    // was not printed twice.
    EXPECT_TRUE(pdf->printed.isEmpty());
    preview->doneButton()->click();
    run(std::move(flow));
}

TEST_F(DocumentDialogsTest, AFailureThatEscapesTheEmissionEndsInTheErrorState) {
    // Put in place before the preview is created. The emission throws instead of returning a
    // result with an error, and without handling in the preview the status would stay at sending
    // with its buttons locked.
    auto broken = std::make_shared<DialogsBrokenEmission>(c);
    c.overrideWithValue(facturaEmissionServiceProvider, std::static_pointer_cast<FacturaEmissionService>(broken));
    showWindow();
    FacturaDraft draft;
    draft.rut = QStringLiteral("76123456-0");
    draft.razonSocial = QStringLiteral("Comercial Santa Elena Ltda.");
    draft.giro = QStringLiteral("Venta al por menor de alimentos");
    FacturaDetalle line;
    line.nombre = QStringLiteral("Harina");
    line.precio = DteNumber::integer(1000);
    draft.detalle = {line};
    // Created directly, not through the flow, so send() and print() can be called on it without
    // going through the buttons.
    FacturaPreviewDialog preview(c, draft, &window);
    preview.show();
    preview.send();
    ASSERT_TRUE(waitUntil([&] { return preview.status() != FacturaPreviewStatus::sending; }));
    EXPECT_EQ(preview.status(), FacturaPreviewStatus::error);
    // The text of the exception reaches the user, which shows that it was caught and not replaced
    // by a general message.
    EXPECT_TRUE(preview.errorPanelText()->text().contains(QStringLiteral("disco lleno")));
    EXPECT_TRUE(preview.closeButton()->isEnabled());
    EXPECT_TRUE(preview.cancelButton()->isEnabled());
    EXPECT_EQ(broken->calls, 1);
    // Printing needs an issued document.
    preview.print();
    EXPECT_FALSE(preview.isPrinting());
    EXPECT_FALSE(preview.printButton()->isVisible());
}

// The preview's "Imprimir" reaches the desktop output, which asks through the program's own dialog
// over the window (the system's default printer chosen, whole buttons); a dismissed dialog prints
// nothing, and without printers it says so before any dialog.
TEST(DesktopPrintOutput, AsksThroughTheProgramsOwnDialogOrSaysThereIsNoPrinter) {
    QWidget window;
    window.resize(1280, 768);
    window.show();
    QApplication::setActiveWindow(&window);

    // The list of printers comes from a function passed in, so the test does not depend on what is
    // installed on the machine that runs it.
    DesktopPdfDocumentOutput none([] { return InstalledPrinters{}; });
    try {
        // The failure is stored in the task and thrown again by run(). Reaching the next line
        // means that nothing was thrown, and that is recorded as a failure.
        run(none.printPdf(QByteArray("%PDF-1.4"), QStringLiteral("Document")));
        ADD_FAILURE() << "printed without a printer";
    } catch (const PrinterException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("No hay impresoras instaladas en este equipo."));
    }
    EXPECT_EQ(findVisible<PrinterChoiceDialog>(nullptr, 100), nullptr);

    // The default is the second printer of the list, so a dialog that merely chose the first one
    // would be caught by the check on its choice.
    DesktopPdfDocumentOutput two([] {
        return InstalledPrinters{{QStringLiteral("Oficina"), QStringLiteral("Bodega")}, QStringLiteral("Bodega")};
    });
    // The task runs until it waits on the dialog, so the dialog is already there to be inspected.
    // The task is kept and finished at the end.
    auto printing = two.printPdf(QByteArray("%PDF-1.4"), QStringLiteral("Document"));
    PrinterChoiceDialog* dialog = findVisible<PrinterChoiceDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->choice(), (PrinterChoice{QStringLiteral("Bodega"), 1}));
    EXPECT_EQ(dialog->printerBox()->count(), 2);
    // Over the program's window with its scrim, the panel framed inside it.
    EXPECT_EQ(dialog->geometry(), QRect(window.mapToGlobal(QPoint(0, 0)), window.size()));
    QCoreApplication::processEvents();
    for (QPushButton* b : {dialog->cancelButton(), dialog->printButton()}) {
        SCOPED_TRACE(b->text().toStdString());
        // Two different ways for a button to be cut: squeezed narrower than its text needs, or
        // partly covered by the edge of the panel.
        EXPECT_GE(b->width(), b->sizeHint().width());
        EXPECT_EQ(b->visibleRegion().boundingRect(), b->rect());
    }
    saveThemedScreenshots(dialog, QStringLiteral("printer_choice"));
    dialog->cancelButton()->click();
    // Dismissing the dialog must let the task end normally. An exception here would fail the test,
    // so cancelling does not count as a printing error.
    run(std::move(printing));
}

}  // namespace
}  // namespace palvenor::test
