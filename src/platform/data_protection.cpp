/*
 * Encrypts small secrets at rest with AES-GCM under a key kept for the current user.
 * DataProtection asks its key store for that key on first use, creates one if there is none, and
 * caches it under a mutex. The preferred store tries the session keyring through libsecret and
 * falls back to a private key file. Storing never replaces a key: if one already exists it is
 * returned, and callers must use the returned key. Unwrapping can also try an older key from the
 * other place. Failures reach the caller as DataProtectionError.
 */
#include "platform/data_protection.h"

#include "core/diagnostics/app_logger.h"
#include "core/security/aes_gcm.h"
#include "core/services/app_paths.h"
#include "platform/lazy_library.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <libsecret/secret.h>

#include <condition_variable>
#include <thread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef PALVENOR_PROTECTION_ENTROPY
#define PALVENOR_PROTECTION_ENTROPY "palvenor.dataprot.1"
#endif

namespace palvenor {

// sizeof counts the closing zero byte, hence the minus one. The label is authenticated with every
// blob, so a build that sets another label cannot open blobs made with this one.
static_assert(sizeof(PALVENOR_PROTECTION_ENTROPY) - 1 == 19, "the entropy label has 19 ASCII characters");

namespace {

// Only KeyStore and Crypto show the detail; the other kinds have a fixed text and drop it.
QString describeKind(DataProtectionError::Kind kind, const QString& detail) {
    switch (kind) {
    case DataProtectionError::Kind::MissingKey: return QStringLiteral("falta la clave de protección");
    case DataProtectionError::Kind::Rejected:
        return QStringLiteral("los datos no verifican con la clave de este usuario");
    case DataProtectionError::Kind::BadFormat: return QStringLiteral("formato de datos protegidos desconocido");
    case DataProtectionError::Kind::KeyStore: return QStringLiteral("almacén de claves: ") + detail;
    case DataProtectionError::Kind::Crypto: return QStringLiteral("cifrado: ") + detail;
    }
    return detail;
}

QString errnoText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

// The error number is a parameter because clean-up calls such as close() may overwrite errno
// before the message is built.
[[noreturn]] void keyStoreFailure(const QString& what, int err) {
    throw DataProtectionError(DataProtectionError::Kind::KeyStore, what + QStringLiteral(": ") + errnoText(err));
}

// write() may take fewer bytes than asked, so the loop goes on from the first unwritten one. On
// false, errno still holds the reason for the caller.
bool writeAll(int fd, const char* data, qsizetype size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// Flushing the folder makes a newly created name last through a power loss. It is a best effort: a
// failure here does not undo the stored key.
void syncFolder(const QString& dir) {
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

// Both texts hold the full description, so detail() of a KeyStore error already includes its
// prefix.
DataProtectionError::DataProtectionError(Kind kind, const QString& detail)
    : std::runtime_error(describeKind(kind, detail).toStdString()), m_kind(kind), m_detail(describeKind(kind, detail)) {}

// The default for a store with a single place: its one key, or an empty list.
std::vector<QByteArray> ProtectionKeyStore::candidates() {
    std::vector<QByteArray> out;
    if (auto key = load()) out.push_back(*key);
    return out;
}

// ---- key file ------------------------------------------------------------------------------

FileProtectionKeyStore::FileProtectionKeyStore(QString path) : m_path(std::move(path)) {}

QString FileProtectionKeyStore::defaultPath() {
    return AppPaths::supportDir() + QStringLiteral("/data_protection.key");
}

// Only a file that does not exist gives none. Every other trouble throws, because none makes
// keyForProtect() create a new key, which could not open the existing blobs.
std::optional<QByteArray> FileProtectionKeyStore::load() {
    const QByteArray native = QFile::encodeName(m_path);
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        keyStoreFailure(QStringLiteral("no se pudo abrir el archivo de clave"), errno);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        keyStoreFailure(QStringLiteral("no se pudo leer el archivo de clave"), err);
    }
    // A key others could read, or one planted by another user, is not this user's secret.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        ::close(fd);
        throw DataProtectionError(DataProtectionError::Kind::KeyStore,
                                  QStringLiteral("el archivo de clave tiene permisos inseguros"));
    }
    QByteArray key(aesgcm::kKeyBytes, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < key.size()) {
        const ssize_t n = ::read(fd, key.data() + got, size_t(key.size() - got));
        if (n < 0 && errno == EINTR) continue;
        // End of file and a read error both stop here, and the short count is then reported as a
        // damaged file.
        if (n <= 0) break;
        got += n;
    }
    // Asking for one byte more finds a file that is too long, which the loop above would not
    // notice.
    char extra = 0;
    const bool longer = ::read(fd, &extra, 1) > 0;
    ::close(fd);
    if (got != key.size() || longer) {
        aesgcm::wipe(key);
        throw DataProtectionError(DataProtectionError::Kind::KeyStore, QStringLiteral("el archivo de clave está dañado"));
    }
    return key;
}

// Returns the key that is in force afterwards, which is another process's key if that one was
// first.
QByteArray FileProtectionKeyStore::store(const QByteArray& key) {
    const QFileInfo info(m_path);
    const QString dir = info.absolutePath();
    if (!QDir().mkpath(dir)) {
        throw DataProtectionError(DataProtectionError::Kind::KeyStore,
                                  QStringLiteral("no se pudo crear la carpeta ") + dir);
    }
    const QByteArray target = QFile::encodeName(m_path);
    // The process number and random part keep simultaneous writers apart; with O_EXCL an existing
    // name is an error, never reused.
    const QByteArray temp = target + ".tmp." + QByteArray::number(::getpid()) + '.' +
                            aesgcm::randomBytes(6).toHex();
    // Created 0600 from the first instant, filled and flushed, then linked in place only if no
    // key exists yet: a reader sees either no key file or the whole key, never a partial one.
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) keyStoreFailure(QStringLiteral("no se pudo crear el archivo de clave"), errno);
    // fchmod sets the exact mode whatever the umask took away. The content is flushed before the
    // link, so the final name never points to data not yet on disk.
    if (::fchmod(fd, 0600) != 0 || !writeAll(fd, key.constData(), key.size()) || ::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp.constData());
        keyStoreFailure(QStringLiteral("no se pudo escribir el archivo de clave"), err);
    }
    ::close(fd);
    // link() fails with EEXIST when the target exists, whereas rename() would silently replace a
    // key already in use.
    const int linked = ::link(temp.constData(), target.constData());
    // Saved at once, since the unlink below may change errno.
    const int linkErr = errno;
    ::unlink(temp.constData());
    if (linked == 0) {
        syncFolder(dir);
        return key;
    }
    if (linkErr == EEXIST) {
        // Another process made the key first: use that one.
        if (auto existing = load()) return *existing;
        // The link found a file but load() found none, so it was removed in between.
        keyStoreFailure(QStringLiteral("el archivo de clave desapareció"), ENOENT);
    }
    // These four codes mean that linking is not possible here, so the direct way below is tried.
    // Others, such as a full disk, end the store.
    if (linkErr != EPERM && linkErr != EOPNOTSUPP && linkErr != ENOSYS && linkErr != EXDEV) {
        keyStoreFailure(QStringLiteral("no se pudo guardar el archivo de clave"), linkErr);
    }
    // File systems without hard links: create the key file itself exclusively, still 0600.
    const int direct = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (direct < 0) {
        if (errno == EEXIST) {
            if (auto existing = load()) return *existing;
        }
        keyStoreFailure(QStringLiteral("no se pudo crear el archivo de clave"), errno);
    }
    // A half-written key is removed again, or each later load() would report a damaged file and no
    // new key could be created.
    if (!writeAll(direct, key.constData(), key.size()) || ::fsync(direct) != 0) {
        const int err = errno;
        ::close(direct);
        ::unlink(target.constData());
        keyStoreFailure(QStringLiteral("no se pudo escribir el archivo de clave"), err);
    }
    ::close(direct);
    syncFolder(dir);
    return key;
}

