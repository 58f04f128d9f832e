#include "core/services/background_services.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
