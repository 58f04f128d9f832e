// The certificate and CAF state holders over fake service clients and a real database: what each
// action shows, what it calls, and what it leaves in the local issuer row; the folio figures.

#include "database/app_database.h"
#include "database/daos/sii_emisor_config_dao.h"
#include "database/database_provider.h"
#include "features/sii/data/datasources/sii_cert_processor_datasource.h"
#include "features/sii/data/datasources/sii_grpc_datasource.h"
#include "features/sii/domain/usecases/sii_admin_use_cases.h"
#include "features/sii/presentation/providers/sii_cert_notifier.h"
#include "features/sii/presentation/providers/sii_folio_notifier.h"
#include "features/sii/presentation/widgets/folio_display.h"
#include "features/sii/presentation/widgets/upload_dialogs.h"
#include "sii_admin_support.h"
#include "support/test_env.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <functional>

namespace palvenor::test {
namespace sii_admin_notifier_test {

const QString kAdminOrg = QStringLiteral("org-admin-1");

// Builds a certificate whose holder name includes the id, so that two of them in a list can be
// told apart.
SiiCertEntity adminCert(const QString& id, bool active, const QString& orgId = kAdminOrg) {
    SiiCertEntity c;
    c.id = id;
    c.orgId = orgId;
    c.holderName = QStringLiteral("Titular ") + id;
    c.holderRut = QStringLiteral("11111111-1");
    c.active = active;
    return c;
}

// Both ends belong to the range: 1 to 100 is 100 folios. Leased and pre-system folios are the two
// amounts counted as used.
SiiFolioEntity adminRange(int code, qint64 start, qint64 end, qint64 leased = 0, qint64 preSystem = 0) {
    SiiFolioEntity f;
    f.dteCode = code;
    f.startNum = start;
    f.endNum = end;
    f.leasedCount = leased;
    f.preSystemCount = preSystem;
    return f;
}

// The tax-document client, scripted: each operation answers from its function (which may throw).
class FakeSiiClient : public SiiGrpcDatasource {
public:
    using SiiGrpcDatasource::SiiGrpcDatasource;
    // The defaults describe a server that accepts everything and holds nothing; a test replaces
    // just the answers it needs, also halfway through.
    std::function<QList<SiiCertEntity>()> certs = [] { return QList<SiiCertEntity>(); };
    std::function<SiiCertEntity()> created = [] { return adminCert(QStringLiteral("nuevo"), true); };
    std::function<void()> deactivate = [] {};
    std::function<QList<SiiFolioEntity>()> folios = [] { return QList<SiiFolioEntity>(); };
    std::function<SiiFolioEntity()> folio = [] { return adminRange(39, 1, 100); };
    // Operations in call order, some with their argument after a colon, so a test can prove both
    // that a call was made and that none was.
    QStringList calls;
    QString lastPassword;
    // Starts at −1 because 0 is a value a test may really send.
    qint64 lastInitialFolio = -1;

