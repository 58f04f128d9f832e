// The desktop toast layer against a stand-in notification server on a private session bus that
// the test starts itself (CI has no desktop session): set-up, what Notify carries, the click with
// its activation token, and a closed toast forgotten.

#include "platform/desktop_toasts.h"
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

// A session bus of the test's own, for the life of one test.
class ToastTestBus {
public:
    ToastTestBus() {
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly)) return;
        f.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                               "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                    .arg(m_dir.path())
                    .toUtf8());
        f.close();
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(3000)) return;
        waitUntil([&] { return m_daemon.canReadLine(); }, 5000);
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~ToastTestBus() {
        for (const QString& name : m_connections) QDBusConnection::disconnectFromBus(name);
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.kill();
            m_daemon.waitForFinished(3000);
        }
    }
    QString address() const { return m_address; }
    QDBusConnection connect(const QString& name) {
        m_connections.append(name);
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};

// Answers like a desktop's notification server and remembers every Notify.
class FakeToastServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        QString app;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
    };
    QStringList caps{QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("actions")};
    QList<Shown> shown;
    uint lastId = 40;

public Q_SLOTS:
    QStringList GetCapabilities() { return caps; }
    uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int timeout) {
        shown.append(Shown{app, summary, body, actions, hints, timeout});
        return ++lastId;
    }

Q_SIGNALS:
    void ActionInvoked(uint id, const QString& action_key);
    void ActivationToken(uint id, const QString& activation_token);
    void NotificationClosed(uint id, uint reason);
};

class DesktopToastsDbusTest : public ::testing::Test {
protected:
    void SetUp() override {
        // scripts/install-deps.sh installs it: a missing one is a broken set-up, not a reason to skip.
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) << "no dbus-daemon";
        ASSERT_FALSE(bus.address().isEmpty());
        serverBus = std::make_unique<QDBusConnection>(bus.connect(QStringLiteral("toast-server")));
        ASSERT_TRUE(serverBus->isConnected());
        const QString address = bus.address();
        toasts = std::make_unique<FreedesktopToasts>(
            [address] { return QDBusConnection::connectToBus(address, QStringLiteral("toast-client")); });
    }
    void TearDown() override {
        toasts.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("toast-client"));
    }
    void startServer() {
        ASSERT_TRUE(serverBus->registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(serverBus->registerService(QStringLiteral("org.freedesktop.Notifications")));
    }

    ToastTestBus bus;
    std::unique_ptr<QDBusConnection> serverBus;
    FakeToastServer server;
    std::unique_ptr<FreedesktopToasts> toasts;
};

TEST_F(DesktopToastsDbusTest, SetUpFailsWithoutABusOrAServerAndWorksOnceOneAnswers) {
    FreedesktopToasts noBus([] {
        return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/palvenor-bus"),
                                             QStringLiteral("toast-nobus"));
    });
    EXPECT_THROW(run(noBus.setup(QStringLiteral("Palvenor"))), DesktopToastError);
    QDBusConnection::disconnectFromBus(QStringLiteral("toast-nobus"));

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
    const QString body = QStringLiteral("Quedan <5> folios & pocas boletas");
    const Case cases[] = {
        {"markup server: the body escaped", {QStringLiteral("body"), QStringLiteral("body-markup")},
         QStringLiteral("Quedan &lt;5&gt; folios &amp; pocas boletas")},
        {"plain server: the body as sent", {QStringLiteral("body")}, body},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.caps = c.caps;
        run(toasts->setup(QStringLiteral("Palvenor")));
        run(toasts->show(QStringLiteral("Folios <boleta> & más"), body, {}));
        ASSERT_FALSE(server.shown.isEmpty());
        const FakeToastServer::Shown& s = server.shown.last();
        EXPECT_EQ(s.app, QStringLiteral("Palvenor"));
        EXPECT_EQ(s.summary, QStringLiteral("Folios <boleta> & más"));  // plain text for the server
        EXPECT_EQ(s.body, c.expectedBody);
        ASSERT_GE(s.actions.size(), 2);
        EXPECT_EQ(s.actions[0], QStringLiteral("default"));
        EXPECT_EQ(s.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("palvenor"));
        EXPECT_EQ(s.timeout, -1);
    }
}

TEST_F(DesktopToastsDbusTest, AClickRunsTheActionWithItsTokenAndAClosedToastIsForgotten) {
    startServer();
    run(toasts->setup(QStringLiteral("Palvenor")));
    int clicks = 0;
    QString tokenSeen;
    run(toasts->show(QStringLiteral("a"), QStringLiteral("b"), [&] {
        ++clicks;
        tokenSeen = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    }));
    const uint id = server.lastId;
    EXPECT_EQ(toasts->openToasts(), 1);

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
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(clicks, 1);
}

}  // namespace desktop_toasts_dbus_test

#include "desktop_toasts_dbus_test_nounity.moc"
