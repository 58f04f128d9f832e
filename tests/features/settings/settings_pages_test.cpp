// The settings pages along a manager's paths against the development server in-process: the
// shell's sections, the company with a new picture, the tax data, the payment kinds, the shops
// with their dialog, the terminals, the preferences and the peripherals. Screenshots of every
// page (and the shop dialog) in both themes land under build/<preset>/tests/artifacts/.

#include "../in_process_server.h"
#include "core/async/tasks.h"
#include "core/diagnostics/error_capture.h"
#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/clients/all_clients.h"
#include "core/permissions/module_permissions_provider.h"
#include "core/services/image_picker.h"
#include "core/services/media_storage_service.h"
#include "core/services/sync_runner.h"
#include "core/theme/material_icons.h"
#include "core/router/app_router.h"
#include "core/widgets/app_shell/app_shell.h"
#include "core/widgets/app_shell/app_shell_menu.h"
#include "core/widgets/app_shell/shell_host.h"
#include "core/widgets/date_picker_dialog.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/focused_wheel.h"
#include "core/widgets/shared/pill_segmented_control.h"
#include "core/widgets/shared/refresh_area.h"
#include "core/widgets/shared/search_text_field.h"
#include "core/widgets/shared/snack_bar.h"
#include "database/app_database.h"
#include "database/daos/parameters_dao.h"
#include "database/daos/sii_emisor_config_dao.h"
#include "database/database_provider.h"
#include "features/auth/domain/session_notifier.h"
#include "features/home/domain/home_dashboard.h"
#include "features/payments/domain/payment_kinds_sync.h"
#include "features/settings/data/settings_grpc_datasource.h"
#include "features/settings/domain/reference_sync.h"
#include "features/settings/presentation/acteco_picker_field.h"
#include "features/settings/presentation/config_sii_page.h"
#include "features/settings/presentation/my_company_page.h"
#include "features/settings/presentation/org_config_providers.h"
#include "features/settings/presentation/payment_kinds_settings_page.h"
#include "features/settings/presentation/peripherals_page.h"
#include "features/settings/presentation/pos_layout_picker.h"
#include "features/settings/presentation/preferences_page.h"
#include "features/settings/presentation/settings_form_kit.h"
#include "features/settings/presentation/settings_notifier.h"
#include "features/settings/presentation/settings_shell.h"
#include "features/settings/presentation/stores_page.h"
#include "features/settings/presentation/terminals_page.h"
#include "features/settings/settings_feature.h"
#include "hardware/printer/printer_transports.h"
#include "hardware/printer/thermal_printer_client.h"
#include "support/pseudo_terminal.h"
#include "support/test_env.h"
#include "support/view_test_kit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWindow>
#include <QToolButton>
#include <gtest/gtest.h>

