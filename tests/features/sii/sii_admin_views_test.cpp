// The "SII" settings page along a manager's path against the development server (its gRPC tax
// service and its certificate-processing service over HTTPS): see the certificate, deactivate it,
// upload a new one, upload a CAF and read its usage; the two upload dialogs' rules. Screenshots
// in both themes land under build/<preset>/tests/artifacts/.

#include "../in_process_server.h"
#include "core/diagnostics/app_logger.h"
#include "core/diagnostics/error_capture.h"
#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/app_config.h"
#include "core/grpc/clients/all_clients.h"
#include "core/grpc/grpc_providers.h"
#include "core/services/preferences.h"
#include "core/services/sync_runner.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/snack_bar.h"
#include "dev_server.h"
#include "features/auth/data/stored_session_token_store.h"
#include "features/auth/domain/session_notifier.h"
#include "features/settings/presentation/config_sii_page.h"
#include "features/sii/data/datasources/sii_cert_processor_datasource.h"
#include "features/sii/presentation/providers/sii_cert_notifier.h"
#include "features/sii/presentation/providers/sii_folio_notifier.h"
#include "features/sii/presentation/widgets/file_pick_field.h"
#include "features/sii/presentation/widgets/folio_display.h"
#include "features/sii/presentation/widgets/progress_button.h"
#include "features/sii/presentation/widgets/sii_certificate_section.h"
#include "features/sii/presentation/widgets/sii_folios_section.h"
#include "features/sii/presentation/widgets/upload_dialogs.h"
#include "platform/data_protection.h"
#include "sii_admin_support.h"
#include "support/test_env.h"
#include "support/view_test_kit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace palvenor::test {
namespace sii_admin_views_test {

// Runs the settings page and the upload dialogs as real widgets against a server in the same
// process; the file chooser, the sync runner and the certificate processor's address are replaced
// in the container. The fixture signs in and stores the session before a test body starts, and the
// widgets then get everything through that container. Results arrive asynchronously, so the tests
// click, poll with waitUntil and then read labels or notifier state. The first test is one chain
// in which each step starts from the server state the step before left behind. The second works on
// the certificate dialog alone and checks what it hands back through input().
constexpr const char* kAdminApiKey = "sii-admin-key";
// The session is saved with this id and the expected pull entry is built from it, so both must go
// on using the same constant.
const QString kAdminViewOrg = QStringLiteral("1280f160-5797-43c2-8e00-e572178f3196");

// Stands in for the real sync: a pull completes at once and brings nothing, so what the page shows
// does not depend on a sync having run.
class RecordingSyncRunner : public SyncRunner {
public:
    // One "entity:orgId" entry per call, in call order and with repeats kept.
    QStringList pulls;
    // There is no suspension point, and a QCoro task starts running when called, so the entry is
    // already recorded when the call returns.
    QCoro::Task<void> pullEntity(QString entity, QString orgId) override {
        pulls << entity + QLatin1Char(':') + orgId;
        co_return;
    }
};

// GoogleTest builds a new fixture for each test, so the server, the container and the fakes are
// not carried over from one test to the next.
class SiiAdminViewsTest : public ::testing::Test {
protected:
    // The order matters: the server must run before its address can be put in the container, and
    // the overrides must be in place before a test builds widgets from it.
    SiiAdminViewsTest() {
        installErrorCapture();
        loadMaterialIconsFont();
        server = startInProcessServer(c, root, kAdminApiKey);
        // The base URL and the CA file are asked of the running server, so this cannot move above
        // startInProcessServer.
        auto processor = std::make_shared<CertProcessorConfig>();
        processor->baseUrl = server->mediaBaseUrl();
        processor->apiKey = QString::fromLatin1(kAdminApiKey);
        processor->caFile = server->caFile();
        c.overrideWithValue(certProcessorConfigProvider, processor);
        // The cast gives the provider its interface type, while the fixture keeps the derived
        // pointer to the same object and can read what was recorded.
        c.overrideWithValue(syncRunnerProvider, std::static_pointer_cast<SyncRunner>(sync));
        c.overrideWithValue(fileChooserProvider, std::static_pointer_cast<FileChooser>(chooser));

        auth::SignInRequest signIn;
        signIn.set_username("admin");
        signIn.set_password("aromos-admin-2026");
        const auto session = run(api::AuthServiceClient(c.read(api::grpcChannelProvider), api::ApiKeyInterceptor::create(c))
                                     .signIn(signIn));
        // Of the sign-in reply just the session token is used; the organisation and the user's
        // details are written here by the test.
        run(c.read(sessionProvider)
                .save(std::make_shared<const AuthSession>(kAdminViewOrg, QString::fromStdString(session.sessiontoken()),
                                                          QStringLiteral("u1"), QStringLiteral("Admin"),
                                                          QStringLiteral("admin@losaromos.cl"), QStringLiteral("admin"),
                                                          QStringList{}, QStringList{})));
    }

