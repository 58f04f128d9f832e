#pragma once

#include "features/users/domain/user_entities.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace palvenor {

// In sorting order: critical first.
enum class NotificationSeverity { critical, warning, info };

// "critical", "warning" and "info"; any other text (an empty one too) is none.
std::optional<NotificationSeverity> severityFromText(const QString& text);

// One server notification of the organisation.
struct AppNotification {
    QString id;
    QString dedupeKey;  // the condition behind it, stable across refreshes
    QString kind;       // "folios_low", "cert_expiring", ...: chooses the icon
    NotificationSeverity severity = NotificationSeverity::info;
    QString title;
    QString body;
    std::optional<QString> route;  // a path of the program's router, as the server sent it
    std::optional<QDateTime> readAt;
    std::optional<QDateTime> resolvedAt;
    QDateTime createdAt;

    bool isUnread() const { return !readAt.has_value(); }
    bool isPending() const { return !readAt && !resolvedAt; }
    bool operator==(const AppNotification&) const = default;
};

// The organisation's unresolved notifications in the server's order, with the server's own
// unread count and top severity.
struct NotificationInbox {
    QList<AppNotification> items;
    int unreadCount = 0;
    std::optional<NotificationSeverity> topSeverity;

    static const NotificationInbox& empty();
    bool operator==(const NotificationInbox&) const = default;
};

// The inbox with the read mark of one id applied: an unread item with that id gets `now` as
// its read time and the count drops by one (never below zero); otherwise nothing changes.
NotificationInbox markedRead(const NotificationInbox& inbox, const QString& id, const QDateTime& now);

// The dedupe keys of the items neither read nor resolved.
QSet<QString> pendingKeys(const QList<AppNotification>& items);
// The items neither read nor resolved whose key is not in `seen`, critical first, then warning,
// then info; equal severities keep the inbox order.
QList<AppNotification> newAlerts(const QList<AppNotification>& items, const QSet<QString>& seen);
// The dedupe keys of the unread items, resolved ones included (what makes the bell shake).
QSet<QString> unreadKeys(const QList<AppNotification>& items);

// The title of the toast that stands for alerts left out: "1 aviso más", "2 avisos más", ...
QString moreAlertsTitle(int leftOut);
inline constexpr int kMaxToastsAtOnce = 3;

// The bell's tooltip: "Notificaciones" below 1, "1 aviso", "7 avisos".
QString bellTooltip(int unreadCount);

// The fast sine of the bell's shake, and the shake angle in radians for the animation value t
// (0 to 1 over the shake). 0 at rest (t >= 1).
double shakeFastSine(double x);
double bellShakeAngle(double t);
inline constexpr int kBellShakeMs = 900;

// The Material Icons ligature of a notification kind.
QString notificationKindIcon(const QString& kind);

// ---- notification groups ------------------------------------------------------------------------

// One kind of notification the server can route to groups.
struct NotificationEvent {
    QString key;
    QString label;
    QString description;
    bool operator==(const NotificationEvent&) const = default;
};

// Who receives which events. An empty id is a group not created yet.
struct NotificationGroup {
    QString id;
    QString name;
    QStringList userIds;
    QStringList events;
    bool operator==(const NotificationGroup&) const = default;
};

struct NotificationGroupsState {
    QList<NotificationGroup> groups;
    QList<NotificationEvent> events;  // the server's catalogue, in its order
    QList<UserEntity> users;          // sorted by name

    // The events no group receives, in catalogue order.
    QList<NotificationEvent> unassignedEvents() const;
    // The label of the first event with that key, or the key itself.
    QString eventLabel(const QString& key) const;
    bool operator==(const NotificationGroupsState&) const = default;
};

// Lower-case names compared by character codes; equal names keep their order.
template <class T, class NameOf>
void sortByLowerName(QList<T>& list, NameOf nameOf) {
    std::stable_sort(list.begin(), list.end(),
                     [&](const T& a, const T& b) { return nameOf(a).toLower() < nameOf(b).toLower(); });
}

// "Sin miembros", "1 persona", "3 personas".
QString groupMemberLine(const NotificationGroup& group);
// The groups' event labels joined by " · ", or "Sin avisos asignados".
QString groupEventLine(const NotificationGroup& group, const NotificationGroupsState& state);

}  // namespace palvenor
