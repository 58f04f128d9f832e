// "notification.NotificationService": the organisation's notifications with per-user read marks,
// the event catalogue and the notification groups, in memory over "seed_notifications.json".
// While the server runs it raises a demo notification every few minutes (and on demand), and
// announces "notifications" on the change stream, so the bell, drawer and toasts show by hand.
//
// Anyone signed in reads the inbox; the groups need a role that opens "settings.notifications".

#include "services/services.h"

#include "notification.pb.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <thread>

namespace palvenor::devserver {

namespace {

std::string notifWire(const QString& s) {
    return s.toStdString();
}

QString notifText(const std::string& s) {
    return QString::fromStdString(s).trimmed();
}

// An invalid time becomes an empty string, which is how the reply says "not read" or "not
// resolved".
QString notifIso(const QDateTime& t) {
    return t.isValid() ? t.toUTC().toString(Qt::ISODateWithMs) : QString();
}

// A lower rank is more severe. Anything other than the two named values, including an unknown one,
// ranks last.
int severityRank(const QString& severity) {
    if (severity == QLatin1String("critical")) return 0;
    if (severity == QLatin1String("warning")) return 1;
    return 2;
}

// Decides whether a role's keys open a section. No keys at all opens everything. Otherwise the
// module key is required, and once a key below that module is present, the exact section is
// required too. For "settings.notifications": {"settings"} opens it, {"settings",
// "settings.users"} doesn't, and {"settings.notifications"} without "settings" doesn't either.
bool notifKeysOpen(const QStringList& keys, const QString& section) {
    if (keys.isEmpty()) return true;
    const QString module = section.section(QLatin1Char('.'), 0, 0);
    if (!keys.contains(module)) return false;
    bool limited = false;
    for (const QString& k : keys) {
        if (k.startsWith(module + QLatin1Char('.'))) limited = true;
    }
    return !limited || keys.contains(section);
}

// A notification shared by all users; only the read marks differ per user. An invalid time means
// "not yet", so a valid resolvedAt is what makes it resolved.
struct DemoNotification {
    QString id;
    QString kind;
    QString severity;
    QString title;
    QString body;
    QString route;
    QString dedupeKey;
    QDateTime createdAt;
    QDateTime resolvedAt;
    QDateTime readByEveryone;                 // seeded as read for all
    std::map<QString, QDateTime> readByUser;  // user id -> when

    // The mark for everyone wins over the user's own. An invalid result means that this user
    // hasn't read it.
    QDateTime readAtFor(const QString& user) const {
        if (readByEveryone.isValid()) return readByEveryone;
        const auto it = readByUser.find(user);
        return it == readByUser.end() ? QDateTime() : it->second;
    }
};

// The handlers and the ticker thread share the inbox, events and groups under m_mutex, while
// m_tickMutex guards only the stop flag. Where the demo state is needed too, its mutex is taken
// second, after m_mutex; new code must keep that order to avoid a deadlock.
class NotificationService : public Service {
public:
    NotificationService(ServiceHost& host, MethodRouter& router) : m_host(host) {
        // The seed is loaded before any handler is bound and before the thread starts, so neither
        // can meet half-filled lists, and no lock is needed for it.
        seed();
        router.bind("/notification.NotificationService/ListNotifications", this, &NotificationService::list);
        router.bind("/notification.NotificationService/MarkRead", this, &NotificationService::markRead);
        router.bind("/notification.NotificationService/MarkAllRead", this, &NotificationService::markAllRead);
        router.bind("/notification.NotificationService/ListNotificationEvents", this, &NotificationService::listEvents);
        router.bind("/notification.NotificationService/ListNotificationGroups", this, &NotificationService::listGroups);
        router.bind("/notification.NotificationService/CreateNotificationGroup", this, &NotificationService::createGroup);
        router.bind("/notification.NotificationService/UpdateNotificationGroup", this, &NotificationService::updateGroup);
        router.bind("/notification.NotificationService/DeleteNotificationGroup", this, &NotificationService::deleteGroup);
        host.addNotification = [this] { raiseNext(); };
        // Zero or a negative interval means no ticker thread; notifications then come only through
        // the host's addNotification.
        if (host.notificationEverySeconds > 0) {
            const int every = host.notificationEverySeconds;
            m_ticker = std::thread([this, every] {
                std::unique_lock lock(m_tickMutex);
                while (!m_stopping) {
                    // The wait returns true only when stopping, which leaves the loop at once; a
                    // timeout returns false and raises the next notification. The predicate also
                    // absorbs spurious wake-ups.
                    if (m_tick.wait_for(lock, std::chrono::seconds(every), [this] { return m_stopping; })) break;
                    // The tick lock is let go while raising, so the destructor can set the stop
                    // flag without waiting for the console and the announcement.
                    lock.unlock();
                    raiseNext();
                    lock.lock();
                }
            });
        }
    }

