/*
 * Prints an invoice, exempt invoice or credit note, followed by a transferable copy where one
 * applies. FacturaCopyWriter lays out one copy per call of document(), and both calls write to the
 * same EscPosBuilder, so the second copy follows the first in one byte stream. Its section methods
 * run in paper order and share the column count and the stamped flag, which is set only when both
 * folio and seal are present. Below it stand two free functions, one naming SII document codes and
 * one wording the resolution line under the seal.
 */
#include "hardware/printer/tickets/factura_ticket_builder.h"

#include "core/utils/address_text.h"
#include "core/utils/price_formatter.h"
#include "hardware/printer/ticket_images.h"
#include "hardware/printer/tickets/ticket_text.h"

#include <QDate>

#include <cmath>
#include <utility>

namespace palvenor {

namespace {

// Lays out one copy of the document on a builder shared by both copies (one remembered style).
class FacturaCopyWriter {
public:
    // Keeps references to the builder and the input, so both must outlive the writer.
    FacturaCopyWriter(EscPosBuilder& out, const FacturaTicketInput& in) : m_out(out), m_in(in) {
        m_columns = out.paper().columns;
        // Every dereference of folio and timbre in this class rests on this flag; a folio without
        // its seal counts as not stamped.
        m_stamped = in.folio && in.timbre;
    }

    // The transferable copy differs from the plain one in two places: the receipt form before the
    // seal, and the CEDIBLE mark just before the cut.
    void document(bool copy) {
        // The builder still remembers the style the previous copy ended with, so each copy starts
        // by setting its own.
        m_out.setStyle(TicketStyle::normalFontA());
        m_out.feed(1);
        header();
        emisor();
        receptor();
        if (!m_in.referencias.empty()) referencias();
        detalle();
        totales();
        if (copy) acuseRecibo();
        if (m_stamped) timbre();
        // An unstamped document gets no control code, even when one is given.
        if (m_stamped && m_in.internalCode) codigoInterno();
        if (copy) {
            m_out.feed(1);
            m_out.textLine(QStringLiteral("CEDIBLE"), TicketStyle::centredBold());
        }
        // Each copy ends with its own cut, so the two come out as separate slips.
        m_out.feed(2);
        m_out.cut();
    }

private:
    void line(const QString& text) { m_out.textLine(text); }
    void rule() { line(QString(m_columns, QLatin1Char('-'))); }

    // Prints the label once and indents the following lines by its length. "Giro: " has 6
    // characters, so on 48 columns the text wraps at 42 and continues under its own first letter.
    // The label must be shorter than the line.
    void wrapped(const QString& label, const QString& text) {
        const QStringList pieces = ticketWrap(text, m_columns - int(label.size()));
        const QString indent(label.size(), QLatin1Char(' '));
        for (qsizetype i = 0; i < pieces.size(); ++i) line((i == 0 ? label : indent) + pieces[i]);
    }

    // Puts two texts on one line, the right one ending at the edge, if at least three spaces
    // remain between them. On 48 columns with 8 characters on the right, a left text of 37 still
    // fits (37 + 8 + 3 = 48); one of 38 sends both to lines of their own.
    void pair(const QString& left, const QString& right) {
        if (left.size() + right.size() + 3 > m_columns) {
            line(left);
            line(right);
        } else {
            line(left.leftJustified(m_columns - right.size()) + right);
        }
    }

    // Pads to 11 columns, the length of the "Direccion: " label, so the receiver's values start in
    // the same column. A longer label is not cut.
    static QString labeled(const QString& label, const QString& value) { return label.leftJustified(11) + value; }

    // Small type has its own line capacity, so the text is wrapped to that and not to m_columns.
    // The normal style is set again at the end because the shared builder would otherwise remember
    // the small one.
    void small(const QString& text, TicketAlign align) {
        const int width = ticketLineCapacity(m_out.paper(), TicketStyle::small(align));
        for (const QString& piece : ticketWrap(text, width)) m_out.textLine(piece, TicketStyle::small(align));
        m_out.setStyle(TicketStyle::normalFontA());
    }

    // The label fills the left half; "$" and the right-justified digits fill the other: 24 + 1 +
    // 23 on 48 columns. An odd column count leaves the last column empty.
    void amountRow(const QString& label, qint64 amount, const TicketStyle& style = TicketStyle::normal()) {
        const int half = m_columns / 2;
        m_out.textLine(label.leftJustified(half) + QLatin1Char('$') + formatThousands(amount).rightJustified(half - 1),
                       style);
    }

