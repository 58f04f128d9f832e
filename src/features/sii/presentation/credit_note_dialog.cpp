/*
 * Guides the user through a credit note in three steps: find the document by internal code, choose
 * the operation, fill in receiver and detail. The search also collects what earlier notes already
 * took back, and that history caps the quantities, disables operations and is passed on into the
 * draft. The dialog's state is the step, the found document with its history, and the chosen
 * operation; refresh() derives the visible widgets from it, so a change of state is followed by
 * refresh() or goTo(). Confirming builds and checks a draft, and showCreditNoteModal() returns it
 * once the dialog has closed as accepted.
 */
#include "features/sii/presentation/credit_note_dialog.h"

#include "core/async/tasks.h"
#include "core/theme/app_theme.h"
#include "core/utils/price_formatter.h"
#include "core/utils/rut.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "features/auth/presentation/auth_form_widgets.h"
#include "core/utils/weigh_units.h"
#include "database/app_database.h"
#include "database/daos/manual_invoices_dao.h"
#include "database/database_provider.h"
#include "features/sii/data/datasources/sii_grpc_datasource.h"
#include "features/sii/data/services/dte_request_check.h"
#include "features/sii/data/services/dte_terminal.h"

#include <QButtonGroup>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QGraphicsOpacityEffect>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// A null role leaves the pvRole property unset, which gives a plain wrapped label.
QLabel* creditNoteText(const QString& text, QWidget* parent, const char* role = nullptr) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    if (role) label->setProperty("pvRole", QString::fromLatin1(role));
    return label;
}

// Empties a layout but keeps the layout itself, so the caller can fill it again. Nested layouts
// are emptied by recursion before they are deleted.
void creditNoteClearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Out of sight at once: it is deleted only when the event loop comes back.
            w->hide();
            // Deferred deletion lets this run from a signal of one of the widgets being removed.
            w->deleteLater();
        }
        if (QLayout* inner = item->layout()) creditNoteClearLayout(inner);
        // takeAt() hands over ownership of the item, so it must be deleted here. For a nested
        // layout the item is that layout, which is why it is emptied first.
        delete item;
    }
}

// The reference of a stored credit note that names this document, if any.
std::optional<FacturaReferencia> creditNoteReferenceTo(const std::vector<FacturaReferencia>& refs, int dteCode,
                                                       qint64 folio) {
    // The type is stored as text and compared with the decimal form of the code: for 33, " 33 "
    // matches and "033" does not. Type and folio must both match, since different document types
    // can share a folio number. The first match wins.
    for (const FacturaReferencia& r : refs) {
        if (r.tpoDocRef.trimmed() == QString::number(dteCode) && r.folioRef == folio) return r;
    }
    return std::nullopt;
}

}  // namespace

// Gathers what is already known to be credited of a document, from this terminal's stored notes
// and from the document as the server returned it. The document is taken by value because the
// coroutine suspends on database reads and needs a copy in its own frame. The container is a plain
// pointer and must outlive the task. Failures are not caught here but reach the caller.
QCoro::Task<CreditNoteHistory> creditNoteHistory(Container* container, DteLookupResult document, qint64 internalCode) {
    ManualInvoicesDao& dao = container->read(appDatabaseProvider).dao<ManualInvoicesDao>();
    CreditNoteHistory history;
    // This terminal's notes (pending ones will be issued too), each marked when the server has
    // counted it in what it says notes of any terminal credited.
    auto reading = dao.creditNotesFor(currentDteTerminal(*container).environment, document.dteCode, document.folio);
    const QList<ManualInvoicesLocalData> notes = co_await reading;
    std::vector<EarlierCreditNote> earlier;
    bool cancelledHere = false;
    for (const ManualInvoicesLocalData& note : notes) {
        const auto ref = creditNoteReferenceTo(facturaReferenciasFromJson(note.referenciasJson.toUtf8()),
                                               document.dteCode, document.folio);
        // A note whose stored references do not name this document says nothing about it and is
        // left out of the sum.
        if (!ref) continue;
        // Reference code 1 marks a cancellation. One such note is enough, whatever its status, and
        // later notes cannot reset the flag.
        cancelledHere = cancelledHere || ref->codRef == 1;
        // The last value is true only for a note both issued and reported. It lets knownCreditOf()
        // tell notes the server may already have counted from those it cannot know, so that the
        // same return need not be deducted twice.
        earlier.push_back({facturaDetallesFromJson(note.detalleJson.toUtf8()),
                           facturaProductIdsFromJson(note.detalleProductIdsJson.toUtf8()), ref->codRef,
                           note.status == QLatin1String(ManualInvoicesDao::kIssued) && note.reported});
    }
    // A credit note takes the mode of its document, as the document found says it; what this
    // terminal stored when it issued the document (a till factura is gross) is only a cross-check.
    std::optional<bool> stored;
    // For codes 39 and 41 no local row is read, so stored stays empty and the comparison with the
    // stored mode further down is skipped. It also stays empty when this terminal has no row for
    // the internal code.
    if (document.dteCode != 39 && document.dteCode != 41) {
        auto local = dao.getByInternalCode(internalCode);
        const std::optional<ManualInvoicesLocalData> row = co_await local;
        if (row) {
            auto gross = dao.montoBruto(row->id);
            stored = co_await gross;
        }
    }
    // The order of the next steps matters: the mode is needed to work out the known credit, and
    // the returned quantities are needed to decide on a refusal.
    history.montoBruto = creditNoteMontoBruto(document, stored);
    const KnownCredit known = knownCreditOf(document, earlier, history.montoBruto);
    history.returnedMilli = known.returnedMilli;
    history.creditedPesos = known.creditedPesos;
    history.earlierCredit = known.earlierCredit;
    history.returnsKnown = known.returnsKnown;
    history.refusal = creditNoteRefusal(document, cancelledHere, history.returnedMilli);
    // Used for the log alone: neither branch changes the history. An empty result means the lines
    // did not add up to the total under either reading, and the warning then names the mode that
    // was taken.
    const std::optional<bool> read = dteLinesIncludeTax(document);
    if (!read) {
        qWarning().noquote() << QStringLiteral("Nota de crédito: las líneas del DTE %1 folio %2 no suman su total; "
                                               "se toman como %3.")
                                    .arg(document.dteCode)
                                    .arg(document.folio)
                                    .arg(history.montoBruto ? QStringLiteral("brutas") : QStringLiteral("netas"));
    } else if (stored && *stored != *read) {
        qWarning().noquote() << QStringLiteral("Nota de crédito: el DTE %1 folio %2 se guardó aquí como %3, pero su "
                                               "total dice %4; vale el documento.")
                                    .arg(document.dteCode)
                                    .arg(document.folio)
                                    .arg(*stored ? QStringLiteral("bruto") : QStringLiteral("neto"))
                                    .arg(*read ? QStringLiteral("bruto") : QStringLiteral("neto"));
    }
    co_return history;
}

