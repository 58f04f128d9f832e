// The notification model as tables: the inbox mapping of the server's answer, the read marks,
// which notifications raise alerts (with priming), the bell's texts and shake, and the groups'
// derived lines.

#include "features/notifications/data/notification_wire.h"
#include "features/notifications/domain/notification_entities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace notification_model_test {

using namespace palvenor;

// A fixed clock handed to the functions under test, so that times they fill in themselves can be
// compared exactly.
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-12-15T10:00:00.000Z"), Qt::ISODateWithMs);

::notification::NotificationItem wireItem(const char* id, const char* severity, const char* route = "",
                                          const char* readAt = "", const char* resolvedAt = "",
                                          const char* createdAt = "2026-12-14T09:30:00.000Z") {
    ::notification::NotificationItem item;
    // Title, body and dedupe key are built from the id: "7" gives t-7, b-7 and k-7. The checks can
    // then work out the expected text from the mapped id alone.
    item.set_id(id);
    item.set_kind("folios_low");
    item.set_severity(severity);
    item.set_title(std::string("t-") + id);
    item.set_body(std::string("b-") + id);
    // Route and times go in as empty strings when a row leaves them out; the mapping is expected
    // to turn those into absent values.
    item.set_route(route);
    item.set_readat(readAt);
    item.set_resolvedat(resolvedAt);
    item.set_createdat(createdAt);
    item.set_dedupekey(std::string("k-") + id);
    return item;
}

