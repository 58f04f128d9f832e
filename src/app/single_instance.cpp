#include "app/single_instance.h"

#include "core/services/exec_hooks.h"

#include <QPointer>

#include <QCryptographicHash>
#include <QDateTime>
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
#include <sys/sysmacros.h>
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
    // The program an update execs keeps the lock it was handed: between the two programs it is
    // never free for another start to take.
    int fd = takeHandedLock(path);
    bool created = false;
    if (fd < 0) {
        // Made here when missing, so the lock is on the file from the first start on.
        fd = ::open(path.constData(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST) fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return Claim::Unavailable;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            return error == EWOULDBLOCK ? Claim::HeldElsewhere : Claim::Unavailable;
        }
    }
    m_fd = fd;
    m_createdFile = created;
    // An update restarts by exec under the same process id: the lock's descriptor is handed to the
    // program that follows (kept open across the exec and named in its environment) instead of
    // being let go; the socket goes, the new program listens again.
    QPointer<SingleInstance> self(this);
    addBeforeExecHook(
        [self] {
            if (!self || self->m_fd < 0) return;
            if (self->m_server) self->m_server->close();
            ::fcntl(self->m_fd, F_SETFD, 0);
            qputenv(kHandedLockVariable, QByteArray::number(self->m_fd));
        },
        [self] {
            qunsetenv(kHandedLockVariable);
            if (!self || self->m_fd < 0) return;
            ::fcntl(self->m_fd, F_SETFD, FD_CLOEXEC);
            if (self->m_server) {
                QLocalServer::removeServer(self->serverName());
                self->m_server->listen(self->serverName());
            }
        });
    return Claim::Acquired;
}

int SingleInstance::takeHandedLock(const QByteArray& path) {
    const QByteArray value = qgetenv(kHandedLockVariable);
    if (value.isEmpty()) return -1;
    // Read once: no program this one starts inherits it.
    qunsetenv(kHandedLockVariable);
    bool ok = false;
    const int fd = value.toInt(&ok);
    if (!ok || fd < 0) return -1;
    struct stat held {};
    struct stat file {};
    if (::fstat(fd, &held) != 0 || ::stat(path.constData(), &file) != 0 || held.st_dev != file.st_dev ||
        held.st_ino != file.st_ino) {
        return -1;  // not this database's lock: not ours to close either
    }
    // The handed description holds the lock already: taking it again only confirms it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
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

std::optional<qint64> SingleInstance::holderPid() const {
    struct stat st {};
    if (::stat(QFile::encodeName(m_path).constData(), &st) != 0) return std::nullopt;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly)) return std::nullopt;
    // "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234567 0 EOF"; a waiting request carries "->".
    const QString device = QStringLiteral("%1:%2:%3")
                               .arg(::major(st.st_dev), 2, 16, QLatin1Char('0'))
                               .arg(::minor(st.st_dev), 2, 16, QLatin1Char('0'))
                               .arg(qulonglong(st.st_ino));
    for (const QByteArray& raw : locks.readAll().split('\n')) {
        const QStringList fields = QString::fromLatin1(raw).simplified().split(QLatin1Char(' '));
        if (fields.size() < 6 || fields.value(1) != QLatin1String("FLOCK") || fields.contains(QStringLiteral("->"))) continue;
        if (fields.value(5).compare(device, Qt::CaseInsensitive) != 0) continue;
        bool ok = false;
        const qint64 pid = fields.value(4).toLongLong(&ok);
        if (ok && pid > 0) return pid;
    }
    return std::nullopt;
}

std::optional<StalledStart> stalledStartOf(const QString& markerPath, const QDateTime& now) {
    QFile marker(markerPath);
    if (!marker.open(QIODevice::ReadOnly)) return std::nullopt;
    const QString phase = QString::fromUtf8(marker.read(256)).section(QLatin1Char('|'), 0, 0).trimmed();
    if (phase.isEmpty() || phase == QLatin1String("ok")) return std::nullopt;
    const qint64 seconds = QFileInfo(markerPath).lastModified().secsTo(now);
    if (seconds < kStalledStartSeconds) return std::nullopt;
    return StalledStart{phase, seconds};
}

QString stalledStartMessage(const StalledStart& stalled) {
    return QStringLiteral("Palvenor ya está abierto en este equipo, pero no termina de abrir: no muestra su ventana "
                          "y no avanza desde hace %1 s (última fase: %2).")
        .arg(stalled.seconds)
        .arg(stalled.phase);
}

void bringToFront(QWidget& window) {
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.show();
    window.raise();
    window.activateWindow();
}

}  // namespace palvenor
