#include "core/services/background_services.h"

#include <QDir>
#include <QFile>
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
// never reaches the window phase.
TEST(InstallerHook, TheProgramEndsBeforeTheWindow) {
    QTemporaryDir home;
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

    QFile marker(home.filePath(QStringLiteral("data/Palvenor/boot.marker")));
    ASSERT_TRUE(marker.open(QIODevice::ReadOnly)) << marker.fileName().toStdString();
    EXPECT_TRUE(marker.readAll().startsWith("updater_bootstrap|"));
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

}  // namespace installer_hook_test
