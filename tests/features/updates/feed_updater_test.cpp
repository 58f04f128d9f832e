#include "features/updates/data/feed_updater.h"

#include "database/app_database.h"
#include "database/query.h"
#include "database/tables/cities_table.h"
#include "database/upgrade_copy.h"

#include "features/updates/data/release_feed_guard.h"
#include "features/updates/data/update_config.h"
#include "features/updates/presentation/startup_update_check.h"
#include "features/updates/updates_feature.h"
#include "features/updates/update_test_kit.h"
#include "support/loopback_http_server.h"
#include "support/test_certificate.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <functional>

#include <sqlite3.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace feed_updater_test {

using namespace palvenor;
using namespace palvenor::updates;
using namespace palvenor::update_test_kit;

// A new version's program: records each run; given the install root, its "--obsolete" run does
// what the real program's does (every version but the one "current" names goes).
QByteArray scriptApp(const QString& record, const QString& root = {}) {
    QByteArray script = "#!/bin/sh\necho \"$@\" >> '" + record.toUtf8() + "'\n";
    if (!root.isEmpty()) {
        const QByteArray r = root.toUtf8();
        script += "if [ \"$1\" = --obsolete ]; then keep=$(readlink '" + r + "/current'); for d in '" + r +
                  "'/app-*; do [ \"$(basename \"$d\")\" = \"$keep\" ] || rm -rf \"$d\"; done; fi\n";
    }
    return script + "exit 0\n";
}

// A temporary install root, a loopback feed server and the updater wired to both.
struct UpdaterRig {
    test::TempRoot temp;
    QString root = temp.file(QStringLiteral("R"));
    QString record = temp.file(QStringLiteral("hook-runs.txt"));
    test::LoopbackHttpServer server;
    SigningKey op;
    QStringList restartedWith;
    QString restartFailure;  // what the restart says when it fails; empty: it "succeeds"
    bool hooksOnUiThread = false;

    QString previousStart = QStringLiteral("ok|2026-01-02T03:04:05.678");

