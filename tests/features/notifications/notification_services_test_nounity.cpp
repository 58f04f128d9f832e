// The inbox, its poller and the desktop alerts over a scripted data source: the session decides
// what is listed, refreshes and read marks keep the last good inbox, the poller runs one refresh
// at a time, and toasts announce only what appeared after start.

#include "core/router/app_router.h"
#include "core/services/preferences.h"
#include "features/auth/data/stored_session_token_store.h"
#include "features/auth/domain/session_notifier.h"
#include "features/notifications/data/notification_grpc_datasource.h"
#include "features/notifications/notifications_feature.h"
#include "features/notifications/presentation/desktop_notification_service.h"
#include "features/notifications/presentation/notification_inbox_notifier.h"
#include "features/notifications/presentation/notification_navigation.h"
#include "features/sync/sync_contract.h"
#include "features/sync/sync_services.h"
#include "core/grpc/grpc_error.h"
#include "platform/app_lifecycle.h"
#include "platform/data_protection.h"
#include "support/test_env.h"

#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <gtest/gtest.h>

namespace notification_services_test {

using namespace palvenor;
using namespace palvenor::test;

const QString kOrg = QStringLiteral("org-1");

// Read and resolved times stay unset, so the item counts as pending. The created time is the
// moment of the call, which is why tests compare with a kept object and not with one built a
// second time.
AppNotification unread(const QString& id, NotificationSeverity severity = NotificationSeverity::info,
                       std::optional<QString> route = std::nullopt) {
    AppNotification n;
    n.id = id;
    n.dedupeKey = QStringLiteral("key-") + id;
    n.severity = severity;
    n.title = QStringLiteral("Título ") + id;
    n.body = QStringLiteral("Cuerpo ") + id;
    n.route = route;
    n.createdAt = QDateTime::currentDateTime();
    return n;
}

// Builds an inbox whose count agrees with its items. The top severity is taken from the first item
// and not worked out over the list; an empty list leaves it unset.
NotificationInbox inboxOf(QList<AppNotification> items) {
    NotificationInbox inbox;
    inbox.items = items;
    for (const AppNotification& n : items) {
        if (n.isUnread()) ++inbox.unreadCount;
    }
    if (!items.isEmpty()) inbox.topSeverity = items.first().severity;
    return inbox;
}

// Answers as scripted; a held list waits until released.
class ScriptedNotificationSource : public NotificationGrpcDatasource {
public:
    using NotificationGrpcDatasource::NotificationGrpcDatasource;

    // The call is counted before any wait, so a held list already shows in listCalls. The failure
    // flag and next are read after the wait, so the answer is the one scripted at release.
    QCoro::Task<NotificationInbox> list() override {
        ++listCalls;
        if (hold) {
            // A local future keeps the shared state alive while this coroutine is suspended,
            // because releaseLists moves the promise out of the member.
            QFuture<void> wait = hold->future();
            co_await wait;
        }
        if (failList) throw api::GrpcError(14, QStringLiteral("sin red"));
        co_return NotificationInbox(next);  // a copy: GCC 12 moves a member named here
    }
    QCoro::Task<int> markRead(QString id) override {
        // Recorded before the failure is thrown, so a refused mark can still be checked by its id.
        markedIds.append(id);
        if (failMarkRead) throw api::GrpcError(14, QStringLiteral("sin red"));
        co_return 0;
    }
    QCoro::Task<int> markAllRead() override {
        ++markAllCalls;
        if (failMarkAll) throw api::GrpcError(7, QStringLiteral("no permitido"));
        co_return 0;
    }

    // A list() that begins after this call suspends until releaseLists finishes the promise; one
    // that is already past the check is not affected.
    void holdLists() { hold = std::make_shared<QPromise<void>>(); hold->start(); }
    void releaseLists() {
        // The member is emptied before the promise finishes, so lists started from then on go
        // straight through. A second release finds nothing and does nothing.
        auto h = std::move(hold);
        if (h) h->finish();
    }

