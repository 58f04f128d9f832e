/*
 * Sends clicks, presses and hover events to the title bar and the footer, and checks what the
 * widgets and their window report afterwards. The bar is placed in a real top-level window,
 * because its caption buttons act on that window and its icons follow the window's state. The
 * footer reads its version and its dialog from a Container, so the overrides go in before a footer
 * is built, and a completed hold then raises a counter instead of opening a dialog. The resizer's
 * edge test needs only a size and a position.
 */
#include "app_fixture.h"
#include "mouse.h"
#include "core/providers/app_version_provider.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_footer.h"
#include "core/widgets/window_title_bar.h"

#include <QDate>
#include <QEnterEvent>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace palvenor;
using namespace palvenor::test;

namespace window_chrome_test {

// A frameless top-level window holding a title bar, as the program builds it.
struct BarWindow {
    BarWindow() : window(nullptr, Qt::Window | Qt::FramelessWindowHint) {
        window.resize(900, 300);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        bar = new WindowTitleBar;
        layout->addWidget(bar);
        // Takes the height the bar leaves over, so the bar stays at the top of the window.
        layout->addStretch();
    }
    QWidget window;
    // Not owned here: the layout makes the bar a child of `window`, which deletes it.
    WindowTitleBar* bar;
};

TEST(WindowTitleBarTest, MiddleCaptionButtonFollowsTheWindowState) {
    BarWindow w;
    w.window.show();
    EXPECT_EQ(w.bar->maximizeButton()->iconName(), QStringLiteral("crop_square"));
    EXPECT_EQ(w.bar->maximizeButton()->iconPixelSize(), 16);

    // Through the button: the window maximises and the icon follows the state event.
    click(w.bar->maximizeButton());
    EXPECT_TRUE(w.window.isMaximized());
    EXPECT_TRUE(w.bar->maximizedFlag());
    EXPECT_EQ(w.bar->maximizeButton()->iconName(), QStringLiteral("filter_none"));
    EXPECT_EQ(w.bar->maximizeButton()->iconPixelSize(), 14);

    // Restored from elsewhere (the window manager): the icon follows too.
    w.window.showNormal();
    // The test tells the bar nothing about this change; it has to notice it from its window.
    EXPECT_FALSE(w.bar->maximizedFlag());
    EXPECT_EQ(w.bar->maximizeButton()->iconName(), QStringLiteral("crop_square"));

    // A double click on the drag area toggles.
    doubleClick(w.bar, QPoint(300, 20));
    EXPECT_TRUE(w.window.isMaximized());
    doubleClick(w.bar, QPoint(300, 20));
    EXPECT_FALSE(w.window.isMaximized());

    click(w.bar->minimizeButton());
    EXPECT_TRUE(w.window.isMinimized());
}

TEST(WindowTitleBarTest, StartingMaximisedShowsRestoreAtOnce) {
    QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
    window.showMaximized();
    // The window is maximised before the bar exists, so no later state change will inform the bar.
    // It has to read the state when the layout gives it its parent.
    auto* layout = new QVBoxLayout(&window);
    auto* bar = new WindowTitleBar;
    layout->addWidget(bar);
    EXPECT_TRUE(bar->maximizedFlag());
    EXPECT_EQ(bar->maximizeButton()->iconName(), QStringLiteral("filter_none"));
}

TEST(WindowTitleBarTest, SignedInControlsOnlyWhileSignedIn) {
    BarWindow w;
    w.window.show();
    // isVisible() also needs visible ancestors, so the window is shown first; otherwise these two
    // checks would pass whatever the bar did.
    EXPECT_FALSE(w.bar->logoWidget()->isVisible());
    EXPECT_FALSE(w.bar->actionsWidget()->isVisible());

    w.bar->setSignedIn(true);
    EXPECT_TRUE(w.bar->logoWidget()->isVisible());
    EXPECT_TRUE(w.bar->actionsWidget()->isVisible());
    EXPECT_EQ(w.bar->accountButton()->toolTip(), QStringLiteral("Mi cuenta"));
    EXPECT_EQ(w.bar->notificationButton()->toolTip(), QStringLiteral("Notificaciones"));

    int account = 0, bell = 0;
    QObject::connect(w.bar, &WindowTitleBar::accountRequested, [&] { ++account; });
    QObject::connect(w.bar, &WindowTitleBar::notificationsRequested, [&] { ++bell; });
    click(w.bar->accountButton());
    click(w.bar->notificationButton());
    EXPECT_EQ(account, 1);
    EXPECT_EQ(bell, 1);

    w.bar->setSignedIn(false);
    EXPECT_FALSE(w.bar->actionsWidget()->isVisible());
}

TEST(WindowTitleBarTest, CloseButtonHoversInTheErrorColourAndClosesTheWindow) {
    BarWindow w;
    const AppTheme dark = AppTheme::dark();
    w.bar->setTheme(dark);
    w.window.show();
    // An assertion, because the next line dereferences the optional.
    ASSERT_TRUE(w.bar->closeButton()->hoverColor().has_value());
    EXPECT_EQ(*w.bar->closeButton()->hoverColor(), dark.scheme.error);
    EXPECT_FALSE(w.bar->minimizeButton()->hoverColor().has_value());
    EXPECT_EQ(w.bar->closeButton()->size(), QSize(46, 44));
    EXPECT_EQ(w.bar->height(), 44);

    // Hover: the close button fills with its own colour; the others with the overlay.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // sendEvent() delivers before it returns and does not take the event over, so a local event
    // will do and the hover state can be read at once.
    QCoreApplication::sendEvent(w.bar->closeButton(), &enter);
    EXPECT_TRUE(w.bar->closeButton()->hovered());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(w.bar->closeButton(), &leave);
    EXPECT_FALSE(w.bar->closeButton()->hovered());

    click(w.bar->closeButton());
    // Closing only hides this window, which is a local object without delete-on-close, so it can
    // still be asked.
    EXPECT_FALSE(w.window.isVisible());
}

// ---- footer ----------------------------------------------------------------------------

class AppFooterTest : public ::testing::Test {
protected:
    AppFooterTest() {
        c.overrideWithValue(appVersionProvider,
                            std::make_shared<AppVersionNotifier>(AsyncValue<QString>::data(QStringLiteral("1.4.2"))));
        // The lambda holds its own share of the counter rather than `this`, so it does not depend
        // on the fixture's lifetime.
        auto counter = opened;
        c.overrideWithValue(devToolsPasswordDialogProvider,
                            std::make_shared<ShowDevToolsPasswordDialog>([counter](QWidget*) -> QCoro::Task<void> {
                                return countDialog(counter);
                            }));
    }

