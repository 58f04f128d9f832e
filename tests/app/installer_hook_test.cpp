#include "core/services/background_services.h"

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

// `cmake --install` lays out the folder the program updates itself in, and the installed program
// finds it from where it runs: its "--obsolete" run clears an older version with no install root
// given.
TEST(InstallerHook, InstallLaysOutTheUpdateRootTheInstalledProgramFinds) {
    QTemporaryDir home;
    const QString prefix = home.filePath(QStringLiteral("prefix"));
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
    EXPECT_TRUE(QFileInfo(root + QLatin1Char('/') + version + QStringLiteral("/palvenor")).isExecutable());
    EXPECT_TRUE(QFileInfo(root + QLatin1Char('/') + version + QStringLiteral("/libsiidte.so")).isFile());
    EXPECT_TRUE(QFileInfo(prefix + QStringLiteral("/share/icons/hicolor/scalable/apps/palvenor.svg")).isFile());
    QFile launcher(prefix + QStringLiteral("/bin/palvenor"));
    ASSERT_TRUE(launcher.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QFileInfo(launcher).isExecutable());
    EXPECT_TRUE(launcher.readAll().contains(QFile::encodeName(root + QStringLiteral("/current/palvenor"))));
    QFile entry(prefix + QStringLiteral("/share/applications/palvenor.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QByteArray desktop = entry.readAll();
    EXPECT_TRUE(desktop.contains("Exec=" + QFile::encodeName(prefix) + "/bin/palvenor\n"));
    EXPECT_TRUE(desktop.contains("Icon=palvenor\n"));

    // An older version left beside the current one goes at the new version's "--obsolete" run.
    QDir().mkpath(root + QStringLiteral("/app-0.0.1"));
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.remove(QStringLiteral("PALVENOR_INSTALL_ROOT"));
    program.setProcessEnvironment(env);
    program.start(launcher.fileName(), {QStringLiteral("--obsolete")});
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    EXPECT_FALSE(QDir(root + QStringLiteral("/app-0.0.1")).exists());
    EXPECT_TRUE(QDir(root + QLatin1Char('/') + version).exists());
}

}  // namespace installer_hook_test