    QCoro::Task<QList<SiiCertEntity>> listCerts() override {
        // Logged before the answer function runs, here and in the operations below, so an
        // operation that throws still appears in the list.
        calls << QStringLiteral("listCerts");
        co_return certs();
    }
    QCoro::Task<SiiCertEntity> createCert(QString, QString password, QString, QString, QString, QString) override {
        calls << QStringLiteral("createCert");
        // Kept unchanged to show whether the password was trimmed on its way here.
        lastPassword = password;
        co_return created();
    }
    QCoro::Task<void> deactivateCert(QString certId) override {
        calls << QStringLiteral("deactivateCert:") + certId;
        deactivate();
        co_return;
    }
    QCoro::Task<QList<SiiFolioEntity>> listFolios(QString environment) override {
        calls << QStringLiteral("listFolios:") + environment;
        co_return folios();
    }
    QCoro::Task<SiiFolioEntity> createFolio(QString, QString, int, qint64, qint64, qint64 initialFolio,
                                            QString environment) override {
        calls << QStringLiteral("createFolio:") + environment;
        lastInitialFolio = initialFolio;
        co_return folio();
    }
};

// Replaces the processing service with fixed results. `refuse` may throw to play a rejected file,
// and `calls` shows whether a file got this far at all.
class FakeProcessor : public SiiCertProcessorDatasource {
public:
    FakeProcessor() : SiiCertProcessorDatasource(CertProcessorConfig{}) {}
    std::function<void()> refuse = [] {};
    int calls = 0;
    QCoro::Task<ProcessedCertificate> processCertificate(QByteArray, QString, QString) override {
        // Counted before `refuse` is called, so a rejected file is counted as well.
        ++calls;
        refuse();
        co_return ProcessedCertificate{QStringLiteral("UEZY"), QStringLiteral("Ana"), QStringLiteral("1-9"),
                                       QStringLiteral("2026-01-01"), QStringLiteral("2027-01-01")};
    }
    QCoro::Task<ProcessedCaf> processCaf(QByteArray, QString) override {
        ++calls;
        refuse();
        // Describes document type 39 with folios 1 to 100, whatever file was passed in.
        co_return ProcessedCaf{QStringLiteral("2026-03-05"), QStringLiteral("Q0FG"), 39, 1, 100};
    }
};

// The notifiers are built by hand from the real use cases, with fakes in place of the two remote
// services and a callback in place of the pull of the issuer row.
class SiiAdminNotifierTest : public ::testing::Test {
protected:
    SiiAdminNotifierTest() {
        c.overrideWith(siiGrpcDatasourceProvider, [this](Container& cc) {
            auto fake = std::make_shared<FakeSiiClient>(cc);
            // The container owns the fake; this plain pointer just lets a test script it and is
            // valid until the container is disposed.
            client = fake.get();
            return fake;
        });
        c.overrideWith(siiCertProcessorDatasourceProvider, [this](Container&) {
            auto fake = std::make_shared<FakeProcessor>();
            processor = fake.get();
            return fake;
        });
        // Reading both providers now runs the factories above and fills `client` and `processor`;
        // otherwise they would still be null when a test first uses them.
        c.read(siiGrpcDatasourceProvider);
        c.read(siiCertProcessorDatasourceProvider);
        certs = std::make_unique<SiiCertNotifier>(
            SiiCertNotifier::UseCases{c.readShared(listSiiCertsProvider), c.readShared(uploadSiiCertProvider),
                                      c.readShared(deactivateSiiCertProvider)},
            c.readShared(appDatabaseProvider), [this](QString orgId) -> QCoro::Task<void> {
                // Recorded before the scripted failure, so a pull that fails still shows that it
                // was attempted.
                syncs << orgId;
                if (syncFails) throw std::runtime_error("pull failed");
                co_return;
            });
        folios = std::make_unique<SiiFolioNotifier>(c.readShared(listSiiFoliosProvider), c.readShared(uploadSiiCafProvider));
    }
    ~SiiAdminNotifierTest() override {
        // The notifiers use objects from the container, so they go before it is disposed.
        certs.reset();
        folios.reset();
        c.dispose();
    }

    // Throws in any other state, which GoogleTest reports as a failure of the test. The reference
    // points into the current state, so call it again after an action instead of keeping the
    // result.
    const SiiCertLoaded& certLoaded() {
        const auto* loaded = std::get_if<SiiCertLoaded>(&certs->state());
        if (!loaded) throw std::runtime_error("not loaded");
        return *loaded;
    }
    const SiiFolioLoaded& folioLoaded() {
        const auto* loaded = std::get_if<SiiFolioLoaded>(&folios->state());
        if (!loaded) throw std::runtime_error("not loaded");
        return *loaded;
    }
    // Fills the certificate columns as well as the company's own, so that a test can see which of
    // them a deactivation clears.
    void writeIssuer(const QString& orgId) {
        SiiEmisorConfigCompanion row{.orgId = orgId,
                                     .rutEmisor = QStringLiteral("76543210-3"),
                                     .razonSocial = QStringLiteral("Los Aromos SpA"),
                                     .certMaterialEnc = QStringLiteral("v1:sellado"),
                                     .certHolderName = QStringLiteral("Ana"),
                                     .certHolderRut = QStringLiteral("1-9"),
                                     .certValidFrom = QDateTime::currentDateTime(),
                                     .certValidUntil = QDateTime::currentDateTime().addYears(1)};
        row.updatedAt = QDateTime::currentDateTime();
        run(c.read(appDatabaseProvider).dao<SiiEmisorConfigDao>().upsert(row));
    }
    std::optional<SiiEmisorConfigData> issuer(const QString& orgId) {
        return run(c.read(appDatabaseProvider).dao<SiiEmisorConfigDao>().get(orgId));
    }