// The advice depends on the operation. A cancellation has to carry the whole document and cannot
// be split, so the text points to returns over several notes; otherwise the user is told to put
// fewer lines in this one.
QString creditNoteTooManyLinesText(NcOperation op, qsizetype lines) {
    if (op == NcOperation::anulacion) {
        // arg() replaces every occurrence of the lowest marker left, so the single second call
        // fills both places of %2 with the limit.
        return QStringLiteral("El documento tiene %1 líneas y una nota de crédito admite hasta %2: anúlalo con "
                              "Devolución, en notas de hasta %2 líneas cada una.")
            .arg(lines)
            .arg(dte::kMaxFacturaLines);
    }
    return QStringLiteral("Esta nota tendría %1 líneas y una nota de crédito admite hasta %2: devuelve hasta %2 "
                          "líneas en esta nota y el resto en otra.")
        .arg(lines)
        .arg(dte::kMaxFacturaLines);
}

// ---- operation card -----------------------------------------------------------------------

NcOperationCard::NcOperationCard(NcOperation op, QWidget* parent)
    : DocumentTonePanel(Tone::outline, parent), m_op(op) {
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    m_radio = new QRadioButton(this);
    m_radio->setAccessibleName(ncOperationTitle(op));
    row->addWidget(m_radio, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(ncOperationTitle(op), this);
    title->setFont(AppTextStyles::productName().font());
    auto* subtitle = new QLabel(ncOperationSubtitle(op), this);
    subtitle->setWordWrap(true);
    texts->addWidget(title);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    // clicked comes from the user, not from setChecked(), so setChosen() can update the radio
    // button without emitting picked again.
    connect(m_radio, &QRadioButton::clicked, this, [this] { Q_EMIT picked(m_op); });
    setChosen(false);
}

// Called by the dialog's refresh() for each card. The card does not mark itself as chosen: it
// emits picked and waits for the dialog, which may turn the choice down.
void NcOperationCard::setChosen(bool chosen) {
    m_radio->setChecked(chosen);
    setTone(chosen ? Tone::selected : Tone::outline);
}

void NcOperationCard::changeEvent(QEvent* event) {
    DocumentTonePanel::changeEvent(event);
    // Other changes, such as a new style or font, must not touch the fading.
    if (event->type() != QEvent::EnabledChange) return;
    // The panel's style sheet fixes its text colour: a card that cannot be chosen is faded whole.
    if (isEnabled()) {
        // Setting a null effect also deletes the old one, because the widget owns its effect.
        setGraphicsEffect(nullptr);
    } else if (!graphicsEffect()) {
        // Made only when no effect is set yet, so disabling a faded card again does not stack or
        // replace anything.
        auto* faded = new QGraphicsOpacityEffect(this);
        faded->setOpacity(0.45);
        setGraphicsEffect(faded);
    }
}

// Makes the whole card clickable, not just the radio button. The release has to fall inside the
// card, so dragging off it before letting go cancels the click. A disabled card gets no mouse
// events from Qt and therefore emits nothing here.
void NcOperationCard::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT picked(m_op);
    DocumentTonePanel::mouseReleaseEvent(event);
}

// ---- dialog -------------------------------------------------------------------------------

