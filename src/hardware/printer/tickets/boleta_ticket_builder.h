#pragma once

#include "core/providers/container.h"
#include "database/tables/local_sale_items_table.h"
#include "database/tables/sii_emisor_config_table.h"
#include "hardware/printer/esc_pos_builder.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QList>

#include <optional>

namespace palvenor {

// What a sale receipt shows. Amounts in cents.
struct BoletaTicketInput {
    QList<LocalSaleItem> items;  // in print order
    qint64 totalCents = 0;
    qint64 paidCents = 0;
    qint64 changeCents = 0;
    std::optional<QDateTime> date;  // none: now
    std::optional<SiiEmisorConfigData> emisor;
    std::optional<qint64> folio;
    std::optional<qint64> internalCode;
    bool manual = false;
    std::optional<QImage> timbre;
};

// The sale receipt: an electronic boleta when both a folio and a seal are given, else a manual
// boleta when the sale is one, else a receipt without tax value. Pure: the same input gives the
// same bytes (the date aside when none is given).
class BoletaTicketBuilder {
public:
    // Throws PrinterException when the seal does not fit the paper.
    QByteArray build(const BoletaTicketInput& input, PaperWidth paper = PaperWidth::mm80()) const;
};

extern Provider<BoletaTicketBuilder> boletaTicketBuilderProvider;

}  // namespace palvenor
