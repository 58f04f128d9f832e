#pragma once

#include <QString>
#include <QStringList>

#include <exception>
#include <stdexcept>

namespace palvenor::db {

// Every failure of the database layer derives from this one type.
class DatabaseError : public std::runtime_error {
public:
    explicit DatabaseError(const QString& message, int code = 0, int extendedCode = 0)
        : std::runtime_error(message.toStdString()), m_code(code), m_extendedCode(extendedCode) {}
    QString message() const { return QString::fromStdString(what()); }
    // SQLite's primary and extended result codes (0 when the error is not SQLite's).
    int code() const { return m_code; }
    int extendedCode() const { return m_extendedCode; }

private:
    int m_code;
    int m_extendedCode;
};

// Raised before any SQL runs: required columns missing from an insert, or NULL given
// to a NOT NULL column. fields() names every offending column.
class InvalidDataError : public DatabaseError {
public:
    InvalidDataError(const QString& table, QStringList missing, QStringList nulls);
    const QString& table() const { return m_table; }
    const QStringList& missingColumns() const { return m_missing; }
    const QStringList& nullColumns() const { return m_nulls; }
    QStringList fields() const { return m_missing + m_nulls; }

private:
    QString m_table;
    QStringList m_missing;
    QStringList m_nulls;
};

// A one-row read that met no row (selectOne) or more than one (selectOne, selectOptional).
class RowCountError : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

// The file was written by a newer program (schema version above ours); it is left untouched.
class SchemaTooNewError : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

// The file cannot be used as it is and is left untouched: a schema version no program writes, a
// trigger or view this program did not create, or an upgrade that would lose unsent rows.
class UnusableSchemaError : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

// The integrity check at opening found damaged pages; the file is left untouched.
class DamagedDatabaseError : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

// The file is empty while this user's terminal is registered: its database lost everything it
// held (sales, shifts, folio positions); the file is left untouched instead of made anew.
class EmptyDatabaseError : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

// The file, or the folder its journal goes into, cannot be written (permissions, a read-only
// disk); nothing was written.
class NotWritableDatabaseError : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

// The database was closed; nothing runs any more.
class DatabaseClosedError : public DatabaseError {
public:
    DatabaseClosedError() : DatabaseError(QStringLiteral("la base de datos está cerrada")) {}
};

// A read of the committed state given up by its caller (a newer search, a closed sheet) before or
// while it ran. Nothing is wrong: whoever asked no longer waits for the answer.
class ReadCancelledError : public DatabaseError {
public:
    ReadCancelledError() : DatabaseError(QStringLiteral("lectura cancelada")) {}
};

// True when the failure, or one it was raised from, is SQLite's answer that another connection
// held the file too long (busy or locked).
inline bool isBusyError(std::exception_ptr error) {
    constexpr int kBusy = 5;    // SQLITE_BUSY
    constexpr int kLocked = 6;  // SQLITE_LOCKED
    while (error) {
        std::exception_ptr inner;
        try {
            std::rethrow_exception(error);
        } catch (const DatabaseError& e) {
            const int code = e.code() & 0xff;
            if (code == kBusy || code == kLocked) return true;
            try {
                std::rethrow_if_nested(e);
            } catch (...) {
                inner = std::current_exception();
            }
        } catch (const std::exception& e) {
            try {
                std::rethrow_if_nested(e);
            } catch (...) {
                inner = std::current_exception();
            }
        } catch (...) {
        }
        error = inner;
    }
    return false;
}

}  // namespace palvenor::db