// ---- Secret Service --------------------------------------------------------------------------

// libsecret, and the GLib object and I/O libraries it brings, are opened the first time the
// keyring is asked, not at every start (and never on a machine without a session bus).
namespace libsecret {
// constinit guarantees initialisation at compile time, so the object is ready whatever the order
// of static constructors.
constinit LazyLibrary library("libsecret-1.so.0");
// A function of the library or of what it loaded, as a pointer of type T.
template <typename T>
T address(const char* name) {
    return reinterpret_cast<T>(library.require(name));
}
// Each line gives a function of the same name in this namespace, which the code below calls as
// libsecret::name.
PALVENOR_LAZY_FUNCTION(library, g_cancellable_cancel)
PALVENOR_LAZY_FUNCTION(library, g_cancellable_new)
PALVENOR_LAZY_FUNCTION(library, g_error_free)
PALVENOR_LAZY_FUNCTION(library, g_hash_table_insert)
PALVENOR_LAZY_FUNCTION(library, g_hash_table_new)
PALVENOR_LAZY_FUNCTION(library, g_hash_table_unref)
PALVENOR_LAZY_FUNCTION(library, g_list_free_full)
PALVENOR_LAZY_FUNCTION(library, g_object_unref)
PALVENOR_LAZY_FUNCTION(library, secret_collection_for_alias_sync)
PALVENOR_LAZY_FUNCTION(library, secret_collection_get_locked)
PALVENOR_LAZY_FUNCTION(library, secret_item_create_sync)
PALVENOR_LAZY_FUNCTION(library, secret_item_get_secret)
PALVENOR_LAZY_FUNCTION(library, secret_service_get_sync)
PALVENOR_LAZY_FUNCTION(library, secret_service_search_sync)
PALVENOR_LAZY_FUNCTION(library, secret_value_get)
PALVENOR_LAZY_FUNCTION(library, secret_value_new)
PALVENOR_LAZY_FUNCTION(library, secret_value_unref)
}  // namespace libsecret