CreditNoteDialog::CreditNoteDialog(Container& container, const QString& orgId, QWidget* parent)
    : DocumentDialogFrame(parent, 640, QStringLiteral("Nota de Crédito")), m_container(container), m_orgId(orgId) {
    setObjectName(QStringLiteral("creditNoteDialog"));
    // A document found and an operation prepared are not lost to Escape, a click beside, the close
    // button or "Cancelar" without a question.
    setAsksBeforeDiscarding(true);
    // All three steps are built once and stay in the body; refresh() shows one at a time. They and
    // the footer buttons must exist before goTo(0), because refresh() touches widgets of each
    // step.
    buildSearchStep();
    buildOperationStep();
    buildDetailStep();
    body()->addStretch(1);

    m_back = new QPushButton(QStringLiteral("Cancelar"), this);
    m_back->setProperty("variant", QStringLiteral("text"));
    // Push buttons in a QDialog are auto-default, so Enter could press whichever has the focus or
    // comes first. With that off, the default button is the one refresh() sets.
    m_back->setAutoDefault(false);
    m_next = new QPushButton(QStringLiteral("Continuar"), this);
    m_next->setAutoDefault(false);
    footer()->addStretch(1);
    footer()->addWidget(m_back);
    footer()->addWidget(m_next);
    connect(m_back, &QPushButton::clicked, this, [this] {
        // On the first step this button leaves the dialog; later it goes back one step and keeps
        // the document, the operation and the typed values.
        if (m_step == 0) {
            reject();
        } else {
            goTo(m_step - 1);
        }
    });
    // The conditions repeat those that enable the button, so a step is entered only with what it
    // needs: a document for step 1, an operation for step 2.
    connect(m_next, &QPushButton::clicked, this, [this] {
        if (m_step == 2) {
            confirmDetail();
        } else if (m_step == 0 && m_found) {
            goTo(1);
        } else if (m_step == 1 && m_operation) {
            goTo(2);
        }
    });
    goTo(0);
}

// Builds the code field, the error line and the panels for the document found. The panel texts are
// filled in later by showFound(), and the search itself starts from the button or from Enter in
// the field.
void CreditNoteDialog::buildSearchStep() {
    m_searchStep = new QWidget(this);
    auto* column = new QVBoxLayout(m_searchStep);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(creditNoteText(
        QStringLiteral("Ingresa el código de control interno del documento que quieres referenciar (impreso como "
                       "código de barras en la boleta, o visible en el detalle de la factura)."),
        m_searchStep, "muted"));
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_code = new LabeledField(QStringLiteral("Código interno (16 dígitos)"), QStringLiteral("qr_code_scanner"),
                              m_searchStep);
    m_code->edit()->setMaxLength(16);
    // A hint for on-screen keyboards only; it does not stop other characters, so search() checks
    // the digits itself.
    m_code->edit()->setInputMethodHints(Qt::ImhDigitsOnly);
    m_code->edit()->setPlaceholderText(QString());
    row->addWidget(m_code, 1);
    m_search = new BusyButton(QStringLiteral("Buscar"), m_searchStep);
    m_search->setAutoDefault(false);
    row->addWidget(m_search, 0, Qt::AlignBottom);
    column->addLayout(row);
    m_searchError = creditNoteText(QString(), m_searchStep, "error");
    m_searchError->hide();
    column->addWidget(m_searchError);

    m_foundPanel = new DocumentTonePanel(DocumentTonePanel::Tone::info, m_searchStep);
    auto* found = new QVBoxLayout(m_foundPanel);
    found->setContentsMargins(16, 14, 16, 14);
    found->setSpacing(4);
    m_foundTitle = new QLabel(m_foundPanel);
    m_foundTitle->setFont(AppTextStyles::productName().font());
    m_foundFolio = new QLabel(m_foundPanel);
    m_foundName = new QLabel(m_foundPanel);
    m_foundName->setWordWrap(true);
    m_foundTotal = new QLabel(m_foundPanel);
    m_foundTotal->setFont(AppTextStyles::productName().tabular().font());
    m_foundStatus = new QLabel(m_foundPanel);
    for (QLabel* l : {m_foundTitle, m_foundFolio, m_foundName, m_foundTotal, m_foundStatus}) found->addWidget(l);
    column->addWidget(m_foundPanel);
    m_statusWarning = new DocumentTonePanel(DocumentTonePanel::Tone::warning, m_searchStep);
    auto* warning = new QVBoxLayout(m_statusWarning);
    warning->setContentsMargins(16, 10, 16, 10);
    m_statusWarningText = creditNoteText(QString(), m_statusWarning);
    warning->addWidget(m_statusWarningText);
    column->addWidget(m_statusWarning);
    m_searchAgain = new QPushButton(QStringLiteral("Buscar otro documento"), m_searchStep);
    m_searchAgain->setProperty("variant", QStringLiteral("text"));
    m_searchAgain->setAutoDefault(false);
    column->addWidget(m_searchAgain, 0, Qt::AlignLeft);
    body()->addWidget(m_searchStep);

    connect(m_search, &QPushButton::clicked, this, &CreditNoteDialog::search);
    connect(m_code->edit(), &QLineEdit::returnPressed, this, &CreditNoteDialog::search);
    connect(m_searchAgain, &QPushButton::clicked, this, &CreditNoteDialog::resetSearch);
}

void CreditNoteDialog::buildOperationStep() {
    m_operationStep = new QWidget(this);
    auto* column = new QVBoxLayout(m_operationStep);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* question = creditNoteText(QStringLiteral("¿Qué tipo de operación es esta Nota de Crédito?"), m_operationStep);
    question->setFont(AppTextStyles::productName().font());
    column->addWidget(question);
    auto* group = new QButtonGroup(m_operationStep);
    // One card per operation, in the order ncOperations() gives, which is also the order on
    // screen.
    for (const NcOperation op : ncOperations()) {
        auto* card = new NcOperationCard(op, m_operationStep);
        // Radio buttons exclude each other by themselves only under the same parent. Each of these
        // sits in its own card, so the group is what makes them exclusive.
        group->addButton(card->radio());
        m_cards << card;
        column->addWidget(card);
        connect(card, &NcOperationCard::picked, this, &CreditNoteDialog::selectOperation);
    }
    m_operationRefusal = creditNoteText(QString(), m_operationStep, "error");
    m_operationRefusal->hide();
    column->addWidget(m_operationRefusal);
    body()->addWidget(m_operationStep);
}

