// What the signer refuses rather than write a document the tax authority would reject: files
// that cannot sign, certificates out of their validity, CAFs without seal or with an inverted
// range, RUTs that are not RUTs, facturas without the buyer's activity; and the format's lengths.

#include "signer_test_kit.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace palvenor::test {
namespace {

QJsonObject fl(const QString& nombre, double cantidad, double precio) {
    return QJsonObject{{"nombre", nombre}, {"cantidad", cantidad}, {"precio", precio}};
}

QJsonObject bl(const QString& nombre, double cantidad, qint64 precio) {
    return QJsonObject{{"nombre", nombre}, {"cantidad", cantidad}, {"precio", precio}, {"unidad_medida", "UN"}};
}

// The request with one value of its document's part replaced ("emisor.rut_emisor", "receptor.giro").
QJsonObject withField(QJsonObject request, const char* part, const QString& path, const QJsonValue& value) {
    QJsonObject doc = request[part].toObject();
    const qsizetype dot = path.indexOf('.');
    if (dot < 0) {
        if (value.isUndefined()) doc.remove(path);
        else doc[path] = value;
    } else {
        const QString outer = path.left(dot);
        const QString inner = path.mid(dot + 1);
        QJsonObject o = doc[outer].toObject();
        if (value.isUndefined()) o.remove(inner);
        else o[inner] = value;
        doc[outer] = o;
    }
    request[part] = doc;
    return request;
}

QString localDate(qint64 secondsFromNow) {
    return QDateTime::currentDateTimeUtc().addSecs(secondsFromNow).toLocalTime().toString("dd-MM-yyyy");
}

TEST(SignerRefusals, HostileMaterialIsRefusedWithItsReasonAndNoDocument) {
    const QString pass = QStringLiteral("clave-1");
    const SigningCertificate expired = makeCertificate(-3 * 86400, -86400);
    const SigningCertificate future = makeCertificate(86400, 3 * 86400);

    CafFile unsealed = makeCaf(kRutEmisor, 39, 1, 100);
    const qsizetype seal = unsealed.xml.indexOf("<FRMA");
    unsealed.xml.remove(seal, unsealed.xml.indexOf("</FRMA>") + 7 - seal);
    const CafFile inverted = makeCaf(kRutEmisor, 39, 10, 5);
    const CafFile wrongIssuerCaf = makeCaf("76123456-5", 39, 1, 100);

    const QJsonArray boletaLines{bl("Pan", 1, 1000)};
    const QJsonArray facturaLines{fl("Cable", 2, 1000)};
    const QJsonObject boleta = boletaRequest(boletaLines, 5);
    const QJsonObject factura = facturaRequest(33, facturaLines);
    const QJsonArray badReference{QJsonObject{{"tpo_doc_ref", "801"}, {"folio_ref", "12"}, {"rut_otr", "11.111.111-2"}}};

    struct Case {
        const char* name;
        const char* fn;
        QJsonObject request;
        QStringList errorContains;
    } cases[] = {
        {"certificate of another key", "FirmarBoleta", withCertificate(boleta, mismatchedPkcs12(pass), pass),
         {"no corresponde a su clave privada"}},
        {"key without certificate", "FirmarFactura", withCertificate(factura, keyOnlyPkcs12(pass), pass),
         {"no trae el certificado"}},
        {"expired certificate", "FirmarBoleta", withCertificate(boleta, expired.pfx, expired.password),
         {"venció", "era válido hasta el " + localDate(-86400)}},
        {"certificate not yet valid", "FirmarFactura", withCertificate(factura, future.pfx, future.password),
         {"aún no es válido", "desde el " + localDate(86400), "hasta el " + localDate(3 * 86400)}},
        {"CAF without the authority's seal", "FirmarBoleta", boletaRequest(boletaLines, 5, &unsealed), {"FRMA"}},
        {"CAF with its range inverted", "FirmarBoleta", boletaRequest(boletaLines, 7, &inverted),
         {"rango de folios inválido (desde 10 hasta 5)"}},
        {"issuer RUT with a wrong check digit", "FirmarBoleta",
         withField(boletaRequest(boletaLines, 5, &wrongIssuerCaf), "boleta", "emisor.rut_emisor", "76.123.456-5"),
         {"RUT del emisor", "76.123.456-5", "dígito verificador"}},
        {"factura issuer RUT that is no RUT", "FirmarFactura",
         withField(factura, "factura", "emisor.rut_emisor", "76123456-00"), {"RUT del emisor"}},
        {"receiver RUT with a wrong check digit", "FirmarFactura",
         withField(factura, "factura", "receptor.rut", "78.612.555-4"), {"RUT del receptor", "78612555-4"}},
        {"receiver RUT that is no RUT", "FirmarFactura", withField(factura, "factura", "receptor.rut", "ABC"),
         {"RUT del receptor"}},
        {"boleta receiver RUT with a wrong check digit", "FirmarBoleta",
         withField(boleta, "boleta", "receptor.rut", "12.345.678-9"), {"RUT del receptor"}},
        {"reference to another taxpayer's wrong RUT", "FirmarFactura", facturaRequest(33, facturaLines, badReference),
         {"RUT de la referencia 1"}},
        {"factura without the buyer's activity", "FirmarFactura",
         withField(factura, "factura", "receptor.giro", QJsonValue::Undefined), {"giro del receptor"}},
        {"exempt factura with a blank activity", "FirmarFactura",
         withField(facturaRequest(34, facturaLines), "factura", "receptor.giro", "   "), {"giro del receptor"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject result = callSigner(c.fn, c.request);
        EXPECT_EQ(result.value("ok"), QJsonValue(false));
        EXPECT_FALSE(result.contains("dte_xml")) << "no document is written";
        const QString error = result.value("error").toString();
        for (const QString& part : c.errorContains) EXPECT_TRUE(error.contains(part)) << error.toStdString();
        EXPECT_FALSE(error.contains(pass));
        EXPECT_FALSE(error.contains(sharedCertificate().password));
    }

    // After all of that, the good certificate signs again (nothing stale is kept of the others),
    // and a credit note may still go without the receiver's activity.
    EXPECT_TRUE(callSigner("FirmarBoleta", boletaRequest(boletaLines, 9)).value("ok").toBool());
    const QJsonArray ref{QJsonObject{{"tpo_doc_ref", "33"}, {"folio_ref", "4"}, {"cod_ref", 1}}};
    const QJsonObject note = callSigner(
        "FirmarFactura", withField(facturaRequest(61, facturaLines, ref, 11), "factura", "receptor.giro", QJsonValue::Undefined));
    EXPECT_TRUE(note.value("ok").toBool()) << note.value("error").toString().toStdString();
    EXPECT_FALSE(hasTag(note.value("dte_xml").toString(), "GiroRecep"));
}

TEST(SignerRefusals, TextFieldsAreCutAtAWordWithinTheFormatsLengthsAndStayOneBytePerCharacter) {
    const QString razon = QStringLiteral(
        "Sociedad Comercializadora de Productos Agrícolas y Ganaderos del Valle Central de Ñuble Limitada y Compañía");
    const QString item = QStringLiteral(
        "Taladro percutor inalámbrico de dieciocho voltios con dos baterías de litio y maletín");
    const CafFile caf = makeCaf(kRutEmisor, 33, 1, 50);
    QJsonObject request = facturaRequest(33, {fl(item, 1, 45990), fl(QStringLiteral("Café ☕ 😀 grande"), 1, 100)},
                                         {}, 21, &caf);
    request = withField(request, "factura", "receptor.razon_social", razon);
    request = withField(request, "factura", "receptor.giro", QStringLiteral("Venta al por menor de artículos de ferretería"));
    request = withField(request, "factura", "receptor.comuna", QStringLiteral("Pedro Aguirre Cerdá Norte"));
    request = withField(request, "factura", "receptor.ciudad", QStringLiteral("Llanquihueñoñoñoñoñoñoño"));
    request = withField(request, "factura", "receptor.direccion",
                        QStringLiteral("Avenida Libertador Bernardo Higgins 1234, departamento 56, torre B, Ñuñoa"));
    request = withField(request, "factura", "emisor.giro_emis",
                        QStringLiteral("Venta al por menor de artículos de ferretería, pinturas, productos de vidrio y "
                                       "materiales de construcción"));
    request = withField(request, "factura", "emisor.dir_origen",
                        QStringLiteral("Avenida Peñalolén 12345, local 6, galería comercial del sector oriente de la ciudad"));
    request = withField(request, "factura", "emisor.cmna_origen", QStringLiteral("Pedro Aguirre Cerdá Norte"));
    const QJsonObject result = callSigner("FirmarFactura", request);
    ASSERT_TRUE(result.value("ok").toBool()) << result.value("error").toString().toStdString();
    const QString xml = result.value("dte_xml").toString();

    const struct {
        const char* tag;
        int limit;
        QString expected;
    } fields[] = {
        {"GiroRecep", 40, QStringLiteral("Venta al por menor de artículos de")},
        {"CmnaRecep", 20, QStringLiteral("Pedro Aguirre Cerdá")},  // the cut falls right after the á
        {"CiudadRecep", 20, QStringLiteral("Llanquihueñoñoñoñoño")},  // one word longer than the field
        {"RznSocRecep", 100,
         QStringLiteral("Sociedad Comercializadora de Productos Agrícolas y Ganaderos del Valle Central de Ñuble "
                        "Limitada y")},
        {"RSR", 40, QStringLiteral("Sociedad Comercializadora de Productos")},
        {"DirRecep", 70, QStringLiteral("Avenida Libertador Bernardo Higgins 1234, departamento 56, torre B,")},
        {"NmbItem", 80, QStringLiteral("Taladro percutor inalámbrico de dieciocho voltios con dos baterías de litio y")},
        {"IT1", 40, QStringLiteral("Taladro percutor inalámbrico de")},
        {"GiroEmis", 80,
         QStringLiteral("Venta al por menor de artículos de ferretería, pinturas, productos de vidrio y")},
        {"DirOrigen", 70, QStringLiteral("Avenida Peñalolén 12345, local 6, galería comercial del sector oriente")},
        {"CmnaOrigen", 20, QStringLiteral("Pedro Aguirre Cerdá")},
    };
    for (const auto& f : fields) {
        SCOPED_TRACE(f.tag);
        const QString value = tagText(xml, f.tag);
        EXPECT_EQ(value, f.expected);
        EXPECT_LE(value.toLatin1().size(), f.limit);
        EXPECT_FALSE(value.endsWith(' '));
    }
    const QByteArray saved = latin1File(xml);
    EXPECT_TRUE(saved.contains("<CmnaRecep>Pedro Aguirre Cerd\xE1</CmnaRecep>"));
    // A character outside ISO-8859-1 is one mark, whatever its size in UTF-16.
    EXPECT_TRUE(saved.contains("<NmbItem>Caf\xE9 ? ? grande</NmbItem>")) << saved.toStdString();
    EXPECT_TRUE(tedSignatureVerifies(saved, caf.publicKeyPem));
    EXPECT_TRUE(xmlSignatureVerifies(saved, sharedCertificate().certPem));
}

TEST(SignerRefusals, BoletaIssuerFieldsFollowTheBoletaLayoutsLengths) {
    QJsonObject request = boletaRequest({bl("Pan", 1, 1000)}, 31);
    request = withField(request, "boleta", "emisor.dir_origen",
                        QStringLiteral("Avenida Peñalolén 12345, local 6, galería comercial del sector oriente de la ciudad"));
    request = withField(request, "boleta", "emisor.cmna_origen", QStringLiteral("Pedro Aguirre Cerdá Norte"));
    request = withField(request, "boleta", "emisor.ciudad_origen", QStringLiteral("Santiago de Chile Región Metropolitana"));
    const QJsonObject result = callSigner("FirmarBoleta", request);
    ASSERT_TRUE(result.value("ok").toBool()) << result.value("error").toString().toStdString();
    const QString xml = result.value("dte_xml").toString();
    EXPECT_EQ(tagText(xml, "DirOrigen"), QStringLiteral("Avenida Peñalolén 12345, local 6, galería comercial del sector oriente"));
    EXPECT_EQ(tagText(xml, "CmnaOrigen"), QStringLiteral("Pedro Aguirre Cerdá"));
    EXPECT_EQ(tagText(xml, "CiudadOrigen"), QStringLiteral("Santiago de Chile"));
}

}  // namespace
}  // namespace palvenor::test