    // A coroutine of its own instead of a coroutine lambda: the parameter is copied into the
    // coroutine's frame, while captures would stay in the lambda object and could go before the
    // frame does.
    static QCoro::Task<void> countDialog(std::shared_ptr<int> counter) {
        ++*counter;
        co_return;
    }

    std::shared_ptr<int> opened = std::make_shared<int>(0);
    Container c;
};

TEST_F(AppFooterTest, HoldingTheVersionOpensTheDialogReleasingEarlyDoesNot) {
    auto* footer = new AppFooter(c);
    std::unique_ptr<AppFooter> owner(footer);
    footer->setHoldDuration(60);
    footer->show();
    QLabel* version = footer->versionLabel();
    ASSERT_TRUE(version->isVisible());
    EXPECT_TRUE(version->text().contains(QStringLiteral("1.4.2")));
    EXPECT_EQ(footer->brandLabel()->text(), AppFooter::brandText(QDate::currentDate().year()));

    // Released before the time: nothing opens.
    press(version);
    // Shows that the press arrived; without it, a count of zero below would prove nothing.
    EXPECT_TRUE(footer->holdPending());
    release(version);
    EXPECT_FALSE(footer->holdPending());
    // Twice the hold duration, so a timer that outlived the release would have fired by now.
    spin(120);
    EXPECT_EQ(*opened, 0);

    // Held: opens once.
    press(version);
    ASSERT_TRUE(waitUntil([&] { return *opened == 1; }, 2000));
    EXPECT_FALSE(footer->holdPending());
    release(version);
    // Gives a second, unwanted opening time to show up.
    spin(100);
    EXPECT_EQ(*opened, 1);
}

TEST_F(AppFooterTest, FooterGoingAwayWhileHeldOpensNothing) {
    auto* footer = new AppFooter(c);
    footer->setHoldDuration(60);
    footer->show();
    press(footer->versionLabel());
    ASSERT_TRUE(footer->holdPending());
    // Deleted by hand in the middle of the hold, hence no owning pointer in this test. A pending
    // hold must end with the footer.
    delete footer;
    spin(120);
    EXPECT_EQ(*opened, 0);
}

TEST(AppFooterVersionTest, WithoutAVersionOnlyTheBrandShows) {
    Container c;
    auto version = std::make_shared<AppVersionNotifier>();  // loads on the next turn
    c.overrideWithValue(appVersionProvider, version);
    AppFooter footer(c);
    footer.show();
    // Read before the event loop turns, while the version is still loading; the label appears once
    // it has arrived.
    EXPECT_FALSE(footer.versionLabel()->isVisible());
    EXPECT_TRUE(footer.brandLabel()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return footer.versionLabel()->isVisible(); }));
    EXPECT_TRUE(footer.versionLabel()->text().contains(AppVersionNotifier::installedVersion()));
}

}  // namespace

#include "app/frameless_resizer.h"

namespace window_chrome_test {

// The band is five pixels deep and positions count from 0. At a width of 800, x from 0 to 4 is the
// left edge and 795 to 799 the right one, while 5 and 794 are already inside. A corner gives both
// of its edges together.
TEST(FramelessResizerTest, EdgesUnderThePointer) {
    const QSize size(800, 600);
    struct Case {
        QPoint pos;
        Qt::Edges edges;
    };
    const Case cases[] = {
        {{400, 300}, {}},
        {{0, 300}, Qt::LeftEdge},
        {{4, 300}, Qt::LeftEdge},
        {{5, 300}, {}},
        {{799, 300}, Qt::RightEdge},
        {{795, 300}, Qt::RightEdge},
        {{794, 300}, {}},
        {{400, 0}, Qt::TopEdge},
        {{400, 599}, Qt::BottomEdge},
        {{0, 0}, Qt::LeftEdge | Qt::TopEdge},
        {{799, 599}, Qt::RightEdge | Qt::BottomEdge},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FramelessResizer::edgesAt(size, c.pos), c.edges) << c.pos.x() << "," << c.pos.y();
    }
}

}  // namespace
