// The desktop toast layer against a stand-in notification server on a private session bus that
// the test starts itself (CI has no desktop session): set-up, what Notify carries, the click with
// its activation token, and a closed toast forgotten.

#include "platform/desktop_toasts.h"
#include "support/private_bus.h"
#include "support/test_env.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace desktop_toasts_dbus_test {

using namespace palvenor;
using namespace palvenor::test;


// Answers like a desktop's notification server and remembers every Notify.
class FakeToastServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // One Notify call as it arrived over the bus. The replaced id and the icon are not kept, so a
    // test that needs them has to add them here and name them in the slot.
    struct Shown {
        QString app;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
    };
    // Read again at each GetCapabilities call, so a test can change the list and run setup once
    // more to play another kind of server.
    QStringList caps{QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("actions")};
    QList<Shown> shown;
    // Notify increments before it returns, so the first toast gets id 41 and lastId afterwards
    // holds the id just handed out.
    uint lastId = 40;

public Q_SLOTS:
    QStringList GetCapabilities() { return caps; }
    // QtDBus derives the method's signature from these parameter types, susssasa{sv}i with a uint
    // back. With another type here, a standard client's call would no longer find the slot.
    uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int timeout) {
        shown.append(Shown{app, summary, body, actions, hints, timeout});
        return ++lastId;
    }

Q_SIGNALS:
    // Emitting one of these on the server object sends it over the bus once the object is
    // registered with its signals exported. The client gets it later, from its event loop, so
    // tests have to wait for the effect.
    void ActionInvoked(uint id, const QString& action_key);
    void ActivationToken(uint id, const QString& activation_token);
    void NotificationClosed(uint id, uint reason);
};

// Server and client hold two separately named connections to one private bus, so calls and signals
// really cross the daemon. SetUp leaves the server unregistered; a test decides with startServer
// when notifications can be answered.
class DesktopToastsDbusTest : public ::testing::Test {
protected:
    void SetUp() override {
        // scripts/install-deps.sh installs it: a missing one is a broken set-up, not a reason to skip.
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) << "no dbus-daemon";
        // A fatal failure here keeps the test body from running, so the tests may use serverBus
        // and toasts without checking them.
        ASSERT_FALSE(bus.address().isEmpty());
        serverBus = std::make_unique<QDBusConnection>(bus.connect(QStringLiteral("toast-server")));
        ASSERT_TRUE(serverBus->isConnected());
        // The factory below captures its own copy of the address and connects when it is called,
        // not here. That is why toasts can be built before a server exists.
        const QString address = bus.address();
        toasts = std::make_unique<FreedesktopToasts>(
            [address] { return QDBusConnection::connectToBus(address, QStringLiteral("toast-client")); });
    }
    void TearDown() override {
        // The client goes before its connection is dropped by name. Qt keeps named connections for
        // the whole process, and connectToBus with a known name returns the old one, so the next
        // test would otherwise get this test's bus.
        toasts.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("toast-client"));
    }
    void startServer() {
        // The object is exported before the service name is taken, so whoever sees the name on the
        // bus finds an object that answers.
        ASSERT_TRUE(serverBus->registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(serverBus->registerService(QStringLiteral("org.freedesktop.Notifications")));
    }

    PrivateBus bus;
    // Held by pointer because QDBusConnection has no default constructor and the bus address is
    // first used in SetUp.
    std::unique_ptr<QDBusConnection> serverBus;
    FakeToastServer server;
    std::unique_ptr<FreedesktopToasts> toasts;
};

TEST_F(DesktopToastsDbusTest, SetUpFailsWithoutABusOrAServerAndWorksOnceOneAnswers) {
    FreedesktopToasts noBus([] {
        // No socket exists at this path, so the factory returns a connection that is not
        // connected, and setup has to turn that into an exception.
        return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/palvenor-bus"),
                                             QStringLiteral("toast-nobus"));
    });
    EXPECT_THROW(run(noBus.setup(QStringLiteral("Palvenor"))), DesktopToastError);
    QDBusConnection::disconnectFromBus(QStringLiteral("toast-nobus"));

    // The bus is reachable this time but nobody owns the notifications name. A failed setup also
    // leaves show refusing with the same exception type.
    EXPECT_THROW(run(toasts->setup(QStringLiteral("Palvenor"))), DesktopToastError);
    EXPECT_THROW(run(toasts->show(QStringLiteral("t"), QStringLiteral("b"), {})), DesktopToastError);

    startServer();
    run(toasts->setup(QStringLiteral("Palvenor")));  // a later try works
    EXPECT_EQ(toasts->capabilities(), server.caps);
}

