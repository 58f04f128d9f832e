#pragma once

#include "core/providers/container.h"
#include "database/tables/sii_emisor_config_table.h"
#include "features/sii/domain/entities/factura_records.h"
#include "hardware/printer/esc_pos_builder.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>

#include <optional>
#include <vector>

namespace palvenor {

// What a factura ticket shows.
struct FacturaTicketInput {
    QString terminalName;
    std::optional<QDateTime> date;  // none: now
    std::vector<FacturaDetalle> detalle;
    int dteCode = 33;  // 33, 34 for an exempt factura, 61 for a credit note
    // The line prices include the tax (a till sale's factura); a manual factura's typed lines are net.
    bool montoBruto = true;
    std::optional<SiiEmisorConfigData> emisor;
    std::optional<qint64> folio;  // only for a signed document
    std::optional<qint64> internalCode;
    QString receptorCiudad;
    QString receptorComuna;
    QString receptorDireccion;
    QString receptorGiro;
    QString receptorRazonSocial;
    QString receptorRut;
    std::vector<FacturaReferencia> referencias;
    QString storeName;
    std::optional<QImage> timbre;
};

// The factura as a ticket: the document and, once signed and sealed, its transferable copy
// ("CEDIBLE") with the acknowledgement-of-receipt block, one after the other, each cut. A credit
// note is the document alone.
class FacturaTicketBuilder {
public:
    // Throws PrinterException when the seal does not fit the paper.
    QByteArray build(const FacturaTicketInput& input, PaperWidth paper = PaperWidth::mm80()) const;
};

extern Provider<FacturaTicketBuilder> facturaTicketBuilderProvider;

// The tax authority's name of a document type code ("33" -> "Factura Electrónica"); none for a
// code it does not list.
std::optional<QString> siiDocumentTypeName(const QString& code);

// The resolution line under the seal: "Res. 80 del 2014 - Verifique documento: www.sii.cl".
QString facturaResolutionLegend(const std::optional<SiiEmisorConfigData>& emisor);

}  // namespace palvenor
