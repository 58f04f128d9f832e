#pragma once

// The JSON texts exchanged with the native signer library: requests written with their
// keys in a fixed order, results read strictly.

#include "features/sii/domain/entities/factura_records.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>
#include <vector>

namespace palvenor {

class OrderedJsonWriter;

// The library answered something that is not the expected JSON object.
class SiiSignerResultError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct BoletaEmisor {
    QString rutEmisor, rznSoc, giroEmis, dirOrigen, cmnaOrigen, ciudadOrigen;
    void writeJson(OrderedJsonWriter& w) const;
};

struct BoletaReceptor {
    QString rut, razonSocial;
};

struct BoletaDetalle {
    QString nombre;
    DteNumber cantidad;  // an integer for unit lines, a real for weighed ones
    qint64 precio = 0;   // whole pesos per unit, tax included
    QString unidadMedida;
    qint64 descuentoMonto = 0;  // whole pesos for the line; left out when 0
    int indExe = 0;             // 1 for a tax-exempt line; left out when 0
    void writeJson(OrderedJsonWriter& w) const;
};

struct BoletaInput {
    BoletaEmisor emisor;
    int tipoDte = 39;
    qint64 folio = 0;
    QString fchEmis;
    bool indMntNeto = false;
    int indServicio = 3;
    BoletaReceptor receptor;
    std::vector<BoletaDetalle> detalle;
    void writeJson(OrderedJsonWriter& w) const;
};

// Carries the certificate and its password: never logged, never shown.
struct FirmarBoletaRequest {
    QString certPfxB64;
    QString certPassword;
    QString cafB64;
    bool skipCafExpiry = true;
    BoletaInput boleta;
    QByteArray toJson() const;
};

struct FacturaEmisor {
    QString rutEmisor, rznSoc, giroEmis, telefono, correoEmisor;
    qint64 acteco = 0;
    QString dirOrigen, cmnaOrigen, ciudadOrigen;
    void writeJson(OrderedJsonWriter& w) const;
};

struct FacturaReceptor {
    QString rut, razonSocial, giro, direccion, comuna, ciudad;
    void writeJson(OrderedJsonWriter& w) const;
};

struct FacturaInput {
    FacturaEmisor emisor;
    int tipoDte = 33;
    qint64 folio = 0;
    QString fchEmis;
    int fmaPago = 1;
    // Line prices include the tax (a till sale's factura, and credit notes on gross documents):
    // the signer takes the tax out of the amounts instead of adding it. Written only when true.
    bool mntBruto = false;
    FacturaReceptor receptor;
    std::vector<FacturaDetalle> detalle;
    std::vector<FacturaReferencia> referencias;
    void writeJson(OrderedJsonWriter& w) const;
};

struct FirmarFacturaRequest {
    QString certPfxB64;
    QString certPassword;
    QString cafB64;
    bool skipCafExpiry = true;
    FacturaInput factura;
    QByteArray toJson() const;
};

struct ImprimirFacturaRequest {
    QString dteXml;
    QString sucursalSii;
    bool incluirTributario = true;
    bool incluirCedible = true;
    QByteArray toJson() const;
};

QByteArray generarTimbreRequestJson(const QString& dteXml, int columns);

struct BoletaSignResult {
    bool ok = false;
    std::optional<QString> dteXml;
    std::optional<QString> error;
    static BoletaSignResult fromJson(const QByteArray& text);
};

struct GenerarTimbreResult {
    bool ok = false;
    std::optional<QString> pngB64;
    std::optional<QString> error;
    static GenerarTimbreResult fromJson(const QByteArray& text);
};

struct ImprimirFacturaResult {
    bool ok = false;
    std::optional<QString> pdfB64;
    std::optional<QString> error;
    static ImprimirFacturaResult fromJson(const QByteArray& text);
};

// The bytes of a signed document as saved to disk: in the encoding its declaration
// names (ISO-8859-1 for these documents), so its accents survive and it still verifies.
QByteArray dteXmlFileBytes(const QString& dteXml);

}  // namespace palvenor