    NotificationInbox next;
    int listCalls = 0;
    bool failList = false;
    bool failMarkRead = false;
    bool failMarkAll = false;
    QStringList markedIds;
    int markAllCalls = 0;
    std::shared_ptr<QPromise<void>> hold;
};

class NotificationServicesTest : public ::testing::Test {
protected:
    // The replacements go into the container before the feature is registered and before the
    // constructor first reads a provider, so what is built afterwards gets the scripted source,
    // the recording toasts and the fake lifecycle.
    NotificationServicesTest() {
        // Key file and preferences lie under the temporary root, so saving a session in a test
        // does not depend on files of an earlier run.
        const QString keyFile = root.file(QStringLiteral("protection.key"));
        c.overrideWith(dataProtectionProvider, [keyFile](Container&) {
            return std::make_shared<DataProtection>(std::make_shared<FileProtectionKeyStore>(keyFile));
        });
        c.overrideWithValue(preferencesProvider, std::make_shared<Preferences>(root.file(QStringLiteral("prefs.ini"))));
        source = std::make_shared<ScriptedNotificationSource>(c);
        c.overrideWithValue(notificationGrpcDatasourceProvider, std::shared_ptr<NotificationGrpcDatasource>(source));
        toasts = std::make_shared<RecordingToasts>();
        c.overrideWithValue(desktopToastsProvider, std::shared_ptr<DesktopToasts>(toasts));
        lifecycle = std::make_shared<FakeLifecycle>();
        c.overrideWithValue(appLifecycleProvider, std::shared_ptr<AppLifecycle>(lifecycle));
        // Short enough that the tests' 200 ms waits span about five periods.
        c.overrideWithValue(notificationPollIntervalProvider,
                            std::make_shared<std::chrono::milliseconds>(std::chrono::milliseconds(40)));
        auto activator = std::make_shared<WindowActivator>();
        // The comma counts the call and then reports success to the caller.
        activator->show = [this] { return ++windowShows, true; };
        activator->focus = [this] { return ++windowFocuses, true; };
        c.overrideWithValue(windowActivatorProvider, activator);
        registerNotificationsFeature(c);
        // The stored session loads asynchronously. Waiting for it here means signIn starts from a
        // settled signed-out state.
        EXPECT_TRUE(waitUntil([this] { return !c.read(sessionProvider).state().isLoading(); }));
    }
    ~NotificationServicesTest() override {
        // A test that ends early may leave a list suspended. It is released before the container
        // is disposed, so that it is not left waiting on a promise nobody finishes.
        if (source->hold) source->releaseLists();
        c.dispose();
    }

    // The token depends on the organisation, so signing in with another one saves a session that
    // differs in both.
    void signIn(const QString& org = kOrg) {
        run(c.read(sessionProvider)
                .save(std::make_shared<const AuthSession>(org, QStringLiteral("token-") + org, QStringLiteral("u1"),
                                                          QStringLiteral("Carolina"), QStringLiteral("c@x.cl"),
                                                          QStringLiteral("Administrador"), QStringList{}, QStringList{})));
    }
    NotificationInboxNotifier& inbox() { return c.read(notificationInboxProvider); }
    bool inboxHas(const NotificationInbox& expected) {
        // Waits for a value that matches and is no longer loading. A kept value can match while a
        // refresh is still under way, and a test that went on then would race with the answer.
        return waitUntil([&] {
            const auto* v = inbox().state().valueOrNull();
            return v && *v == expected && !inbox().state().loading;
        });
    }
    DesktopNotificationServiceImpl& desktop() {
        // Gives access to isPrimed and isListening on the concrete class. The cast to a reference
        // throws if the provider yields another type.
        return dynamic_cast<DesktopNotificationServiceImpl&>(c.read(desktopNotificationServiceProvider));
    }
    // Publishes a new server inbox through a refresh, as the poller would.
    void serverHas(QList<AppNotification> items) {
        // The script is set first, then the refresh is run to its end, so on return the inbox
        // holds these items unless the list was told to fail.
        source->next = inboxOf(items);
        run(inbox().refresh());
    }

