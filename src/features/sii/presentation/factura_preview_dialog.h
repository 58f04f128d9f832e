#pragma once

#include "features/sii/data/services/dte_request_check.h"
#include "features/sii/domain/document_drafts.h"
#include "features/sii/presentation/document_dialog_frame.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;

namespace palvenor {

class Container;
class SnackBar;

enum class FacturaPreviewStatus { idle, sending, error, success };

// Shows a prepared factura or credit note for review with estimated totals, issues it on
// "Enviar" and then offers its PDF for printing or saving. "Reintentar" signs the same stored
// document again, so one intent never becomes two documents.
class FacturaPreviewDialog : public DocumentDialogFrame {
    Q_OBJECT
public:
    FacturaPreviewDialog(Container& container, FacturaDraft draft, QWidget* parent);

    FacturaPreviewStatus status() const { return m_status; }
    QString errorText() const { return m_error; }
    std::optional<qint64> folio() const { return m_folio; }
    const std::optional<QString>& documentId() const { return m_documentId; }
    const FacturaDraft& draft() const { return m_draft; }

    QLabel* totalsLabel(const QString& caption) const;
    DocumentTonePanel* errorPanel() const { return m_errorPanel; }
    DocumentTonePanel* successPanel() const { return m_successPanel; }
    QLabel* successText() const { return m_successText; }
    QLabel* errorPanelText() const { return m_errorText; }
    QPushButton* cancelButton() const { return m_cancel; }
    DocumentBusyButton* sendButton() const { return m_send; }
    QPushButton* emailButton() const { return m_email; }
    DocumentBusyButton* downloadButton() const { return m_download; }
    DocumentBusyButton* printButton() const { return m_print; }
    QPushButton* doneButton() const { return m_done; }
    DocumentWrapRow* successRow() const { return m_successRow; }
    SnackBar* snackBar() const { return m_snack; }
    bool isPrinting() const { return m_printing; }
    bool isDownloading() const { return m_downloading; }

    void send();
    void print();
    void download();
    void emailPlaceholder();

    void done(int result) override;

private:
    static QCoro::Task<void> runSend(QPointer<FacturaPreviewDialog> self, Container* container, FacturaDraft draft,
                                     std::optional<QString> documentId);
    static QCoro::Task<void> runPrint(QPointer<FacturaPreviewDialog> self, Container* container, QString xml);
    static QCoro::Task<void> voidCancelled(Container* container, QString documentId);
    // A machine without printers: the document as a ticket on the terminal's own printer, if the
    // cashier wants it and there is one.
    static QCoro::Task<void> printOnTerminal(QPointer<FacturaPreviewDialog> self, Container* container);
    static QCoro::Task<void> runDownload(QPointer<FacturaPreviewDialog> self, Container* container, QString xml,
                                         QString fileName);
    void buildBody();
    void refresh();

    Container& m_container;
    FacturaDraft m_draft;
    // The draft as the signer would read it: a refusal is shown and nothing is sent.
    std::optional<QString> m_rangeError = facturaDraftProblem(m_draft);
    FacturaPreviewStatus m_status = FacturaPreviewStatus::idle;
    QString m_error;
    std::optional<qint64> m_folio;
    std::optional<QString> m_xml;
    std::optional<QString> m_documentId;
    bool m_printing = false;
    bool m_downloading = false;
    bool m_closed = false;

    QList<QPair<QString, QLabel*>> m_totals;
    DocumentTonePanel* m_errorPanel = nullptr;
    QLabel* m_errorText = nullptr;
    DocumentTonePanel* m_successPanel = nullptr;
    QLabel* m_successText = nullptr;
    QPushButton* m_cancel = nullptr;
    DocumentBusyButton* m_send = nullptr;
    DocumentWrapRow* m_successRow = nullptr;
    QPushButton* m_email = nullptr;
    DocumentBusyButton* m_download = nullptr;
    DocumentBusyButton* m_print = nullptr;
    QPushButton* m_done = nullptr;
    SnackBar* m_snack = nullptr;
};

// Shows the preview of a draft and completes when it closes.
QCoro::Task<void> showFacturaPreviewModal(Container& container, QWidget* parent, FacturaDraft draft);

}  // namespace palvenor