// Severity alone decides whether an item is kept, and its spelling must match exactly. Unreadable
// times never drop an item: a bad read time leaves it unread, a bad created time becomes the time
// passed in.
TEST(NotificationMapping, ItemsAreMappedOrDroppedByTheirFields) {
    struct Case {
        const char* name;
        ::notification::NotificationItem item;
        bool kept;
        // Optional so that rows for dropped items can leave it empty. It is dereferenced below for
        // kept rows alone.
        std::optional<NotificationSeverity> severity;
        std::optional<QString> route;
        bool hasReadAt;
        bool hasResolvedAt;
        QDateTime createdAt;
    };
    // The same instant as wireItem's default created time, so it is what rows without a time of
    // their own expect.
    const QDateTime created = QDateTime::fromString(QStringLiteral("2026-12-14T09:30:00.000Z"), Qt::ISODateWithMs);
    const Case cases[] = {
        {"critical with route", wireItem("1", "critical", "/settings/sii"), true, NotificationSeverity::critical,
         QStringLiteral("/settings/sii"), false, false, created},
        {"warning", wireItem("2", "warning"), true, NotificationSeverity::warning, std::nullopt, false, false, created},
        {"info read", wireItem("3", "info", "", "2026-12-14T10:00:00Z"), true, NotificationSeverity::info,
         std::nullopt, true, false, created},
        {"resolved with offset", wireItem("4", "info", "", "", "2026-12-14T10:00:00-03:00"), true,
         NotificationSeverity::info, std::nullopt, false, true, created},
        {"unreadable read time", wireItem("5", "info", "", "ayer"), true, NotificationSeverity::info, std::nullopt,
         false, false, created},
        {"empty created time", wireItem("6", "info", "", "", "", ""), true, NotificationSeverity::info, std::nullopt,
         false, false, kNow},
        {"unreadable created time", wireItem("7", "info", "", "", "", "pronto"), true, NotificationSeverity::info,
         std::nullopt, false, false, kNow},
        {"upper-case severity", wireItem("8", "CRITICAL"), false, std::nullopt, std::nullopt, false, false, {}},
        {"empty severity", wireItem("9", ""), false, std::nullopt, std::nullopt, false, false, {}},
        {"unknown severity", wireItem("10", "urgent"), false, std::nullopt, std::nullopt, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto n = notificationFromWire(c.item, kNow);
        // Stops at a wrong keep or drop decision, because the field checks after it need both the
        // item and the row's severity.
        ASSERT_EQ(n.has_value(), c.kept);
        if (!n) continue;
        EXPECT_EQ(n->severity, *c.severity);
        EXPECT_EQ(n->route, c.route);
        // Presence is enough here: "ayer" must give no read time, while a time with the offset
        // -03:00 must be accepted as a resolved time.
        EXPECT_EQ(n->readAt.has_value(), c.hasReadAt);
        EXPECT_EQ(n->resolvedAt.has_value(), c.hasResolvedAt);
        EXPECT_EQ(n->createdAt, c.createdAt);
        EXPECT_EQ(n->dedupeKey, QStringLiteral("k-") + n->id);
        EXPECT_EQ(n->title, QStringLiteral("t-") + n->id);
    }
}

TEST(NotificationMapping, TheInboxKeepsTheServersCountAndOrder) {
    ::notification::ListNotificationsResponse reply;
    *reply.add_notifications() = wireItem("a", "info");
    *reply.add_notifications() = wireItem("b", "bogus");
    *reply.add_notifications() = wireItem("c", "critical");
    reply.set_unreadcount(3);
    reply.set_topseverity("warning");
    const NotificationInbox inbox = inboxFromWire(reply, kNow);
    // Item "b" has an unknown severity and falls out of the middle; "a" and "c" keep their
    // relative order.
    ASSERT_EQ(inbox.items.size(), 2);
    EXPECT_EQ(inbox.items[0].id, QStringLiteral("a"));
    EXPECT_EQ(inbox.items[1].id, QStringLiteral("c"));
    // The dropped item is not taken off the server's count.
    EXPECT_EQ(inbox.unreadCount, 3);
    EXPECT_EQ(inbox.topSeverity, NotificationSeverity::warning);

    // An empty and an unknown top severity both come out as no value. Unlike an item's severity, a
    // bad one here costs nothing else.
    reply.set_topseverity("");
    EXPECT_FALSE(inboxFromWire(reply, kNow).topSeverity.has_value());
    reply.set_topseverity("severe");
    EXPECT_FALSE(inboxFromWire(reply, kNow).topSeverity.has_value());
}

// Read and resolved times lie before kNow, so a readAt equal to kNow can only come from the
// marking under test and not from the starting data.
AppNotification note(const QString& id, NotificationSeverity severity, bool read = false, bool resolved = false) {
    AppNotification n;
    n.id = id;
    n.dedupeKey = QStringLiteral("key-") + id;
    n.severity = severity;
    n.title = id;
    if (read) n.readAt = kNow.addSecs(-60);
    if (resolved) n.resolvedAt = kNow.addSecs(-30);
    n.createdAt = kNow.addSecs(-3600);
    return n;
}

TEST(NotificationReadMarks, MarkingReadChangesOnlyAnUnreadItemOfThatId) {
    // One unread and one read item with a matching count of 1, so marking "u" takes the count to 0
    // and marking "r" must leave it at 1.
    const NotificationInbox inbox{{note("u", NotificationSeverity::info), note("r", NotificationSeverity::info, true)},
                                  1,
                                  NotificationSeverity::info};
    struct Case {
        const char* name;
        NotificationInbox start;
        QString id;
        int count;
        bool changed;
    };
    // The count already says 0 although "u" is still unread. Marking it must set the read time
    // without taking the count to -1.
    NotificationInbox zero = inbox;
    zero.unreadCount = 0;
    const Case cases[] = {
        {"unread item", inbox, QStringLiteral("u"), 0, true},
        {"already read", inbox, QStringLiteral("r"), 1, false},
        {"unknown id", inbox, QStringLiteral("x"), 1, false},
        {"count already 0 stays 0", zero, QStringLiteral("u"), 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The result is a new inbox and c.start stays as it was, which lets the checks below
        // compare before and after.
        const NotificationInbox next = markedRead(c.start, c.id, kNow);
        EXPECT_EQ(next.unreadCount, c.count);
        // The top severity stays as the server sent it, even when the last unread item has just
        // been marked.
        EXPECT_EQ(next.topSeverity, c.start.topSeverity);
        // Compares whole items, so marking "r" again must not move its earlier read time to now.
        EXPECT_EQ(next.items != c.start.items, c.changed);
        for (const AppNotification& n : next.items) {
            if (n.id == c.id && c.changed) {
                EXPECT_EQ(n.readAt, kNow);
            }
        }
    }
}

TEST(NotificationAlerts, OnlyPendingUnseenKeysRaiseAlertsMostSevereFirst) {
    // Severities are mixed on purpose: the expected order needs sorting by severity that leaves
    // equals in inbox order, c1 before c2 and i1 before i2. The last two items are critical but
    // must not show up.
    const QList<AppNotification> items = {
        note("i1", NotificationSeverity::info),          note("w1", NotificationSeverity::warning),
        note("c1", NotificationSeverity::critical),      note("i2", NotificationSeverity::info),
        note("c2", NotificationSeverity::critical),      note("read", NotificationSeverity::critical, true),
        note("resolved", NotificationSeverity::critical, false, true),
    };
    struct Case {
        const char* name;
        // Holds dedupe keys, not ids: "key-c1" silences c1.
        QSet<QString> seen;
        QStringList expected;
    };
    const Case cases[] = {
        {"nothing seen: critical, then warning, then info, inbox order kept", {},
         {"c1", "c2", "w1", "i1", "i2"}},
        {"seen keys are left out", {"key-c1", "key-i1"}, {"c2", "w1", "i2"}},
        {"everything seen", {"key-i1", "key-w1", "key-c1", "key-i2", "key-c2"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList got;
        // With key-c1 and key-i1 seen, what remains is w1, i2 and c2, and sorting by severity
        // gives c2, w1, i2.
        for (const AppNotification& n : newAlerts(items, c.seen)) got.append(n.id);
        EXPECT_EQ(got, c.expected);
    }
    // Five of the seven items are neither read nor resolved. This is the set the next comparison
    // uses as seen, so read and resolved items are missing from it.
    EXPECT_EQ(pendingKeys(items), (QSet<QString>{"key-i1", "key-w1", "key-c1", "key-i2", "key-c2"}));
    // The bell counts resolved unread ones too.
    EXPECT_TRUE(unreadKeys(items).contains(QStringLiteral("key-resolved")));
    EXPECT_FALSE(unreadKeys(items).contains(QStringLiteral("key-read")));
}

// The alert rule over a run of inbox values, as the service applies it: the first value primes,
// each later one compares with the keys pending in the value before it.
TEST(NotificationAlerts, PrimingAndTheLatestPendingSetDecideWhatIsAnnounced) {
    const AppNotification a = note("a", NotificationSeverity::info);
    const AppNotification b = note("b", NotificationSeverity::warning);
    const AppNotification aRead = note("a", NotificationSeverity::info, true);
    // Steps depend on each other: what a step announces is measured against the items of the step
    // before it, so reordering them changes the expected lists.
    struct Step {
        QList<AppNotification> items;
        QStringList announced;
    };
    const Step steps[] = {
        {{a}, {}},            // the first value primes: nothing
        {{a, b}, {"b"}},      // b is new
        {{aRead, b}, {}},     // a read: nothing new
        {{a, b}, {"a"}},      // a unread again: announced again
        {{a, b}, {}},         // unchanged
    };
    bool primed = false;
    QSet<QString> seen;
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(i++);
        QStringList got;
        // Priming skips the comparison but not the update of seen below. Without that update the
        // second step would announce "a" as well as "b".
        if (!primed) {
            primed = true;
        } else {
            for (const AppNotification& n : newAlerts(s.items, seen)) got.append(n.id);
        }
        // Replaced, not added to. After step three seen holds key-b alone, so "a" is announced
        // again in step four when it turns unread. A growing set would keep it silent for good.
        seen = pendingKeys(s.items);
        EXPECT_EQ(got, s.announced);
    }
}

TEST(NotificationTexts, CountsReadAsPeopleSayThem) {
    // Zero and a negative count both give the bare title with no number; 1 takes the singular.
    const std::pair<int, const char*> tooltips[] = {
        {-1, "Notificaciones"}, {0, "Notificaciones"}, {1, "1 aviso"}, {2, "2 avisos"}, {7, "7 avisos"}};
    for (const auto& [count, text] : tooltips) EXPECT_EQ(bellTooltip(count), QString::fromUtf8(text)) << count;
    EXPECT_EQ(moreAlertsTitle(1), QStringLiteral("1 aviso más"));
    EXPECT_EQ(moreAlertsTitle(2), QStringLiteral("2 avisos más"));
}

TEST(BellShake, FastSineFollowsTheSineAndTheAngleFadesToRest) {
    constexpr double pi = std::numbers::pi;
    // The approximation stays within 0.002 of the sine over several turns, both signs.
    for (double x = -4 * pi; x <= 4 * pi; x += 0.05) EXPECT_NEAR(shakeFastSine(x), std::sin(x), 0.002) << x;
    // The peak has to be exact and not merely within the 0.002 allowed above, since the swing
    // check below compares to 1e-9.
    EXPECT_DOUBLE_EQ(shakeFastSine(pi / 2), 1.0);
    // Progress runs from 0 to 1. Both ends are at rest, and a progress past the end stays at rest
    // instead of starting another swing.
    EXPECT_DOUBLE_EQ(bellShakeAngle(0), 0.0);
    EXPECT_DOUBLE_EQ(bellShakeAngle(1), 0.0);
    EXPECT_DOUBLE_EQ(bellShakeAngle(1.5), 0.0);
    // First swing: a quarter of the first of three periods, at (1 - t)^2 of 0.32 radians.
    const double t = 1.0 / 12.0;
    // With t = 1/12 the sine's argument is 2π · 3/12 = π/2, so the sine is 1. The fade is (11/12)²
    // ≈ 0.840, which gives about 0.269 radians.
    EXPECT_NEAR(bellShakeAngle(t), (1 - t) * (1 - t) * 0.32, 1e-9);
    // A quarter of the way is three quarters into the first period, where the sine is -1: about
    // -0.5625 · 0.32 = -0.18 radians.
    EXPECT_LT(bellShakeAngle(3.0 / 12.0), 0.0);  // swings back the other way
    // By the same formula the sine has the same size, about 0.951, at both points, so the
    // difference comes from the fade: 0.01 at 0.9 against 0.81 at 0.1.
    EXPECT_LT(std::abs(bellShakeAngle(0.9)), std::abs(bellShakeAngle(0.1)));
}

TEST(NotificationKinds, EachKnownKindHasItsIcon) {
    // Two kinds share one icon. An unknown or empty kind falls back to the general bell icon, so a
    // kind the client has no entry for still draws something.
    const std::pair<const char*, const char*> table[] = {
        {"cert_expiring", "verified_user"},   {"folios_low", "confirmation_number"},
        {"stock_low", "inventory"},           {"commitment_due", "event_busy"},
        {"commitments_overdue", "event_busy"}, {"something_else", "notifications_none"},
        {"", "notifications_none"}};
    for (const auto& [kind, icon] : table) EXPECT_EQ(notificationKindIcon(kind), QString::fromUtf8(icon)) << kind;
}

TEST(NotificationGroupsModel, DerivedLinesAndUnassignedEvents) {
    NotificationGroupsState state;
    state.events = {{"folios_low", "Folios por agotarse", ""},
                    {"stock_low", "Stock bajo", ""},
                    {"cert_expiring", "Certificado por vencer", ""}};
    // "gone_kind" is in a group but not among the events, and g2 has no events yet. Between them
    // g1 and g3 cover stock_low and cert_expiring, which leaves folios_low unassigned.
    state.groups = {{"g1", "Bodega", {"u1"}, {"stock_low", "gone_kind"}},
                    {"g2", "Finanzas", {"u1", "u2", "u3"}, {}},
                    {"g3", "Nadie", {}, {"cert_expiring"}}};
    QStringList unassigned;
    for (const NotificationEvent& e : state.unassignedEvents()) unassigned.append(e.key);
    EXPECT_EQ(unassigned, QStringList{"folios_low"});
    // Giving the last free event to g2 empties the list, which shows that it is worked out from
    // the groups as they stand at the call.
    state.groups[1].events = {"folios_low"};
    EXPECT_TRUE(state.unassignedEvents().isEmpty());

    // Event keys are replaced by their labels in the group's order. A key without an event is
    // shown as it is, so an assignment does not vanish from the line.
    EXPECT_EQ(groupEventLine(state.groups[0], state), QStringLiteral("Stock bajo · gone_kind"));
    EXPECT_EQ(groupMemberLine(state.groups[0]), QStringLiteral("1 persona"));
    EXPECT_EQ(groupMemberLine(state.groups[1]), QStringLiteral("3 personas"));
    EXPECT_EQ(groupMemberLine(state.groups[2]), QStringLiteral("Sin miembros"));
    EXPECT_EQ(groupEventLine(NotificationGroup{}, state), QStringLiteral("Sin avisos asignados"));

    QList<NotificationGroup> byName = {{"1", "bodega", {}, {}}, {"2", "Auditoría", {}, {}}, {"3", "Zeta", {}, {}},
                                       {"4", "agua", {}, {}}, {"5", "Ñuble", {}, {}}};
    // Sorts in place by the lower-cased name. "agua" comes before "auditoría" because g precedes
    // u, and ñ (U+00F1) lies after z (U+007A), so "Ñuble" follows "Zeta".
    sortByLowerName(byName, [](const NotificationGroup& g) { return g.name; });
    QStringList names;
    for (const auto& g : byName) names.append(g.name);
    // Lower-case names by character codes: accented letters sort after the plain alphabet.
    EXPECT_EQ(names, (QStringList{"agua", "Auditoría", "bodega", "Zeta", "Ñuble"}));
}

}  // namespace notification_model_test
