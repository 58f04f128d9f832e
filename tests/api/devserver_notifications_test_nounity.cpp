// The development server's notification service: the seeded inbox with per-user read marks,
// a raised notification, and the groups with what they refuse.

#include "devserver_fixture.h"

#include "core/grpc/clients/notification_client.h"

#include <gtest/gtest.h>

#include <set>

namespace palvenor::test {
namespace {

// Exercises the notification service as two users: the admin, through the fixture's session, and a
// cashier whom the tests sign in themselves. Notifications are common to both users while read
// marks belong to one, so a test marks something as one user and compares the inboxes of both. The
// groups test saves, changes and removes a group around a table of refused requests. The
// interceptors built here repeat this key because the fixture keeps its own copy private, and it
// has to match the one the server was started with.
constexpr const char* kNotificationsTestKey = "devserver-notifications-test-key";

class DevServerNotificationsTest : public DevServerFixture {
protected:
    DevServerNotificationsTest() : DevServerFixture(kNotificationsTestKey) {}

    // Gives another user a token store of their own, leaving the fixture's admin session as it is.
    // A client made by notificationsAs from the result calls as that user.
    std::shared_ptr<FakeTokenStore> sessionOf(const std::string& user, const std::string& password) {
        auto s = std::make_shared<FakeTokenStore>();
        auth::SignInRequest request;
        request.set_username(user);
        request.set_password(password);
        // The store is still empty when this call goes out, so the sign-in carries the API key
        // without a session; the token is stored afterwards.
        s->token = QString::fromStdString(
            run(api::AuthServiceClient(*channel, std::make_shared<api::ApiKeyInterceptor>(
                                                     s, QString::fromLatin1(kNotificationsTestKey)))
                    .signIn(request))
                .sessiontoken());
        return s;
    }
    api::NotificationServiceClient notificationsAs(std::shared_ptr<FakeTokenStore> s) {
        return api::NotificationServiceClient(
            *channel, std::make_shared<api::ApiKeyInterceptor>(std::move(s), QString::fromLatin1(kNotificationsTestKey)));
    }
    api::NotificationServiceClient notifications() { return api::NotificationServiceClient(*channel, interceptor()); }