// Builds the receiver fields, shared by the three operations, and below them one block per
// operation, of which refresh() shows the chosen one. Each block has its own error label, so
// confirmDetail() has to write to the label of the visible block.
void CreditNoteDialog::buildDetailStep() {
    m_detailStep = new QWidget(this);
    auto* column = new QVBoxLayout(m_detailStep);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(documentSectionHeading(QStringLiteral("Receptor"), m_detailStep));
    m_boletaNote = creditNoteText(
        QStringLiteral("El documento original es una boleta (sin cliente registrado): ingresa el RUT del receptor de "
                       "esta Nota de Crédito. Una nota de crédito lleva también su giro, dirección y comuna, que la "
                       "boleta no trae."),
        m_detailStep, "muted");
    column->addWidget(m_boletaNote);
    m_receiver = DocumentReceiverFields::make(m_detailStep, DocumentReceiverFields::Required::creditNote);
    m_ciudad = documentField(QStringLiteral("Ciudad"), m_detailStep);
    auto* first = new QHBoxLayout;
    first->setSpacing(12);
    first->addWidget(m_receiver.rut, 1, Qt::AlignTop);
    first->addWidget(m_receiver.razonSocial, 2, Qt::AlignTop);
    column->addLayout(first);
    column->addWidget(m_receiver.giro);
    auto* second = new QHBoxLayout;
    second->setSpacing(12);
    second->addWidget(m_receiver.direccion, 1, Qt::AlignTop);
    second->addWidget(m_receiver.comuna, 1, Qt::AlignTop);
    second->addWidget(m_ciudad, 1, Qt::AlignTop);
    column->addLayout(second);

    column->addSpacing(6);
    column->addWidget(documentSectionHeading(QStringLiteral("Detalle"), m_detailStep));

    m_anulacionBlock = new QWidget(m_detailStep);
    auto* anulacion = new QVBoxLayout(m_anulacionBlock);
    anulacion->setContentsMargins(0, 0, 0, 0);
    anulacion->addWidget(creditNoteText(
        QStringLiteral("Se anula el documento completo: el detalle es idéntico al original."), m_anulacionBlock, "muted"));
    // The rows have a container of their own so that clearing its layout leaves the explanation
    // and the error label of the block in place. The return rows are arranged in the same way.
    m_anulacionRows = new QWidget(m_anulacionBlock);
    auto* anulacionRows = new QVBoxLayout(m_anulacionRows);
    anulacionRows->setContentsMargins(0, 0, 0, 0);
    anulacionRows->setSpacing(6);
    anulacion->addWidget(m_anulacionRows);
    m_anulacionError = creditNoteText(QString(), m_anulacionBlock, "error");
    m_anulacionError->hide();
    anulacion->addWidget(m_anulacionError);
    column->addWidget(m_anulacionBlock);

    m_devolucionBlock = new QWidget(m_detailStep);
    auto* devolucion = new QVBoxLayout(m_devolucionBlock);
    devolucion->setContentsMargins(0, 0, 0, 0);
    devolucion->addWidget(creditNoteText(
        QStringLiteral("Indica cuánto se devuelve de cada línea (deja en 0 lo que no aplica)."), m_devolucionBlock,
        "muted"));
    // Left empty here: the text depends on whether the history covers other terminals, which is
    // known only after a search.
    m_otherTerminalsNote = creditNoteText(QString(), m_devolucionBlock, "muted");
    devolucion->addWidget(m_otherTerminalsNote);
    m_devolucionRows = new QWidget(m_devolucionBlock);
    auto* devolucionRows = new QVBoxLayout(m_devolucionRows);
    devolucionRows->setContentsMargins(0, 0, 0, 0);
    devolucionRows->setSpacing(8);
    devolucion->addWidget(m_devolucionRows);
    m_detailError = creditNoteText(QString(), m_devolucionBlock, "error");
    m_detailError->hide();
    devolucion->addWidget(m_detailError);
    column->addWidget(m_devolucionBlock);

    m_correccionBlock = new QWidget(m_detailStep);
    auto* correccion = new QVBoxLayout(m_correccionBlock);
    correccion->setContentsMargins(0, 0, 0, 0);
    correccion->setSpacing(4);
    correccion->addWidget(new QLabel(QStringLiteral("Texto corregido *"), m_correccionBlock));
    m_corrected = new QPlainTextEdit(m_correccionBlock);
    m_corrected->setAccessibleName(QStringLiteral("Texto corregido *"));
    m_corrected->setPlaceholderText(QStringLiteral("Describe la corrección de texto (sin impacto en montos)"));
    // Tab moves to the next widget instead of writing a tab character into the corrected text.
    m_corrected->setTabChangesFocus(true);
    // Room for three lines of text plus 20 pixels: with a line spacing of 18 the field is 74 high.
    m_corrected->setFixedHeight(m_corrected->fontMetrics().lineSpacing() * 3 + 20);
    correccion->addWidget(m_corrected);
    m_correctedError = creditNoteText(QString(), m_correccionBlock, "error");
    m_correctedError->hide();
    correccion->addWidget(m_correctedError);
    column->addWidget(m_correccionBlock);
    connect(m_corrected, &QPlainTextEdit::textChanged, this, [this] { m_correctedError->hide(); });

    body()->addWidget(m_detailStep);
}

