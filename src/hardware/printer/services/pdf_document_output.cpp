/*
 * Hands a finished PDF to the print system or writes it to a file, after asking the person where
 * it should go. Printing takes the printer list, shows the choice dialog, then feeds the bytes to
 * an `lp` child process over its standard input and waits for its exit code. Saving takes a path
 * from Qt's dialog and writes through `writePdfFile`. Dismissing either dialog is a normal return,
 * while failures leave as PrinterException with text for the user.
 */
#include "hardware/printer/services/pdf_document_output.h"

#include "core/diagnostics/app_logger.h"
#include "core/widgets/shared/printer_choice_dialog.h"
#include "hardware/printer/printer_exception.h"

#include <QApplication>
#include <QFileDialog>
#include <QPrinterInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <qcoro/qcoroprocess.h>

#include <algorithm>
#include <chrono>

namespace palvenor {

// QSaveFile writes to a temporary file and puts it in place only at commit(), so a failure at any
// step leaves an existing file at that path as it was.
bool writePdfFile(const QString& path, const QByteArray& pdf) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (file.write(pdf) != pdf.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

InstalledPrinters systemPrinters() {
    return {QPrinterInfo::availablePrinterNames(), QPrinterInfo::defaultPrinterName()};
}

QCoro::Task<void> DesktopPdfDocumentOutput::printPdf(QByteArray pdf, QString jobName) {
    const InstalledPrinters printers = m_printers();
    // Without a printer there is nothing to choose: the person learns it before any dialog.
    if (printers.names.isEmpty()) throw NoInstalledPrinterException();
    auto asking = PrinterChoiceDialog::ask(QApplication::activeWindow(), printers.names, printers.defaultName);
    const std::optional<PrinterChoice> choice = co_await asking;
    if (!choice) co_return;

    const QString lp = QStandardPaths::findExecutable(QStringLiteral("lp"));
    if (lp.isEmpty()) throw PrinterException(QStringLiteral("No hay sistema de impresión disponible."));
    // A copy count below 1 is raised to 1, so 0 becomes `-n 1`. The final `-` makes `lp` read the
    // document from standard input.
    QProcess process;
    // Arguments travel as a list, never through a shell; the printer name is one the system listed.
    process.start(lp, {QStringLiteral("-d"), choice->printer, QStringLiteral("-t"), jobName, QStringLiteral("-n"),
                       QString::number(std::max(1, choice->copies)), QStringLiteral("--"), QStringLiteral("-")});
    auto started = qCoro(process).waitForStarted(std::chrono::seconds(10));
    if (!co_await started) throw PrinterException(QStringLiteral("No se pudo enviar el documento a la impresora."));
    process.write(pdf);
    // The end of input tells `lp` that the document is complete; with the channel left open it
    // would go on waiting for bytes. Data still pending from write() is sent before the channel
    // closes.
    process.closeWriteChannel();
    auto finished = qCoro(process).waitForFinished(std::chrono::seconds(60));
    const bool done = co_await finished;
    // Three cases count as failure: no exit within 60 seconds, a crash, and a non-zero exit code.
    // The text from `lp` goes to the log only, and the user gets the general message.
    if (!done || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        AppLogger::warn(QStringLiteral("printer"),
                        QStringLiteral("lp: ") + QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
        throw PrinterException(QStringLiteral("No se pudo enviar el documento a la impresora."));
    }
}

QCoro::Task<bool> DesktopPdfDocumentOutput::savePdf(QByteArray pdf, QString dialogTitle, QString suggestedName) {
    QString path = QFileDialog::getSaveFileName(nullptr, dialogTitle, suggestedName, QStringLiteral("PDF (*.pdf)"));
    if (path.isEmpty()) co_return false;
    // The suffix check ignores case: `factura` becomes `factura.pdf`, while `factura.PDF` stays as
    // typed.
    if (!path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) path += QStringLiteral(".pdf");
    if (!writePdfFile(path, pdf)) throw PrinterException(QStringLiteral("No se pudo guardar el archivo."));
    co_return true;
}

Provider<PdfDocumentOutput> pdfDocumentOutputProvider("pdfDocumentOutputProvider", [](Container&) {
    return std::shared_ptr<PdfDocumentOutput>(std::make_shared<DesktopPdfDocumentOutput>());
});

}  // namespace palvenor