    TempRoot root;
    Container c;
    FakeSiiClient* client = nullptr;
    FakeProcessor* processor = nullptr;
    std::unique_ptr<SiiCertNotifier> certs;
    std::unique_ptr<SiiFolioNotifier> folios;
    QStringList syncs;
    bool syncFails = false;
};

// Three certificates with two active ones: the first active one in the server's order wins, so the
// choice is b and not a or c.
TEST_F(SiiAdminNotifierTest, LoadShowsTheFirstActiveCertificateAndPullsItsCopy) {
    client->certs = [] {
        return QList<SiiCertEntity>{adminCert("a", false), adminCert("b", true), adminCert("c", true)};
    };
    run(certs->load(kAdminOrg));
    ASSERT_TRUE(certLoaded().cert);
    EXPECT_EQ(certLoaded().cert->id, "b");
    EXPECT_EQ(syncs, QStringList{kAdminOrg});

    // Loading again with just an inactive certificate must drop b from the screen.
    client->certs = [] { return QList<SiiCertEntity>{adminCert("a", false)}; };
    run(certs->load(kAdminOrg));
    EXPECT_FALSE(certLoaded().cert);
    EXPECT_EQ(syncs.size(), 1) << "no pull without an active certificate";

    struct Case {
        std::function<void()> fail;
        QString message;
    };
    // A tax-service exception shows its own message; another exception is replaced by a general
    // text, so "boom" never reaches the user.
    for (const Case& f : QList<Case>{
             {[] { throw SiiUnavailableException(QStringLiteral("No se pudo conectar con el servidor.")); },
              QStringLiteral("No se pudo conectar con el servidor.")},
             {[] { throw std::runtime_error("boom"); }, QStringLiteral("Error inesperado al cargar el certificado.")}}) {
        // The case is copied into the function, which stays in the client after this pass of the
        // loop has ended.
        client->certs = [f] {
            f.fail();
            return QList<SiiCertEntity>();
        };
        run(certs->load(kAdminOrg));
        const auto* failure = std::get_if<SiiCertFailure>(&certs->state());
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->message, f.message);
    }
}

TEST_F(SiiAdminNotifierTest, UploadKeepsTheEarlierCertificateWhenRefusedAndShowsTheNewOneOtherwise) {
    // A real PKCS#12 file is needed because it is opened locally before it goes to the processor.
    // The spaces round the password show that it is not trimmed.
    const QByteArray pfx = makeTestPkcs12(QStringLiteral("Ana"), QStringLiteral("11111111-1"), QStringLiteral(" a b "));
    client->certs = [] { return QList<SiiCertEntity>{adminCert("viejo", true)}; };
    run(certs->load(kAdminOrg));
    // The file itself is good here; the refusal comes from the processing service.
    processor->refuse = [] {
        throw InvalidCertPasswordException(QStringLiteral("El certificado o la contraseña son incorrectos."));
    };
    EXPECT_FALSE(run(certs->uploadCertificate(pfx, QStringLiteral("f.pfx"), kAdminOrg, QStringLiteral(" a b "))));
    // A refused upload returns to the loaded state with the old certificate and the error beside
    // it, so the user loses nothing.
    EXPECT_EQ(certLoaded().cert->id, "viejo");
    EXPECT_EQ(certLoaded().actionError, QStringLiteral("El certificado o la contraseña son incorrectos."));
    EXPECT_FALSE(certLoaded().isUploading);
    EXPECT_FALSE(client->calls.contains("createCert")) << "the server is not called when processing fails";

    // The next action clears the earlier error as soon as it starts.
    processor->refuse = [] {};
    bool sawClearedWhileUploading = false;
    // The state during the upload is gone once run() returns, so it has to be caught from the
    // change signal.
    QObject::connect(certs.get(), &StateHolderBase::changed, [&] {
        const auto* s = std::get_if<SiiCertLoaded>(&certs->state());
        if (s && s->isUploading && !s->actionError) sawClearedWhileUploading = true;
    });
    // The certificate is already stored on the server when the pull starts; reporting failure
    // would invite a second upload.
    syncFails = true;  // a failing pull does not make the upload fail
    EXPECT_TRUE(run(certs->uploadCertificate(pfx, QStringLiteral("f.pfx"), kAdminOrg, QStringLiteral(" a b "))));
    EXPECT_TRUE(sawClearedWhileUploading);
    EXPECT_EQ(certLoaded().cert->id, "nuevo");
    EXPECT_FALSE(certLoaded().actionError);
    EXPECT_EQ(client->lastPassword, " a b ") << "the password goes to the server as typed";
    // The pull was attempted for the new certificate although it failed.
    EXPECT_EQ(syncs.last(), kAdminOrg);
}

TEST_F(SiiAdminNotifierTest, UploadFromAFailedLoadEndsLoadedWithoutCertificate) {
    // The return type is written out because a lambda that just throws would be deduced as
    // returning void.
    client->certs = []() -> QList<SiiCertEntity> { throw UnknownSiiException(QStringLiteral("caído")); };
    run(certs->load(kAdminOrg));
    ASSERT_TRUE(std::holds_alternative<SiiCertFailure>(certs->state()));
    // The file passes the local check and the processor, and the failure comes at the last step,
    // when the server stores it.
    client->created = []() -> SiiCertEntity { throw SiiTimeoutException(QStringLiteral("tarde")); };
    const QByteArray pfx = makeTestPkcs12(QStringLiteral("Ana"), QStringLiteral("11111111-1"), QStringLiteral("x"));
    EXPECT_FALSE(run(certs->uploadCertificate(pfx, QStringLiteral("f.pfx"), kAdminOrg, QStringLiteral("x"))));
    // There was no earlier certificate to return to, yet the state becomes loaded and not failed,
    // so the error is shown as that of the action.
    EXPECT_FALSE(certLoaded().cert);
    EXPECT_EQ(certLoaded().actionError, QStringLiteral("tarde"));
}

TEST_F(SiiAdminNotifierTest, DeactivationBlanksOnlyTheSessionOrganisationsCertificateColumns) {
    // Without a loaded certificate there is no id to send, so the call returns false before
    // reaching the server.
    EXPECT_FALSE(run(certs->deactivateCertificate())) << "nothing loaded";
    EXPECT_TRUE(client->calls.isEmpty());

    // Two rows with the same content: clearing by the wrong organisation, or without a condition,
    // would show in the second one.
    writeIssuer(kAdminOrg);
    writeIssuer(QStringLiteral("otra-org"));
    // The server names another organisation on the certificate: the local copy is still the
    // session's organisation's.
    client->certs = [] { return QList<SiiCertEntity>{adminCert("c1", true, QStringLiteral("otra-org"))}; };
    run(certs->load(kAdminOrg));
    EXPECT_TRUE(run(certs->deactivateCertificate()));
    EXPECT_TRUE(client->calls.contains("deactivateCert:c1"));
    EXPECT_FALSE(certLoaded().cert);
    const auto mine = issuer(kAdminOrg);
    ASSERT_TRUE(mine);
    // The text columns end up empty and the two dates unset.
    EXPECT_EQ(mine->certMaterialEnc, QString());
    EXPECT_EQ(mine->certHolderName, QString());
    EXPECT_EQ(mine->certHolderRut, QString());
    EXPECT_FALSE(mine->certValidFrom);
    EXPECT_FALSE(mine->certValidUntil);
    // The company data must survive, since it does not come from the certificate.
    EXPECT_EQ(mine->rutEmisor, "76543210-3");
    EXPECT_EQ(mine->razonSocial, "Los Aromos SpA");
    // The organisation named on the certificate keeps its sealed material, so the row was chosen
    // by the organisation given to load.
    EXPECT_EQ(issuer(QStringLiteral("otra-org"))->certMaterialEnc, "v1:sellado");
}

TEST_F(SiiAdminNotifierTest, DeactivationSaysSoWhenTheLocalCopyCouldNotBeBlanked) {
    // Written before the trigger below exists, since the trigger would stop later updates of this
    // row.
    writeIssuer(kAdminOrg);
    client->certs = [] { return QList<SiiCertEntity>{adminCert("c1", true)}; };
    run(certs->load(kAdminOrg));
    // The database refuses every change of the issuer row from now on.
    run(c.read(appDatabaseProvider).run([](db::Db& db) {
        // RAISE(ABORT) undoes the statement that fired it, so the row keeps its old values and the
        // notifier receives a database error.
        return db.execute(QStringLiteral("CREATE TRIGGER refuse_issuer BEFORE UPDATE ON sii_emisor_config "
                                  "BEGIN SELECT RAISE(ABORT, 'bloqueado'); END"));
    }));
    // The server accepted the deactivation but the result is still false, because the sealed
    // material remains on this machine and the user has to be told.
    EXPECT_FALSE(run(certs->deactivateCertificate()));
    EXPECT_FALSE(certLoaded().cert) << "the server no longer has it";
    ASSERT_TRUE(certLoaded().actionError);
    EXPECT_TRUE(certLoaded().actionError->contains(QStringLiteral("no se pudo borrar de este equipo")));
    EXPECT_EQ(issuer(kAdminOrg)->certMaterialEnc, "v1:sellado");

    // A refused deactivation keeps the certificate with the server's message.
    client->certs = [] { return QList<SiiCertEntity>{adminCert("c2", true)}; };
    // Starts the second half from a fresh certificate. The trigger is still there, but a refusal
    // by the server comes before the local row is touched.
    run(certs->load(kAdminOrg));
    client->deactivate = [] { throw UnknownSiiException(QStringLiteral("No autorizado")); };
    EXPECT_FALSE(run(certs->deactivateCertificate()));
    EXPECT_EQ(certLoaded().cert->id, "c2");
    // The busy flag has to fall on the failing path too, or the action would look as if it were
    // still going on.
    EXPECT_FALSE(certLoaded().isDeactivating);
    EXPECT_EQ(certLoaded().actionError, QStringLiteral("No autorizado"));
}

TEST_F(SiiAdminNotifierTest, CafUploadRefusedStoredOrStoredWithAStaleList) {
    // One range is shown at first, so the later counts of 2 and 3 show where each list came from.
    client->folios = [] { return QList<SiiFolioEntity>{adminRange(39, 1, 100)}; };
    run(folios->load(kAdminOrg, QStringLiteral("production")));
    ASSERT_EQ(folioLoaded().folios.size(), 1);

    // The sample file passes the local checks, so this refusal comes from the processing service
    // and the server is not asked to store anything.
    processor->refuse = [] { throw InvalidCafException(QStringLiteral("El archivo CAF no es válido.")); };
    EXPECT_EQ(run(folios->uploadCaf(sampleCafXml(), QStringLiteral("production"), QStringLiteral("c.xml"), 0, kAdminOrg)),
              CafUploadOutcome::failed);
    EXPECT_EQ(folioLoaded().folios.size(), 1);
    EXPECT_EQ(folioLoaded().actionError, QStringLiteral("El archivo CAF no es válido."));
    EXPECT_FALSE(client->calls.join(',').contains("createFolio"));

    processor->refuse = [] {};
    // The server's list now holds two ranges, and the second appears only if the notifier reads
    // the list again after storing.
    client->folios = [] { return QList<SiiFolioEntity>{adminRange(39, 1, 100), adminRange(33, 1, 50)}; };
    EXPECT_EQ(run(folios->uploadCaf(sampleCafXml(), QStringLiteral("production"), QStringLiteral("c.xml"), 150, kAdminOrg)),
              CafUploadOutcome::stored);
    // The first folio typed by the user reaches the server unchanged: 150 in, 150 out.
    EXPECT_EQ(client->lastInitialFolio, 150);
    EXPECT_TRUE(client->calls.contains("createFolio:production"));
    EXPECT_EQ(folioLoaded().folios.size(), 2);
    EXPECT_FALSE(folioLoaded().actionError);

    // Stored, but the list cannot be read again: no failure, the new range is shown with a note.
    client->folio = [] { return adminRange(61, 1, 10); };
    // Storing succeeds and just the reading of the list fails, which is the case between stored
    // and failed.
    client->folios = []() -> QList<SiiFolioEntity> {
        throw SiiUnavailableException(QStringLiteral("No se pudo conectar con el servidor."));
    };
    EXPECT_EQ(run(folios->uploadCaf(sampleCafXml(), QStringLiteral("production"), QStringLiteral("c.xml"), 0, kAdminOrg)),
              CafUploadOutcome::storedListStale);
    // The two ranges already shown are kept and the one returned by the server, type 61, is added
    // at the end: 2 + 1 = 3.
    EXPECT_EQ(folioLoaded().folios.size(), 3);
    EXPECT_EQ(folioLoaded().folios.last().dteCode, 61);
    EXPECT_FALSE(folioLoaded().actionError);
    EXPECT_EQ(folioLoaded().notice, QStringLiteral("CAF cargado; no se pudo actualizar la lista"));

    // The list still cannot be read. With a plain load nothing has been stored, so the same error
    // now becomes a failure state.
    run(folios->load(kAdminOrg, QStringLiteral("development")));
    const auto* failure = std::get_if<SiiFolioFailure>(&folios->state());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, "No se pudo conectar con el servidor.");
}

