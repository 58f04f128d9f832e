#pragma once

// The rules of a tax document that the signer library and the program both apply, written once:
// what a signing request may carry (lines per document type, decimals of quantities, prices and
// discounts, the bound of every amount, codes, dates and required texts) and the arithmetic of its
// amounts (line amount, discount, exempt and taxable parts, net and tax with prices net or tax
// included). The signer compiles this file and refuses with these words; the program computes every
// amount it shows, prints, stores or sends for a document with it, and reads a whole request with a
// stand-in folio before it charges a customer or takes a folio. Only Qt Core.

#include <QByteArrayView>
#include <QDate>
#include <QJsonObject>
#include <QLatin1StringView>
#include <QString>

#include <optional>
#include <stdexcept>
#include <vector>

namespace palvenor::dte {

class RequestNumbers;

// A request the rules refuse, with the reason in the signer's words (lower case, no final stop).
// `line` names the detail line (from 1) when the refusal is about one, `field` what of it.
class Refusal : public std::runtime_error {
public:
    enum class Field { none, nombre, cantidad, precio, descuento, lines, references, total };
    explicit Refusal(const QString& message, int line = 0, Field field = Field::none);
    QString message() const { return QString::fromStdString(what()); }
    int line() const { return m_line; }
    Field field() const { return m_field; }

private:
    int m_line = 0;
    Field m_field = Field::none;
};

// The refusal as a sentence for a person: its first letter upper case and a final stop.
QString refusalSentence(const QString& message);

// The largest amount a line, a discount, a running sum or a total may carry: 15 digits.
inline constexpr qint64 kMaxPesos = 999'999'999'999'999;
// The tax rate every document carries, in percent.
inline constexpr int kTasaIva = 19;
// The format's most detail lines and references per document.
inline constexpr qsizetype kMaxBoletaLines = 1000;
inline constexpr qsizetype kMaxFacturaLines = 60;
inline constexpr qsizetype kMaxReferences = 40;
// The folio a request is read with before a real one is taken: the rules never look at its value.
inline constexpr qint64 kStandInFolio = 1;
// The most detail lines a document of that type carries (boletas 39 and 41, else 60).
qsizetype maxDetailLines(int tipoDte);

// ---- arithmetic ---------------------------------------------------------------------------------
// Quantities count in thousandths and prices in thousandths of a peso, both integers, so the amount
// of 2.3 kg at $2.990 is $6.877 as the till charged it; amounts are whole pesos.

// trunc(price × quantity) in whole pesos; none when it is negative or passes kMaxPesos.
std::optional<qint64> lineAmount(qint64 precioMilli, qint64 cantidadMilli);
// round(amount × num / den), halves away from zero, in integers (den > 0).
qint64 roundedShare(qint64 amount, qint64 num, qint64 den);
// The tax inside a gross amount (round(gross × 19 / 119)) and the tax on a net one (round(net × 19 / 100)).
qint64 taxIncludedIn(qint64 gross);
qint64 taxOnNet(qint64 net);
// The tax of a taxable amount whose prices are gross (tax included) or net.
inline qint64 taxOf(qint64 taxable, bool taxIncluded) { return taxIncluded ? taxIncludedIn(taxable) : taxOnNet(taxable); }

struct TaxSplit {
    qint64 neto = 0;
    qint64 iva = 0;
};
// The taxable part split into net and tax: from gross amounts the tax comes out, on net ones it is added.
TaxSplit taxSplit(qint64 taxable, bool taxIncluded);

// One line of a factura or credit note: its amount before the discount, the discount and the rest.
struct LineFigures {
    qint64 base = 0;
    qint64 descuento = 0;
    qint64 monto = 0;
};
struct LineOutcome {
    enum class Problem { none, invalid, outOfRange, discountAboveAmount };
    LineFigures figures;
    Problem problem = Problem::none;
};
// A quantity of 0 counts as one unit and a line without price is worth nothing; a discount amount
// wins over a percentage (thousandths of a percent, up to 100 %), which is round(base × pct / 100).
// `invalid` for a negative number or a percentage above 100, `outOfRange` for a base beyond kMaxPesos.
LineOutcome facturaLineFigures(qint64 cantidadMilli, qint64 precioMilli, qint64 descuentoPctMilli,
                               qint64 descuentoMonto);
// A percentage that takes no whole peso off its line: the format carries no percentage without
// its amount, so such a line is written without discount (and a request with one is refused).
inline bool discountRoundsToNothing(qint64 descuentoPctMilli, qint64 descuentoMonto, const LineFigures& figures) {
    return descuentoPctMilli > 0 && descuentoMonto <= 0 && figures.descuento == 0;
}

struct Totals {
    qint64 neto = 0;
    qint64 exento = 0;
    qint64 iva = 0;
    qint64 total = 0;
};
// Line amounts added up: exempt lines (every line of an exempt document) apart, the taxable rest
// split into net and tax. None when an amount is negative or a sum passes kMaxPesos.
struct LineAmount {
    qint64 monto = 0;
    bool exento = false;
};
std::optional<Totals> totalsOf(const std::vector<LineAmount>& lines, bool exemptDocument, bool taxIncluded);

// ---- texts --------------------------------------------------------------------------------------

// ISO-8859-1 only: characters outside it become one "?" each, control characters a blank.
QString toLatin1Safe(const QString& text);
// The format's maximum length of a text element, 0 when it has none.
int fieldLength(QLatin1StringView tag);
// A text cut to at most `length` characters at the last blank within it (a single longer word is
// cut at the length), without a trailing blank.
QString cutAtWord(const QString& latin1Text, int length);
// The text a document element holds: ISO-8859-1, without blanks at its ends, cut to its length.
QString documentText(const char* tag, const QString& value);
// The RUT in its document form; refused when it is not a RUT or its check digit is wrong. `whose`
// names it ("del emisor").
QString checkedRut(const QString& rut, const QString& whose);
// A real AAAA-MM-DD date from 2003 to a year from today.
QDate checkedDate(const QString& text, const QString& what);

// ---- the document -------------------------------------------------------------------------------

struct Line {
    QString nombre;       // as the document holds it
    qint64 cantidad = 0;  // thousandths
    qint64 precio = 0;    // thousandths of a peso
    QString unidad;       // as the document holds it (empty: not written)
    QString codigo;       // as the document holds it (empty: not written)
    qint64 descuentoPct = 0;  // thousandths of a percent
    qint64 descuentoMonto = 0;
    bool exento = false;
    qint64 descuento = 0;  // pesos taken off the line
    qint64 monto = 0;
};

struct Reference {
    QString tipo;  // TpoDocRef as the document holds it
    qint64 folio = 0;
    bool indGlobal = false;
    QString rutOtr;  // checked RUT, or empty
    std::optional<QDate> fecha;
    std::optional<qint64> codRef;
    QString razon;
};

// One party's texts as the document holds them; an empty text is not written.
struct Party {
    QString rut;
    QString razonSocial;
    QString giro;
    QString telefono;
    QString correo;
    QString direccion;
    QString comuna;
    QString ciudad;
};

// A request's document once every rule has passed: the signer writes it, the program has learnt
// that it can be signed.
struct Document {
    bool boleta = false;
    int tipo = 0;
    qint64 folio = 0;
    QDate fecha;
    Party emisor;
    qint64 acteco = 0;       // facturas and notes
    qint64 fmaPago = 0;      // facturas and notes; 0 is not written
    bool montosBrutos = false;  // a factura's prices include the tax ("mnt_bruto")
    bool montosNetos = false;   // a boleta's prices are net ("ind_mnt_neto")
    qint64 indServicio = 3;     // boletas
    Party receptor;
    std::vector<Line> lines;
    std::vector<Reference> references;
    Totals totals;
};

// The "boleta" or "factura" object of a signing request; `numbers` are the request's own number
// texts. Refusal on the first rule that fails.
Document readBoleta(const QJsonObject& boleta, const RequestNumbers& numbers);
Document readFactura(const QJsonObject& factura, const RequestNumbers& numbers);
// A whole signing request text (FirmarBoleta's or FirmarFactura's JSON) read as the signer reads
// it; the certificate and the CAF are not looked at.
Document readRequest(QByteArrayView requestJson, bool boleta);
std::optional<Refusal> requestRefusal(QByteArrayView requestJson, bool boleta);

}  // namespace palvenor::dte
