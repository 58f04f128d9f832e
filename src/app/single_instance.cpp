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

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

QString socketPath(const QByteArray& key, const QString& runtimeDir) {
    const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex();
    const QString folder =
        runtimeDir.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) : runtimeDir;
    return QDir(folder).filePath(QStringLiteral("palvenor-") + QString::fromLatin1(digest.left(16)) +
                                 QStringLiteral(".sock"));
}

// The file itself: its device and inode, whatever path reached it.
QByteArray fileKey(const struct stat& st) {
    return QByteArrayLiteral("inode:") + QByteArray::number(qulonglong(st.st_dev)) + ':' +
           QByteArray::number(qulonglong(st.st_ino));
}

}  // namespace

SingleInstance::SingleInstance(const QString& databasePath, const QString& runtimeDir, QObject* parent)
    : QObject(parent), m_path(canonicalPath(databasePath)), m_runtimeDir(runtimeDir) {}

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::release() {
    if (m_server) m_server->close();
    if (m_fd >= 0) {
        ::close(m_fd);  // the lock goes with the descriptor
        m_fd = -1;
    }
}

QString SingleInstance::serverName() const {
    struct stat st {};
    const bool known = m_fd >= 0 ? ::fstat(m_fd, &st) == 0 : ::stat(QFile::encodeName(m_path).constData(), &st) == 0;
    // Before the file exists nobody can hold it: its path names the socket meanwhile.
    return socketPath(known ? fileKey(st) : m_path.toUtf8(), m_runtimeDir);
}

SingleInstance::Claim SingleInstance::claim() {
    if (m_fd >= 0) return Claim::Acquired;
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    const QByteArray path = QFile::encodeName(m_path);
    // Made here when missing, so the lock is on the file from the first start on.
    int fd = ::open(path.constData(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Claim::Unavailable;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? Claim::HeldElsewhere : Claim::Unavailable;
    }
    m_fd = fd;
    m_createdFile = created;
    // An update restarts by exec under the same process id: the lock must not outlive us (the
    // descriptor closes on exec as well).
    QPointer<SingleInstance> self(this);
    addBeforeExecHook([self] {
        if (self) self->release();
    });
    return Claim::Acquired;
}

bool SingleInstance::askRunningToShow(int timeoutMs) const {
    QLocalSocket socket;
    socket.connectToServer(serverName());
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
    if (m_fd < 0) return false;
    const QString name = serverName();
    QDir().mkpath(QFileInfo(name).absolutePath());
    // Whoever made a socket there before is gone: this program holds the lock.
    QLocalServer::removeServer(name);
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
    return m_server->listen(name);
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
