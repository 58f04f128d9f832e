// What the signer refuses rather than write a document the tax authority would reject: files
// that cannot sign, certificates out of their validity, CAFs without seal or with an inverted
// range, RUTs that are not RUTs, facturas without the buyer's activity, sums beyond their bound,
// texts with nothing printable, amounts it cannot read exactly, codes and dates out of range;
// and the format's lengths.

#include "signer_test_kit.h"

#include <QDateTime>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace palvenor::test {
namespace {

// Builds requests that are valid except for one detail, sends them to the signer and checks that
// the answer is an error naming that detail, with no document in it. The line builders and
// withField() work on JSON objects and return changed copies, so one good request serves as the
// base of many bad ones. What a JSON object cannot express, such as a repeated key or a number's
// exact spelling, is put into the serialized text by rewritten() and sent raw. The refusal tests
// end by signing acceptable requests, and the remaining tests check how accepted texts are cut and
// amounts are computed.
QJsonObject fl(const QString& nombre, double cantidad, double precio) {
    return QJsonObject{{"nombre", nombre}, {"cantidad", cantidad}, {"precio", precio}};
}

// The line comes in by value, so the caller's object keeps its fields.
QJsonObject withDiscountPct(QJsonObject line, double pct) {
    line["descuento_pct"] = pct;
    return line;
}

// Boleta lines take a whole peso price and carry a unit, whereas fl() takes a double and leaves
// the unit out.
QJsonObject bl(const QString& nombre, double cantidad, qint64 precio) {
    return QJsonObject{{"nombre", nombre}, {"cantidad", cantidad}, {"precio", precio}, {"unidad_medida", "UN"}};
}

// The request with one value of its document's part replaced ("emisor.rut_emisor", "receptor.giro").
QJsonObject withField(QJsonObject request, const char* part, const QString& path, const QJsonValue& value) {
    // A path has at most two levels: without a dot it names a key of the part itself, and with one
    // it is split at the first dot into an object and a key inside it. An object that is not there
    // yet is created with that one key.
    QJsonObject doc = request[part].toObject();
    const qsizetype dot = path.indexOf('.');
    if (dot < 0) {
        // An undefined value means that the key is to be missing altogether, which is a different
        // case from a blank text; the refusals below use both.
        if (value.isUndefined()) doc.remove(path);
        else doc[path] = value;
    } else {
        const QString outer = path.left(dot);
        const QString inner = path.mid(dot + 1);
        QJsonObject o = doc[outer].toObject();
        if (value.isUndefined()) o.remove(inner);
        else o[inner] = value;
        // The inner object is a copy, as is doc, so each is stored back in its parent or the
        // change would be lost.
        doc[outer] = o;
    }
    request[part] = doc;
    return request;
}

// Gives a date as the signer's messages are expected to print it. The seconds are added in UTC and
// the result is then shown in local time, so -86400 is exactly 24 hours ago even across a clock
// change.
QString localDate(qint64 secondsFromNow) {
    return QDateTime::currentDateTimeUtc().addSecs(secondsFromNow).toLocalTime().toString("dd-MM-yyyy");
}

TEST(SignerRefusals, HostileMaterialIsRefusedWithItsReasonAndNoDocument) {
    const QString pass = QStringLiteral("clave-1");
    // The two arguments are the start and end of validity in seconds from now: this certificate
    // ran from three days ago until yesterday, and the next one starts tomorrow. Being relative,
    // they stay out of their validity on any day the test runs.
    const SigningCertificate expired = makeCertificate(-3 * 86400, -86400);
    const SigningCertificate future = makeCertificate(86400, 3 * 86400);

    CafFile unsealed = makeCaf(kRutEmisor, 39, 1, 100);
    // The opening tag is searched without its closing bracket, so attributes do not matter, and
    // the + 7 is the length of "</FRMA>". The element goes out whole, which leaves well-formed XML
    // that lacks nothing but the seal.
    const qsizetype seal = unsealed.xml.indexOf("<FRMA");
    unsealed.xml.remove(seal, unsealed.xml.indexOf("</FRMA>") + 7 - seal);
    // Folio 7 is asked for with this CAF. The expected message is about the range itself, 10 to 5,
    // and not about a folio lying outside it.
    const CafFile inverted = makeCaf(kRutEmisor, 39, 10, 5);
    // The CAF names the same wrong RUT as the request that uses it, so issuer and CAF agree and
    // the check digit is left as the reason to refuse. By the modulo 11 rule, 76123456 sums to
    // 110, a multiple of 11, and its digit is 0, not 5.
    const CafFile wrongIssuerCaf = makeCaf("76123456-5", 39, 1, 100);

    const QJsonArray boletaLines{bl("Pan", 1, 1000)};
    const QJsonArray facturaLines{fl("Cable", 2, 1000)};
    const QJsonObject boleta = boletaRequest(boletaLines, 5);
    const QJsonObject factura = facturaRequest(33, facturaLines);
    // The digit for 11111111 is 1: the weighted sum is 32, the remainder 10, and 11 - 10 = 1. The
    // 2 given here is therefore wrong, while the receiver's own RUT in the request is left alone.
    const QJsonArray badReference{QJsonObject{{"tpo_doc_ref", "801"}, {"folio_ref", "12"}, {"rut_otr", "11.111.111-2"}}};
    const QJsonArray boletaReference{QJsonObject{{"tpo_doc_ref", "39"}, {"folio_ref", "4"}, {"cod_ref", 1}}};
    // This note is complete and is signed at the end of the test. The cases that take something
    // out of it are therefore refused for what was taken out.
    const QJsonObject note = facturaRequest(61, facturaLines, boletaReference, 11);
    QJsonObject boletaNote = note;
    // Four fields are removed, but the expected message lists three: activity, address and
    // commune. The city is not among what the signer demands.
    for (const char* part : {"receptor.giro", "receptor.direccion", "receptor.comuna", "receptor.ciudad"}) {
        boletaNote = withField(boletaNote, "factura", QString::fromLatin1(part), QJsonValue::Undefined);
    }

    // All the fragments of a case must occur in the error. Receiver RUTs are typed with dots and
    // expected without them, as in 78612555-4, so the message shows the normalized form. In the
    // last case 0.001 % of 1000 pesos is a hundredth of a peso, and the discount is refused
    // instead of silently becoming zero.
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
        {"credit note without the receiver's activity", "FirmarFactura",
         withField(note, "factura", "receptor.giro", QJsonValue::Undefined),
         {"falta el giro del receptor", "nota de crédito"}},
        {"credit note with a blank address", "FirmarFactura", withField(note, "factura", "receptor.direccion", "  "),
         {"falta la dirección del receptor", "nota de crédito"}},
        {"credit note without the receiver's commune", "FirmarFactura",
         withField(note, "factura", "receptor.comuna", QJsonValue::Undefined), {"falta la comuna del receptor"}},
        {"credit note on a boleta with the RUT and name only", "FirmarFactura", boletaNote,
         {"faltan el giro, la dirección y la comuna del receptor"}},
        {"percentage discount that takes no peso off its line", "FirmarFactura",
         facturaRequest(33, {withDiscountPct(fl("Tornillo", 1, 1000), 0.001)}),
         {"descuento de la línea 1", "no alcanza a un peso"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject result = callSigner(c.fn, c.request);
        // An answer with no "ok" key would fail this comparison, where toBool() would have let it
        // through as false.
        EXPECT_EQ(result.value("ok"), QJsonValue(false));
        EXPECT_FALSE(result.contains("dte_xml")) << "no document is written";
        const QString error = result.value("error").toString();
        for (const QString& part : c.errorContains) EXPECT_TRUE(error.contains(part)) << error.toStdString();
        // Both passwords in play are looked for: the one of the certificates made here and the one
        // of the shared certificate that the other requests use.
        EXPECT_FALSE(error.contains(pass));
        EXPECT_FALSE(error.contains(sharedCertificate().password));
    }

    // After all of that, the good certificate signs again (nothing stale is kept of the others),
    // and the credit note on the boleta signs once its receiver is given in full, carrying it.
    EXPECT_TRUE(callSigner("FirmarBoleta", boletaRequest(boletaLines, 9)).value("ok").toBool());
    // The very note that the cases were derived from. Its receiver's fields are read back below to
    // show that they reach the XML and are not merely required.
    const QJsonObject signedNote = callSigner("FirmarFactura", note);
    ASSERT_TRUE(signedNote.value("ok").toBool()) << signedNote.value("error").toString().toStdString();
    const QString xml = signedNote.value("dte_xml").toString();
    EXPECT_EQ(tagText(xml, "GiroRecep"), QStringLiteral("Ferretería"));
    EXPECT_EQ(tagText(xml, "DirRecep"), QStringLiteral("Calle 1"));
    EXPECT_EQ(tagText(xml, "CmnaRecep"), QStringLiteral("Maipú"));
    EXPECT_EQ(tagText(xml, "CiudadRecep"), QStringLiteral("Santiago"));
}

TEST(SignerRefusals, TextFieldsAreCutAtAWordWithinTheFormatsLengthsAndStayOneBytePerCharacter) {
    const QString razon = QStringLiteral(
        "Sociedad Comercializadora de Productos Agrícolas y Ganaderos del Valle Central de Ñuble Limitada y Compañía");
    const QString item = QStringLiteral(
        "Taladro percutor inalámbrico de dieciocho voltios con dos baterías de litio y maletín");
    const CafFile caf = makeCaf(kRutEmisor, 33, 1, 50);
    // The second line's name mixes a Latin-1 accent with two characters that Latin-1 lacks: the
    // cup takes one UTF-16 unit and the face takes two. A replacement made unit by unit would give
    // three marks instead of two.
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

    // Document fields drop the word that does not fit: the receiver's activity has 45 characters
    // for 40, and its last word goes, leaving 34. RSR and IT1, the stamp's copies, are cut at
    // exactly 40 even inside a word. DirOrigen ends exactly at its 70th character, so its last
    // word stays.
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
        {"RSR", 40, QStringLiteral("Sociedad Comercializadora de Productos A")},  // a plain cut
        {"DirRecep", 70, QStringLiteral("Avenida Libertador Bernardo Higgins 1234, departamento 56, torre B,")},
        {"NmbItem", 80, QStringLiteral("Taladro percutor inalámbrico de dieciocho voltios con dos baterías de litio y")},
        {"IT1", 40, QStringLiteral("Taladro percutor inalámbrico de diecioch")},
        {"GiroEmis", 80,
         QStringLiteral("Venta al por menor de artículos de ferretería, pinturas, productos de vidrio y")},
        {"DirOrigen", 70, QStringLiteral("Avenida Peñalolén 12345, local 6, galería comercial del sector oriente")},
        {"CmnaOrigen", 20, QStringLiteral("Pedro Aguirre Cerdá")},
    };
    for (const auto& f : fields) {
        SCOPED_TRACE(f.tag);
        const QString value = tagText(xml, f.tag);
        EXPECT_EQ(value, f.expected);
        // The length is measured in Latin-1 bytes, as in the file, where an accented letter counts
        // once. These texts contain no markup characters, so no entity inflates the count.
        EXPECT_LE(value.toLatin1().size(), f.limit);
        // Cutting at a word must not leave its space behind. Fields with a limit of 40 are skipped
        // because the stamp's plain cut may rightly end in a space; GiroRecep shares that limit
        // and is covered by its exact text above.
        if (f.limit != 40) { EXPECT_FALSE(value.endsWith(' ')); }
    }
    const QByteArray saved = latin1File(xml);
    EXPECT_TRUE(saved.contains("<CmnaRecep>Pedro Aguirre Cerd\xE1</CmnaRecep>"));
    // A character outside ISO-8859-1 is one mark, whatever its size in UTF-16.
    EXPECT_TRUE(saved.contains("<NmbItem>Caf\xE9 ? ? grande</NmbItem>")) << saved.toStdString();
    EXPECT_TRUE(tedSignatureVerifies(saved, caf.publicKeyPem));
    EXPECT_TRUE(xmlSignatureVerifies(saved, sharedCertificate().certPem));
}

TEST(SignerRefusals, BoletaIssuerFieldsFollowTheBoletaLayoutsLengths) {
    // A boleta also carries the issuer's city, which the factura test does not cover. Here it
    // stops after 17 characters, since the next word would take it to 24.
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

// n boleta lines whose amounts add up to `sum` (each within the 15-digit bound).
QJsonArray linesAddingUpTo(int n, __int128 sum, bool exento) {
    // The remainder is spread one peso at a time over the first lines, so the sum is exact: 1000
    // over 3 lines gives 334, 333 and 333. The sum is 128 bits wide because some callers ask for
    // totals above 2^63; one line's share must fit in 64 bits. n must be above zero.
    const qint64 each = qint64(sum / n);
    const int oneMore = int(sum % n);
    QJsonArray lines;
    for (int i = 0; i < n; ++i) {
        QJsonObject o = bl(QStringLiteral("Línea %1").arg(i + 1), 1, each + (i < oneMore ? 1 : 0));
        if (exento) o.insert("ind_exe", 1);
        lines.append(o);
    }
    return lines;
}

// Compact output puts no space after the colon, and the search patterns given to rewritten()
// depend on that.
QByteArray compactJson(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// The request's text with one piece of it written otherwise (a number as a person typed it).
QByteArray rewritten(const QJsonObject& request, const QByteArray& from, const QByteArray& to) {
    // Needed for what a QJsonObject cannot carry, such as the same key twice. The piece must be in
    // the text, or the request would go out unspoiled, and each occurrence of it is replaced.
    // Callers give the field a marker value such as 1.5 so that the pattern matches just where
    // they want.
    QByteArray text = compactJson(request);
    EXPECT_TRUE(text.contains(from)) << from.toStdString();
    return text.replace(from, to);
}

TEST(SignerRefusals, HostileRequestsAreRefusedWithTheirReasonAndNothingSigned) {
    const QJsonArray pan{bl("Pan", 1, 1000)};
    const QJsonArray cable{fl("Cable", 2, 1000)};
    const QJsonObject boleta = boletaRequest(pan, 5);
    const QJsonObject factura = facturaRequest(33, cable);
    const CafFile exentaCaf = makeCaf(kRutEmisor, 41, 1, 100);
    // A boleta of type 41 with a CAF of that type, so a refusal comes from its lines and not from
    // a mismatch between document and CAF. The end of the test signs one built the same way.
    const auto exenta = [&](const QJsonArray& lines) {
        return withField(boletaRequest(lines, 6, &exentaCaf), "boleta", "tipo_dte", 41);
    };
    // Starts from a reference that would be accepted and adds the field under test. The type is
    // always set to 33, which is why the case with a type of four characters builds its array by
    // hand.
    const auto reference = [](QJsonObject extra) {
        extra.insert("tpo_doc_ref", "33");
        if (!extra.contains("folio_ref")) extra.insert("folio_ref", "12");
        return QJsonArray{extra};
    };
    // Sums that pass 2^63 wrap: to $1.000 exactly, or below zero.
    const __int128 wrapsToThousand = (__int128(1) << 64) + 1000;
    // 9224 is the smallest number of lines at the 15-digit maximum whose sum passes 2^63: 9223 of
    // them stay just under 9223372036854775807. Each amount is within bounds alone, so checking
    // the lines one by one would not notice.
    const __int128 wrapsNegative = __int128(9224) * 999'999'999'999'999;

    // Requests are bytes here, so that altered text can stand beside ordinary objects. The type
    // 4294967335 is 2^32 + 39: cut to 32 bits it would read as 39, an accepted boleta, so the
    // message must repeat the full number.
    struct Case {
        const char* name;
        const char* fn;
        QByteArray request;
        QStringList errorContains;
    } cases[] = {
        // Every amount and sum within its bound; no more lines than the format holds.
        {"18,531 lines wrapping the sum to $1.000", "FirmarBoleta",
         compactJson(boletaRequest(linesAddingUpTo(18531, wrapsToThousand, false), 5)), {"más de 1000 líneas"}},
        {"9,224 lines wrapping the sum below zero", "FirmarBoleta",
         compactJson(boletaRequest(linesAddingUpTo(9224, wrapsNegative, false), 5)), {"más de 1000 líneas"}},
        {"exempt boleta whose sum wraps", "FirmarBoleta",
         compactJson(exenta(linesAddingUpTo(18531, wrapsToThousand, true))), {"más de 1000 líneas"}},
        {"1,001 lines of bread", "FirmarBoleta",
         compactJson(boletaRequest(linesAddingUpTo(1001, 1001 * 1000, false), 5)), {"más de 1000 líneas"}},
        // A required text with nothing printable in it.
        {"line name of control characters", "FirmarBoleta",
         compactJson(boletaRequest({bl(QStringLiteral("\u0001\u0002\u001f"), 1, 1000)}, 5)),
         {"nombre de la línea 1", "\"nombre\"", "caracteres imprimibles"}},
        {"receiver's name of control characters", "FirmarFactura",
         compactJson(withField(factura, "factura", "receptor.razon_social", QStringLiteral("\u0007\u001b\u0001"))),
         {"razón social del receptor", "\"razon_social\""}},
        {"issuer's name of control characters", "FirmarBoleta",
         compactJson(withField(boleta, "boleta", "emisor.rzn_soc", QStringLiteral("\u0001\u0002"))),
         {"razón social del emisor", "\"rzn_soc\""}},
        // Quantities read from their decimal text, whatever their size.
        {"1500.1234 units", "FirmarBoleta",
         rewritten(boletaRequest({bl("Cemento", 1.5, 45990)}, 5), "\"cantidad\":1.5", "\"cantidad\":1500.1234"),
         {"la cantidad de la línea 1 tiene más de 3 decimales"}},
        {"a factura's 123456789.0005 units", "FirmarFactura",
         rewritten(facturaRequest(33, {fl("Arena", 1.5, 10)}), "\"cantidad\":1.5", "\"cantidad\":123456789.0005"),
         {"la cantidad de la línea 1 tiene más de 3 decimales"}},
        {"a price with four decimals beyond a million", "FirmarFactura",
         rewritten(facturaRequest(33, {fl("Arena", 1, 1.5)}), "\"precio\":1.5", "\"precio\":2500000.0001"),
         {"el precio de la línea 1 tiene más de 3 decimales"}},
        {"a quantity given twice", "FirmarBoleta",
         rewritten(boletaRequest({bl("Cemento", 1.5, 45990)}, 5), "\"cantidad\":1.5", "\"cantidad\":1.5,\"cantidad\":1500"),
         {"repite el campo", "cantidad"}},
        // Codes and dates.
        {"document type beyond 32 bits", "FirmarBoleta", rewritten(boleta, "\"tipo_dte\":39", "\"tipo_dte\":4294967335"),
         {"tipo de boleta no admitido: 4294967335"}},
        {"emission in year 1", "FirmarBoleta", compactJson(withField(boleta, "boleta", "fch_emis", "0001-01-01")),
         {"fch_emis", "fuera del rango"}},
        {"reference date that is no date", "FirmarFactura",
         compactJson(facturaRequest(33, cable, reference({{"fch_ref", "2026-13-45"}}))),
         {"referencia 1", "fch_ref", "2026-13-45", "no es una fecha"}},
        {"reference code 9", "FirmarFactura", compactJson(facturaRequest(33, cable, reference({{"cod_ref", 9}}))),
         {"código de la referencia 1", "entre 1 y 3", "no 9"}},
        {"reference to a type of four characters", "FirmarFactura",
         compactJson(facturaRequest(33, cable, QJsonArray{QJsonObject{{"tpo_doc_ref", "8011"}, {"folio_ref", "4"}}})),
         {"referencia 1", "más de 3 caracteres"}},
        {"payment form 7", "FirmarFactura", compactJson(withField(factura, "factura", "fma_pago", 7)),
         {"forma de pago", "\"fma_pago\"", "entre 1 y 3"}},
        {"activity code of seven digits", "FirmarFactura",
         compactJson(withField(factura, "factura", "emisor.acteco", 1234567)), {"actividad económica", "999999"}},
        {"service indicator 9", "FirmarBoleta", compactJson(withField(boleta, "boleta", "ind_servicio", 9)),
         {"\"ind_servicio\"", "entre 1 y 4"}},
        {"exempt boleta with a taxed line", "FirmarBoleta", compactJson(exenta({bl("Pan", 1, 1190)})),
         {"línea 1 no es exenta", "boleta exenta"}},
        {"line exemption code 2", "FirmarBoleta",
         compactJson(boletaRequest({QJsonObject{{"nombre", "Pan"}, {"cantidad", 1}, {"precio", 1000}, {"ind_exe", 2}}}, 5)),
         {"\"ind_exe\" 2"}},
        {"debit note without reference", "FirmarFactura", compactJson(facturaRequest(56, cable)),
         {"nota de débito", "referir"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes go in as written. Parsing them into an object first would already merge the
        // repeated key and settle how the numbers are read.
        const QJsonObject result = QJsonDocument::fromJson(callSignerRaw(c.fn, c.request)).object();
        EXPECT_EQ(result.value("ok"), QJsonValue(false));
        EXPECT_FALSE(result.contains("dte_xml")) << "nothing is signed";
        const QString error = result.value("error").toString();
        for (const QString& part : c.errorContains) EXPECT_TRUE(error.contains(part)) << error.toStdString();
    }

    // The same requests within their bounds sign.
    EXPECT_TRUE(callSigner("FirmarBoleta", boletaRequest(linesAddingUpTo(1000, 1000 * 1000, false), 8)).value("ok").toBool());
    // The same kind of boleta as in the refused cases, now with its line marked exempt by code 1,
    // the value that the refused 2 is set against.
    EXPECT_TRUE(callSigner("FirmarBoleta", exenta({QJsonObject{{"nombre", "Libro"}, {"cantidad", 1}, {"precio", 1000}, {"ind_exe", 1}}}))
                    .value("ok").toBool());
    // The debit note refused above for want of a reference signs once it has one, with a code and
    // a date that are both within range.
    const QJsonObject debit = callSigner("FirmarFactura", facturaRequest(56, cable, reference({{"cod_ref", 3}, {"fch_ref", "2026-01-31"}})));
    EXPECT_TRUE(debit.value("ok").toBool()) << debit.value("error").toString().toStdString();
}

// Amounts come from the decimal text the caller wrote: a price of thirteen digits keeps its
// thousandths (a double holds 9100000000000.009 as ...0.009765625, which made the line a peso more).
TEST(SignerRefusals, LineAmountsAreExactFromTheDecimalTextAtAnyMagnitude) {
    // An exempt type adds no tax, so line amount, document total and stamp amount must be the same
    // number, and rounding of the tax cannot blur the result.
    const CafFile caf = makeCaf(kRutEmisor, 34, 1, 50);
    const QJsonObject request = facturaRequest(34, {fl("Maquinaria", 100, 1.5)}, {}, 3, &caf);
    // 1.5 is a placeholder that the object can hold; the real price is written over it as text, so
    // no double in the test touches its digits.
    const QByteArray text = rewritten(request, "\"precio\":1.5", "\"precio\":9100000000000.009");
    const QJsonObject result = QJsonDocument::fromJson(callSignerRaw("FirmarFactura", text)).object();
    ASSERT_TRUE(result.value("ok").toBool()) << result.value("error").toString().toStdString();
    const QString xml = result.value("dte_xml").toString();
    EXPECT_EQ(tagText(xml, "PrcItem"), "9100000000000.009");
    // 100 x 9100000000000.009 is 910000000000000.9, and the fraction is cut, not rounded. The
    // result has 15 digits, the widest amount the signer accepts.
    EXPECT_EQ(tagText(xml, "MontoItem"), "910000000000000");
    EXPECT_EQ(tagText(xml, "MntTotal"), "910000000000000");
    EXPECT_EQ(tagText(xml, "MNT"), "910000000000000");
    EXPECT_TRUE(tedSignatureVerifies(latin1File(xml), caf.publicKeyPem));

    // Any way JSON writes a number reads the same: trailing zeros are no decimals, exponents shift.
    const struct {
        // The quantity as typed, beside what QtyItem must show and the amount at a price of 2000.
        // For example 0.0015E+3 has four decimals on paper but is 1.5, which is within three
        // decimals and gives 3000.
        const char* cantidad;
        const char* qtyItem;
        const char* monto;
    } forms[] = {{"2.5000000", "2.5", "5000"}, {"1.5e3", "1500", "3000000"}, {"0.0015E+3", "1.5", "3000"},
                 {"25e-1", "2.5", "5000"},     {"1500.125", "1500.125", "3000250"}};
    // Folio 3 went to the document above, so these go on from 4 and stay within the CAF's 1 to 50.
    qint64 folio = 4;
    for (const auto& f : forms) {
        SCOPED_TRACE(f.cantidad);
        const QByteArray form = rewritten(facturaRequest(34, {fl("Arena", 1.5, 2000)}, {}, folio++, &caf),
                                          "\"cantidad\":1.5", QByteArray("\"cantidad\":") + f.cantidad);
        const QJsonObject signedForm = QJsonDocument::fromJson(callSignerRaw("FirmarFactura", form)).object();
        ASSERT_TRUE(signedForm.value("ok").toBool()) << signedForm.value("error").toString().toStdString();
        EXPECT_EQ(tagText(signedForm.value("dte_xml").toString(), "QtyItem"), f.qtyItem);
        EXPECT_EQ(tagText(signedForm.value("dte_xml").toString(), "MontoItem"), f.monto);
    }
}

// The seal's RSR and IT1 are the first 40 characters of the document's RznSocRecep and first
// NmbItem; the cut at a word is the document fields' own.
TEST(SignerRefusals, SealCopiesAreTheFirstFortyCharactersOfTheDocumentsFields) {
    const CafFile caf = makeCaf(kRutEmisor, 33, 1, 50);
    // With 59 characters the name fits whole in RznSocRecep, whose limit is 100, but not in the
    // stamp's 40. Any difference between the two tags is therefore the stamp's own cut.
    const QString razon = QStringLiteral("Ñandú & Compañía Ferretería Limitada, sucursal Puerto Montt");
    const QString item = QStringLiteral("Cemento & cal hidráulica \"Polpaico\" especial saco 25 kg");
    QJsonObject request = facturaRequest(33, {fl(item, 1, 4990)}, {}, 12, &caf);
    request = withField(request, "factura", "receptor.razon_social", razon);
    const QJsonObject result = callSigner("FirmarFactura", request);
    ASSERT_TRUE(result.value("ok").toBool()) << result.value("error").toString().toStdString();
    const QString xml = result.value("dte_xml").toString();
    EXPECT_EQ(tagText(xml, "RznSocRecep"), QStringLiteral("Ñandú &amp; Compañía Ferretería Limitada, sucursal Puerto Montt"));
    // The 40 characters are counted before escaping: the ampersand is one of them although it is
    // written as five, so the tag's text is 44 long. Cutting after escaping would end the name
    // sooner and could split an entity.
    EXPECT_EQ(tagText(xml, "RSR"), QStringLiteral("Ñandú &amp; Compañía Ferretería Limitada, su"));
    // The cut again falls inside a word, at the 40th character. The double quotes stay as they
    // are, since element text does not need them escaped, and each counts as one character.
    EXPECT_EQ(tagText(xml, "IT1"), QStringLiteral("Cemento &amp; cal hidráulica \"Polpaico\" espe"));
    EXPECT_TRUE(tedSignatureVerifies(latin1File(xml), caf.publicKeyPem));
}

}  // namespace
}  // namespace palvenor::test
