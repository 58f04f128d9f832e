#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace private_files_test {
using namespace palvenor;

QString readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The real program, started under a permissive umask in a home folder an earlier start left open
// (its log, settings and saved documents readable by everyone): once its start has completed,
// nothing it made or kept there is open to another local user.
TEST(PrivateFiles, TheProgramLeavesNothingOpenToOtherUsersWhateverTheUmask) {
    QTemporaryDir home;
    const QString data = home.filePath(QStringLiteral("data"));
    const QString config = home.filePath(QStringLiteral("config"));
    const QString documents = home.filePath(QStringLiteral("Documents"));
    {
        const test::ScopedUmask permissive(0);
        // What a start under the old rules left.
        QDir().mkpath(data + QStringLiteral("/Palvenor/logs"));
        QDir().mkpath(config + QStringLiteral("/Palvenor"));
        QDir().mkpath(documents + QStringLiteral("/out/dte"));
        for (const QString& path : {data + QStringLiteral("/Palvenor/logs/kovira.log"),
                                    config + QStringLiteral("/Palvenor/palvenor.ini"),
                                    documents + QStringLiteral("/out/dte/boleta-1.xml")}) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("x\n");
        }
        ASSERT_FALSE(test::openToOtherUsers(home.path()).isEmpty());

        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), data);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("PALVENOR_INSTALL_ROOT"));
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(home.path());
        program.start(QStringLiteral(PALVENOR_PROGRAM), QStringList());
        const QString marker = data + QStringLiteral("/Palvenor/boot.marker");
        EXPECT_TRUE(test::waitUntil([&] { return readAll(marker).startsWith(QStringLiteral("ok|")); }, 60000))
            << readAll(marker).toStdString();
        program.kill();
        program.waitForFinished(10000);
    }
    ASSERT_TRUE(QFileInfo::exists(documents + QStringLiteral("/") + QStringLiteral("morvane_db.sqlite")));
    // A folder closed to others keeps what an earlier start left inside it out of their reach.
    QStringList open = test::openToOtherUsers(home.path());
    for (const QString& inside : {QStringLiteral("data/Palvenor/"), QStringLiteral("config/Palvenor/"),
                                  QStringLiteral("Documents/out/")}) {
        const QString folder = inside.chopped(1);
        const bool closed = !QFileInfo(home.filePath(folder)).permissions().testAnyFlags(
            QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
        EXPECT_TRUE(closed) << folder.toStdString();
        if (closed) open.removeIf([&](const QString& entry) { return entry.startsWith(inside); });
    }
    // The folders that lead to the program's own ("data", "Documents") are the person's own.
    open.removeIf([](const QString& entry) {
        return entry.startsWith(QStringLiteral("data ")) || entry.startsWith(QStringLiteral("config ")) ||
               entry.startsWith(QStringLiteral("Documents "));
    });
    EXPECT_EQ(open, QStringList());
}

}  // namespace private_files_test
