/*
 * Holds the notification rules that need neither network nor widgets: severity parsing, read
 * marks, detection of new alerts, display texts, the bell's shake curve and group summaries. The
 * functions take values and return new ones; the only shared object is a constant empty inbox. To
 * find what is new, a caller keeps the key set of the previous inbox and compares the next one
 * against it: pendingKeys pairs with newAlerts, while unreadKeys leaves the comparison to its
 * caller.
 */
#include "features/notifications/domain/notification_entities.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace palvenor {

// The match is exact and case-sensitive: "Critical" gives none.
std::optional<NotificationSeverity> severityFromText(const QString& text) {
    if (text == QLatin1String("critical")) return NotificationSeverity::critical;
    if (text == QLatin1String("warning")) return NotificationSeverity::warning;
    if (text == QLatin1String("info")) return NotificationSeverity::info;
    return std::nullopt;
}

// One static instance lets callers return a reference even when there is no inbox.
const NotificationInbox& NotificationInbox::empty() {
    static const NotificationInbox none;
    return none;
}

NotificationInbox markedRead(const NotificationInbox& inbox, const QString& id, const QDateTime& now) {
    NotificationInbox next = inbox;
    bool marked = false;
    for (AppNotification& n : next.items) {
        if (n.id == id && !n.readAt) {
            n.readAt = now;
            marked = true;
        }
    }
    // The count is lowered, not recounted, because the list may hold only part of the unread
    // items: 80 unread with 50 listed becomes 79. It drops once even if several items share the
    // id.
    if (marked) next.unreadCount = std::max(0, inbox.unreadCount - 1);
    return next;
}

QSet<QString> pendingKeys(const QList<AppNotification>& items) {
    QSet<QString> keys;
    for (const AppNotification& n : items) {
        if (n.isPending()) keys.insert(n.dedupeKey);
    }
    return keys;
}

QList<AppNotification> newAlerts(const QList<AppNotification>& items, const QSet<QString>& seen) {
    QList<AppNotification> fresh;
    for (const AppNotification& n : items) {
        // `seen` does not grow during the loop, so two pending items with the same unseen key both
        // come out.
        if (n.isPending() && !seen.contains(n.dedupeKey)) fresh.append(n);
    }
    // The casts rely on the declaration order of the enum (critical 0, warning 1, info 2);
    // reordering it would change which alerts come first.
    std::stable_sort(fresh.begin(), fresh.end(), [](const AppNotification& a, const AppNotification& b) {
        return static_cast<int>(a.severity) < static_cast<int>(b.severity);
    });
    return fresh;
}

QSet<QString> unreadKeys(const QList<AppNotification>& items) {
    QSet<QString> keys;
    for (const AppNotification& n : items) {
        if (n.isUnread()) keys.insert(n.dedupeKey);
    }
    return keys;
}

QString moreAlertsTitle(int leftOut) {
    return leftOut == 1 ? QStringLiteral("1 aviso más") : QString::number(leftOut) + QStringLiteral(" avisos más");
}

QString bellTooltip(int unreadCount) {
    if (unreadCount < 1) return QStringLiteral("Notificaciones");
    return QString::number(unreadCount) + (unreadCount == 1 ? QStringLiteral(" aviso") : QStringLiteral(" avisos"));
}

// Bhaskara's rational approximation of the sine, valid on 0 to pi; the second half turn is folded
// back with the sign flipped. For x = pi/2, p is pi²/4, so 4pi² / 4pi² gives 1; for 3pi/2 the same
// value comes out as -1.
double shakeFastSine(double x) {
    constexpr double pi = std::numbers::pi;
    constexpr double twoPi = 2 * std::numbers::pi;
    constexpr double fivePiSquared = 5 * pi * pi;
    x = std::fmod(x, twoPi);
    // fmod keeps the sign of its argument, so a negative angle needs one turn added: -pi/2 becomes
    // 3pi/2.
    if (x < 0) x += twoPi;
    double sign = 1;
    if (x > pi) {
        x -= pi;
        sign = -1;
    }
    const double p = x * (pi - x);
    return sign * (16 * p) / (fivePiSquared - 4 * p);
}

double bellShakeAngle(double t) {
    // Written as a negation so that NaN also counts as rest.
    if (!(t < 1)) return 0;
    if (t < 0) t = 0;
    const double fade = (1 - t) * (1 - t);
    // Three full swings over the shake, damped by the squared fade. At t = 1/12 the sine is 1 and
    // the fade about 0.84, which gives about 0.27 radians, or 15 degrees.
    return fade * 0.32 * shakeFastSine(6 * std::numbers::pi * t);
}

QString notificationKindIcon(const QString& kind) {
    if (kind == QLatin1String("cert_expiring")) return QStringLiteral("verified_user");
    if (kind == QLatin1String("folios_low")) return QStringLiteral("confirmation_number");
    if (kind == QLatin1String("stock_low")) return QStringLiteral("inventory");
    if (kind == QLatin1String("commitment_due") || kind == QLatin1String("commitments_overdue"))
        return QStringLiteral("event_busy");
    // A kind not listed above still gets an icon, the plain bell.
    return QStringLiteral("notifications_none");
}

// Keys are gathered from the groups first and the catalogue is filtered afterwards, which keeps
// its order. A group's key that is not in the catalogue has no effect.
QList<NotificationEvent> NotificationGroupsState::unassignedEvents() const {
    QSet<QString> assigned;
    for (const NotificationGroup& g : groups) {
        for (const QString& e : g.events) assigned.insert(e);
    }
    QList<NotificationEvent> out;
    for (const NotificationEvent& e : events) {
        if (!assigned.contains(e.key)) out.append(e);
    }
    return out;
}

QString NotificationGroupsState::eventLabel(const QString& key) const {
    for (const NotificationEvent& e : events) {
        if (e.key == key) return e.label;
    }
    // Falling back to the key keeps an event visible in a group's line even when the catalogue
    // does not list it.
    return key;
}

QString groupMemberLine(const NotificationGroup& group) {
    const auto n = group.userIds.size();
    if (n == 0) return QStringLiteral("Sin miembros");
    if (n == 1) return QStringLiteral("1 persona");
    return QString::number(n) + QStringLiteral(" personas");
}

QString groupEventLine(const NotificationGroup& group, const NotificationGroupsState& state) {
    if (group.events.isEmpty()) return QStringLiteral("Sin avisos asignados");
    QStringList labels;
    for (const QString& key : group.events) labels.append(state.eventLabel(key));
    return labels.join(QStringLiteral(" · "));
}

}  // namespace palvenor