    ~SiiAdminViewsTest() override {
        // Calls still on the wire finish before the container goes.
        waitUntil([] { return false; }, 50);
        // The container goes before the server its clients talk to. Error capture is removed last,
        // so it still covers the teardown of both.
        c.dispose();
        server->shutdown();
        uninstallErrorCapture();
    }

    // Flushes before reading. Without that, a check that some text is absent could pass merely
    // because the line was still waiting to be written.
    QString log() {
        AppLogger::flush();
        return run(AppLogger::readAll());
    }

    // Any state other than loaded gives false and leaves pred uncalled, which makes this usable as
    // a polling condition while the section is still loading.
    static bool certLoadedWith(SiiCertificateSection* section, const std::function<bool(const SiiCertLoaded&)>& pred) {
        const auto* loaded = std::get_if<SiiCertLoaded>(&section->notifier().state());
        return loaded && pred(*loaded);
    }

    // Searches all levels below the parent; a null name, the default, matches every label.
    // isVisibleTo leaves out labels hidden inside the parent, yet still works if the parent itself
    // is not on screen.
    static QStringList labelTexts(QWidget* parent, const QString& objectName = {}) {
        QStringList texts;
        for (QLabel* l : parent->findChildren<QLabel*>(objectName)) {
            if (l->isVisibleTo(parent)) texts << l->text();
        }
        return texts;
    }

