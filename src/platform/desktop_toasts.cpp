/*
 * Shows desktop notifications over D-Bus and runs a callback when one is clicked. Setup must
 * succeed before the first show: it reads the server's capabilities, subscribes to its signals and
 * keeps the connection that show sends on. Show files each callback under the id the server
 * returns, and the signal handlers find it again by that id until the toast is closed.
 */
#include "platform/desktop_toasts.h"

#include "core/async/signal_wait.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <memory>

namespace palvenor {

namespace {

const QString kToastService = QStringLiteral("org.freedesktop.Notifications");
const QString kToastPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kToastInterface = QStringLiteral("org.freedesktop.Notifications");

// Awaits one call on the bus without blocking the loop; the reply message, or an error.
QCoro::Task<QDBusMessage> toastBusCall(QDBusConnection bus, QDBusMessage call) {
    QDBusPendingCall pending = bus.asyncCall(call, FreedesktopToasts::kCallTimeoutMs);
    // A call that has already finished needs no waiting, and its reply is read at once. A failed
    // call comes back as an error message, not an exception, so callers check the reply's type.
    if (!pending.isFinished()) {
        auto watcher = std::make_unique<QDBusPendingCallWatcher>(pending);
        co_await awaitSignal(watcher.get(), &QDBusPendingCallWatcher::finished);
    }
    co_return pending.reply();
}

}  // namespace

QString escapeToastMarkup(const QString& text) {
    QString out;
    out.reserve(text.size());
    // One pass over the source, so the ampersand of an entity just written is not escaped again.
    // The three characters of "a<b" become six.
    for (const QChar c : text) {
        if (c == QLatin1Char('&')) out += QStringLiteral("&amp;");
        else if (c == QLatin1Char('<')) out += QStringLiteral("&lt;");
        else if (c == QLatin1Char('>')) out += QStringLiteral("&gt;");
        else out += c;
    }
    return out;
}

FreedesktopToasts::FreedesktopToasts(std::function<QDBusConnection()> bus, QObject* parent)
    : DesktopToasts(parent), m_bus(std::move(bus)) {}

QCoro::Task<void> FreedesktopToasts::setup(QString appName) {
    QDBusConnection bus = m_bus();
    if (!bus.isConnected()) {
        const QString why = bus.lastError().message();
        throw DesktopToastError(QStringLiteral("no hay bus de sesión") +
                                (why.isEmpty() ? QString() : QStringLiteral(": ") + why));
    }
    const QDBusMessage call =
        QDBusMessage::createMethodCall(kToastService, kToastPath, kToastInterface, QStringLiteral("GetCapabilities"));
    auto task = toastBusCall(bus, call);
    const QDBusMessage reply = co_await task;
    // The check for arguments also guards the constFirst below, which needs a non-empty list.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        throw DesktopToastError(QStringLiteral("el servicio de avisos no respondió: ") + reply.errorMessage());
    }
    m_capabilities = reply.arguments().constFirst().toStringList();
    m_appName = appName;
    // A repeated setup on a connection of the same name keeps its subscriptions; the first setup,
    // or another name, subscribes.
    if (!m_listening || !m_connection || m_connection->name() != bus.name()) {
        bus.connect(kToastService, kToastPath, kToastInterface, QStringLiteral("ActionInvoked"), this,
                    SLOT(onActionInvoked(uint, QString)));
        bus.connect(kToastService, kToastPath, kToastInterface, QStringLiteral("ActivationToken"), this,
                    SLOT(onActivationToken(uint, QString)));
        bus.connect(kToastService, kToastPath, kToastInterface, QStringLiteral("NotificationClosed"), this,
                    SLOT(onNotificationClosed(uint, uint)));
        m_listening = true;
    }
    // Set last: show refuses to run until a setup has got this far.
    m_connection = bus;
}

QCoro::Task<void> FreedesktopToasts::show(QString title, QString body, std::function<void()> onClick) {
    if (!m_connection) throw DesktopToastError(QStringLiteral("el sistema de avisos no está preparado"));
    QDBusMessage call =
        QDBusMessage::createMethodCall(kToastService, kToastPath, kToastInterface, QStringLiteral("Notify"));
    // Server text: a server that reads markup in the body gets it escaped.
    const QString shownBody = m_capabilities.contains(QStringLiteral("body-markup")) ? escapeToastMarkup(body) : body;
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(kDesktopEntry));
    // In Notify's order: 0 replaces no earlier toast, the empty string names no icon, the actions
    // are a key followed by its label, and -1 leaves the expiry to the server.
    call << m_appName << uint(0) << QString() << title << shownBody
         << QStringList{QStringLiteral("default"), QStringLiteral("Abrir")} << hints << int(-1);
    auto task = toastBusCall(*m_connection, call);
    const QDBusMessage reply = co_await task;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        throw DesktopToastError(QStringLiteral("el aviso no se mostró: ") + reply.errorMessage());
    }
    const uint id = reply.arguments().constFirst().toUInt();
    // Stored even when onClick is empty, so the toast still counts as open.
    m_clicks.insert(id, std::move(onClick));
}

void FreedesktopToasts::onActivationToken(uint id, const QString& token) {
    // Unknown ids are dropped, so m_tokens only holds ids that m_clicks also has.
    if (m_clicks.contains(id)) m_tokens.insert(id, token);
}

void FreedesktopToasts::onActionInvoked(uint id, const QString& actionKey) {
    if (actionKey != QLatin1String("default")) return;
    const auto it = m_clicks.constFind(id);
    if (it == m_clicks.cend()) return;
    // A copy, because the callback may change m_clicks while it runs, which would invalidate the
    // iterator.
    const std::function<void()> click = it.value();
    const QString token = m_tokens.take(id);
    // Qt's Wayland platform takes the activation token from here when the window asks for focus.
    if (!token.isEmpty()) qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
    if (click) click();
    // The token is left in the environment only while the callback runs, so a later activation
    // cannot pick up a used one.
    if (!token.isEmpty()) qunsetenv("XDG_ACTIVATION_TOKEN");
}

// The reason is ignored: expired or dismissed, the toast loses its callback and any unused token.
void FreedesktopToasts::onNotificationClosed(uint id, uint) {
    m_clicks.remove(id);
    m_tokens.remove(id);
}

}  // namespace palvenor
