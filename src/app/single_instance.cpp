#include "app/single_instance.h"

#include "core/services/exec_hooks.h"

#include <QPointer>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>

namespace palvenor {

namespace {

const QByteArray kShowRequest = QByteArrayLiteral("show");
const QByteArray kShowReply = QByteArrayLiteral("ok");
constexpr qint64 kMaxLine = 16;
constexpr int kIdleClientMs = 2000;

// The file's path with every link and ".." resolved, also before the file or its folders exist:
// the nearest existing folder is resolved and the rest of the path appended to it.
QString canonicalPath(const QString& path) {
    QString rest;
    QFileInfo at(QDir::cleanPath(QDir(path).absolutePath()));
    while (!at.exists()) {
        const QString parent = at.absolutePath();
        rest = rest.isEmpty() ? at.fileName() : at.fileName() + u'/' + rest;
        if (parent == at.absoluteFilePath()) break;  // the root itself is missing
        at = QFileInfo(parent);
    }
    const QString resolved = at.exists() ? at.canonicalFilePath() : at.absoluteFilePath();
    return rest.isEmpty() ? resolved : QDir(resolved).filePath(rest);
}

QString socketName(const QString& canonical, const QString& runtimeDir) {
    const QByteArray digest = QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex();
    const QString folder =
        runtimeDir.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) : runtimeDir;
    return QDir(folder).filePath(QStringLiteral("palvenor-") + QString::fromLatin1(digest.left(16)) +
                                 QStringLiteral(".sock"));
}

}  // namespace

SingleInstance::SingleInstance(const QString& databasePath, const QString& runtimeDir, QObject* parent)
    : QObject(parent),
      m_lockPath(canonicalPath(databasePath) + QStringLiteral(".lock")),
      m_serverName(socketName(canonicalPath(databasePath), runtimeDir)),
      m_lock(m_lockPath) {
    // The program runs for days: only a dead owner makes the lock stale, never its age.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Claim SingleInstance::claim() {
    if (m_lock.isLocked()) return Claim::Acquired;
    QDir().mkpath(QFileInfo(m_lockPath).absolutePath());
    if (m_lock.tryLock(0)) {
        // An update restarts by exec under the same process id: the lock must not outlive us.
        QPointer<SingleInstance> self(this);
        addBeforeExecHook([self] {
            if (!self) return;
            if (self->m_server) self->m_server->close();
            self->m_lock.unlock();
        });
        return Claim::Acquired;
    }
    return m_lock.error() == QLockFile::LockFailedError ? Claim::HeldElsewhere : Claim::Unavailable;
}

bool SingleInstance::askRunningToShow(int timeoutMs) const {
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(kShowRequest + '\n');
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs)) return false;
    }
    return socket.readLine(kMaxLine).trimmed() == kShowReply;
}

bool SingleInstance::listen() {
    if (m_server) return m_server->isListening();
    if (!m_lock.isLocked()) return false;
    QDir().mkpath(QFileInfo(m_serverName).absolutePath());
    // Whoever made a socket there before is gone: this program holds the lock.
    QLocalServer::removeServer(m_serverName);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onRequest(socket); });
            // A caller that says nothing is not kept waiting on.
            QTimer::singleShot(kIdleClientMs, socket, [socket] { socket->abort(); });
        }
    });
    return m_server->listen(m_serverName);
}

void SingleInstance::onRequest(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxLine) socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(kMaxLine + 1).trimmed();
    if (line != kShowRequest) {
        socket->abort();
        return;
    }
    socket->write(kShowReply + '\n');
    socket->flush();
    socket->disconnectFromServer();
    Q_EMIT showRequested();
}

void bringToFront(QWidget& window) {
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.show();
    window.raise();
    window.activateWindow();
}

}  // namespace palvenor