namespace {

// Built once and kept for the life of the program, so the returned pointer stays valid. The unused
// attributes are zero, and the first one without a name ends the list.
const SecretSchema* keySchema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.palvenor.DataProtection";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = "purpose";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &schema;
}

// Both the stored item and the search use this value; after a change, keys saved earlier would no
// longer be found.
constexpr const char* kPurpose = "wrap-key";

// Cancels the libsecret calls of one operation once the time-out passes, so a keyring that
// hangs (or waits for a prompt) can never hold the program.
class CancelAfter {
public:
    // The cancellable exists before the thread starts, since the thread may use it at once.
    explicit CancelAfter(int ms) : m_cancellable(libsecret::g_cancellable_new()) {
        m_thread = std::thread([this, ms] {
            std::unique_lock lock(m_mutex);
            // wait_for gives false only if the time passed with m_done still unset, so an
            // operation that ends in time is not cancelled.
            if (!m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_done; })) {
                libsecret::g_cancellable_cancel(m_cancellable);
            }
        });
    }
    ~CancelAfter() {
        {
            // Setting the flag under the mutex keeps the thread from missing the wake-up between
            // its check of m_done and its wait.
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        // Joined before the release, as the thread still uses the cancellable and the other
        // members until it ends.
        m_thread.join();
        libsecret::g_object_unref(m_cancellable);
    }
    GCancellable* get() const { return m_cancellable; }

private:
    GCancellable* m_cancellable;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    std::thread m_thread;
};