    // Declared before the container, so it is destroyed after it and the files outlive the
    // services that use them.
    TempRoot root;
    Container c;
    std::shared_ptr<ScriptedNotificationSource> source;
    std::shared_ptr<RecordingToasts> toasts;
    std::shared_ptr<FakeLifecycle> lifecycle;
    int windowShows = 0;
    int windowFocuses = 0;
};

TEST_F(NotificationServicesTest, TheInboxFollowsTheSession) {
    // Signed out: the empty inbox, and nothing asked.
    EXPECT_TRUE(inboxHas(NotificationInbox::empty()));
    EXPECT_EQ(source->listCalls, 0);

    // A first load that fails is the error state without a value (the drawer's failure view).
    source->failList = true;
    // Nothing calls refresh here: signing in alone has to cause the list that fails.
    signIn();
    ASSERT_TRUE(waitUntil([&] { return inbox().state().error.has_value(); }));
    EXPECT_FALSE(inbox().state().hasValue());

    // A refresh that works fills it; a later failed refresh keeps it.
    source->failList = false;
    source->next = inboxOf({unread("a", NotificationSeverity::critical)});
    run(inbox().refresh());
    EXPECT_TRUE(inboxHas(source->next));
    // Copied because next is overwritten two lines on, and the check needs the inbox that was on
    // show.
    const NotificationInbox shown = source->next;
    source->failList = true;
    // The script now differs from what is shown, so the check below would notice if the failed
    // refresh had replaced the inbox.
    source->next = NotificationInbox::empty();
    run(inbox().refresh());
    EXPECT_EQ(*inbox().state().valueOrNull(), shown);

    // Another organisation never shows this one's list while it loads.
    source->failList = false;
    source->holdLists();
    signIn(QStringLiteral("org-2"));
    // Checked while the list is held. The state must be loading with no value, although org-1's
    // inbox was on show a moment ago.
    EXPECT_TRUE(inbox().state().loading);
    EXPECT_FALSE(inbox().state().hasValue());
    source->releaseLists();
    EXPECT_TRUE(inboxHas(NotificationInbox::empty()));

    // Signing out empties it at once.
    source->next = inboxOf({unread("b")});
    run(inbox().refresh());
    run(c.read(sessionProvider).clear());
    EXPECT_TRUE(inboxHas(NotificationInbox::empty()));
}

TEST_F(NotificationServicesTest, AnAnswerForAnOrganisationNoLongerSignedInIsDropped) {
    signIn();
    source->next = inboxOf({unread("old")});
    // Once this holds, the load caused by signing in is over, so the list held next belongs to the
    // refresh below.
    EXPECT_TRUE(inboxHas(source->next));
    source->holdLists();
    // The task starts running at once and is awaited later, which leaves room to sign out while
    // its answer is still pending.
    auto late = inbox().refresh();
    run(c.read(sessionProvider).clear());
    source->releaseLists();
    run(std::move(late));
    // The late answer contains "old". It must not overwrite the empty inbox that signing out put
    // in place.
    EXPECT_EQ(*inbox().state().valueOrNull(), NotificationInbox::empty());
}

TEST_F(NotificationServicesTest, ReadMarksAreShownAtOnceAndResynchronisedOnFailure) {
    struct Case {
        const char* name;
        bool markFails;
        bool listFails;
        int expectedCount;  // what the inbox says afterwards
        bool itemReadAfter;
    };
    // Each round starts with a and b unread. Accepted, the count goes from 2 to 1. Refused, the
    // new list still has both unread, so it is 2 again. If that list fails too, nothing replaces
    // the mark and it stays at 1.
    const Case cases[] = {
        {"server accepts", false, false, 1, true},
        {"refused: the server's list replaces the mark", true, false, 2, false},
        {"refused and offline: the mark stays", true, true, 1, true},
    };
    signIn();
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        const NotificationInbox server = inboxOf({unread("a"), unread("b")});
        // Cleared before serverHas, because the last round's offline setting would make the reset
        // to two unread items fail.
        source->failList = false;
        serverHas(server.items);
        ASSERT_TRUE(inboxHas(server));
        source->failMarkRead = cs.markFails;
        source->failList = cs.listFails;
        const int listsBefore = source->listCalls;
        run(inbox().markRead(QStringLiteral("a")));
        const NotificationInbox& now = *inbox().state().valueOrNull();
        EXPECT_EQ(now.unreadCount, cs.expectedCount);
        EXPECT_EQ(now.items[0].readAt.has_value(), cs.itemReadAfter);
        // A successful mark asks for no new list; a refused one asks for exactly one, even when
        // that one fails as well.
        EXPECT_EQ(source->listCalls - listsBefore, cs.markFails ? 1 : 0);
        EXPECT_EQ(source->markedIds.last(), QStringLiteral("a"));
    }
}

