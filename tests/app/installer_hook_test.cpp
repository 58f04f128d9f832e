#include "core/services/background_services.h"
#include "features/updates/update_test_kit.h"
#include "support/loopback_http_server.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace installer_hook_test {
using namespace palvenor;

TEST(InstallerHook, SwitchesAreFoundAnywhereAmongTheArguments) {
    struct Case {
        QStringList args;
        bool hook;
    };
    const Case cases[] = {
        {{}, false},
        {{QStringLiteral("--install")}, true},
        {{QStringLiteral("--foo"), QStringLiteral("--updated")}, true},
        {{QStringLiteral("--obsolete"), QStringLiteral("x")}, true},
        {{QStringLiteral("--uninstall")}, true},
        {{QStringLiteral("install")}, false},
        {{QStringLiteral("--installer")}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(holdsInstallerHookSwitch(c.args), c.hook) << c.args.join(u' ').toStdString();
    }
}

// The real program, started by an installer with a hook switch, ends at once with code 0 and
// never reaches the window phase. It leaves the boot marker as it found it: the program that
// ran the hook wrote "update_install", which the next start reads as the first after an update.
TEST(InstallerHook, TheProgramEndsBeforeTheWindowAndLeavesTheMarker) {
    for (const QByteArray& found : {QByteArray("update_install|2026-01-02T03:04:05.678"), QByteArray()}) {
        QTemporaryDir home;
        const QString markerPath = home.filePath(QStringLiteral("data/Palvenor/boot.marker"));
        if (!found.isNull()) {
            QDir().mkpath(home.filePath(QStringLiteral("data/Palvenor")));
            QFile out(markerPath);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(found);
        }
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(PALVENOR_PROGRAM), {QStringLiteral("--updated")});
        ASSERT_TRUE(program.waitForFinished(20000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);

        QFile marker(markerPath);
        EXPECT_EQ(marker.exists(), !found.isNull());
        if (!found.isNull()) {
            ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
            EXPECT_EQ(marker.readAll(), found);
        }
    }
}

// Each switch, with no screen to draw on and the update layer's install root in a temporary
// folder: the program ends with code 0, and "--obsolete" clears every version but the current one.
TEST(InstallerHook, EverySwitchEndsWithoutAWindow) {
    for (const char* hookSwitch : {"--install", "--updated", "--obsolete", "--uninstall"}) {
        QTemporaryDir home;
        const QString root = home.filePath(QStringLiteral("install"));
        for (const char* v : {"app-0.0.1", "app-0.0.2"}) QDir().mkpath(root + QLatin1Char('/') + v);
        QFile::link(QStringLiteral("app-0.0.2"), root + QStringLiteral("/current"));
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("PALVENOR_INSTALL_ROOT"), root);
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(PALVENOR_PROGRAM), {QStringLiteral("--kiosk"), QString::fromLatin1(hookSwitch)});
        ASSERT_TRUE(program.waitForFinished(20000)) << hookSwitch;
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << hookSwitch;
        EXPECT_EQ(program.exitCode(), 0) << hookSwitch << program.readAllStandardError().toStdString();
        const bool obsolete = QLatin1String(hookSwitch) == QLatin1String("--obsolete");
        EXPECT_EQ(QDir(root + QStringLiteral("/app-0.0.1")).exists(), !obsolete) << hookSwitch;
        EXPECT_TRUE(QDir(root + QStringLiteral("/app-0.0.2")).exists()) << hookSwitch;
    }
}

