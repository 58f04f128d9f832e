#pragma once

// The pure side of the credit-note, manual-invoice and preview dialogs: how their fields become
// a FacturaDraft, how their inputs are checked and how a draft's amounts and labels are shown.

#include "features/customers/domain/customer_entity.h"
#include "features/sii/domain/entities/factura_records.h"
#include "features/sii/domain/entities/sii_records.h"

#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace palvenor {

// ---- credit notes -------------------------------------------------------------------------

// What a credit note does to the document it references, in the order offered.
enum class NcOperation { anulacion, devolucion, correccion };
QList<NcOperation> ncOperations();
int ncReferenceCode(NcOperation op);  // 1, 3, 2: the tax authority's reference codes
QString ncOperationTitle(NcOperation op);
QString ncOperationSubtitle(NcOperation op);

// "Factura Afecta", "Boleta Electrónica", ... or "DTE <code>".
QString dteLookupLabel(int dteCode);
// Whether the server's status says the document was issued; anything else is warned about.
bool dteStatusIsIssued(const QString& status);
// The status as the cashier reads it.
QString dteStatusLabel(const QString& status);

// A line of the found document as a credit-note line; `cantidad` (the amount taken back)
// prorates the line's discount amount. The share is taken of the running total: with
// `returnedBefore` already credited, this return gets round(D × (before + cantidad) / Q) −
// round(D × before / Q), so returns made in pieces credit exactly the discount that was given.
FacturaDetalle facturaDetalleFromReference(const DteReferenceDetalleDto& line,
                                           std::optional<double> cantidad = std::nullopt,
                                           double returnedBefore = 0);

// Whether a found document's line prices include the tax, read from the document itself: its lines
// added up as the signer adds them come to its total either as they stand (gross) or with 19 % on
// the taxable part (net). None when both readings, or neither, give the total.
std::optional<bool> dteLinesIncludeTax(const DteLookupResult& document);
// The mode a credit note on the document takes: what the document says, else what this terminal
// stored when it issued it, else gross for a boleta and net for a factura. An exempt factura has
// no tax to take out.
bool creditNoteMontoBruto(const DteLookupResult& document, std::optional<bool> storedMark);
// A factura exenta (34) or boleta exenta (41): a credit note on it carries exempt lines only.
bool dteIsExempt(int dteCode);

// What a quantity of a line was paid, in whole pesos: its share of the price, less its share of the
// discount; the whole quantity gives exactly the line's amount.
qint64 dteLineAmountFor(const DteReferenceDetalleDto& line, qint64 milli);
// The credit-note line that returns `milli` of a line after `beforeMilli` were returned, for which
// earlier notes credited `creditedBefore` pesos: what those units add to the running total of the
// line (dteLineAmountFor(before + milli) − creditedBefore), never below 0 nor above what is left of
// the line's amount, and exactly what is left when the return completes the line, so the returns of
// a whole line add up to what was paid for it. Any discount is written as an amount; when truncation
// left the return above price × quantity, the unit price carries the thousandths that make it up.
FacturaDetalle creditNoteLineFor(const DteReferenceDetalleDto& line, qint64 milli, qint64 beforeMilli,
                                 qint64 creditedBefore);

// What earlier credit notes already returned of each line of a document, by line position: the
// quantity in thousandths and the pesos they credited for it. A cancellation returns everything, a
// text correction nothing; a return's lines go to the document's lines with the same product id and
// name, of the same unit price first and then of one its price was raised from, filling each in
// document order up to its quantity; an adjustment line (no quantity) adds its pesos to the lines
// of its name whose amount is not all credited yet.
struct EarlierCreditNote {
    std::vector<FacturaDetalle> detalle;
    QStringList productIds;
    std::optional<int> codRef;
    bool onServer = false;  // issued and reported: the server counts it in what it says
};
struct ReturnedByLine {
    std::vector<qint64> milli;
    std::vector<qint64> pesos;
};
ReturnedByLine returnedByLine(const QList<DteReferenceDetalleDto>& lines, const std::vector<EarlierCreditNote>& earlier);
std::vector<qint64> returnedMilliByLine(const QList<DteReferenceDetalleDto>& lines,
                                        const std::vector<EarlierCreditNote>& earlier);
// The taxable amount (in the document's mode: gross or net) and the tax that earlier credit notes of
// a document credited.
struct EarlierCredit {
    qint64 taxable = 0;
    qint64 iva = 0;
};
EarlierCredit earlierCreditOf(const std::vector<EarlierCreditNote>& earlier, bool montoBruto);
// What is left to return of a line, in thousandths (never below 0).
qint64 remainingMilli(const DteReferenceDetalleDto& line, qint64 returnedMilli);
// What the server says credit notes took back of each line, in thousandths; none when it does not
// say it for every line (a server that does not keep credit notes against their documents).
std::optional<std::vector<qint64>> serverReturnedMilli(const QList<DteReferenceDetalleDto>& lines);
// What is known to be credited of a found document already, by every terminal: what the server says
// its credit notes credited plus this terminal's notes it has not counted yet (`here`, each marked
// when it has). By line, the quantity in thousandths comes from the server's `cantidadDevuelta`, the
// pesos from its `montoDevuelto`, or, where it says the quantity only, from the running rule every
// terminal credits by (what the line's whole return comes to less what this terminal's share of it
// comes to, added to what this terminal's notes credited); never more than the line's amount. The
// document's credited taxable part and tax come from the server's totals, or, without them, from
// the pesos credited by line with the tax every note keeps to (the document's tax less the tax of
// what is left). A server that does not say what was returned leaves this terminal's notes alone:
// returns on other terminals are then not known (`returnsKnown` false).
struct KnownCredit {
    std::vector<qint64> returnedMilli;
    std::vector<qint64> creditedPesos;
    EarlierCredit earlierCredit;
    bool returnsKnown = false;
};
KnownCredit knownCreditOf(const DteLookupResult& document, const std::vector<EarlierCreditNote>& here,
                          bool montoBruto);
