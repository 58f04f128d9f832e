/*
 * Builds the review of a prepared draft and drives it from sending to printing or saving. The
 * buttons call short methods that check the state, set a flag, redraw through refresh() and start
 * a detached static coroutine; that coroutine writes its outcome back to the dialog and redraws
 * again. The status goes from idle to sending and then to success or error, and from error a retry
 * goes back to sending. Printing and downloading need the XML that a successful send stores.
 * Closing raises m_closed, which the coroutines test beside their QPointer before they touch the
 * dialog after a wait.
 */
#include "features/sii/presentation/factura_preview_dialog.h"

#include "core/async/tasks.h"
#include "core/diagnostics/app_logger.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/utils/address_text.h"
#include "core/utils/price_formatter.h"
#include "core/utils/rut.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/sii/data/services/dte_terminal.h"
#include "features/sii/data/services/factura_emission_service.h"
#include "features/sii/data/services/folio_orchestrator.h"
#include "hardware/printer/services/document_print_services.h"
#include "hardware/printer/printer_device.h"
#include "hardware/printer/services/print_outcome.h"
#include "hardware/printer/services/sale_print_services.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace palvenor {

namespace {

const QString kFacturaPreviewNoPrinterAtAll =
    QStringLiteral("Este equipo no tiene impresoras instaladas y el terminal no tiene impresora de tickets: usa "
                   "«Descargar» para guardar el PDF.");

QLabel* previewText(const QString& text, QWidget* parent, const char* role = nullptr) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    if (role) label->setProperty("pvRole", QString::fromLatin1(role));
    return label;
}

// Rethrows the stored exception so the catch clauses can sort it by type. A std::exception adds
// its what() text, read as UTF-8; anything else gives the general sentence alone.
QString previewFailureText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QStringLiteral("No se pudo emitir el documento: ") + QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("No se pudo emitir el documento.");
    }
}

}  // namespace

FacturaPreviewDialog::FacturaPreviewDialog(Container& container, FacturaDraft draft, QWidget* parent)
    : DocumentDialogFrame(parent, 560,
                          draft.tipoDte == 61 ? QStringLiteral("Revisar Nota de Crédito")
                                              : QStringLiteral("Revisar Factura"),
                          facturaKindLabel(draft.tipoDte)),
      m_container(container),
      m_draft(std::move(draft)) {
    setObjectName(QStringLiteral("facturaPreviewDialog"));
    // Has to come before refresh(), which uses the error and success panels created here without
    // testing them for null.
    buildBody();

    m_cancel = new QPushButton(QStringLiteral("Cancelar"), this);
    m_cancel->setProperty("variant", QStringLiteral("text"));
    // A QPushButton inside a QDialog is auto-default unless told otherwise, and Enter could then
    // press it.
    m_cancel->setAutoDefault(false);
    m_send = new DocumentBusyButton(QStringLiteral("Enviar"), QStringLiteral("send"), this);
    m_successRow = new DocumentWrapRow(this);
    m_email = new QPushButton(QStringLiteral("Enviar por correo"));
    m_email->setProperty("variant", QStringLiteral("text"));
    m_email->setAutoDefault(false);
    m_download = new DocumentBusyButton(QStringLiteral("Descargar"), QStringLiteral("download"));
    m_download->setProperty("variant", QStringLiteral("outlined"));
    m_print = new DocumentBusyButton(QStringLiteral("Imprimir"), QStringLiteral("print"));
    m_print->setProperty("variant", QStringLiteral("outlined"));
    m_done = new QPushButton(QStringLiteral("Cerrar"));
    m_done->setAutoDefault(false);
    for (QWidget* b : QList<QWidget*>{m_email, m_download, m_print, m_done}) m_successRow->addButton(b);
    footer()->addStretch(1);
    footer()->addWidget(m_cancel);
    footer()->addWidget(m_send);
    // Cancel and send are hidden after a success, and a hidden widget takes no room in the layout.
    // The row then shares the spare width with the leading stretch 100 to 1, so it gets nearly all
    // of it; before that the row is hidden and the stretch pushes the two buttons to the right.
    footer()->addWidget(m_successRow, 100);
    connect(m_cancel, &QPushButton::clicked, this, &FacturaPreviewDialog::reject);
    connect(m_send, &QPushButton::clicked, this, &FacturaPreviewDialog::send);
    connect(m_email, &QPushButton::clicked, this, &FacturaPreviewDialog::emailPlaceholder);
    connect(m_download, &QPushButton::clicked, this, &FacturaPreviewDialog::download);
    connect(m_print, &QPushButton::clicked, this, &FacturaPreviewDialog::print);
    connect(m_done, &QPushButton::clicked, this, &FacturaPreviewDialog::accept);
    m_snack = new SnackBar(panel());
    // Brings the widgets in line with the idle state; until then the success row and both panels
    // have not been hidden.
    refresh();
}

