#include "app/single_instance.h"
#include "core/services/exec_hooks.h"

#include "support/test_env.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <unistd.h>

using namespace palvenor;
using palvenor::test::waitUntil;

namespace single_instance_test {

class SingleInstanceTest : public ::testing::Test {
protected:
    QString support() const { return root.filePath(QStringLiteral("support")); }
    QString database() const { return root.filePath(QStringLiteral("data/local.sqlite")); }
    QString runtime() const { return root.filePath(QStringLiteral("run")); }

    // Asks from another thread, as a second program would, while this thread serves.
    bool askFromAnotherThread(const SingleInstance& asker) {
        std::atomic<int> answer{-1};
        std::thread second([&] { answer = asker.askRunningToShow(2000) ? 1 : 0; });
        const bool answered = waitUntil([&] { return answer != -1; }, 5000);
        second.join();
        return answered && answer == 1;
    }

    QTemporaryDir root;
};

TEST_F(SingleInstanceTest, OnlyOneHolderPerDatabaseFile) {
    auto first = std::make_unique<SingleInstance>(database(), runtime());
    EXPECT_EQ(first->claim(), SingleInstance::Claim::Acquired);
    EXPECT_TRUE(QFile::exists(first->lockPath()));

    SingleInstance second(database(), runtime());
    EXPECT_EQ(second.claim(), SingleInstance::Claim::HeldElsewhere);
    EXPECT_FALSE(second.listen());  // only the holder listens

    // The same file reached through a linked folder or a roundabout path is the same database.
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("data")), root.filePath(QStringLiteral("linked"))));
    for (const QString& other : {root.filePath(QStringLiteral("linked/local.sqlite")),
                                 root.filePath(QStringLiteral("support/../data/./local.sqlite"))}) {
        SCOPED_TRACE(other.toStdString());
        SingleInstance same(other, runtime());
        EXPECT_EQ(same.claim(), SingleInstance::Claim::HeldElsewhere);
        EXPECT_EQ(same.serverName(), second.serverName());
    }

    // A hard link is the same file under another name, in another folder: the same database.
    ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("elsewhere"))));
    const QString hardLink = root.filePath(QStringLiteral("elsewhere/copia.sqlite"));
    ASSERT_EQ(::link(QFile::encodeName(database()).constData(), QFile::encodeName(hardLink).constData()), 0);
    {
        SingleInstance linked(hardLink, runtime());
        EXPECT_EQ(linked.claim(), SingleInstance::Claim::HeldElsewhere);
        EXPECT_EQ(linked.serverName(), second.serverName());
    }

    // Another file is another database, even in the same folder: its own holder.
    SingleInstance elsewhere(root.filePath(QStringLiteral("data/other.sqlite")), runtime());
    EXPECT_EQ(elsewhere.claim(), SingleInstance::Claim::Acquired);
    EXPECT_NE(elsewhere.serverName(), second.serverName());

    first.reset();  // the first program ends
    EXPECT_EQ(second.claim(), SingleInstance::Claim::Acquired);
}

