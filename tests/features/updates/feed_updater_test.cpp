#include "features/updates/data/feed_updater.h"

#include "features/updates/data/release_feed_guard.h"
#include "features/updates/presentation/startup_update_check.h"
#include "features/updates/update_test_kit.h"
#include "support/loopback_http_server.h"
#include "support/test_env.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

namespace feed_updater_test {

using namespace palvenor;
using namespace palvenor::updates;
using namespace palvenor::update_test_kit;

QByteArray scriptApp(const QString& record) {
    return "#!/bin/sh\necho \"$@\" >> '" + record.toUtf8() + "'\nexit 0\n";
}

// A temporary install root, a loopback feed server and the updater wired to both.
struct UpdaterRig {
    test::TempRoot temp;
    QString root = temp.file(QStringLiteral("R"));
    QString record = temp.file(QStringLiteral("hook-runs.txt"));
    test::LoopbackHttpServer server;
    SigningKey op;
    QStringList restartedWith;

    std::shared_ptr<FeedUpdater> updater(const QString& running = QStringLiteral("1.0.0")) {
        FeedUpdater::Options o;
        o.installRoot = root;
        o.runningVersion = running;
        o.originalArgs = {QStringLiteral("--kiosk"), QStringLiteral("x y")};
        o.restart = [this](const QString& program, const QStringList& args) {
            restartedWith = QStringList{program} + args;
        };
        auto u = std::make_shared<FeedUpdater>(o);
        test::run(u->initialize(server.baseUrl(), QStringLiteral("linux"), false));
        return u;
    }

    // Serves a feed offering `version` as `fileName`; signs `signedFeed` when given, else the feed.
    void publish(const QString& version, const QString& fileName, const QByteArray& package,
                 const QByteArray& servedPackage = {}, bool tamperFeed = false) {
        const QByteArray feed = feedWith({{version, "Full", fileName, sha256Hex(package)}});
        QByteArray served = feed;
        if (tamperFeed) served.replace("Full", "full");
        server.serve(QStringLiteral("/releases.linux.json"), served);
        server.serve(QStringLiteral("/releases.linux.json.sig"), op.signatureFile(QStringLiteral("op"), feed));
        server.serve(QLatin1Char('/') + fileName, servedPackage.isEmpty() ? package : servedPackage);
    }

    StartupUpdatePassthrough runCheck(std::shared_ptr<FeedUpdater> u) {
        auto guard = std::make_shared<ReleaseFeedGuard>(PinnedKeys{{QStringLiteral("op"), op.publicBase64()}},
                                                        server.baseUrl(), QStringLiteral("linux"), u->packagesDir());
        StartupUpdateCheck::Deps deps;
        deps.framework = u;
        deps.proofs = guardProofs(guard);
        deps.keysPinned = true;
        deps.print = [](const QString&) {};
        StartupUpdateCheck check(std::move(deps));
        EXPECT_TRUE(test::waitUntil([&] { return isPassthrough(check.state()); }, 10000));
        return std::get<StartupUpdatePassthrough>(check.state());
    }

