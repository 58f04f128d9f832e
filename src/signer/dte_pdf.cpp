// The printable factura: one page for the tributary copy and one for the cedible copy
// (the one the buyer signs on receipt and that can be assigned to a third party).

#include "signer_internal.h"

#include "core/utils/address_text.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <memory>
#include <vector>

namespace siidte {

using palvenor::joinAddress;  // the program's own, compiled into this library too

namespace {

// Owns the parsed tree and releases it with xmlFreeDoc on every way out, a throw included. The
// node pointers passed around in this file point into that tree, so they must not outlive it.
struct XmlDoc {
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc{nullptr, xmlFreeDoc};
};

// Searches depth first through the given node, its later siblings and their descendants, so a
// match nested in an earlier sibling wins over a later sibling of the same name. The comparison
// uses the local name and ignores the namespace. To search inside an element, pass its children,
// not the element itself.
xmlNodePtr firstElement(xmlNodePtr node, const char* name) {
    for (xmlNodePtr n = node; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (xmlStrcmp(n->name, BAD_CAST name) == 0) return n;
        if (xmlNodePtr found = firstElement(n->children, name)) return found;
    }
    return nullptr;
}

// Takes the first match at any depth below the parent, not only a direct child. A null parent or a
// missing element gives an empty string, which lets drawPage read absent sections without checking
// each one.
QString textOf(xmlNodePtr parent, const char* name) {
    xmlNodePtr n = parent ? firstElement(parent->children, name) : nullptr;
    if (!n) return {};
    xmlChar* c = xmlNodeGetContent(n);
    const QString s = QString::fromUtf8(reinterpret_cast<const char*>(c)).trimmed();
    // xmlNodeGetContent hands out an allocated copy, so it must be freed once the QString holds
    // the text.
    xmlFree(c);
    return s;
}

// Unlike firstElement, this looks at direct children only and keeps document order, which is what
// the repeated detail and reference elements need.
std::vector<xmlNodePtr> childrenNamed(xmlNodePtr parent, const char* name) {
    std::vector<xmlNodePtr> out;
    for (xmlNodePtr n = parent ? parent->children : nullptr; n; n = n->next) {
        if (n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST name) == 0) out.push_back(n);
    }
    return out;
}

// Empty text stays empty, so a blank cell stays blank, and text that is not a whole number comes
// back unchanged. Otherwise "1234567" becomes "$1.234.567" and "-1500" becomes "-$1.500", with the
// sign before the currency mark.
QString pesos(const QString& digits) {
    if (digits.isEmpty()) return {};
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    if (!ok) return digits;
    QString s = QString::number(qAbs(value));
    // Working from the right keeps the remaining positions valid after each insertion: for seven
    // digits the points go in at 4 and then at 1. Stopping before 0 avoids a leading point on
    // "123".
    for (int i = s.size() - 3; i > 0; i -= 3) s.insert(i, QLatin1Char('.'));
    return (value < 0 ? QStringLiteral("-$") : QStringLiteral("$")) + s;
}

// Names the document both in the red box and in the PDF title. An unlisted code is printed with
// its number; a missing or non-numeric type arrives here as 0.
QString documentName(int tipo) {
    switch (tipo) {
    case 33: return QStringLiteral("FACTURA ELECTRÓNICA");
    case 34: return QStringLiteral("FACTURA NO AFECTA O EXENTA ELECTRÓNICA");
    case 56: return QStringLiteral("NOTA DE DÉBITO ELECTRÓNICA");
    case 61: return QStringLiteral("NOTA DE CRÉDITO ELECTRÓNICA");
    default: return QStringLiteral("DOCUMENTO TRIBUTARIO ELECTRÓNICO %1").arg(tipo);
    }
}

// An unknown or empty code passes through as it came, so the page shows the document's own value
// rather than a wrong name.
QString formaDePago(const QString& code) {
    if (code == QLatin1String("1")) return QStringLiteral("Contado");
    if (code == QLatin1String("2")) return QStringLiteral("Crédito");
    if (code == QLatin1String("3")) return QStringLiteral("Sin costo");
    return code;
}

// Page geometry in points (Letter, 612 × 792).
constexpr double kLeft = 36;
constexpr double kRight = 576;
constexpr double kWidth = kRight - kLeft;

// Draws one complete copy on the painter's current page. The detail and references flow downwards
// through y, while the header, receiver, totals, stamp and receipt box sit at fixed positions.
// Painter state carries over from one copy to the next, so each block sets the font and pen it
// relies on.
void drawPage(QPainter& p, xmlNodePtr documento, const QImage& timbre, const QString& sucursal, bool cedible) {
    // Each section is looked up inside the header element so that a tag of the same name elsewhere
    // is not picked up. A missing section stays null, which textOf accepts.
    xmlNodePtr encabezado = firstElement(documento->children, "Encabezado");
    xmlNodePtr emisor = encabezado ? firstElement(encabezado->children, "Emisor") : nullptr;
    xmlNodePtr receptor = encabezado ? firstElement(encabezado->children, "Receptor") : nullptr;
    xmlNodePtr idDoc = encabezado ? firstElement(encabezado->children, "IdDoc") : nullptr;
    xmlNodePtr totales = encabezado ? firstElement(encabezado->children, "Totales") : nullptr;
    const int tipo = textOf(idDoc, "TipoDTE").toInt();

    QFont regular(QStringLiteral("DejaVu Sans"));
    regular.setPointSizeF(8.5);
    QFont bold = regular;
    bold.setBold(true);
    QFont title = bold;
    title.setPointSizeF(11);

    // Issuer.
    double y = 40;
    p.setFont(title);
    QString razon = textOf(emisor, "RznSoc");
    // The issuer's name may stand under either of two tags; the second is read only when the first
    // is absent or blank. The line of business below works the same way.
    if (razon.isEmpty()) razon = textOf(emisor, "RznSocEmisor");
    p.drawText(QRectF(kLeft, y, 330, 18), Qt::AlignLeft | Qt::TextSingleLine, razon);
    p.setFont(regular);
    y += 20;
    QString giro = textOf(emisor, "GiroEmis");
    if (giro.isEmpty()) giro = textOf(emisor, "GiroEmisor");
    const QStringList issuerLines = {
        giro,
        joinAddress({textOf(emisor, "DirOrigen"), textOf(emisor, "CmnaOrigen"), textOf(emisor, "CiudadOrigen")}),
        QStringList{textOf(emisor, "Telefono"), textOf(emisor, "CorreoEmisor")}.join(QStringLiteral("  ")).trimmed()};
    for (const QString& line : issuerLines) {
        // A skipped line does not advance y, so the next one moves up instead of leaving a gap.
        if (line.trimmed().isEmpty()) continue;
        p.drawText(QRectF(kLeft, y, 330, 14), Qt::AlignLeft | Qt::TextSingleLine, line);
        y += 13;
    }

    // The red box: issuer RUT, document kind and folio.
    const QRectF box(386, 36, 190, 78);
    QPen red(QColor(0xB3, 0x26, 0x1E));
    red.setWidthF(2);
    // QPainter draws text in the pen's colour, so everything up to the return to black comes out
    // red, including the office line under the box.
    p.setPen(red);
    p.drawRect(box);
    p.setFont(title);
    p.drawText(QRectF(box.left(), box.top() + 6, box.width(), 16), Qt::AlignHCenter,
               QStringLiteral("R.U.T.: %1").arg(textOf(emisor, "RUTEmisor")));
    p.drawText(QRectF(box.left() + 4, box.top() + 24, box.width() - 8, 30), Qt::AlignHCenter | Qt::TextWordWrap,
               documentName(tipo));
    p.drawText(QRectF(box.left(), box.top() + 56, box.width(), 16), Qt::AlignHCenter,
               QStringLiteral("N° %1").arg(textOf(idDoc, "Folio")));
    p.setFont(bold);
    p.drawText(QRectF(box.left(), box.bottom() + 4, box.width(), 14), Qt::AlignHCenter,
               sucursal.isEmpty() ? QStringLiteral("S.I.I.") : QStringLiteral("S.I.I. - %1").arg(sucursal));
    p.setPen(Qt::black);

    // Receiver.
    y = 140;
    p.setPen(QPen(Qt::black, 0.8));
    // The frame holds four rows of 14 plus 4 of padding above and below: 56 + 8 = 64. Another row
    // needs a taller frame and a larger step to the detail table.
    p.drawRect(QRectF(kLeft, y, kWidth, 64));
    const std::pair<QString, QString> receiverRows[] = {
        {QStringLiteral("Señor(es):"), textOf(receptor, "RznSocRecep")},
        {QStringLiteral("R.U.T.:"), textOf(receptor, "RUTRecep")},
        {QStringLiteral("Giro:"), textOf(receptor, "GiroRecep")},
        {QStringLiteral("Dirección:"),
         joinAddress({textOf(receptor, "DirRecep"), textOf(receptor, "CmnaRecep"), textOf(receptor, "CiudadRecep")})},
    };
    double ry = y + 4;
    for (const auto& [label, value] : receiverRows) {
        p.setFont(bold);
        p.drawText(QRectF(kLeft + 6, ry, 70, 14), Qt::AlignLeft, label);
        p.setFont(regular);
        p.drawText(QRectF(kLeft + 76, ry, 300, 14), Qt::AlignLeft | Qt::TextSingleLine, value);
        ry += 14;
    }
    p.setFont(bold);
    p.drawText(QRectF(400, y + 4, 80, 14), Qt::AlignLeft, QStringLiteral("Fecha emisión:"));
    p.drawText(QRectF(400, y + 18, 80, 14), Qt::AlignLeft, QStringLiteral("Forma de pago:"));
    p.setFont(regular);
    p.drawText(QRectF(482, y + 4, 90, 14), Qt::AlignLeft, textOf(idDoc, "FchEmis"));
    p.drawText(QRectF(482, y + 18, 90, 14), Qt::AlignLeft, formaDePago(textOf(idDoc, "FmaPago")));

    // Lines.
    y += 76;
    struct Column {
        const char* title;
        double width;
        Qt::Alignment align;
    };
    // The widths add up to 540, the same as kWidth, so the last column ends at the right margin.
    // Changing one means taking the difference from another. The order must match the cells built
    // for each detail line.
    const Column columns[] = {{"Código", 60, Qt::AlignLeft},     {"Descripción", 210, Qt::AlignLeft},
                              {"Cantidad", 55, Qt::AlignRight},  {"Unidad", 40, Qt::AlignLeft},
                              {"Precio", 65, Qt::AlignRight},    {"Desc.", 45, Qt::AlignRight},
                              {"Monto", 65, Qt::AlignRight}};
    p.fillRect(QRectF(kLeft, y, kWidth, 16), QColor(0xEE, 0xEE, 0xEE));
    p.setFont(bold);
    double x = kLeft;
    for (const Column& c : columns) {
        p.drawText(QRectF(x + 3, y + 2, c.width - 6, 14), c.align, QString::fromUtf8(c.title));
        x += c.width;
    }
    y += 18;
    p.setFont(regular);
    for (xmlNodePtr detalle : childrenNamed(documento, "Detalle")) {
        // Lines start at y = 234 and advance by 13, so 26 of them are drawn. A 27th would start at
        // 572, beyond the limit, and the note takes its place and ends the list.
        if (y > 560) {
            p.drawText(QRectF(kLeft, y, kWidth, 14), Qt::AlignLeft, QStringLiteral("… (detalle continúa en el XML)"));
            y += 14;
            break;
        }
        QString descuento = textOf(detalle, "DescuentoMonto");
        const QString name = textOf(detalle, "NmbItem") +
                             (textOf(detalle, "IndExe") == QLatin1String("1") ? QStringLiteral(" (exento)") : QString());
        // The unit price is cut at the decimal point before formatting, because pesos returns text
        // with decimals unformatted: "1990.50" becomes "1990" and then "$1.990". The quantity is
        // printed as it stands in the document.
        const QString cells[] = {textOf(detalle, "VlrCodigo"), name, textOf(detalle, "QtyItem"),
                                 textOf(detalle, "UnmdItem"), pesos(textOf(detalle, "PrcItem").section('.', 0, 0)),
                                 pesos(descuento), pesos(textOf(detalle, "MontoItem"))};
        x = kLeft;
        // The count must equal the length of both columns and cells; the two arrays are read in
        // step.
        for (int i = 0; i < 7; ++i) {
            p.drawText(QRectF(x + 3, y, columns[i].width - 6, 13), columns[i].align | Qt::TextSingleLine, cells[i]);
            x += columns[i].width;
        }
        y += 13;
    }

    // References.
    const auto referencias = childrenNamed(documento, "Referencia");
    if (!referencias.empty()) {
        y += 8;
        p.setFont(bold);
        p.drawText(QRectF(kLeft, y, kWidth, 14), Qt::AlignLeft, QStringLiteral("Referencias:"));
        y += 14;
        p.setFont(regular);
        for (xmlNodePtr r : referencias) {
            // The four values are given to a single arg call, so a "%1" inside a reference's own
            // text is not taken for a placeholder. Date and reason bring their own separators,
            // which vanish along with them when the field is empty.
            const QString line = QStringLiteral("Tipo %1, folio %2%3%4")
                                     .arg(textOf(r, "TpoDocRef"), textOf(r, "FolioRef"),
                                          textOf(r, "FchRef").isEmpty() ? QString()
                                                                       : QStringLiteral(", del ") + textOf(r, "FchRef"),
                                          textOf(r, "RazonRef").isEmpty() ? QString()
                                                                         : QStringLiteral(": ") + textOf(r, "RazonRef"));
            p.drawText(QRectF(kLeft, y, kWidth, 13), Qt::AlignLeft | Qt::TextSingleLine, line);
            y += 13;
        }
    }

    // Totals.
    const double totalsTop = 600;
    // A missing amount becomes an empty string here and is printed as "$0" below. The rate label
    // falls back to 19 when the document gives no rate; the percent sign after the placeholder is
    // literal, giving "IVA 19%".
    const std::pair<QString, QString> totals[] = {
        {QStringLiteral("Monto neto"), pesos(textOf(totales, "MntNeto"))},
        {QStringLiteral("Monto exento"), pesos(textOf(totales, "MntExe"))},
        {QStringLiteral("IVA %1%").arg(textOf(totales, "TasaIVA").isEmpty() ? QStringLiteral("19")
                                                                           : textOf(totales, "TasaIVA")),
         pesos(textOf(totales, "IVA"))},
        {QStringLiteral("Total"), pesos(textOf(totales, "MntTotal"))},
    };
    double ty = totalsTop;
    p.drawRect(QRectF(400, totalsTop - 4, 176, 64));
    for (const auto& [label, value] : totals) {
        // The bold row is chosen by its label, so this text must change together with the one in
        // the table above.
        p.setFont(label == QLatin1String("Total") ? bold : regular);
        p.drawText(QRectF(406, ty, 80, 14), Qt::AlignLeft, label);
        p.drawText(QRectF(486, ty, 84, 14), Qt::AlignRight, value.isEmpty() ? QStringLiteral("$0") : value);
        ty += 14;
    }

    // The stamp, below left, with its legend.
    const QRectF stampArea(kLeft, 580, 260, 200);
    if (!timbre.isNull()) {
        // The 26 units held back leave room for the two legend lines, the lower of which ends 25
        // below the image. The stamp therefore fits in 260 × 174: a 600 × 300 image is limited by
        // its width and drawn at 260 × 130.
        const QSizeF size = QSizeF(timbre.size()).scaled(stampArea.size() - QSizeF(0, 26), Qt::KeepAspectRatio);
        p.drawImage(QRectF(stampArea.topLeft(), size), timbre);
        p.setFont(regular);
        // A narrow stamp still gets 200 units for its legend, so the text is not squeezed into the
        // image's width.
        const double legendWidth = std::max(size.width(), 200.0);
        p.drawText(QRectF(stampArea.left(), stampArea.top() + size.height() + 2, legendWidth, 12), Qt::AlignHCenter,
                   QStringLiteral("Timbre Electrónico SII"));
        p.drawText(QRectF(stampArea.left(), stampArea.top() + size.height() + 13, legendWidth, 12),
                   Qt::AlignHCenter, QStringLiteral("Verifique este documento en www.sii.cl"));
    }

    if (cedible) {
        // The receipt acknowledgement the buyer signs on this copy.
        const QRectF ack(kLeft + 310, 672, kWidth - 310, 92);
        p.drawRect(ack);
        p.setFont(regular);
        const QString rows[] = {QStringLiteral("Nombre:"), QStringLiteral("R.U.T.:"),
                                QStringLiteral("Fecha:         Recinto:"), QStringLiteral("Firma:")};
        double ay = ack.top() + 4;
        for (const QString& r : rows) {
            p.drawText(QRectF(ack.left() + 6, ay, ack.width() - 12, 12), Qt::AlignLeft, r);
            ay += 12;
        }
        QFont small = regular;
        small.setPointSizeF(5.5);
        p.setFont(small);
        // Four rows of 12 after the padding bring ay to 724, and the 40 units given to this text
        // end at 764, exactly the bottom of the box. The small font is there to fit the wrapped
        // text into that height.
        p.drawText(QRectF(ack.left() + 6, ay, ack.width() - 12, 40), Qt::AlignLeft | Qt::TextWordWrap,
                   QStringLiteral("El acuse de recibo que se declara en este acto, de acuerdo a lo dispuesto en la "
                                  "letra b) del Art. 4° y la letra c) del Art. 5° de la Ley 19.983, acredita que la "
                                  "entrega de mercaderías o servicio(s) prestado(s) ha(n) sido recibido(s)."));
        p.setFont(title);
        p.drawText(QRectF(kLeft, 766, kWidth, 16), Qt::AlignRight, QStringLiteral("CEDIBLE"));
    }
}

}  // namespace