TEST_F(SingleInstanceTest, ALaterStartAsksTheRunningOneToShowItsWindow) {
    SingleInstance running(database(), runtime());
    ASSERT_EQ(running.claim(), SingleInstance::Claim::Acquired);
    SingleInstance later(database(), runtime());

    // Nobody listens yet: the later start is told so at once.
    EXPECT_FALSE(later.askRunningToShow(500));

    // A socket file left by a program that died does not stop the holder from listening.
    {
        QDir().mkpath(runtime());
        QFile stale(running.serverName());
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(running.listen());
    int shown = 0;
    QObject::connect(&running, &SingleInstance::showRequested, [&] { ++shown; });
    EXPECT_TRUE(askFromAnotherThread(later));
    EXPECT_EQ(shown, 1);

    // Anything else on the socket is dropped without effect.
    QLocalSocket stranger;
    stranger.connectToServer(running.serverName());
    ASSERT_TRUE(stranger.waitForConnected(2000));
    stranger.write("quit\n");
    stranger.flush();
    EXPECT_TRUE(waitUntil([&] { return stranger.state() == QLocalSocket::UnconnectedState; }, 5000));
    EXPECT_EQ(shown, 1);

    // Every later start asks again.
    EXPECT_TRUE(askFromAnotherThread(later));
    EXPECT_EQ(shown, 2);
}

TEST_F(SingleInstanceTest, ALockFolderThatCannotBeMadeIsUnavailable) {
    QFile blocker(support());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a plain file where the folder should be
    blocker.close();
    SingleInstance instance(support() + QStringLiteral("/local.sqlite"), runtime());
    EXPECT_EQ(instance.claim(), SingleInstance::Claim::Unavailable);
}

// ---- the real program -------------------------------------------------------------------

class ProgramInstances : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(QDir().mkpath(runtime()));
        QFile::setPermissions(runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    void TearDown() override {
        for (QProcess* p : {&first, &third}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    QString runtime() const { return home.filePath(QStringLiteral("run")); }
    QString support() const { return home.filePath(QStringLiteral("data/Palvenor")); }
    QString database() const { return home.filePath(QStringLiteral("Documents/morvane_db.sqlite")); }
    QString logText() const {
        QFile log(support() + QStringLiteral("/logs/kovira.log"));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }
    void start(QProcess& program) {
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(PALVENOR_PROGRAM), QStringList{});
    }
    // Waits until the program started in `program` listens for later starts.
    bool listening(const QProcess& program) {
        return waitUntil(
            [&] {
                if (program.state() == QProcess::NotRunning) return true;
                QLocalSocket probe;
                probe.connectToServer(SingleInstance(database(), runtime()).serverName());
                return probe.waitForConnected(200);
            },
            30000) &&
               program.state() != QProcess::NotRunning;
    }
    // A start while the program runs: it ends at once with the second-start code.
    void expectSecondStartEnds(const char* trace) {
        SCOPED_TRACE(trace);
        QProcess second;
        start(second);
        ASSERT_TRUE(second.waitForFinished(20000));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), kAlreadyRunningExitCode);
        EXPECT_TRUE(QString::fromUtf8(second.readAllStandardError()).contains(QStringLiteral("ya está abierto")));
    }

    QTemporaryDir home;
    QProcessEnvironment env;
    QProcess first;
    QProcess third;
};

TEST_F(ProgramInstances, ASecondStartBringsTheRunningWindowForwardAndEnds) {
    start(first);
    ASSERT_TRUE(listening(first)) << first.readAllStandardError().toStdString();

    expectSecondStartEnds("second start");
    EXPECT_TRUE(waitUntil([&] { return logText().contains(QStringLiteral("otro inicio pidió la ventana")); }))
        << logText().toStdString();
    // The second start wrote nothing of its own: one start-up in the log.
    EXPECT_EQ(logText().count(QStringLiteral("main(args:")), 1);

    // The program dies without cleaning up: its lock is taken over by the next start.
    first.kill();
    ASSERT_TRUE(first.waitForFinished(5000));
    start(third);
    ASSERT_TRUE(listening(third)) << third.readAllStandardError().toStdString();
    EXPECT_TRUE(waitUntil([&] { return logText().count(QStringLiteral("main(args:")) == 2; }));
}

TEST_F(ProgramInstances, WhenTheRunningProgramDoesNotAnswerTheSecondStartSaysSoAndEnds) {
    // Something that holds the lock but does not listen (a program still starting or hung).
    SingleInstance held(database(), runtime());
    ASSERT_EQ(held.claim(), SingleInstance::Claim::Acquired);

    expectSecondStartEnds("unanswered");
    // It left the holder's files alone.
    EXPECT_FALSE(QFile::exists(support() + QStringLiteral("/boot.marker")));
    EXPECT_TRUE(logText().isEmpty());
}

// Another user's home whose documents folder holds a hard link to the running program's database
// (a second path to the same file): the start ends instead of opening the file a second time, and
// the file's own program brings its window forward.
TEST_F(ProgramInstances, AHardLinkToTheDatabaseIsStillASecondStart) {
    start(first);
    ASSERT_TRUE(listening(first)) << first.readAllStandardError().toStdString();

    QTemporaryDir otherHome;
    ASSERT_TRUE(QDir().mkpath(otherHome.filePath(QStringLiteral("Documents"))));
    const QString linked = otherHome.filePath(QStringLiteral("Documents/morvane_db.sqlite"));
    ASSERT_EQ(::link(QFile::encodeName(database()).constData(), QFile::encodeName(linked).constData()), 0);
    env.insert(QStringLiteral("HOME"), otherHome.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), otherHome.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), otherHome.filePath(QStringLiteral("config")));
    expectSecondStartEnds("hard link");
    EXPECT_TRUE(waitUntil([&] { return logText().contains(QStringLiteral("otro inicio pidió la ventana")); }))
        << logText().toStdString();
    EXPECT_FALSE(QFile::exists(otherHome.filePath(QStringLiteral("data/Palvenor/boot.marker"))));
    EXPECT_FALSE(QFile::exists(linked + QStringLiteral("-wal")));
}

