#pragma once

#include <QString>

#include <stdexcept>

namespace palvenor {

// A shift command refused before anything was written, with the Spanish message to show.
class CashSessionException : public std::runtime_error {
public:
    explicit CashSessionException(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// The shift service's refusals that the upload treats apart. Each keeps the server's text (may be
// empty) for the log and the rejection mark; none is shown to the cashier.
class CashSessionUploadException : public std::runtime_error {
public:
    CashSessionUploadException(int status, const char* what, QString serverText)
        : std::runtime_error(what), m_status(status), m_serverText(std::move(serverText)) {}
    int status() const { return m_status; }
    const QString& serverText() const { return m_serverText; }

private:
    int m_status;
    QString m_serverText;
};

// 6: the server already holds a conflicting shift or record.
class CashSessionConflictException : public CashSessionUploadException {
public:
    explicit CashSessionConflictException(QString serverText = {})
        : CashSessionUploadException(6, "CashSessionConflictException", std::move(serverText)) {}
};

// 5: the server does not know the shift.
class CashSessionNotFoundException : public CashSessionUploadException {
public:
    explicit CashSessionNotFoundException(QString serverText = {})
        : CashSessionUploadException(5, "CashSessionNotFoundException", std::move(serverText)) {}
};

// 9: the shift is not on the server yet.
class CashSessionNotSyncedException : public CashSessionUploadException {
public:
    explicit CashSessionNotSyncedException(QString serverText = {})
        : CashSessionUploadException(9, "CashSessionNotSyncedException", std::move(serverText)) {}
};

}  // namespace palvenor
