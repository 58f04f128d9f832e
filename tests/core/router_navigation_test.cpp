/*
 * Drives AppRouter through changes of session, device record, permissions and developer tools, and
 * checks the location, the page stack, the signals and the widgets that result. Small helpers
 * build the router inputs; setInputs makes the router judge its current location again, go
 * replaces the stack and push adds to it. A signal counter shows which changes stay silent. The
 * last test covers the unlock notifier, first alone and then connected to a router taken from the
 * same container.
 */
#include "core/router/app_router.h"
#include "core/router/dev_tools_unlock.h"
#include "core/providers/container.h"
#include "core/widgets/visible_error.h"
#include "qt_print.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace palvenor;

namespace {

// The defaults describe an unrestricted user: an empty module list opens everything, while a list
// with entries limits the user to them. The fixed identity keeps repeated calls on the same
// sign-in, so only the modules or the unlock flag differ between them.
RouterInputs signedIn(QStringList modules = {}, bool devUnlocked = false, QString identity = QStringLiteral("t1")) {
    RouterInputs in;
    in.session = RouterSession::signedIn(std::move(identity), std::move(modules));
    in.device = DeviceRecordStatus::Registered;
    in.devToolsUnlocked = devUnlocked;
    return in;
}

// The device counts as registered so that the missing session alone decides the outcome. A record
// still loading would hold the redirect to "/login" back.
RouterInputs signedOut() {
    RouterInputs in;
    in.session = RouterSession::none();
    in.device = DeviceRecordStatus::Registered;
    return in;
}

// Counts the emissions of a signal.
struct SignalCount {
    int count = 0;
    template <class Sender, class Signal>
    SignalCount(Sender* sender, Signal signal) {
        // The lambda keeps a pointer to this counter and the connection has no context object. The
        // counter must therefore stay where it was built, neither copied nor moved, and the sender
        // must not emit after it is gone.
        QObject::connect(sender, signal, [this] { ++count; });
    }
    void clear() { count = 0; }
};

// A null page or one that is not a QLabel gives an empty string, so a comparison with a title
// fails without a crash.
QString labelText(QWidget* page) {
    auto* label = qobject_cast<QLabel*>(page);
    return label ? label->text() : QString();
}

}  // namespace

TEST(RouterRefresh, ReevaluatesTheCurrentLocationOnEveryInputChange) {
    AppRouter router(appRoutes());
    SignalCount changed(&router, &AppRouter::locationChanged);
    // No inputs have been set yet, and the router already stands on the sign-in page. It also
    // counts as loading, which is why the go below is not redirected.
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/login"));

    // While the session loads every location shows as asked.
    router.go(QStringLiteral("/catalog/stock?filter=bajo"));
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/catalog/stock?filter=bajo"));
    changed.clear();

    // The first change after loading redirects.
    router.setInputs(signedOut());
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/login"));
    EXPECT_EQ(changed.count, 1);

    // Sign-in on "/login" on an unregistered terminal, then the record arrives.
    RouterInputs unregistered = signedIn();
    // Only the device status differs from the signed-in default, and that is enough to turn
    // "/login" into "/device-setup" instead of "/home".
    unregistered.device = DeviceRecordStatus::NotRegistered;
    router.setInputs(unregistered);
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/device-setup"));
    router.setInputs(signedIn());
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/device-setup"));  // a registered user may stay there
    router.go(QStringLiteral("/home"));
    router.push(QStringLiteral("/catalog/stock"));
    EXPECT_EQ(router.stackLocations(), (QStringList{QStringLiteral("/home"), QStringLiteral("/catalog/stock")}));

    // A change that leaves the location allowed moves nothing and says nothing.
    changed.clear();
    // A module key without section keys opens the sections of that module, so "/catalog/stock"
    // stays permitted and both stack entries remain.
    router.setInputs(signedIn({QStringLiteral("catalog")}));
    EXPECT_EQ(changed.count, 0);
    EXPECT_EQ(router.stackLocations().size(), 2);

    // Modules taken away move the user off the page.
    router.setInputs(signedIn({QStringLiteral("catalog"), QStringLiteral("catalog.counts")}));
    // Naming one section narrows the module to it. Stock is now refused, and the redirect to
    // counts replaces the whole stack, "/home" included, with a single emission.
    EXPECT_EQ(router.stackLocations(), QStringList{QStringLiteral("/catalog/counts")});
    EXPECT_EQ(changed.count, 1);

    // The device record reloading shows the page as it is; sign-out ends at "/login".
    RouterInputs reloading = router.inputs();
    // Starting from the router's own inputs leaves the session and its modules as they are, so
    // only the loading record is under test.
    reloading.device = DeviceRecordStatus::Loading;
    router.setInputs(reloading);
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/catalog/counts"));
    router.setInputs(signedOut());
    EXPECT_EQ(router.stackLocations(), QStringList{QStringLiteral("/login")});
}

