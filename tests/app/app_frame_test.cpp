#include "app/app_frame.h"
#include "app/database_problem_page.h"
#include "core/widgets/app_shell/shell_host.h"
#include "app/morvane_app.h"
#include "app_fixture.h"
#include "core/router/app_router.h"
#include "core/theme/material_icons.h"
#include "core/theme/theme_provider.h"
#include "core/widgets/app_footer.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/window_title_bar.h"
#include "database/database_provider.h"
#include "database/tables/cities_table.h"
#include "mouse.h"
#include "support/view_test_kit.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QToolButton>

#include <sqlite3.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>

using namespace palvenor;
using namespace palvenor::test;

namespace app_frame_test {

// Pages leave with deleteLater, which a nested processEvents does not run by itself.
bool gone(const QPointer<QWidget>& w) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return w.isNull();
}

class AppFrameTest : public ::testing::Test {
protected:
    void signInRegistered(QStringList modules = {}) {
        ASSERT_TRUE(fx.loaded());
        DeviceInfoEntity device;
        device.id = QStringLiteral("d1");
        device.name = QStringLiteral("Caja 1");
        run(fx.device().save(device));
        run(fx.session().save(AppFixture::makeSession(QStringLiteral("o1"), QStringLiteral("t1"), modules)));
    }

    AppFixture fx;
};

TEST_F(AppFrameTest, UpdateScreenStandsInForThePageUntilTheCheckPassesThrough) {
    MorvaneApp app(fx.c);
    std::unique_ptr<AppFrame> frame(app.buildFrame(nullptr));
    frame->resize(1000, 700);
    frame->show();
    EXPECT_TRUE(frame->titleBar()->isVisible());
    EXPECT_FALSE(frame->updateGate()->showingChild());
    EXPECT_FALSE(frame->pageArea()->isVisible());

    fx.update->setState(StartupUpdatePassthrough{});
    EXPECT_TRUE(frame->updateGate()->showingChild());
    EXPECT_EQ(frame->updateGate()->updateNotice(), nullptr);
    EXPECT_TRUE(frame->pageArea()->isVisible());
    // "/login" until the sign-in page exists: its name and the footer, once the session and the
    // record are read.
    ASSERT_TRUE(waitUntil([&] {
        return frame->pageArea()->currentPage() &&
               frame->pageArea()->currentPage()->objectName() == QStringLiteral("loginPlaceholder");
    }));
    EXPECT_NE(frame->pageArea()->currentPage()->findChild<AppFooter*>(), nullptr);
}

// An update installed and taken back at start-up is said to the person, once, over the page
// that opens; a pass-through without a notice says nothing.
TEST_F(AppFrameTest, AnUpdateTakenBackIsSaidOverThePageThatOpens) {
    loadMaterialIconsFont();
    MorvaneApp app(fx.c);
    std::unique_ptr<AppFrame> frame(app.buildFrame(nullptr));
    frame->resize(1366, 768);
    frame->show();
    const QString notice = QStringLiteral(
        "No se aplicó la actualización a la versión 2.0.0: la nueva versión no pudo prepararse en este equipo "
        "(terminó con código 3). Sigues con la versión 1.0.0; esa versión no se volverá a instalar hasta que se "
        "publique una más nueva.");
    fx.update->setState(StartupUpdatePassthrough{QStringLiteral("la versión 2.0.0 no pudo prepararse"), notice});
    ASSERT_TRUE(frame->updateGate()->showingChild());
    SnackBar* bar = frame->updateGate()->updateNotice();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(waitUntil([&] { return bar->isVisible(); }));
    EXPECT_EQ(bar->message(), notice);
    EXPECT_TRUE(bar->isError());
    saveThemedScreenshots(frame.get(), QStringLiteral("app_frame_update_taken_back"), 400);
}