    void header() {
        // The rule picture is cropped to the paper's width in dots and to 6 rows, so one source
        // serves each paper size.
        m_out.rasterImage(renderRule().copy(0, 0, m_out.paper().dots, 6));
        m_out.feed(1);
        // The line is printed even without issuer data, with the number left blank.
        m_out.textLine(QStringLiteral("R.U.T.: ") + (m_in.emisor ? m_in.emisor->rutEmisor : QString()),
                       TicketStyle::centred());
        // Any code other than 61 and 34 gets the plain invoice title.
        m_out.textLine(m_in.dteCode == 61   ? QStringLiteral("NOTA DE CREDITO ELECTRONICA")
                       : m_in.dteCode == 34 ? QStringLiteral("FACTURA ELECTRONICA EXENTA")
                                            : QStringLiteral("FACTURA ELECTRONICA"),
                       TicketStyle::centredBold());
        m_out.textLine(m_stamped ? QStringLiteral("Nro. ") + QString::number(*m_in.folio)
                                 : QStringLiteral("PENDIENTE DE TIMBRAJE"),
                       TicketStyle::centredBold());
        m_out.feed(1);
        m_out.rasterImage(renderRule().copy(0, 0, m_out.paper().dots, 6));
        if (m_in.emisor && !m_in.emisor->cdgSiiSucur.isEmpty()) {
            m_out.feed(1);
            m_out.textLine(QStringLiteral("S.I.I. - ") + m_in.emisor->cdgSiiSucur, TicketStyle::centred());
        }
        m_out.feed(1);
    }

    void emisor() {
        if (m_in.emisor) {
            const SiiEmisorConfigData& e = *m_in.emisor;
            if (!e.razonSocial.isEmpty()) ticketWrappedLine(m_out, e.razonSocial, TicketStyle::leftBold());
            if (!e.dirOrigen.isEmpty()) {
                wrapped(QStringLiteral("Casa Matriz: "), joinAddress({e.dirOrigen, e.cmnaOrigen}));
                // Thirteen spaces match the length of "Casa Matriz: ", which puts the city under
                // the address. It is printed only below a street address.
                if (!e.ciudadOrigen.isEmpty()) line(QString(13, QLatin1Char(' ')) + e.ciudadOrigen);
            }
            if (!e.giroEmis.isEmpty()) wrapped(QStringLiteral("Giro: "), e.giroEmis);
        }
        if (!m_in.storeName.isEmpty() || !m_in.terminalName.isEmpty()) {
            // One of the two names is enough to print both labels, the other then staying blank.
            pair(QStringLiteral("SUCURSAL: ") + m_in.storeName, QStringLiteral("Caja: ") + m_in.terminalName);
        }
        m_out.feed(1);
    }

    void receptor() {
        ticketWrappedLine(m_out, m_in.receptorRazonSocial, TicketStyle::leftBold());
        line(labeled(QStringLiteral("RUT:"), m_in.receptorRut));
        if (!m_in.receptorGiro.isEmpty()) wrapped(QStringLiteral("Giro:      "), m_in.receptorGiro);
        if (!m_in.receptorDireccion.isEmpty()) wrapped(QStringLiteral("Direccion: "), m_in.receptorDireccion);
        if (!m_in.receptorComuna.isEmpty() || !m_in.receptorCiudad.isEmpty()) {
            // The comuna is padded like the rows above and the city goes to the right edge, or to
            // the next line when they do not fit together.
            pair(labeled(QStringLiteral("Comuna:"), m_in.receptorComuna), QStringLiteral("Ciudad: ") + m_in.receptorCiudad);
        }
        m_out.feed(1);
        // A document without a date is printed with today's, read separately for each copy.
        line(QStringLiteral("Fecha de Emision: ") +
             ticketDate(m_in.date.value_or(QDateTime::currentDateTime()).date()));
    }