// Runs once, from the constructor. The draft does not change afterwards, so the receiver, the
// lines and the totals are never rebuilt; refresh() only alters the two panels at the end.
void FacturaPreviewDialog::buildBody() {
    QWidget* host = body()->parentWidget();
    const FacturaDraft& d = m_draft;

    body()->addWidget(documentSectionHeading(QStringLiteral("Receptor"), host));
    auto* name = previewText(d.razonSocial, host);
    name->setFont(AppTextStyles::productName().font());
    body()->addWidget(name);
    body()->addWidget(previewText(formatRut(d.rut), host, "muted"));
    if (!d.giro.isEmpty()) body()->addWidget(previewText(d.giro, host, "muted"));
    // The address row is left out when joining the three parts gives an empty text, so no blank
    // line appears.
    if (const QString place = joinAddress({d.direccion, d.comuna, d.ciudad}); !place.isEmpty()) {
        body()->addWidget(previewText(place, host, "muted"));
    }

    body()->addSpacing(6);
    body()->addWidget(documentSectionHeading(QStringLiteral("Detalle"), host));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(0, 1);
    int r = 0;
    // Tabular digits share one width, which keeps the right-aligned figures lined up from row to
    // row.
    const QFont figures = AppTextStyles::productSub().tabular().font();
    for (const FacturaDetalle& line : d.detalle) {
        auto* lineName = previewText(line.nombre + (line.exento ? QStringLiteral(" (exento)") : QString()), host);
        auto* qty = new QLabel(previewQuantityText(line), host);
        auto* price = new QLabel(previewUnitPriceText(line), host);
        // An amount beyond what a document carries is never shown cut to the limit.
        auto* amount = new QLabel(m_rangeError ? QStringLiteral("—") : previewAmountText(line), host);
        qty->setProperty("pvRole", QStringLiteral("muted"));
        price->setProperty("pvRole", QStringLiteral("muted"));
        for (QLabel* l : {qty, price, amount}) {
            l->setFont(figures);
            l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        }
        grid->addWidget(lineName, r, 0);
        grid->addWidget(qty, r, 1);
        grid->addWidget(price, r, 2);
        grid->addWidget(amount, r, 3);
        ++r;
    }
    body()->addLayout(grid);

    auto* divider = new QFrame(host);
    divider->setFrameShape(QFrame::HLine);
    divider->setProperty("pvRole", QStringLiteral("divider"));
    body()->addWidget(divider);

    const FacturaPreviewTotals totals = facturaPreviewTotals(d);
    auto* totalsGrid = new QGridLayout;
    totalsGrid->setColumnStretch(0, 1);
    totalsGrid->setHorizontalSpacing(16);
    int t = 0;
    // Adds one row and also records its value label under the caption, which is where
    // totalsLabel() finds it. The row counter is captured by reference, so rows that are left out
    // leave no gap: with 10000 taxable, 0 exempt, 1900 IVA and 11900 in total, the rows are 0, 1
    // and 2.
    const auto addTotal = [&](const QString& caption, qint64 pesos, bool strong) {
        auto* c = new QLabel(caption, host);
        auto* v = new QLabel(QStringLiteral("$") + formatThousands(pesos), host);
        c->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        if (strong) {
            c->setFont(AppTextStyles::productName().font());
            v->setFont(AppTextStyles::price().tabular().font());
        } else {
            c->setProperty("pvRole", QStringLiteral("muted"));
            v->setFont(figures);
        }
        totalsGrid->addWidget(c, t, 0);
        totalsGrid->addWidget(v, t, 1);
        m_totals.append({caption, v});
        ++t;
    };
    // A draft that was refused shows the reason in place of the sums, and m_totals stays empty.
    if (m_rangeError) {
        body()->addWidget(previewText(*m_rangeError, host, "error"));
    } else {
        if (totals.netoAfecto > 0) addTotal(QStringLiteral("Neto afecto"), totals.netoAfecto, false);
        if (totals.netoExento > 0) addTotal(QStringLiteral("Neto exento"), totals.netoExento, false);
        if (totals.iva > 0) addTotal(QStringLiteral("IVA (19%)"), totals.iva, false);
        // Added without a test, unlike the rows above, so a total of zero is still shown.
        addTotal(QStringLiteral("Total"), totals.total, true);
    }
    body()->addLayout(totalsGrid);

    body()->addSpacing(4);
    body()->addWidget(previewText(QStringLiteral("Forma de pago: ") + fmaPagoLabel(d.fmaPago), host));
    auto* estimate =
        previewText(QStringLiteral("Los montos son una estimación; el total definitivo lo calcula el motor de firma."),
                    host, "muted");
    QFont italic = estimate->font();
    italic.setItalic(true);
    estimate->setFont(italic);
    body()->addWidget(estimate);

    // Both result panels are created up front, and refresh() decides which one is visible and what
    // it says.
    m_errorPanel = new DocumentTonePanel(DocumentTonePanel::Tone::error, host);
    auto* errorRow = new QHBoxLayout(m_errorPanel);
    errorRow->setContentsMargins(14, 10, 14, 10);
    m_errorText = previewText(QString(), m_errorPanel);
    errorRow->addWidget(m_errorText);
    body()->addWidget(m_errorPanel);

    m_successPanel = new DocumentTonePanel(DocumentTonePanel::Tone::success, host);
    auto* successRow = new QHBoxLayout(m_successPanel);
    successRow->setContentsMargins(14, 10, 14, 10);
    successRow->setSpacing(10);
    auto* check = new QLabel(m_successPanel);
    setMaterialIcon(check, QStringLiteral("check_circle"), widgetTheme(this).scheme.onPrimaryContainer, 22);
    check->setFixedSize(22, 22);
    successRow->addWidget(check, 0, Qt::AlignTop);
    m_successText = previewText(QString(), m_successPanel);
    successRow->addWidget(m_successText, 1);
    body()->addWidget(m_successPanel);
    body()->addStretch(1);
}