    // Declared first and so destroyed last: it outlives the server and the container, which are
    // set up with it.
    TempRoot root;
    std::unique_ptr<devserver::DevServer> server;
    Container c;
    // Both fakes are created by their initialisers before the constructor body runs, which is
    // where they are registered in the container.
    std::shared_ptr<RecordingSyncRunner> sync = std::make_shared<RecordingSyncRunner>();
    std::shared_ptr<FakeFileChooser> chooser = std::make_shared<FakeFileChooser>();
};

// ASSERT guards the states and pointers that the next steps need; EXPECT is for findings that can
// fail without making the rest meaningless.
TEST_F(SiiAdminViewsTest, ManagerReplacesTheCertificateAndLoadsACaf) {
    const QString password = QStringLiteral("Firma-Secreta-2026");
    // The accented name must survive the trip as UTF-8. The RUT goes into the subject's
    // serialNumber, and both are expected back on the card after the upload.
    const QByteArray pfx = makeTestPkcs12(QStringLiteral("María Pérez Soto"), QStringLiteral("12345678-5"), password);

    // Being a local, the page is destroyed when the body ends, before the fixture's destructor
    // disposes the container it was built with.
    auto page = std::make_unique<ConfigSiiPage>(c);
    page->resize(1100, 1000);
    page->show();
    SiiCertificateSection* certs = page->certificateSection();
    SiiFoliosSection* folios = page->foliosSection();

    // The page shows its cards once the organisation's settings are loaded.
    ASSERT_TRUE(waitUntil([&] { return page->taxRateField()->isVisible(); }, 10000));
    // The organisation's certificate as the server holds it.
    ASSERT_TRUE(waitUntil([&] { return certLoadedWith(certs, [](const SiiCertLoaded& s) { return s.cert.has_value(); }); }));
    // The card is laid out from that state a moment later.
    EXPECT_TRUE(waitUntil([&] {
        return labelTexts(certs, QStringLiteral("certValue")).contains(QStringLiteral("Almacén Los Aromos SpA"));
    })) << labelTexts(certs).join('|').toStdString();
    // Checks for this one entry, so pulls of other entities do not disturb the test.
    EXPECT_TRUE(sync->pulls.contains(QStringLiteral("sii_cert:") + kAdminViewOrg));
    ASSERT_TRUE(waitUntil([&] { return std::holds_alternative<SiiFolioLoaded>(folios->notifier().state()); }));
    saveThemedScreenshots(page.get(), QStringLiteral("sii_settings_loaded"));

    // Deactivate it, after the confirmation.
    ASSERT_EQ(certs->actionButton()->text(), "Desactivar");
    // One button serves both purposes and its text tells which. The dialog is looked up right
    // after the click, so the click has to return with the dialog open; a blocking exec() would
    // stop the test here.
    certs->actionButton()->click();
    auto* confirm = findVisible<ConfirmDialog>();
    ASSERT_TRUE(confirm);
    EXPECT_TRUE(confirm->messageText().startsWith(QStringLiteral("¿Seguro que deseas desactivar el certificado?")));
    confirm->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] {
        return labelTexts(certs, QStringLiteral("certNone")).contains(QStringLiteral("No hay un certificado digital activo."));
    }));
    // Polled separately from the card, since the message and the redrawn card need not appear
    // together.
    EXPECT_TRUE(waitUntil([&] { return page->snackBar()->message() == QStringLiteral("Certificado desactivado"); }));
    EXPECT_EQ(certs->actionButton()->text(), "Cargar Certificado");

    // Upload a new one through the dialog.
    chooser->answer = [pfx] { return std::optional<ChosenFile>(ChosenFile{QStringLiteral("firma maría.pfx"), pfx}); };
    certs->actionButton()->click();
    auto* dialog = findVisible<UploadCertificateDialog>();
    ASSERT_TRUE(dialog);
    dialog->fileField()->pick();
    ASSERT_TRUE(waitUntil([&] { return dialog->fileField()->hasFile(); }));
    // List comparison takes order into account, and the extensions are passed without dots.
    EXPECT_EQ(chooser->lastExtensions, (QStringList{QStringLiteral("pfx"), QStringLiteral("p12")}));
    EXPECT_EQ(dialog->fileField()->shownText(), QStringLiteral("firma maría.pfx"));
    EXPECT_FALSE(dialog->uploadButton()->isEnabled()) << "no password yet";
    typeInto(dialog->passwordEdit(), password);
    EXPECT_TRUE(dialog->uploadButton()->isEnabled());
    saveThemedScreenshots(dialog, QStringLiteral("sii_upload_certificate_dialog"));
    // Submitted with Enter here; the CAF dialog further down is submitted with its button.
    pressEnter(dialog->passwordEdit());
    // The deactivation left the section without a certificate, so this cannot hold until the new
    // one has been uploaded and read.
    ASSERT_TRUE(waitUntil([&] {
        return certLoadedWith(certs, [](const SiiCertLoaded& s) { return s.cert && !s.isUploading; });
    }));
    // The card is drawn anew from the state in a later pass.
    waitUntil([&] { return labelTexts(certs, QStringLiteral("certValue")).contains(QStringLiteral("María Pérez Soto")); });
    // The result of the wait above is not checked; the labels are read once here, so a failure
    // prints what the card really showed.
    const QStringList values = labelTexts(certs, QStringLiteral("certValue"));
    EXPECT_TRUE(values.contains(QStringLiteral("María Pérez Soto"))) << values.join(',').toStdString();
    EXPECT_TRUE(values.contains(QStringLiteral("12345678-5")));
    // The validity as the certificate says it (UTC), not moved into the local zone.
    const QDate until = QDateTime::currentDateTimeUtc().addSecs(-3600).addDays(365).date();
    // The file was made earlier than this moment, so the two may straddle a day change. Made at
    // 00:59:50 UTC and checked at 01:00:10, the hour subtracted puts the certificate's end on the
    // previous date, hence the second accepted day.
    EXPECT_TRUE(values.contains(until.toString(QStringLiteral("dd-MM-yyyy"))) ||
                values.contains(until.addDays(-1).toString(QStringLiteral("dd-MM-yyyy"))))
        << values.join(',').toStdString();
    EXPECT_TRUE(
        waitUntil([&] { return page->snackBar()->message() == QStringLiteral("Certificado cargado correctamente"); }));
    // The server hands the new certificate to terminals now.
    {
        auto& channel = c.read(api::grpcChannelProvider);
        const auto listed = run(api::SiiServiceClient(channel, api::ApiKeyInterceptor::create(c))
                                    .listCerts(sii::ListSiiCertsRequest()));
        // Counts active entries rather than all of them, so a deactivated certificate may remain
        // in the list.
        int active = 0;
        for (const auto& item : listed.certs()) active += item.active() ? 1 : 0;
        EXPECT_EQ(active, 1);
    }

    // A CAF for facturas, of which 49 folios were used before the system.
    chooser->answer = [] { return std::optional<ChosenFile>(ChosenFile{QStringLiteral("caf33.xml"), sampleCafXml()}); };
    folios->uploadButton()->click();
    auto* cafDialog = findVisible<UploadCafDialog>();
    ASSERT_TRUE(cafDialog);
    EXPECT_FALSE(cafDialog->uploadButton()->isEnabled());
    cafDialog->fileField()->pick();
    ASSERT_TRUE(waitUntil([&] { return cafDialog->uploadButton()->isEnabled(); }));
    EXPECT_EQ(chooser->lastExtensions, QStringList{QStringLiteral("xml")});
    // The letter is dropped and the leading zero stays in the field; the usage checked below shows
    // that the text is taken as folio 150.
    typeInto(cafDialog->initialFolioEdit(), QStringLiteral("01a50"));
    EXPECT_EQ(cafDialog->initialFolioEdit()->text(), "0150") << "digits only";
    saveThemedScreenshots(cafDialog, QStringLiteral("sii_upload_caf_dialog"));
    cafDialog->uploadButton()->click();
    ASSERT_TRUE(waitUntil([&] { return page->snackBar()->message() == QStringLiteral("CAF cargado correctamente"); }));
    // The list is read again after the upload's message; it shows the new range a moment later.
    QWidget* facturas = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // The groups are looked up afresh on each poll, because the list may be rebuilt between
        // two polls.
        for (QWidget* group : folios->findChildren<QWidget*>(QStringLiteral("folioGroup"))) {
            if (group->property("dteCode").toInt() == 33 && group->isVisibleTo(folios)) facturas = group;
        }
        return facturas != nullptr;
    }));
    const QStringList ranges = labelTexts(facturas, QStringLiteral("folioRangeText"));
    EXPECT_TRUE(ranges.contains(QStringLiteral("Folios 101–600  ·  Aut. 05-03-2026"))) << ranges.join('|').toStdString();
    // Folios 101 to 600 make 500. Starting at 150 counts 101 to 149 as used, which is 49, or 9.8
    // %; the label cuts the fraction off instead of rounding to 10.
    EXPECT_TRUE(labelTexts(facturas, QStringLiteral("folioUsageText")).contains(QStringLiteral("9 % usado")));
    EXPECT_TRUE(labelTexts(facturas).contains(QStringLiteral("Factura electrónica")));
    ASSERT_TRUE(facturas->findChild<FolioFreeBadge*>());
    EXPECT_TRUE(facturas->findChild<FolioFreeBadge*>()->text().startsWith(QStringLiteral("Quedan ")));
    saveThemedScreenshots(page.get(), QStringLiteral("sii_settings_after_caf"));

    // The same range again is refused by the server; the list stays and says why.
    folios->uploadButton()->click();
    cafDialog = findVisible<UploadCafDialog>();
    ASSERT_TRUE(cafDialog);
    // The chooser still answers with the same CAF. The initial folio is left alone this time, and
    // the button is enabled without it.
    cafDialog->fileField()->pick();
    ASSERT_TRUE(waitUntil([&] { return cafDialog->uploadButton()->isEnabled(); }));
    cafDialog->uploadButton()->click();
    ASSERT_TRUE(waitUntil([&] {
        return labelTexts(folios, QStringLiteral("folioActionError")).contains(QStringLiteral("Ese rango de folios ya está cargado."));
    }));

    // Nothing secret reached the log.
    const QString written = log();
    EXPECT_FALSE(written.contains(password));
    // Forty Base64 characters cover the first 30 bytes of the file, enough to notice it even if a
    // log line held just its beginning.
    EXPECT_FALSE(written.contains(QString::fromLatin1(pfx.toBase64().left(40))));
    EXPECT_FALSE(written.contains(QString::fromLatin1(kAdminApiKey)));
}