QLineEdit* CreditNoteDialog::codeField() const { return m_code->edit(); }

NcOperationCard* CreditNoteDialog::operationCard(NcOperation op) const {
    for (NcOperationCard* card : m_cards) {
        if (card->operation() == op) return card;
    }
    return nullptr;
}

// Null for an index outside the rows, and so for any index before the return rows have been built.
LabeledField* CreditNoteDialog::returnField(int index) const {
    return index >= 0 && index < int(m_returnRows.size()) ? m_returnRows[size_t(index)].field : nullptr;
}

// The note is created only for lines with something returned earlier, so callers must be ready for
// a row without one.
QLabel* CreditNoteDialog::returnedNote(int index) const {
    return index >= 0 && index < int(m_returnRows.size()) ? m_returnRows[size_t(index)].returnedNote : nullptr;
}

// Null until an operation is chosen. The return after the switch covers a value outside the three
// enumerators.
QWidget* CreditNoteDialog::detailBlock() const {
    if (!m_operation) return nullptr;
    switch (*m_operation) {
        case NcOperation::anulacion:
            return m_anulacionBlock;
        case NcOperation::devolucion:
            return m_devolucionBlock;
        case NcOperation::correccion:
            return m_correccionBlock;
    }
    return nullptr;
}

// Switches step without checking that the step may be entered; callers do that. refresh() runs
// before the focus is set because it shows the step and enables the code field, and a disabled
// field cannot take the focus.
void CreditNoteDialog::goTo(int step) {
    m_step = step;
    // Built again on each entry to the detail step, so the rows belong to the document found now.
    if (step == 2) rebuildAnulacion();
    refresh();
    if (step == 0 && !m_found) m_code->edit()->setFocus();
    if (step == 2) m_receiver.rut->edit()->setFocus();
}

// Brings each widget in line with the current state and changes none of that state, so it can be
// called at any time and more than once in a row.
void CreditNoteDialog::refresh() {
    m_searchStep->setVisible(m_step == 0);
    m_operationStep->setVisible(m_step == 1);
    m_detailStep->setVisible(m_step == 2);
    m_back->setText(m_step == 0 ? QStringLiteral("Cancelar") : QStringLiteral("Atrás"));
    // The detail step keeps the button enabled even with missing fields: confirmDetail() then
    // marks what is wrong.
    m_next->setEnabled(m_step == 0 ? m_found.has_value() : m_step == 1 ? m_operation.has_value() : true);
    // Enter goes on from the found document and from the chosen operation (on the detail step it
    // stays with the fields).
    m_next->setDefault(m_step < 2 && m_next->isEnabled());

    // The code is locked while a document is shown, so the field and the document cannot disagree.
    // resetSearch() unlocks it.
    m_code->edit()->setEnabled(!m_found);
    m_search->setBusy(m_searching);
    m_search->setEnabled(!m_searching && !m_found);
    showFound();

    // A document cancelled or returned whole (on any terminal) takes only a text correction.
    const bool refused = m_found && m_history.refusal;
    for (NcOperationCard* card : m_cards) {
        card->setChosen(m_operation && card->operation() == *m_operation);
        card->setEnabled(!refused || card->operation() == NcOperation::correccion);
    }
    m_operationRefusal->setText(refused ? *m_history.refusal : QString());
    m_operationRefusal->setVisible(refused);
    m_otherTerminalsNote->setText(
        m_history.returnsKnown
            ? QStringLiteral("El máximo descuenta lo ya devuelto con notas de crédito de cualquier terminal.")
            : QStringLiteral("El máximo descuenta lo ya devuelto con notas de crédito de este terminal; las devoluciones "
                             "hechas en otro terminal no se conocen aquí."));
    // Decided by the missing receiver RUT, not by the document type.
    m_boletaNote->setVisible(m_found && m_found->receptorRut.trimmed().isEmpty());
    // An empty optional equals none of the values, so all three blocks stay hidden until an
    // operation is chosen.
    m_anulacionBlock->setVisible(m_operation == NcOperation::anulacion);
    m_devolucionBlock->setVisible(m_operation == NcOperation::devolucion);
    m_correccionBlock->setVisible(m_operation == NcOperation::correccion);
    // Comes last because the height depends on which widgets were just shown or hidden.
    fitToContent();
}