// Takes over the error and frees it, so the pointer must not be used afterwards. Null gives a
// general text.
QString takeError(GError* error) {
    const QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("error desconocido");
    if (error) libsecret::g_error_free(error);
    return text;
}

GHashTable* purposeAttributes() {
    // The hash and equality functions are passed on as callbacks rather than called, so their
    // addresses are looked up by name. The table has no free functions because its key and value
    // are constants that outlive it.
    GHashTable* attrs = libsecret::g_hash_table_new(libsecret::address<GHashFunc>("g_str_hash"),
                                                    libsecret::address<GEqualFunc>("g_str_equal"));
    libsecret::g_hash_table_insert(attrs, const_cast<char*>("purpose"), const_cast<char*>(kPurpose));
    return attrs;
}

}  // namespace

SecretServiceProtectionKeyStore::SecretServiceProtectionKeyStore(int timeoutMs) : m_timeoutMs(timeoutMs) {}

// A keyring the program cannot reach through libsecret counts as none; every later call then finds
// the library open.
bool SecretServiceProtectionKeyStore::libraryOpens() {
    try {
        // Looking up one function is enough to force the library open, and a failure shows here
        // rather than in the middle of a keyring operation.
        libsecret::library.require("secret_service_get_sync");
        return true;
    } catch (const LazyLibraryError& e) {
        // Remembered as the final answer, so later calls to available() neither try nor log again.
        m_available = false;
        AppLogger::warn(QStringLiteral("security"), QStringLiteral("llavero no disponible: ") + e.message());
        return false;
    }
}

// Accepts either an address in the environment or the usual bus socket in the runtime folder. It
// only looks, without connecting.
bool SecretServiceProtectionKeyStore::sessionBusConfigured() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

bool SecretServiceProtectionKeyStore::available() {
    // The first answer holds for the life of this object; a keyring that starts later is not
    // noticed.
    if (m_available) return *m_available;
    // Set first, so each early return below leaves "no" as the remembered answer.
    m_available = false;
    // Without a configured bus nothing is asked at all (no autolaunch of a bus daemon).
    if (!sessionBusConfigured()) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    const QString name = QStringLiteral("org.freedesktop.secrets");
    // The questions go to the bus daemon, not to the keyring, so asking does not start it. A
    // failed call or time-out comes back as an error message, which the type checks below treat as
    // no.
    auto ask = [&](const QString& method, const QVariantList& args) {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                           QStringLiteral("/org/freedesktop/DBus"),
                                                           QStringLiteral("org.freedesktop.DBus"), method);
        call.setArguments(args);
        return bus.call(call, QDBus::Block, m_timeoutMs);
    };
    const QDBusMessage owner = ask(QStringLiteral("NameHasOwner"), {name});
    if (owner.type() == QDBusMessage::ReplyMessage && !owner.arguments().isEmpty() &&
        owner.arguments().first().toBool()) {
        m_available = true;
        return libraryOpens();
    }
    // A keyring that is not running still counts if the bus can start it on demand.
    const QDBusMessage activatable = ask(QStringLiteral("ListActivatableNames"), {});
    if (activatable.type() == QDBusMessage::ReplyMessage && !activatable.arguments().isEmpty() &&
        activatable.arguments().first().toStringList().contains(name)) {
        m_available = true;
    }
    return *m_available && libraryOpens();
}