    ~NotificationService() override {
        {
            // The flag is set under the mutex so that the change can't fall between the thread's
            // check and its going to sleep, which would lose the wake-up and delay the exit by a
            // full interval.
            std::lock_guard lock(m_tickMutex);
            m_stopping = true;
        }
        m_tick.notify_all();
        // The thread uses the members, so it must have ended before they are destroyed. Without a
        // ticker there is nothing to join.
        if (m_ticker.joinable()) m_ticker.join();
    }

    notification::ListNotificationsResponse list(const CallContext& context,
                                                 const notification::ListNotificationsRequest& request) {
        std::lock_guard lock(m_mutex);
        // A limit of zero or less means 50, and larger ones are capped: 500 becomes 200.
        const int limit = request.limit() > 0 ? std::min(request.limit(), 200) : 50;
        notification::ListNotificationsResponse reply;
        int shown = 0;
        for (const DemoNotification& n : m_notifications) {  // newest first
            if (request.onlyunresolved() && n.resolvedAt.isValid()) continue;
            // Counted after the filter, so skipped resolved notifications don't use up the limit.
            if (shown++ >= limit) break;
            fill(*reply.add_notifications(), n, context.userId);
        }
        // The count and the top severity come from the whole inbox, not just from the items
        // returned, so a small limit doesn't change them.
        reply.set_unreadcount(unreadCount(context.userId));
        reply.set_topseverity(notifWire(topSeverity(context.userId)));
        return reply;
    }

    notification::MarkReadResponse markRead(const CallContext& context, const notification::MarkReadRequest& request) {
        std::lock_guard lock(m_mutex);
        DemoNotification* n = find(notifText(request.id()));
        if (!n) throw CallError(5, QStringLiteral("El aviso no existe."));
        // Marking again keeps the first read time, and a notification seeded as read for everyone
        // gets no mark of its own.
        if (!n->readAtFor(context.userId).isValid()) n->readByUser[context.userId] = QDateTime::currentDateTimeUtc();
        notification::MarkReadResponse reply;
        reply.set_unreadcount(unreadCount(context.userId));
        return reply;
    }

    notification::MarkReadResponse markAllRead(const CallContext& context, const notification::MarkAllReadRequest&) {
        std::lock_guard lock(m_mutex);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (DemoNotification& n : m_notifications) {
            // Resolved notifications are left unmarked, as they don't count as unread anyway.
            if (!n.resolvedAt.isValid() && !n.readAtFor(context.userId).isValid()) n.readByUser[context.userId] = now;
        }
        notification::MarkReadResponse reply;
        // Zero needs no counting: the loop has just marked each unresolved one, and the lock keeps
        // new ones out until the reply is built.
        reply.set_unreadcount(0);
        return reply;
    }

    notification::ListNotificationEventsResponse listEvents(const CallContext& context,
                                                            const notification::ListNotificationEventsRequest&) {
        std::lock_guard lock(m_mutex);
        requireGroupsSection(context);
        notification::ListNotificationEventsResponse reply;
        for (const auto& e : m_events) *reply.add_events() = e;
        return reply;
    }

    notification::ListNotificationGroupsResponse listGroups(const CallContext& context,
                                                            const notification::ListNotificationGroupsRequest&) {
        std::lock_guard lock(m_mutex);
        requireGroupsSection(context);
        notification::ListNotificationGroupsResponse reply;
        for (const auto& g : m_groups) *reply.add_groups() = g;
        return reply;
    }