// Fills the panel of the document found, or hides it when there is none. The warning has two
// causes, and a refusal takes precedence over a status that is not issued. The status warning only
// informs: it does not keep the user from going on.
void CreditNoteDialog::showFound() {
    m_foundPanel->setVisible(m_found.has_value());
    m_searchAgain->setVisible(m_found.has_value());
    const bool refused = m_found && m_history.refusal;
    const bool warn = refused || (m_found && !dteStatusIsIssued(m_found->status));
    m_statusWarning->setVisible(warn);
    if (!m_found) return;
    m_foundTitle->setText(dteLookupLabel(m_found->dteCode));
    m_foundFolio->setText(QStringLiteral("Folio ") + QString::number(m_found->folio));
    m_foundName->setText(m_found->receptorRazonSocial);
    m_foundName->setVisible(!m_found->receptorRazonSocial.isEmpty());
    m_foundTotal->setText(QStringLiteral("Total: ") + formatCLP(m_found->totalCents));
    m_foundStatus->setText(QStringLiteral("Estado: ") + dteStatusLabel(m_found->status));
    if (refused) {
        m_statusWarningText->setText(*m_history.refusal);
    } else if (warn) {
        // A note against a document the tax authority never got (or rejected) would be refused.
        m_statusWarningText->setText(
            QStringLiteral("Este documento no figura como emitido (estado: %1). Revisa su situación antes de emitir "
                           "la Nota de Crédito.")
                .arg(dteStatusLabel(m_found->status)));
    }
}

// Checks the code and starts one search. The guard matters because Enter and the button both lead
// here, and a second search could otherwise overwrite the result of the first.
void CreditNoteDialog::search() {
    if (m_searching || m_found || m_closed) return;
    const QString code = m_code->edit()->text().trimmed();
    bool ok = false;
    const qint64 value = code.toLongLong(&ok);
    bool digits = code.size() == 16;
    // isDigit() also accepts digits of other scripts, so the limit of 128 narrows it to 0 to 9. It
    // also rejects a sign, which toLongLong() would take: "+123456789012345" has 16 characters but
    // fails here.
    for (const QChar ch : code) digits = digits && ch.isDigit() && ch.unicode() < 128;
    if (!digits || !ok) {
        m_searchError->setText(QStringLiteral("Ingresa el código de 16 dígitos."));
        m_searchError->show();
        return;
    }
    // Set before the coroutine starts: it runs at once up to its first suspension, and if it
    // finished straight away, a later assignment would leave the dialog stuck as searching.
    m_searching = true;
    m_searchError->hide();
    refresh();
    startDetached(runSearch(QPointer<CreditNoteDialog>(this), &m_container, value));
}

// Works through self rather than this, since the dialog may be closed or destroyed while the
// server answers. Results are kept in locals and reach the dialog in one go after the last
// suspension. The container must outlive the search.
QCoro::Task<void> CreditNoteDialog::runSearch(QPointer<CreditNoteDialog> self, Container* container, qint64 code) {
    std::optional<DteLookupResult> result;
    CreditNoteHistory history;
    QString error;
    try {
        auto call = container->read(siiGrpcDatasourceProvider).getDteByInternalCode(code);
        result = co_await call;
        if (!result) {
            error = QStringLiteral("No se encontró ningún documento con ese código.");
        } else {
            auto reading = creditNoteHistory(container, *result, code);
            history = co_await reading;
        }
    } catch (const SiiException& e) {
        // The history is read after the document was found, so a failure there must drop the
        // document too. The code after the try block takes a result as proof that both succeeded.
        result.reset();
        error = e.message();
    } catch (...) {
        // Without what was already returned the caps would be wrong: no document rather than a double credit.
        qWarning().noquote() << QStringLiteral("Nota de crédito: búsqueda fallida: ") +
                                    describeException(std::current_exception());
        result.reset();
        error = QStringLiteral("Error inesperado al buscar el documento.");
    }
    // From here on nothing suspends, so one check is enough for the rest. A dialog closed but not
    // yet deleted is left alone as well.
    if (!self || self->m_closed) co_return;
    self->m_searching = false;
    if (result) {
        // Document and history are set together because returnedMilli is indexed by the lines of
        // this very document.
        self->m_found = result;
        self->m_history = history;
        self->fillReceiver(*result);
    } else {
        self->m_searchError->setText(error);
        self->m_searchError->show();
    }
    self->refresh();
    // The code field is locked once a document is found: the keyboard goes on to "Continuar"
    // rather than to "Cancelar", the next in the chain.
    if (result) self->m_next->setFocus(Qt::OtherFocusReason);
}

// Puts the receiver of the document into the editable fields. Each field is overwritten, with an
// empty text where the document has none, so nothing of an earlier document's receiver remains.
void CreditNoteDialog::fillReceiver(const DteLookupResult& doc) {
    m_receiver.rut->edit()->setText(formatRut(doc.receptorRut));
    m_receiver.razonSocial->edit()->setText(doc.receptorRazonSocial);
    m_receiver.giro->edit()->setText(doc.receptorGiro);
    m_receiver.direccion->edit()->setText(doc.receptorDireccion);
    m_receiver.comuna->edit()->setText(doc.receptorComuna);
    m_ciudad->edit()->setText(doc.receptorCiudad);
}

// Takes the choice of a card, unless the document allows nothing but a text correction.
void CreditNoteDialog::selectOperation(NcOperation op) {
    if (m_history.refusal && op != NcOperation::correccion) return;
    m_operation = op;
    m_anulacionError->hide();
    // Built on the first choice of a return and then kept, so quantities already typed survive a
    // change to another operation and back. resetSearch() empties the rows, which makes the next
    // document get its own.
    if (op == NcOperation::devolucion && m_returnRows.empty()) rebuildReturnRows();
    refresh();
}

// Drops the document and what was derived from it. The state has to be cleared before goTo(0),
// which redraws from it and puts the focus in the code field only when no document is set.
void CreditNoteDialog::resetSearch() {
    m_found.reset();
    m_history = {};
    m_anulacionError->hide();
    m_operation.reset();
    clearReturnRows();
    m_code->edit()->clear();
    m_searchError->hide();
    m_detailError->hide();
    goTo(0);
}