    std::shared_ptr<FeedUpdater> updater(const QString& running = QStringLiteral("1.0.0"), QString baseUrl = {}) {
        FeedUpdater::Options o;
        o.installRoot = root;
        o.runningVersion = running;
        o.previousStart = [this] { return previousStart; };
        o.originalArgs = {QStringLiteral("--kiosk"), QStringLiteral("x y")};
        o.restart = [this](const QString& program, const QStringList& args) {
            restartedWith = QStringList{program} + args;
            return restartFailure;
        };
        o.runOnce = [this](const QString& program, const QStringList& args) {
            if (QThread::currentThread() == QCoreApplication::instance()->thread()) hooksOnUiThread = true;
            QProcess p;
            p.start(program, args);
            return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        };
        auto u = std::make_shared<FeedUpdater>(o);
        test::run(u->initialize(baseUrl.isEmpty() ? server.baseUrl() : baseUrl, QStringLiteral("linux"), false));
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

    StartupUpdatePassthrough runCheck(std::shared_ptr<FeedUpdater> u, QString baseUrl = {}) {
        auto guard = std::make_shared<ReleaseFeedGuard>(PinnedKeys{{QStringLiteral("op"), op.publicBase64()}},
                                                        baseUrl.isEmpty() ? server.baseUrl() : baseUrl,
                                                        QStringLiteral("linux"), u->packagesDir());
        StartupUpdateCheck::Deps deps;
        deps.framework = u;
        deps.proofs = guardProofs(guard);
        deps.keysPinned = true;
        deps.installed = true;
        deps.print = [](const QString&) {};
        StartupUpdateCheck check(std::move(deps));
        EXPECT_TRUE(test::waitUntil([&] { return isPassthrough(check.state()); }, 10000));
        return std::get<StartupUpdatePassthrough>(check.state());
    }

    QStringList installedVersions() const {
        return QDir(root).entryList({QStringLiteral("app-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

    // What the launcher starts: the version "current" names.
    QString launched() const { return FeedUpdater::currentVersion(root); }

    QStringList hookRuns() const {
        QFile file(record);
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

// A new version's program that records its runs and exits with `updatedExit` at its "--updated"
// run and with `startExit` at any other.
QByteArray versionProgram(const QString& record, int updatedExit, int startExit = 0) {
    return "#!/bin/sh\necho \"$@\" >> '" + record.toUtf8() + "'\nif [ \"$1\" = --updated ]; then exit " +
           QByteArray::number(updatedExit) + "; fi\nexit " + QByteArray::number(startExit) + "\n";
}

// The running version as `cmake --install` leaves it: its folder with the signer library it loads,
// named by "current".
void installRunning(UpdaterRig& rig, const QString& version) {
    const QString dir = rig.root + QStringLiteral("/app-") + version;
    QDir().mkpath(dir);
    QFile library(dir + QStringLiteral("/libsiidte.so"));
    ASSERT_TRUE(library.open(QIODevice::WriteOnly));
    library.write("signer");
    library.close();
    FeedUpdater::switchCurrent(rig.root, version);
}

TEST(FeedUpdaterEndToEnd, InstallsBesideRunsTheHookAndRestartsIntoTheNewVersionOnTrial) {
    UpdaterRig rig;
    installRunning(rig, QStringLiteral("1.0.0"));
    const QByteArray package =
        makeTar({{"palvenor", scriptApp(rig.record, rig.root), 0755}, {"share/readme.txt", "hola"}});
    rig.publish(QStringLiteral("2.0.0"), QStringLiteral("palvenor-2.0.0.tar"), package);
    auto u = rig.updater();

    const StartupUpdatePassthrough end = rig.runCheck(u);
    // The recording restart returns, so the check ends saying the restart did not happen.
    EXPECT_EQ(end.reason, QStringLiteral("la instalación volvió sin reiniciar: no se aplicó"));
    EXPECT_FALSE(end.notice);
    EXPECT_TRUE(QFileInfo(rig.root + QStringLiteral("/app-2.0.0/share/readme.txt")).isFile());
    // The new version starts from its own folder; until its first start completes the launcher
    // still starts the version that ran before, which stays whole.
    EXPECT_EQ(rig.restartedWith,
              (QStringList{rig.root + QStringLiteral("/app-2.0.0/palvenor"), "--kiosk", "x y"}));
    EXPECT_EQ(rig.launched(), QStringLiteral("1.0.0"));
    ASSERT_TRUE(FeedUpdater::readTrial(rig.root));
    EXPECT_EQ(FeedUpdater::readTrial(rig.root)->to, QStringLiteral("2.0.0"));
    EXPECT_TRUE(QFileInfo(rig.root + QStringLiteral("/app-1.0.0/libsiidte.so")).isFile());
    // The applied package is gone.
    EXPECT_EQ(QDir(rig.root + QStringLiteral("/packages")).entryList(QDir::Files), QStringList());
    EXPECT_EQ(rig.hookRuns(), QStringList{QStringLiteral("--updated")});
    EXPECT_FALSE(rig.hooksOnUiThread);

    // The new version's first start: it does not look for updates, and a completed start alone
    // proves nothing (a version may crash a few seconds after its window opens).
    const PreviousUpdate first = test::run(rig.updater(QStringLiteral("2.0.0"))->settlePreviousUpdate());
    EXPECT_EQ(first.firstStartOf, QStringLiteral("2.0.0"));
    EXPECT_FALSE(first.rolledBack);
    ReplacedVersionsCleanup cleanup(rig.root, QStringLiteral("2.0.0"), true, std::chrono::milliseconds(300));
    cleanup.afterCompleteStart();
    QThreadPool::globalInstance()->waitForDone(10000);
    EXPECT_EQ(rig.launched(), QStringLiteral("1.0.0"));
    EXPECT_TRUE(FeedUpdater::readTrial(rig.root));
    EXPECT_EQ(rig.installedVersions(), (QStringList{QStringLiteral("app-1.0.0"), QStringLiteral("app-2.0.0")}));
    // Once it has been in use for the proving time it is the version the launcher starts and the
    // one it replaced goes.
    cleanup.pageInUse();
    EXPECT_TRUE(test::waitUntil([&] { return cleanup.proven(); }, 10000));
    EXPECT_EQ(rig.launched(), QStringLiteral("2.0.0"));
    EXPECT_FALSE(FeedUpdater::readTrial(rig.root));
    EXPECT_TRUE(test::waitUntil([&] { return rig.installedVersions() == QStringList{QStringLiteral("app-2.0.0")}; }));
}

// A new version whose "--updated" run fails would not start either: it is taken back at once,
// the person is told, and the same version is not offered again until a newer one is published.
TEST(FeedUpdaterEndToEnd, AVersionWhoseUpdatedRunFailsIsTakenBackAndNotOfferedAgain) {
    struct Case {
        const char* name;
        QByteArray program;
        QString how;
    };
    UpdaterRig probe;
    const Case cases[] = {
        {"exit 3", versionProgram(probe.record, 3), QStringLiteral("terminó con código 3")},
        {"killed", "#!/bin/sh\nkill -9 $$\n", QStringLiteral("se detuvo sin terminar")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdaterRig rig;
        installRunning(rig, QStringLiteral("1.0.0"));
        QByteArray program = c.program;
        program.replace(probe.record.toUtf8(), rig.record.toUtf8());
        const QByteArray package = makeTar({{"palvenor", program, 0755}});
        rig.publish(QStringLiteral("2.0.0"), QStringLiteral("palvenor-2.0.0.tar"), package);

        const StartupUpdatePassthrough end = rig.runCheck(rig.updater());
        EXPECT_EQ(end.reason, QStringLiteral("la versión 2.0.0 no pudo prepararse (--updated ") + c.how +
                                  QStringLiteral("); se sigue con 1.0.0"));
        EXPECT_EQ(end.notice,
                  QStringLiteral("No se aplicó la actualización a la versión 2.0.0: la nueva versión no pudo prepararse en "
                                 "este equipo (") +
                      c.how +
                      QStringLiteral("). Sigues con la versión 1.0.0; esa versión no se volverá a instalar hasta que se "
                                     "publique una más nueva."));
        EXPECT_TRUE(rig.restartedWith.isEmpty());
        EXPECT_EQ(rig.launched(), QStringLiteral("1.0.0"));
        EXPECT_EQ(rig.installedVersions(), QStringList{QStringLiteral("app-1.0.0")});
        EXPECT_TRUE(QFileInfo(rig.root + QStringLiteral("/app-1.0.0/libsiidte.so")).isFile());
        EXPECT_FALSE(FeedUpdater::readTrial(rig.root));
        EXPECT_EQ(QDir(rig.root + QStringLiteral("/packages")).entryList(QDir::Files), QStringList());

        // Not offered again, neither at the next start nor by hand; a newer one is.
        EXPECT_FALSE(test::run(rig.updater()->latestUpdate()));
        EXPECT_EQ(rig.runCheck(rig.updater()).reason, std::nullopt);
        rig.publish(QStringLiteral("2.0.1"), QStringLiteral("palvenor-2.0.1.tar"), package);
        const auto newer = test::run(rig.updater()->latestUpdate());
        ASSERT_TRUE(newer);
        EXPECT_EQ(newer->version, QStringLiteral("2.0.1"));
    }
}

// The new version is in place but the program cannot restart into it: it goes again and the
// program stays as it was; nothing is refused, so the next start tries again.
TEST(FeedUpdaterEndToEnd, ARestartThatFailsTakesTheNewVersionBack) {
    UpdaterRig rig;
    installRunning(rig, QStringLiteral("1.0.0"));
    const QByteArray package = makeTar({{"palvenor", scriptApp(rig.record, rig.root), 0755}});
    rig.publish(QStringLiteral("2.0.0"), QStringLiteral("palvenor-2.0.0.tar"), package);
    rig.restartFailure = QStringLiteral("Permission denied");
    const StartupUpdatePassthrough end = rig.runCheck(rig.updater());
    EXPECT_EQ(end.reason,
              QStringLiteral("se desempaquetó 2.0.0 pero no se pudo reiniciar (Permission denied); se sigue con 1.0.0"));
    EXPECT_EQ(end.notice, QStringLiteral("No se aplicó la actualización a la versión 2.0.0: no se pudo reiniciar el "
                                         "programa (Permission denied). Sigues con la versión 1.0.0; se intentará de "
                                         "nuevo en el próximo inicio."));
    EXPECT_EQ(rig.launched(), QStringLiteral("1.0.0"));
    EXPECT_EQ(rig.installedVersions(), QStringList{QStringLiteral("app-1.0.0")});
    EXPECT_FALSE(FeedUpdater::readTrial(rig.root));
    // The program that stays running still finds its signer library.
    EXPECT_TRUE(QFileInfo(rig.root + QStringLiteral("/app-1.0.0/libsiidte.so")).isFile());
    const auto again = test::run(rig.updater()->latestUpdate());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->version, QStringLiteral("2.0.0"));
}

// How a start of the new version on trial ends, as its trial record keeps it.
enum class StartEnd { Crashed, Hung, Cut, Closed, InUse };

// The new version's start on trial, as the real program records it: "start" before its window,
// "ready" when the start completed, and how it ended. Optionally it upgrades the database first,
// as a version one schema step newer does (the copy taken first, as the database layer takes it).
void runNewVersion(UpdaterRig& rig, const QString& database, bool upgrades, bool completes, StartEnd end) {
    auto updater = rig.updater(QStringLiteral("2.0.0"));
    const PreviousUpdate previous = test::run(updater->settlePreviousUpdate());
    ASSERT_EQ(previous.firstStartOf, QStringLiteral("2.0.0"));
    if (upgrades && db::fileSchemaVersion(database) == AppDatabase::kSchemaVersion) {
        db::makeUpgradeCopy(database);
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(database).constData(), &handle), SQLITE_OK);
        const QByteArray upgrade = "CREATE TABLE future_rows (x INTEGER); INSERT INTO future_rows VALUES (7); PRAGMA user_version = " +
                                   QByteArray::number(AppDatabase::kSchemaVersion + 1);
        EXPECT_EQ(sqlite3_exec(handle, upgrade.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(handle);
    }
    ReplacedVersionsCleanup cleanup(rig.root, QStringLiteral("2.0.0"), true, std::chrono::milliseconds(200), database);
    if (completes) cleanup.afterCompleteStart();
    switch (end) {
    case StartEnd::Crashed:
        FeedUpdater::recordInTrial(rig.root, QStringLiteral("crashed 11"));
        break;
    case StartEnd::Hung:
        FeedUpdater::recordInTrial(rig.root, QStringLiteral("hung"));
        break;
    case StartEnd::Cut:
        break;
    case StartEnd::Closed:
        cleanup.afterNormalEnd();
        break;
    case StartEnd::InUse:
        cleanup.pageInUse();
        EXPECT_TRUE(test::waitUntil([&] { return cleanup.proven(); }, 10000));
        break;
    }
    QThreadPool::globalInstance()->waitForDone(10000);
}

// The previous version, started by the launcher ("current" still names it): settles the trial.
PreviousUpdate launchPrevious(UpdaterRig& rig, const QString& database) {
    FeedUpdater::Options o;
    o.installRoot = rig.root;
    o.runningVersion = QStringLiteral("1.0.0");
    o.previousStart = [&rig] { return rig.previousStart; };
    o.databasePath = database;
    o.schemaVersion = AppDatabase::kSchemaVersion;
    o.originalArgs = {QStringLiteral("--kiosk"), QStringLiteral("x y")};
    o.restart = [&rig](const QString& program, const QStringList& args) {
        rig.restartedWith = QStringList{program} + args;
        return QString();
    };
    FeedUpdater previous(o);
    rig.restartedWith.clear();
    return test::run(previous.settlePreviousUpdate());
}

// Version 1.0.0 installed with its database holding one row, updated to 2.0.0, which is now on
// trial (started, nothing recorded yet). Returns the database's path.
QString updateToNewVersionOnTrial(UpdaterRig& rig) {
    installRunning(rig, QStringLiteral("1.0.0"));
    const QString database = rig.temp.file(QStringLiteral("documents/morvane_db.sqlite"));
    QDir().mkpath(QFileInfo(database).absolutePath());
    {
        AppDatabase data(database);
        test::run(data.execute(QStringLiteral("INSERT INTO cities (code, name, sort_order) VALUES ('before', 'Antes', 1)")));
    }
    const QByteArray package = makeTar({{"palvenor", versionProgram(rig.record, 0), 0755}});
    rig.publish(QStringLiteral("2.0.0"), QStringLiteral("palvenor-2.0.0.tar"), package);
    rig.runCheck(rig.updater());
    return database;
}

// Update runs in a temporary install, for a new version of the same schema and one a schema step
// newer: a version that crashes or hangs, early or after its window, is taken back at the next
// launch by the previous version, which opens the database (put back as it was before the upgrade,
// what the trial wrote kept aside) and says why; a start cut by a kill is tried once more, and a
// version closed normally is started again; a good version survives a cut start and becomes the
// installed one once in use.
TEST(FeedUpdaterTrial, AVersionThatDoesNotProveItselfIsTakenBackAndTheDataStillOpens) {
    struct Case {
        const char* name;
        // Each start of the new version: whether it completed and how it ended.
        std::vector<std::pair<bool, StartEnd>> starts;
        QString why;  // empty: the new version stays
    };
    const Case cases[] = {
        {"dies 0,1 s after start", {{false, StartEnd::Crashed}}, QStringLiteral("la nueva versión se cerró por un error (señal 11)")},
        {"dies 4 s after its window", {{true, StartEnd::Crashed}}, QStringLiteral("la nueva versión se cerró por un error (señal 11)")},
        {"hangs after its window", {{true, StartEnd::Hung}}, QStringLiteral("la nueva versión dejó de responder")},
        {"cut twice", {{false, StartEnd::Cut}, {true, StartEnd::Cut}}, QStringLiteral("la nueva versión no terminó de abrir en este equipo")},
        {"killed once during its first start", {{false, StartEnd::Cut}, {true, StartEnd::InUse}}, {}},
        {"closed before it was proven, then started again", {{true, StartEnd::Closed}, {true, StartEnd::Cut}}, {}},
    };
    for (const bool upgrades : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (upgrades ? ", one schema step newer" : ", same schema"));
            UpdaterRig rig;
            const QString database = updateToNewVersionOnTrial(rig);
            ASSERT_EQ(rig.restartedWith.value(0), rig.root + QStringLiteral("/app-2.0.0/palvenor"));

            PreviousUpdate settled;
            for (std::size_t i = 0; i < c.starts.size(); ++i) {
                runNewVersion(rig, database, upgrades, c.starts[i].first, c.starts[i].second);
                if (!FeedUpdater::readTrial(rig.root)) break;  // proven
                settled = launchPrevious(rig, database);
                if (settled.rolledBack) break;
                // Not a verdict: the previous version starts the new one again, with the arguments.
                EXPECT_EQ(settled.startedAgain, QStringLiteral("2.0.0"));
                EXPECT_EQ(rig.restartedWith, (QStringList{rig.root + QStringLiteral("/app-2.0.0/palvenor"), "--kiosk", "x y"}));
                EXPECT_EQ(rig.launched(), QStringLiteral("1.0.0"));
            }
            if (c.why.isEmpty()) {
                EXPECT_FALSE(settled.rolledBack);
                EXPECT_EQ(rig.launched(), QStringLiteral("2.0.0"));
                EXPECT_FALSE(FeedUpdater::readTrial(rig.root));
                EXPECT_TRUE(test::waitUntil([&] { return rig.installedVersions() == QStringList{QStringLiteral("app-2.0.0")}; }));
                // No way back is needed any more.
                EXPECT_FALSE(QFileInfo::exists(db::upgradeCopyPath(database)));
                continue;
            }
            ASSERT_TRUE(settled.rolledBack);
            const QString aside = database + QStringLiteral(".version-2.0.0");
            QString notice = QStringLiteral("No se aplicó la actualización a la versión 2.0.0: ") + c.why +
                             QStringLiteral(". Sigues con la versión 1.0.0; esa versión no se volverá a instalar hasta que "
                                            "se publique una más nueva.");
            if (upgrades) {
                notice += QStringLiteral(" La base de datos volvió a como estaba antes de la actualización; lo registrado con "
                                         "la versión 2.0.0 quedó guardado aparte en ") +
                          aside + QLatin1Char('.');
            }
            EXPECT_EQ(settled.rolledBack->notice, notice);
            EXPECT_EQ(rig.launched(), QStringLiteral("1.0.0"));
            EXPECT_EQ(rig.installedVersions(), QStringList{QStringLiteral("app-1.0.0")});
            EXPECT_FALSE(FeedUpdater::readTrial(rig.root));
            EXPECT_EQ(FeedUpdater::refusedVersions(rig.root), QStringList{QStringLiteral("2.0.0")});
            // The previous version opens the database and finds what it held.
            EXPECT_EQ(db::fileSchemaVersion(database), AppDatabase::kSchemaVersion);
            {
                AppDatabase data(database);
                EXPECT_EQ(test::run(data.count(citiesTable(), {db::eq(QStringLiteral("code"), QStringLiteral("before"))})), 1);
            }
            // What the trial wrote is kept aside, not lost.
            EXPECT_EQ(QFileInfo::exists(aside), upgrades);
            if (upgrades) { EXPECT_EQ(db::fileSchemaVersion(aside), AppDatabase::kSchemaVersion + 1); }
        }
    }
}

// A version that crashed on trial after upgrading the database, whose copy from before the upgrade
// is gone, cannot be taken back: the previous version could not open the data. It stays and starts
// again, and the person is told so at that start (once), not only the log.
TEST(FeedUpdaterTrial, AVersionThatCannotBeTakenBackStaysAndSaysSoAtItsNextStart) {
    UpdaterRig rig;
    const QString database = updateToNewVersionOnTrial(rig);
    runNewVersion(rig, database, true, true, StartEnd::Crashed);
    ASSERT_EQ(db::fileSchemaVersion(database), AppDatabase::kSchemaVersion + 1);
    ASSERT_TRUE(QFile::remove(db::upgradeCopyPath(database)));

    const PreviousUpdate settled = launchPrevious(rig, database);
    EXPECT_FALSE(settled.rolledBack);
    EXPECT_EQ(rig.restartedWith.value(0), rig.root + QStringLiteral("/app-2.0.0/palvenor"));
    EXPECT_EQ(rig.launched(), QStringLiteral("2.0.0"));
    const QString notice = QStringLiteral("La versión 2.0.0 no completó su prueba (se cerró por un error (señal 11)), pero no "
                                          "se pudo volver a la versión 1.0.0: no hay una copia de la base de datos de antes "
                                          "de su actualización. Sigues con la versión 2.0.0; si vuelve a fallar, avisa a "
                                          "soporte.");
    EXPECT_EQ(settled.keptNotice, notice);

    // The version kept hears it at its start, through the start-up check, and only once.
    StartupUpdatePassthrough first = rig.runCheck(rig.updater(QStringLiteral("2.0.0")));
    EXPECT_EQ(first.notice, notice);
    EXPECT_EQ(test::run(rig.updater(QStringLiteral("2.0.0"))->settlePreviousUpdate()).keptNotice, std::nullopt);
}

// A version on trial that crashes records the signal in its trial, and still ends by it.
TEST(FeedUpdaterTrial, ACrashOnTrialIsRecordedAndEndsTheProcessAsTheSignalWould) {
    for (const int signal : {SIGSEGV, SIGABRT, SIGFPE}) {
        SCOPED_TRACE(signal);
        UpdaterRig rig;
        QDir().mkpath(rig.root);
        ASSERT_TRUE(writeFile(rig.root + QStringLiteral("/update-trial"), "from 1.0.0\nto 2.0.0\nstart\n"));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            FeedUpdater::recordCrashesInTrial(rig.root);
            ::raise(signal);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status));
        if (WIFSIGNALED(status)) { EXPECT_EQ(WTERMSIG(status), signal); }
        const auto trial = FeedUpdater::readTrial(rig.root);
        ASSERT_TRUE(trial);
        EXPECT_EQ(trial->lastEnd, QStringLiteral("crashed ") + QString::number(signal));
    }
}

// A copy of the install root as a kill at this moment would leave it.
struct Snapshot {
    const char* moment;
    test::TempRoot temp;
    QString root = temp.file(QStringLiteral("R"));
};

void snapshotRoot(const QString& root, Snapshot& into) {
    QProcess cp;
    cp.start(QStringLiteral("cp"), {QStringLiteral("-a"), root, into.root});
    ASSERT_TRUE(cp.waitForFinished(20000));
    ASSERT_EQ(cp.exitCode(), 0);
}

// What the launcher starts after a kill: the version "current" names must be whole (its program
// there), and that version's next start, once in use, settles the update into one whole version
// named by "current" and nothing on trial (a new version it would start again cannot start here).
void expectALauncherThatStarts(const QString& root, const char* moment) {
    SCOPED_TRACE(moment);
    const QString started = FeedUpdater::currentVersion(root);
    ASSERT_FALSE(started.isEmpty());
    const QFileInfo program(root + QStringLiteral("/app-") + started + QStringLiteral("/palvenor"));
    EXPECT_TRUE(program.isFile() && program.isExecutable());
    FeedUpdater::Options o;
    o.installRoot = root;
    o.runningVersion = started;
    o.previousStart = [] { return QStringLiteral("run_app|2026-01-02T03:04:05.678"); };
    o.restart = [](const QString&, const QStringList&) { return QStringLiteral("sin reinicio en esta prueba"); };
    FeedUpdater next(o);
    test::run(next.settlePreviousUpdate());
    ReplacedVersionsCleanup cleanup(root, started, true, std::chrono::milliseconds(0));
    cleanup.afterCompleteStart();
    cleanup.pageInUse();
    test::waitUntil([&] { return cleanup.proven() || !FeedUpdater::readTrial(root); }, 10000);
    QThreadPool::globalInstance()->waitForDone(10000);
    EXPECT_EQ(FeedUpdater::currentVersion(root), started);
    EXPECT_FALSE(FeedUpdater::readTrial(root));
    EXPECT_EQ(QDir(root).entryList({QStringLiteral("app-*")}, QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("app-") + started});
}

// A kill at any moment of an update, of the new version's first start, or of taking it back
// leaves a program the launcher starts.
TEST(FeedUpdaterEndToEnd, AKillAtAnyMomentLeavesAProgramThatStarts) {
    UpdaterRig rig;
    // The installed version as cmake --install leaves it: its program too.
    installRunning(rig, QStringLiteral("1.0.0"));
    ASSERT_TRUE(writeFile(rig.root + QStringLiteral("/app-1.0.0/palvenor"), "#!/bin/sh\nexit 0\n"));
    QFile(rig.root + QStringLiteral("/app-1.0.0/palvenor")).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QByteArray package = makeTar({{"palvenor", versionProgram(rig.record, 0), 0755}});
    rig.publish(QStringLiteral("2.0.0"), QStringLiteral("palvenor-2.0.0.tar"), package);

    std::vector<std::unique_ptr<Snapshot>> kills;
    auto take = [&](const char* moment) {
        kills.push_back(std::make_unique<Snapshot>());
        kills.back()->moment = moment;
        snapshotRoot(rig.root, *kills.back());
    };
    FeedUpdater::Options o;
    o.installRoot = rig.root;
    o.runningVersion = QStringLiteral("1.0.0");
    o.previousStart = [] { return QString(); };
    o.runOnce = [&](const QString& program, const QStringList& args) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { take("during --updated"); },
                                  Qt::BlockingQueuedConnection);
        QProcess p;
        p.start(program, args);
        return p.waitForFinished(10000) ? p.exitCode() : -1;
    };
    o.restart = [&](const QString&, const QStringList&) {
        take("at the restart");
        return QString();
    };
    auto u = std::make_shared<FeedUpdater>(o);
    test::run(u->initialize(rig.server.baseUrl(), QStringLiteral("linux"), false));
    rig.runCheck(u);
    ASSERT_EQ(kills.size(), 2u);
    // Moments inside the first start and inside taking a version back, as a kill leaves them.
    take("first start completed, trial not yet cleared");
    FeedUpdater::switchCurrent(kills.back()->root, QStringLiteral("2.0.0"));
    take("taking back: the new program already removed");
    QFile::remove(kills.back()->root + QStringLiteral("/app-2.0.0/palvenor"));
    take("unpacking");
    QDir(kills.back()->root + QStringLiteral("/app-2.0.0")).rename(kills.back()->root + QStringLiteral("/app-2.0.0"),
                                                                    kills.back()->root + QStringLiteral("/app-2.0.0.tmp"));
    QFile::remove(kills.back()->root + QStringLiteral("/update-trial"));
    for (const auto& kill : kills) expectALauncherThatStarts(kill->root, kill->moment);
}

// Feed, signature and package requests follow a redirect only to an address that passes the
// first address's rule (https, or http to this machine), and never from https to plain http;
// otherwise the check fails with its reason and nothing is downloaded.
TEST(FeedUpdaterRedirects, ARedirectIsFollowedOnlyWithinTheRule) {
    const QStringList files{QStringLiteral("releases.linux.json"), QStringLiteral("releases.linux.json.sig"),
                            QStringLiteral("palvenor-2.0.0.tar")};
    // Another server: every request to a host other than loopback reaches it, as a proxy.
    const QString elsewhere = QStringLiteral("http://releases.other.test/");
    struct Case {
        const char* name;
        bool tlsFeed;
        QStringList redirected;  // of `files`, those answered with a redirect
        bool toElsewhere;        // else to the plain loopback server
        QString refusalStart;    // empty: followed, the update applies
    };
    const Case cases[] = {
        {"loopback feed to another host", false, files, true,
         QStringLiteral("redirección no permitida (solo https, o http en este equipo): ")},
        {"loopback package to another host", false, {files[2]}, true,
         QStringLiteral("redirección no permitida (solo https, o http en este equipo): ")},
        {"https feed to plain http on this machine", true, files, false,
         QStringLiteral("redirección de https a http no permitida: ")},
        {"loopback to loopback", false, files, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TrustTestCertificate trust;
        UpdaterRig rig;
        installRunning(rig, QStringLiteral("1.0.0"));
        const QByteArray package = makeTar({{"palvenor", versionProgram(rig.record, 0), 0755}});
        const QByteArray feed = feedWith({{"2.0.0", "Full", files[2], sha256Hex(package)}});
        const QByteArray bodies[] = {feed, rig.op.signatureFile(QStringLiteral("op"), feed), package};
        test::LoopbackHttpServer proxy;
        test::ApplicationProxy viaProxy(proxy);
        const auto frontServer = c.tlsFeed ? std::make_unique<test::LoopbackHttpServer>(
                                                 test::TestCertificate::serverConfiguration())
                                           : std::make_unique<test::LoopbackHttpServer>();
        test::LoopbackHttpServer& front = *frontServer;
        const QString target = c.toElsewhere ? elsewhere : rig.server.baseUrl();
        for (int i = 0; i < files.size(); ++i) {
            proxy.serve(elsewhere + files[i], bodies[i]);
            rig.server.serve(QLatin1Char('/') + files[i], bodies[i]);
            if (c.redirected.contains(files[i])) {
                front.redirect(QLatin1Char('/') + files[i], target + files[i]);
            } else {
                front.serve(QLatin1Char('/') + files[i], bodies[i]);
            }
        }
        const StartupUpdatePassthrough end = rig.runCheck(rig.updater(QStringLiteral("1.0.0"), front.baseUrl()), front.baseUrl());
        if (c.refusalStart.isEmpty()) {
            EXPECT_EQ(rig.restartedWith.value(0), rig.root + QStringLiteral("/app-2.0.0/palvenor"));
            continue;
        }
        ASSERT_TRUE(end.reason);
        EXPECT_TRUE(end.reason->startsWith(c.refusalStart)) << end.reason->toStdString();
        EXPECT_TRUE(end.reason->endsWith(QStringLiteral(" -> ") + target + c.redirected.first())) << end.reason->toStdString();
        // Nothing went to the other address, nothing was downloaded or installed.
        EXPECT_EQ(proxy.requested(), QStringList());
        EXPECT_EQ(rig.server.requested(), QStringList());
        EXPECT_EQ(rig.installedVersions(), QStringList{QStringLiteral("app-1.0.0")});
        EXPECT_EQ(QDir(rig.root + QStringLiteral("/packages")).entryList(QDir::Files | QDir::Hidden), QStringList());
        EXPECT_TRUE(rig.restartedWith.isEmpty());
    }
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
    // A refused package is not kept for a later try.
    EXPECT_EQ(QDir(u->packagesDir()).entryList(QDir::Files | QDir::Hidden), QStringList());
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

TEST(FeedUpdaterLayout, OnlyAProgramInsideAnInstalledVersionUpdates) {
    test::TempRoot temp;
    const QString root = temp.file(QStringLiteral("R"));
    QDir().mkpath(root + QStringLiteral("/app-1.0.0"));
    QDir().mkpath(root + QStringLiteral("/app-0.9.0"));
    QDir().mkpath(temp.file(QStringLiteral("build/src")));
    QDir().mkpath(temp.file(QStringLiteral("loose/app-1.0.0")));
    QFile::link(QStringLiteral("app-1.0.0"), root + QStringLiteral("/current"));
    QFile::link(root + QStringLiteral("/app-1.0.0"), temp.file(QStringLiteral("via-link")));
    struct Case {
        const char* name;
        QString programDir;
        QString givenRoot;  // PALVENOR_INSTALL_ROOT
        QString root;
        bool installed;
    };
    const Case cases[] = {
        {"installed version", root + QStringLiteral("/app-1.0.0"), {}, root, true},
        {"older version still there", root + QStringLiteral("/app-0.9.0"), {}, root, true},
        {"through a link", temp.file(QStringLiteral("via-link")), {}, root, true},
        {"started through current", root + QStringLiteral("/current"), {}, root, true},
        {"build folder", temp.file(QStringLiteral("build/src")), {}, {}, false},
        {"build folder, root given", temp.file(QStringLiteral("build/src")), root, root, false},
        {"version folder without current", temp.file(QStringLiteral("loose/app-1.0.0")), {}, {}, false},
    };
    for (const Case& c : cases) {
        QProcessEnvironment env;
        if (!c.givenRoot.isEmpty()) env.insert(QStringLiteral("PALVENOR_INSTALL_ROOT"), c.givenRoot);
        const UpdateConfig config = UpdateConfig::load(env, QString(), c.programDir);
        EXPECT_EQ(QFileInfo(config.installRoot).canonicalFilePath(), QFileInfo(c.root).canonicalFilePath()) << c.name;
        EXPECT_EQ(config.installed, c.installed) << c.name;
    }
    // Without a root the hook touches nothing (an empty root would be the working folder).
    FeedUpdater::Options o;
    FeedUpdater loose(o);
    EXPECT_THROW(loose.runHook(QStringLiteral("--obsolete")), std::runtime_error);
}

TEST(FeedUpdaterHooks, ObsoleteRemovesEveryVersionButTheCurrentOne) {
    UpdaterRig rig;
    for (const char* v : {"app-1.0.0", "app-1.1.0", "app-2.0.0"}) QDir().mkpath(rig.root + QLatin1Char('/') + v);
    FeedUpdater::switchCurrent(rig.root, QStringLiteral("1.1.0"));
    rig.updater()->runHook(QStringLiteral("--obsolete"));
    EXPECT_EQ(rig.installedVersions(), QStringList{QStringLiteral("app-1.1.0")});
}

// A version that has started completely clears the version it replaced, unfinished unpacks and
// the packages left; only when "current" names its own folder, and only once.
TEST(FeedUpdaterHooks, AVersionThatStartedCompletelyClearsWhatItReplaced) {
    struct Case {
        const char* name;
        const char* current;
        const char* running;
        bool installed;
        QStringList versionsLeft;
        QStringList packagesLeft;
    };
    const QStringList all{QStringLiteral("app-1.0.0"), QStringLiteral("app-2.0.0"), QStringLiteral("app-2.0.0.tmp")};
    const QStringList packages{QStringLiteral("palvenor-2.0.0.tar"), QStringLiteral("palvenor-3.0.0.tar.part")};
    const Case cases[] = {
        {"new version started", "2.0.0", "2.0.0", true, {QStringLiteral("app-2.0.0")}, {}},
        {"old version started by hand", "2.0.0", "1.0.0", true, all, packages},
        {"not an installed program", "2.0.0", "2.0.0", false, all, packages},
    };
    for (const Case& c : cases) {
        UpdaterRig rig;
        for (const QString& v : all) QDir().mkpath(rig.root + QLatin1Char('/') + v);
        QDir().mkpath(rig.root + QStringLiteral("/packages"));
        for (const QString& name : packages) {
            QFile f(rig.root + QStringLiteral("/packages/") + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        FeedUpdater::switchCurrent(rig.root, QString::fromLatin1(c.current));
        ReplacedVersionsCleanup cleanup(rig.root, QString::fromLatin1(c.running), c.installed);
        cleanup.afterCompleteStart();
        QThreadPool::globalInstance()->waitForDone(10000);
        EXPECT_EQ(rig.installedVersions(), c.versionsLeft) << c.name;
        EXPECT_EQ(QDir(rig.root + QStringLiteral("/packages")).entryList(QDir::Files), c.packagesLeft) << c.name;
        // Once: a version unpacked later (the next update) is not touched by the same run.
        QDir().mkpath(rig.root + QStringLiteral("/app-3.0.0"));
        cleanup.afterCompleteStart();
        QThreadPool::globalInstance()->waitForDone(10000);
        EXPECT_TRUE(QDir(rig.root + QStringLiteral("/app-3.0.0")).exists()) << c.name;
    }
}

// Under a permissive umask, every folder and file an update makes (the package and its folder, the
// unpacked version with folders the archive only implies, the trial and refusal records) is the
// user's alone, whatever modes the archive asks for.
TEST(FeedUpdaterPrivacy, EverythingAnUpdateMakesIsTheUsersAloneWhateverTheUmask) {
    const test::ScopedUmask permissive(0);
    UpdaterRig rig;
    installRunning(rig, QStringLiteral("1.0.0"));
    const QByteArray package = makeTar({{"palvenor", versionProgram(rig.record, 0), 0777},
                                        {"lib/deep/libsiidte.so", "signer", 0666},
                                        {"share/readme.txt", "hola", 0644}});
    rig.publish(QStringLiteral("2.0.0"), QStringLiteral("palvenor-2.0.0.tar"), package);
    rig.runCheck(rig.updater());
    ASSERT_EQ(rig.restartedWith.value(0), rig.root + QStringLiteral("/app-2.0.0/palvenor"));
    ASSERT_TRUE(QFileInfo(rig.root + QStringLiteral("/app-2.0.0/lib/deep/libsiidte.so")).isFile());
    ASSERT_TRUE(QFileInfo::exists(rig.root + QStringLiteral("/update-trial")));
    // The root and the running version are the installer's.
    const QStringList installers{QStringLiteral("app-1.0.0")};
    EXPECT_EQ(test::openToOtherUsers(rig.root, installers), QStringList());

    // A package downloaded and left for a later try, and a refusal record.
    UpdaterRig refusing;
    installRunning(refusing, QStringLiteral("1.0.0"));
    const QByteArray failing = makeTar({{"palvenor", versionProgram(refusing.record, 3), 0755}});
    refusing.publish(QStringLiteral("2.0.0"), QStringLiteral("palvenor-2.0.0.tar"), failing);
    refusing.runCheck(refusing.updater());
    ASSERT_TRUE(QFileInfo::exists(refusing.root + QStringLiteral("/refused-updates")));
    ASSERT_TRUE(QFileInfo::exists(refusing.root + QStringLiteral("/packages")));
    EXPECT_EQ(test::openToOtherUsers(refusing.root, installers), QStringList());
}

}  // namespace feed_updater_test