// Matches the caption exactly and answers null for a row that was not added, such as "Neto exento"
// when that amount is zero. Callers have to test the result.
QLabel* FacturaPreviewDialog::totalsLabel(const QString& caption) const {
    for (const auto& [c, label] : m_totals) {
        if (c == caption) return label;
    }
    return nullptr;
}

// Derives the look of the buttons and panels from m_status, m_downloading, m_printing and the
// stored results. Call it after changing any of them, since nothing else updates these widgets.
void FacturaPreviewDialog::refresh() {
    const bool success = m_status == FacturaPreviewStatus::success;
    const bool sending = m_status == FacturaPreviewStatus::sending;
    // If the dialog closed while sending, runSend() would stop before storing the document id, and
    // done() would have nothing to void.
    setClosable(!sending);
    m_cancel->setVisible(!success);
    m_cancel->setEnabled(!sending);
    m_send->setVisible(!success);
    m_send->setText(sending                                       ? QStringLiteral("Enviando…")
                    : m_status == FacturaPreviewStatus::error ? QStringLiteral("Reintentar")
                                                              : QStringLiteral("Enviar"));
    m_send->setBusy(sending);
    // Only a refused draft disables the button here; a second click during sending is turned away
    // by send() itself.
    m_send->setEnabled(!m_rangeError);
    m_successRow->setVisible(success);
    m_download->setBusy(m_downloading);
    m_print->setBusy(m_printing);

    m_errorPanel->setVisible(m_status == FacturaPreviewStatus::error);
    // An emission can fail without giving a reason, which leaves m_error empty, so a general text
    // stands in.
    m_errorText->setText(m_error.isEmpty() ? QStringLiteral("Error desconocido al firmar.") : m_error);
    m_successPanel->setVisible(success);
    if (success) {
        m_successText->setText(facturaKindLabel(m_draft.tipoDte) + QStringLiteral(" folio ") +
                               QString::number(m_folio.value_or(0)) + QStringLiteral(" emitida y guardada."));
    }
    // Showing or hiding a panel changes the height of the content.
    fitToContent();
}

