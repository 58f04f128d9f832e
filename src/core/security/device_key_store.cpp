/*
 * Keeps the terminal's key in one wrapped file. Reading goes from file to unwrapping, and on to a
 * rewrite when the blob opened only under the other key; writing goes from wrapping to a temporary
 * file, a flush and a rename. Wrapping failures surface as DeviceKeyStoreException and file
 * failures as plain runtime errors, so callers can tell them apart. The object holds no key
 * between calls, so each read goes back to the disk.
 */
#include "core/security/device_key_store.h"

#include "core/diagnostics/app_logger.h"
#include "core/security/aes_gcm.h"
#include "core/services/app_paths.h"
#include "platform/data_protection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace palvenor {

namespace {

// The error number is a parameter because cleanup calls made before reporting may change errno.
[[noreturn]] void fileFailure(const QString& what, const QString& path, int err) {
    throw std::runtime_error((what + QStringLiteral(" ") + path + QStringLiteral(": ") +
                              QString::fromLocal8Bit(std::strerror(err)))
                                 .toStdString());
}

}  // namespace

DeviceKeyStoreException::DeviceKeyStoreException(const QString& message)
    : std::runtime_error((QStringLiteral("DeviceKeyStoreException: ") + message).toStdString()), m_message(message) {}

DpapiDeviceKeyStore::DpapiDeviceKeyStore(std::shared_ptr<DataProtection> protection, QString supportDir)
    : m_protection(std::move(protection)), m_supportDir(std::move(supportDir)) {}

QString DpapiDeviceKeyStore::keyFilePath() const {
    const QString dir = m_supportDir.isEmpty() ? AppPaths::supportDir() : m_supportDir;
    return dir + QLatin1Char('/') + QLatin1String(kFileName);
}

// Both directions pass through here so that a DataProtectionError is translated in one place.
// Exceptions of other types go on unchanged.
QByteArray DpapiDeviceKeyStore::transform(const QByteArray& bytes, bool protect, bool* underOtherKey) {
    try {
        return protect ? m_protection->protectData(bytes) : m_protection->unprotectData(bytes, underOtherKey);
    } catch (const DataProtectionError& e) {
        throw DeviceKeyStoreException(QStringLiteral("protección de datos: ") +
                                      (protect ? QStringLiteral("protectData") : QStringLiteral("unprotectData")) +
                                      QStringLiteral(" falló (") + e.detail() + QStringLiteral(")"));
    }
}

QByteArray DpapiDeviceKeyStore::protectData(const QByteArray& bytes) {
    return transform(bytes, true);
}

QByteArray DpapiDeviceKeyStore::unprotectData(const QByteArray& bytes, bool* underOtherKey) {
    return transform(bytes, false, underOtherKey);
}

QCoro::Task<std::optional<QByteArray>> DpapiDeviceKeyStore::read() {
    const QString path = keyFilePath();
    // A missing file is the normal state before the first write, hence none and not an error. An
    // existing but empty file still goes to unwrapping.
    if (!QFileInfo::exists(path)) co_return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error((QStringLiteral("no se pudo leer ") + path + QStringLiteral(": ") + file.errorString())
                                     .toStdString());
    }
    const QByteArray blob = file.readAll();
    file.close();
    bool underOtherKey = false;
    const QByteArray plain = unprotectData(blob, &underOtherKey);
    if (underOtherKey) {
        // Store it under the current key so it no longer needs the other store's key. The bytes
        // were read whole, so a failed write costs nothing: the old file still opens.
        try {
            // write() wipes its own parameter; plain keeps its bytes for the return below.
            auto rewrite = write(QByteArray(plain));
            co_await rewrite;
        } catch (const std::exception& e) {
            AppLogger::warn(QStringLiteral("security"),
                            QStringLiteral("no se pudo volver a proteger la clave del terminal: ") +
                                QString::fromUtf8(e.what()));
        }
    }
    co_return plain;
}

QCoro::Task<void> DpapiDeviceKeyStore::write(QByteArray bytes) {
    const QString path = keyFilePath();
    const QString dir = QFileInfo(path).absolutePath();
    // mkpath also succeeds when the folder exists. It reports only true or false, so the message
    // carries a fixed EACCES instead of a real errno.
    if (!QDir().mkpath(dir)) fileFailure(QStringLiteral("no se pudo crear la carpeta"), dir, EACCES);
    const QByteArray blob = protectData(bytes);
    aesgcm::wipe(bytes);

    // The POSIX calls below need the path in the file system's encoding. The temporary name sits
    // beside the target, which keeps the rename within one file system.
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp = target + ".tmp";
    // A left-over temporary file is overwritten; it is never followed if it is a link.
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fileFailure(QStringLiteral("no se pudo escribir"), path + QStringLiteral(".tmp"), errno);
    // The mode given to open applies only to a file it creates. A left-over file keeps its old
    // permissions, so they are narrowed here before any byte is written.
    bool ok = ::fchmod(fd, 0600) == 0;
    const char* data = blob.constData();
    qsizetype left = blob.size();
    // A write may take only part of the data: with 300 bytes left and n = 120, the next round
    // starts 120 bytes further on with 180 left. An interrupted call is simply repeated.
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        data += n;
        left -= n;
    }
    // The blob must be on disk before the rename makes it the key file.
    if (ok) ok = ::fsync(fd) == 0;
    // Saved now, since close and unlink may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(temp.constData());
        fileFailure(QStringLiteral("no se pudo escribir"), path + QStringLiteral(".tmp"), err);
    }
    // The rename swaps the files in one step, so a reader finds either the old blob or the new
    // one, never a partial one.
    if (::rename(temp.constData(), target.constData()) != 0) {
        const int renameErr = errno;
        ::unlink(temp.constData());
        fileFailure(QStringLiteral("no se pudo reemplazar"), path, renameErr);
    }
    // Flushing the folder makes the rename itself last through a power loss. It is best effort:
    // the new key file is already in place, so a failure here is not reported.
    const int dirFd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    co_return;
}

Provider<DeviceKeyStore> deviceKeyStoreProvider("deviceKeyStoreProvider", [](Container& c) {
    return std::shared_ptr<DeviceKeyStore>(std::make_shared<DpapiDeviceKeyStore>(c.readShared(dataProtectionProvider)));
});

}  // namespace palvenor
