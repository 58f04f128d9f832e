#pragma once

#include "core/providers/container.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

namespace palvenor {

// Where a finished PDF goes: the system's print dialog, or a file the user picks.
class PdfDocumentOutput {
public:
    virtual ~PdfDocumentOutput() = default;
    // Completes when the dialog is over (printed or dismissed); a printer that refuses the job is
    // a PrinterException.
    virtual QCoro::Task<void> printPdf(QByteArray pdf, QString jobName) = 0;
    // True when the user chose a file and it was written; false when the dialog was cancelled.
    // A file that cannot be written is a PrinterException.
    virtual QCoro::Task<bool> savePdf(QByteArray pdf, QString dialogTitle, QString suggestedName) = 0;
};

// The desktop's dialogs: Qt's print dialog, the job handed to the print system with `lp` (which
// takes PDF as it is), and Qt's save dialog.
class DesktopPdfDocumentOutput : public PdfDocumentOutput {
public:
    QCoro::Task<void> printPdf(QByteArray pdf, QString jobName) override;
    QCoro::Task<bool> savePdf(QByteArray pdf, QString dialogTitle, QString suggestedName) override;
};

extern Provider<PdfDocumentOutput> pdfDocumentOutputProvider;

// Writes the bytes to the path whole or not at all; false when that fails.
bool writePdfFile(const QString& path, const QByteArray& pdf);

}  // namespace palvenor