    void referencias() {
        m_out.feed(1);
        line(QStringLiteral("Documentos de Referencia"));
        rule();
        for (const FacturaReferencia& r : m_in.referencias) {
            // A type code missing from the table is printed as it stands, so the reference can
            // still be identified.
            wrapped(QStringLiteral("TIPO DOCUMENTO: "), siiDocumentTypeName(r.tpoDocRef).value_or(r.tpoDocRef));
            QString fecha;
            if (r.fchRef && !r.fchRef->isEmpty()) {
                QDate d = QDate::fromString(*r.fchRef, Qt::ISODate);
                // The text is tried as a date, then as a date with time; if neither can be read it
                // is printed unchanged. A missing date leaves only the label.
                if (!d.isValid()) d = QDateTime::fromString(*r.fchRef, Qt::ISODate).date();
                fecha = d.isValid() ? ticketDate(d) : *r.fchRef;
            }
            pair(QStringLiteral("FOLIO: ") + QString::number(r.folioRef), QStringLiteral("FECHA: ") + fecha);
            if (r.razonRef && !r.razonRef->isEmpty()) wrapped(QStringLiteral("RAZON: "), *r.razonRef);
        }
        rule();
    }

    void detalle() {
        // With references, their closing rule already serves as the top rule of the item table;
        // without them the section draws its own.
        if (m_in.referencias.empty()) {
            m_out.feed(1);
            rule();
        }
        line(ticketItemHeader(m_columns));
        rule();
        for (const FacturaDetalle& d : m_in.detalle) {
            for (const QString& l : ticketItemLines(facturaItemLine(d), m_columns)) line(l);
        }
        rule();
    }

    void totales() {
        // The signed document's own figures (dteDocumentTotals, the signer's arithmetic).
        const DteDocumentTotals t = dteDocumentTotals(m_in.detalle, m_in.dteCode, m_in.montoBruto);
        if (t.exento > 0) amountRow(QStringLiteral("TOTAL EXENTO"), t.exento);
        // Code 34 shows no net or tax rows, nor does a document with no taxable amount; the TOTAL
        // row below has no condition.
        if (m_in.dteCode != 34 && t.neto > 0) {
            // The ticket states the general rate; the signed document carries the same figures.
            amountRow(QStringLiteral("TOTAL NETO"), t.neto);
            amountRow(QStringLiteral("IVA (19%)"), t.iva);
        }
        amountRow(QStringLiteral("TOTAL"), t.total, TicketStyle::leftBold());
        rule();
    }

    void acuseRecibo() {
        m_out.feed(2);
        const QString u = QStringLiteral("_");
        // Each of the three rows adds up to exactly 48: 8 + 40, then 8 + 13 + 10 + 17, then 8 + 13
        // + 12 + 15. A changed label needs its underscores changed to match. Wider paper gets the
        // same 48 columns.
        if (m_columns >= 48) {
            line(QStringLiteral("Nombre: ") + u.repeated(40));
            line(QStringLiteral("R.U.T.: ") + u.repeated(13) + QStringLiteral("   Firma: ") + u.repeated(17));
            line(QStringLiteral("Fecha:  ") + u.repeated(13) + QStringLiteral("   Recinto: ") + u.repeated(15));
        } else {
            // Narrow paper: one field a line, each filled to the edge.
            for (const QString& label : {QStringLiteral("Nombre: "), QStringLiteral("R.U.T.: "), QStringLiteral("Firma: "),
                                        QStringLiteral("Fecha:  "), QStringLiteral("Recinto: ")}) {
                // On 32 columns "Firma: " takes 7, leaving 25 underscores.
                line(label + u.repeated(m_columns - label.size()));
            }
        }
        m_out.feed(1);
        small(QStringLiteral("El acuse de recibo que se declara en este acto, de acuerdo a lo dispuesto en la letra b) "
                             "del Art. 4 y la letra c) del Art. 5 de la ley 19.983, acredita que la entrega de "
                             "mercaderias o servicio(s) prestado(s) ha(n) sido recibido(s)."),
              TicketAlign::left);
    }

    // Called only for a stamped document, since it reads the seal without checking for one.
    void timbre() {
        m_out.feed(1);
        m_out.rasterImage(fitTicketImage(*m_in.timbre, m_out.paper().dots));
        m_out.textLine(QStringLiteral("Timbre Electronico SII"), TicketStyle::centred());
        small(facturaResolutionLegend(m_in.emisor), TicketAlign::center);
    }

    void codigoInterno() {
        m_out.feed(2);
        rule();
        m_out.textLine(QStringLiteral("CODIGO CONTROL INTERNO"), TicketStyle::centredBold());
        m_out.rasterImage(renderCode128(QString::number(*m_in.internalCode)));
        rule();
    }