// Refuses unusable requests first, then parses the document, draws the stamp once and reuses that
// image on each copy. Failures are thrown as SignerError.
QByteArray renderFacturaPdf(const QString& dteXml, const QString& sucursal, bool tributario, bool cedible) {
    if (!tributario && !cedible) throw SignerError(QStringLiteral("no se pidió ninguna copia del documento"));
    // Drawing text needs the fonts that QGuiApplication sets up. With no application, or only a
    // console one, the cast gives null and the call is refused.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        throw SignerError(QStringLiteral("el PDF necesita la aplicación gráfica en marcha"));
    }
    const QByteArray utf8 = dteXml.toUtf8();
    XmlDoc parsed;
    // Naming the encoding overrides the XML declaration, which says ISO-8859-1 although these
    // bytes are UTF-8. The options forbid network access and keep the parser from printing its
    // messages.
    parsed.doc.reset(xmlReadMemory(utf8.constData(), int(utf8.size()), nullptr, "UTF-8",
                                   XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!parsed.doc) throw SignerError(QStringLiteral("el XML del documento no es válido"));
    xmlNodePtr documento = firstElement(xmlDocGetRootElement(parsed.doc.get()), "Documento");
    if (!documento) throw SignerError(QStringLiteral("el XML no contiene un documento tributario"));

    // The stamp at a size a laser printer renders crisply.
    const TimbreImage timbre = drawTimbre(dteXml, 12, 2, 6);
    QImage timbreImage;
    timbreImage.loadFromData(timbre.png, "PNG");

    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner scope destroys the painter and then the writer before pdf is returned, so the
        // returned bytes are complete.
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::Letter));
        // Without margins the drawing coordinates count from the corner of the sheet, as the fixed
        // positions in drawPage expect.
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setResolution(72);  // one unit is one point
        writer.setTitle(documentName(textOf(documento, "TipoDTE").toInt()) + QStringLiteral(" N° ") +
                        textOf(documento, "Folio"));
        writer.setCreator(QStringLiteral("Palvenor"));
        QPainter painter;
        if (!painter.begin(&writer)) throw SignerError(QStringLiteral("no se pudo crear el PDF"));
        painter.setRenderHint(QPainter::Antialiasing);
        bool first = true;
        for (bool copyIsCedible : {false, true}) {
            if (copyIsCedible ? !cedible : !tributario) continue;
            // Beginning the painter already opens the first page, so a new one is needed only
            // before the second copy. With only the cedible copy requested, the first pass is
            // skipped and the PDF has a single page.
            if (!first) writer.newPage();
            first = false;
            drawPage(painter, documento, timbreImage, sucursal, copyIsCedible);
        }
        painter.end();
    }
    return pdf;
}

}  // namespace siidte
