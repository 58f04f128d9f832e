#pragma once

#include "features/sii/domain/document_drafts.h"
#include "features/sii/presentation/document_dialog_frame.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace palvenor {

class BusyButton;
class Container;
class LabeledField;

// One operation to choose on the second step: a radio choice with its title and subtitle.
class NcOperationCard : public DocumentTonePanel {
    Q_OBJECT
public:
    NcOperationCard(NcOperation op, QWidget* parent = nullptr);
    NcOperation operation() const { return m_op; }
    QRadioButton* radio() const { return m_radio; }
    void setChosen(bool chosen);

Q_SIGNALS:
    void picked(NcOperation op);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    // A card that cannot be chosen reads faded.
    void changeEvent(QEvent* event) override;

private:
    NcOperation m_op;
    QRadioButton* m_radio;
};

// What is known to be credited of a found document already, and the document's price mode.
struct CreditNoteHistory {
    std::vector<qint64> returnedMilli;  // by line of the document, thousandths
    std::vector<qint64> creditedPesos;  // by line of the document, what those returns credited
    bool montoBruto = false;            // the document's prices include the tax
    EarlierCredit earlierCredit;        // the taxable part and the tax those notes credited
    // The server said what notes took back of each line: returns made on other terminals count.
    bool returnsKnown = false;
    // Why no cancellation or return may be made any more, none while something is left.
    std::optional<QString> refusal;
};
// A credit note of more lines than a document carries: what to do instead, for a cancellation
// (return it in notes of at most 60 lines) or a return (leave the rest for another note).
QString creditNoteTooManyLinesText(NcOperation op, qsizetype lines);
// Reads what the server says notes took back of the document (notes of any terminal it received),
// adds this terminal's notes it has not received yet, and whether the document's prices are gross,
// as the document's lines against its total say (creditNoteMontoBruto).
QCoro::Task<CreditNoteHistory> creditNoteHistory(Container* container, DteLookupResult document, qint64 internalCode);

// Prepares a credit note (code 61) against a document found by its 16-digit internal code, in
// three steps: search, operation, detail. Closes with the draft; signs and sends nothing.
class CreditNoteDialog : public DocumentDialogFrame {
    Q_OBJECT
public:
    CreditNoteDialog(Container& container, const QString& orgId, QWidget* parent);

    const std::optional<FacturaDraft>& draft() const { return m_draft; }
    int step() const { return m_step; }
    const std::optional<DteLookupResult>& found() const { return m_found; }
    std::optional<NcOperation> operation() const { return m_operation; }

    // The parts a test or the selling page's flow reaches.
    QLineEdit* codeField() const;
    BusyButton* searchButton() const { return m_search; }
    QLabel* searchError() const { return m_searchError; }
    DocumentTonePanel* foundPanel() const { return m_foundPanel; }
    QLabel* foundStatus() const { return m_foundStatus; }
    DocumentTonePanel* statusWarning() const { return m_statusWarning; }
    QPushButton* searchAgainButton() const { return m_searchAgain; }
    QPushButton* backButton() const { return m_back; }
    QPushButton* continueButton() const { return m_next; }
    NcOperationCard* operationCard(NcOperation op) const;
    LabeledField* rutField() const { return m_receiver.rut; }
    LabeledField* razonSocialField() const { return m_receiver.razonSocial; }
    LabeledField* giroField() const { return m_receiver.giro; }
    LabeledField* direccionField() const { return m_receiver.direccion; }
    LabeledField* comunaField() const { return m_receiver.comuna; }
    LabeledField* ciudadField() const { return m_ciudad; }
    QLabel* boletaNote() const { return m_boletaNote; }
    int returnRowCount() const { return int(m_returnRows.size()); }
    LabeledField* returnField(int index) const;
    QPlainTextEdit* correctedField() const { return m_corrected; }
    QLabel* correctedError() const { return m_correctedError; }
    QLabel* detailError() const { return m_detailError; }
    QLabel* anulacionError() const { return m_anulacionError; }
    // Under the operation cards: why the document takes no cancellation or return any more.
    QLabel* operationRefusal() const { return m_operationRefusal; }
    // The devolución step's note on returns made on other terminals.
    QLabel* otherTerminalsNote() const { return m_otherTerminalsNote; }
    const CreditNoteHistory& history() const { return m_history; }
    // The "Ya devuelto" / "Devuelto por completo" note of a return row, none when nothing was returned.
    QLabel* returnedNote(int index) const;
    QWidget* detailBlock() const;

    void search();
    void selectOperation(NcOperation op);
    void resetSearch();
    void confirmDetail();

    // Past the search, an operation chosen, or typed text.
    bool holdsUnsavedWork() const override;
    void done(int result) override;

private:
    // Brings the first field the validation marked into sight.
    void revealFirstError();
    struct ReturnRow {
        DteReferenceDetalleDto line;
        QWidget* row = nullptr;
        LabeledField* field = nullptr;
        qint64 returnedMilli = 0;  // by earlier credit notes of this terminal
        QLabel* returnedNote = nullptr;
    };

    static QCoro::Task<void> runSearch(QPointer<CreditNoteDialog> self, Container* container, qint64 code);
    void buildSearchStep();
    void buildOperationStep();
    void buildDetailStep();
    void goTo(int step);
    void refresh();
    void showFound();
    void fillReceiver(const DteLookupResult& doc);
    void rebuildAnulacion();
    void rebuildReturnRows();
    void clearReturnRows();
    bool validateDetail();

    Container& m_container;
    QString m_orgId;
    int m_step = 0;
    bool m_searching = false;
    bool m_closed = false;
    std::optional<DteLookupResult> m_found;
    CreditNoteHistory m_history;
    std::optional<NcOperation> m_operation;
    std::optional<FacturaDraft> m_draft;

    QWidget* m_searchStep = nullptr;
    QWidget* m_operationStep = nullptr;
    QWidget* m_detailStep = nullptr;

    LabeledField* m_code = nullptr;
    BusyButton* m_search = nullptr;
    QLabel* m_searchError = nullptr;
    DocumentTonePanel* m_foundPanel = nullptr;
    QLabel* m_foundTitle = nullptr;
    QLabel* m_foundFolio = nullptr;
    QLabel* m_foundName = nullptr;
    QLabel* m_foundTotal = nullptr;
    QLabel* m_foundStatus = nullptr;
    DocumentTonePanel* m_statusWarning = nullptr;
    QLabel* m_statusWarningText = nullptr;
    QPushButton* m_searchAgain = nullptr;

    QList<NcOperationCard*> m_cards;
    QLabel* m_operationRefusal = nullptr;
    QLabel* m_otherTerminalsNote = nullptr;

    QLabel* m_boletaNote = nullptr;
    DocumentReceiverFields m_receiver;
    LabeledField* m_ciudad = nullptr;
    QWidget* m_anulacionBlock = nullptr;
    QWidget* m_anulacionRows = nullptr;
    QWidget* m_devolucionBlock = nullptr;
    QWidget* m_devolucionRows = nullptr;
    QWidget* m_correccionBlock = nullptr;
    QPlainTextEdit* m_corrected = nullptr;
    QLabel* m_correctedError = nullptr;
    QLabel* m_detailError = nullptr;
    QLabel* m_anulacionError = nullptr;
    std::vector<ReturnRow> m_returnRows;

    QPushButton* m_back = nullptr;
    QPushButton* m_next = nullptr;
};

// Shows the dialog; completes with the draft, or none when it was cancelled or closed.
QCoro::Task<std::optional<FacturaDraft>> showCreditNoteModal(Container& container, QWidget* parent, QString orgId);

}  // namespace palvenor