void FacturaPreviewDialog::send() {
    // The method is public, so the disabled button alone does not keep a refused draft from being
    // sent.
    if (m_rangeError) return;
    // Only idle and error pass. A click during sending would start a second emission, and one
    // after success would issue the document again.
    if (m_status == FacturaPreviewStatus::sending || m_status == FacturaPreviewStatus::success || m_closed) return;
    m_status = FacturaPreviewStatus::sending;
    m_error.clear();
    refresh();
    // The coroutine gets its own copies of the draft and the document id. The id is empty on the
    // first attempt and set on a retry once an earlier attempt has returned one.
    startDetached(runSend(QPointer<FacturaPreviewDialog>(this), &m_container, m_draft, m_documentId));
}

// Static, so no bare this pointer is held over the wait: self turns null if the dialog is
// destroyed. The container is a plain pointer and must outlive the task.
QCoro::Task<void> FacturaPreviewDialog::runSend(QPointer<FacturaPreviewDialog> self, Container* container,
                                                FacturaDraft draft, std::optional<QString> documentId) {
    FacturaEmissionResult result;
    std::optional<QString> failure;
    try {
        FacturaEmitOptions options;
        options.documentId = documentId;  // a retry signs the row of the first attempt again
        auto emission = container->read(facturaEmissionServiceProvider).emit(draft, options);
        result = co_await emission;
    } catch (...) {
        // The dialog must never stay in "sending" with its close controls off.
        const std::exception_ptr error = std::current_exception();
        failure = previewFailureText(error);
        dtePrint(QStringLiteral("### FacturaPreviewDialog: ") + *failure);
    }
    if (!self || self->m_closed) co_return;
    // Stored before the outcome is looked at, because a failed attempt can also carry an id, and
    // both the retry and the voiding in done() need it. After an exception the result is still the
    // empty one, so an id from an earlier attempt is kept.
    if (result.documentId) self->m_documentId = result.documentId;
    if (!failure && result.ok) {
        self->m_status = FacturaPreviewStatus::success;
        self->m_folio = result.folio;
        self->m_xml = result.dteXml;
        // Detached, so the success panel does not wait for it. It is given the container and the
        // document type, nothing that belongs to the dialog.
        startDetached(container->read(folioOrchestratorProvider).maybeRecharge(draft.tipoDte));
    } else {
        self->m_status = FacturaPreviewStatus::error;
        // The text of a caught exception goes first, then the error in the result; with neither,
        // the empty string makes refresh() show its general message.
        self->m_error = failure ? *failure : result.error.value_or(QString());
    }
    self->refresh();
}

void FacturaPreviewDialog::print() {
    // The XML exists only after a successful send, and m_printing keeps a second job from starting
    // while one runs.
    if (!m_xml || m_printing) return;
    // What the last attempt said does not stand over this one's question.
    m_snack->dismiss();
    m_printing = true;
    refresh();
    // The XML is passed by value, so the job does not depend on the dialog to keep it alive.
    startDetached(runPrint(QPointer<FacturaPreviewDialog>(this), &m_container, *m_xml));
}