namespace settings_pages_test {

using namespace palvenor;
using namespace palvenor::test;

// Opens one settings page at a time on a container wired to a development server in the same
// process, works its widgets with synthetic events, and checks the result on the server, in the
// local database or in the page's snack bar. Pages answer asynchronously, so an action is followed
// by waitUntil() on a visible effect before its result is asserted. Fakes take the place of
// syncing, picking images and, in the Bluetooth and USB tests, the thermal-printer service. They
// are installed in the container before the page opens, and the tests change their public fields
// to steer later answers.
constexpr const char* kPagesApiKey = "settings-pages-key";
// Goes into the saved session, and the local issuer row and the expected pull are looked up under
// it. It has to be the organisation whose data the server holds, or those lookups come back empty.
const QString kPagesOrg = QStringLiteral("1280f160-5797-43c2-8e00-e572178f3196");

// Notes each requested pull as "entity:organisation" and completes at once without fetching
// anything. Saves that end with a pull can therefore finish, and a test can check which pull was
// asked for.
class PagesSyncRunner : public SyncRunner {
public:
    QStringList pulls;
    QCoro::Task<void> pullEntity(QString entity, QString orgId) override {
        pulls << entity + QLatin1Char(':') + orgId;
        co_return;
    }
};

class PagesImagePicker : public ImagePicker {
public:
    // What the next pick returns; empty means that the person cancelled.
    std::optional<QString> next;
    int calls = 0;
    QCoro::Task<std::optional<QString>> pickImage(QWidget*) override {
        ++calls;
        co_return next;
    }
};

// The thermal-printer service of this machine, as tests want it.
class PagesThermalClient : public ThermalPrinterClient {
public:
    // What a search finds for each kind. Both lists are read anew at each search, so changing them
    // between two searches makes a printer appear or vanish.
    std::vector<ThermalPrinterInfo> usb;
    std::vector<ThermalPrinterInfo> bluetooth;
    std::optional<std::string> bluezDown;  // what the query for the adapter fails with
    bool adapter = true;
    bool connectAnswer = true;
    QString connectFailure;  // why a "no" to connect() was given
    bool hasBluetoothAdapter() override { return adapter; }
    QCoro::Task<bool> isBluetoothOn() override {
        // Thrown inside a coroutine, so the error reaches the caller when the task is awaited, not
        // at the call itself.
        if (bluezDown) throw std::runtime_error(*bluezDown);
        co_return true;
    }
    QCoro::Task<void> requestBluetoothPermissions() override { co_return; }
    QCoro::Task<std::vector<ThermalPrinterInfo>> listPrinters(ThermalPrinterKind kind) override {
        // A copy: a member returned by name would be moved out of the fake.
        co_return std::vector<ThermalPrinterInfo>(kind == ThermalPrinterKind::usb ? usb : bluetooth);
    }
    // A refusal is a plain false, not an exception; its cause is asked for separately through
    // lastConnectFailure().
    QCoro::Task<bool> connect(ThermalPrinterRecord) override { co_return connectAnswer; }
    QString lastConnectFailure() const override { return connectFailure; }
    QCoro::Task<void> printBytes(ThermalPrinterRecord, QByteArray) override { co_return; }
};

// Sends the press and release straight to the widget, with no hit test by the window. It therefore
// works on a widget that is scrolled out of sight or covered, and proves nothing about whether a
// person could reach it; tests that care about that click through the window instead. A negative
// x, the default, means the centre.
void pagesClick(QWidget* target, QPoint at = QPoint(-1, -1)) {
    if (at.x() < 0) at = target->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
    // The release reports no button held, as Qt describes the state after the event, while the
    // press reports the left one as already down.
    QMouseEvent release(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(target, &release);
}

// Taps the segment with the given label.
void pagesChooseSegment(PillSegmentedControl* control, const QString& label) {
    // The segments are not widgets of their own, so the label is turned into an index and the
    // click goes to the middle of that segment's rectangle. With no matching label the test is
    // marked as failed but carries on.
    for (int i = 0; i < control->items().size(); ++i) {
        if (control->items()[i].label == label) {
            pagesClick(control, control->pillRect(i).center().toPoint());
            return;
        }
    }
    ADD_FAILURE() << "no segment " << label.toStdString();
}

// Replaces the text by keystrokes rather than setText(), so the field takes the same path as when
// a person edits it, including signals that Qt sends for user edits alone. With an empty text this
// just clears the field.
void pagesRetype(QLineEdit* field, const QString& text) {
    field->selectAll();
    sendKey(field, Qt::Key_Backspace);
    typeInto(field, text);
}

class SettingsPagesTest : public ::testing::Test {
protected:
    SettingsPagesTest() {
        installErrorCapture();
        loadMaterialIconsFont();
        // The server has to be up first: the base address for pictures and the certificate file
        // used below are asked from the running server.
        server = startInProcessServer(c, root, kPagesApiKey);
        auto media = std::make_shared<MediaConfig>();
        media->baseUrl = server->mediaBaseUrl();
        media->caFile = server->caFile();
        c.overrideWithValue(mediaConfigProvider, media);
        // The provider holds the interface while the fixture keeps the concrete type. Both point
        // at the same object, so what a page triggers can be read from sync->pulls, and the picker
        // can be told its next answer in the same way.
        c.overrideWithValue(syncRunnerProvider, std::static_pointer_cast<SyncRunner>(sync));
        c.overrideWithValue(imagePickerProvider, std::static_pointer_cast<ImagePicker>(picker));
        auth::SignInRequest signIn;
        signIn.set_username("admin");
        signIn.set_password("aromos-admin-2026");
        // Signs in over gRPC to obtain a token the server accepts; the session saved below carries
        // it. Without a stored session the pages do not load their data, as the signed-out
        // terminals test shows.
        const auto session =
            run(api::AuthServiceClient(c.read(api::grpcChannelProvider), api::ApiKeyInterceptor::create(c)).signIn(signIn));
        run(c.read(sessionProvider)
                .save(std::make_shared<const AuthSession>(kPagesOrg, QString::fromStdString(session.sessiontoken()),
                                                          QStringLiteral("u1"), QStringLiteral("Admin"),
                                                          QStringLiteral("admin@losaromos.cl"), QStringLiteral("admin"),
                                                          QStringList{}, QStringList{})));
    }

    ~SettingsPagesTest() override {
        page.reset();
        // A condition that is never true turns waitUntil() into a fixed pause that keeps the event
        // loop running. Here it gives deferred deletions and tasks of the closed page 50 ms to
        // finish while the container and the server still exist; the reverse order would leave
        // them using objects that are gone. Elsewhere the same idiom gives something unwanted the
        // time to happen.
        waitUntil([] { return false; }, 50);
        c.dispose();
        server->shutdown();
        uninstallErrorCapture();
    }

    template <class P>
    P* open() {
        auto* p = new P(c);
        // The new page is built before reset() destroys the old one, so for a moment both exist,
        // as happens when a shell swaps pages. The fixture owns the page: the returned pointer is
        // good until the next open() or reset.
        page.reset(p);
        p->resize(1000, 900);
        p->show();
        return p;
    }

    // Null while the settings are loading or have failed. The pointer leads into the notifier's
    // current state, so read it again after a change instead of keeping it.
    const SettingsLoaded* settingsLoaded() {
        return std::get_if<SettingsLoaded>(&readSettingsNotifier(c)->state());
    }
    // After a refused save this shows that none was started: the settings are loaded and no saving
    // is under way.
    bool settingsIdle() {
        const SettingsLoaded* s = settingsLoaded();
        return s && !s->isSaving;
    }
    // Asks the server over gRPC rather than the page's notifier, so a check made with it shows
    // what was really stored.
    OrgSettingsEntity serverSettings() { return run(c.read(settingsGrpcDatasourceProvider).getOrgSettings()); }
    OrgEntity serverOrg() { return run(c.read(settingsGrpcDatasourceProvider).getOrganization()); }
    static QStringList labelsNamed(QWidget* parent, const QString& name) {
        QStringList out;
        for (QLabel* l : parent->findChildren<QLabel*>(name)) {
            // Visibility is judged relative to the given parent. A label hidden inside a card is
            // left out, but one on a card scrolled out of view still counts.
            if (l->isVisibleTo(parent)) out << l->text();
        }
        return out;
    }
    static bool snackSays(SnackBar* snack, const QString& text) { return snack->message() == text; }
    // Bluetooth printers through `client`, and the rfcomm nodes of `nodesDir`.
    void useBluetoothPrinters(std::shared_ptr<PagesThermalClient> client, const QString& nodesDir) {
        // A directory that is never created, so the search for USB nodes finds nothing and
        // printers plugged into the machine running the tests cannot slip into the results.
        const QString noUsb = root.file(QStringLiteral("no-usb-nodes"));
        c.overrideWithValue(bluetoothPrinterServiceProvider,
                            std::make_shared<BluetoothPrinterService>(
                                std::move(client), PrinterDeadlines{},
                                std::make_shared<UsbRawPrinterService>(noUsb, noUsb, std::chrono::milliseconds(2000), nodesDir)));
    }

    // Members are destroyed from the bottom up: the page, the fakes, the container, the server,
    // and last the directory the server was started on. Moving the page above the container would
    // let it outlive what it reads from.
    TempRoot root;
    std::unique_ptr<devserver::DevServer> server;
    Container c;
    std::shared_ptr<PagesSyncRunner> sync = std::make_shared<PagesSyncRunner>();
    std::shared_ptr<PagesImagePicker> picker = std::make_shared<PagesImagePicker>();
    std::unique_ptr<QWidget> page;
};

TEST_F(SettingsPagesTest, ShellListsThePermittedSectionsUnderTheirGroups) {
    // Computed anew at each call, so it reflects the permissions set just before.
    auto destinations = [&] { return SettingsShell::destinationsFor(c.read(modulePermissionsProvider).state()); };
    auto& permissions = c.read(modulePermissionsProvider);
    struct ShellCase {
        QStringList keys;
        QStringList labels;
        const char* landing;
    };
    const QStringList all = {"Compañía", "Preferencias del sistema", "Sucursales", "Terminales", "Notificaciones",
                             "SII", "Medios de pago", "Periféricos"};
    // No keys, or "settings" alone, open all eight sections. As soon as a key such as
    // "settings.sii" is present, just the sections named that way remain. The landing route is the
    // first one left: with shops and peripherals allowed it is "/settings/stores", not
    // "/settings".
    const ShellCase cases[] = {
        {{}, all, "/settings"},
        {{"settings"}, all, "/settings"},
        {{"settings", "settings.sii"}, {"SII"}, "/settings/sii"},
        {{"settings", "settings.stores", "settings.peripherals"}, {"Sucursales", "Periféricos"}, "/settings/stores"},
    };
    for (const ShellCase& k : cases) {
        permissions.setModules(k.keys);
        QStringList labels;
        for (const AppShellDestination& d : destinations()) labels << d.label;
        EXPECT_EQ(labels, k.labels) << k.keys.join(',').toStdString();
        EXPECT_EQ(settingsLandingRoute(permissions.state()), QString::fromUtf8(k.landing)) << k.keys.join(',').toStdString();
    }

    permissions.setModules({});
    const auto groups = destinations();
    // The indexes follow the order of the full list above: 0 is "Compañía", 5 is "SII" and 7 is
    // "Periféricos".
    EXPECT_EQ(groups[0].group, QStringLiteral("General"));
    EXPECT_EQ(groups[5].group, QStringLiteral("Documentos electrónicos"));
    EXPECT_EQ(groups[7].group, QStringLiteral("Punto de venta"));
    EXPECT_EQ(groups[7].route, QStringLiteral("/settings/peripherals"));

    // One section: the shell shows no menu, only the page; a change of permissions follows.
    permissions.setModules({"settings", "settings.sii"});
    auto* shell = new SettingsShell(c, QStringLiteral("/settings/sii"), new QLabel(QStringLiteral("SII")));
    page.reset(shell);
    shell->resize(1300, 800);
    shell->show();
    EXPECT_FALSE(shell->shell()->hasMenu());
    EXPECT_EQ(shell->shell()->title(), QStringLiteral("Configuración"));
    permissions.setModules({});
    EXPECT_TRUE(shell->shell()->hasMenu());
    EXPECT_EQ(shell->shell()->destinations().size(), 8);
    saveThemedScreenshots(shell, QStringLiteral("settings_shell"));
}

TEST_F(SettingsPagesTest, CompanySavesANewPictureAndActivityAndRefreshesTheHomeOrganisation) {
    // Fills the activity codes before the page opens, so that the search sheet used further down
    // has something to find.
    run(c.read(actecoSyncServiceProvider).sync());
    auto* p = open<MyCompanyPage>();
    // The name field is empty until the organisation has loaded. Typing earlier would risk being
    // overwritten when the answer arrives.
    ASSERT_TRUE(waitUntil([&] { return !p->field(QStringLiteral("companyName"))->text().isEmpty(); }, 10000));
    const OrgEntity before = serverOrg();
    EXPECT_EQ(p->field(QStringLiteral("companyName"))->text(), before.name);

    // A blank name is refused before anything is sent.
    pagesRetype(p->field(QStringLiteral("companyName")), QStringLiteral("   "));
    p->saveButton()->click();
    EXPECT_EQ(p->fieldError(QStringLiteral("companyName"))->text(), QStringLiteral("Campo requerido"));
    EXPECT_TRUE(settingsIdle());
    // Leaves time for a request that should not have been sent to reach the server. Reading at
    // once could pass simply because the name had not changed yet.
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(serverOrg().name, before.name);

    // A cancelled picker changes nothing; a picked file is uploaded into the company pictures.
    picker->next.reset();
    pagesClick(p->pictureButton());
    waitUntil([] { return false; }, 50);
    EXPECT_FALSE(p->uploadedAvatarPath().has_value());
    const QString file = root.file(QStringLiteral("logo.png"));
    // A real PNG, since the media server looks at the content and refuses a file that merely has
    // the right start, as the next test shows.
    QImage logo(64, 64, QImage::Format_RGB32);
    logo.fill(QColor(0x1A, 0x73, 0xE8));
    ASSERT_TRUE(logo.save(file));
    picker->next = file;
    pagesClick(p->pictureButton());
    // Waits for both the path and the end of the upload, so that the save further down does not
    // meet an upload still in progress.
    ASSERT_TRUE(waitUntil([&] { return p->uploadedAvatarPath().has_value() && !p->isUploading(); }, 10000));
    EXPECT_TRUE(p->uploadedAvatarPath()->startsWith(QStringLiteral("org_avatars/"))) << p->uploadedAvatarPath()->toStdString();
    EXPECT_EQ(p->shownPicturePath(), *p->uploadedAvatarPath());

    // The activity from the sheet.
    startDetached(p->actecoField()->open());
    ASSERT_TRUE(waitUntil([&] { return p->actecoField()->openSheet() != nullptr; }));
    ActecoSearchSheet* sheet = p->actecoField()->openSheet();
    ASSERT_TRUE(waitUntil([&] { return sheet->shownBody() == SearchSheet::Body::List; }, 5000));
    typeInto(sheet->searchField(), QStringLiteral("471100"));
    sheet->choose(0);
    ASSERT_TRUE(waitUntil([&] { return p->actecoField()->openSheet() == nullptr; }));

    pagesRetype(p->field(QStringLiteral("companyName")), QStringLiteral("Aromos Centro"));
    // A wrong check digit is said under the RUT as soon as it is typed: every sale would be refused.
    pagesRetype(p->field(QStringLiteral("companyRut")), QStringLiteral("76.543.210-4"));
    EXPECT_EQ(p->fieldError(QStringLiteral("companyRut"))->text(), QStringLiteral("RUT inválido."));
    EXPECT_FALSE(p->fieldError(QStringLiteral("companyRut"))->isHidden());
    pagesRetype(p->field(QStringLiteral("companyRut")), QStringLiteral("76.543.210-3"));
    EXPECT_EQ(p->fieldError(QStringLiteral("companyRut"))->text(), QString());
    // Read before the save, so the home page's organisation is already in use and has to be
    // refreshed, not just loaded for the first time.
    auto& home = c.read(currentOrgProvider);
    p->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return snackSays(p->snackBar(), QStringLiteral("Configuración guardada")); }, 10000));
    const OrgEntity after = serverOrg();
    EXPECT_EQ(after.name, QStringLiteral("Aromos Centro"));
    EXPECT_EQ(after.taxId, QStringLiteral("76.543.210-3"));  // as typed
    EXPECT_EQ(after.avatarPath, *p->uploadedAvatarPath());
    EXPECT_EQ(serverSettings().actecoCode, QStringLiteral("471100"));
    // The home page's organisation is read again.
    ASSERT_TRUE(waitUntil([&] {
        const auto& s = home.state();
        return s.hasValue() && s.value() && s.value()->name == QStringLiteral("Aromos Centro");
    }, 10000));
    const auto row = run(c.read(appDatabaseProvider).dao<SiiEmisorConfigDao>().get(kPagesOrg));
    ASSERT_TRUE(row.has_value());
    // The local issuer row keeps the number without dots, while the server has it as typed.
    EXPECT_EQ(row->rutEmisor, QStringLiteral("76543210-3"));
    saveThemedScreenshots(p, QStringLiteral("settings_company"), 300);
}

