#pragma once

#include "core/providers/container.h"
#include "hardware/printer/printer_exception.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

#include <qcoro/qcorotask.h>

namespace palvenor {

// Where a finished PDF goes: a printer the user picks, or a file the user picks.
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

// The machine has no printer installed to print on.
class NoInstalledPrinterException : public PrinterException {
public:
    NoInstalledPrinterException() : PrinterException(QStringLiteral("No hay impresoras instaladas en este equipo.")) {}
};

// The installed printers and the system's default one.
struct InstalledPrinters {
    QStringList names;
    QString defaultName;
};
InstalledPrinters systemPrinters();

// The desktop's dialogs: the program's own printer choice over the active window, the job handed
// to the print system with `lp` (which takes PDF as it is), and Qt's save dialog.
class DesktopPdfDocumentOutput : public PdfDocumentOutput {
public:
    explicit DesktopPdfDocumentOutput(std::function<InstalledPrinters()> printers = systemPrinters)
        : m_printers(std::move(printers)) {}
    QCoro::Task<void> printPdf(QByteArray pdf, QString jobName) override;
    QCoro::Task<bool> savePdf(QByteArray pdf, QString dialogTitle, QString suggestedName) override;

private:
    std::function<InstalledPrinters()> m_printers;
};

extern Provider<PdfDocumentOutput> pdfDocumentOutputProvider;

// Writes the bytes to the path whole or not at all; false when that fails.
bool writePdfFile(const QString& path, const QByteArray& pdf);

}  // namespace palvenor