// The two known exceptions become messages or lead to the terminal printer. Any other is kept
// until the button has been released and is then thrown on.
QCoro::Task<void> FacturaPreviewDialog::runPrint(QPointer<FacturaPreviewDialog> self, Container* container, QString xml) {
    std::exception_ptr other;
    // C++ does not allow co_await inside a catch block, so the handler only notes the case and the
    // offer of the terminal printer follows after it.
    bool noPrinterInstalled = false;
    try {
        auto printing = container->read(facturaPrintServiceProvider).printDte(xml);
        co_await printing;
    } catch (const FacturaOutputException& e) {
        noPrinterInstalled = e.noPrinterInstalled();
        // The PDF was made: only where it had to go failed, and the message says that.
        if (!noPrinterInstalled && self && !self->m_closed) self->m_snack->showMessage(e.message(), true);
    } catch (const FacturaPrintException& e) {
        if (self && !self->m_closed) {
            self->m_snack->showMessage(QStringLiteral("No se pudo generar el PDF: ") + e.message(), true);
        }
    } catch (...) {
        other = std::current_exception();
    }
    // m_printing stays true during the question and the ticket, so the print button cannot start
    // another job meanwhile.
    if (noPrinterInstalled && self && !self->m_closed) {
        auto offering = printOnTerminal(self, container);
        co_await offering;
    }
    if (self && !self->m_closed) {
        self->m_printing = false;
        self->refresh();
    }
    // Thrown last so that an unexpected error still reaches the task's caller without leaving the
    // button busy.
    if (other) std::rethrow_exception(other);
}

// Looks up the terminal's printer, asks the cashier and prints by document id, not from the XML.
// The dialog may close during any of the three waits, so each is followed by a new test of self
// and m_closed.
QCoro::Task<void> FacturaPreviewDialog::printOnTerminal(QPointer<FacturaPreviewDialog> self, Container* container) {
    std::optional<PrinterDevice> printer;
    try {
        auto loading = container->read(selectedPrinterDatasourceProvider).load();
        printer = co_await loading;
    } catch (...) {
        // A failed lookup is logged and leaves the printer empty, so it ends in the same message
        // as having none.
        AppLogger::warn(QStringLiteral("printer"), QStringLiteral("impresora del terminal: ") +
                                                       describeException(std::current_exception()));
    }
    if (!self || self->m_closed) co_return;
    const bool creditNote = self->m_draft.tipoDte == 61;
    // Without a stored document id there is nothing to hand to the ticket service, so that case
    // ends here as well.
    if (!printer || !self->m_documentId) {
        self->m_snack->showMessage(kFacturaPreviewNoPrinterAtAll, true);
        co_return;
    }
    const QString name = printer->label.isEmpty() ? printer->name : printer->label;
    auto asking = ConfirmDialog::ask(
        self, QStringLiteral("Imprimir en la impresora del terminal"),
        QStringLiteral("Este equipo no tiene impresoras instaladas para el PDF. ¿Imprimir ") +
            (creditNote ? QStringLiteral("la nota de crédito") : QStringLiteral("la factura")) +
            QStringLiteral(" como ticket en ") + name + QStringLiteral("?"),
        QStringLiteral("Imprimir ticket"));
    const bool yes = co_await asking;
    if (!yes || !self || self->m_closed) co_return;
    auto printing = container->read(facturaThermalPrintServiceProvider).printDocument(*self->m_documentId);
    const PrintOutcome outcome = co_await printing;
    if (!self || self->m_closed) co_return;
    // An outcome of nothingToPrint gets the same message as a failure, so the cashier is not left
    // believing that a ticket came out.
    switch (outcome) {
        case PrintOutcome::printed:
            self->m_snack->showMessage((creditNote ? QStringLiteral("Nota de crédito") : QStringLiteral("Factura")) +
                                           QStringLiteral(" enviada a la impresora del terminal."),
                                       false);
            break;
        case PrintOutcome::noPrinter:
            self->m_snack->showMessage(QStringLiteral("No se imprimió: el terminal no tiene impresora configurada."), true);
            break;
        case PrintOutcome::nothingToPrint:
        case PrintOutcome::failed:
            self->m_snack->showMessage(printFailedMessage(), true);
            break;
    }
}