// At 1366x768 "Guardar" ends the company page: a blank name it refuses is brought into sight
// with its message, the focus in it. A picture the media server refuses is told in plain Spanish,
// never its raw answer.
TEST_F(SettingsPagesTest, CompanyBringsARefusedNameIntoSightAndSaysWhyAPictureWasRefused) {
    auto* p = open<MyCompanyPage>();
    p->resize(1366, 768);
    QLineEdit* name = p->field(QStringLiteral("companyName"));
    ASSERT_TRUE(waitUntil([&] { return !name->text().isEmpty(); }, 10000));
    pagesRetype(name, QStringLiteral("   "));
    QScrollArea* scroll = nullptr;
    // Climbs from the field to the nearest enclosing scroll area, which spares the test from
    // knowing how the page is nested.
    for (QWidget* w = name->parentWidget(); w && !scroll; w = w->parentWidget()) scroll = qobject_cast<QScrollArea*>(w);
    ASSERT_NE(scroll, nullptr);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    waitUntil([] { return false; }, 50);
    // Both conditions set up the case: the button is in sight and the name is not. If the whole
    // page fitted, the check that the name is scrolled into view would pass without any scrolling.
    ASSERT_TRUE(shownWhole(p->saveButton()));
    ASSERT_FALSE(shownWhole(name)) << "the page fits: nothing to bring into sight";
    // This click goes through the window, so the button must really be reachable on screen; a
    // click sent straight to the widget would work even when it is out of sight.
    clickInWindow(p->saveButton());
    EXPECT_EQ(p->fieldError(QStringLiteral("companyName"))->text(), QStringLiteral("Campo requerido"));
    EXPECT_TRUE(waitUntil([&] { return shownWhole(name) && shownWhole(p->fieldError(QStringLiteral("companyName"))); }));
    EXPECT_TRUE(name->hasFocus());
    saveThemedScreenshots(p, QStringLiteral("settings_company_refused"), 100);

    // A file that starts like a PNG but is none: the server refuses it.
    const QString broken = root.file(QStringLiteral("roto.png"));
    {
        // The inner block closes the file, which writes its bytes out before the path goes to the
        // picker. The eight leading bytes are the PNG signature; the 64 letters after it are no
        // valid chunk, so a check of the signature alone would let the file pass.
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("\x89PNG\r\n\x1A\n", 8) + QByteArray(64, 'x'));
    }
    picker->next = broken;
    // Scrolls back to the top first: the click through the window needs the picture button in
    // sight.
    scroll->verticalScrollBar()->setValue(0);
    waitUntil([] { return false; }, 50);
    clickInWindow(p->pictureButton());
    ASSERT_TRUE(waitUntil([&] { return !p->snackBar()->message().isEmpty() && !p->isUploading(); }, 10000));
    EXPECT_EQ(p->snackBar()->message(),
              QStringLiteral("El servidor de imágenes no aceptó esta imagen. Prueba con otra (JPG o PNG)."));
    EXPECT_FALSE(p->uploadedAvatarPath().has_value());
}

