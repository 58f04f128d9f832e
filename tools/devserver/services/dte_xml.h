#pragma once

#include <QString>

#include <vector>

namespace palvenor::devserver {

// One line of an issued document as the look-up by internal code returns it.
struct DevDocumentLine {
    QString nombre;
    double cantidad = 0;
    double precio = 0;
    double descuentoPct = 0;
    qint64 descuentoMonto = 0;
    QString unidadMedida;
    bool exento = false;
    QString productId;
    qint64 monto = 0;  // MontoItem: what the line comes to, whole pesos
};

// The first document of a signed XML as it declares itself: its date, receiver, lines and totals
// (whole pesos). The consumer without a RUT is no receiver.
struct DevDocumentXml {
    QString issuedAt;
    QString receptorRut, receptorRazonSocial, receptorGiro, receptorDireccion, receptorComuna, receptorCiudad;
    std::vector<DevDocumentLine> lines;
    qint64 neto = 0;
    qint64 exento = 0;
    qint64 iva = 0;
    qint64 total = 0;
};

DevDocumentXml devReadDocumentXml(const QString& xml);

}  // namespace palvenor::devserver