// Local checks come before both remote services. Every case must leave the earlier state in place
// and name its own reason.
TEST_F(SiiAdminNotifierTest, FilesThatCannotSignAreRefusedBeforeAnythingIsSent) {
    client->certs = [] { return QList<SiiCertEntity>{adminCert("viejo", true)}; };
    run(certs->load(kAdminOrg));
    const QString pass = QStringLiteral("clave");
    QByteArray unsealed = sampleCafXml();
    // Removes the seal from an otherwise good file, so no other check can be what refuses it.
    unsealed.replace(QByteArray("<FRMA algoritmo=\"SHA1withRSA\">AA==</FRMA>"), QByteArray());
    QByteArray inverted = sampleCafXml();
    // Swaps the ends of the range 101 to 600, leaving the rest of the file as it was.
    inverted.replace(QByteArray("<D>101</D><H>600</H>"), QByteArray("<D>600</D><H>101</H>"));
    // QByteArray::replace changes nothing when it finds no match; if the sample's text changed,
    // the two cases would silently test a good file.
    ASSERT_NE(unsealed, sampleCafXml());
    ASSERT_NE(inverted, sampleCafXml());

    // The dated cases are built from offsets: a start 10 days ago with 5 days of validity ended 5
    // days ago, and one 2 days ahead has not begun. The expected dates are computed the same way
    // and shown in local time.
    struct Case {
        const char* name;
        QByteArray file;
        QString password;
        bool caf;
        QString message;
    } cases[] = {
        {"wrong password", makeTestPkcs12("Ana", "11111111-1", pass), "otra", false,
         "El certificado o la contraseña son incorrectos."},
        {"not a certificate", QByteArray("no soy un pfx"), pass, false, "El archivo no es un certificado PKCS#12 válido."},
        {"certificate of another key", makeMismatchedPkcs12(pass), pass, false,
         "El certificado del archivo no corresponde a su clave privada."},
        {"expired", makeTestPkcs12("Ana", "11111111-1", pass, -10 * 86400, 5), pass, false,
         "El certificado venció: era válido hasta el " +
             QDateTime::currentDateTimeUtc().addDays(-5).toLocalTime().toString("dd-MM-yyyy")},
        {"not yet valid", makeTestPkcs12("Ana", "11111111-1", pass, 2 * 86400, 30), pass, false,
         "El certificado aún no es válido: rige desde el " +
             QDateTime::currentDateTimeUtc().addDays(2).toLocalTime().toString("dd-MM-yyyy")},
        {"CAF without seal", unsealed, {}, true, "El archivo CAF no trae la firma del SII (FRMA)."},
        {"CAF with an inverted range", inverted, {}, true,
         "El archivo CAF tiene un rango de folios inválido (desde 600 hasta 101)."},
        {"not a CAF", QByteArray("<AUTORIZACION/>"), {}, true, "El archivo CAF no trae su autorización (DA)."},
    };
    // Inside the loop `c` is the case and hides the fixture's container of the same name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.caf) {
            EXPECT_EQ(run(folios->uploadCaf(c.file, QStringLiteral("production"), QStringLiteral("c.xml"), 0, kAdminOrg)),
                      CafUploadOutcome::failed);
            // No folios were loaded in this test, so the first CAF refusal also shows that an
            // upload from the initial state ends loaded, with the error on it.
            ASSERT_TRUE(std::holds_alternative<SiiFolioLoaded>(folios->state()));
            // Compared by its beginning, so the message may go on with further advice.
            EXPECT_TRUE(folioLoaded().actionError.value_or(QString()).startsWith(c.message))
                << folioLoaded().actionError.value_or(QString()).toStdString();
        } else {
            EXPECT_FALSE(run(certs->uploadCertificate(c.file, QStringLiteral("f.pfx"), kAdminOrg, c.password)));
            EXPECT_EQ(certLoaded().cert->id, "viejo");
            EXPECT_TRUE(certLoaded().actionError.value_or(QString()).startsWith(c.message))
                << certLoaded().actionError.value_or(QString()).toStdString();
        }
    }
    // Checked after the loop, so one file slipping through in any case would make this fail.
    EXPECT_EQ(processor->calls, 0) << "nothing went to the processing service";
    EXPECT_FALSE(client->calls.contains("createCert"));
    EXPECT_FALSE(client->calls.join(',').contains("createFolio"));
}