TEST_F(SettingsPagesTest, TaxRateWithACommaAndAResolutionDateAreSavedAndThePullRuns) {
    auto* p = open<ConfigSiiPage>();
    ASSERT_TRUE(waitUntil([&] { return !p->taxRateField()->text().isEmpty(); }, 10000));
    // Shown with a decimal comma and two decimals. Typing "19,5" below is therefore stored as 19.5
    // and comes back as "19,50".
    EXPECT_EQ(p->taxRateField()->text(), QStringLiteral("19,00"));

    pagesRetype(p->taxRateField(), QString());
    p->saveButton()->click();
    EXPECT_EQ(p->rateErrorLabel()->text(), QStringLiteral("Campo requerido"));
    // The rate is valid now and the resolution number is not, so this save shows that each field
    // is judged on its own: the earlier message under the rate goes away and the new one appears
    // under the number.
    pagesRetype(p->taxRateField(), QStringLiteral("19,5"));
    pagesRetype(p->resolutionNumberField(), QStringLiteral("80a"));
    p->saveButton()->click();
    EXPECT_TRUE(p->rateErrorLabel()->text().isEmpty());
    EXPECT_EQ(p->resolutionNumberErrorLabel()->text(), QStringLiteral("Ingresa un número válido"));
    EXPECT_TRUE(settingsIdle());
    // An emptied number is allowed and is stored as 0, unlike an emptied rate, which is refused.
    pagesRetype(p->resolutionNumberField(), QString());

    // The date from the shared dialog, answered without a modal loop; a cancel changes nothing.
    pagesClick(p->resolutionDateField());
    auto* dialog = findVisible<DatePickerDialog>();
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    // The search gets a short limit of 50 ms because absence is awaited here: with the usual wait
    // each poll could linger looking for a dialog that is already gone.
    ASSERT_TRUE(waitUntil([&] { return findVisible<DatePickerDialog>(nullptr, 50) == nullptr; }));
    const QString shownBefore = p->resolutionDateField()->text();
    // The second time the dialog is opened with the Return key, which covers the way in without a
    // mouse.
    sendKey(p->resolutionDateField(), Qt::Key_Return);
    dialog = findVisible<DatePickerDialog>();
    ASSERT_NE(dialog, nullptr);
    // One date in two forms: the field shows it as 05-03-2024, and the server gets 2024-03-05.
    dialog->chooseDay(QDate(2024, 3, 5));
    dialog->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return p->resolutionDateField()->text() == QStringLiteral("05-03-2024"); }));
    EXPECT_NE(shownBefore, QStringLiteral("05-03-2024"));

    // Emptied so that a pull found afterwards can come from this save alone.
    sync->pulls.clear();
    p->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return snackSays(p->snackBar(), QStringLiteral("Configuración guardada")); }, 10000));
    const OrgSettingsEntity saved = serverSettings();
    EXPECT_DOUBLE_EQ(saved.taxRatePct, 19.5);
    EXPECT_EQ(saved.fchResol, QStringLiteral("2024-03-05"));
    EXPECT_EQ(saved.nroResol, 0);
    EXPECT_EQ(p->taxRateField()->text(), QStringLiteral("19,50"));
    // The configuration pull carries the rate into the local issuer row at once.
    EXPECT_TRUE(sync->pulls.contains(QStringLiteral("org_config:") + kPagesOrg)) << sync->pulls.join(',').toStdString();
    saveThemedScreenshots(p, QStringLiteral("settings_sii"), 300);
}

TEST_F(SettingsPagesTest, PaymentKindsSaveTheTicksAndCheckoutsListFollows) {
    auto* p = open<PaymentKindsSettingsPage>();
    ASSERT_TRUE(waitUntil([&] { return p->checklist() && !p->checklist()->boxes().isEmpty(); }, 10000));
    // Takes the first ticked kind other than cash and counts how many are ticked. The count gives
    // the expected length of the local list after one is removed, whatever kinds the server starts
    // with.
    QCheckBox* ticked = nullptr;
    int tickedCount = 0;
    for (QCheckBox* box : p->checklist()->boxes()) {
        if (box->isChecked()) {
            ++tickedCount;
            if (!ticked && box->property("code").toString() != QStringLiteral("cash")) ticked = box;
        }
    }
    ASSERT_NE(ticked, nullptr);
    // The code is kept rather than relying on the box, so that the kind can be recognised in the
    // local list and its box looked up again after the save.
    const QString code = ticked->property("code").toString();
    saveThemedScreenshots(p, QStringLiteral("settings_payment_kinds"));

    ticked->click();
    EXPECT_FALSE(ticked->isChecked());
    p->saveButton()->click();
    EXPECT_FALSE(p->saveButton()->isEnabled());  // no second save while one runs
    ASSERT_TRUE(waitUntil([&] { return snackSays(p->snackBar(), QStringLiteral("Medios de pago actualizados")); }, 10000));
    auto& local = c.read(paymentKindsProvider);
    // Checkout reads its own local list, which is brought up to date apart from the snack bar's
    // message, hence a second wait. It must be one shorter and no longer hold the unticked code.
    ASSERT_TRUE(waitUntil([&] { return local.kinds().size() == tickedCount - 1; }, 5000));
    for (const PaymentKindEntity& k : local.kinds()) EXPECT_NE(k.code, code);

    // Ticking after a save shows no new message.
    p->snackBar()->dismiss();
    p->checklist()->boxFor(code)->click();
    waitUntil([] { return false; }, 100);
    EXPECT_TRUE(p->snackBar()->message().isEmpty());
}

TEST_F(SettingsPagesTest, ShopsAreCreatedEditedAndDeletedInTheirDialog) {
    auto* p = open<StoresPage>();
    ASSERT_TRUE(waitUntil([&] { return !p->cards().isEmpty(); }, 10000));
    // Later counts are relative to this one, so the test does not depend on how many shops the
    // server starts with.
    const int shops = p->cards().size();
    saveThemedScreenshots(p, QStringLiteral("settings_stores"), 300);

    // New shop: a blank name is refused, then the shop is created and listed.
    ASSERT_NE(p->newStoreButton(), nullptr);
    p->newStoreButton()->click();
    auto* form = findVisible<StoreFormPage>();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->title()->text(), QStringLiteral("Nueva sucursal"));
    // A shop that does not exist yet cannot be deleted, so the new form has no such button; the
    // edit form below must have it.
    EXPECT_EQ(form->deleteButton(), nullptr);
    typeInto(form->nameField(), QStringLiteral("   "));
    form->saveButton()->click();
    EXPECT_EQ(form->nameError()->text(), QStringLiteral("Campo requerido"));
    pagesRetype(form->nameField(), QStringLiteral("Los Aromos Maipú"));
    typeInto(form->communeField(), QStringLiteral("Maipú"));
    saveThemedScreenshots(form->window(), QStringLiteral("settings_store_new"));
    form->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return p->cards().size() == shops + 1; }, 10000));
    // The new card and the closing of the dialog are awaited separately. The dialog must be gone
    // before the card is clicked, or the next search could find the old form instead of the one
    // for editing.
    ASSERT_TRUE(waitUntil([&] { return findVisible<StoreFormPage>(nullptr, 50) == nullptr; }));
    QWidget* card = p->cards().last();
    EXPECT_EQ(labelsNamed(card, QStringLiteral("storeAddress")), QStringList{QStringLiteral("Maipú")});
    // The new shop can receive goods at once: it has its "Bodega".
    ASSERT_TRUE(waitUntil([&] {
        // The cards are fetched again at each poll because a reload may rebuild them; a pointer
        // from before could then refer to a deleted card. For the same reason the card is taken
        // anew after this wait.
        const auto cards = p->cards();
        return !cards.isEmpty() &&
               labelsNamed(cards.last(), QStringLiteral("storeLocationsLine")) == QStringList{QStringLiteral("1 ubicación · Bodega")};
    }, 10000));
    card = p->cards().last();

    // Edit: the locations editor is in the dialog; the city is saved.
    pagesClick(card);
    form = findVisible<StoreFormPage>();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->title()->text(), QStringLiteral("Editar sucursal"));
    ASSERT_NE(form->deleteButton(), nullptr);
    typeInto(form->cityField(), QStringLiteral("Santiago"));
    // Gives the locations editor a moment to fill, so that the screenshot does not catch it
    // loading.
    waitUntil([] { return false; }, 300);
    saveThemedScreenshots(form->window(), QStringLiteral("settings_store_edit"));
    form->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] {
        const auto cards = p->cards();
        // The address line joins the parts that exist: "Maipú" alone before, "Maipú, Santiago"
        // once the city is saved.
        return !cards.isEmpty() && labelsNamed(cards.last(), QStringLiteral("storeAddress")) ==
                                       QStringList{QStringLiteral("Maipú, Santiago")};
    }, 10000));

    // Delete: dismissing the question sends nothing; confirming removes the shop.
    pagesClick(p->cards().last());
    form = findVisible<StoreFormPage>();
    ASSERT_NE(form, nullptr);
    form->deleteButton()->click();
    auto* confirm = findVisible<ConfirmDialog>();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->messageText(), QStringLiteral("¿Eliminar \"Los Aromos Maipú\"?"));
    confirm->cancelButton()->click();
    waitUntil([] { return false; }, 100);
    // Not busy means that no deletion was started. The same form is still open after the cancel
    // and is used again for the second try.
    EXPECT_FALSE(form->isBusy());
    form->deleteButton()->click();
    confirm = findVisible<ConfirmDialog>();
    ASSERT_NE(confirm, nullptr);
    confirm->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return p->cards().size() == shops; }, 10000));
}