    notification::ListNotificationsResponse inbox(api::NotificationServiceClient client, bool onlyUnresolved = true) {
        notification::ListNotificationsRequest request;
        request.set_onlyunresolved(onlyUnresolved);
        // Above the number of notifications a test reaches, so the sizes compared below are not
        // cut by the limit.
        request.set_limit(50);
        return run(client.listNotifications(request));
    }
};

// Six seeded, five unresolved, so one is resolved; three of the five are unread for a user who has
// read nothing here.
TEST_F(DevServerNotificationsTest, TheSeededInboxCountsEachUsersOwnReadMarks) {
    const auto all = inbox(notifications(), false);
    EXPECT_EQ(all.notifications_size(), 6);
    const auto unresolved = inbox(notifications());
    ASSERT_EQ(unresolved.notifications_size(), 5);
    EXPECT_EQ(unresolved.unreadcount(), 3);
    EXPECT_EQ(unresolved.topseverity(), "critical");
    // Points into the reply held above, which stays as it was: the id remains usable after the
    // mark, while later checks fetch new replies.
    const auto& newest = unresolved.notifications(0);
    EXPECT_EQ(newest.kind(), "folios_low");
    EXPECT_EQ(newest.severity(), "critical");
    EXPECT_TRUE(newest.readat().empty());
    EXPECT_EQ(newest.route(), "/settings/sii");
    QSet<QString> severities;
    for (const auto& n : all.notifications()) severities.insert(QString::fromStdString(n.severity()));
    EXPECT_EQ(severities, (QSet<QString>{"critical", "warning", "info"}));

    notification::ListNotificationsRequest one;
    // The limit shortens the list even though five match.
    one.set_onlyunresolved(true);
    one.set_limit(1);
    EXPECT_EQ(run(notifications().listNotifications(one)).notifications_size(), 1);

    // The administrator reads the critical one: her count and top severity change, not the cashier's.
    notification::MarkReadRequest mark;
    mark.set_id(newest.id());
    // Three unread less this one.
    EXPECT_EQ(run(notifications().markRead(mark)).unreadcount(), 2);
    // The top severity looks at unread notifications: the critical one is still listed, as the
    // next check shows, but no longer counts.
    EXPECT_EQ(inbox(notifications()).topseverity(), "warning");
    EXPECT_FALSE(inbox(notifications()).notifications(0).readat().empty());
    auto cashier = sessionOf("cajero", "aromos-caja-2026");
    // The admin's mark left the cashier's three untouched.
    EXPECT_EQ(inbox(notificationsAs(cashier)).unreadcount(), 3);
    EXPECT_EQ(run(notificationsAs(cashier).markAllRead({})).unreadcount(), 0);
    // With nothing unread there is no top severity, and the text is empty.
    EXPECT_EQ(inbox(notificationsAs(cashier)).topseverity(), "");
    // The reverse direction: the cashier's marking everything read does not lower the admin's
    // count.
    EXPECT_EQ(inbox(notifications()).unreadcount(), 2);

    mark.set_id("no-such-notification");
    // An unknown id ends with 5, NOT_FOUND.
    EXPECT_EQ(devServerStatusOf(notifications().markRead(mark)), 5);
}

TEST_F(DevServerNotificationsTest, ARaisedNotificationTopsTheInboxUnread) {
    // The baseline for the sizes and counts below, so this test does not depend on the seed's
    // numbers.
    const auto before = inbox(notifications());
    server->addNotification();
    const auto after = inbox(notifications());
    ASSERT_EQ(after.notifications_size(), before.notifications_size() + 1);
    EXPECT_EQ(after.unreadcount(), before.unreadcount() + 1);
    EXPECT_TRUE(after.notifications(0).readat().empty());
    EXPECT_FALSE(after.notifications(0).route().empty());
    // Each raised one has a key of its own, so it is announced again by the terminal.
    server->addNotification();
    const auto again = inbox(notifications());
    // The two newest entries are the two just raised.
    EXPECT_NE(again.notifications(0).dedupekey(), again.notifications(1).dedupekey());
    // The seed's arrivals come once each, however often the server is asked for more.
    for (int i = 0; i < 5; ++i) server->addNotification();
    const auto all = inbox(notifications());
    // Seven requests in all, two above and five in the loop, but three arrivals: the calls after
    // the third add nothing.
    EXPECT_EQ(all.notifications_size(), before.notifications_size() + 3);
    // New arrivals come first, so the top three are the raised ones, and their titles have to
    // differ.
    std::set<std::string> titles;
    for (int i = 0; i < 3; ++i) titles.insert(all.notifications(i).title());
    EXPECT_EQ(titles.size(), 3u);
}

TEST_F(DevServerNotificationsTest, GroupsAreKeptAndCheckedAndOnlyManagersMayChangeThem) {
    const auto events = run(notifications().listNotificationEvents({}));
    ASSERT_EQ(events.events_size(), 5);
    const auto groups = run(notifications().listNotificationGroups({}));
    ASSERT_EQ(groups.groups_size(), 2);
    // A set, since the same event may be assigned to more than one group.
    std::set<std::string> assigned;
    for (const auto& g : groups.groups()) {
        for (const auto& e : g.events()) assigned.insert(e);
    }
    EXPECT_EQ(assigned.size(), 4u);  // one event reaches nobody

    notification::SaveNotificationGroupRequest create;
    // The surrounding spaces are dropped when the group is saved, as the name check below shows.
    create.set_name(" Caja ");
    create.add_events("folios_low");
    // Has to be a user the server knows; an unknown one is refused in the table below.
    create.add_userids("9dc00240-9d25-45e4-9d31-92031e1f3ebb");
    const auto made = run(notifications().createNotificationGroup(create)).group();
    EXPECT_FALSE(made.id().empty());
    EXPECT_EQ(made.name(), "Caja");

    // Starts from the accepted request, so the event stays while the name changes and the users
    // are removed.
    notification::SaveNotificationGroupRequest update = create;
    update.set_id(made.id());
    update.set_name("Caja central");
    // An empty list takes the users out of the group instead of leaving them as they were.
    update.clear_userids();
    EXPECT_EQ(run(notifications().updateNotificationGroup(update)).group().userids_size(), 0);

    // A request with the call it goes to and the status expected for it.
    struct Refusal {
        const char* name;
        notification::SaveNotificationGroupRequest request;
        bool update;
        int code;
    };
    // Starts from a request with a free name, so what the callback changes is the one cause of the
    // refusal.
    auto with = [](std::function<void(notification::SaveNotificationGroupRequest&)> f) {
        notification::SaveNotificationGroupRequest r;
        r.set_name("Otro");
        f(r);
        return r;
    };
    // Codes are gRPC's: 3 INVALID_ARGUMENT, 5 NOT_FOUND, 6 ALREADY_EXISTS. The clash is with a
    // group whose name differs in case alone.
    const Refusal refusals[] = {
        {"blank name", with([](auto& r) { r.set_name("   "); }), false, 3},
        {"taken name, any case", with([](auto& r) { r.set_name("finanzas"); }), false, 6},
        {"unknown event", with([](auto& r) { r.add_events("lunch_time"); }), false, 3},
        {"unknown user", with([](auto& r) { r.add_userids("nobody"); }), false, 3},
        {"create with an id", with([](auto& r) { r.set_id("x"); }), false, 3},
        {"update of a missing group", with([](auto& r) { r.set_id("missing"); }), true, 5},
    };
    for (const Refusal& r : refusals) {
        // Names the failing row, as the expectation is the same line for all of them.
        SCOPED_TRACE(r.name);
        EXPECT_EQ(devServerStatusOf(r.update ? notifications().updateNotificationGroup(r.request)
                                             : notifications().createNotificationGroup(r.request)),
                  r.code);
    }

    notification::DeleteNotificationGroupRequest remove;
    remove.set_id(made.id());
    run(notifications().deleteNotificationGroup(remove));
    EXPECT_EQ(devServerStatusOf(notifications().deleteNotificationGroup(remove)), 5);
    // Back to the seeded two, which also shows that no refused request left a group behind.
    EXPECT_EQ(run(notifications().listNotificationGroups({})).groups_size(), 2);

    // A cashier reads the inbox but not the groups.
    auto cashier = sessionOf("cajero", "aromos-caja-2026");
    EXPECT_EQ(devServerStatusOf(notificationsAs(cashier).listNotificationGroups({})), 7);
    // The admin saved this same request above and its group is gone again, so the refusal, 7 for
    // PERMISSION_DENIED, comes from the caller and not from the content.
    EXPECT_EQ(devServerStatusOf(notificationsAs(cashier).createNotificationGroup(create)), 7);
    EXPECT_EQ(devServerStatusOf(notificationsAs(cashier).listNotificationEvents({})), 7);
}

}  // namespace
}  // namespace palvenor::test
