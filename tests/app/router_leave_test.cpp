// The router's awaited push and a page's refusal to be left, with pages built by the routed page
// area as the program builds them: a push completes when its location leaves the stack however it
// leaves, and every pop asks the page on top first.

#include "app/app_frame.h"
#include "core/router/app_router.h"
#include "support/test_env.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <memory>

namespace router_leave_test {
using namespace palvenor;
using namespace palvenor::test;

// "/list" and "/list/:id", each page a label; a page of "/list/:id" refuses to be left while
// `holdOn` is set, and counts the times it was asked.
struct LeaveRig {
    LeaveRig() {
        RouteTable table;
        table.routes = {RouteDef{"/list", "Lista", ShellId::None, false, false, std::nullopt, {}},
                        RouteDef{"/other", "Otra", ShellId::None, false, false, std::nullopt, {}},
                        RouteDef{"/list/:id", "Detalle", ShellId::None, false, false, std::nullopt, {}}};
        router = std::make_unique<AppRouter>(std::move(table), QStringLiteral("/list"));
        RouterInputs in;
        in.session = RouterSession::signedIn(QStringLiteral("t1"));
        in.device = DeviceRecordStatus::Registered;
        router->setInputs(in);
        router->routes().setPage(QStringLiteral("/list"), [](const RouteMatch&) -> QWidget* { return new QLabel("lista"); });
        router->routes().setPage(QStringLiteral("/other"), [](const RouteMatch&) -> QWidget* { return new QLabel("otra"); });
        router->routes().setPage(QStringLiteral("/list/:id"), [this](const RouteMatch& m) -> QWidget* {
            auto* page = new QLabel(m.pathParam(QStringLiteral("id")));
            router->setLeaveGuard(page, [this] {
                ++asked;
                return !holdOn;
            });
            return page;
        });
        area = std::make_unique<RoutedPageArea>(*router);
    }

    QString shownText() const {
        auto* label = qobject_cast<QLabel*>(area->currentPage());
        return label ? label->text() : QString();
    }

    std::unique_ptr<AppRouter> router;
    std::unique_ptr<RoutedPageArea> area;
    bool holdOn = false;
    int asked = 0;
};

QCoro::Task<void> pushThenMark(QPointer<AppRouter> router, QString location, std::shared_ptr<bool> done) {
    auto pushed = AppRouter::pushAndWait(router, location);
    co_await pushed;
    *done = true;
}

TEST(RouterAwaitedPush, CompletesWhenItsLocationLeavesTheStack) {
    struct Case {
        const char* what;
        std::function<void(AppRouter&)> leave;
    };
    const QList<Case> cases = {
        {"popped", [](AppRouter& r) { EXPECT_TRUE(r.pop()); }},
        {"replaced by go", [](AppRouter& r) { r.go(QStringLiteral("/other")); }},
        {"popped after another push above it and its pop",
         [](AppRouter& r) {
             r.push(QStringLiteral("/other"));
             EXPECT_TRUE(r.pop());
             EXPECT_EQ(r.currentLocation(), "/list/7");
             EXPECT_TRUE(r.pop());
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        LeaveRig rig;
        auto done = std::make_shared<bool>(false);
        auto task = pushThenMark(QPointer<AppRouter>(rig.router.get()), QStringLiteral("/list/7"), done);
        EXPECT_EQ(rig.shownText(), "7");
        QCoreApplication::processEvents();
        EXPECT_FALSE(*done);
        k.leave(*rig.router);
        waitUntil([&] { return *done; }, 2000);
        EXPECT_TRUE(*done);
        run(std::move(task));
    }
}

TEST(RouterAwaitedPush, StaysOpenWhileTheLocationIsRebuiltAndEndsAtOnceWhenNothingWasStacked) {
    LeaveRig rig;
    auto done = std::make_shared<bool>(false);
    auto task = pushThenMark(QPointer<AppRouter>(rig.router.get()), QStringLiteral("/list/7"), done);
    // A change of inputs that keeps the location does not end it.
    RouterInputs in = rig.router->inputs();
    in.devToolsUnlocked = true;
    rig.router->setInputs(in);
    QCoreApplication::processEvents();
    EXPECT_FALSE(*done);
    EXPECT_TRUE(rig.router->pop());
    run(std::move(task));
    EXPECT_TRUE(*done);

    // Signed out: the push is redirected to "/login" replacing the stack, and nothing waits.
    RouterInputs out = rig.router->inputs();
    out.session = RouterSession::none();
    rig.router->setInputs(out);
    auto second = std::make_shared<bool>(false);
    run(pushThenMark(QPointer<AppRouter>(rig.router.get()), QStringLiteral("/list/8"), second));
    EXPECT_TRUE(*second);
}

TEST(RouterLeaveGuard, EveryPopAsksThePageOnTop) {
    LeaveRig rig;
    rig.router->push(QStringLiteral("/list/7"));
    rig.holdOn = true;

    EXPECT_FALSE(rig.router->pop());
    EXPECT_TRUE(rig.router->lastPopRefused());
    EXPECT_EQ(rig.asked, 1);
    EXPECT_EQ(rig.router->currentLocation(), "/list/7");
    EXPECT_EQ(rig.shownText(), "7");

    // Forced (the page said yes to its own question): gone without asking again.
    EXPECT_TRUE(rig.router->pop(AppRouter::PopMode::Force));
    EXPECT_EQ(rig.asked, 1);
    EXPECT_EQ(rig.router->currentLocation(), "/list");

    // A page that may be left goes at the first pop.
    rig.router->push(QStringLiteral("/list/8"));
    rig.holdOn = false;
    EXPECT_TRUE(rig.router->pop());
    EXPECT_FALSE(rig.router->lastPopRefused());
    EXPECT_EQ(rig.asked, 2);

    // The guard belongs to its page's location: the page below is not asked for pops above it.
    rig.router->push(QStringLiteral("/list/9"));
    rig.holdOn = true;
    rig.router->push(QStringLiteral("/other"));
    EXPECT_TRUE(rig.router->pop());
    EXPECT_EQ(rig.asked, 2);
    EXPECT_EQ(rig.shownText(), "9");  // rebuilt, with a guard of its own again
    EXPECT_FALSE(rig.router->pop());
    EXPECT_EQ(rig.asked, 3);

    // go() replaces the stack without asking; the bottom location cannot be popped at all.
    rig.router->go(QStringLiteral("/list"));
    EXPECT_EQ(rig.asked, 3);
    EXPECT_FALSE(rig.router->pop());
    EXPECT_FALSE(rig.router->lastPopRefused());
}

TEST(RouterLeaveGuard, AGuardWhosePageIsGoneAsksNothing) {
    LeaveRig rig;
    rig.router->push(QStringLiteral("/list/7"));
    rig.holdOn = true;
    delete rig.area->currentPage();
    EXPECT_TRUE(rig.router->pop());
    EXPECT_EQ(rig.asked, 0);
}

}  // namespace router_leave_test