void FacturaPreviewDialog::download() {
    if (!m_xml || m_downloading) return;
    m_downloading = true;
    refresh();
    // The file name is built now from the document type and the folio, and both it and the XML
    // travel as copies. Printing has its own flag, so the two jobs do not block each other.
    startDetached(runDownload(QPointer<FacturaPreviewDialog>(this), &m_container, *m_xml,
                              facturaPdfFileName(m_draft.tipoDte, m_folio.value_or(0))));
}

QCoro::Task<void> FacturaPreviewDialog::runDownload(QPointer<FacturaPreviewDialog> self, Container* container,
                                                    QString xml, QString fileName) {
    std::exception_ptr other;
    try {
        auto saving = container->read(facturaPrintServiceProvider).downloadDte(xml, fileName);
        const bool saved = co_await saving;
        // A false answer without an exception means nothing was saved, and it passes without a
        // message.
        if (saved && self && !self->m_closed) self->m_snack->showMessage(QStringLiteral("Factura descargada."), false);
    } catch (const FacturaOutputException& e) {
        if (self && !self->m_closed) self->m_snack->showMessage(e.message(), true);
    } catch (const FacturaPrintException& e) {
        if (self && !self->m_closed) {
            self->m_snack->showMessage(QStringLiteral("No se pudo generar el PDF: ") + e.message(), true);
        }
    } catch (...) {
        other = std::current_exception();
    }
    // Reached after success, a known failure or an unexpected one, so the button is released in
    // each case before anything is rethrown.
    if (self && !self->m_closed) {
        self->m_downloading = false;
        self->refresh();
    }
    if (other) std::rethrow_exception(other);
}

void FacturaPreviewDialog::emailPlaceholder() {
    m_snack->showMessage(QStringLiteral("Envío por correo próximamente"), false);
}

void FacturaPreviewDialog::done(int result) {
    // Set before anything else: the object lives on until deleteLater() takes effect, so a
    // non-null QPointer alone would not tell a resuming coroutine that the dialog has closed.
    m_closed = true;
    // Cancelled after a failed attempt: the document the person gave up on is not signed later
    // behind their back by the outbox.
    if (result != QDialog::Accepted && m_status == FacturaPreviewStatus::error && m_documentId) {
        // Works on the container and a copy of the id, so it can finish after the dialog is
        // deleted.
        startDetached(voidCancelled(&m_container, *m_documentId));
    }
    DocumentDialogFrame::done(result);
}

// The dialog is already closing, so a refusal to void is only logged and not shown to the person.
QCoro::Task<void> FacturaPreviewDialog::voidCancelled(Container* container, QString documentId) {
    auto voiding = container->read(facturaEmissionServiceProvider).voidPending(documentId);
    if (!co_await voiding) {
        dtePrint(QStringLiteral("### FacturaPreviewDialog: el documento %1 no se anuló al cancelar (ya no está "
                                "pendiente o se está emitiendo).")
                     .arg(documentId));
    }
}

QCoro::Task<void> showFacturaPreviewModal(Container& container, QWidget* parent, FacturaDraft draft) {
    // The parent may delete the dialog during the wait, in which case the QPointer is null
    // afterwards and the deletion below is skipped.
    QPointer<FacturaPreviewDialog> dialog = new FacturaPreviewDialog(container, std::move(draft), parent);
    co_await showUntilClosed(QPointer<QDialog>(dialog.data()));
    // Deletion is left to the event loop, so code of the dialog still on the call stack can return
    // first.
    if (dialog) dialog->deleteLater();
}

}  // namespace palvenor