    notification::NotificationGroupResponse createGroup(const CallContext& context,
                                                        const notification::SaveNotificationGroupRequest& request) {
        std::lock_guard lock(m_mutex);
        requireGroupsSection(context);
        if (!notifText(request.id()).isEmpty()) throw CallError(3, QStringLiteral("Un grupo nuevo no lleva id."));
        // Passing no existing group makes the name check cover all stored groups.
        notification::NotificationGroup group = checkedGroup(request, nullptr);
        group.set_id(notifWire(DemoState::newId()));
        m_groups.push_back(group);
        notification::NotificationGroupResponse reply;
        *reply.mutable_group() = group;
        return reply;
    }

    notification::NotificationGroupResponse updateGroup(const CallContext& context,
                                                        const notification::SaveNotificationGroupRequest& request) {
        std::lock_guard lock(m_mutex);
        requireGroupsSection(context);
        notification::NotificationGroup* existing = findGroup(notifText(request.id()));
        if (!existing) throw CallError(5, QStringLiteral("El grupo ya no existe."));
        // The check throws before the assignment below, so a refused update leaves the stored
        // group intact. The result replaces the whole group: events or users left out of the
        // request are removed.
        notification::NotificationGroup group = checkedGroup(request, existing);
        // checkedGroup leaves the id blank, so it is carried over here; otherwise the group could
        // no longer be found.
        group.set_id(existing->id());
        *existing = group;
        notification::NotificationGroupResponse reply;
        *reply.mutable_group() = group;
        return reply;
    }

    notification::DeleteNotificationGroupResponse deleteGroup(const CallContext& context,
                                                              const notification::DeleteNotificationGroupRequest& request) {
        std::lock_guard lock(m_mutex);
        requireGroupsSection(context);
        const std::string id = notifWire(notifText(request.id()));
        const auto before = m_groups.size();
        std::erase_if(m_groups, [&](const notification::NotificationGroup& g) { return g.id() == id; });
        // An unchanged size means that no group had this id.
        if (m_groups.size() == before) throw CallError(5, QStringLiteral("El grupo ya no existe."));
        return {};
    }

private:
    // Loads the events, groups, inbox and waiting arrivals from the JSON file beside the default
    // seed file. Times in it are ages in minutes, turned into real times here, so the inbox looks
    // equally fresh at each start.
    void seed() {
        const QString path = QFileInfo(defaultSeedFile()).dir().filePath(QStringLiteral("seed_notifications.json"));
        const QJsonObject root = readSeedObject(path, "seed_notifications.json");
        for (const auto& v : root.value(QLatin1String("events")).toArray()) {
            const QJsonObject o = v.toObject();
            notification::NotificationEvent e;
            e.set_key(notifWire(o.value(QLatin1String("key")).toString()));
            e.set_label(notifWire(o.value(QLatin1String("label")).toString()));
            e.set_description(notifWire(o.value(QLatin1String("description")).toString()));
            m_events.push_back(e);
        }
        for (const auto& v : root.value(QLatin1String("groups")).toArray()) {
            const QJsonObject o = v.toObject();
            notification::NotificationGroup g;
            g.set_id(notifWire(o.value(QLatin1String("id")).toString()));
            g.set_name(notifWire(o.value(QLatin1String("name")).toString()));
            for (const auto& u : o.value(QLatin1String("userIds")).toArray()) g.add_userids(notifWire(u.toString()));
            for (const auto& e : o.value(QLatin1String("events")).toArray()) g.add_events(notifWire(e.toString()));
            m_groups.push_back(g);
        }
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (const auto& v : root.value(QLatin1String("notifications")).toArray()) {
            const QJsonObject o = v.toObject();
            DemoNotification n = fromJson(o);
            n.id = o.value(QLatin1String("id")).toString();
            n.dedupeKey = o.value(QLatin1String("dedupeKey")).toString();
            // An age of 90 puts the creation 5400 seconds back; a missing age counts as 0, meaning
            // now.
            n.createdAt = now.addSecs(-60 * o.value(QLatin1String("ageMinutes")).toInt());
            if (o.value(QLatin1String("read")).toBool()) n.readByEveryone = n.createdAt.addSecs(600);
            // The key's presence is tested because a missing one would read as 0 and mark the
            // notification as resolved just now.
            if (o.contains(QLatin1String("resolvedMinutesAgo")))
                n.resolvedAt = now.addSecs(-60 * o.value(QLatin1String("resolvedMinutesAgo")).toInt());
            m_notifications.push_back(std::move(n));
        }
        // list() relies on newest first. The stable sort keeps the file's order among equal ages.
        std::stable_sort(m_notifications.begin(), m_notifications.end(),
                         [](const DemoNotification& a, const DemoNotification& b) { return a.createdAt > b.createdAt; });
        // Arrivals get no id, key or time yet; raiseNext gives them these when they enter the
        // inbox.
        for (const auto& v : root.value(QLatin1String("arrivals")).toArray()) m_arrivals.push_back(fromJson(v.toObject()));
    }

