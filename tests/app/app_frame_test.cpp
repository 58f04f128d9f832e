#include "app/app_frame.h"
#include "app/database_problem_page.h"
#include "core/widgets/app_shell/shell_host.h"
#include "app/morvane_app.h"
#include "app_fixture.h"
#include "core/router/app_router.h"
#include "core/theme/material_icons.h"
#include "core/theme/theme_provider.h"
#include "core/widgets/app_footer.h"
#include "core/widgets/window_title_bar.h"
#include "database/database_provider.h"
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

#include <gtest/gtest.h>

#include <iostream>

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
    EXPECT_TRUE(frame->pageArea()->isVisible());
    // "/login" until the sign-in page exists: its name and the footer.
    ASSERT_NE(frame->pageArea()->currentPage(), nullptr);
    EXPECT_EQ(frame->pageArea()->currentPage()->objectName(), QStringLiteral("loginPlaceholder"));
    EXPECT_NE(frame->pageArea()->currentPage()->findChild<AppFooter*>(), nullptr);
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

// A local file that cannot be used stops the start-up on a page that says why and where it is:
// no registration, sign-in or sync is offered or started, and the file stays as it was.
TEST(AppFrameDatabase, AnUnusableFileSaysWhyAndWhereAndIsLeftAlone) {
    struct Case {
        const char* name;
        void (*make)(const QString&);
        QString reason;
    } cases[] = {
        {"damaged pages", writeDamagedPages, QStringLiteral("el archivo está dañado.")},
        {"not a database", writeNotADatabase, QStringLiteral("el archivo está dañado.")},
        {"newer version", writeNewerVersion,
         QStringLiteral("la creó una versión más nueva del programa. Instala esa versión para seguir usándola.")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        AppFixture fx;
        const QString file = fx.root.file(QStringLiteral("local.sqlite"));
        k.make(file);
        if (::testing::Test::HasFatalFailure()) return;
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
        QFile after(file);
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        EXPECT_TRUE(after.readAll() == before) << "the file was written";
        EXPECT_FALSE(QFile::exists(file + QStringLiteral("-wal")));
        EXPECT_FALSE(QFile::exists(file + QStringLiteral("-journal")));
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