// Widgets and vector go together: the rows hold plain pointers to the fields, which would dangle
// after the deferred deletion.
void CreditNoteDialog::clearReturnRows() {
    creditNoteClearLayout(m_devolucionRows->layout());
    m_returnRows.clear();
}

// Makes one row per document line, with the original quantity, what was returned before and a
// field for the new return.
void CreditNoteDialog::rebuildReturnRows() {
    clearReturnRows();
    if (!m_found) return;
    for (qsizetype i = 0; i < m_found->detalle.size(); ++i) {
        const DteReferenceDetalleDto& line = m_found->detalle[i];
        ReturnRow r;
        r.line = line;
        // A line for which the history has no entry counts as not returned at all.
        r.returnedMilli = size_t(i) < m_history.returnedMilli.size() ? m_history.returnedMilli[size_t(i)] : 0;
        const qint64 left = remainingMilli(line, r.returnedMilli);
        r.row = new QWidget(m_devolucionRows);
        auto* h = new QHBoxLayout(r.row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(12);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* name = creditNoteText(line.nombre, r.row);
        auto* original = creditNoteText(QStringLiteral("Original: ") + displayQty(line.cantidad), r.row, "muted");
        texts->addWidget(name);
        texts->addWidget(original);
        // With 2000 returned and 3000 left, the note gives both amounts; with nothing left it says
        // the line was returned whole, and the field below is disabled. A line never returned gets
        // no note.
        if (r.returnedMilli > 0) {
            r.returnedNote = creditNoteText(left > 0 ? QStringLiteral("Ya devuelto: ") + displayMilliQty(r.returnedMilli) +
                                                           QStringLiteral(" · Máx. ") + displayMilliQty(left)
                                                     : QStringLiteral("Devuelto por completo"),
                                            r.row, "muted");
            texts->addWidget(r.returnedNote);
        }
        h->addLayout(texts, 2);
        r.field = new LabeledField(QStringLiteral("A devolver"), QString(), r.row);
        r.field->edit()->setPlaceholderText(QStringLiteral("0"));
        r.field->edit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        r.field->setMaximumWidth(140);
        r.field->edit()->setEnabled(left > 0);
        h->addWidget(r.field, 1, Qt::AlignTop);
        m_devolucionRows->layout()->addWidget(r.row);
        // textEdited fires for the user's typing but not for setText(), so the message goes away
        // when the user starts to correct.
        connect(r.field->edit(), &QLineEdit::textEdited, this, [this] { m_detailError->hide(); });
        // Lines with nothing left are added too: row i must stay line i of the document, because
        // confirmDetail() passes the quantities on by position.
        m_returnRows.push_back(r);
    }
}

// Lists the document's lines read-only, as a cancellation repeats them. Clearing first keeps
// repeated visits to the step from adding the rows twice.
void CreditNoteDialog::rebuildAnulacion() {
    creditNoteClearLayout(m_anulacionRows->layout());
    if (!m_found) return;
    for (const DteReferenceDetalleDto& line : m_found->detalle) {
        const FacturaDetalle d = facturaDetalleFromReference(line);
        auto* row = new QWidget(m_anulacionRows);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(12);
        auto* name = creditNoteText(line.nombre + (line.exento ? QStringLiteral(" (exento)") : QString()), row);
        auto* qty = new QLabel(displayQty(line.cantidad), row);
        qty->setProperty("pvRole", QStringLiteral("muted"));
        // The amount shown is the line's base less its discount: a base of 10000 with 1500 off
        // shows 8500.
        auto* amount = new QLabel(QStringLiteral("$") + formatThousands(d.baseMontoPesos() - d.descuentoPesos()), row);
        amount->setFont(AppTextStyles::productSub().tabular().font());
        h->addWidget(name, 1);
        h->addWidget(qty);
        h->addWidget(amount);
        m_anulacionRows->layout()->addWidget(row);
    }
}

// Runs through all checks without stopping at the first failure, so each wrong field is marked in
// one pass. A cancellation needs only the receiver. The city is not part of the checked fields.
bool CreditNoteDialog::validateDetail() {
    bool valid = m_receiver.validate(DocumentReceiverFields::Required::creditNote);
    // Quantities are checked for a return only, so values left in the hidden rows do not block
    // another operation.
    if (m_operation == NcOperation::devolucion) {
        for (const ReturnRow& r : m_returnRows) {
            // The cap is counted in thousandths and handed over in units: 2500 left becomes 2.5.
            // Lines sold by unit are flagged, so the validator can judge fractions differently for
            // them.
            const QString message =
                validateReturnQuantity(r.field->edit()->text(), milliToDouble(remainingMilli(r.line, r.returnedMilli)),
                                       dteLineSoldByUnit(r.line));
            // Set even when the message is empty, which clears the error of an earlier attempt.
            r.field->setError(message);
            if (!message.isEmpty()) valid = false;
        }
    }
    if (m_operation == NcOperation::correccion) {
        const bool empty = m_corrected->toPlainText().trimmed().isEmpty();
        m_correctedError->setText(QStringLiteral("Requerido"));
        m_correctedError->setVisible(empty);
        if (empty) valid = false;
    }
    return valid;
}

// Scrolls to the topmost error: receiver first, then the return rows, then the corrected text.
// Hidden fields are passed over, because a row may still carry an error from before the operation
// was changed.
void CreditNoteDialog::revealFirstError() {
    QList<LabeledField*> fields = m_receiver.all();
    for (const ReturnRow& r : m_returnRows) fields << r.field;
    for (LabeledField* field : fields) {
        if (field && field->isVisible() && !field->error().isEmpty()) {
            revealInBody(field);
            return;
        }
    }
    if (m_correctedError->isVisible()) revealInBody(m_correctedError);
}

// Turns the input into a draft and closes the dialog when each check passes. The checks run from
// the fields to the history to the finished draft, and each failure shows its message in the
// visible block and leaves the dialog open.
void CreditNoteDialog::confirmDetail() {
    m_detailError->hide();
    if (!m_found || !m_operation) return;
    if (!validateDetail()) {
        revealFirstError();
        return;
    }
    CreditNoteForm form;
    form.orgId = m_orgId;
    form.rut = m_receiver.rut->edit()->text();
    form.razonSocial = m_receiver.razonSocial->edit()->text();
    form.giro = m_receiver.giro->edit()->text();
    form.direccion = m_receiver.direccion->edit()->text();
    form.comuna = m_receiver.comuna->edit()->text();
    form.ciudad = m_ciudad->edit()->text();
    form.correctedText = m_corrected->toPlainText();
    // One text per row, in line order, the same order as the returned quantities set next.
    for (const ReturnRow& r : m_returnRows) form.returned << r.field->edit()->text();
    form.returnedBefore = m_history.returnedMilli;
    form.creditedBefore = m_history.creditedPesos;
    form.montoBruto = m_history.montoBruto;
    form.earlierCredit = m_history.earlierCredit;
    // The same rule as in selectOperation(), applied again at the last point before a draft is
    // built.
    if (m_history.refusal && m_operation != NcOperation::correccion) {
        QLabel* shown = m_operation == NcOperation::anulacion ? m_anulacionError : m_detailError;
        shown->setText(*m_history.refusal);
        shown->show();
        revealInBody(shown);
        return;
    }
    if (m_operation == NcOperation::anulacion) {
        // A cancellation credits the whole document: after any return that would credit twice.
        for (qint64 returned : m_history.returnedMilli) {
            // Any positive quantity on any line is enough: with 0, 0 and 1000 returned, the third
            // line stops the cancellation.
            if (returned <= 0) continue;
            m_anulacionError->setText(QStringLiteral(
                "Este documento ya tiene devoluciones con nota de crédito: usa Devolución para lo que queda."));
            m_anulacionError->show();
            revealInBody(m_anulacionError);
            return;
        }
    }
    std::optional<FacturaDraft> draft = creditNoteDraft(*m_found, *m_operation, form);
    // No draft means there was nothing to credit, as when each quantity was left at 0.
    if (!draft) {
        m_detailError->setText(QStringLiteral("Ingresa al menos una cantidad a devolver."));
        m_detailError->show();
        revealInBody(m_detailError);
        return;
    }
    // Before any folio: the note is read as the signer will read it.
    QLabel* errorAt = m_operation == NcOperation::anulacion   ? m_anulacionError
                      : m_operation == NcOperation::devolucion ? m_detailError
                                                               : m_correctedError;
    std::optional<QString> refused;
    // Counted on the finished draft rather than on the document, since a return may carry fewer
    // lines. The count comes first because its message tells the user how to split the note, and
    // the general check runs only when the count fits.
    if (qsizetype(draft->detalle.size()) > dte::kMaxFacturaLines) {
        refused = creditNoteTooManyLinesText(*m_operation, qsizetype(draft->detalle.size()));
    } else {
        refused = facturaDraftProblem(*draft);
    }
    if (refused) {
        errorAt->setText(*refused);
        errorAt->show();
        revealInBody(errorAt);
        return;
    }
    // Stored before accept(), since the waiting showCreditNoteModal() reads the draft once the
    // dialog has closed.
    m_draft = std::move(draft);
    accept();
}

// A step above 0 implies a document was found. The operation is checked as well because it stays
// chosen when the user goes back to the first step.
bool CreditNoteDialog::holdsUnsavedWork() const {
    return m_step > 0 || m_operation.has_value() || DocumentDialogFrame::holdsUnsavedWork();
}

// accept() and reject() both end here in QDialog. The flag is set before the base class closes the
// dialog, so a search that comes back meanwhile or later leaves the widgets untouched.
void CreditNoteDialog::done(int result) {
    m_closed = true;
    DocumentDialogFrame::done(result);
}

// Shows the dialog and gives back the draft, or none if the user cancelled. The QPointer is needed
// because the parent owns the dialog and may destroy it during the wait; that case also gives
// none.
QCoro::Task<std::optional<FacturaDraft>> showCreditNoteModal(Container& container, QWidget* parent, QString orgId) {
    QPointer<CreditNoteDialog> dialog = new CreditNoteDialog(container, orgId, parent);
    co_await showUntilClosed(QPointer<QDialog>(dialog.data()));
    std::optional<FacturaDraft> draft;
    if (dialog) {
        if (dialog->result() == QDialog::Accepted) draft = dialog->draft();
        // The dialog was created on the heap and stays allocated after closing, so it is released
        // here, after the draft has been copied out.
        dialog->deleteLater();
    }
    co_return draft;
}

}  // namespace palvenor