// The command line of a desktop entry's Exec value, read as a desktop environment reads it: the
// value's own escapes first (\\, \s ...), then the field codes (%% as %), then the quoting of each
// argument ("..." with \" \` \$ \\ inside).
QStringList desktopExecArguments(const QString& value) {
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == u'\\' && i + 1 < value.size()) {
            const QChar next = value[++i];
            unescaped += next == u's' ? QChar(u' ') : next == u'n' ? QChar(u'\n') : next == u't' ? QChar(u'\t') : next;
        } else {
            unescaped += value[i];
        }
    }
    unescaped.replace(QStringLiteral("%%"), QStringLiteral("%"));
    QStringList args;
    QString current;
    bool quoted = false;
    bool any = false;
    for (qsizetype i = 0; i < unescaped.size(); ++i) {
        const QChar c = unescaped[i];
        if (quoted) {
            if (c == u'\\' && i + 1 < unescaped.size()) {
                current += unescaped[++i];
            } else if (c == u'"') {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == u'"') {
            quoted = true;
            any = true;
        } else if (c == u' ') {
            if (any) args << current;
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any) args << current;
    return args;
}

// The public half of the build folder's development feed key, as the program pins it (Base64).
QByteArray developmentKeyBase64() {
    QProcess openssl;
    openssl.start(QStringLiteral("sh"),
                  {QStringLiteral("-c"), QStringLiteral("openssl pkey -in \"$1\" -pubout -outform DER | tail -c 32 | base64 -w0"),
                   QStringLiteral("sh"), QStringLiteral(PALVENOR_BUILD_DIR "/dev-feed/dev-feed-key.pem")});
    if (!openssl.waitForFinished(20000) || openssl.exitCode() != 0) return {};
    return openssl.readAllStandardOutput().trimmed();
}

// Whether a program file carries the key text as the program's strings hold it (UTF-16).
bool carriesKey(const QString& program, const QByteArray& key) {
    QFile file(program);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = file.readAll();
    QByteArray utf16;
    for (char c : key) utf16.append(c).append('\0');
    return bytes.contains(utf16) || bytes.contains(key);
}

// `cmake --install` lays out the folder the program updates itself in, for a home folder with
// spaces and shell characters too, and the installed program finds it from where it runs: its
// "--obsolete" run, started by the launcher and by the desktop entry's command, clears an older
// version with no install root given. The program installed pins only the release keys, whatever
// `make run` built before (it starts palvenor-dev, which also pins the development key).
TEST(InstallerHook, InstallLaysOutTheUpdateRootTheInstalledProgramFinds) {
    const QByteArray developmentKey = developmentKeyBase64();
    ASSERT_FALSE(developmentKey.isEmpty()) << "the build folder has no development feed key";
    const QString developmentProgram = QFileInfo(QStringLiteral(PALVENOR_PROGRAM)).absolutePath() + QStringLiteral("/palvenor-dev");
    if (QFileInfo::exists(developmentProgram)) {
        // The search below finds the key where it is pinned.
        EXPECT_TRUE(carriesKey(developmentProgram, developmentKey));
    }
    // (CMake's own install steps take no ";" or "\\" in a prefix: a list separator and a path separator.)
    for (const char* folder : {"prefix", "Caja 1 $(touch owned) `touch owned2` 'q' \"d\" %u & $HOME"}) {
        SCOPED_TRACE(folder);
        QTemporaryDir home;
        const QString prefix = home.filePath(QString::fromUtf8(folder));
        const QString installed = prefix + QStringLiteral("/lib/palvenor/app-") +
                                  QStringLiteral(PALVENOR_VERSION_TEXT) + QStringLiteral("/palvenor");
        if (QFileInfo::exists(developmentProgram)) {
            // The development walk installed its program here before, linked in the same second as
            // the release program (the time CMake compares, to the second).
            QProcess earlier;
            earlier.setProcessChannelMode(QProcess::MergedChannels);
            earlier.start(QStringLiteral(PALVENOR_CMAKE),
                          {QStringLiteral("--install"), QStringLiteral(PALVENOR_BUILD_DIR), QStringLiteral("--prefix"),
                           prefix, QStringLiteral("--component"), QStringLiteral("development-feed-key")});
            ASSERT_TRUE(earlier.waitForFinished(60000));
            ASSERT_EQ(earlier.exitCode(), 0) << earlier.readAll().toStdString();
            ASSERT_TRUE(carriesKey(installed, developmentKey));
            QFile copy(installed);
            ASSERT_TRUE(copy.open(QIODevice::ReadWrite));
            ASSERT_TRUE(copy.setFileTime(QFileInfo(QStringLiteral(PALVENOR_PROGRAM)).lastModified(),
                                         QFileDevice::FileModificationTime));
        }
        QProcess install;
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStringLiteral(PALVENOR_CMAKE),
                      {QStringLiteral("--install"), QStringLiteral(PALVENOR_BUILD_DIR), QStringLiteral("--prefix"), prefix});
        ASSERT_TRUE(install.waitForFinished(60000));
        ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();

        const QString root = prefix + QStringLiteral("/lib/palvenor");
        const QString version = QStringLiteral("app-") + QStringLiteral(PALVENOR_VERSION_TEXT);
        EXPECT_EQ(QFileInfo(root + QStringLiteral("/current")).symLinkTarget(),
                  QFileInfo(root + QLatin1Char('/') + version).absoluteFilePath());
        EXPECT_TRUE(QFileInfo(installed).isExecutable());
        EXPECT_FALSE(carriesKey(installed, developmentKey));
        EXPECT_TRUE(QFileInfo(root + QLatin1Char('/') + version + QStringLiteral("/libsiidte.so")).isFile());
        EXPECT_TRUE(QFileInfo(prefix + QStringLiteral("/share/icons/hicolor/scalable/apps/palvenor.svg")).isFile());
        const QString launcher = prefix + QStringLiteral("/bin/palvenor");
        EXPECT_TRUE(QFileInfo(launcher).isExecutable());
        QFile entry(prefix + QStringLiteral("/share/applications/palvenor.desktop"));
        ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
        const QString desktop = QString::fromUtf8(entry.readAll());
        EXPECT_TRUE(desktop.contains(QStringLiteral("\nIcon=palvenor\n")));
        QString exec;
        for (const QString& line : desktop.split(u'\n')) {
            if (line.startsWith(QStringLiteral("Exec="))) exec = line.mid(5);
        }
        EXPECT_EQ(desktopExecArguments(exec), QStringList{launcher}) << exec.toStdString();

        // An older version left beside the current one goes at the "--obsolete" run, started by
        // the launcher and then by the desktop entry's command; no shell character ever ran.
        for (const QString& start : {launcher, desktopExecArguments(exec).value(0)}) {
            QDir().mkpath(root + QStringLiteral("/app-0.0.1"));
            QProcess program;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("HOME"), home.path());
            env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
            env.remove(QStringLiteral("PALVENOR_INSTALL_ROOT"));
            program.setProcessEnvironment(env);
            program.setWorkingDirectory(home.path());
            program.start(start, {QStringLiteral("--obsolete")});
            ASSERT_TRUE(program.waitForFinished(20000));
            EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
            EXPECT_FALSE(QDir(root + QStringLiteral("/app-0.0.1")).exists());
            EXPECT_TRUE(QDir(root + QLatin1Char('/') + version).exists());
        }
        EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("owned"))));
        EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("owned2"))));
    }
}