// "Sucursales" is entered through the settings menu from the pages before it: those that already
// hold the organisation's settings (Compañía, Periféricos) and those that do not (Terminales). Each
// time the shops are shown once the server has answered, never the spinner alone.
TEST_F(SettingsPagesTest, ShopsAreListedFromWhicheverSettingsPageTheyAreEntered) {
    // Registers the settings routes; this has to come before the router is asked to go to one of
    // them.
    registerSettingsFeature(c);
    AppRouter& router = c.read(routerProvider);
    auto* host = new ShellHost(c);
    host->setShellBuilder(ShellId::Settings, &buildSettingsShell);
    page.reset(host);
    // Connects the router to the host by hand, so that each change of location builds the matching
    // page. The host is also the context object, so the connection ends with it and the lambda
    // cannot run on a deleted host.
    QObject::connect(&router, &AppRouter::locationChanged, host,
                     [&router, host] { host->showPage(router.currentMatch(), router.buildCurrentPage()); });
    host->resize(1366, 768);
    host->show();
    struct From {
        const char* route;
        std::function<bool()> ready;
    };
    // Each entry has its own sign of having loaded: the first two pages rely on the organisation's
    // settings, while the terminals page is ready once it has cards. Leaving before that would
    // test the menu over a half-loaded page, not the case meant here.
    const From froms[] = {
        {"/settings", [&] { return settingsIdle(); }},
        {"/settings/peripherals", [&] { return settingsIdle(); }},
        {"/settings/terminals",
         [&] {
             auto* terminals = host->findChild<TerminalsPage*>();
             return terminals && !terminals->cards().isEmpty();
         }},
    };
    for (const From& from : froms) {
        SCOPED_TRACE(from.route);
        router.go(QString::fromUtf8(from.route));
        ASSERT_TRUE(waitUntil(from.ready, 10000)) << "the page before did not load";
        // The shell and its menu item are looked up again in each round, since going to another
        // page may have replaced them.
        auto* settings = qobject_cast<SettingsShell*>(host->currentShell());
        ASSERT_NE(settings, nullptr);
        AppShellMenuItem* item = settings->shell()->menu()->itemFor(QStringLiteral("/settings/stores"));
        ASSERT_NE(item, nullptr);
        // The click goes to the menu item rather than calling router.go(), so the change of page
        // takes the same way as for a person.
        windowClick(item);
        ASSERT_TRUE(waitUntil([&] { return router.currentLocation() == QStringLiteral("/settings/stores"); }));
        // The page just entered (a page left behind waits hidden for its deletion).
        EXPECT_TRUE(waitUntil([&] {
            for (StoresPage* stores : host->findChildren<StoresPage*>()) {
                if (stores->isVisible()) return !stores->cards().isEmpty() && stores->cards().first()->isVisible();
            }
            return false;
        }, 10000)) << "the spinner stays after the server answered";
    }
    saveThemedScreenshots(host, QStringLiteral("settings_stores_from_menu"));
}

// A second page of payment kinds built while the first still holds the loaded kinds (as a shell
// does before it lets the old page go) shows the kinds again once its own reload answers.
TEST_F(SettingsPagesTest, PaymentKindsAreShownAgainWhenTheirPageOpensOverALoadedOne) {
    auto* first = open<PaymentKindsSettingsPage>();
    ASSERT_TRUE(waitUntil([&] { return first->checklist() && first->checklist()->isVisible(); }, 10000));
    // The first page is still alive while this one is built, and is destroyed within the same
    // call. From here on the first pointer must not be used.
    auto* second = open<PaymentKindsSettingsPage>();
    EXPECT_TRUE(waitUntil([&] { return second->checklist() && second->checklist()->isVisible(); }, 10000))
        << "the spinner stays after the server answered";
}

TEST_F(SettingsPagesTest, TerminalsShowTheirShopsBlocksAndStrandedFolios) {
    auto* p = open<TerminalsPage>();
    ASSERT_TRUE(waitUntil([&] { return !p->cards().isEmpty(); }, 10000));
    TerminalCard* old = nullptr;
    TerminalCard* caja2 = nullptr;
    // The cards are recognised by the name they show, so the test does not depend on their order.
    for (TerminalCard* card : p->cards()) {
        const QStringList names = labelsNamed(card, QStringLiteral("terminalName"));
        if (names.contains(QStringLiteral("Caja antigua"))) old = card;
        if (names.contains(QStringLiteral("Caja 2"))) caja2 = card;
    }
    ASSERT_NE(old, nullptr);
    ASSERT_NE(caja2, nullptr);
    EXPECT_EQ(labelsNamed(old, QStringLiteral("terminalInactive")), QStringList{QStringLiteral("DADO DE BAJA")});
    EXPECT_EQ(labelsNamed(old, QStringLiteral("strandedText")),
              QStringList{QStringLiteral("60 folios sin usar en un terminal dado de baja")});
    // An active terminal can still use its remaining folios, so the warning about unused ones
    // appears just on the deactivated one.
    EXPECT_TRUE(labelsNamed(caja2, QStringLiteral("strandedText")).isEmpty());
    // Rows by code: 33, 39, 61; the exhausted block of 39 is counted, its open one listed.
    EXPECT_EQ(labelsNamed(caja2, QStringLiteral("dteLabel")),
              (QStringList{"Factura electrónica", "Boleta electrónica", "Nota de crédito electrónica"}));
    EXPECT_EQ(labelsNamed(caja2, QStringLiteral("dteExhausted")), QStringList{QStringLiteral("1 bloque agotado")});
    // The range and the next folio are written with dots for thousands. With 9.138 next in the
    // block 9.101 to 9.200, 37 folios are used and 63 are left.
    EXPECT_TRUE(labelsNamed(caja2, QStringLiteral("dteBlock")).contains(QStringLiteral("9.101–9.200  ·  siguiente 9.138")));
    // Several shops: headings and no shop name on the cards.
    EXPECT_FALSE(labelsNamed(caja2, QStringLiteral("terminalMeta")).join(' ').contains(QStringLiteral("Los Aromos")));
    saveThemedScreenshots(p, QStringLiteral("settings_terminals"), 300);

    // A refresh keeps the page usable and lists the same terminals.
    const int count = p->cards().size();
    ASSERT_TRUE(p->refreshArea()->refresh());
    ASSERT_TRUE(waitUntil([&] { return !p->isLoading() && p->cards().size() == count; }, 10000));
}

TEST_F(SettingsPagesTest, SignedOutTerminalsPageCallsNothing) {
    // Cleared before the page opens. The page then goes straight to its empty text and does not
    // stay loading, since without a session there is no organisation to ask about.
    run(c.read(sessionProvider).clear());
    auto* p = open<TerminalsPage>();
    ASSERT_TRUE(waitUntil([&] { return !labelsNamed(p, QStringLiteral("terminalsEmpty")).isEmpty(); }, 5000));
    EXPECT_FALSE(p->isLoading());
}