TEST_F(SiiAdminViewsTest, UploadDialogsTakeOnlyAFileReadAndAPassword) {
    auto host = std::make_unique<QWidget>();
    host->resize(900, 700);
    host->show();
    UploadCertificateDialog* dialog = new UploadCertificateDialog(c, host.get());
    dialog->show();

    // The rows run in order on the same dialog, so the expected text can depend on earlier rows:
    // the last one expects the a.p12 chosen just before it.
    struct Case {
        const char* what;
        std::function<std::optional<ChosenFile>()> answer;
        // Empty means no error is shown. The "a file" row follows a failure, so it also checks
        // that a good pick clears the earlier message.
        QString error;
        QString shown;
    };
    const QList<Case> cases{
        {"cancelled", [] { return std::optional<ChosenFile>(); }, QString(), QStringLiteral("Buscar archivo…")},
        {"empty file", [] { return std::optional<ChosenFile>(ChosenFile{QStringLiteral("vacio.pfx"), {}}); },
         QStringLiteral("No se pudo leer el archivo seleccionado."), QStringLiteral("Buscar archivo…")},
        {"chooser fails",
         []() -> std::optional<ChosenFile> { throw FileChooserError(QStringLiteral("sin portal de archivos")); },
         QStringLiteral("Error al abrir el selector de archivos: sin portal de archivos"), QStringLiteral("Buscar archivo…")},
        {"a file", [] { return std::optional<ChosenFile>(ChosenFile{QStringLiteral("a.p12"), QByteArray("p12")}); },
         QString(), QStringLiteral("a.p12")},
        // A later empty pick keeps the file chosen before.
        {"empty after a file", [] { return std::optional<ChosenFile>(ChosenFile{QStringLiteral("b.p12"), {}}); },
         QStringLiteral("No se pudo leer el archivo seleccionado."), QStringLiteral("a.p12")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        chooser->answer = k.answer;
        const int before = chooser->picks;
        dialog->fileField()->pick();
        // The count shows that this row's pick reached the chooser, and isPicking that its answer
        // has been dealt with; either alone could let the checks run too early.
        ASSERT_TRUE(waitUntil([&] { return chooser->picks == before + 1 && !dialog->fileField()->isPicking(); }));
        EXPECT_EQ(dialog->errorText(), k.error);
        EXPECT_EQ(dialog->fileField()->shownText(), k.shown);
        EXPECT_FALSE(dialog->uploadButton()->isEnabled()) << "no password yet";
    }
    // The chooser's failure is logged with its reason as well as shown in the dialog.
    EXPECT_TRUE(log().contains(QStringLiteral("### UploadCertificateDialog pickFile error: sin portal de archivos")));

    // The file from the table, a.p12, is still held, so the password is the one thing missing
    // here.
    typeInto(dialog->passwordEdit(), QStringLiteral(" "));
    EXPECT_TRUE(dialog->uploadButton()->isEnabled()) << "a blank is a password";
    EXPECT_EQ(dialog->passwordEdit()->echoMode(), QLineEdit::Password);
    dialog->visibilityToggle()->trigger();
    EXPECT_EQ(dialog->passwordEdit()->echoMode(), QLineEdit::Normal);
    dialog->uploadButton()->click();
    ASSERT_TRUE(dialog->input());
    EXPECT_EQ(dialog->input()->fileName, "a.p12");
    EXPECT_EQ(dialog->input()->bytes, "p12");
    // The blank arrives as typed, because trimming could change a valid password.
    EXPECT_EQ(dialog->input()->password, " ");
    delete dialog;

    // A password without a file read leaves "Cargar" off.
    UploadCertificateDialog* second = new UploadCertificateDialog(c, host.get());
    // A new dialog starts with no file, even though the first one had been given one.
    second->show();
    typeInto(second->passwordEdit(), QStringLiteral("clave"));
    EXPECT_FALSE(second->uploadButton()->isEnabled());
    second->cancelButton()->click();
    // Cancelling leaves no input, which is how a caller tells it from an accepted dialog.
    EXPECT_FALSE(second->input());
    delete second;
}

}  // namespace
}  // namespace palvenor::test