// Gives none without a keyring or without a usable item, and throws when the keyring fails. One
// time-out covers all the calls made here.
std::optional<QByteArray> SecretServiceProtectionKeyStore::load() {
    if (!available()) return std::nullopt;
    CancelAfter cancel(m_timeoutMs);
    GError* error = nullptr;
    SecretService* service = libsecret::secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancel.get(), &error);
    if (!service) throw DataProtectionError(DataProtectionError::Kind::KeyStore, takeError(error));
    GHashTable* attrs = purposeAttributes();
    // No SECRET_SEARCH_UNLOCK: a locked item stays locked rather than prompting the user.
    GList* items = libsecret::secret_service_search_sync(service, keySchema(), attrs, SECRET_SEARCH_LOAD_SECRETS,
                                                         cancel.get(), &error);
    libsecret::g_hash_table_unref(attrs);
    std::optional<QByteArray> key;
    // An empty search result is a null list too, so the error alone tells failure from no match.
    if (error) {
        libsecret::g_object_unref(service);
        throw DataProtectionError(DataProtectionError::Kind::KeyStore, takeError(error));
    }
    if (items) {
        // Null when the secret was not loaded, as with a locked item; the result is then no key.
        if (SecretValue* value = libsecret::secret_item_get_secret(static_cast<SecretItem*>(items->data))) {
            gsize length = 0;
            const gchar* bytes = libsecret::secret_value_get(value, &length);
            // The bytes are copied here, before the value that owns them is released. An item of
            // another length is taken as no key.
            if (length == gsize(aesgcm::kKeyBytes)) key = QByteArray(bytes, qsizetype(length));
            libsecret::secret_value_unref(value);
        }
    }
    // Releases each item as well as the list, and accepts an empty list.
    libsecret::g_list_free_full(items, libsecret::address<GDestroyNotify>("g_object_unref"));
    libsecret::g_object_unref(service);
    return key;
}

QByteArray SecretServiceProtectionKeyStore::store(const QByteArray& key) {
    if (!available()) {
        throw DataProtectionError(DataProtectionError::Kind::KeyStore, QStringLiteral("no hay llavero de sesión"));
    }
    // An existing key wins over the new one, as blobs may already depend on it. This call runs
    // under its own time-out, and a fresh one starts below.
    if (auto existing = load()) return *existing;
    CancelAfter cancel(m_timeoutMs);
    GError* error = nullptr;
    SecretService* service = libsecret::secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancel.get(), &error);
    if (!service) throw DataProtectionError(DataProtectionError::Kind::KeyStore, takeError(error));
    SecretCollection* collection = libsecret::secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancel.get(), &error);
    if (!collection) {
        libsecret::g_object_unref(service);
        throw DataProtectionError(DataProtectionError::Kind::KeyStore,
                                  error ? takeError(error) : QStringLiteral("el llavero no tiene colección"));
    }
    // Writing to a locked collection would need a prompt, so it is an error here, and the
    // preferred store then turns to the key file.
    if (libsecret::secret_collection_get_locked(collection)) {
        libsecret::g_object_unref(collection);
        libsecret::g_object_unref(service);
        throw DataProtectionError(DataProtectionError::Kind::KeyStore, QStringLiteral("el llavero está bloqueado"));
    }
    SecretValue* value = libsecret::secret_value_new(key.constData(), gssize(key.size()), "application/octet-stream");
    GHashTable* attrs = purposeAttributes();
    SecretItem* item = libsecret::secret_item_create_sync(collection, keySchema(), attrs, "Palvenor data protection key",
                                                          value, SECRET_ITEM_CREATE_NONE, cancel.get(), &error);
    // All the references are dropped before the result is checked, so success and failure release
    // the same things.
    libsecret::g_hash_table_unref(attrs);
    libsecret::secret_value_unref(value);
    libsecret::g_object_unref(collection);
    libsecret::g_object_unref(service);
    if (!item) throw DataProtectionError(DataProtectionError::Kind::KeyStore, takeError(error));
    libsecret::g_object_unref(item);
    return key;
}

// ---- preferred store -------------------------------------------------------------------------

PreferredProtectionKeyStore::PreferredProtectionKeyStore(std::shared_ptr<SecretServiceProtectionKeyStore> keyring,
                                                         std::shared_ptr<FileProtectionKeyStore> file)
    : m_keyring(std::move(keyring)), m_file(std::move(file)) {}