TEST_F(SettingsPagesTest, PreferencesSaveParametersIntoTheLocalRowAndTheLayout) {
    auto* p = open<PreferencesPage>();
    ASSERT_TRUE(waitUntil([&] { return !p->isLoading(); }, 10000));
    // The seeded notice of 5 days is no offered choice: it shows as its own entry.
    EXPECT_EQ(p->noticeBox()->currentText(), QStringLiteral("5 días antes"));
    EXPECT_EQ(p->leaseSizeBox()->currentText(), QStringLiteral("50"));
    EXPECT_TRUE(p->layoutPicker()->card(PosLayout::market)->isSelected());
    EXPECT_FALSE(p->layoutPicker()->card(PosLayout::cafe)->showsCheck());
    saveThemedScreenshots(p, QStringLiteral("settings_preferences"), 300);

    // Remembered so that the check after the save can expect the opposite, whatever the server
    // starts with.
    const bool requireBefore = p->requireShiftSwitch()->isChecked();
    p->requireShiftSwitch()->click();
    pagesClick(p->layoutPicker()->card(PosLayout::cafe));
    EXPECT_TRUE(p->layoutPicker()->card(PosLayout::cafe)->showsCheck());
    // Tapping the chosen card again reports it again and keeps it.
    pagesClick(p->layoutPicker()->card(PosLayout::cafe));
    EXPECT_EQ(p->layout(), PosLayout::cafe);
    // Nothing is stored before "Guardar".
    EXPECT_EQ(serverSettings().posLayout, PosLayout::market);

    p->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return snackSays(p->snackBar(), QStringLiteral("Preferencias guardadas.")); }, 10000));
    // The save is checked in two places: the parameters in the local row, and the layout in the
    // organisation's settings on the server.
    const Parameter row = run(c.read(appDatabaseProvider).dao<ParametersDao>().getOrCreate());
    EXPECT_EQ(row.requireOpenShift, !requireBefore);
    EXPECT_EQ(row.commitmentNotifyDaysBefore, 5);  // sent back unchanged
    EXPECT_EQ(row.defaultLeaseSize, 50);
    EXPECT_EQ(serverSettings().posLayout, PosLayout::cafe);
    EXPECT_FALSE(p->isSaving());
}

// The preferences' drop-downs ("¿Qué vende el negocio?", the commitments' notice, the folios per
// block) as a person uses them: the wheel over one while the page scrolls past leaves it; a click in
// its list or the wheel once tabbed into it changes it. Nothing is stored before "Guardar".
TEST_F(SettingsPagesTest, PreferencesDropDownsChangeOnlyByWhatThePersonChose) {
    // Installed on the application, ahead of the page, because the rule about the wheel is not
    // part of the drop-downs themselves. Without it Qt's boxes change their value when the wheel
    // turns over them, even unfocused.
    installFocusedWheelOnly(*qApp);
    auto* p = open<PreferencesPage>();
    // The low height forces the page to scroll. That gives the wheel something to move when a
    // drop-down under it ignores the turn.
    p->resize(1000, 480);  // the page scrolls
    ASSERT_TRUE(waitUntil([&] { return !p->isLoading(); }, 10000));
    const OrgSettingsEntity before = serverSettings();
    for (QComboBox* box : {p->sellsBox(), p->noticeBox(), p->leaseSizeBox()}) {
        SCOPED_TRACE(box->objectName().toStdString());
        wheelOverUnfocusedDropDown(box);
    }
    useEveryDropDown(p);
    // The drop-downs were changed on the page but "Guardar" was not pressed, so the server must
    // still have the value from before.
    EXPECT_EQ(serverSettings().sells, before.sells);
}

TEST_F(SettingsPagesTest, PeripheralsStoreAndTestANetworkPrinterAndSetTheScale) {
    // A plain listener on the loopback address plays the network printer. The system picks a free
    // port, and whatever the page sends is collected in `received`.
    QTcpServer printer;
    ASSERT_TRUE(printer.listen(QHostAddress::LocalHost));
    QByteArray received;
    QObject::connect(&printer, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = printer.nextPendingConnection()) {
            QObject::connect(s, &QTcpSocket::readyRead, [&received, s] { received += s->readAll(); });
        }
    });
    // Opening and closing a listener yields a port on which nothing answers. A connection to it is
    // refused, which gives the failing connection test its target without an unreachable address.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closed.serverPort();
    closed.close();

    auto* p = open<PeripheralsPage>();
    ASSERT_TRUE(waitUntil([&] { return settingsLoaded() != nullptr; }, 10000));
    PrinterSettingsCard* card = p->printerCard();
    EXPECT_FALSE(card->deleteButton()->isVisible());
    EXPECT_TRUE(card->testButton()->isVisible());
    typeInto(card->addressField(), QStringLiteral("127.0.0.1"));
    pagesRetype(card->portField(), QString::number(closedPort));
    card->testButton()->click();
    // Waits for an error message and for the card to be idle again; the second try needs its
    // buttons usable.
    ASSERT_TRUE(waitUntil([&] { return !card->isBusy() && p->snackBar()->isError() && !p->snackBar()->message().isEmpty(); },
                          15000));
    pagesRetype(card->portField(), QString::number(printer.serverPort()));
    card->testButton()->click();
    ASSERT_TRUE(waitUntil([&] { return snackSays(p->snackBar(), QStringLiteral("Conexión exitosa.")); }, 15000));
    card->printButton()->click();
    EXPECT_FALSE(card->saveButton()->isEnabled());  // busy while the test ticket goes out
    ASSERT_TRUE(waitUntil([&] { return snackSays(p->snackBar(), QStringLiteral("Ticket de prueba enviado.")); }, 15000));
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }, 5000));
    card->saveButton()->click();
    auto& stored = c.read(selectedPrinterProvider);
    ASSERT_TRUE(waitUntil([&] { return stored.state().has_value(); }));
    // A network printer has no device name to take over, so it is stored as "Impresora", with an
    // empty label.
    EXPECT_EQ(stored.state()->name, QStringLiteral("Impresora"));
    EXPECT_EQ(stored.state()->label, QString());
    EXPECT_EQ(stored.state()->port, printer.serverPort());
    ASSERT_TRUE(waitUntil([&] { return card->deleteButton()->isVisible(); }));
    saveThemedScreenshots(p, QStringLiteral("settings_peripherals"), 300);

    // The scale encoding goes to the organisation's settings.
    const ScaleEncoding before = settingsLoaded()->settings.scaleEncoding;
    // Picks the segment that is not in force, so that the save is a real change with either
    // starting value: "Peso" when the scale encodes the price, otherwise "Precio".
    pagesChooseSegment(p->scaleControl(), before == ScaleEncoding::price ? QStringLiteral("Peso") : QStringLiteral("Precio"));
    p->scaleSaveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return snackSays(p->snackBar(), QStringLiteral("Configuración guardada")); }, 10000));
    EXPECT_NE(serverSettings().scaleEncoding, before);

    // Forgetting the printer keeps the connection type with emptied fields.
    card->deleteButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !stored.state().has_value(); }));
    // With the stored printer forgotten, the port returns to its default 9100 instead of going
    // blank, while the address is emptied.
    ASSERT_TRUE(waitUntil([&] { return card->portField()->text() == QStringLiteral("9100"); }));
    EXPECT_TRUE(card->addressField()->text().isEmpty());
    EXPECT_EQ(card->connectionType(), PrinterConnectionType::network);
}

