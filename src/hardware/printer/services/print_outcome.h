#pragma once

#include "hardware/printer/printer_exception.h"

#include <QString>

#include <stdexcept>

namespace palvenor {

// What became of a print.
enum class PrintOutcome {
    printed,         // the bytes went to the printer's transport without error
    noPrinter,       // no printer is chosen; nothing was read or built
    nothingToPrint,  // the document does not exist or has no lines
    failed,          // building or sending failed (the cause is logged under "printer")
};

// A print's outcome and, when it failed, what went wrong on one line (its cause was logged).
struct PrintReport {
    PrintOutcome outcome = PrintOutcome::failed;
    QString failure;
};

// What a person reads when a document did not print: the next step, then the cause when known.
inline QString printFailedMessage(const QString& cause = {}) {
    return printerMessage(QStringLiteral("No se pudo imprimir el documento."), checkPrinterStep(), cause);
}

// The server-rendered boleta PDF cannot be had; the message is for the user.
class BoletaPdfException : public std::runtime_error {
public:
    explicit BoletaPdfException(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// The factura PDF cannot be rendered; the message is for the user.
class FacturaPrintException : public std::runtime_error {
public:
    explicit FacturaPrintException(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// The factura PDF was made but could not go where it was sent (a printer, a file); the message is
// for the user as it stands. `noPrinterInstalled` when the machine has no printer to choose.
class FacturaOutputException : public std::runtime_error {
public:
    FacturaOutputException(const QString& message, bool noPrinterInstalled)
        : std::runtime_error(message.toStdString()), m_message(message), m_noPrinter(noPrinterInstalled) {}
    const QString& message() const { return m_message; }
    bool noPrinterInstalled() const { return m_noPrinter; }

private:
    QString m_message;
    bool m_noPrinter;
};

}  // namespace palvenor