TEST_F(NotificationServicesTest, MarkAllReadListsAgainAndThenPassesAFailureOn) {
    // Without an organisation nothing is sent.
    run(inbox().markAllRead());
    EXPECT_EQ(source->markAllCalls, 0);

    signIn();
    serverHas({unread("a")});
    // Scripted after the inbox already shows "a", so it can become empty only through the list
    // that markAllRead makes.
    source->next = inboxOf({});
    const int before = source->listCalls;
    run(inbox().markAllRead());
    // Unlike a single mark, marking everything lists again on success too.
    EXPECT_EQ(source->listCalls, before + 1);
    EXPECT_TRUE(inboxHas(NotificationInbox::empty()));

    source->failMarkAll = true;
    source->next = inboxOf({unread("z")});
    // The refusal reaches the caller, so the view can report it, but not before the inbox has been
    // brought in line with the server.
    EXPECT_THROW(run(inbox().markAllRead()), api::GrpcError);
    EXPECT_TRUE(inboxHas(source->next));  // listed again before the failure came back
}

TEST_F(NotificationServicesTest, ThePollerRunsOneRefreshAtATimeUntilStopped) {
    signIn();
    ASSERT_TRUE(inboxHas(source->next));
    NotificationPoller& poller = c.read(notificationPollerProvider);
    auto& impl = dynamic_cast<NotificationPollerImpl&>(poller);
    // The load from signing in is already counted, so later checks work with differences from this
    // number.
    const int atStart = source->listCalls;
    poller.start();
    EXPECT_EQ(source->listCalls, atStart);  // no refresh of its own on start
    // The period elapses: one refresh.
    ASSERT_TRUE(waitUntil([&] { return source->listCalls > atStart; }));

    // A refresh that hangs: timer ticks and two lifecycle changes start nothing more.
    source->holdLists();
    // Waits for a timer tick to run into the held list. The count taken next therefore includes
    // the refresh that hangs.
    ASSERT_TRUE(waitUntil([&] { return impl.isRunning(); }));
    const int held = source->listCalls;
    lifecycle->setResumed(false);
    lifecycle->setResumed(true);
    // About five periods pass. If ticks were queued or run side by side, the count would rise
    // here.
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(source->listCalls, held);
    source->releaseLists();
    ASSERT_TRUE(waitUntil([&] { return !impl.isRunning(); }));

    // A lifecycle change alone ticks too.
    poller.stop();
    // Stopping and starting again begins a fresh period, which keeps the timer away from the
    // lifecycle check that follows.
    poller.start();
    const int beforeResume = source->listCalls;
    lifecycle->setResumed(false);
    // Checked without a wait: the change has to start the refresh inside the call itself. Going to
    // the background counts as a change just like coming back.
    EXPECT_EQ(source->listCalls, beforeResume + 1);

    // Stopped: neither the timer nor the lifecycle refresh.
    poller.stop();
    const int stopped = source->listCalls;
    lifecycle->setResumed(true);
    // Long enough for several timer periods, so a timer left running would show in the count.
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(source->listCalls, stopped);
    EXPECT_FALSE(impl.isActive());
}