// Two starts with their own data folders under one home share the database in its documents
// folder: the second one ends instead of opening the file the first one writes.
TEST_F(ProgramInstances, AnotherDataFolderOnTheSameDatabaseIsStillASecondStart) {
    start(first);
    ASSERT_TRUE(listening(first)) << first.readAllStandardError().toStdString();

    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("other-data")));
    expectSecondStartEnds("other data folder");
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("other-data/Palvenor/boot.marker"))));
}

// An update's exec hands the lock to the program it starts instead of letting it go: a launcher
// start at that moment meets a held lock and ends, and the new program keeps the lock it was handed
// once the old one's descriptor is gone.
TEST_F(ProgramInstances, AnUpdateHandsTheLockToTheNewProgramAndNeverLetsItGo) {
    {
        SingleInstance held(database(), runtime());
        ASSERT_EQ(held.claim(), SingleInstance::Claim::Acquired);
        runBeforeExecHooks();  // the moment of the exec
        const QByteArray handed = qgetenv(kHandedLockVariable);
        ASSERT_FALSE(handed.isEmpty());
        expectSecondStartEnds("a launcher start during the exec");
        // The program the update started (it inherits the descriptor and the variable).
        env.insert(QString::fromLatin1(kHandedLockVariable), QString::fromLatin1(handed));
        start(first);
        env.remove(QString::fromLatin1(kHandedLockVariable));
        runAfterFailedExecHooks();  // this test goes on; the variable goes with it
        EXPECT_TRUE(qgetenv(kHandedLockVariable).isEmpty());
    }
    ASSERT_TRUE(listening(first)) << first.readAllStandardError().toStdString();
    expectSecondStartEnds("after the hand-over");
    // Only the new program started: the launcher starts wrote nothing.
    EXPECT_TRUE(waitUntil([&] { return logText().count(QStringLiteral("main(args:")) == 1; })) << logText().toStdString();
}

// A running program that does not answer is named a stalled start only when its boot marker has
// stood before "ok" for the bound: the later start says so (with a screen it offers to end it),
// and otherwise only that the program is open. The holder is known from the system's lock table.
TEST_F(ProgramInstances, AStartThatDoesNotAnswerAndHasStalledIsNamedAsSuch) {
    SingleInstance held(database(), runtime());
    ASSERT_EQ(held.claim(), SingleInstance::Claim::Acquired);
    EXPECT_EQ(held.holderPid(), std::optional<qint64>(::getpid()));
    EXPECT_EQ(SingleInstance(database(), runtime()).holderPid(), std::optional<qint64>(::getpid()));
    struct Case {
        const char* name;
        QByteArray marker;
        int secondsAgo;
        QString said;
    };
    const Case cases[] = {
        {"stalled in the window phase", "window|2026-01-02T03:04:05.678", 200,
         QStringLiteral("no termina de abrir: no muestra su ventana y no avanza desde hace ")},
        {"still moving", "window|2026-01-02T03:04:05.678", 5, QStringLiteral("ya está abierto en este equipo.")},
        {"started completely", "ok|2026-01-02T03:04:05.678", 200, QStringLiteral("ya está abierto en este equipo.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir().mkpath(support());
        const QString markerPath = support() + QStringLiteral("/boot.marker");
        {
            QFile marker(markerPath);
            ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
            marker.write(c.marker);
            ASSERT_TRUE(marker.flush());
            ASSERT_TRUE(marker.setFileTime(QDateTime::currentDateTime().addSecs(-c.secondsAgo), QFileDevice::FileModificationTime));
        }
        QProcess second;
        start(second);
        ASSERT_TRUE(second.waitForFinished(20000));
        EXPECT_EQ(second.exitCode(), kAlreadyRunningExitCode);
        const QString said = QString::fromUtf8(second.readAllStandardError());
        EXPECT_TRUE(said.contains(c.said)) << said.toStdString();
        if (c.secondsAgo > kStalledStartSeconds && c.marker.startsWith("window")) {
            EXPECT_TRUE(said.contains(QStringLiteral("(última fase: window)"))) << said.toStdString();
        }
    }
}

}  // namespace
