#pragma once

// The signing requests the program sends, built in one place, and read by the document rules the
// signer applies (core/tax/dte_rules) before anything is taken: a sale is completed with a factura,
// and a folio is claimed or leased, only for a request those rules accept with a stand-in folio.

#include "core/tax/dte_rules.h"
#include "database/tables/sii_emisor_config_table.h"
#include "features/sii/data/ffi/sii_dte_signer_messages.h"
#include "features/sii/domain/entities/factura_records.h"

#include <QString>

#include <optional>
#include <vector>

namespace palvenor {

// The document part of a factura or credit note's request: the issuer from its row, the draft's
// receiver, lines and references, `folio` and the emission date.
FacturaInput facturaInputFor(const FacturaDraft& draft, const SiiEmisorConfigData& issuer, qint64 folio,
                             const QString& fchEmis);
// The document part of a boleta's request (39, prices with their tax).
BoletaInput boletaInputFor(const SiiEmisorConfigData& issuer, std::vector<BoletaDetalle> lines, qint64 folio,
                           const QString& fchEmis);

// The request read as the signer reads it, without certificate or CAF: the refusal, or none.
std::optional<dte::Refusal> facturaInputRefusal(const FacturaInput& input);
std::optional<dte::Refusal> boletaInputRefusal(const BoletaInput& input);

// The draft's request with the issuer's row, a stand-in folio and today's date.
std::optional<dte::Refusal> facturaRequestRefusal(const FacturaDraft& draft, const SiiEmisorConfigData& issuer);
std::optional<dte::Refusal> boletaRequestRefusal(const std::vector<BoletaDetalle>& lines,
                                                 const SiiEmisorConfigData& issuer);
// What the draft itself carries (receiver, lines, references, amounts), read with a stand-in issuer
// that every rule accepts: the dialogs check it before they hand a draft on; the issuer's own data
// are checked with the whole request before a folio is taken.
std::optional<dte::Refusal> facturaDraftRefusal(const FacturaDraft& draft);
// The same refusal as a sentence for a person, or none.
std::optional<QString> facturaDraftProblem(const FacturaDraft& draft);

}  // namespace palvenor
