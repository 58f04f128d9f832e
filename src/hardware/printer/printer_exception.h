#pragma once

#include <QString>

#include <stdexcept>

namespace palvenor {

// A printer message in a shop person's words: what happened, what to do next, and the technical
// cause last ("Detalle: ..."), when there is one.
inline QString printerMessage(const QString& what, const QString& nextStep, const QString& cause = {}) {
    QString text = what + QLatin1Char(' ') + nextStep;
    if (!cause.isEmpty()) text += QStringLiteral(" Detalle: ") + cause + QLatin1Char('.');
    return text;
}

// The next step of most printer messages.
inline QString checkPrinterStep() {
    return QStringLiteral("Revisa que la impresora esté encendida y conectada, y vuelve a intentar.");
}

// A printing failure whose message the pages show unchanged.
class PrinterException : public std::runtime_error {
public:
    // A message that stands as it is.
    explicit PrinterException(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message), m_summary(message) {}
    // What happened ("No se pudo ..."), the person's next step and the technical cause (may be empty).
    PrinterException(const QString& what, const QString& nextStep, const QString& cause)
        : PrinterException(printerMessage(what, nextStep, cause)) {
        m_summary = what;
        if (m_summary.endsWith(QLatin1Char('.'))) m_summary.chop(1);
        if (!cause.isEmpty()) m_summary += QStringLiteral(" (") + cause + QLatin1Char(')');
    }
    const QString& message() const { return m_message; }
    // What happened and its cause on one line, without the next step: the detail of a message
    // that gives its own (the till's "No se pudo imprimir el documento.").
    const QString& summary() const { return m_summary; }

private:
    QString m_message;
    QString m_summary;
};

// A seal or picture that cannot become a ticket image (bad PNG, too wide, too high).
class TicketImageFormatError : public std::runtime_error {
public:
    explicit TicketImageFormatError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

}  // namespace palvenor