TEST_F(SettingsPagesTest, UsbAndBluetoothPrintersComeFromTheirSearch) {
    auto client = std::make_shared<PagesThermalClient>();
    client->usb = {{QStringLiteral("TM-T20 USB"), QString(), QStringLiteral("usb-001")}};
    client->bluetooth = {};
    // A path with no nodes, so the USB search returns what the fake lists and nothing from the
    // machine itself.
    const QString noNodes = root.file(QStringLiteral("no-usb-nodes"));
    c.overrideWithValue(usbPrinterServiceProvider,
                        std::make_shared<UsbPrinterService>(client, std::make_shared<UsbRawPrinterService>(noNodes, noNodes)));
    c.overrideWithValue(bluetoothPrinterServiceProvider, std::make_shared<BluetoothPrinterService>(client));

    auto* p = open<PeripheralsPage>();
    ASSERT_TRUE(waitUntil([&] { return settingsLoaded() != nullptr; }, 10000));
    PrinterSettingsCard* card = p->printerCard();
    pagesChooseSegment(card->connectionControl(), QStringLiteral("USB"));
    ASSERT_EQ(card->connectionType(), PrinterConnectionType::usb);
    EXPECT_FALSE(card->testButton()->isVisible());  // a connection test is for network printers only
    EXPECT_TRUE(card->noDevicesText()->isVisible());
    // The connection type alone is not enough to store a printer: with no device chosen the save
    // is refused with a message.
    card->saveButton()->click();
    EXPECT_EQ(p->snackBar()->message(), QStringLiteral("Selecciona una impresora."));

    card->searchButton()->click();
    ASSERT_TRUE(waitUntil([&] { return card->deviceBox()->isVisible() && card->deviceBox()->count() == 1; }, 5000));
    EXPECT_EQ(card->deviceBox()->itemText(0), QStringLiteral("TM-T20 USB"));
    // The signal is emitted directly because the single entry may already be the current one.
    // Setting the same index again would emit nothing, whereas Qt sends activated() when a person
    // picks an entry, even the current one.
    card->deviceBox()->activated(0);
    ASSERT_TRUE(card->chosenDevice().has_value());
    card->saveButton()->click();
    auto& stored = c.read(selectedPrinterProvider);
    ASSERT_TRUE(waitUntil([&] { return stored.state().has_value(); }));
    EXPECT_EQ(stored.state()->connectionType, PrinterConnectionType::usb);
    EXPECT_EQ(stored.state()->name, QStringLiteral("TM-T20 USB"));
    EXPECT_EQ(stored.state()->label, QString());

    // Bluetooth drops the USB device; its empty search says so; back on USB it is not restored.
    pagesChooseSegment(card->connectionControl(), QStringLiteral("Bluetooth"));
    EXPECT_FALSE(card->chosenDevice().has_value());
    card->searchButton()->click();
    ASSERT_TRUE(waitUntil([&] {
        return snackSays(p->snackBar(), QStringLiteral("No se encontraron impresoras. Empareja/instala una primero."));
    }, 5000));
    pagesChooseSegment(card->connectionControl(), QStringLiteral("USB"));
    EXPECT_FALSE(card->chosenDevice().has_value());

    // A stored printer that a new search does not find stays chosen and first in the list, shown as
    // not found: nothing is stored with it or printed to it.
    auto* again = new PeripheralsPage(c);
    page.reset(again);
    again->resize(1000, 900);
    again->show();
    ASSERT_TRUE(waitUntil([&] { return settingsLoaded() != nullptr; }, 10000));
    PrinterSettingsCard* prefilled = again->printerCard();
    ASSERT_EQ(prefilled->connectionType(), PrinterConnectionType::usb);
    // The fake now finds a different printer. The list must then hold two entries: the stored one,
    // marked as not found, and "Otra".
    client->usb = {{QStringLiteral("Otra"), QString(), QStringLiteral("usb-002")}};
    prefilled->searchButton()->click();
    ASSERT_TRUE(waitUntil([&] { return prefilled->deviceBox()->count() == 2; }, 5000));
    EXPECT_EQ(prefilled->deviceBox()->itemText(0), QStringLiteral("TM-T20 USB — no encontrada"));
    EXPECT_EQ(prefilled->deviceBox()->currentIndex(), 0);
    EXPECT_FALSE(prefilled->saveButton()->isEnabled());
    EXPECT_FALSE(prefilled->printButton()->isEnabled());
}