TEST_F(DesktopToastsDbusTest, NotifyCarriesTheNameTheDefaultActionAndTheDesktopEntry) {
    startServer();
    struct Case {
        const char* name;
        QStringList caps;
        QString expectedBody;
    };
    // Holds both angle brackets and an ampersand, the characters the markup row expects as
    // entities: <5> becomes &lt;5&gt;.
    const QString body = QStringLiteral("Quedan <5> folios & pocas boletas");
    const Case cases[] = {
        {"markup server: the body escaped", {QStringLiteral("body"), QStringLiteral("body-markup")},
         QStringLiteral("Quedan &lt;5&gt; folios &amp; pocas boletas")},
        {"plain server: the body as sent", {QStringLiteral("body")}, body},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.caps = c.caps;
        // Setup runs again on the same object in each round and must take up the new capabilities.
        // If it kept the first list, the plain server would receive the escaped body.
        run(toasts->setup(QStringLiteral("Palvenor")));
        run(toasts->show(QStringLiteral("Folios <boleta> & más"), body, {}));
        ASSERT_FALSE(server.shown.isEmpty());
        const FakeToastServer::Shown& s = server.shown.last();
        EXPECT_EQ(s.app, QStringLiteral("Palvenor"));
        EXPECT_EQ(s.summary, QStringLiteral("Folios <boleta> & más"));  // plain text for the server
        EXPECT_EQ(s.body, c.expectedBody);
        // The actions list alternates key and label, so one action takes two entries. The key
        // "default" is the one a server reports when the toast itself is clicked.
        ASSERT_GE(s.actions.size(), 2);
        EXPECT_EQ(s.actions[0], QStringLiteral("default"));
        EXPECT_EQ(s.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("palvenor"));
        // A timeout of -1 leaves the display time to the server.
        EXPECT_EQ(s.timeout, -1);
    }
}

TEST_F(DesktopToastsDbusTest, AClickRunsTheActionWithItsTokenAndAClosedToastIsForgotten) {
    startServer();
    run(toasts->setup(QStringLiteral("Palvenor")));
    int clicks = 0;
    QString tokenSeen;
    // The token is copied inside the callback because the variable is set just for the length of
    // the click; the check further down expects it to be gone again.
    run(toasts->show(QStringLiteral("a"), QStringLiteral("b"), [&] {
        ++clicks;
        tokenSeen = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    }));
    const uint id = server.lastId;
    EXPECT_EQ(toasts->openToasts(), 1);

    // All four signals leave on one connection and arrive in this order. Once the last has run the
    // action, the first two have been handled as well, so a count of 1 proves that they ran
    // nothing. The token has to precede its click.
    Q_EMIT server.ActionInvoked(id, QStringLiteral("other"));  // not the toast's click
    Q_EMIT server.ActionInvoked(id + 100, QStringLiteral("default"));  // not ours
    Q_EMIT server.ActivationToken(id, QStringLiteral("token-123"));
    Q_EMIT server.ActionInvoked(id, QStringLiteral("default"));
    ASSERT_TRUE(waitUntil([&] { return clicks > 0; }, 5000));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(tokenSeen, QStringLiteral("token-123"));
    EXPECT_TRUE(qEnvironmentVariableIsEmpty("XDG_ACTIVATION_TOKEN"));

    Q_EMIT server.NotificationClosed(id, 2);
    ASSERT_TRUE(waitUntil([&] { return toasts->openToasts() == 0; }, 5000));
    Q_EMIT server.ActionInvoked(id, QStringLiteral("default"));
    // The condition never holds, so this runs the event loop for the full 200 ms and gives the
    // late click time to arrive before the count is checked.
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(clicks, 1);
}

}  // namespace desktop_toasts_dbus_test

#include "desktop_toasts_dbus_test_nounity.moc"
