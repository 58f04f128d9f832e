/*
 * Reads an issued document's XML in one forward pass and collects its date, receiver, lines and
 * totals. Two pieces of state steer the pass: the last header block entered and whether a detail
 * line is open. They decide where an element's text goes. Reading stops at the end of the first
 * document or at an XML error, and what was collected until then is returned.
 */
#include "services/dte_xml.h"

#include <QXmlStreamReader>

namespace palvenor::devserver {

DevDocumentXml devReadDocumentXml(const QString& xml) {
    DevDocumentXml doc;
    QXmlStreamReader reader(xml);
    QString section;
    DevDocumentLine line;
    bool inLine = false;
    bool done = false;
    // atEnd() is also true after a parse error, so malformed XML ends the loop instead of
    // throwing.
    while (!reader.atEnd() && !done) {
        reader.readNext();
        if (reader.isEndElement()) {
            const QStringView name = reader.name();
            // A line is stored only when its closing tag arrives; one cut off by an error is
            // dropped. Fields read with readElementText consume their own closing tags, so those
            // don't show up here.
            if (name == QLatin1String("Detalle") && inLine) {
                doc.lines.push_back(line);
                inLine = false;
            } else if (name == QLatin1String("Documento")) {
                done = true;
            }
            continue;
        }
        if (!reader.isStartElement()) continue;
        const QString name = reader.name().toString();
        // The section stays set until another of these three blocks opens; its closing tag doesn't
        // clear it. For example, Totales followed by MntNeto with 1000 sets neto to 1000.
        if (name == QLatin1String("Receptor") || name == QLatin1String("Totales") || name == QLatin1String("IdDoc")) {
            section = name;
            continue;
        }
        if (name == QLatin1String("Detalle")) {
            // Starts from a blank line so that optional fields, such as a discount, don't carry
            // over from the previous one.
            line = DevDocumentLine{};
            inLine = true;
            continue;
        }
        // A line's product code holds elements of its own: read as text it would end the reading
        // at the first line that carries one.
        if (name == QLatin1String("CdgItem")) continue;
        // These blocks are skipped whole. With the section still at Totales, their opening tag
        // would otherwise be read as an amount, and a nested element makes readElementText fail
        // and end the reading.
        if (name == QLatin1String("TED") || name == QLatin1String("Referencia")) {
            reader.skipCurrentElement();
            continue;
        }
        if (inLine) {
            // Each child is read, even one with no match below, such as the elements inside
            // CdgItem. Numbers that don't parse become 0.
            const QString text = reader.readElementText().trimmed();
            if (name == QLatin1String("NmbItem")) line.nombre = text;
            else if (name == QLatin1String("QtyItem")) line.cantidad = text.toDouble();
            else if (name == QLatin1String("PrcItem")) line.precio = text.toDouble();
            else if (name == QLatin1String("DescuentoPct")) line.descuentoPct = text.toDouble();
            else if (name == QLatin1String("DescuentoMonto")) line.descuentoMonto = text.toLongLong();
            else if (name == QLatin1String("UnmdItem")) line.unidadMedida = text;
            else if (name == QLatin1String("IndExe")) line.exento = text == QLatin1String("1");
            else if (name == QLatin1String("MontoItem")) line.monto = text.toLongLong();
            continue;
        }
        if (section == QLatin1String("IdDoc") && name == QLatin1String("FchEmis")) {
            doc.issuedAt = reader.readElementText().trimmed();
        } else if (section == QLatin1String("Receptor")) {
            const QString text = reader.readElementText().trimmed();
            if (name == QLatin1String("RUTRecep")) doc.receptorRut = text;
            else if (name == QLatin1String("RznSocRecep")) doc.receptorRazonSocial = text;
            else if (name == QLatin1String("GiroRecep")) doc.receptorGiro = text;
            else if (name == QLatin1String("DirRecep")) doc.receptorDireccion = text;
            else if (name == QLatin1String("CmnaRecep")) doc.receptorComuna = text;
            else if (name == QLatin1String("CiudadRecep")) doc.receptorCiudad = text;
        } else if (section == QLatin1String("Totales")) {
            const qint64 amount = reader.readElementText().trimmed().toLongLong();
            if (name == QLatin1String("MntNeto")) doc.neto = amount;
            else if (name == QLatin1String("MntExe")) doc.exento = amount;
            else if (name == QLatin1String("IVA")) doc.iva = amount;
            else if (name == QLatin1String("MntTotal")) doc.total = amount;
        }
    }
    // Checked after the loop, when both fields are final whatever their order in the XML. Address,
    // activity and city are kept.
    if (doc.receptorRut == QLatin1String("66666666-6")) {
        doc.receptorRut.clear();
        doc.receptorRazonSocial.clear();
    }
    return doc;
}

}  // namespace palvenor::devserver