TEST_F(NotificationServicesTest, TheSyncEffectRefreshesTheInbox) {
    signIn();
    ASSERT_TRUE(inboxHas(source->next));
    source->next = inboxOf({unread("fresh")});
    const EntityEffects& effects = c.read(entityEffectsProvider);
    // Fatal when the entry is missing, because the next line calls the function stored under this
    // key.
    ASSERT_TRUE(effects.contains(QStringLiteral("notifications")));
    // The effect reports true once the inbox has been refreshed for the organisation it is given.
    EXPECT_TRUE(run(effects.value(QStringLiteral("notifications"))(kOrg)));
    EXPECT_TRUE(inboxHas(source->next));
}

TEST_F(NotificationServicesTest, ToastsAnnounceOnlyWhatAppearsAfterStart) {
    signIn();
    serverHas({unread("1"), unread("2"), unread("3"), unread("4"), unread("5")});
    // The inbox already has five unread items, so starting takes them as known instead of
    // announcing them.
    run(desktop().start());
    EXPECT_EQ(toasts->appName, QStringLiteral("Palvenor"));
    EXPECT_TRUE(desktop().isPrimed());
    EXPECT_TRUE(toasts->toasts.isEmpty());  // five unread at start: none announced

    // Each step is compared with what was pending in the step before, and the first with the five
    // items present at start. The order of the steps matters.
    struct Step {
        const char* name;
        QList<AppNotification> items;
        QStringList titles;
    };
    // New ids that are already read or resolved, so their being unknown is not enough to announce
    // them.
    AppNotification readOne = unread("r");
    readOne.readAt = QDateTime::currentDateTime();
    AppNotification resolvedOne = unread("s");
    resolvedOne.resolvedAt = QDateTime::currentDateTime();
    // Five new items sort to c, e, b, a, d; the first three get toasts and the other two become "2
    // avisos más". Four give three toasts and "1 aviso más": a single item left over is counted,
    // not shown.
    const Step steps[] = {
        {"one new", {unread("1"), unread("6")}, {"Título 6"}},
        {"already read or resolved", {unread("1"), unread("6"), readOne, resolvedOne}, {}},
        {"five new: three, critical first, and the rest counted",
         {unread("a"), unread("b", NotificationSeverity::warning), unread("c", NotificationSeverity::critical),
          unread("d"), unread("e", NotificationSeverity::critical)},
         {"Título c", "Título e", "Título b", "2 avisos más"}},
        {"four new", {unread("f"), unread("g"), unread("h"), unread("i")}, {"Título f", "Título g", "Título h", "1 aviso más"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        toasts->toasts.clear();
        serverHas(s.items);
        // Lets the event loop run briefly so that toasts shown after the refresh are recorded
        // before the titles are read.
        waitUntil([] { return false; }, 20);
        QStringList titles;
        for (const auto& t : toasts->toasts) titles.append(t.title);
        EXPECT_EQ(titles, s.titles);
        // Four entries mean three toasts and the summary, which comes last and has a fixed body in
        // place of an item's.
        if (titles.size() == 4) {
            EXPECT_EQ(toasts->toasts.last().body, QStringLiteral("Abre la campana para verlos."));
        }
    }

    // After a stop and a start the first value primes again.
    desktop().stop();
    EXPECT_FALSE(desktop().isPrimed());
    // The second start primes on f to i, which are still pending from the last step, so "new" is
    // the one item left to announce.
    run(desktop().start());
    toasts->toasts.clear();
    serverHas({unread("f"), unread("g"), unread("h"), unread("i"), unread("new")});
    waitUntil([] { return false; }, 20);
    ASSERT_EQ(toasts->toasts.size(), 1);
    EXPECT_EQ(toasts->setupCalls, 1);  // set up once for the process
}

TEST_F(NotificationServicesTest, AFailedSetupListensToNothingUntilALaterStartWorks) {
    signIn();
    toasts->failSetup = true;
    // The failed setup does not come out of start as an exception; isListening is how a caller can
    // tell.
    run(desktop().start());
    EXPECT_FALSE(desktop().isListening());
    toasts->failSetup = false;
    run(desktop().start());
    EXPECT_TRUE(desktop().isListening());
    // A failed setup is tried again on the next start, whereas a successful one is not repeated.
    EXPECT_EQ(toasts->setupCalls, 2);
    // A toast that fails to show is only logged; the others still show.
    serverHas({unread("x")});
    ASSERT_EQ(toasts->toasts.size(), 1);
    toasts->toasts.clear();
    toasts->failShow = true;
    serverHas({unread("x"), unread("y")});
    toasts->failShow = false;
    // y was pending in the previous value, so it counts as seen although its toast failed. It is
    // not tried again, and z alone is announced.
    serverHas({unread("x"), unread("y"), unread("z")});
    waitUntil([] { return false; }, 20);
    ASSERT_EQ(toasts->toasts.size(), 1);
    EXPECT_EQ(toasts->toasts[0].title, QStringLiteral("Título z"));
}

TEST_F(NotificationServicesTest, AToastClickBringsTheWindowAndOpensOnlyRouterPaths) {
    signIn();
    // Starting on an empty inbox primes with no keys, so all three items below count as new.
    serverHas({});
    run(desktop().start());
    // The three severities fix the toast order the clicks rely on: index 0 is "sii", 1 is "web"
    // and 2 is "none".
    serverHas({unread("sii", NotificationSeverity::critical, QStringLiteral("/settings/sii")),
               unread("web", NotificationSeverity::warning, QStringLiteral("https://example.com/x")),
               unread("none")});
    waitUntil([] { return false; }, 20);
    ASSERT_EQ(toasts->toasts.size(), 3);
    AppRouter& router = c.read(routerProvider);
    // Taken before the clicks, so the checks can show that a toast without a usable route leaves
    // the navigation stack as it was.
    const QStringList before = router.stackLocations();

    toasts->click(1);  // a web address from the server: only the window comes forward
    EXPECT_EQ(windowShows, 1);
    EXPECT_EQ(windowFocuses, 1);
    EXPECT_EQ(router.stackLocations(), before);
    toasts->click(2);  // no route
    EXPECT_EQ(windowShows, 2);
    EXPECT_EQ(router.stackLocations(), before);
    // A path the router knows is opened, and it ends up last on the stack.
    toasts->click(0);
    EXPECT_EQ(router.stackLocations().last(), QStringLiteral("/settings/sii"));
}

TEST(NotificationRoutes, OnlyPathsOfTheRoutersOwnTableOpen) {
    Container c;
    // Checks against the table the application's router really uses, so renaming a page listed
    // here breaks this test.
    const RouteTable& routes = c.read(routerProvider).routes();
    // A query string and a path with an id in it are accepted. A leading slash alone is not
    // enough: "//evil.example/settings" has one too, yet as a URL it names another host. Unknown
    // pages, spaces and backslashes are refused as well.
    const std::pair<const char*, bool> table[] = {
        {"/settings/sii", true},
        {"/catalog/stock", true},
        {"/commitments/payables", true},
        {"/catalog/counts/abc", true},
        {"/sales?desde=2026-01-01", true},
        {"", false},
        {"settings/sii", false},
        {"//evil.example/settings", false},
        {"https://evil.example/settings/sii", false},
        {"javascript:alert(1)", false},
        {"/no/such/page", false},
        {"/settings/sii extra", false},
        {"/settings\\sii", false},
    };
    for (const auto& [route, ok] : table) EXPECT_EQ(isRouterPath(routes, QString::fromUtf8(route)), ok) << route;
}

}  // namespace notification_services_test