// The program installed as a person installs it, in the place of the program that pins the
// build folder's development feed key, so a feed this test signs with that key is proven.
struct InstalledForUpdates {
    QTemporaryDir home;
    QString prefix = home.filePath(QStringLiteral("Caja 1"));
    QString root = prefix + QStringLiteral("/lib/palvenor");
    QString launcher = prefix + QStringLiteral("/bin/palvenor");
    QString version = QStringLiteral(PALVENOR_VERSION_TEXT);
    QString record = home.filePath(QStringLiteral("new-version-runs.txt"));

    void install() {
        for (const QStringList& extra : {QStringList(), QStringList{QStringLiteral("--component"),
                                                                    QStringLiteral("development-feed-key")}}) {
            QProcess cmake;
            cmake.setProcessChannelMode(QProcess::MergedChannels);
            cmake.start(QStringLiteral(PALVENOR_CMAKE), QStringList{QStringLiteral("--install"),
                                                                    QStringLiteral(PALVENOR_BUILD_DIR),
                                                                    QStringLiteral("--prefix"), prefix} +
                                                            extra);
            ASSERT_TRUE(cmake.waitForFinished(60000));
            ASSERT_EQ(cmake.exitCode(), 0) << cmake.readAll().toStdString();
        }
    }

    // Starts the launcher as the desktop entry would, with the release feed at `feedUrl`.
    void start(QProcess& program, const QString& feedUrl, const QStringList& args = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("PALVENOR_UPDATE_FEED_URL"), feedUrl);
        env.remove(QStringLiteral("PALVENOR_INSTALL_ROOT"));
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(home.path());
        program.start(launcher, args);
    }

    QString file(const QString& path) const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QString log() const { return file(home.filePath(QStringLiteral("data/Palvenor/logs/kovira.log"))); }
    QString marker() const { return file(home.filePath(QStringLiteral("data/Palvenor/boot.marker"))); }
    QString current() const { return QFileInfo(root + QStringLiteral("/current")).symLinkTarget(); }
    QStringList versions() const {
        return QDir(root).entryList({QStringLiteral("app-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    }
};

void stop(QProcess& program) {
    program.kill();
    program.waitForFinished(10000);
}

// A signed release whose program cannot start here: the installed program takes it back, and
// the launcher starts the version that ran before from then on, which is not offered the same
// release again. Once for a program whose "--updated" run fails, once for one whose start ends
// before it completes each time it is tried.
TEST(InstallerHook, AnUpdateThatCannotStartIsTakenBackAndTheLauncherStartsTheOldVersion) {
    using namespace palvenor::update_test_kit;
    const auto key = SigningKey::fromPemFile(QStringLiteral(PALVENOR_BUILD_DIR "/dev-feed/dev-feed-key.pem"));
    ASSERT_NE(key, nullptr) << "the build folder has no development feed key";
    struct Case {
        const char* name;
        int updatedExit;
        QString why;
    };
    const Case cases[] = {
        {"--updated fails", 3, QStringLiteral("no pudo prepararse (--updated terminó con código 3)")},
        {"first start ends early, twice", 0, QStringLiteral("no completó su prueba")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstalledForUpdates app;
        app.install();
        if (::testing::Test::HasFatalFailure()) return;
        const QString offered = QStringLiteral("99.0.0");
        // The new version's program records each run; its own start ends at once with code 1.
        const QByteArray program = "#!/bin/sh\necho \"$@\" >> '" + app.record.toUtf8() +
                                   "'\nif [ \"$1\" = --updated ]; then exit " + QByteArray::number(c.updatedExit) +
                                   "; fi\nexit 1\n";
        const QByteArray package = makeTar({{"palvenor", program, 0755}});
        const QString packageName = QStringLiteral("palvenor-") + offered + QStringLiteral(".tar");
        const QByteArray feed = feedWith({{offered, "Full", packageName, sha256Hex(package)}});
        test::LoopbackHttpServer server;
        server.serve(QStringLiteral("/releases.linux.json"), feed);
        server.serve(QStringLiteral("/releases.linux.json.sig"), key->signatureFile(QStringLiteral("dev"), feed));
        server.serve(QLatin1Char('/') + packageName, package);

        QProcess first;
        app.start(first, server.baseUrl());
        if (c.updatedExit != 0) {
            // The old version stays up and says why.
            EXPECT_TRUE(test::waitUntil([&] { return app.log().contains(c.why); }, 60000)) << app.log().toStdString();
            stop(first);
        } else {
            // It restarted into the new version, whose start ended before it completed.
            EXPECT_TRUE(test::waitUntil([&] { return first.state() == QProcess::NotRunning; }, 60000));
            EXPECT_EQ(app.file(app.record), QStringLiteral("--updated\n\n"));
            // One cut start is not a verdict: the launcher starts the version that ran before, which
            // starts the new one once more.
            QProcess second;
            app.start(second, server.baseUrl());
            EXPECT_TRUE(test::waitUntil([&] { return second.state() == QProcess::NotRunning; }, 60000));
            EXPECT_EQ(app.file(app.record), QStringLiteral("--updated\n\n\n"));
            // Cut again: the next launch takes it back.
            QProcess third;
            app.start(third, server.baseUrl());
            EXPECT_TRUE(test::waitUntil([&] { return app.log().contains(c.why); }, 60000)) << app.log().toStdString();
            stop(third);
        }
        EXPECT_EQ(app.current(), QFileInfo(app.root + QStringLiteral("/app-") + app.version).absoluteFilePath());
        EXPECT_EQ(app.versions(), QStringList{QStringLiteral("app-") + app.version});
        EXPECT_EQ(app.file(app.root + QStringLiteral("/refused-updates")), offered + QLatin1Char('\n'));
        const QString runsBefore = app.file(app.record);

        // From now on the launcher starts the old version, which completes its start and does not
        // download the same release again.
        const qsizetype downloads = server.requested().count(QLatin1Char('/') + packageName);
        QFile::remove(app.home.filePath(QStringLiteral("data/Palvenor/boot.marker")));
        QProcess later;
        app.start(later, server.baseUrl());
        EXPECT_TRUE(test::waitUntil([&] { return app.marker().startsWith(QStringLiteral("ok|")); }, 60000))
            << app.marker().toStdString();
        stop(later);
        EXPECT_EQ(server.requested().count(QLatin1Char('/') + packageName), downloads);
        EXPECT_EQ(app.file(app.record), runsBefore);
        EXPECT_EQ(app.versions(), QStringList{QStringLiteral("app-") + app.version});
    }
}

}  // namespace installer_hook_test