TEST(RouterNavigation, PushPopAndExtraValues) {
    AppRouter router(appRoutes());
    router.setInputs(signedIn());
    router.go(QStringLiteral("/home"));
    // The last page cannot be popped: pop returns false and leaves the stack as it is.
    EXPECT_FALSE(router.canPop());
    EXPECT_FALSE(router.pop());

    // Locked developer tools: sent back to the page shown, nothing stacked.
    SignalCount changed(&router, &AppRouter::locationChanged);
    router.push(QStringLiteral("/dev/db/table"), QStringLiteral("products"));
    EXPECT_EQ(router.stackLocations(), QStringList{QStringLiteral("/home")});
    EXPECT_EQ(changed.count, 0);
    // A refused section stacks its permitted one; the extra stays with the refused page.
    router.setInputs(signedIn({QStringLiteral("sales"), QStringLiteral("sales.customers")}));
    router.push(QStringLiteral("/sales/promotions"), QStringLiteral("promo"));
    // A redirected push lands on top of the page shown, whereas a redirect after an input change
    // leaves a single entry.
    EXPECT_EQ(router.stackLocations(), (QStringList{QStringLiteral("/home"), QStringLiteral("/sales/customers")}));
    EXPECT_FALSE(router.currentMatch()->extra.isValid());
    router.setInputs(signedIn());
    router.go(QStringLiteral("/home"));

    // With the restrictions lifted the stack grows to "/home", "/catalog" and
    // "/catalog/services/s1", which the popping step below depends on.
    router.push(QStringLiteral("/catalog"));
    router.push(QStringLiteral("/catalog/services/s1"), QStringLiteral("servicio"));
    auto match = router.currentMatch();
    ASSERT_TRUE(match);
    EXPECT_EQ(match->pattern, QStringLiteral("/catalog/services/:id"));
    EXPECT_EQ(match->pathParam(QStringLiteral("id")), QStringLiteral("s1"));
    EXPECT_EQ(match->extra, QVariant(QStringLiteral("servicio")));
    // The service form stands outside the shells, so the pointer is null here, while the section
    // list reached after the pop belongs to Products.
    EXPECT_EQ(router.currentShell(), nullptr);

    // The section below was refused meanwhile: popping onto it redirects.
    router.setInputs(signedIn({QStringLiteral("catalog"), QStringLiteral("catalog.services"),
                               QStringLiteral("catalog.stock")}));
    // The new keys are judged against the top page only. Services is still permitted, so nothing
    // moves although "/catalog" below it is now refused.
    EXPECT_EQ(router.stackLocations().size(), 3);
    // The pop itself succeeds, but "/catalog" needs catalog.products, which the user lacks. The
    // redirect then leaves one entry where a plain pop would leave two.
    EXPECT_TRUE(router.pop());
    EXPECT_EQ(router.stackLocations(), QStringList{QStringLiteral("/catalog/services")});
    ASSERT_NE(router.currentShell(), nullptr);
    EXPECT_EQ(router.currentShell()->id, ShellId::Products);
    EXPECT_TRUE(router.currentMatch()->fade);
}

