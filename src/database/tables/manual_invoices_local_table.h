/*
 * Represents an invoice both as a full row and as a set of optional column changes, with the
 * accessor that links them to SQL. Members that may be unknown when the row is first written are
 * optional, and the others start with usable values.
 */
#pragma once

#include "database/table.h"

namespace palvenor {

// Facturas and credit notes emitted on this terminal. Table "manual_invoices_local".
struct ManualInvoicesLocalData {
    QString id{};
    QString orgId{};
    // Repeats the column default, so a row built in C++ and one completed by SQL agree.
    qint64 dteCode = 33;
    QString environment = QStringLiteral("production");
    std::optional<QString> saleLocalId{};
    // Empty until a folio is assigned; 0 would be a real value and not a missing one.
    std::optional<qint64> folio{};
    QString receptorRut{};
    QString receptorRazonSocial{};
    QString giro{};
    QString direccion{};
    QString comuna{};
    QString ciudad{};
    qint64 fmaPago = 1;
    // Starts as an empty JSON array so that the text can be parsed even when nothing has been
    // added.
    QString detalleJson = QStringLiteral("[]");
    QString referenciasJson = QStringLiteral("[]");
    QString detalleProductIdsJson = QStringLiteral("[]");
    std::optional<QString> dteXml{};
    std::optional<qint64> internalCode{};
    QString status = QStringLiteral("pending");
    // Separate from status, so changing one does not alter the other.
    bool reported = false;
    std::optional<QString> lastError{};
    std::optional<QDateTime> issuedAt{};

    bool operator==(const ManualInvoicesLocalData&) const = default;
};

// One entry per column: absent (left alone), a value, or null.
struct ManualInvoicesLocalCompanion {
    db::Value<QString> id{};
    db::Value<QString> orgId{};
    // Left absent, it does not send 33; an insert then takes that number from the column default.
    db::Value<qint64> dteCode{};
    db::Value<QString> environment{};
    db::Value<QString> saleLocalId{};
    db::Value<qint64> folio{};
    db::Value<QString> receptorRut{};
    db::Value<QString> receptorRazonSocial{};
    db::Value<QString> giro{};
    db::Value<QString> direccion{};
    db::Value<QString> comuna{};
    db::Value<QString> ciudad{};
    db::Value<qint64> fmaPago{};
    db::Value<QString> detalleJson{};
    db::Value<QString> referenciasJson{};
    db::Value<QString> detalleProductIdsJson{};
    db::Value<QString> dteXml{};
    db::Value<qint64> internalCode{};
    db::Value<QString> status{};
    db::Value<bool> reported{};
    db::Value<QString> lastError{};
    db::Value<QDateTime> issuedAt{};
    db::Value<qint64> rowid{};  // never set by the program

    bool operator==(const ManualInvoicesLocalCompanion&) const = default;
};

using ManualInvoicesLocalTable = db::Table<ManualInvoicesLocalData, ManualInvoicesLocalCompanion>;
const ManualInvoicesLocalTable& manualInvoicesLocalTable();

}  // namespace palvenor