    // Fills only the fields that inbox entries and arrivals have in common; the caller sets the
    // rest.
    static DemoNotification fromJson(const QJsonObject& o) {
        DemoNotification n;
        n.kind = o.value(QLatin1String("kind")).toString();
        n.severity = o.value(QLatin1String("severity")).toString();
        n.title = o.value(QLatin1String("title")).toString();
        n.body = o.value(QLatin1String("body")).toString();
        n.route = o.value(QLatin1String("route")).toString();
        return n;
    }

    // The next arrival of the seed, with a key of its own, on top of the inbox. Each arrival is
    // raised once: raising them again round after round filled the inbox with copies.
    void raiseNext() {
        // The title is kept outside the block because the notification is moved into the inbox
        // before the title is printed.
        QString title;
        {
            // The lock covers only the change to the inbox. It is released before the
            // announcement, so a listener that asks for the list again can't block on it.
            std::lock_guard lock(m_mutex);
            if (m_nextArrival >= m_arrivals.size()) return;
            DemoNotification n = m_arrivals[m_nextArrival];
            ++m_nextArrival;
            n.id = DemoState::newId();
            // The index has already moved on, so numbering starts at 1: a first arrival of kind
            // "stock" gets "stock:demo:1".
            n.dedupeKey = n.kind + QStringLiteral(":demo:") + QString::number(m_nextArrival);
            n.createdAt = QDateTime::currentDateTimeUtc();
            title = n.title;
            // Inserted at the front to keep the inbox newest first. This can move the elements, so
            // pointers from find() hold only while m_mutex is held.
            m_notifications.insert(m_notifications.begin(), std::move(n));
        }
        m_host.console(QStringLiteral("notification: ") + title);
        // The announcement callback is optional. It comes after the insert, so a client that
        // reloads on it finds the new entry.
        if (m_host.announceEntity) m_host.announceEntity("notifications");
    }

    void fill(notification::NotificationItem& item, const DemoNotification& n, const QString& user) const {
        item.set_id(notifWire(n.id));
        item.set_kind(notifWire(n.kind));
        item.set_severity(notifWire(n.severity));
        item.set_title(notifWire(n.title));
        item.set_body(notifWire(n.body));
        item.set_route(notifWire(n.route));
        item.set_readat(notifWire(notifIso(n.readAtFor(user))));
        item.set_resolvedat(notifWire(notifIso(n.resolvedAt)));
        item.set_createdat(notifWire(notifIso(n.createdAt)));
        item.set_dedupekey(notifWire(n.dedupeKey));
    }

    // Unread means neither resolved nor read by this user. The caller must hold m_mutex, as for
    // the other helpers that walk the lists.
    int unreadCount(const QString& user) const {
        int count = 0;
        for (const DemoNotification& n : m_notifications) {
            if (!n.resolvedAt.isValid() && !n.readAtFor(user).isValid()) ++count;
        }
        return count;
    }

    QString topSeverity(const QString& user) const {
        QString top;
        for (const DemoNotification& n : m_notifications) {
            if (n.resolvedAt.isValid() || n.readAtFor(user).isValid()) continue;
            // Only a strictly more severe entry replaces the current one. A warning followed by a
            // critical gives "critical"; with nothing unread the result is empty.
            if (top.isEmpty() || severityRank(n.severity) < severityRank(top)) top = n.severity;
        }
        return top;
    }