// Why a document takes no cancellation and no return any more, on any terminal: the server's status
// says it was cancelled or returned whole, or what is known to be credited (`cancelledBefore`, a
// cancellation known here; `returnedMilli` by line) already covers it. None while something is left.
std::optional<QString> creditNoteRefusal(const DteLookupResult& document, bool cancelledBefore,
                                         const std::vector<qint64>& returnedMilli);
// The calendar date of an ISO-8601 date-time as written ("2025-03-07"), none when it does not parse.
std::optional<QString> dteReferenceDate(const QString& issuedAt);

// Whether a line of a found document was sold by the unit: its unit of measure says so ("UN", as a
// boleta writes it). Such a line is returned in whole units only.
bool dteLineSoldByUnit(const DteReferenceDetalleDto& line);

// "Inválido", "Máximo 3 decimales", the decimal comma's message, "Solo unidades enteras" (a
// fraction of a line sold by the unit), "Máx. <what is left>" or empty when the quantity to return
// is acceptable (read by readTypedQty; empty counts as 0); `remaining` is the line's quantity
// less what earlier credit notes returned.
QString validateReturnQuantity(const QString& text, double remaining, bool wholeUnits);

struct CreditNoteForm {
    QString orgId;
    QString rut;
    QString razonSocial;
    QString giro;
    QString direccion;
    QString comuna;
    QString ciudad;
    QString correctedText;
    QStringList returned;  // per line of the found document, the text of "A devolver"
    // Per line of the found document, what earlier credit notes already returned (thousandths) and
    // the pesos they credited for it.
    std::vector<qint64> returnedBefore;
    std::vector<qint64> creditedBefore;
    // The found document's prices include the tax (a boleta, a factura made at the till).
    bool montoBruto = false;
    // What earlier credit notes credited of the document's taxable part.
    EarlierCredit earlierCredit;
};

// The credit note for the found document; none for a return with nothing to return. A return never
// credits more of the document's net, tax or total than was charged: each note rounds its own tax,
// so its taxable amount is chosen (a few pesos from what its units are worth) so that the tax
// credited so far is what the document charged less the tax of what is left to return; once
// everything is returned, net, tax and total are exactly those charged. Pesos kept back from a line
// whose quantity a note returned to the end are credited by a later note as an adjustment line of
// that line's name without quantity.
std::optional<FacturaDraft> creditNoteDraft(const DteLookupResult& document, NcOperation op,
                                            const CreditNoteForm& form);

// ---- manual invoices ----------------------------------------------------------------------

struct SiiDocumentType {
    QString code;
    QString label;
};
// The documents a factura may reference, in the order offered.
const QList<SiiDocumentType>& siiDocumentTypes();

// 1 "Contado", 2 "Crédito", 3 "Sin costo", any other "Desconocido".
QString fmaPagoLabel(int fmaPago);

struct ManualInvoiceLine {
    QString nombre;
    QString cantidad = QStringLiteral("1");
    qint64 precioPesos = 0;
    QString descuentoPct;
    bool exento = false;
};

struct ManualInvoiceReference {
    std::optional<QString> tipoCode;
    QString folio;
    QString razon;
};

// "Ingresa la cantidad" when empty, "Debe ser mayor que 0" for 0, "Inválido" for what is no number
// (read by readTypedQty); "Máximo 3 decimales" beyond thousandths; the decimal comma's message
// for a point that groups no thousands.
QString validateLineQuantity(const QString& text);
// Empty is fine; otherwise a number from 0 to 100 read by readTypedQty, with at most three decimals.
QString validateDiscountPct(const QString& text);

struct ManualInvoiceForm {
    QString rut;
    QString razonSocial;
    QString giro;
    QString direccion;
    QString comuna;
    QString ciudad;  // the city's name
    int fmaPago = 1;
    FacturaTipo tipo = FacturaTipo::afecta;
    std::vector<ManualInvoiceLine> lines;
    std::vector<ManualInvoiceReference> references;
};

FacturaDraft manualInvoiceDraft(const ManualInvoiceForm& form, const CustomerEntity& customer);

// ---- preview ------------------------------------------------------------------------------

// Whole pesos at the fixed 19 %: the signer computes the definitive amounts.
struct FacturaPreviewTotals {
    qint64 netoAfecto = 0;
    qint64 netoExento = 0;
    qint64 iva = 0;
    qint64 total = 0;
    friend bool operator==(const FacturaPreviewTotals&, const FacturaPreviewTotals&) = default;
};
FacturaPreviewTotals facturaPreviewTotals(const FacturaDraft& draft);

// 34 "Factura Exenta", 61 "Nota de Crédito Electrónica", any other "Factura Afecta".
QString facturaKindLabel(int tipoDte);
// "nota_credito_<folio>.pdf" or "factura_<folio>.pdf".
QString facturaPdfFileName(int tipoDte, qint64 folio);
// The quantity, unit price and amount columns of a line.
QString previewQuantityText(const FacturaDetalle& line);
QString previewUnitPriceText(const FacturaDetalle& line);
QString previewAmountText(const FacturaDetalle& line);

}  // namespace palvenor