// A Bluetooth search that cannot reach BlueZ says why on screen, and the printers an earlier search
// found are no longer offered.
TEST_F(SettingsPagesTest, BluetoothSearchWithoutBluezSaysWhyAndOffersNothingStale) {
    auto client = std::make_shared<PagesThermalClient>();
    client->bluetooth = {{QStringLiteral("RPP02N"), QStringLiteral("66:22:B1:0C:44:01"), QString()}};
    useBluetoothPrinters(client, root.file(QStringLiteral("no-nodes")));
    auto* p = open<PeripheralsPage>();
    ASSERT_TRUE(waitUntil([&] { return settingsLoaded() != nullptr; }, 10000));
    PrinterSettingsCard* card = p->printerCard();
    pagesChooseSegment(card->connectionControl(), QStringLiteral("Bluetooth"));
    // Through the page's window, which routes the click to the widget under it.
    const auto clickSearch = [&] {
        QWidget* button = card->searchButton();
        const QPointF at(button->mapTo(p, button->rect().center()));
        const QPointF global(p->mapToGlobal(at.toPoint()));
        QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // The event goes to the native window, which exists because open() has already shown the
        // page. A button that is covered or out of sight would not receive it.
        QCoreApplication::sendEvent(p->windowHandle(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(p->windowHandle(), &release);
    };
    clickSearch();
    ASSERT_TRUE(waitUntil([&] { return card->deviceBox()->isVisible() && card->deviceBox()->count() == 1; }, 5000));

    // The first search has left one printer in the list. This failure must empty it, or a printer
    // from the earlier search would still be offered.
    client->bluezDown = "el servicio Bluetooth del sistema no está en ejecución";
    clickSearch();
    ASSERT_TRUE(waitUntil([&] {
        // The cause comes from the exception text and is placed after "Detalle:", with the full
        // stop added by the page.
        return snackSays(p->snackBar(), QStringLiteral("No se pudo consultar el Bluetooth del equipo. Revisa que el "
                                                       "Bluetooth esté activado y vuelve a buscar; si sigue igual, "
                                                       "reinicia el equipo. Detalle: el servicio Bluetooth del sistema "
                                                       "no está en ejecución."));
    }, 5000)) << p->snackBar()->message().toStdString();
    EXPECT_EQ(card->deviceBox()->count(), 0);
    EXPECT_TRUE(card->noDevicesText()->isVisible());
    // A failed search has to release its button too; otherwise the person could not follow the
    // advice to search again.
    EXPECT_FALSE(card->searchButton()->isBusy());
}

// A Bluetooth search that fails after one that found printers offers only what can still be
// printed to: the bound rfcomm node, which needs nothing of the Bluetooth service. The chosen
// printer stays chosen only while it is such a node and the node exists; otherwise it is shown as
// not found, and "Guardar" and "Imprimir prueba" do not use it. Printers show their address, so
// two of one model can be told apart.
TEST_F(SettingsPagesTest, AFailedBluetoothSearchOffersOnlyWhatCanBePrintedTo) {
    auto client = std::make_shared<PagesThermalClient>();
    client->bluetooth = {{QStringLiteral("RPP02N"), QStringLiteral("66:22:B1:0C:44:01"), QString()},
                         {QStringLiteral("RPP02N"), QStringLiteral("66:22:B1:0C:44:02"), QString()}};
    // A pseudo-terminal plays the serial device of a bound printer. The link made below gives it
    // the name rfcomm0 in a directory of the test's own, so the node search finds a device that
    // exists, without any Bluetooth hardware.
    PseudoTerminal node;
    ASSERT_FALSE(node.name.isEmpty());
    const QString devDir = root.file(QStringLiteral("dev"));
    QDir().mkpath(devDir);
    ASSERT_TRUE(QFile::link(node.name, devDir + QStringLiteral("/rfcomm0")));
    useBluetoothPrinters(client, devDir);
    auto* p = open<PeripheralsPage>();
    p->resize(1366, 768);
    ASSERT_TRUE(waitUntil([&] { return settingsLoaded() != nullptr; }, 10000));
    PrinterSettingsCard* card = p->printerCard();
    QComboBox* box = card->deviceBox();
    const auto items = [&] {
        QStringList out;
        for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
        return out;
    };
    const QString notRunning = QStringLiteral("No se pudo consultar el Bluetooth del equipo. Revisa que el Bluetooth "
                                              "esté activado y vuelve a buscar; si sigue igual, reinicia el equipo. "
                                              "Detalle: el servicio Bluetooth del sistema no está en ejecución.");
    const auto searchFailing = [&] {
        // The message of an earlier failed search has the same text. Left in place, it would
        // satisfy the wait at once, before the new search has run.
        p->snackBar()->dismiss();
        windowClick(card->searchButton());
        // A failed ASSERT inside a lambda leaves just the lambda: the test is marked as failed but
        // goes on after the call.
        ASSERT_TRUE(waitUntil([&] { return snackSays(p->snackBar(), notRunning); }, 5000))
            << p->snackBar()->message().toStdString();
        ASSERT_FALSE(card->searchButton()->isBusy());
    };
    pagesChooseSegment(card->connectionControl(), QStringLiteral("Bluetooth"));
    windowClick(card->searchButton());
    // Three entries: the two paired printers of the same model, told apart by their addresses, and
    // the bound node.
    ASSERT_TRUE(waitUntil([&] { return box->isVisible() && box->count() == 3; }, 5000));
    EXPECT_EQ(items(), (QStringList{QStringLiteral("RPP02N (66:22:B1:0C:44:01)"), QStringLiteral("RPP02N (66:22:B1:0C:44:02)"),
                                    QStringLiteral("Impresora Bluetooth (rfcomm0)")}));
    // Index 1 is the second RPP02N, so the wait below also proves that the address, not the shared
    // name, decides which one is chosen.
    chooseByClick(box, 1);
    ASSERT_TRUE(waitUntil([&] { return card->chosenDevice() && card->chosenDevice()->address == QStringLiteral("66:22:B1:0C:44:02"); }));

    // The service stops answering: the paired printer is shown as not found and nothing uses it;
    // the bound node is still offered.
    client->bluezDown = "el servicio Bluetooth del sistema no está en ejecución";
    searchFailing();
    // The chosen printer stays first, with the mark. The other RPP02N was not chosen and
    // disappears, since a failed search can no longer vouch for it.
    EXPECT_EQ(items(), (QStringList{QStringLiteral("RPP02N (66:22:B1:0C:44:02) — no encontrada"),
                                    QStringLiteral("Impresora Bluetooth (rfcomm0)")}));
    EXPECT_EQ(box->currentIndex(), 0);
    EXPECT_FALSE(card->saveButton()->isEnabled());
    EXPECT_FALSE(card->printButton()->isEnabled());
    saveThemedScreenshots(p, QStringLiteral("settings_peripherals_bluetooth_not_found"), 300);

    // The node can be printed to: chosen and stored, and a failed search keeps it chosen.
    chooseByClick(box, 1);
    ASSERT_TRUE(waitUntil([&] { return card->saveButton()->isEnabled(); }));
    EXPECT_TRUE(card->printButton()->isEnabled());
    windowClick(card->saveButton());
    auto& stored = c.read(selectedPrinterProvider);
    ASSERT_TRUE(waitUntil([&] { return stored.state().has_value(); }));
    EXPECT_EQ(stored.state()->address, devDir + QStringLiteral("/rfcomm0"));
    searchFailing();
    // The node is both the chosen printer and the one still available. It must appear once,
    // without the mark, and stay usable.
    EXPECT_EQ(items(), QStringList{QStringLiteral("Impresora Bluetooth (rfcomm0)")});
    EXPECT_EQ(box->currentIndex(), 0);
    EXPECT_TRUE(card->saveButton()->isEnabled());
    EXPECT_TRUE(card->printButton()->isEnabled());

    // Unbound, the node is gone: not found either.
    ASSERT_TRUE(QFile::remove(devDir + QStringLiteral("/rfcomm0")));
    searchFailing();
    EXPECT_EQ(items(), QStringList{QStringLiteral("Impresora Bluetooth (rfcomm0) — no encontrada")});
    EXPECT_FALSE(card->saveButton()->isEnabled());
    EXPECT_FALSE(card->printButton()->isEnabled());
}

// A chosen printer that a search which worked no longer finds, whatever the reason (unpaired, no
// adapter left), is shown as not found and neither stored nor printed to. A test print that cannot
// reach a printer says why.
TEST_F(SettingsPagesTest, AChosenPrinterMissingFromASuccessfulSearchShowsAsMissing) {
    struct Case {
        // Each case makes the chosen printer vanish in its own way while the search itself
        // succeeds: the first leaves another printer in the list, the second takes the adapter
        // away, so that nothing is found.
        const char* name;
        std::function<void(PagesThermalClient&)> lose;
    };
    const Case cases[] = {
        {"unpaired",
         [](PagesThermalClient& client) {
             client.bluetooth = {{QStringLiteral("MTP-II"), QStringLiteral("66:22:B1:0C:44:09"), QString()}};
         }},
        {"no adapter", [](PagesThermalClient& client) { client.adapter = false; }},
    };
    // One client serves both cases because the service keeps this pointer. Each round therefore
    // resets the object's contents; a newly made client would never be asked.
    auto client = std::make_shared<PagesThermalClient>();
    useBluetoothPrinters(client, root.file(QStringLiteral("no-nodes")));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        *client = PagesThermalClient();
        client->bluetooth = {{QStringLiteral("RPP02N"), QStringLiteral("66:22:B1:0C:44:01"), QString()},
                             {QStringLiteral("MTP-II"), QStringLiteral("66:22:B1:0C:44:09"), QString()}};
        auto* p = open<PeripheralsPage>();
        p->resize(1366, 768);
        ASSERT_TRUE(waitUntil([&] { return settingsLoaded() != nullptr; }, 10000));
        PrinterSettingsCard* card = p->printerCard();
        QComboBox* box = card->deviceBox();
        const auto items = [&] {
            QStringList out;
            for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
            return out;
        };
        pagesChooseSegment(card->connectionControl(), QStringLiteral("Bluetooth"));
        windowClick(card->searchButton());
        ASSERT_TRUE(waitUntil([&] { return box->isVisible() && box->count() == 2; }, 5000));
        chooseByClick(box, 0);
        ASSERT_TRUE(waitUntil([&] { return card->printButton()->isEnabled(); }));

        // The test print fails to connect: the message carries the cause.
        client->connectAnswer = false;
        client->connectFailure = QStringLiteral("la impresora no responde (apagada o fuera de alcance)");
        p->snackBar()->dismiss();
        windowClick(card->printButton());
        const QString unreachable = QStringLiteral(
            "No se pudo conectar con la impresora Bluetooth. Revisa que la impresora esté encendida y cerca del equipo, "
            "y vuelve a intentar. Detalle: la impresora no responde (apagada o fuera de alcance).");
        EXPECT_TRUE(waitUntil([&] { return snackSays(p->snackBar(), unreachable); }, 5000))
            << p->snackBar()->message().toStdString();

        // The search works but no longer finds the chosen printer.
        k.lose(*client);
        // The test print may still be ending when its message appears. Waiting for the search
        // button keeps the next click from falling on a busy one.
        ASSERT_TRUE(waitUntil([&] { return !card->searchButton()->isBusy(); }));
        windowClick(card->searchButton());
        ASSERT_TRUE(waitUntil([&] {
            // Waits for the mark itself, not just for a filled list: the list from the first
            // search is still there until the new one replaces it.
            return !card->searchButton()->isBusy() && !items().isEmpty() &&
                   items().first() == QStringLiteral("RPP02N (66:22:B1:0C:44:01) — no encontrada");
        }, 5000)) << items().join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(box->currentIndex(), 0);
        EXPECT_FALSE(card->saveButton()->isEnabled());
        EXPECT_FALSE(card->printButton()->isEnabled());
        // Closes the page so that the next case starts with no device chosen. Nothing was saved in
        // this round, so there is no stored printer to fill the new page either.
        page.reset();
    }
}

}  // namespace settings_pages_test