    DemoNotification* find(const QString& id) {
        for (DemoNotification& n : m_notifications) {
            if (n.id == id) return &n;
        }
        return nullptr;
    }

    notification::NotificationGroup* findGroup(const QString& id) {
        for (auto& g : m_groups) {
            // An empty id finds nothing, even if a seeded group has no id, so an update without an
            // id is refused.
            if (QString::fromStdString(g.id()) == id && !id.isEmpty()) return &g;
        }
        return nullptr;
    }

    // The request as a stored group: a name, known events and users, no repeats.
    notification::NotificationGroup checkedGroup(const notification::SaveNotificationGroupRequest& request,
                                                 const notification::NotificationGroup* existing) {
        const QString name = notifText(request.name());
        if (name.isEmpty()) throw CallError(3, QStringLiteral("El grupo necesita un nombre."));
        for (const auto& g : m_groups) {
            // Names are compared without regard to case, so "Ventas" and "VENTAS" clash. The group
            // being updated is left out by its address, which lets it keep its own name.
            if (&g != existing && QString::fromStdString(g.name()).compare(name, Qt::CaseInsensitive) == 0)
                throw CallError(6, QStringLiteral("Ya existe un grupo con ese nombre."));
        }
        notification::NotificationGroup group;
        group.set_name(notifWire(name));
        QStringList seen;
        for (const auto& raw : request.events()) {
            const QString key = notifText(raw);
            const bool known = std::any_of(m_events.begin(), m_events.end(),
                                           [&](const notification::NotificationEvent& e) { return e.key() == notifWire(key); });
            // One unknown event rejects the whole request, while a repeated one is dropped quietly
            // and the first occurrence keeps its place.
            if (!known) throw CallError(3, QStringLiteral("Aviso desconocido: ") + key);
            if (!seen.contains(key)) group.add_events(notifWire(key));
            seen.append(key);
        }
        seen.clear();
        // Taken while m_mutex is held, and only after requireGroupsSection has released it. It
        // stays locked through the loop so that the users can't change between checks.
        std::lock_guard stateLock(m_host.state.mutex);
        for (const auto& raw : request.userids()) {
            const QString id = notifText(raw);
            if (!m_host.state.findUser(id)) throw CallError(3, QStringLiteral("Uno de los integrantes no existe."));
            if (!seen.contains(id)) group.add_userids(notifWire(id));
            seen.append(id);
        }
        return group;
    }

    // Throws unless the caller exists and is active, and has an existing, active role whose keys
    // open the section. The handlers for events and groups call it before reading or changing
    // anything.
    void requireGroupsSection(const CallContext& context) {
        std::lock_guard stateLock(m_host.state.mutex);
        const DemoUser* caller = m_host.state.findUser(context.userId);
        const DemoRole* role = caller ? m_host.state.findRole(caller->roleId) : nullptr;
        if (caller && caller->active && role && role->active &&
            notifKeysOpen(role->permissions, QStringLiteral("settings.notifications")))
            return;
        throw CallError(7, QStringLiteral("No tienes permiso para administrar los grupos de avisos."));
    }

    ServiceHost& m_host;
    std::mutex m_mutex;
    std::vector<DemoNotification> m_notifications;  // newest first
    std::vector<DemoNotification> m_arrivals;
    // Index of the next arrival to raise. It only grows, so once it reaches the end of the list,
    // raiseNext does nothing.
    size_t m_nextArrival = 0;
    std::vector<notification::NotificationEvent> m_events;
    std::vector<notification::NotificationGroup> m_groups;

    std::mutex m_tickMutex;
    std::condition_variable m_tick;
    // Read and written only under m_tickMutex; once true it stays true.
    bool m_stopping = false;
    std::thread m_ticker;
};

}  // namespace

std::unique_ptr<Service> makeNotificationService(ServiceHost& host, MethodRouter& router) {
    return std::make_unique<NotificationService>(host, router);
}

}  // namespace palvenor::devserver