// Turns a keyring failure into none plus a log entry, so callers can go on to the file.
std::optional<QByteArray> PreferredProtectionKeyStore::fromKeyring() {
    if (!m_keyring || !m_keyring->available()) return std::nullopt;
    try {
        return m_keyring->load();
    } catch (const DataProtectionError& e) {
        AppLogger::warn(QStringLiteral("security"), QStringLiteral("llavero no disponible: ") + e.detail());
        return std::nullopt;
    }
}

void PreferredProtectionKeyStore::noteNoKeyring() {
    // Once: the person (or support) learns that the secrets at rest rely on the file's permissions.
    if (m_noKeyringNoted || (m_keyring && m_keyring->available())) return;
    m_noKeyringNoted = true;
    AppLogger::warn(QStringLiteral("security"),
                    QStringLiteral("sin llavero del sistema (Secret Service): la clave de protección está en ") +
                        m_file->path() + QStringLiteral(", protegida solo por los permisos del archivo"));
}

// The keyring has priority, and the file is read only when it gives no key. Errors of the file are
// passed on.
std::optional<QByteArray> PreferredProtectionKeyStore::load() {
    if (auto key = fromKeyring()) return key;
    noteNoKeyring();
    return m_file->load();
}

// If the keyring refuses, the key goes to the file instead. An error from the file is passed on,
// since no place is left.
QByteArray PreferredProtectionKeyStore::store(const QByteArray& key) {
    if (m_keyring && m_keyring->available()) {
        try {
            return m_keyring->store(key);
        } catch (const DataProtectionError& e) {
            AppLogger::warn(QStringLiteral("security"),
                            QStringLiteral("llavero no disponible, se usa el archivo de clave: ") + e.detail());
        }
    }
    noteNoKeyring();
    return m_file->store(key);
}

// The keyring's key comes first, in the same order as load(). Keyring A with file B gives A, B;
// the same key in both places is listed once.
std::vector<QByteArray> PreferredProtectionKeyStore::candidates() {
    std::vector<QByteArray> out;
    if (auto key = fromKeyring()) out.push_back(*key);
    if (auto key = m_file->load(); key && (out.empty() || out.front() != *key)) out.push_back(*key);
    return out;
}

// ---- the wrap --------------------------------------------------------------------------------

QByteArray DataProtection::defaultEntropy() {
    return QByteArrayLiteral(PALVENOR_PROTECTION_ENTROPY);
}

DataProtection::DataProtection(std::shared_ptr<ProtectionKeyStore> keys, QByteArray entropy)
    : m_keys(std::move(keys)), m_entropy(std::move(entropy)) {}

// A quick look at length and marker, with no key needed. The size is tested first so that the
// indexes are in range. A match does not prove that the blob will open.
bool DataProtection::looksProtected(const QByteArray& blob) {
    return blob.size() >= kMinBlobBytes && blob.at(0) == kMagic0 && blob.at(1) == kMagic1;
}

// The caller must hold m_mutex, because m_key is read and set here.
QByteArray DataProtection::keyForProtect() {
    if (m_key) return *m_key;
    std::optional<QByteArray> key = m_keys->load();
    if (!key) {
        QByteArray fresh = aesgcm::randomBytes(aesgcm::kKeyBytes);
        // The returned key is used, not the fresh one: if another process stored its key first,
        // wrapping with ours would make blobs nobody can open later.
        key = m_keys->store(fresh);
        aesgcm::wipe(fresh);
    }
    // Checked before caching, so a key of the wrong length is never kept in m_key.
    if (key->size() != aesgcm::kKeyBytes) {
        throw DataProtectionError(DataProtectionError::Kind::KeyStore, QStringLiteral("la clave guardada está dañada"));
    }
    m_key = key;
    return *key;
}