    // Shared by both copies, so the bytes and the remembered style carry over from one to the
    // next.
    EscPosBuilder& m_out;
    const FacturaTicketInput& m_in;
    int m_columns = 48;
    bool m_stamped = false;
};

}  // namespace

// Looks up the printable name of an SII document type and returns none for an unknown code,
// leaving the choice of a substitute to the caller; referencias() prints the code itself.
std::optional<QString> siiDocumentTypeName(const QString& code) {
    static const std::pair<const char*, const char*> kTypes[] = {
        {"30", "Factura"},
        {"32", "Factura de ventas y servicios no afectos o exentos de IVA"},
        {"33", "Factura Electrónica"},
        {"34", "Factura No Afecta o Exenta Electrónica"},
        {"35", "Boleta"},
        {"38", "Boleta Exenta"},
        {"39", "Boleta Electrónica"},
        {"40", "Liquidación Factura"},
        {"41", "Boleta Exenta Electrónica"},
        {"43", "Liquidación-Factura Electrónica"},
        {"45", "Factura de Compra"},
        {"46", "Factura de Compra Electrónica"},
        {"50", "Guía de Despacho"},
        {"52", "Guía de Despacho Electrónica"},
        {"55", "Nota de Débito"},
        {"56", "Nota de Débito Electrónica"},
        {"60", "Nota de Crédito"},
        {"61", "Nota de Crédito Electrónica"},
        {"110", "Factura de Exportación Electrónica"},
        {"111", "Nota de Débito de Exportación Electrónica"},
        {"112", "Nota de Crédito de Exportación Electrónica"},
        {"801", "Orden de Compra"},
        {"802", "Nota de pedido"},
        {"803", "Contrato"},
        {"804", "Resolución"},
        {"805", "Proceso ChileCompra"},
        {"806", "Ficha ChileCompra"},
        {"807", "DUS"},
        {"808", "B/L (Conocimiento de embarque)"},
        {"809", "AWB (Airway Bill)"},
        {"810", "MIC/DTA"},
        {"811", "Carta de Porte"},
        {"812", "Resolución del SNA donde califica Servicios de Exportación"},
        {"813", "Pasaporte"},
        {"814", "Certificado de Depósito Bolsa Prod. Chile"},
        {"815", "Vale de Prenda Bolsa Prod. Chile"},
        {"SET", "Set de Pruebas"},
    };
    // Spaces around the code are ignored, but the rest must match exactly: " 33 " is found, "033"
    // and "set" are not.
    const QString wanted = code.trimmed();
    for (const auto& [c, name] : kTypes) {
        if (wanted == QLatin1String(c)) return QString::fromUtf8(name);
    }
    return std::nullopt;
}

// Chooses among three wordings by what is known. Number 7 with a date starting 2020 gives "Res. 7
// del 2020 - " before the verification text; the number alone drops the year; with neither, only
// the verification text remains.
QString facturaResolutionLegend(const std::optional<SiiEmisorConfigData>& emisor) {
    const qint64 n = emisor ? emisor->nroResol : 0;
    const QString fecha = emisor ? emisor->fchResol : QString();
    // Takes the first four characters as the year, so the stored date must begin with it; a
    // shorter text counts as no date.
    const QString y = fecha.size() >= 4 ? fecha.left(4) : QString();
    const QString verify = QStringLiteral("Verifique documento: ") + QLatin1String(kSiiWebAddress);
    // A known year is enough for this form, so a resolution number of 0 is printed as "Res. 0 del"
    // and the year.
    if (!y.isEmpty()) return QStringLiteral("Res. %1 del %2 - ").arg(n).arg(y) + verify;
    if (n != 0) return QStringLiteral("Res. %1 - ").arg(n) + verify;
    return verify;
}

QByteArray FacturaTicketBuilder::build(const FacturaTicketInput& in, PaperWidth paper) const {
    EscPosBuilder out(paper);
    FacturaCopyWriter writer(out, in);
    // The plain copy is printed in every case, also while the stamp is pending; an unstamped
    // document gets no second copy.
    writer.document(false);
    // The transferable copy is a factura's; a credit note is not transferred.
    if (in.folio && in.timbre && in.dteCode != 61) writer.document(true);
    return out.take();
}

// The builder has no fields and each build makes its own writer, so a single instance can be
// shared.
Provider<FacturaTicketBuilder> facturaTicketBuilderProvider("facturaTicketBuilderProvider", [](Container&) {
    return std::make_shared<FacturaTicketBuilder>();
});

}  // namespace palvenor