// Covers the figures shown for a range, from free folios to the badge, and the texts and input
// parsing beside them.
TEST(SiiFolioFigures, FreeCountUsageAndBadgeFollowTheRanges) {
    struct Case {
        SiiFolioEntity range;
        qint64 free;
        QString usage;
        FolioFreeLevel level;
        QString label;
    };
    // For 1 to 100 with 30 leased and 5 pre-system, 35 are used and 65 free. Use above the total,
    // 100 + 5, stops at 100 % and 0 free. Of 1000 folios, 50 free is low and 100 is not, while 65
    // of 100 is fine, so the level depends on the size of the range too. The inverted range 10 to
    // 5 counts as empty, with no division by zero.
    const QList<Case> cases{
        {adminRange(39, 1, 100, 30, 5), 65, QStringLiteral("35 % usado"), FolioFreeLevel::ok, QStringLiteral("Quedan 65")},
        {adminRange(39, 1, 100, 100, 5), 0, QStringLiteral("100 % usado"), FolioFreeLevel::none,
         QStringLiteral("Sin folios libres")},
        {adminRange(39, 1, 1000, 950), 50, QStringLiteral("95 % usado"), FolioFreeLevel::low,
         QStringLiteral("Quedan 50 · pedir CAF")},
        {adminRange(39, 1, 1000, 900), 100, QStringLiteral("90 % usado"), FolioFreeLevel::ok, QStringLiteral("Quedan 100")},
        {adminRange(33, 1, 20000), 20000, QStringLiteral("0 % usado"), FolioFreeLevel::ok, QStringLiteral("Quedan 20.000")},
        {adminRange(33, 10, 5), 0, QStringLiteral("0 % usado"), FolioFreeLevel::none, QStringLiteral("Sin folios libres")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.usage.toStdString());
        EXPECT_EQ(folioFreeCount(c.range), c.free);
        EXPECT_EQ(folioUsageText(c.range), c.usage);
        // Takes the expected free count, not the computed one, so an error in counting does not
        // also show up as a wrong level.
        const FolioFreeLevel level = folioFreeLevel(c.free, folioRangeTotal(c.range));
        EXPECT_EQ(level, c.level);
        EXPECT_EQ(folioFreeLabel(level, c.free), c.label);
    }
    SiiFolioEntity dated = adminRange(39, 1, 1500);
    // A range without an authorisation date shows a dash in its place.
    EXPECT_EQ(folioRangeText(dated), QStringLiteral("Folios 1–1.500  ·  Aut. —"));
    // Midnight UTC is still 4 March in zones west of Greenwich, so the expected 05-03-2024 shows
    // that the date is not shifted to local time.
    dated.authDate = QDateTime(QDate(2024, 3, 5), QTime(0, 0), Qt::UTC);
    EXPECT_EQ(folioRangeText(dated), QStringLiteral("Folios 1–1.500  ·  Aut. 05-03-2024"));

    // Type 52 has no name of its own here and falls back to DTE and its number.
    const QList<std::pair<int, QString>> labels{{33, "Factura electrónica"},
                                                {34, "Factura exenta electrónica"},
                                                {39, "Boleta electrónica"},
                                                {41, "Boleta exenta electrónica"},
                                                {56, "Nota de débito electrónica"},
                                                {61, "Nota de crédito electrónica"},
                                                {52, "DTE 52"}};
    for (const auto& [code, label] : labels) EXPECT_EQ(dteDocumentLabel(code), label);

    // Surrounding spaces and leading zeros are accepted. Blank or non-numeric text gives 0, the
    // same as a typed 0, so the caller cannot tell these apart.
    for (const auto& [text, folio] : QList<std::pair<QString, qint64>>{
             {"", 0}, {"   ", 0}, {"0150", 150}, {" 42 ", 42}, {"0", 0}, {"abc", 0}}) {
        EXPECT_EQ(UploadCafDialog::initialFolioOf(text), folio) << text.toStdString();
    }
}

}  // namespace
}  // namespace palvenor::test