    QStringList installedVersions() const {
        return QDir(root).entryList({QStringLiteral("app-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    }
};

TEST(FeedUpdaterEndToEnd, InstallsSwitchesRunsTheHookAndRestarts) {
    UpdaterRig rig;
    const QByteArray package = makeTar({{"palvenor", scriptApp(rig.record), 0755}, {"share/readme.txt", "hola"}});
    rig.publish(QStringLiteral("2.0.0"), QStringLiteral("palvenor-2.0.0.tar"), package);
    auto u = rig.updater();

    const StartupUpdatePassthrough end = rig.runCheck(u);
    // The recording restart returns, so the check ends saying the restart did not happen.
    EXPECT_EQ(end.reason, QStringLiteral("la instalación volvió sin reiniciar: no se aplicó"));
    EXPECT_EQ(QFileInfo(rig.root + QStringLiteral("/current")).symLinkTarget(),
              QFileInfo(rig.root + QStringLiteral("/app-2.0.0")).absoluteFilePath());
    EXPECT_TRUE(QFileInfo(rig.root + QStringLiteral("/app-2.0.0/share/readme.txt")).isFile());
    EXPECT_TRUE(QFileInfo(rig.root + QStringLiteral("/packages/palvenor-2.0.0.tar")).isFile());
    EXPECT_FALSE(QFileInfo::exists(rig.root + QStringLiteral("/packages/palvenor-2.0.0.tar.part")));
    QFile hookRuns(rig.record);
    ASSERT_TRUE(hookRuns.open(QIODevice::ReadOnly));
    EXPECT_EQ(hookRuns.readAll(), QByteArray("--updated\n--obsolete\n"));
    EXPECT_EQ(rig.restartedWith,
              (QStringList{rig.root + QStringLiteral("/current/palvenor"), "--kiosk", "x y"}));
}

struct RefusalCase {
    const char* name;
    std::function<void(UpdaterRig&)> publish;
    QString reasonStart;
};

class FeedUpdaterRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(FeedUpdaterRefusals, NothingIsInstalledOrWrittenOutside) {
    const RefusalCase& c = GetParam();
    UpdaterRig rig;
    c.publish(rig);
    auto u = rig.updater();
    const StartupUpdatePassthrough end = rig.runCheck(u);
    ASSERT_TRUE(end.reason);
    EXPECT_TRUE(end.reason->startsWith(c.reasonStart)) << end.reason->toStdString();
    EXPECT_TRUE(rig.installedVersions().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(rig.root + QStringLiteral("/current")));
    EXPECT_FALSE(QFileInfo::exists(rig.temp.file(QStringLiteral("evil"))));
    EXPECT_FALSE(QFileInfo::exists(rig.temp.file(QStringLiteral("x"))));
    EXPECT_TRUE(rig.restartedWith.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FeedUpdaterRefusals,
    ::testing::Values(
        RefusalCase{"tampered_feed",
                    [](UpdaterRig& r) {
                        r.publish("2.0.0", "p.tar", makeTar({{"palvenor", "#!/bin/sh\n", 0755}}), {}, true);
                    },
                    QStringLiteral("confianza: la firma NO valida contra la clave \"op\"")},
        RefusalCase{"tampered_package",
                    [](UpdaterRig& r) {
                        r.publish("2.0.0", "p.tar", makeTar({{"palvenor", "#!/bin/sh\n", 0755}}),
                                  makeTar({{"palvenor", "#!/bin/sh\nrm -rf ~\n", 0755}}));
                    },
                    QStringLiteral("confianza: el paquete en disco NO es el que se firmo.")},
        RefusalCase{"name_climbs_out",
                    [](UpdaterRig& r) { r.publish("2.0.0", "../x", makeTar({{"palvenor", "#!/bin/sh\n", 0755}})); },
                    QStringLiteral("nombre de paquete no permitido: ../x")},
        RefusalCase{"entry_climbs_out",
                    [](UpdaterRig& r) {
                        r.publish("2.0.0", "p.tar",
                                  makeTar({{"palvenor", "#!/bin/sh\n", 0755}, {"../../evil", "gotcha"}}));
                    },
                    QStringLiteral("entrada con \"..\": ../../evil")},
        RefusalCase{"entry_absolute",
                    [](UpdaterRig& r) {
                        r.publish("2.0.0", "p.tar", makeTar({{"palvenor", "#!/bin/sh\n", 0755}, {"/tmp/evil", "x"}}));
                    },
                    QStringLiteral("entrada con ruta absoluta: /tmp/evil")},
        RefusalCase{"link_points_out",
                    [](UpdaterRig& r) {
                        r.publish("2.0.0", "p.tar",
                                  makeTar({{"lib/up", {}, 0, "../../.."}, {"palvenor", "#!/bin/sh\n", 0755}}));
                    },
                    QStringLiteral("enlace que sale del paquete: lib/up -> ../../..")},
        RefusalCase{"no_program",
                    [](UpdaterRig& r) { r.publish("2.0.0", "p.tar", makeTar({{"other", "x"}})); },
                    QStringLiteral("el paquete no trae el programa palvenor")}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(FeedUpdaterChannel, OffersTheHighestFullReleaseAboveTheRunningOne) {
    UpdaterRig rig;
    rig.server.serve(QStringLiteral("/releases.linux.json"),
                     feedWith({{"1.0.0", "Full", "a", "1"},
                               {"1.10.0", "Delta", "b", "2"},
                               {"1.9.0", "Full", "c", "3"},
                               {"0.9.0", "Full", "d", "4"}}));
    const auto offer = test::run(rig.updater()->latestUpdate());
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->version, QStringLiteral("1.9.0"));
    EXPECT_EQ(offer->fileName, QStringLiteral("c"));
    EXPECT_FALSE(test::run(rig.updater(QStringLiteral("1.9.0"))->latestUpdate()));
}

TEST(FeedUpdaterApply, RefusesAReleaseNotAboveTheRunningOne) {
    UpdaterRig rig;
    const QByteArray package = makeTar({{"palvenor", "#!/bin/sh\n", 0755}});
    QDir().mkpath(rig.root + QStringLiteral("/packages"));
    ASSERT_TRUE(writeFile(rig.root + QStringLiteral("/packages/p.tar"), package));
    auto u = rig.updater(QStringLiteral("2.0.0"));
    EXPECT_THROW(test::run(u->applyAndRestart(rig.root + QStringLiteral("/packages/p.tar"), sha256Hex(package),
                                              QStringLiteral("2.0.0"))),
                 std::runtime_error);
    EXPECT_TRUE(rig.installedVersions().isEmpty());
}

TEST(FeedUpdaterHooks, ObsoleteRemovesEveryVersionButTheCurrentOne) {
    UpdaterRig rig;
    for (const char* v : {"app-1.0.0", "app-1.1.0", "app-2.0.0"}) QDir().mkpath(rig.root + QLatin1Char('/') + v);
    FeedUpdater::switchCurrent(rig.root, QStringLiteral("1.1.0"));
    rig.updater()->runHook(QStringLiteral("--obsolete"));
    EXPECT_EQ(rig.installedVersions(), QStringList{QStringLiteral("app-1.1.0")});
}

}  // namespace feed_updater_test
