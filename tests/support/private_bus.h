#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace palvenor::test {

// A D-Bus daemon of the test's own (dbus-daemon from scripts/install-deps.sh), for the life of the
// object: stand-ins for system services register on it, and the code under test is pointed at
// it. CI has neither a session nor a system bus.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the daemon did not start.
    QString address() const { return m_address; }
    // A temporary folder that lives as long as the bus (a home for services started beside it).
    QString folder() const { return m_dir.path(); }
    // A named connection, closed with the bus.
    QDBusConnection connect(const QString& name);

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};

}  // namespace palvenor::test