TEST(RouterNavigation, BuildsPagesPlaceholdersAndErrorPages) {
    AppRouter router(appRoutes());
    // The developer tools are unlocked because a later step opens "/dev/db/table", which would
    // otherwise end at "/home".
    router.setInputs(signedIn({}, /*devUnlocked=*/true));

    router.go(QStringLiteral("/settings/payment-kinds"));
    // The caller owns the widget it gets. Each later reset builds the new page first and then
    // deletes the old one.
    std::unique_ptr<QWidget> page(router.buildCurrentPage());
    EXPECT_EQ(labelText(page.get()), QStringLiteral("Medios de pago"));

    // An unknown location shows the error page, its text plain even when it looks like markup.
    router.go(QStringLiteral("/<b>nope</b>"));
    EXPECT_FALSE(router.currentMatch());
    page.reset(router.buildCurrentPage());
    auto* label = qobject_cast<QLabel*>(page.get());
    ASSERT_NE(label, nullptr);
    // With the automatic text format Qt could take the tags as rich text and leave them out of
    // what the user sees.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(label->text().contains(QStringLiteral("/<b>nope</b>")));

    // A page that needs its entity: error page without one, the page with one.
    router.go(QStringLiteral("/dev/db/table"));
    page.reset(router.buildCurrentPage());
    // The inequality also holds for an error page that is not a label, since labelText then gives
    // an empty string.
    EXPECT_NE(labelText(page.get()), QStringLiteral("Tabla"));
    // The location is the same as before, so the different page comes from the extra value alone.
    router.go(QStringLiteral("/dev/db/table"), QStringLiteral("products"));
    page.reset(router.buildCurrentPage());
    EXPECT_EQ(labelText(page.get()), QStringLiteral("Tabla"));

    // A feature's own page receives the match.
    RouteMatch seen;
    // setPage replaces the builder of an existing pattern and returns whether it found that
    // pattern. The builder writes to seen by reference, so seen must outlive the builds; the copy
    // it takes stays readable after the build has ended.
    ASSERT_TRUE(router.routes().setPage(QStringLiteral("/catalog/stock"), [&seen](const RouteMatch& m) {
        seen = m;
        return new QLabel(QStringLiteral("stock"));
    }));
    EXPECT_FALSE(router.routes().setPage(QStringLiteral("/nope"), {}));
    router.go(QStringLiteral("/catalog/stock?filter=Bebidas"));
    page.reset(router.buildCurrentPage());
    EXPECT_EQ(labelText(page.get()), QStringLiteral("stock"));
    EXPECT_EQ(seen.queryParam(QStringLiteral("filter")), QStringLiteral("Bebidas"));

    // A page that fails to build is replaced by the red panel.
    router.routes().setPage(QStringLiteral("/home"),
                            [](const RouteMatch&) -> QWidget* { throw std::runtime_error("sin datos"); });
    router.go(QStringLiteral("/home"));
    // The builder's exception does not leave buildCurrentPage; its text arrives inside the
    // VisibleError.
    page.reset(router.buildCurrentPage());
    auto* error = qobject_cast<VisibleError*>(page.get());
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->text().contains(QStringLiteral("sin datos")));
}

TEST(DevToolsUnlock, LocksAgainOnEveryChangeOfSession) {
    // The identity decides what counts as the same sign-in: a and aReloaded share "token-a" and
    // differ only in their modules, while b is another user.
    const RouterSession a = RouterSession::signedIn(QStringLiteral("token-a"), {QStringLiteral("sales")});
    const RouterSession aReloaded = RouterSession::signedIn(QStringLiteral("token-a"), {QStringLiteral("catalog")});
    const RouterSession b = RouterSession::signedIn(QStringLiteral("token-b"));
    struct Case {
        const char* name;
        RouterSession previous;
        RouterSession next;
        bool staysUnlocked;
    };
    const Case cases[] = {
        {"sign-out or rejection", a, RouterSession::none(), false},
        {"another user", a, b, false},
        {"sign-in after unlocking on the sign-in page", RouterSession::none(), a, false},
        {"session reloading", a, RouterSession::loading(), false},
        {"same sign-in, new modules", a, aReloaded, true},
        {"nothing changed", RouterSession::none(), RouterSession::none(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DevToolsUnlockNotifier unlock;
        unlock.setUnlocked(true);
        // Connected after the unlocking, so the counter sees only what the session change emits.
        SignalCount changed(&unlock, &StateHolderBase::changed);
        unlock.onSessionChanged(c.previous, c.next);
        EXPECT_EQ(unlock.unlocked(), c.staysUnlocked);
        EXPECT_EQ(changed.count, c.staysUnlocked ? 0 : 1);
        // Locked already: nothing to announce.
        unlock.onSessionChanged(c.previous, c.next);
        EXPECT_EQ(changed.count, c.staysUnlocked ? 0 : 1);
    }

    // As the root view wires it: the router leaves the developer pages with the user.
    Container container;
    // The container owns the notifier and the router, and these are references into it, so it has
    // to outlive their use.
    auto& notifier = container.read(devToolsUnlockedProvider);
    EXPECT_FALSE(notifier.unlocked());
    auto& router = container.read(routerProvider);
    QObject::connect(&notifier, &StateHolderBase::changed, &router,
                     [&router, &notifier] { router.setDevToolsUnlocked(notifier.unlocked()); });
    router.setInputs(signedIn({}, false, QStringLiteral("token-a")));
    // The inputs above said locked. The unlocking reaches the router through the connected signal,
    // and without it the next go would end at "/home".
    notifier.setUnlocked(true);
    router.go(QStringLiteral("/dev/logs"));
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/dev/logs"));

    // Copied out before the router takes the new session, because onSessionChanged needs both
    // sides to see that the user changed.
    const RouterSession previous = router.inputs().session;
    const RouterSession next = RouterSession::signedIn(QStringLiteral("token-b"));
    // Locking comes before the new session is set, so the new user is not judged with the tools
    // still open. "token-a" to "token-b" is another sign-in, hence the lock.
    notifier.onSessionChanged(previous, next);
    router.setSession(next);
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/home"));
    router.go(QStringLiteral("/dev"));
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/home"));
}