// A file SQLite can open but with a page overwritten in the middle of a table.
void writeDamagedPages(const QString& path) {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h,
                           "PRAGMA page_size = 4096; CREATE TABLE t(a TEXT);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
                           " INSERT INTO t SELECT printf('%0200d', i) FROM n;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(h);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(4096 * 5 + 8));
    f.write(QByteArray(600, '\x7f'));
}

void writeNewerVersion(const QString& path) {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h, "CREATE TABLE later(a); PRAGMA user_version = 999;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(h);
}

void writeNotADatabase(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("esto no es una base de datos").repeated(200));
}

// A file the program made itself, complete and closed: usable but for what the case does to it.
void writeOwnFile(const QString& path) {
    AppDatabase db(path);
    run(db.query(QStringLiteral("SELECT 1")));
    db.close();
}

// Overwrites a page in the middle of a table that opening the program's own file never reads: only
// the check of every page finds it.
void damagePagesNoOpeningReads(const QString& path) {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h,
                           "CREATE TABLE filler(a TEXT);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
                           " INSERT INTO filler SELECT printf('%0200d', i) FROM n;"
                           "PRAGMA wal_checkpoint(TRUNCATE);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(h, "PRAGMA page_size", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    const qint64 pageSize = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(h);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_GT(f.size(), pageSize * 40);
    ASSERT_TRUE(f.seek(f.size() - pageSize * 20 + 8));
    f.write(QByteArray(600, '\x7f'));
}

// The program's own file, already at its version, with such a page.
void writeOwnFileWithDamagedPages(const QString& path) {
    writeOwnFile(path);
    damagePagesNoOpeningReads(path);
}

// Root writes through any file mode: while this lives, the calling thread and the threads it
// starts (the database's workers) are held to the modes as anyone else is.
class FileModesHeld {
public:
    FileModesHeld() {
        if (::geteuid() != 0) return;
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (::syscall(SYS_capget, &header, m_saved) != 0) return;
        __user_cap_data_struct dropped[2] = {m_saved[0], m_saved[1]};
        dropped[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        m_dropped = ::syscall(SYS_capset, &header, dropped) == 0;
    }
    ~FileModesHeld() {
        if (!m_dropped) return;
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        ::syscall(SYS_capset, &header, m_saved);
    }
    FileModesHeld(const FileModesHeld&) = delete;
    FileModesHeld& operator=(const FileModesHeld&) = delete;

private:
    __user_cap_data_struct m_saved[2]{};
    bool m_dropped = false;
};

// What a case leaves standing while the program starts: a lock of another program, file modes.
using Holder = std::shared_ptr<void>;

Holder nothingHeld(const QString&) { return {}; }

Holder readOnlyFile(const QString& path) {
    writeOwnFile(path);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    auto modes = std::make_shared<FileModesHeld>();
    return Holder(modes.get(), [modes, path](void*) {
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    });
}

Holder readOnlyFolder(const QString& path) {
    writeOwnFile(path);
    const QString folder = QFileInfo(path).absolutePath();
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    auto modes = std::make_shared<FileModesHeld>();
    return Holder(modes.get(), [modes, folder](void*) {
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    });
}

// Another program with the file open in the middle of a write, in the given journal mode.
Holder heldForWriting(const QString& path, const char* journalMode) {
    writeOwnFile(path);
    sqlite3* h = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &h) != SQLITE_OK) return {};
    const QByteArray mode = QByteArrayLiteral("PRAGMA journal_mode = ") + journalMode;
    sqlite3_exec(h, mode.constData(), nullptr, nullptr, nullptr);
    if (sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(h);
        return {};
    }
    return Holder(h, [](void* p) {
        auto* held = static_cast<sqlite3*>(p);
        sqlite3_exec(held, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(held);
    });
}

Holder heldInWal(const QString& path) { return heldForWriting(path, "WAL"); }
Holder heldInRollbackJournal(const QString& path) { return heldForWriting(path, "DELETE"); }

