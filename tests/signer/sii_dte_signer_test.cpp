// The program's bridge to the signer library: opening by full path only, the refusals
// with their exact texts, the call discipline and the JSON it sends and reads.

#include "signer_test_kit.h"

#include "core/providers/container.h"
#include "features/sii/data/ffi/sii_dte_signer.h"
#include "features/sii/domain/dte_signing_mode.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace palvenor::test {
namespace {

// Drives the signer against two libraries: the real one, which signs a boleta and makes its
// timbre, and a partial one, which lacks some exports and counts the answers handed back to it.
// With the partial library the certificate password steers the test: a marker there picks the kind
// of answer, and another password gets the request JSON echoed back in the error field. Failures
// to open or to find an export are compared by message text, while ownership of answers is checked
// through the change in the freed count. The factura tests need no library, as they work on the
// JSON types directly.
const QString kLoadFailed = QStringLiteral("no se pudo cargar la librería nativa: ");

// RTLD_NOLOAD only finds a copy that is already in the process, so partialSigner() has to run
// first. The count then comes from the very library the signer calls; -1 means the counter was not
// found.
int partialFreedCount() {
    void* handle = dlopen(PALVENOR_SIIDTE_PARTIAL_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    auto count = reinterpret_cast<int (*)()>(dlsym(handle, "PartialFreedCount"));
    return count ? count() : -1;
}

// Opened on the first call and shared by the tests that use it, so the freed count keeps growing
// through a run. Tests therefore compare it with a value read just before, not with a fixed
// number.
std::shared_ptr<SiiDteSigner> partialSigner() {
    static auto signer = SiiDteSigner::open(QStringLiteral(PALVENOR_SIIDTE_PARTIAL_LIBRARY));
    return signer;
}

// Runs the action and hands back the message of the expected exception. When nothing is thrown it
// records a non-fatal failure and returns an empty text, so the caller's own comparison still
// runs; another exception type passes through to the test.
QString unavailableMessage(const std::function<void()>& action) {
    try {
        action();
    } catch (const SiiSignerUnavailable& e) {
        EXPECT_EQ(std::string(e.what()), ("SiiSignerUnavailable: " + e.message()).toStdString());
        return e.message();
    }
    ADD_FAILURE() << "no SiiSignerUnavailable";
    return {};
}

// Only the password varies, since that is the field the partial library reacts to. The rest stays
// fixed because one test compares the whole serialized request.
FirmarBoletaRequest boletaWithPassword(const QString& password) {
    FirmarBoletaRequest r;
    r.certPfxB64 = QStringLiteral("UEZY");
    r.certPassword = password;
    r.cafB64 = QStringLiteral("Q0FG");
    r.boleta.emisor = {"76123456-0", QStringLiteral("Ñandú"), "Giro", "Dir", "Comuna", "Ciudad"};
    r.boleta.folio = 15;
    r.boleta.fchEmis = "2026-12-14";
    r.boleta.receptor = {"", ""};
    // The three lines cover the ways a quantity is written: 2 as an integer, 0.5 as a fraction and
    // 2.0 as a real that must keep its decimal. Only the second has its last two fields set; the
    // zeros in the others must not reach the JSON.
    r.boleta.detalle = {{"Pan", DteNumber::integer(2), 1190, "UN", 0, 0},
                        {"Queso", DteNumber::real(0.5), 1999, "kg", 1, 1},
                        {"Cable", DteNumber::real(2.0), 100, "m", 0, 0}};
    return r;
}

TEST(SiiDteSigner, OpeningRefusesWhatIsNotAFullPathToALoadableLibrary) {
    QTemporaryDir dir;
    // A copy of a good library in the current folder is still not taken by a bare name.
    ASSERT_TRUE(QFile::copy(QStringLiteral(PALVENOR_SIIDTE_LIBRARY), dir.filePath("libsiidte.so")));
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    const QString relative = unavailableMessage([] { SiiDteSigner::open(QStringLiteral("libsiidte.so")); });
    // Put back before the check and before the temporary folder goes, so later tests don't run
    // from a deleted directory.
    QDir::setCurrent(previous);
    EXPECT_TRUE(relative.startsWith(kLoadFailed)) << relative.toStdString();

    const QString absent = dir.filePath("no-existe/libsiidte.so");
    const QString missing = unavailableMessage([&] { SiiDteSigner::open(absent); });
    EXPECT_TRUE(missing.startsWith(kLoadFailed)) << missing.toStdString();
    EXPECT_TRUE(missing.contains(absent)) << "the loader's own text follows";

    QFile junk(dir.filePath("libroto.so"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("no es una librería");
    // Closing flushes the buffered text, so the loader meets a file that exists at a full path but
    // is no library.
    junk.close();
    EXPECT_TRUE(unavailableMessage([&] { SiiDteSigner::open(junk.fileName()); }).startsWith(kLoadFailed));
}

TEST(SiiDteSigner, ALibraryWithoutTheSigningExportIsRefusedWhenOpened) {
    // Any loadable library without our exports will do: zlib is always there.
    Dl_info info{};
    // Takes the copy already in the process if there is one, and loads it otherwise.
    void* zlib = dlopen("libz.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (!zlib) zlib = dlopen("libz.so.1", RTLD_NOW);
    ASSERT_NE(zlib, nullptr);
    void* symbol = dlsym(zlib, "zlibVersion");
    // The signer refuses bare names, so the full path is recovered from the address of a symbol
    // inside the loaded library.
    ASSERT_TRUE(dladdr(symbol, &info));
    const QString path = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absoluteFilePath();
    // FirmarBoleta is looked up on opening, so its absence stops the opening itself; other exports
    // are only missed when their operation is called.
    EXPECT_EQ(unavailableMessage([&] { SiiDteSigner::open(path); }),
              QStringLiteral("la librería nativa no expone FirmarBoleta en esta plataforma"));
}

TEST(SiiDteSigner, AFailedOpeningIsKeptUntilRestartEvenWhenTheLibraryAppears) {
    QTemporaryDir dir;
    const QString path = dir.filePath("libsiidte.so");
    SiiDteSignerOpening opening(path);
    const QString first = unavailableMessage([&] { opening.get(); });
    EXPECT_TRUE(first.startsWith(kLoadFailed));
    ASSERT_TRUE(QFile::copy(QStringLiteral(PALVENOR_SIIDTE_LIBRARY), path));
    // A loadable library is now at that path, so a second attempt would succeed. Getting the first
    // text again shows that the stored failure is returned without another try.
    EXPECT_EQ(unavailableMessage([&] { opening.get(); }), first);

    SiiDteSignerOpening good(QStringLiteral(PALVENOR_SIIDTE_LIBRARY));
    EXPECT_EQ(good.get(), good.get()) << "one instance";
}

TEST(SiiDteSigner, TheContainerEntryGivesTheSameFailureToEveryReader) {
    // The test program's folder holds no signer library.
    Container container;
    const QString first = unavailableMessage([&] { container.read(siiDteSignerProvider); });
    EXPECT_TRUE(first.startsWith(kLoadFailed));
    // The folder in the message shows that the provider looks beside the executable.
    EXPECT_TRUE(first.contains(QCoreApplication::applicationDirPath())) << first.toStdString();
    EXPECT_EQ(unavailableMessage([&] { container.read(siiDteSignerProvider); }), first);
    // The signing mode can still be read, and is local, after the signer has failed in the same
    // container.
    EXPECT_EQ(container.read(dteSigningModeProvider), DteSigningMode::local);
}

TEST(SiiDteSigner, MissingExportsFailOnlyTheOperationsThatNeedThem) {
    auto signer = partialSigner();
    // Signing boletas works.
    EXPECT_FALSE(signer->sign(boletaWithPassword("x")).ok);
    struct Case {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"FirmarFactura", [&] { signer->signFactura({}); }},
        {"GenerarTimbre", [&] { signer->generarTimbre(QStringLiteral("<DTE/>"), 12); }},
        {"ImprimirFactura", [&] { signer->imprimirFactura({}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An answer that came back from the library would be freed and raise this count, so an
        // unchanged count shows the call stopped at the lookup.
        const int freed = partialFreedCount();
        const QString expected = QStringLiteral("la librería nativa no expone %1 en esta plataforma").arg(c.name);
        EXPECT_EQ(unavailableMessage(c.call), expected);
        EXPECT_EQ(unavailableMessage(c.call), expected) << "looked up again, still missing";
        EXPECT_EQ(partialFreedCount(), freed) << "nothing was called";
    }
}

TEST(SiiDteSigner, EveryAnswerIsGivenBackOnceAndBadAnswersFail) {
    auto signer = partialSigner();
    struct Case {
        const char* marker;
        bool throws;
        int freedDelta;
    } cases[] = {
        {"marker-null", true, 0},       // nothing to give back
        {"marker-not-json", true, 1},
        {"marker-array", true, 1},
        {"marker-bad-type", true, 1},
        {"marker-ok-text", false, 1},  // "ok" as text is not ok
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marker);
        const int before = partialFreedCount();
        bool threw = false;
        try {
            // The marker travels as the password. The two checks below run only for the row that
            // does not throw, where a textual "ok" reads as false and the XML is still delivered.
            const BoletaSignResult r = signer->sign(boletaWithPassword(QString::fromLatin1(c.marker)));
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.dteXml, QStringLiteral("<x/>"));
        } catch (const SiiSignerResultError&) {
            threw = true;
        }
        EXPECT_EQ(threw, c.throws);
        // The answer must be freed even when reading it throws: a row with delta 1 that throws
        // still has to end at before + 1.
        EXPECT_EQ(partialFreedCount(), before + c.freedDelta);
    }
}

TEST(SiiDteSigner, BoletaRequestKeepsItsKeyOrderAndLeavesOutEmptyOptions) {
    const BoletaSignResult echoed = partialSigner()->sign(boletaWithPassword("clave"));
    ASSERT_TRUE(echoed.error.has_value());
    // Compared as raw text, because parsing into a QJsonObject would sort the keys and hide their
    // order. It would also hide that 2 and 2.0 are written differently. The empty receptor texts
    // are still written, unlike the zero options of a line.
    EXPECT_EQ(*echoed.error,
              QStringLiteral(
                  R"({"cert_pfx_b64":"UEZY","cert_password":"clave","caf_b64":"Q0FG","skip_caf_expiry":true,)"
                  R"("boleta":{"emisor":{"rut_emisor":"76123456-0","rzn_soc":"Ñandú","giro_emis":"Giro",)"
                  R"("dir_origen":"Dir","cmna_origen":"Comuna","ciudad_origen":"Ciudad"},"tipo_dte":39,"folio":15,)"
                  R"("fch_emis":"2026-12-14","ind_mnt_neto":false,"ind_servicio":3,"receptor":{"rut":"","razon_social":""},)"
                  R"("detalle":[{"nombre":"Pan","cantidad":2,"precio":1190,"unidad_medida":"UN"},)"
                  R"({"nombre":"Queso","cantidad":0.5,"precio":1999,"unidad_medida":"kg","descuento_monto":1,"ind_exe":1},)"
                  R"({"nombre":"Cable","cantidad":2.0,"precio":100,"unidad_medida":"m"}]}})"));
}

TEST(SiiDteSigner, FacturaRequestWritesOptionalKeysOnlyWhenTheyHoldSomething) {
    FirmarFacturaRequest r;
    r.factura.emisor = {"76123456-0", "Razón", "Giro", "", "", 0, "Dir", "Cmna", "Ciudad"};
    r.factura.tipoDte = 33;
    r.factura.folio = 8;
    r.factura.fchEmis = "2026-12-14";
    r.factura.receptor = {"1-9", "Cliente", "Giro", "Calle", "Comuna", "Ciudad"};
    FacturaDetalle line;
    line.nombre = "A";
    line.cantidad = DteNumber::integer(1);
    line.precio = DteNumber::integer(1000);
    line.descuentoMonto = 0;
    line.unidadMedida = QString();
    r.factura.detalle = {line};
    const QJsonObject plain = QJsonDocument::fromJson(r.toJson()).object();
    const QJsonObject emisor = plain["factura"].toObject()["emisor"].toObject();
    EXPECT_FALSE(emisor.contains("telefono"));
    EXPECT_FALSE(emisor.contains("correo_emisor"));
    EXPECT_FALSE(emisor.contains("acteco"));
    EXPECT_FALSE(plain["factura"].toObject().contains("referencias"));
    // QJsonObject::keys() returns sorted names, so this list is alphabetical and says nothing
    // about the written order. The zero discount and the null unit are both gone.
    EXPECT_EQ(plain["factura"].toObject()["detalle"].toArray()[0].toObject().keys(),
              (QStringList{"cantidad", "nombre", "precio"}));

    r.factura.emisor.telefono = "221234567";
    r.factura.emisor.correoEmisor = "a@b.cl";
    r.factura.emisor.acteco = 479100;
    FacturaReferencia ref;
    ref.tpoDocRef = "33";
    ref.folioRef = 123;
    ref.codRef = 1;
    r.factura.referencias = {ref};
    // Checked as bytes to see where the optional keys land: between giro_emis and dir_origen. The
    // reference's folio is set as the number 123 but written as the text "123".
    const QByteArray full = r.toJson();
    EXPECT_TRUE(full.contains(R"("giro_emis":"Giro","telefono":"221234567","correo_emisor":"a@b.cl","acteco":479100,"dir_origen")"))
        << full.toStdString();
    EXPECT_TRUE(full.contains(R"("referencias":[{"tpo_doc_ref":"33","folio_ref":"123","cod_ref":1}])"));
}

TEST(SiiDteSigner, FacturaLinesAndReferencesReadBackAndPriceTheirAmounts) {
    // Quantity 0 is priced as one unit: 1000 less 12.5 % (125) gives 875. A fixed discount wins
    // over a percentage: 50 is taken, not 10 % of 1000, leaving 950. Half a peso does not round up
    // here: 1.5 × 999 = 1498.5 becomes 1498.
    struct Case {
        const char* json;
        qint64 base, descuento, monto;
    } cases[] = {
        {R"({"nombre":"A","cantidad":0,"precio":1000,"descuento_pct":12.5})", 1000, 125, 875},
        {R"({"nombre":"A","cantidad":1,"precio":1000,"descuento_pct":10,"descuento_monto":50})", 1000, 50, 950},
        {R"({"nombre":"A","cantidad":7,"precio":0})", 0, 0, 0},
        {R"({"nombre":"A","cantidad":1.5,"precio":999})", 1498, 0, 1498},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const FacturaDetalle d = FacturaDetalle::fromJson(QJsonDocument::fromJson(c.json).object());
        EXPECT_EQ(d.baseMontoPesos(), c.base);
        EXPECT_EQ(d.descuentoPesos(), c.descuento);
        EXPECT_EQ(d.montoPesos(), c.monto);
        // Writing the line out and reading it again must not change what is charged.
        EXPECT_EQ(FacturaDetalle::fromJson(QJsonDocument::fromJson(d.toJson()).object()).montoPesos(), c.monto);
    }
    // A folio that is not wholly numeric reads as 0, not as its leading 12, whereas a wrongly
    // typed name below is an error.
    EXPECT_EQ(FacturaReferencia::fromJson(QJsonDocument::fromJson(R"({"tpo_doc_ref":"33","folio_ref":"12a"})").object())
                  .folioRef,
              0);
    EXPECT_THROW(FacturaDetalle::fromJson(QJsonDocument::fromJson(R"({"nombre":1,"cantidad":1,"precio":1})").object()),
                 FacturaJsonError);
}

TEST(SiiDteSigner, SignsThroughTheRealLibraryAndTheSavedFileKeepsItsAccents) {
    auto signer = SiiDteSigner::open(QStringLiteral(PALVENOR_SIIDTE_LIBRARY));
    const QJsonObject request = boletaRequest(
        QJsonArray{QJsonObject{{"nombre", QStringLiteral("Piñón tostado")}, {"cantidad", 1}, {"precio", 2500},
                               {"unidad_medida", "UN"}}},
        77);
    const BoletaSignResult result = signer->signJson(QJsonDocument(request).toJson(QJsonDocument::Compact));
    ASSERT_TRUE(result.ok) << result.error.value_or("").toStdString();
    ASSERT_TRUE(result.dteXml.has_value());

    QTemporaryDir dir;
    QFile file(dir.filePath("39_77.xml"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(dteXmlFileBytes(*result.dteXml));
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    // One byte per accented letter, as in ISO-8859-1; UTF-8 would take two for each.
    EXPECT_TRUE(saved.contains("Pi\xF1\xF3n tostado"));
    // Verified on the bytes read back from disk, so an encoding that altered the signed content
    // would show up here.
    EXPECT_TRUE(xmlSignatureVerifies(saved, sharedCertificate().certPem));

    const GenerarTimbreResult timbre = signer->generarTimbre(*result.dteXml, 12);
    EXPECT_TRUE(timbre.ok) << timbre.error.value_or("").toStdString();
    EXPECT_FALSE(timbre.pngB64.value_or("").isEmpty());
}

TEST(SiiDteSigner, DocumentsDeclaredInUtf8AreSavedInUtf8) {
    EXPECT_EQ(dteXmlFileBytes(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>ñ</a>")),
              QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>ñ</a>").toUtf8());
    // The declaration must also be recognised with single quotes and a lower-case name; ñ then
    // becomes the single byte F1.
    EXPECT_EQ(dteXmlFileBytes(QStringLiteral("<?xml version='1.0' encoding='iso-8859-1'?><a>ñ</a>")),
              QByteArray("<?xml version='1.0' encoding='iso-8859-1'?><a>\xF1</a>"));
}

}  // namespace
}  // namespace palvenor::test