QByteArray DataProtection::protectData(const QByteArray& plain) {
    std::lock_guard lock(m_mutex);
    try {
        const QByteArray key = keyForProtect();
        // The header travels unencrypted but is authenticated together with the label, so a
        // changed version byte makes decryption fail.
        const QByteArray header = QByteArray() + kMagic0 + kMagic1 + kVersion;
        // GCM must not repeat a nonce under one key, so each call draws a new one. Equal plain
        // texts therefore give different blobs.
        const QByteArray nonce = aesgcm::randomBytes(aesgcm::kNonceBytes);
        // The layout is header, nonce, sealed data; unprotectData() cuts the blob at the same
        // places.
        return header + nonce + aesgcm::encrypt(key, nonce, plain, header + m_entropy);
    } catch (const aesgcm::CryptoError& e) {
        throw DataProtectionError(DataProtectionError::Kind::Crypto, QString::fromUtf8(e.what()));
    }
}

QByteArray DataProtection::unprotectData(const QByteArray& blob, bool* underOtherKey) {
    if (underOtherKey) *underOtherKey = false;
    if (!looksProtected(blob)) {
        throw DataProtectionError(DataProtectionError::Kind::BadFormat, {});
    }
    // An unknown version is reported as a format error before any key is asked for.
    if (blob.at(2) != kVersion) {
        throw DataProtectionError(DataProtectionError::Kind::BadFormat, {});
    }
    std::lock_guard lock(m_mutex);
    const QByteArray header = blob.left(kHeaderBytes);
    const QByteArray nonce = blob.mid(kHeaderBytes, aesgcm::kNonceBytes);
    const QByteArray sealed = blob.mid(kHeaderBytes + aesgcm::kNonceBytes);
    const QByteArray aad = header + m_entropy;
    try {
        if (m_key) {
            // A failed check is not final here, as the blob may have been wrapped under an older
            // key.
            if (auto plain = aesgcm::decrypt(*m_key, nonce, sealed, aad)) return *plain;
        }
        if (!m_candidatesRead) {
            // Once: the current key first (the one load() gives), then the keys that may have
            // wrapped older blobs (the keyring's and the file's).
            const std::vector<QByteArray> keys = m_keys->candidates();
            // Set only after candidates() has returned, so if the store throws, the next call asks
            // again.
            m_candidatesRead = true;
            for (const QByteArray& key : keys) {
                if (key.size() != aesgcm::kKeyBytes) continue;
                // With no key known yet, the first one of the right length becomes the current
                // key, which protectData() will use from then on.
                if (!m_key) {
                    m_key = key;
                    if (auto plain = aesgcm::decrypt(key, nonce, sealed, aad)) return *plain;
                } else if (key != *m_key) {
                    m_otherKeys.push_back(key);
                }
            }
        }
        // Having no key at all is told apart from having keys that do not fit, which ends as
        // Rejected.
        if (!m_key && m_otherKeys.empty()) throw DataProtectionError(DataProtectionError::Kind::MissingKey, {});
        for (const QByteArray& key : m_otherKeys) {
            if (auto plain = aesgcm::decrypt(key, nonce, sealed, aad)) {
                // Tells the caller that the blob opened under a key other than the one
                // protectData() uses now.
                if (underOtherKey) *underOtherKey = true;
                return *plain;
            }
        }
    } catch (const aesgcm::CryptoError& e) {
        throw DataProtectionError(DataProtectionError::Kind::Crypto, QString::fromUtf8(e.what()));
    }
    throw DataProtectionError(DataProtectionError::Kind::Rejected, {});
}

// Building these objects does not yet ask the keyring or read the key file; that happens at the
// first wrap or unwrap.
Provider<DataProtection> dataProtectionProvider("dataProtectionProvider", [](Container&) {
    auto keys = std::make_shared<PreferredProtectionKeyStore>(
        std::make_shared<SecretServiceProtectionKeyStore>(),
        std::make_shared<FileProtectionKeyStore>(FileProtectionKeyStore::defaultPath()));
    return std::make_shared<DataProtection>(std::move(keys));
});

}  // namespace palvenor
