#pragma once

#include <QString>

#include <stdexcept>

namespace palvenor {

// A printing failure whose message the pages show unchanged.
class PrinterException : public std::runtime_error {
public:
    explicit PrinterException(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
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
