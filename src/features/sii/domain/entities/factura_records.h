#pragma once

#include "core/tax/dte_rules.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>

#include <optional>
#include <stdexcept>
#include <vector>

namespace palvenor {

class OrderedJsonWriter;

// The kinds of factura a sale can be charged with.
enum class FacturaTipo { afecta, exenta };
int facturaTipoCode(FacturaTipo tipo);      // 33, 34
QString facturaTipoLabel(FacturaTipo tipo);  // "Factura afecta", "Factura exenta"

// A number that keeps whether it was written as an integer or a real.
struct DteNumber {
    double value = 0;
    bool isInteger = true;
    static DteNumber integer(qint64 v) { return {double(v), true}; }
    static DteNumber real(double v) { return {v, false}; }
    void write(OrderedJsonWriter& w, const char* key) const;
};

// A stored line or reference that does not have the expected shape.
class FacturaJsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One line of a factura or credit note; amounts in whole pesos.
struct FacturaDetalle {
    QString nombre;
    DteNumber cantidad;
    DteNumber precio;
    std::optional<double> descuentoPct;
    std::optional<qint64> descuentoMonto;
    std::optional<QString> unidadMedida;
    std::optional<QString> codigo;
    bool exento = false;

    void writeJson(OrderedJsonWriter& w) const;
    QByteArray toJson() const;
    static FacturaDetalle fromJson(const QJsonObject& o);

    // The line's amounts as the signer computes them from the numbers as this line writes them
    // (core/tax/dte_rules): none when it cannot read them (more than three decimals, beyond the
    // bound), the outcome with its problem otherwise.
    std::optional<dte::LineOutcome> figures() const;
    // Its amounts, whole pesos; a line the signer cannot read counts beyond kMaxDtePesos.
    qint64 baseMontoPesos() const;
    qint64 descuentoPesos() const;
    qint64 montoPesos() const { return baseMontoPesos() - descuentoPesos(); }
    // The line without a percentage that takes no whole peso off it (dte::discountRoundsToNothing):
    // it is neither written nor sent.
    FacturaDetalle withoutVanishingDiscount() const;
};

// A reference from a document to another one (credit notes always carry one).
struct FacturaReferencia {
    QString tpoDocRef;
    qint64 folioRef = 0;
    std::optional<QString> razonRef;
    std::optional<int> codRef;
    bool indGlobal = false;
    std::optional<QString> rutOtr;
    std::optional<QString> fchRef;

    void writeJson(OrderedJsonWriter& w) const;
    QByteArray toJson() const;
    static FacturaReferencia fromJson(const QJsonObject& o);
};

// JSON arrays of lines and references, as stored and as sent to the signer.
QByteArray facturaDetallesToJson(const std::vector<FacturaDetalle>& lines);
QByteArray facturaReferenciasToJson(const std::vector<FacturaReferencia>& refs);

struct CustomerEntity;

// A whole factura or credit note to emit, as selling and the invoice dialogs prepare it.
struct FacturaDraft {
    int tipoDte = 33;  // 33, 34 or 61
    QString rut;
    QString razonSocial;
    QString giro;
    QString direccion;
    QString comuna;
    QString ciudad;
    int fmaPago = 1;
    std::vector<FacturaDetalle> detalle;
    QStringList detalleProductIds;  // by line position; may be shorter than detalle
    std::vector<FacturaReferencia> referencias;
    std::shared_ptr<const CustomerEntity> customer;  // the chosen customer; emission does not read it
    // The line prices include the tax: a factura made from a till sale (whose prices are gross) and
    // a credit note on a gross document. The typed lines of the manual invoice are net.
    bool montoBruto = false;
};

// The largest amount a document line or total may carry (15 digits), as the signer accepts.
inline constexpr qint64 kMaxDtePesos = dte::kMaxPesos;

// A document's totals in whole pesos, as the signer adds them (dte::totalsOf): exempt lines (every
// line of an exempt factura) apart, the tax on the taxable rest, net or taken out of gross lines.
using DteDocumentTotals = dte::Totals;
DteDocumentTotals dteDocumentTotals(const std::vector<FacturaDetalle>& lines, int tipoDte, bool montoBruto);

// Reads a stored JSON array of lines or references back (FacturaJsonError when it is not one).
std::vector<FacturaDetalle> facturaDetallesFromJson(const QByteArray& json);
std::vector<FacturaReferencia> facturaReferenciasFromJson(const QByteArray& json);
QStringList facturaProductIdsFromJson(const QByteArray& json);
QByteArray facturaProductIdsToJson(const QStringList& ids);

struct FacturaEmissionResult {
    bool ok = false;
    std::optional<qint64> folio;
    std::optional<QString> dteXml;
    std::optional<QString> error;
    // The stored document row (also after a failure): a retry passes it back to sign that row.
    std::optional<QString> documentId;
};

}  // namespace palvenor