// Where the terminal's database file goes in the test's folder (the folder made, the file not);
// empty when the folder cannot be made.
QString localFileIn(const AppFixture& fx) {
    const QString folder = fx.root.file(QStringLiteral("data"));
    return QDir().mkpath(folder) ? QDir(folder).filePath(QStringLiteral("local.sqlite")) : QString();
}

// The record of a terminal registered on an earlier run.
DeviceInfoEntity registeredTerminal() {
    DeviceInfoEntity record;
    record.id = QStringLiteral("dev-7");
    record.storeId = QStringLiteral("s1");
    record.name = QStringLiteral("Caja 1");
    record.certFingerprint = QStringLiteral("fp-7");
    record.createdAt = QStringLiteral("2026-05-01T12:00:00Z");
    return record;
}

Holder made(void (*make)(const QString&), const QString& path) {
    make(path);
    return {};
}

// A local file that cannot be used stops the start-up on a page that says why and where it is:
// no registration, sign-in or sync is offered or started, and the file stays as it was.
TEST(AppFrameDatabase, AnUnusableFileSaysWhyAndWhereAndIsLeftAlone) {
    const QString notWritable =
        QStringLiteral("el archivo o su carpeta no se pueden escribir (solo lectura). Revisa sus permisos.");
    const QString held = QStringLiteral(
        "otro programa la tiene abierta y no deja escribir en ella. Cierra ese programa y vuelve a abrir este.");
    struct Case {
        const char* name;
        std::function<Holder(const QString&)> make;
        QString reason;
    } cases[] = {
        {"damaged pages", [](const QString& p) { return made(writeDamagedPages, p); },
         QStringLiteral("el archivo está dañado.")},
        {"damaged pages in a file at this version", [](const QString& p) { return made(writeOwnFileWithDamagedPages, p); },
         QStringLiteral("el archivo está dañado.")},
        {"not a database", [](const QString& p) { return made(writeNotADatabase, p); },
         QStringLiteral("el archivo está dañado.")},
        {"newer version", [](const QString& p) { return made(writeNewerVersion, p); },
         QStringLiteral("la creó una versión más nueva del programa. Instala esa versión para seguir usándola.")},
        {"read-only file", readOnlyFile, notWritable},
        {"read-only folder", readOnlyFolder, notWritable},
        {"held by another program (WAL)", heldInWal, held},
        {"held by another program (rollback journal)", heldInRollbackJournal, held},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        AppFixture fx;
        const QString file = localFileIn(fx);
        ASSERT_FALSE(file.isEmpty());
        Holder holder = k.make(file);
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_TRUE(QFile::exists(file));
        const QByteArray before = [&] {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        fx.c.overrideWith(appDatabaseProvider, [file](Container&) { return std::make_shared<AppDatabase>(file); });
        // Signed in before: a start that read the file as empty would offer to register the terminal.
        run(fx.session().save(AppFixture::makeSession(QStringLiteral("o1"), QStringLiteral("t1"))));
        {
            MorvaneApp app(fx.c);
            std::unique_ptr<AppFrame> frame(app.buildFrame(nullptr));
            frame->resize(1000, 700);
            frame->show();
            fx.update->setState(StartupUpdatePassthrough{});
            ASSERT_TRUE(waitUntil([&] { return frame->updateGate()->databaseProblemPage() != nullptr; }));
            DatabaseProblemPage* page = frame->updateGate()->databaseProblemPage();
            EXPECT_TRUE(page->isVisible());
            EXPECT_FALSE(frame->pageArea()->isVisible());
            EXPECT_EQ(page->messageText(), QStringLiteral("La base de datos local no se puede abrir: ") + k.reason);
            EXPECT_EQ(page->pathText(), QStringLiteral("Archivo: ") + QDir::toNativeSeparators(file));
            waitUntil([] { return false; }, 200);
            EXPECT_NE(app.router().currentLocation(), QStringLiteral("/device-setup"));
            EXPECT_TRUE(fx.log->filter(QStringLiteral("start"), Qt::CaseInsensitive).isEmpty()) << fx.log->join(' ').toStdString();
            if (std::string(k.name) == "damaged pages") saveThemedScreenshots(frame.get(), QStringLiteral("database_unusable"));
        }
        fx.c.read(appDatabaseProvider).close();
        holder.reset();  // the other program ends, the modes come back
        QFile after(file);
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        EXPECT_TRUE(after.readAll() == before) << "the file was written";
        EXPECT_EQ(QFileInfo(file + QStringLiteral("-wal")).size(), 0);
        EXPECT_FALSE(QFile::exists(file + QStringLiteral("-journal")));
        const std::string name = k.name;
        if (name.starts_with("read-only")) {
            // The refusal made nothing beside the file that would refuse the next start once the
            // file is writable again, as the page asks.
            EXPECT_FALSE(QFile::exists(file + QStringLiteral("-wal")));
            EXPECT_FALSE(QFile::exists(file + QStringLiteral("-shm")));
        }
        if (name.starts_with("read-only") || name.starts_with("held")) {
            AppDatabase again(file);
            EXPECT_NO_THROW(run(again.count(citiesTable())));
        }
    }
}

// A file refused as read-only by an earlier program left its write-ahead log and shared memory
// read-only beside it: once the file is writable again, as the page asks, it opens.
TEST(AppFrameDatabase, CompanionsLeftReadOnlyByAnEarlierRefusalDoNotRefuseTheFixedFile) {
    AppFixture fx;
    const QString file = localFileIn(fx);
    ASSERT_FALSE(file.isEmpty());
    writeOwnFile(file);
    for (const char* suffix : {"-wal", "-shm"}) {
        QFile companion(file + QLatin1String(suffix));
        ASSERT_TRUE(companion.open(QIODevice::WriteOnly));
        companion.close();
        QFile::setPermissions(companion.fileName(), QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    }
    FileModesHeld modes;
    AppDatabase db(file);
    EXPECT_NO_THROW(run(db.count(citiesTable())));
    EXPECT_NO_THROW(run(db.execute(QStringLiteral("INSERT INTO cities (code, name, sort_order) VALUES ('x', 'X', 1)"))));
}

// A missing or empty database file on a terminal this user registered is a database that lost what
// it held (sales, shifts, folio positions): the start stops on the page with the reason and creates
// nothing, instead of making a new, empty terminal of it. A first start, with no file and nothing
// registered, makes its database; so does an empty file nobody registered a terminal with.
TEST(AppFrameDatabase, ALostFileOfARegisteredTerminalStopsOnThePageAFirstStartMakesItsDatabase) {
    struct Case {
        const char* name;
        bool emptyFile;  // an empty file (the program's lock makes a missing one so), else none
        bool registered;
        bool stops;
    } cases[] = {
        {"empty file, registered terminal", true, true, true},
        {"no file, registered terminal", false, true, true},
        {"no file, nothing registered", false, false, false},
        {"empty file, nothing registered", true, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        AppFixture fx;
        const QString file = localFileIn(fx);
        ASSERT_FALSE(file.isEmpty());
        if (k.emptyFile) {
            QFile empty(file);
            ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
        }
        if (k.registered) {
            fx.c.read(preferencesProvider).setString(QStringLiteral("device_info_backup"),
                                                     QString::fromUtf8(registeredTerminal().toJson()));
        }
        fx.c.overrideWith(appDatabaseProvider, [file](Container& c) { return makeAppDatabase(c, file); });
        run(fx.session().save(AppFixture::makeSession(QStringLiteral("o1"), QStringLiteral("t1"))));
        {
            MorvaneApp app(fx.c);
            std::unique_ptr<AppFrame> frame(app.buildFrame(nullptr));
            frame->resize(1000, 700);
            frame->show();
            fx.update->setState(StartupUpdatePassthrough{});
            DatabaseHealth& health = fx.c.read(databaseHealthProvider);
            ASSERT_TRUE(waitUntil([&] {
                return health.status() == DatabaseHealth::Status::usable || health.status() == DatabaseHealth::Status::unusable;
            }));
            if (k.stops) {
                ASSERT_TRUE(waitUntil([&] { return frame->updateGate()->databaseProblemPage() != nullptr; }));
                DatabaseProblemPage* page = frame->updateGate()->databaseProblemPage();
                EXPECT_TRUE(page->isVisible());
                EXPECT_FALSE(frame->pageArea()->isVisible());
                EXPECT_EQ(page->messageText(),
                          QStringLiteral("La base de datos local no se puede abrir: el archivo no está o está vacío, "
                                         "pero este equipo ya está registrado como terminal: las ventas, cajas y "
                                         "folios que guardaba no están en él. Vuelve a ponerlo desde un respaldo, o "
                                         "pide a soporte dar de baja este terminal y regístralo como uno nuevo."));
                waitUntil([] { return false; }, 200);
                EXPECT_NE(app.router().currentLocation(), QStringLiteral("/device-setup"));
                EXPECT_FALSE(fx.device().device().has_value());
                if (k.emptyFile) saveThemedScreenshots(frame.get(), QStringLiteral("database_empty_registered"));
            } else {
                EXPECT_EQ(health.status(), DatabaseHealth::Status::usable) << health.reason().toStdString();
                EXPECT_EQ(frame->updateGate()->databaseProblemPage(), nullptr);
            }
        }
        fx.c.read(appDatabaseProvider).close();
        if (k.stops) {
            EXPECT_EQ(QFile::exists(file), k.emptyFile) << "a file was made";
            EXPECT_EQ(QFileInfo(file).size(), 0) << "the file was written";
            EXPECT_FALSE(QFile::exists(file + QStringLiteral("-wal")));
        } else {
            EXPECT_GT(QFileInfo(file).size(), 0);
        }
    }
}

// An earlier run of the program over `file`: it made the file and, when asked, registered the
// terminal and signed in.
void earlierRun(AppFixture& fx, const QString& file, bool registered, bool signedIn) {
    Container before;
    fx.useStores(before);
    before.overrideWith(appDatabaseProvider, [file](Container& c) { return makeAppDatabase(c, file); });
    run(before.read(appDatabaseProvider).query(QStringLiteral("SELECT 1")));
    if (registered) run(before.read(deviceInfoProvider).save(registeredTerminal()));
    if (signedIn) run(before.read(sessionProvider).save(AppFixture::makeSession(QStringLiteral("o1"), QStringLiteral("t1"))));
    before.read(appDatabaseProvider).close();
}

// The program holds the check of every page until its first window is usable: the start-up goes on
// over the opened file meanwhile, nothing is synced, and the check's outcome follows its release.
// A terminal not registered yet waits for that check to register: the hold ends at once for it.
TEST(AppFrameDatabase, AHeldPageCheckRunsOnItsReleaseOrWhenTheTerminalWaitsForIt) {
    struct Case {
        const char* name;
        bool registered;
    } cases[] = {{"registered terminal", true}, {"terminal not registered", false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        AppFixture fx;
        const QString file = localFileIn(fx);
        ASSERT_FALSE(file.isEmpty());
        earlierRun(fx, file, k.registered, false);
        damagePagesNoOpeningReads(file);
        if (::testing::Test::HasFatalFailure()) return;
        fx.c.overrideWith(appDatabaseProvider, [file](Container& c) { return makeAppDatabase(c, file); });
        run(fx.session().save(AppFixture::makeSession(QStringLiteral("o1"), QStringLiteral("t1"))));
        DatabaseHealth& health = fx.c.read(databaseHealthProvider);
        health.holdPageCheck();
        {
            MorvaneApp app(fx.c);
            std::unique_ptr<AppFrame> frame(app.buildFrame(nullptr));
            frame->resize(1000, 700);
            frame->show();
            fx.update->setState(StartupUpdatePassthrough{});
            ASSERT_TRUE(waitUntil([&] { return fx.device().state().hasValue(); }));
            EXPECT_EQ(fx.device().device().has_value(), k.registered);
            if (k.registered) {
                // The page a person works on opens over the file while its pages wait.
                ASSERT_TRUE(waitUntil([&] { return app.router().currentLocation() == QStringLiteral("/home"); }))
                    << app.router().currentLocation().toStdString();
                waitUntil([] { return false; }, 300);
                EXPECT_EQ(health.status(), DatabaseHealth::Status::checking);
                EXPECT_TRUE(health.pageCheckHeld());
                EXPECT_EQ(frame->updateGate()->databaseProblemPage(), nullptr);
                EXPECT_TRUE(fx.log->filter(QStringLiteral("start"), Qt::CaseInsensitive).isEmpty())
                    << fx.log->join(' ').toStdString();
                health.releasePageCheck();  // as the first usable window does
            }
            ASSERT_TRUE(waitUntil([&] { return frame->updateGate()->databaseProblemPage() != nullptr; }));
            EXPECT_FALSE(health.pageCheckHeld());
            EXPECT_EQ(frame->updateGate()->databaseProblemPage()->messageText(),
                      QStringLiteral("La base de datos local no se puede abrir: el archivo está dañado."));
            EXPECT_NE(app.router().currentLocation(), QStringLiteral("/device-setup"));
            EXPECT_TRUE(fx.log->filter(QStringLiteral("start"), Qt::CaseInsensitive).isEmpty()) << fx.log->join(' ').toStdString();
        }
        fx.c.read(appDatabaseProvider).close();
    }
}

// A start shows a plain page until the stored session and the terminal's record are read, then the
// page they lead to: a terminal signed in never has the sign-in page built (and thrown away) on the
// way home, and one signed out still gets it. A later read leaves the shown page alone.
TEST(AppFrameStart, ThePageWaitsForTheSessionAndTheRecordAtStartOnly) {
    struct Case {
        const char* name;
        bool signedIn;
        const char* location;
        int loginBuilds;
        int homeBuilds;
    } cases[] = {{"signed in", true, "/home", 0, 1}, {"signed out", false, "/login", 1, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        AppFixture fx;
        const QString file = localFileIn(fx);
        ASSERT_FALSE(file.isEmpty());
        earlierRun(fx, file, true, k.signedIn);
        fx.c.overrideWith(appDatabaseProvider, [file](Container& c) { return makeAppDatabase(c, file); });
        fx.update->setState(StartupUpdatePassthrough{});
        {
            MorvaneApp app(fx.c);
            int loginBuilds = 0;
            int homeBuilds = 0;
            RouteTable& routes = app.router().routes();
            routes.setPage(QStringLiteral("/login"), [&loginBuilds](const RouteMatch&) -> QWidget* {
                ++loginBuilds;
                return new QLabel(QStringLiteral("sign-in"));
            });
            routes.setPage(QStringLiteral("/home"), [&homeBuilds](const RouteMatch&) -> QWidget* {
                ++homeBuilds;
                return new QLabel(QStringLiteral("home"));
            });
            std::unique_ptr<AppFrame> frame(app.buildFrame(nullptr));
            frame->resize(1000, 700);
            frame->show();
            ASSERT_TRUE(fx.session().state().isLoading());
            EXPECT_TRUE(frame->pageArea()->waitingForInputs());
            EXPECT_EQ(loginBuilds, 0);
            ASSERT_TRUE(waitUntil([&] {
                auto* label = qobject_cast<QLabel*>(frame->pageArea()->currentPage());
                return label && app.router().currentLocation() == QLatin1String(k.location) &&
                       label->text() == (k.signedIn ? QStringLiteral("home") : QStringLiteral("sign-in"));
            })) << app.router().currentLocation().toStdString();
            EXPECT_FALSE(frame->pageArea()->waitingForInputs());
            EXPECT_EQ(loginBuilds, k.loginBuilds);
            EXPECT_EQ(homeBuilds, k.homeBuilds);

            // The record read again (as after a failed read) keeps the page a person may be typing on.
            QPointer<QWidget> shown = frame->pageArea()->currentPage();
            app.router().setDeviceRecord(DeviceRecordStatus::Loading);
            EXPECT_FALSE(frame->pageArea()->waitingForInputs());
            app.router().setDeviceRecord(DeviceRecordStatus::Registered);
            EXPECT_EQ(frame->pageArea()->currentPage(), shown.data());
            EXPECT_EQ(loginBuilds, k.loginBuilds);
        }
        fx.c.read(appDatabaseProvider).close();
    }
}

TEST_F(AppFrameTest, PagesFollowTheRouterAndFadingRoutesFade) {
    MorvaneApp app(fx.c);
    fx.update->setState(StartupUpdatePassthrough{});
    std::unique_ptr<AppFrame> frame(app.buildFrame(nullptr));
    frame->resize(1000, 700);
    frame->show();
    EXPECT_FALSE(frame->titleBar()->actionsWidget()->isVisible());

    signInRegistered();
    EXPECT_EQ(frame->pageArea()->currentLocation(), QStringLiteral("/home"));
    EXPECT_TRUE(frame->titleBar()->actionsWidget()->isVisible());
    QPointer<QWidget> home = frame->pageArea()->currentPage();
    EXPECT_EQ(home->graphicsEffect(), nullptr);  // "/home" does not fade

    AppRouter& router = fx.c.read(routerProvider);
    router.go(QStringLiteral("/catalog"));
    QPointer<QWidget> catalog = frame->pageArea()->currentPage();
    ASSERT_NE(catalog, home);
    EXPECT_NE(qobject_cast<QGraphicsOpacityEffect*>(catalog->graphicsEffect()), nullptr);
    EXPECT_EQ(catalog->geometry(), frame->pageArea()->rect());
    ASSERT_TRUE(waitUntil([&] { return gone(home); }));  // the page left is gone
    ASSERT_TRUE(waitUntil([&] { return catalog->graphicsEffect() == nullptr; }, 2000));

    // Between sections of one module the shell stays and only the section page fades in.
    auto* host = qobject_cast<ShellHost*>(catalog.data());
    ASSERT_NE(host, nullptr);
    QPointer<QWidget> productsPage = host->currentPage();
    router.go(QStringLiteral("/catalog/services"));
    EXPECT_EQ(frame->pageArea()->currentPage(), catalog.data());
    QPointer<QWidget> servicesPage = host->currentPage();
    ASSERT_TRUE(servicesPage);
    EXPECT_NE(servicesPage, productsPage);
    EXPECT_NE(qobject_cast<QGraphicsOpacityEffect*>(servicesPage->graphicsEffect()), nullptr);
    ASSERT_TRUE(waitUntil([&] { return gone(productsPage); }, 2000));
    ASSERT_TRUE(waitUntil([&] { return servicesPage->graphicsEffect() == nullptr; }, 2000));

    // Signing out leads back to the sign-in page and hides the signed-in controls.
    run(fx.session().clear());
    EXPECT_EQ(frame->pageArea()->currentLocation(), QStringLiteral("/login"));
    EXPECT_FALSE(frame->titleBar()->actionsWidget()->isVisible());
}

TEST_F(AppFrameTest, NotificationBellOpensTheDrawerATapOutsideClosesIt) {
    MorvaneApp app(fx.c);
    fx.update->setState(StartupUpdatePassthrough{});
    std::unique_ptr<AppFrame> frame(app.buildFrame(nullptr));
    frame->resize(1000, 700);
    frame->show();
    signInRegistered();
    EXPECT_FALSE(frame->isEndDrawerOpen());

    click(frame->titleBar()->notificationButton());
    EXPECT_TRUE(frame->isEndDrawerOpen());
    EXPECT_EQ(frame->endDrawer()->geometry(), QRect(1000 - AppFrame::kDrawerWidth, 0, AppFrame::kDrawerWidth, 700));
    click(frame->titleBar()->notificationButton());  // already open: stays open
    EXPECT_TRUE(frame->isEndDrawerOpen());

    QWidget* scrim = frame->findChild<QWidget*>(QStringLiteral("drawerScrim"));
    ASSERT_NE(scrim, nullptr);
    click(scrim, QPoint(50, 300));
    EXPECT_FALSE(frame->isEndDrawerOpen());
}

TEST_F(AppFrameTest, OverlayShowsOnlyWhileItHoldsAPopup) {
    MorvaneApp app(fx.c);
    std::unique_ptr<AppFrame> frame(app.buildFrame(nullptr));
    frame->resize(800, 600);
    frame->show();
    EXPECT_FALSE(frame->overlay()->isVisible());
    auto* popup = new QLabel(QStringLiteral("x"));
    frame->overlay()->showPopup(popup, QPoint(10, 10));
    EXPECT_TRUE(frame->overlay()->isVisible());
    EXPECT_EQ(frame->overlay()->geometry(), frame->rect());
    delete popup;
    EXPECT_FALSE(frame->overlay()->isVisible());
}

// Screenshots of the framed window, signed in on the home page and signed out on the sign-in
// page, in both themes: build/<preset>/tests/artifacts/.
TEST_F(AppFrameTest, ScreenshotsInBothThemes) {
    loadMaterialIconsFont();
    auto& qapp = *static_cast<QApplication*>(QCoreApplication::instance());
    ThemeModeNotifier& modes = fx.c.read(themeModeProvider);
    MorvaneApp app(fx.c);
    fx.update->setState(StartupUpdatePassthrough{});
    std::unique_ptr<AppFrame> frame(app.buildFrame(nullptr));
    ThemeApplier theme(qapp, modes);  // after the frame, as the program does
    frame->setThemeApplier(&theme);
    frame->resize(1280, 800);
    frame->show();
    ASSERT_TRUE(fx.loaded());
    ASSERT_TRUE(waitUntil([&] { return !frame->themeFading(); }));

    QDir().mkpath(QStringLiteral("artifacts"));
    auto shoot = [&](const QString& name) {
        spin(400);  // let fades finish
        const QString path = QFileInfo(QStringLiteral("artifacts/") + name).absoluteFilePath();
        ASSERT_TRUE(frame->grab().save(path)) << path.toStdString();
        std::cout << "screenshot: " << path.toStdString() << std::endl;
        ::testing::Test::RecordProperty(name.toStdString(), path.toStdString());
    };

    for (ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
        const bool changes = theme.current().isDark != (mode == ThemeMode::Dark);
        run(modes.setMode(mode));
        // The old look fades out over the new one.
        if (changes) {
            EXPECT_TRUE(frame->themeFading());
        }
        ASSERT_TRUE(waitUntil([&] { return !frame->themeFading(); }, 2000));
        const QString suffix = mode == ThemeMode::Dark ? QStringLiteral("dark") : QStringLiteral("light");
        EXPECT_EQ(theme.current().isDark, mode == ThemeMode::Dark);
        if (fx.session().session()) run(fx.session().clear());
        shoot(QStringLiteral("app_frame_login_") + suffix + QStringLiteral(".png"));
        signInRegistered();
        fx.c.read(routerProvider).go(QStringLiteral("/catalog"));
        shoot(QStringLiteral("app_frame_catalog_") + suffix + QStringLiteral(".png"));
    }
    run(modes.setMode(ThemeMode::Light));
}

}  // namespace
