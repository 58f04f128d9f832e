#pragma once

#include "core/grpc/grpc_error.h"
#include "core/providers/container.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stdexcept>

namespace palvenor {

// A supplier of the organisation. The optional texts are none when the server sends them empty;
// the RUT is kept as typed (neither checked nor normalised).
struct SupplierEntity {
    QString id;
    QString name;
    std::optional<QString> taxId;
    std::optional<QString> contact;
    std::optional<QString> email;
    std::optional<QString> phone;
    std::optional<QString> address;
    bool active = true;
};

struct SupplierListPage {
    QList<SupplierEntity> suppliers;
    int total = 0;
};

// What a create or update sends; an absent optional text travels as the empty text (clears it).
struct SupplierFields {
    QString name;
    std::optional<QString> taxId;
    std::optional<QString> contact;
    std::optional<QString> email;
    std::optional<QString> phone;
    std::optional<QString> address;
};

class SupplierException : public std::runtime_error {
public:
    explicit SupplierException(QString message)
        : std::runtime_error(message.toStdString()), m_message(std::move(message)) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};
class SupplierTimeoutException : public SupplierException {
public:
    using SupplierException::SupplierException;
};
class SupplierNotFoundException : public SupplierException {
public:
    using SupplierException::SupplierException;
};
class SupplierConflictException : public SupplierException {
public:
    using SupplierException::SupplierException;
};
class SupplierUnavailableException : public SupplierException {
public:
    using SupplierException::SupplierException;
};
class UnknownSupplierException : public SupplierException {
public:
    using SupplierException::SupplierException;
};

// 4 time-out, 5 "Proveedor no encontrado.", 6 the server's text or "Conflicto al guardar.", 14
// unreachable, anything else the server's text or "Error desconocido (<code>)".
[[noreturn]] void throwSupplierError(const api::GrpcError& error);

// The supplier form's e-mail rule: one "@", something before it, and after it a dot that is
// neither its first nor its last character. The empty text is for the caller to allow.
bool isValidSupplierEmail(const QString& email);

class SupplierRepository {
public:
    virtual ~SupplierRepository() = default;
    virtual QCoro::Task<SupplierListPage> listSuppliers(int pageSize, QString search) = 0;
    virtual QCoro::Task<SupplierEntity> createSupplier(SupplierFields fields) = 0;
    virtual QCoro::Task<SupplierEntity> updateSupplier(QString id, bool active, SupplierFields fields) = 0;
    virtual QCoro::Task<void> deleteSupplier(QString id) = 0;
};

extern Provider<SupplierRepository> supplierRepositoryProvider;

}  // namespace palvenor
