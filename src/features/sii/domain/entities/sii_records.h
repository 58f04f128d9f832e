#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace palvenor {

// The organisation's signing certificate as the server hands it to a registered terminal.
// Holds a secret: never logged.
struct SigningMaterialDto {
    QString certId;
    QString certPfxB64;
    QString certPassword;
};

// One folio block leased to this terminal.
struct DeviceLeaseDto {
    QString leaseId;
    int dteCode = 0;
    qint64 leaseStart = 0;
    qint64 leaseEnd = 0;
    qint64 nextFolio = 0;
    QString cafB64;
    QString status;
};

// A signing certificate uploaded for the organisation.
struct SiiCertEntity {
    QString id;
    QString orgId;
    QString holderName;
    QString holderRut;
    std::optional<QDateTime> validFrom;
    std::optional<QDateTime> validUntil;
    bool active = false;
    std::optional<QDateTime> updatedAt;
};

// One CAF range uploaded for the organisation.
struct SiiFolioEntity {
    std::optional<QDateTime> authDate;
    int dteCode = 0;
    qint64 startNum = 0;
    qint64 endNum = 0;
    qint64 leasedCount = 0;
    qint64 preSystemCount = 0;
};

// One line of a document found on the server.
struct DteReferenceDetalleDto {
    QString nombre;
    double cantidad = 0;
    double precio = 0;
    double descuentoPct = 0;
    qint64 descuentoMonto = 0;
    QString unidadMedida;
    bool exento = false;
    QString productId;
    // What credit notes the server has received took back of the line; none when it does not say.
    std::optional<double> cantidadDevuelta;
    // The pesos those notes credited for the line; none when the server does not say.
    std::optional<qint64> montoDevuelto;
};

// What the credit notes a server received of a document declare in total, in whole pesos.
struct DteCreditedTotals {
    qint64 neto = 0;
    qint64 exento = 0;
    qint64 iva = 0;
    qint64 total = 0;
};

// An issued document found by its internal code.
struct DteLookupResult {
    int dteCode = 0;
    qint64 folio = 0;
    QString status;
    QString issuedAt;
    QString receptorRut;
    QString receptorRazonSocial;
    QString receptorGiro;
    QString receptorDireccion;
    QString receptorComuna;
    QString receptorCiudad;
    QList<DteReferenceDetalleDto> detalle;
    qint64 totalCents = 0;
    // What the server's credit notes of the document credited; none when it does not say.
    std::optional<DteCreditedTotals> acreditado;
};

}  // namespace palvenor
