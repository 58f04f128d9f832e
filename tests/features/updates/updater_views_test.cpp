// The update screen for each start-up state and the updater status page with its manual check
// against a loopback feed.

#include "features/updates/data/feed_updater.h"
#include "features/updates/data/release_feed_guard.h"
#include "features/updates/data/update_config.h"
#include "features/updates/presentation/update_screen.h"
#include "features/updates/presentation/updater_status_page.h"
#include "features/updates/update_test_kit.h"
#include "features/updates/updates_feature.h"
#include "support/loopback_http_server.h"
#include "support/view_test_kit.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace updater_views_test {

using namespace palvenor;
using namespace palvenor::updates;
using namespace palvenor::update_test_kit;

// A start-up state the test sets by hand.
class SettableStartup : public StartupUpdateNotifier {
public:
    // The using declaration below re-exports setState as public, so a test can move the notifier
    // from one state to the next with a plain call and no update check has to run for it.
    SettableStartup() : StartupUpdateNotifier(NoDefaultCheck{}) {}
    using StartupUpdateNotifier::setState;
};

// One row of the table: the state to set and the two texts the screen must then show. The name
// marks a failing row and ends the screenshot's file name.
struct ScreenCase {
    const char* name;
    StartupUpdateState state;
    QString title;
    QString line;
};

// A single screen lives through all the rows, so a title or line left over from the previous state
// fails the next row. The notifier is overridden before the screen is built on the container,
// which makes the screen follow the test's instance.
TEST(UpdateScreenView, FollowsEveryStateItShows) {
    Container c;
    auto startup = std::make_shared<SettableStartup>();
    c.overrideWithValue(startupUpdateProvider, std::static_pointer_cast<StartupUpdateNotifier>(startup));
    UpdateScreen screen(c);
    screen.resize(900, 560);
    screen.show();
    // Two rows leave the version empty and expect the generic wording: with "2.1.0" the title is
    // "Descargando 2.1.0", without it "Descargando actualización". The verifying row expects the
    // state's own message as the line.
    const ScreenCase cases[] = {
        {"checking", StartupUpdateChecking{}, QStringLiteral("Buscando actualizaciones"), QStringLiteral("Un momento.")},
        {"verifying", StartupUpdateVerifying{QStringLiteral("comprobando la firma del canal")},
         QStringLiteral("Verificando la actualización"), QStringLiteral("comprobando la firma del canal")},
        {"downloading", StartupUpdateDownloading{QStringLiteral("2.1.0"), 42}, QStringLiteral("Descargando 2.1.0"),
         QStringLiteral("42%")},
        {"downloading_over", StartupUpdateDownloading{QString(), 130}, QStringLiteral("Descargando actualización"),
         QStringLiteral("130%")},
        {"installing", StartupUpdateInstalling{QString()}, QStringLiteral("Instalando actualización"),
         QStringLiteral("La aplicación se va a reiniciar sola. No la cierres.")},
    };
    for (const ScreenCase& k : cases) {
        startup->setState(k.state);
        EXPECT_EQ(screen.title(), k.title) << k.name;
        EXPECT_EQ(screen.line(), k.line) << k.name;
        // The 130 row is checked for its texts but gets no pictures.
        if (QString::fromLatin1(k.name) != QLatin1String("downloading_over"))
            test::saveThemedScreenshots(&screen, QStringLiteral("update_screen_") + QString::fromLatin1(k.name));
    }
    // The percentage is treated in two ways: the line keeps the raw number, "130%", while the bar
    // stops at 100.
    EXPECT_EQ(updateScreenText(StartupUpdateDownloading{QString(), 130}).barPercent, 100);
}

// Members are destroyed in reverse order, so the window goes first and takes the page parented to
// it along while the container, the notifier and the server still exist. Keep the window last.
struct StatusRig {
    test::TempRoot temp;
    test::LoopbackHttpServer server;
    SigningKey op;
    SigningKey rogue;
    Container c;
    std::shared_ptr<SettableStartup> startup = std::make_shared<SettableStartup>();
    QWidget window;

    // Without keys the pinned map is empty. With them it holds just "op", so the rogue key stays
    // unpinned in both set-ups and can sign a feed that must be refused.
    explicit StatusRig(bool keys) {
        // An empty environment and an empty path go into load, so variables set on the machine
        // running the tests do not reach the configuration. The fields the tests depend on are
        // then set by hand.
        auto config = std::make_shared<UpdateConfig>(UpdateConfig::load(QProcessEnvironment(), QString()));
        config->baseUrl = server.baseUrl();
        config->installRoot = temp.file(QStringLiteral("R"));
        config->runningVersion = QStringLiteral("1.0.0");
        c.overrideWithValue(updateConfigProvider, config);
        c.overrideWithValue(pinnedKeysProvider,
                            std::make_shared<PinnedKeys>(keys ? PinnedKeys{{QStringLiteral("op"), op.publicBase64()}}
                                                              : PinnedKeys{}));
        c.overrideWithValue(startupUpdateProvider, std::static_pointer_cast<StartupUpdateNotifier>(startup));
        FeedUpdater::Options o;
        o.installRoot = config->installRoot;
        o.runningVersion = config->runningVersion;
        auto updater = std::make_shared<FeedUpdater>(o);
        // The updater is initialized to the end before the container gets it. The "linux" passed
        // here is the same name that publish() puts in the paths it serves.
        test::run(updater->initialize(server.baseUrl(), QStringLiteral("linux"), false));
        c.overrideWithValue(updateFrameworkProvider, std::static_pointer_cast<UpdateFramework>(updater));
        window.resize(900, 760);
    }

