// The signer library end to end: signed documents verify with independent tools, the
// stamp verifies with the CAF's key, the barcode reads back, amounts are right.

#include "signer_test_kit.h"

#include <QBuffer>
#include <QProcess>
#include <QStandardPaths>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <unistd.h>

#include <cstdio>
#include <functional>

#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>

namespace palvenor::test {
namespace {

// Sends JSON requests to the signer's functions by name and judges the answers by what comes out:
// XML tags, signatures, decoded barcode bytes, PDF pages and error texts. Small builders make the
// detail lines, the test kit wraps them in complete requests, and signedXml() turns a successful
// answer into the XML the checks read. Where a stamp is verified, the test makes its CAF first and
// passes it in, since the matching public key is needed afterwards. The PDF and barcode decoding
// tests sign a document and feed its XML to a second call. Expected amounts are literal strings,
// worked out independently of the signer.
QJsonObject line(const QString& nombre, double cantidad, qint64 precio, qint64 descuento = 0, bool exento = false,
                 const QString& unidad = QStringLiteral("UN")) {
    QJsonObject o{{"nombre", nombre}, {"cantidad", cantidad}, {"precio", precio}, {"unidad_medida", unidad}};
    if (descuento > 0) o.insert("descuento_monto", descuento);
    if (exento) o.insert("ind_exe", 1);
    return o;
}

// EXPECT reports a refusal, with the signer's own error text, but does not stop the caller, which
// then gets an empty string when the answer has no dte_xml. A test whose later steps would mean
// nothing on empty XML adds its own ASSERT_FALSE(xml.isEmpty()).
QString signedXml(const QJsonObject& result) {
    EXPECT_TRUE(result.value("ok").toBool()) << result.value("error").toString().toStdString();
    return result.value("dte_xml").toString();
}

TEST(SignerLibrary, BoletaSignatureAndStampVerifyAndAccentsSurviveTheSavedFile) {
    // The CAF is made here instead of left to the request's default because its public key is what
    // the stamp is checked against further down.
    const CafFile caf = makeCaf(kRutEmisor, 39, 1, 100);
    // Markup characters in the first line's name reach the stamp escaped, and it still verifies.
    const QJsonArray detalle{line(QStringLiteral("Piñata grande & <XL>"), 2, 1190),
                             line(QStringLiteral("Jamón"), 0.5, 1999)};
    const QString xml = signedXml(callSigner("FirmarBoleta", boletaRequest(detalle, 12, &caf)));
    ASSERT_FALSE(xml.isEmpty());
    EXPECT_TRUE(xml.startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>")));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("39_12.xml"));
    {
        // The inner scope destroys this QFile, which flushes and closes it, before the same path
        // is opened again for reading.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(latin1File(xml));
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The signatures are checked on bytes that went through the disk, not on the QString. An
    // encoding that disagreed with the ISO-8859-1 declaration would change the characters a
    // verifier digests and show up here.
    const QByteArray saved = f.readAll();
    // The literal is split after \xF1 because a hex escape takes in as many hex digits as follow
    // it: written in one piece, the "a" of "ata" would become part of the escape.
    EXPECT_TRUE(saved.contains("Pi\xF1" "ata grande")) << "the ñ is one ISO-8859-1 byte in the file";
    EXPECT_TRUE(xmlSignatureVerifies(saved, sharedCertificate().certPem));
    EXPECT_TRUE(tedSignatureVerifies(saved, caf.publicKeyPem));

    // The saved file on its own, through the command-line verifier.
    EXPECT_EQ(xmlsec1Refusal(saved, sharedCertificate().certPem), QString());

    EXPECT_EQ(tagText(xml, "TipoDTE"), "39");
    EXPECT_EQ(tagText(xml, "Folio"), "12");
    EXPECT_EQ(tagText(xml, "RznSocEmisor"), QStringLiteral("Comercial Ñandú Limitada"));
    EXPECT_EQ(tagText(xml, "RUTRecep"), "66666666-6");
    // tagText() gives the text as it stands in the XML, so expected values hold the entities and
    // not the characters they represent.
    EXPECT_EQ(tagText(xml, "IT1"), QStringLiteral("Piñata grande &amp; &lt;XL&gt;"));
    EXPECT_EQ(tagText(xml, "GiroEmisor"), QStringLiteral("Venta al por menor &amp; servicios"));
}

TEST(SignerLibrary, AnyChangeToASignedDocumentBreaksItsSignatures) {
    const CafFile caf = makeCaf(kRutEmisor, 39, 1, 100);
    const QString xml = signedXml(callSigner("FirmarBoleta", boletaRequest({line("Pan", 1, 1000)}, 3, &caf)));
    QByteArray tampered = latin1File(xml);
    // The length and structure stay well formed enough to parse; what changes is one signed
    // amount. The ASSERT_NE after it proves that the pattern was found, since an unmatched replace
    // would leave a valid document and test nothing.
    tampered.replace("<MntTotal>1000</MntTotal>", "<MntTotal>10</MntTotal>");
    ASSERT_NE(tampered, latin1File(xml));
    EXPECT_FALSE(xmlSignatureVerifies(tampered, sharedCertificate().certPem));

    // The stamp has its own copy of the total, MNT, and its own signature made with the CAF's key,
    // so it is altered and checked apart from the document signature.
    QByteArray stamp = latin1File(xml);
    stamp.replace("<MNT>1000</MNT>", "<MNT>10</MNT>");
    ASSERT_NE(stamp, latin1File(xml));
    EXPECT_FALSE(tedSignatureVerifies(stamp, caf.publicKeyPem));
    // A stamp never verifies with another CAF's key.
    EXPECT_FALSE(tedSignatureVerifies(latin1File(xml), makeCaf(kRutEmisor, 39, 1, 100).publicKeyPem));
}

// One boleta and the tag texts expected from it. An empty string stands for a total that has no
// text in the document, such as the net and the tax when the lines are exempt. The last field is
// compared with the first MontoItem found, so in a case of several lines it belongs to the first
// one.
struct BoletaTotalsCase {
    const char* name;
    QJsonArray detalle;
    const char* neto;
    const char* exe;
    const char* iva;
    const char* total;
    const char* montoPrimeraLinea;
};

TEST(SignerLibrary, BoletaTotalsTakeTheTaxOutOfGrossPrices) {
    // Net is the taxed gross divided by 1.19 and rounded, and tax is the rest. In the mixed case 2
    // x 1190 = 2380 and 0.5 x 1999 = 999 make 3379 taxed, which gives a net of 2839 and a tax of
    // 540. The book adds 500 - 100 = 400 exempt, so the total is 3779.
    const BoletaTotalsCase cases[] = {
        {"gross 11900 holds 1900 tax", {line("A", 1, 11900)}, "10000", "", "1900", "11900", "11900"},
        {"tax rounds half away", {line("A", 1, 1000)}, "840", "", "160", "1000", "1000"},
        {"weighed line truncates to whole pesos", {line("Queso", 0.5, 1999, 0, false, "kg")}, "839", "", "160", "999",
         "999"},
        {"mixed with exempt and discount",
         {line("A", 2, 1190), line("B", 0.5, 1999), line("Libro", 1, 500, 100, true)},
         "2839", "400", "540", "3779", "2380"},
        {"only exempt lines have no tax", {line("Libro", 3, 500, 0, true)}, "", "1500", "", "1500", "1500"},
    };
    // The counter moves on with each case, so that no two documents of this test carry the same
    // folio.
    qint64 folio = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString xml = signedXml(callSigner("FirmarBoleta", boletaRequest(c.detalle, folio++)));
        EXPECT_EQ(tagText(xml, "MntNeto"), c.neto);
        EXPECT_EQ(tagText(xml, "MntExe"), c.exe);
        EXPECT_EQ(tagText(xml, "IVA"), c.iva);
        EXPECT_EQ(tagText(xml, "MntTotal"), c.total);
        EXPECT_EQ(tagText(xml, "MNT"), c.total) << "the stamp carries the total";
        EXPECT_EQ(tagText(xml, "MontoItem"), c.montoPrimeraLinea);
    }
}

// The factura counterpart of line(): the price is a double because factura prices may have
// decimals, and optional keys such as discounts, exemption or unit come in through extra. The
// three named arguments are inserted last and replace keys of the same name in extra.
QJsonObject fline(const QString& nombre, double cantidad, double precio, QJsonObject extra = {}) {
    extra.insert("nombre", nombre);
    extra.insert("cantidad", cantidad);
    extra.insert("precio", precio);
    return extra;
}

// Shared by the net price test and the gross price test; the same fields hold in both, and what
// differs is whether the request carries "mnt_bruto". An empty refs array means that no Referencia
// is expected.
struct FacturaTotalsCase {
    const char* name;
    int tipo;
    QJsonArray detalle;
    QJsonArray refs;
    const char* neto;
    const char* exe;
    const char* iva;
    const char* total;
};

TEST(SignerLibrary, FacturaAndCreditNoteTotalsAddTaxToNetPrices) {
    const QJsonArray ref{QJsonObject{{"tpo_doc_ref", "33"}, {"folio_ref", "123"}, {"cod_ref", 1},
                                     {"razon_ref", QStringLiteral("Anulación")}}};
    // In the first case a quantity of 0 counts as one unit: 1000 less 12.5 % is 875, plus 1.5 x
    // 999 truncated to 1498 makes a net of 2373. Its tax of 450.87 rounds to 451. The second case
    // rounds a tax of exactly 180.5 up to 181. Type 34 makes its lines exempt without an "exento"
    // key on them.
    const FacturaTotalsCase cases[] = {
        {"percent discount and fractional quantity", 33,
         {fline("Servicio", 0, 1000, {{"descuento_pct", 12.5}}), fline("Cable", 1.5, 999)}, {},
         "2373", "", "451", "2824"},
        {"amount discount wins over percent", 33, {fline("A", 1, 1000, {{"descuento_monto", 50}, {"descuento_pct", 10}})},
         {}, "950", "", "181", "1131"},
        {"exempt line beside taxable", 33, {fline("A", 1, 1005), fline("B", 1, 500, {{"exento", true}})}, {},
         "1005", "500", "191", "1696"},
        {"exempt factura has no tax", 34, {fline("Curso", 2, 1005)}, {}, "", "2010", "", "2010"},
        {"credit note", 61, {fline("Devolución", 1, 1005)}, ref, "1005", "", "191", "1196"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A CAF covers a single document type, and one of another type is refused, so each case
        // gets its own. Folio 9 used below lies inside its range of 1 to 50.
        const CafFile caf = makeCaf(kRutEmisor, c.tipo, 1, 50);
        const QJsonObject result = callSigner("FirmarFactura", facturaRequest(c.tipo, c.detalle, c.refs, 9, &caf));
        const QString xml = signedXml(result);
        EXPECT_EQ(tagText(xml, "MntNeto"), c.neto);
        EXPECT_EQ(tagText(xml, "MntExe"), c.exe);
        EXPECT_EQ(tagText(xml, "IVA"), c.iva);
        EXPECT_EQ(tagText(xml, "MntTotal"), c.total);
        EXPECT_EQ(tagText(xml, "Acteco"), "479100");
        EXPECT_EQ(tagText(xml, "RUTRecep"), "11111111-1");
        EXPECT_TRUE(xmlSignatureVerifies(latin1File(xml), sharedCertificate().certPem));
        EXPECT_TRUE(tedSignatureVerifies(latin1File(xml), caf.publicKeyPem));
        EXPECT_EQ(hasTag(xml, "Referencia"), !c.refs.isEmpty());
    }
}

// Weighed quantities are thousandths and prices whole pesos: the line amount is the exact
// truncated product, the number the till charged, not a double product a peso short.
TEST(SignerLibrary, WeighedLineAmountsAreExactInEveryDocument) {
    // Each amount is quantity in thousandths times price, divided by 1000 and cut: 1.25 x 2990 is
    // 1250 x 2990 = 3737500, hence 3737 and not 3738. Rows such as 2.3 and 1.005 have no exact
    // double, so truncating a floating product could lose a peso there.
    const struct {
        double cantidad;
        qint64 precio;
        const char* monto;
    } cases[] = {
        {2.3, 2990, "6877"},  {0.7, 1290, "903"},   {1.005, 1000, "1005"}, {0.3, 2990, "897"},
        {1.25, 2990, "3737"}, {0.333, 1000, "333"}, {4.1, 1990, "8159"},  {0.001, 999999, "999"},
        {9.999, 12345, "123437"},
    };
    qint64 folio = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cantidad << " x " << c.precio);
        const QString boleta = signedXml(
            callSigner("FirmarBoleta", boletaRequest({line("Queso", c.cantidad, c.precio, 0, false, "kg")}, folio++)));
        // With a single gross line, the boleta's total must equal the line amount.
        EXPECT_EQ(tagText(boleta, "MontoItem"), c.monto);
        EXPECT_EQ(tagText(boleta, "MntTotal"), c.monto);
        const CafFile caf = makeCaf(kRutEmisor, 33, 1, 50);
        const QString factura = signedXml(callSigner(
            "FirmarFactura",
            facturaRequest(33, {fline("Queso", c.cantidad, double(c.precio), {{"unidad_medida", "kg"}})}, {}, 9, &caf)));
        // The total is left out here because these factura prices are net, and tax would be added
        // on top of the line amount.
        EXPECT_EQ(tagText(factura, "MontoItem"), c.monto);
    }
}

// A factura made at the till carries gross prices ("mnt_bruto"): the total is what was charged
// and the tax is taken out of it, as the boleta does. $5.690 has no whole-peso net whose tax
// brings it back, so adding tax to a derived net could never give it.
TEST(SignerLibrary, GrossFacturaAndCreditNoteKeepTheChargedTotal) {
    const QJsonArray ref{QJsonObject{{"tpo_doc_ref", "33"}, {"folio_ref", "12"}, {"cod_ref", 3},
                                     {"razon_ref", QStringLiteral("Devolución de mercadería")}}};
    // For 5690, a net of 4781 with its tax of 908 gives 5689, and 4782 with 909 gives 5691; taking
    // 4782 out of the total leaves 908 and keeps the charge. The weighed case has 6877 + 3470 =
    // 10347 taxed, which splits into 8695 and 1652, and 5000 exempt brings the total to 15347.
    const FacturaTotalsCase cases[] = {
        {"5690 charged", 33, {fline("Vino", 1, 5690)}, {}, "4782", "", "908", "5690"},
        {"weighed, discounted and exempt lines", 33,
         {fline("Queso", 2.3, 2990, {{"unidad_medida", "kg"}}), fline("Pan", 3, 1190, {{"descuento_monto", 100}}),
          fline("Libro", 1, 5000, {{"exento", true}})},
         {}, "8695", "5000", "1652", "15347"},
        {"gross exempt factura", 34, {fline("Curso", 2, 1005)}, {}, "", "2010", "", "2010"},
        {"credit note on a gross document", 61, {fline("Vino", 1, 5690)}, ref, "4782", "", "908", "5690"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CafFile caf = makeCaf(kRutEmisor, c.tipo, 1, 50);
        QJsonObject request = facturaRequest(c.tipo, c.detalle, c.refs, 9, &caf);
        // toObject() returns a copy, so the changed part has to be inserted back into the request
        // for the flag to reach the signer.
        QJsonObject factura = request.value("factura").toObject();
        factura.insert("mnt_bruto", true);
        request.insert("factura", factura);
        const QString xml = signedXml(callSigner("FirmarFactura", request));
        EXPECT_EQ(tagText(xml, "MntBruto"), "1");
        EXPECT_EQ(tagText(xml, "MntNeto"), c.neto);
        EXPECT_EQ(tagText(xml, "MntExe"), c.exe);
        EXPECT_EQ(tagText(xml, "IVA"), c.iva);
        EXPECT_EQ(tagText(xml, "MntTotal"), c.total);
        EXPECT_EQ(tagText(xml, "MNT"), c.total) << "the stamp carries the total";
        EXPECT_TRUE(tedSignatureVerifies(latin1File(xml), caf.publicKeyPem));
    }
    // Without the key the prices stay net.
    const CafFile caf = makeCaf(kRutEmisor, 33, 1, 50);
    // The same 5690 read as a net price gets a tax of 1081.1, rounded to 1081, on top: 6771.
    const QString net = signedXml(callSigner("FirmarFactura", facturaRequest(33, {fline("Vino", 1, 5690)}, {}, 9, &caf)));
    EXPECT_FALSE(hasTag(net, "MntBruto"));
    EXPECT_EQ(tagText(net, "MntTotal"), "6771");
}

TEST(SignerLibrary, AmountsBeyondTheirRangeAreRefusedNeverSignedNegative) {
    const CafFile caf = makeCaf(kRutEmisor, 33, 1, 50);
    // 8e18 still fits in a signed 64-bit integer, whose limit is about 9.22e18, but 19 % tax on
    // top gives 9.52e18, which does not. In the second row the price of 9e14 has 15 digits and is
    // acceptable alone; multiplied by 1000 it is not. The last row is refused for its precision,
    // not its size.
    const struct {
        const char* name;
        QJsonObject line;
        const char* error;
    } cases[] = {
        {"price 8e18", fline("A", 1, 8e18), "fuera de rango"},
        {"amount beyond 15 digits", fline("A", 1000, 9e14), "fuera de rango"},
        {"discount 8e18", fline("A", 1, 1000, {{"descuento_monto", 8e18}}), "fuera de rango"},
        {"four decimals", fline("A", 1.0005, 1000), "más de 3 decimales"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject result = callSigner("FirmarFactura", facturaRequest(33, {c.line}, {}, 9, &caf));
        EXPECT_FALSE(result.value("ok").toBool());
        EXPECT_TRUE(result.value("error").toString().contains(QString::fromUtf8(c.error)))
            << result.value("error").toString().toStdString();
    }
    // The boleta has its own way in, with whole peso prices, so the bound is tested there as well:
    // 2000 x 9e14 = 1.8e18, far beyond 15 digits.
    const QJsonObject boleta = callSigner("FirmarBoleta", boletaRequest({line("A", 2000, 900'000'000'000'000)}, 40));
    EXPECT_FALSE(boleta.value("ok").toBool());
    EXPECT_TRUE(boleta.value("error").toString().contains(QStringLiteral("fuera de rango")));
}

TEST(SignerLibrary, RefusalsAreReadableAndNeverEchoTheSecrets) {
    const QJsonArray detalle{line("Pan", 1, 1000)};
    auto withoutActeco = facturaRequest(33, {fline("A", 1, 1000)});
    {
        // Nested JSON objects are copied out, so after the key is removed each level is written
        // back into the one above it; stopping halfway would leave the request unchanged.
        QJsonObject f = withoutActeco["factura"].toObject();
        QJsonObject e = f["emisor"].toObject();
        e.remove("acteco");
        f["emisor"] = e;
        withoutActeco["factura"] = f;
    }
    auto wrongPassword = boletaRequest(detalle);
    wrongPassword["cert_password"] = "no-es-la-clave";
    auto brokenPfx = boletaRequest(detalle);
    brokenPfx["cert_pfx_b64"] = QString::fromLatin1(QByteArray("no es un pkcs12").toBase64());
    const CafFile otherRut = makeCaf("99999999-9", 39, 1, 100);
    const CafFile facturaCaf = makeCaf(kRutEmisor, 33, 1, 100);
    // The age is counted from today, which keeps the CAF lapsed whenever the test runs.
    const CafFile oldCaf = makeCaf(kRutEmisor, 33, 1, 100, QDate::currentDate().addYears(-1));
    auto expired = facturaRequest(33, {fline("A", 1, 1000)}, {}, 5, &oldCaf);
    // The expiry check has to be on for this case; the end of the test turns it off for the same
    // request and expects a signature, which shows that the date was the reason for the refusal.
    expired["skip_caf_expiry"] = false;
    auto noteWithoutReference = facturaRequest(61, {fline("A", 1, 1000)});
    auto tooMuchDiscount = boletaRequest({line("Pan", 1, 1000, 1001)});
    auto noLines = boletaRequest({});

    // Each case spoils one thing and names a fragment that the Spanish error must contain. The
    // fragment ties the refusal to its intended reason, so that a request refused for some other
    // fault does not count as a pass.
    struct Case {
        const char* name;
        const char* fn;
        QJsonObject request;
        QString errorContains;
    } cases[] = {
        {"missing acteco", "FirmarFactura", withoutActeco, QStringLiteral("acteco")},
        {"wrong password", "FirmarBoleta", wrongPassword, QStringLiteral("contraseña")},
        {"broken certificate", "FirmarBoleta", brokenPfx, QStringLiteral("certificado")},
        {"CAF of another issuer", "FirmarBoleta", boletaRequest(detalle, 5, &otherRut), QStringLiteral("99999999-9")},
        {"CAF of another document type", "FirmarBoleta", boletaRequest(detalle, 5, &facturaCaf),
         QStringLiteral("tipo 33")},
        {"folio outside the CAF", "FirmarBoleta", boletaRequest(detalle, 1001), QStringLiteral("fuera del rango")},
        {"lapsed CAF when expiry is checked", "FirmarFactura", expired, QStringLiteral("venció")},
        {"credit note without reference", "FirmarFactura", noteWithoutReference, QStringLiteral("referir")},
        {"discount above the line", "FirmarBoleta", tooMuchDiscount, QStringLiteral("descuento")},
        {"no lines", "FirmarBoleta", noLines, QStringLiteral("líneas")},
        {"wrong request shape", "FirmarBoleta", QJsonObject{{"boleta", 3}}, QStringLiteral("boleta")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject result = callSigner(c.fn, c.request);
        // Comparing with QJsonValue(false) is stricter than toBool(): an answer without an "ok"
        // key would read as false through toBool(), but fails here.
        EXPECT_EQ(result.value("ok"), QJsonValue(false));
        const QString error = result.value("error").toString();
        EXPECT_TRUE(error.contains(c.errorContains)) << error.toStdString();
        EXPECT_FALSE(error.contains(sharedCertificate().password));
        EXPECT_FALSE(error.contains(QStringLiteral("no-es-la-clave")));
        EXPECT_FALSE(result.contains("dte_xml"));
    }
    // The same lapsed CAF signs when the caller lets expiry pass.
    expired["skip_caf_expiry"] = true;
    EXPECT_TRUE(callSigner("FirmarFactura", expired).value("ok").toBool());
}

// What the process writes to its standard error and output while f runs.
QByteArray consoleDuring(const std::function<void()>& f) {
    // Text already waiting in the stdio buffers is written out to the real console first;
    // otherwise it would land in the capture and be blamed on f.
    std::fflush(stderr);
    std::fflush(stdout);
    QTemporaryFile capture;
    EXPECT_TRUE(capture.open());
    const int savedErr = dup(2);
    const int savedOut = dup(1);
    // The swap is made on the descriptors themselves, so output of C libraries is caught too, not
    // just that of Qt or C++ streams. Both duplicates share one file position, which lets the two
    // outputs follow one another instead of overwriting.
    dup2(capture.handle(), 2);
    dup2(capture.handle(), 1);
    f();
    // What f left in the buffers must be flushed while the descriptors still point at the capture
    // file.
    std::fflush(stderr);
    std::fflush(stdout);
    dup2(savedErr, 2);
    dup2(savedOut, 1);
    close(savedErr);
    close(savedOut);
    // The writes moved the shared file position to the end, so reading starts from the beginning
    // again.
    capture.seek(0);
    return capture.readAll();
}

TEST(SignerLibrary, SigningWritesNothingToTheConsoleEvenWhenItFails) {
    auto wrongPassword = boletaRequest({line("Pan", 1, 1000)}, 60);
    wrongPassword["cert_password"] = "no-es-la-clave";
    auto brokenPfx = boletaRequest({line("Pan", 1, 1000)}, 61);
    brokenPfx["cert_pfx_b64"] = QString::fromLatin1(QByteArray("no es un pkcs12").toBase64());
    // Two failures and one success run inside the capture. An expectation that fails in here
    // prints to the captured output, so its text comes out through the message of the check below.
    const QByteArray printed = consoleDuring([&] {
        EXPECT_FALSE(callSigner("FirmarBoleta", wrongPassword).value("ok").toBool());
        EXPECT_FALSE(callSigner("FirmarBoleta", brokenPfx).value("ok").toBool());
        EXPECT_TRUE(callSigner("FirmarBoleta", boletaRequest({line("Pan", 1, 1000)}, 62)).value("ok").toBool());
    });
    EXPECT_TRUE(printed.isEmpty()) << printed.toStdString();
}

TEST(SignerLibrary, TextThatIsNotARequestGetsAnErrorObject) {
    // Three ways to miss: text that is not JSON, valid JSON whose top level is an array, and no
    // bytes at all. In each the caller still gets a JSON object that it can parse.
    for (const QByteArray& raw : {QByteArray("no es json"), QByteArray("[1,2]"), QByteArray()}) {
        const QJsonObject result = QJsonDocument::fromJson(callSignerRaw("FirmarBoleta", raw)).object();
        EXPECT_EQ(result.value("ok"), QJsonValue(false));
        EXPECT_FALSE(result.value("error").toString().isEmpty());
    }
}

TEST(SignerLibrary, TimbreDecodesBackToTheStampWithItsAccents) {
    const QString xml = signedXml(callSigner(
        "FirmarBoleta", boletaRequest({line(QStringLiteral("Piñata ñandú"), 1, 5990), line("Globo", 3, 100)}, 40)));
    const QJsonObject result = callSigner(
        "GenerarTimbre", QJsonObject{{"dte_xml", xml}, {"columns", 12}, {"module_px_x", 2}, {"module_px_y", 6}});
    ASSERT_TRUE(result.value("ok").toBool()) << result.value("error").toString().toStdString();
    QImage image;
    ASSERT_TRUE(image.loadFromData(QByteArray::fromBase64(result.value("png_b64").toString().toLatin1()), "PNG"));
    // 12 data columns: 17 × (12 + 4) + 1 modules, a quiet zone of 2 on each side, 2 px each.
    EXPECT_EQ(image.width(), (17 * 16 + 1 + 4) * 2);
    EXPECT_EQ(result.value("width").toInt(), image.width());
    EXPECT_EQ(result.value("height").toInt(), image.height());

    // The reader is given luminance, one byte per pixel. QImage pads its rows to four bytes, 554
    // pixels taking 556, so bytesPerLine() is passed as the stride. The view borrows the pixels,
    // and gray has to stay alive while it is read.
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::PDF417);
    hints.setTryHarder(true);
    const auto decoded = ZXing::ReadBarcode(
        {gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum, int(gray.bytesPerLine())}, hints);
    ASSERT_TRUE(decoded.isValid());
    const QByteArray bytes(reinterpret_cast<const char*>(decoded.bytes().data()), int(decoded.bytes().size()));
    const QByteArray saved = latin1File(xml);
    // The search text leaves the opening tag unclosed so that attributes do not matter, and the +
    // 6 is the length of "</TED>", which keeps the closing tag inside the slice. The barcode must
    // then match the file byte for byte.
    const QByteArray ted = saved.mid(saved.indexOf("<TED"), saved.indexOf("</TED>") + 6 - saved.indexOf("<TED"));
    EXPECT_EQ(bytes, ted);
    EXPECT_TRUE(bytes.contains("Pi\xF1" "ata \xF1" "and\xFA"));
}

TEST(SignerLibrary, TimbreRefusesADocumentWithoutStamp) {
    const QJsonObject result = callSigner("GenerarTimbre", QJsonObject{{"dte_xml", "<DTE/>"}, {"columns", 12}});
    EXPECT_EQ(result.value("ok"), QJsonValue(false));
    EXPECT_TRUE(result.value("error").toString().contains("TED"));
}

}  // namespace
}  // namespace palvenor::test

namespace palvenor::test {
namespace {

// Each pattern includes the character after "/Page", so the "/Pages" node of the page tree is not
// counted. The search reads the raw bytes and finds page objects that are written as plain text.
int pdfPages(const QByteArray& pdf) {
    return int(pdf.count("/Type /Page\n") + pdf.count("/Type /Page ") + pdf.count("/Type /Page/") +
               pdf.count("/Type /Page>"));
}

TEST(SignerLibrary, FacturaPdfHasTheTributaryAndTheCedibleCopies) {
    const QJsonArray ref{QJsonObject{{"tpo_doc_ref", "33"}, {"folio_ref", "120"}, {"fch_ref", "2026-12-01"},
                                     {"cod_ref", 3}, {"razon_ref", QStringLiteral("Corrige montos")}}};
    // The lines differ on purpose in their optional keys: one has a code, one a fractional
    // quantity with a percentage discount, and one is exempt without unit or code.
    const QJsonArray detalle{
        QJsonObject{{"nombre", QStringLiteral("Taladro percutor ñ")}, {"cantidad", 2}, {"precio", 45990},
                    {"codigo", "TAL-01"}, {"unidad_medida", "UN"}},
        QJsonObject{{"nombre", QStringLiteral("Cable eléctrico")}, {"cantidad", 12.5}, {"precio", 890},
                    {"unidad_medida", "m"}, {"descuento_pct", 10}},
        QJsonObject{{"nombre", QStringLiteral("Instalación")}, {"cantidad", 1}, {"precio", 20000}, {"exento", true}}};
    const QString xml = signedXml(callSigner("FirmarFactura", facturaRequest(61, detalle, ref, 31)));
    ASSERT_FALSE(xml.isEmpty());

    // The two flags choose the copies independently and each copy of this document takes one page,
    // so the page count shows which flags were followed.
    struct Case {
        const char* name;
        bool tributario, cedible;
        int pages;
    } cases[] = {{"both copies", true, true, 2}, {"tributary only", true, false, 1}, {"cedible only", false, true, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject result = callSigner(
            "ImprimirFactura", QJsonObject{{"dte_xml", xml}, {"sucursal_sii", "SANTIAGO ORIENTE"},
                                           {"incluir_tributario", c.tributario}, {"incluir_cedible", c.cedible}});
        ASSERT_TRUE(result.value("ok").toBool()) << result.value("error").toString().toStdString();
        const QByteArray pdf = QByteArray::fromBase64(result.value("pdf_b64").toString().toLatin1());
        EXPECT_TRUE(pdf.startsWith("%PDF-"));
        EXPECT_EQ(pdfPages(pdf), c.pages);
        // The two-copy PDF is kept, relative to the working directory, for someone to look at.
        // Failing to write it does not fail the test.
        if (c.pages == 2) {
            QDir().mkpath(QStringLiteral("artifacts"));
            QFile out(QStringLiteral("artifacts/factura_cedible.pdf"));
            if (out.open(QIODevice::WriteOnly)) out.write(pdf);
        }
    }
    // With both copies turned off there is nothing to print, and the answer must be an error
    // instead of an empty PDF.
    const QJsonObject none = callSigner(
        "ImprimirFactura", QJsonObject{{"dte_xml", xml}, {"incluir_tributario", false}, {"incluir_cedible", false}});
    EXPECT_EQ(none.value("ok"), QJsonValue(false));
    EXPECT_FALSE(none.value("error").toString().isEmpty());
}

}  // namespace
}  // namespace palvenor::test
