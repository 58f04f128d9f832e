/*
 * Builds the document part of a signing request and runs the document rules over it before a folio
 * is spent. The checks are stacked: the draft check supplies a fixed issuer, the request check
 * adds dte::kStandInFolio and today's date, and the input check turns the request into JSON for
 * dte::requestRefusal. Emission builds its real request with the same facturaInputFor, so the
 * checked and the signed document share one mapping.
 */
#include "features/sii/data/services/dte_request_check.h"

#include <QDate>

namespace palvenor {

namespace {

QString requestDate() { return QDate::currentDate().toString(Qt::ISODate); }

}  // namespace

FacturaInput facturaInputFor(const FacturaDraft& draft, const SiiEmisorConfigData& issuer, qint64 folio,
                             const QString& fchEmis) {
    FacturaInput input;
    bool actecoOk = false;
    // Outer spaces are dropped, and a code that is empty or not a whole number becomes 0: " 4711 "
    // gives 4711, "47-11" gives 0.
    const qint64 acteco = issuer.actecoCode.trimmed().toLongLong(&actecoOk);
    input.emisor = FacturaEmisor{issuer.rutEmisor, issuer.razonSocial, issuer.giroEmis,  issuer.fono,
                                 issuer.email,     actecoOk ? acteco : 0, issuer.dirOrigen, issuer.cmnaOrigen,
                                 issuer.ciudadOrigen};
    input.tipoDte = draft.tipoDte;
    input.folio = folio;
    input.fchEmis = fchEmis;
    input.fmaPago = draft.fmaPago;
    input.mntBruto = draft.montoBruto;
    input.receptor = FacturaReceptor{draft.rut, draft.razonSocial, draft.giro, draft.direccion, draft.comuna, draft.ciudad};
    input.detalle = draft.detalle;
    input.referencias = draft.referencias;
    return input;
}

BoletaInput boletaInputFor(const SiiEmisorConfigData& issuer, std::vector<BoletaDetalle> lines, qint64 folio,
                           const QString& fchEmis) {
    BoletaInput input;
    input.emisor = BoletaEmisor{issuer.rutEmisor, issuer.razonSocial, issuer.giroEmis,
                                issuer.dirOrigen, issuer.cmnaOrigen,  issuer.ciudadOrigen};
    input.tipoDte = 39;
    input.folio = folio;
    input.fchEmis = fchEmis;
    input.indMntNeto = false;
    input.indServicio = 3;
    // The lines are a by-value parameter and are moved from here; a caller that still needs its
    // own passes a copy, as boletaRequestRefusal does.
    input.detalle = std::move(lines);
    return input;
}

std::optional<dte::Refusal> facturaInputRefusal(const FacturaInput& input) {
    FirmarFacturaRequest request;
    request.factura = input;
    return dte::requestRefusal(request.toJson(), false);
}

std::optional<dte::Refusal> boletaInputRefusal(const BoletaInput& input) {
    FirmarBoletaRequest request;
    request.boleta = input;
    // The flag is true for a boleta and false for a factura or credit note, so it has to follow
    // the request type.
    return dte::requestRefusal(request.toJson(), true);
}

std::optional<dte::Refusal> facturaRequestRefusal(const FacturaDraft& draft, const SiiEmisorConfigData& issuer) {
    return facturaInputRefusal(facturaInputFor(draft, issuer, dte::kStandInFolio, requestDate()));
}

std::optional<dte::Refusal> boletaRequestRefusal(const std::vector<BoletaDetalle>& lines,
                                                 const SiiEmisorConfigData& issuer) {
    return boletaInputRefusal(boletaInputFor(issuer, lines, dte::kStandInFolio, requestDate()));
}

std::optional<dte::Refusal> facturaDraftRefusal(const FacturaDraft& draft) {
    SiiEmisorConfigData standIn;
    // The check digit holds under modulo 11: eight ones times the weights 2 to 7, 2 and 3 add up
    // to 32, 32 mod 11 is 10, and 11 - 10 is 1.
    standIn.rutEmisor = QStringLiteral("11111111-1");
    standIn.razonSocial = QStringLiteral("Emisor");
    standIn.actecoCode = QStringLiteral("1");
    return facturaRequestRefusal(draft, standIn);
}

std::optional<QString> facturaDraftProblem(const FacturaDraft& draft) {
    const std::optional<dte::Refusal> refusal = facturaDraftRefusal(draft);
    if (!refusal) return std::nullopt;
    return dte::refusalSentence(refusal->message());
}

}  // namespace palvenor