    // The signature is made over the very bytes that are served, so feed and signature have to be
    // published as a pair. The key and the key id are separate arguments, which lets a test sign
    // with a key the configuration does not know.
    void publish(const SigningKey& key, const QString& keyId, const QString& version, const QString& digest) {
        const QByteArray feed = feedWith({{version, "Full", "p.tar", digest}});
        server.serve(QStringLiteral("/releases.linux.json"), feed);
        server.serve(QStringLiteral("/releases.linux.json.sig"), key.signatureFile(keyId, feed));
    }

    // Needs a page that has a check button, so it cannot be used in the set-up without keys. The
    // click must have made the page busy by the time it returns, or the wait could end at once
    // with the previous result. A timeout is recorded as a failure, yet the text is still
    // returned.
    QString check(UpdaterStatusPage& page) {
        page.checkButton()->click();
        EXPECT_TRUE(test::waitUntil([&] { return !page.busy(); }, 10000));
        return page.resultText();
    }
};

TEST(UpdaterStatusView, WithoutPinnedKeysExplainsWhyAndOffersNoCheck) {
    StatusRig rig(false);
    rig.startup->setState(StartupUpdatePassthrough{QStringLiteral("no hay claves pinneadas en este build: sin verificación no se actualiza")});
    // The window owns the page and deletes it, so the test does not.
    auto* page = new UpdaterStatusPage(rig.c, &rig.window);
    rig.window.show();
    page->resize(900, 760);
    EXPECT_EQ(page->configValue(QStringLiteral("Claves pinneadas")), QStringLiteral("(ninguna)"));
    EXPECT_EQ(page->configValue(QStringLiteral("Índice")), QStringLiteral("releases.linux.json"));
    // The note and the button exclude each other: with no pinned key the note exists and the
    // button is not even created, hence the null check instead of a disabled one.
    ASSERT_NE(page->disabledNote(), nullptr);
    EXPECT_EQ(page->checkButton(), nullptr);
    EXPECT_TRUE(page->startupText().startsWith(QStringLiteral("Se entró a la app sin actualizar. Falló: no hay claves")));
    test::saveThemedScreenshots(page, QStringLiteral("dev_updates_no_keys"));
}

// Start-up state and manual result are two separate texts on the page. The start-up text is read
// before and after three checks with different outcomes, to show that a check writes only its own
// result.
TEST(UpdaterStatusView, ManualCheckReportsWithoutTouchingTheStartUpResult) {
    StatusRig rig(true);
    auto* page = new UpdaterStatusPage(rig.c, &rig.window);
    rig.window.show();
    page->resize(900, 760);
    // No state has been set yet, so this is the text for the notifier's initial state.
    EXPECT_EQ(page->startupText(), QStringLiteral("Consultando el canal…"));
    // A passthrough without a reason reads as nothing to apply. The test above passes a reason,
    // and there the text goes on with "Falló:" and that reason.
    rig.startup->setState(StartupUpdatePassthrough{});
    EXPECT_EQ(page->startupText(), QStringLiteral("Se entró a la app sin actualizar (no había nada que aplicar)."));

    // The feed offers 1.0.0, the version the rig says is running, so an equal version does not
    // count as newer.
    rig.publish(rig.op, QStringLiteral("op"), QStringLiteral("1.0.0"), QStringLiteral("aa"));
    EXPECT_EQ(rig.check(*page), QStringLiteral("Al día: el canal no ofrece una versión más nueva."));

    rig.publish(rig.op, QStringLiteral("op"), QStringLiteral("2.0.0"), QStringLiteral("AB12"));
    EXPECT_EQ(rig.check(*page), QStringLiteral("Disponible 2.0.0, firma verificada con la clave \"op\". Se aplicaría en el "
                                               "próximo arranque."));
    test::saveThemedScreenshots(page, QStringLiteral("dev_updates_checked"));

    // The version and digest are those of the accepted feed and only the signer differs, so the
    // refusal can come from nothing but the key. The message names the unknown id and lists the
    // pinned ones.
    rig.publish(rig.rogue, QStringLiteral("rogue"), QStringLiteral("2.0.0"), QStringLiteral("AB12"));
    EXPECT_EQ(rig.check(*page), QStringLiteral("CONFIANZA: el feed viene firmado con la clave \"rogue\", que no esta "
                                               "pinneada en esta version. Pinneadas: op"));
    EXPECT_TRUE(isPassthrough(rig.startup->state()));
    EXPECT_EQ(page->startupText(), QStringLiteral("Se entró a la app sin actualizar (no había nada que aplicar)."));
}

// Calls the text function directly, with the digest from the channel as second argument and the
// one from the signed index as last. No value there means that the index does not list the
// version.
TEST(UpdaterStatusView, ReportTextsForEachOutcome) {
    EXPECT_EQ(describeChannelCheck("2", "ab", "op", std::nullopt),
              QStringLiteral("Disponible 2, pero el índice firmado NO la declara. No se aplicaría."));
    // "AB" against "ab" counts as a match, so the digests are compared without regard to case.
    EXPECT_EQ(describeChannelCheck("2", "AB", "op", QStringLiteral("ab")),
              QStringLiteral("Disponible 2, firma verificada con la clave \"op\". Se aplicaría en el próximo arranque."));
    // On a mismatch both digests are printed under each other, the signed one first.
    EXPECT_EQ(describeChannelCheck("2", "ab", "op", QStringLiteral("cd")),
              QStringLiteral("Disponible 2, pero el sha256 firmado no coincide con el del canal. No se aplicaría.\n"
                             "  firmado: cd\n  canal  : ab"));
}

}  // namespace updater_views_test
