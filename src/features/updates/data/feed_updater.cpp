/*
 * Carries an update from the feed to a running program and takes it back when it fails.
 * latestUpdate picks a release, downloadWithProgress fetches its package, and applyAndRestart
 * unpacks it beside the running version, tries it once with "--updated" and restarts into it on
 * trial. The trial lives in a small text file under the install root: each process appends lines
 * to it, and the next start reads them in beforeWindow to go on, start again or take the version
 * back. The "current" link keeps naming the old version until completeTrial moves it, so a failed
 * trial leaves the old one to be launched. recordCrashesInTrial must run before
 * watchTrialForHangs, because both guards write through the same open descriptor.
 */
#include "features/updates/data/feed_updater.h"

#include "core/diagnostics/app_logger.h"
#include "core/diagnostics/boot_marker.h"
#include "core/services/exec_hooks.h"
#include "features/updates/data/release_feed_guard.h"
#include "features/updates/domain/release_feed.h"
#include "database/upgrade_copy.h"
#include "platform/lazy_library.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <archive.h>
#include <archive_entry.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <time.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace palvenor::updates {

namespace {

const QString kUpdaterTag = QStringLiteral("updater");
// Under the install root: the version started on trial, and the versions taken back.
const QString kTrialFile = QStringLiteral("/update-trial");
// What a version kept after a failed trial tells the person at its next start.
const QString kKeptNoticeFile = QStringLiteral("/update-kept-notice");
// One version per line, read by refusedVersions and rewritten whole by refuseVersion.
const QString kRefusedFile = QStringLiteral("/refused-updates");

[[noreturn]] void updaterFail(const QString& why) {
    throw std::runtime_error(why.toStdString());
}

// Collapses a relative path inside the archive; false when it is absolute or climbs out.
bool normalizeInside(const QString& path, QString* out) {
    // An embedded NUL is refused because the system calls would end the name there, so the path
    // checked and the path used would differ.
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QChar(0))) return false;
    // Works as a stack of folder names: "a/./b/../c" keeps a, skips ".", pushes b, pops it at ".."
    // and pushes c, which gives "a/c".
    QStringList kept;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".")) continue;
        if (part == QLatin1String("..")) {
            // With nothing left to pop, ".." would step above the starting folder: "a/../../b"
            // fails at its second "..".
            if (kept.isEmpty()) return false;
            kept.removeLast();
            continue;
        }
        kept.append(part);
    }
    // Callers that need only the verdict pass null. A path that folds away, such as "a/..", still
    // returns true with an empty result, which stands for the starting folder itself.
    if (out) *out = kept.join(QLatin1Char('/'));
    return true;
}

// A path written by the archive: relative, no ".." anywhere (even one that would stay inside).
QString checkedEntryPath(const char* raw) {
    if (!raw) updaterFail(QStringLiteral("entrada sin nombre en el paquete"));
    const QString path = QString::fromUtf8(raw);
    if (path.startsWith(QLatin1Char('/'))) updaterFail(QStringLiteral("entrada con ruta absoluta: ") + path);
    // Stricter than normalizeInside, which would fold "a/../b" into "b" and accept it; here the
    // ".." alone is enough to throw.
    for (const QString& part : path.split(QLatin1Char('/'))) {
        if (part == QLatin1String("..")) updaterFail(QStringLiteral("entrada con \"..\": ") + path);
    }
    QString normal;
    if (!normalizeInside(path, &normal)) updaterFail(QStringLiteral("entrada inválida: ") + path);
    return normal;
}

// libarchive is opened the first time a package is read, not at every start.
namespace libarchive {
// constinit makes the compiler refuse any initialiser that would have to run at start, so
// declaring the library here adds no work before main.
constinit LazyLibrary library("libarchive.so.13");
// The code below calls libarchive through these names, so a further function needs its own line
// here before it can be called as libarchive::name.
PALVENOR_LAZY_FUNCTION(library, archive_entry_filetype)
PALVENOR_LAZY_FUNCTION(library, archive_entry_hardlink)
PALVENOR_LAZY_FUNCTION(library, archive_entry_pathname)
PALVENOR_LAZY_FUNCTION(library, archive_entry_perm)
PALVENOR_LAZY_FUNCTION(library, archive_entry_set_hardlink)
PALVENOR_LAZY_FUNCTION(library, archive_entry_set_pathname)
PALVENOR_LAZY_FUNCTION(library, archive_entry_set_perm)
PALVENOR_LAZY_FUNCTION(library, archive_entry_symlink)
PALVENOR_LAZY_FUNCTION(library, archive_error_string)
PALVENOR_LAZY_FUNCTION(library, archive_read_data_block)
PALVENOR_LAZY_FUNCTION(library, archive_read_data_skip)
PALVENOR_LAZY_FUNCTION(library, archive_read_free)
PALVENOR_LAZY_FUNCTION(library, archive_read_new)
PALVENOR_LAZY_FUNCTION(library, archive_read_next_header)
PALVENOR_LAZY_FUNCTION(library, archive_read_open_fd)
PALVENOR_LAZY_FUNCTION(library, archive_read_support_filter_gzip)
PALVENOR_LAZY_FUNCTION(library, archive_read_support_filter_xz)
PALVENOR_LAZY_FUNCTION(library, archive_read_support_filter_zstd)
PALVENOR_LAZY_FUNCTION(library, archive_read_support_format_tar)
PALVENOR_LAZY_FUNCTION(library, archive_write_close)
PALVENOR_LAZY_FUNCTION(library, archive_write_data_block)
PALVENOR_LAZY_FUNCTION(library, archive_write_disk_new)
PALVENOR_LAZY_FUNCTION(library, archive_write_disk_set_options)
PALVENOR_LAZY_FUNCTION(library, archive_write_finish_entry)
PALVENOR_LAZY_FUNCTION(library, archive_write_free)
PALVENOR_LAZY_FUNCTION(library, archive_write_header)
}  // namespace libarchive

// Owns the read handle so that an updaterFail thrown halfway through a package still frees it.
struct ArchiveReader {
    archive* a = libarchive::archive_read_new();
    ~ArchiveReader() { libarchive::archive_read_free(a); }
};
// The same ownership for the handle that writes to disk. In extractInto it is declared after the
// reader, so it is released first.
struct ArchiveWriter {
    archive* a = libarchive::archive_write_disk_new();
    ~ArchiveWriter() { libarchive::archive_write_free(a); }
};

// Enables tar alone, plain or packed with gzip, xz or zstd; another container fails at the first
// header or at the open. The reader does not own the descriptor, so stagePackage can pass the same
// one to several readers in turn.
void openPackage(ArchiveReader& reader, int fd) {
    libarchive::archive_read_support_format_tar(reader.a);
    libarchive::archive_read_support_filter_gzip(reader.a);
    libarchive::archive_read_support_filter_xz(reader.a);
    libarchive::archive_read_support_filter_zstd(reader.a);
    // Hashing and each earlier pass leave the shared file offset at the end, so without this
    // rewind the next pass would find nothing to read.
    if (::lseek(fd, 0, SEEK_SET) != 0) updaterFail(QStringLiteral("no se pudo releer el paquete"));
    // The last argument is the read size: 1 << 16 is 65536 bytes at a time.
    if (libarchive::archive_read_open_fd(reader.a, fd, 1 << 16) != ARCHIVE_OK)
        updaterFail(QStringLiteral("el paquete no es un tar legible: ") + QString::fromUtf8(libarchive::archive_error_string(reader.a)));
}

// Every entry is a file, folder or link that stays inside; nothing is written here.
void checkEveryEntry(int fd) {
    ArchiveReader reader;
    openPackage(reader, fd);
    archive_entry* entry = nullptr;
    int count = 0;
    int rc = ARCHIVE_OK;
    // Anything but ARCHIVE_OK ends the loop, a warning included; since that is not ARCHIVE_EOF,
    // the test after the loop then refuses the whole package.
    while ((rc = libarchive::archive_read_next_header(reader.a, &entry)) == ARCHIVE_OK) {
        ++count;
        const QString path = checkedEntryPath(libarchive::archive_entry_pathname(entry));
        // A hard link names its target from the top of the archive, not from its own folder, so it
        // passes the same check as an entry path.
        if (const char* hard = libarchive::archive_entry_hardlink(entry)) checkedEntryPath(hard);
        const mode_t type = libarchive::archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            const QString target = QString::fromUtf8(libarchive::archive_entry_symlink(entry) ? libarchive::archive_entry_symlink(entry) : "");
            // A symbolic link is resolved from the folder that holds it. For "lib/x" the folder is
            // "lib": a target "../y" becomes "lib/../y", that is "y", and passes, while "../../y"
            // climbs out and is refused.
            const QString dir = path.contains(QLatin1Char('/')) ? path.section(QLatin1Char('/'), 0, -2) : QString();
            if (target.isEmpty() || target.startsWith(QLatin1Char('/')) ||
                !normalizeInside(dir.isEmpty() ? target : dir + QLatin1Char('/') + target, nullptr)) {
                updaterFail(QStringLiteral("enlace que sale del paquete: ") + path + QStringLiteral(" -> ") + target);
            }
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            // Devices, FIFOs and sockets end here; a version needs none of them.
            updaterFail(QStringLiteral("entrada de un tipo no permitido: ") + path);
        }
        libarchive::archive_read_data_skip(reader.a);
    }
    if (rc != ARCHIVE_EOF)
        updaterFail(QStringLiteral("el paquete está dañado: ") + QString::fromUtf8(libarchive::archive_error_string(reader.a)));
    // An archive without entries reads as a clean end of file, so it takes a count to tell it from
    // a good package.
    if (count == 0) updaterFail(QStringLiteral("el paquete está vacío"));
}

// Second pass over the descriptor that checkEveryEntry has already read to its end. Modes lose
// their group and other bits on the way: 0755 is written as 0700 and 0644 as 0600. Any failure
// throws and leaves a partial tree, which stagePackage removes.
void extractInto(int fd, const QString& target) {
    ArchiveReader reader;
    openPackage(reader, fd);
    ArchiveWriter writer;
    // Every entry was checked and is written under the target as an absolute path of our own
    // making; libarchive still refuses "..", and writing through a link.
    libarchive::archive_write_disk_set_options(writer.a, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                 ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_NO_OVERWRITE);
    archive_entry* entry = nullptr;
    int rc = ARCHIVE_OK;
    while ((rc = libarchive::archive_read_next_header(reader.a, &entry)) == ARCHIVE_OK) {
        const QByteArray full = QFile::encodeName(target + QLatin1Char('/') + checkedEntryPath(libarchive::archive_entry_pathname(entry)));
        libarchive::archive_entry_set_pathname(entry, full.constData());
        QByteArray hardFull;
        if (const char* hard = libarchive::archive_entry_hardlink(entry)) {
            // The linked file now lives under the target folder, so the link's name needs the same
            // prefix as the entry's; left relative, it would be looked up from the working
            // directory.
            hardFull = QFile::encodeName(target + QLatin1Char('/') + checkedEntryPath(hard));
            libarchive::archive_entry_set_hardlink(entry, hardFull.constData());
        }
        // An installed version is the user's alone: nobody else reads or replaces its program.
        libarchive::archive_entry_set_perm(entry, libarchive::archive_entry_perm(entry) & 0700);
        if (libarchive::archive_write_header(writer.a, entry) != ARCHIVE_OK)
            updaterFail(QStringLiteral("no se pudo escribir ") + QString::fromUtf8(full) + QStringLiteral(": ") +
                        QString::fromUtf8(libarchive::archive_error_string(writer.a)));
        const void* buffer = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int r = ARCHIVE_OK;
        // Each block comes with its offset and is written at that offset, so the gaps of a sparse
        // file stay in place.
        while ((r = libarchive::archive_read_data_block(reader.a, &buffer, &size, &offset)) == ARCHIVE_OK) {
            if (libarchive::archive_write_data_block(writer.a, buffer, size, offset) != ARCHIVE_OK)
                updaterFail(QStringLiteral("no se pudo escribir ") + QString::fromUtf8(full));
        }
        // Leaving the loop on anything but the end of the entry means its data was cut or damaged;
        // without this test a short file would count as unpacked.
        if (r != ARCHIVE_EOF) updaterFail(QStringLiteral("el paquete está dañado"));
        // Some errors show up only when the entry is closed, so this result counts as much as
        // those of the writes.
        if (libarchive::archive_write_finish_entry(writer.a) != ARCHIVE_OK)
            updaterFail(QStringLiteral("no se pudo terminar ") + QString::fromUtf8(full));
    }
    if (rc != ARCHIVE_EOF) updaterFail(QStringLiteral("el paquete está dañado"));
    // libarchive holds back the final modes and times of folders until the close, so it must come
    // before makeTreePrivate walks the tree.
    libarchive::archive_write_close(writer.a);
}

// Reads the descriptor from its start in 64 KiB pieces, so a large package does not have to fit in
// memory, and returns lower-case hex. The offset is left at the end of the file.
QString hashOpenFile(int fd) {
    if (::lseek(fd, 0, SEEK_SET) != 0) updaterFail(QStringLiteral("no se pudo releer el paquete"));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), static_cast<size_t>(chunk.size()));
        if (n < 0) {
            // A signal that interrupts the read is no error: the same piece is asked for again.
            if (errno == EINTR) continue;
            updaterFail(QStringLiteral("no se pudo leer el paquete: ") + QString::fromLocal8Bit(std::strerror(errno)));
        }
        if (n == 0) break;
        hash.addData(QByteArrayView(chunk.constData(), n));
    }
    return QString::fromLatin1(hash.result().toHex());
}

// Returns the program's exit code, or -1 when it did not start within 10 seconds, did not finish
// within 60 or was ended by a signal. It blocks its thread for up to 72 seconds counting the wait
// after the kill, which is why applyAndRestart calls it from a worker.
int runProgramOnce(const QString& program, const QStringList& args) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start();
    if (!process.waitForStarted(10000)) return -1;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(2000);
        return -1;
    }
    // After a crash exitCode carries no usable value, so it is read for a normal exit only.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Replaces this process with the program, so it returns only on failure and then gives the reason.
// applyAndRestart and the trial code rely on that: a text that is not empty means that this
// version is still running and has to clean up.
QString execProgram(const QString& program, const QStringList& args) {
    AppLogger::info(kUpdaterTag, QStringLiteral("reinicio en ") + program);
    // Nothing of this process runs after a successful execv, so log lines still waiting have to go
    // out now.
    AppLogger::flush();
    runBeforeExecHooks();
    // argv holds bare pointers into these byte arrays, so every text is stored first and the
    // vector stays unchanged and alive until execv. The list starts with the program path, as
    // argv[0], and ends with the null pointer that execv requires.
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(program));
    for (const QString& a : args) storage.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    // Read before the hooks run, since any call they make may overwrite errno.
    const QString failure = QString::fromLocal8Bit(std::strerror(errno));
    runAfterFailedExecHooks();
    return failure;
}

void requireRoot(const QString& root) {
    if (root.isEmpty()) updaterFail(QStringLiteral("no hay carpeta de instalación: el programa no corre instalado"));
}

// A folder of the install root, the user's alone whatever the umask.
bool makePrivateDir(const QString& dir) {
    // mkpath also succeeds on a folder that already exists, so the permissions are set in a
    // separate step that corrects old folders as well as new ones.
    if (!QDir().mkpath(dir)) return false;
    return QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The folders the archive implied (parents it never listed) follow the umask: none is left
// open to other users.
void makeTreePrivate(const QString& dir) {
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        // chmod follows links, so it would change the mode of whatever the link points to.
        if (info.isSymLink()) continue;
        const QByteArray path = QFile::encodeName(info.absoluteFilePath());
        struct stat st {};
        // Clears the bits of group and others and leaves the owner's: 0755 becomes 0700. An entry
        // that is closed to others already is not touched. The top folder is not visited here;
        // makePrivateDir has set it.
        if (::lstat(path.constData(), &st) == 0 && (st.st_mode & 077)) ::chmod(path.constData(), st.st_mode & 07700);
    }
}

// Replaces a small file of the root in one rename; throws when it cannot.
void writeRootFile(const QString& path, const QByteArray& bytes) {
    // QSaveFile writes to a temporary file and renames it over the old one in commit, so a reader
    // sees either the old content or the new, and a failed write leaves the old file as it was.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        updaterFail(QStringLiteral("no se pudo escribir ") + path + QStringLiteral(": ") + out.errorString());
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// A version folder can weigh some hundred MB: removed on a worker thread.
QCoro::Task<void> removeVersionFolder(QString root, QString version) {
    // The version becomes part of a path that is deleted with all its contents, so a text that
    // could lead to another folder ends the call before anything is touched.
    if (!isSafeVersionText(version)) co_return;
    const QString dir = root + QStringLiteral("/app-") + version;
    // The worker gets its own copy of the path, and the window can keep drawing while this
    // coroutine waits. A folder that cannot be removed is only logged, since the caller's next
    // steps do not depend on it.
    QFuture<bool> removing = QtConcurrent::run([dir] { return QDir(dir).removeRecursively(); });
    if (!co_await removing) AppLogger::warn(kUpdaterTag, QStringLiteral("no se pudo borrar ") + dir);
}

// Kept from being offered again; a failure only costs another try (logged).
void refuseVersion(const QString& root, const QString& version) {
    QStringList refused = FeedUpdater::refusedVersions(root);
    // A version already listed costs no write and never appears twice.
    if (refused.contains(version)) return;
    refused.append(version);
    try {
        writeRootFile(root + kRefusedFile, (refused.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    } catch (const std::exception& e) {
        AppLogger::error(kUpdaterTag, QStringLiteral("no se pudo anotar ") + version +
                                          QStringLiteral(" como rechazada: ") + QString::fromStdString(e.what()));
    }
}

// The trial record, open for the crash handler (it may not allocate or open files itself).
int g_trialFd = -1;

// Runs inside a signal handler, where the heap or a lock may be in a broken state, so it uses only
// the stack and calls such as write, fsync and raise that are allowed there. For signal 11 it
// appends "crashed 11", which settleAsPreviousVersion later takes apart.
void recordCrash(int signal) {
    if (g_trialFd >= 0) {
        char line[24] = "crashed ";
        int at = 8;
        char digits[8];
        int n = 0;
        // The digits come out last first and are copied back in reverse. At most 7 are kept, so
        // the line needs no more than 8 + 7 + 1 = 16 of its 24 bytes.
        for (int v = signal; v > 0 && n < 7; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
        while (n > 0) line[at++] = digits[--n];
        line[at++] = '\n';
        [[maybe_unused]] const ssize_t written = ::write(g_trialFd, line, static_cast<size_t>(at));
        ::fsync(g_trialFd);
    }
    // The handler was reset on entry: the signal now ends the process as it would have.
    ::raise(signal);
}

// The monotonic clock does not jump when the date is changed, so setting the time cannot look like
// a hang. For example, 5 s and 250000000 ns give 5250.
qint64 monotonicMs() {
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Time of the last sign of life: the timer's thread writes it and the watching thread reads it,
// hence the atomic.
std::atomic<qint64> g_lastBeat{0};
// Set by watchTrialForHangs and cleared by endTrialGuards. It both stops the watching thread and
// keeps a second one from starting.
std::atomic<bool> g_watchingHangs{false};

// What the person reads when an update was taken back.
QString notAppliedNotice(const QString& version, const QString& why, const QString& running, bool refused) {
    // `refused` has to match what the caller did: true after refuseVersion, which promises that
    // the version is not offered again, and false when it was left off the list and can be tried
    // later.
    return QStringLiteral("No se aplicó la actualización a la versión %1: %2. Sigues con la versión %3; %4")
        .arg(version, why, running,
             refused ? QStringLiteral("esa versión no se volverá a instalar hasta que se publique una más nueva.")
                     : QStringLiteral("se intentará de nuevo en el próximo inicio."));
}

}  // namespace

// Decides whether a text may become part of a folder name such as "app-1.5.0". The pattern wants a
// letter or digit first and leaves out the slash, and ".." is refused apart because single dots
// are allowed: "1.5.0-rc.1" passes, while an empty text, "-1" and "1..5" do not.
bool isSafeVersionText(const QString& version) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-Za-z][0-9A-Za-z.+_-]{0,63}$"));
    return pattern.match(version).hasMatch() && !version.contains(QStringLiteral(".."));
}

// Functions the caller left empty get the real ones, so the methods below call them without
// testing. A replacement for restart must keep the rule that an empty text means success.
FeedUpdater::FeedUpdater(Options options) : m_options(std::move(options)) {
    if (!m_options.runOnce) m_options.runOnce = runProgramOnce;
    if (!m_options.restart) m_options.restart = execProgram;
    if (!m_options.previousStart) m_options.previousStart = [] { return BootMarker::previousStart(); };
}

QCoro::Task<void> FeedUpdater::initialize(QString baseUrl, QString channel, bool) {
    // Both values are stored before they are checked, so a failed initialize leaves them set;
    // latestUpdate therefore makes the same checks again before it uses the network.
    m_baseUrl = baseUrl;
    m_channel = channel;
    if (baseUrl.isEmpty()) updaterFail(QStringLiteral("no hay dirección del canal de actualizaciones en este build"));
    if (!isAllowedUpdateUrl(baseUrl))
        updaterFail(QStringLiteral("el canal debe ser https (o http en este mismo equipo): ") + baseUrl);
    // Without a co_ keyword this body would not be a coroutine and would have to build the Task
    // itself.
    co_return;
}

QCoro::Task<std::optional<UpdateRelease>> FeedUpdater::latestUpdate() {
    if (m_baseUrl.isEmpty()) updaterFail(QStringLiteral("no hay dirección del canal de actualizaciones en este build"));
    if (!isAllowedUpdateUrl(m_baseUrl))
        updaterFail(QStringLiteral("el canal debe ser https (o http en este mismo equipo): ") + m_baseUrl);
    auto fetch = fetchBytes(feedUrl(m_baseUrl, m_channel), m_options.feedLimits);
    const QByteArray feed = co_await fetch;
    std::optional<UpdateRelease> best;
    // A version taken back here is not offered again; a newer one is.
    const QStringList refused = m_options.installRoot.isEmpty() ? QStringList() : refusedVersions(m_options.installRoot);
    // Keeps the highest "full" asset that is newer than the running version and not refused.
    // Running 1.4.0 with 1.4.0, 1.5.0 and 1.6.0 in the feed and 1.6.0 refused, the result is
    // 1.5.0; of two assets with the same version the first listed stays. When none qualifies, the
    // result is empty.
    for (const FeedAsset& asset : parseFeedAssets(feed)) {
        if (asset.type.toLower() != QLatin1String("full")) continue;
        if (compareVersions(asset.version, m_options.runningVersion) <= 0) continue;
        if (refused.contains(asset.version)) continue;
        if (!best || compareVersions(asset.version, best->version) > 0)
            best = UpdateRelease{asset.version, asset.sha256, asset.fileName};
    }
    co_return best;
}

// Fetches into a ".part" file and renames it at the end, so a package under its final name has
// been received whole. The hash is not compared here; stagePackage does that on the file it
// unpacks.
QCoro::Task<void> FeedUpdater::downloadWithProgress(UpdateRelease release, std::function<void(int)> percent) {
    requireRoot(m_options.installRoot);
    // The name comes from the feed and is about to be joined to a local folder, so it has to be a
    // bare file name before any path is built.
    if (!isPlainFileName(release.fileName))
        updaterFail(QStringLiteral("nombre de paquete no permitido: ") + release.fileName);
    if (!makePrivateDir(packagesDir())) updaterFail(QStringLiteral("no se pudo crear ") + packagesDir());
    const QString finalPath = packagesDir() + QLatin1Char('/') + release.fileName;
    const QString partPath = finalPath + QStringLiteral(".part");
    QString base = m_baseUrl.endsWith(QLatin1Char('/')) ? m_baseUrl : m_baseUrl + QLatin1Char('/');
    // Only the name is encoded, so a space becomes "%20" while the slashes of the base address
    // stay as they are.
    const QString url = base + QString::fromLatin1(QUrl::toPercentEncoding(release.fileName));
    int last = -1;
    // `last` is captured by reference, which holds because the download is awaited inside this
    // coroutine and the variable outlives it.
    auto report = [&last, percent](int p) {
        last = p;
        if (percent) percent(p);
    };
    try {
        auto fetch = fetchToFile(url, partPath, m_options.downloadLimits, report);
        co_await fetch;
    } catch (...) {
        QFile::remove(partPath);
        throw;
    }
    if (::rename(QFile::encodeName(partPath).constData(), QFile::encodeName(finalPath).constData()) != 0) {
        QFile::remove(partPath);
        updaterFail(QStringLiteral("no se pudo dejar el paquete en ") + finalPath);
    }
    // When the size is unknown the download may report no percentages, so the closing 100 is sent
    // here; when 100 was already heard it is not repeated.
    if (last != 100 && percent) percent(100);
}

// Turns a package into the folder app-<version> and returns its path. The new tree is built under
// a ".tmp" name and renamed only once it is complete, so an interrupted run leaves no half-filled
// version folder. It needs no object, so applyAndRestart can run it on a worker thread.
QString FeedUpdater::stagePackage(const QString& installRoot, const QString& packagePath, const QString& sha256,
                                  const QString& version, const QString& programName) {
    if (!isSafeVersionText(version)) updaterFail(QStringLiteral("versión no permitida: ") + version);
    // O_NOFOLLOW makes the open fail if the package's name is a symbolic link. The same descriptor
    // then serves for the hash, the check and the unpacking, so replacing the name in the meantime
    // does not change which file is read.
    const int fd = ::open(QFile::encodeName(packagePath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) updaterFail(QStringLiteral("no se pudo abrir ") + packagePath);
    // Closes the descriptor on every way out, the throws included.
    const std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
        ::close(*f);
        delete f;
    });
    // A package refused for what it holds is never tried again: it goes.
    const auto refuse = [&packagePath](const QString& why) {
        // The file can be removed while it is open; the name goes now and the data when the
        // descriptor closes.
        QFile::remove(packagePath);
        updaterFail(why);
    };
    // The file applied is the file proven: hashed again from the very descriptor unpacked below.
    const QString digest = hashOpenFile(fd);
    // hashOpenFile returns lower-case hex, so an expected value in capitals has to be lowered or
    // it would never match.
    if (digest != sha256.toLower()) refuse(QStringLiteral("el paquete cambió después de verificarlo: ") + packagePath);
    try {
        // The whole archive is judged before the first byte is written, so a bad entry at its end
        // does not leave good ones on disk.
        checkEveryEntry(fd);
    } catch (const std::exception& e) {
        refuse(QString::fromStdString(e.what()));
    }

    const QString finalDir = installRoot + QStringLiteral("/app-") + version;
    const QString tmpDir = finalDir + QStringLiteral(".tmp");
    // An unpack that was cut short may have left this folder behind, and extraction refuses to
    // overwrite files that exist.
    QDir(tmpDir).removeRecursively();
    if (!makePrivateDir(tmpDir)) updaterFail(QStringLiteral("no se pudo crear ") + tmpDir);
    try {
        extractInto(fd, tmpDir);
        makeTreePrivate(tmpDir);
    } catch (...) {
        // A failure at this stage, such as a full disk, says nothing against the package: the
        // partial tree goes, but the package stays for another try.
        QDir(tmpDir).removeRecursively();
        throw;
    }
    const QFileInfo program(tmpDir + QLatin1Char('/') + programName);
    // isFile follows links, so a program that is a link to a regular file would pass it; isSymLink
    // rules that out.
    if (!isPlainFileName(programName) || !program.isFile() || program.isSymLink() || !program.isExecutable()) {
        QDir(tmpDir).removeRecursively();
        refuse(QStringLiteral("el paquete no trae el programa ") + programName);
    }
    // rename cannot replace a folder that still has contents, so an earlier unpack of the same
    // version is removed first.
    QDir(finalDir).removeRecursively();
    if (::rename(QFile::encodeName(tmpDir).constData(), QFile::encodeName(finalDir).constData()) != 0) {
        QDir(tmpDir).removeRecursively();
        updaterFail(QStringLiteral("no se pudo dejar la versión en ") + finalDir);
    }
    return finalDir;
}

// Makes the new link under another name and renames it over "current". The rename is one step, so
// a launcher reading the link at any moment finds either the old version or the new one, never a
// missing link.
void FeedUpdater::switchCurrent(const QString& installRoot, const QString& version) {
    const QByteArray link = QFile::encodeName(installRoot + QStringLiteral("/current"));
    // The name may be left from a switch that was interrupted, and symlink fails on a name that
    // exists, so it is unlinked first.
    const QByteArray tmp = link + ".new";
    ::unlink(tmp.constData());
    // The target is relative, so the link still resolves if the whole install root is moved.
    const QByteArray target = QFile::encodeName(QStringLiteral("app-") + version);
    if (::symlink(target.constData(), tmp.constData()) != 0 || ::rename(tmp.constData(), link.constData()) != 0) {
        ::unlink(tmp.constData());
        updaterFail(QStringLiteral("no se pudo cambiar la versión actual"));
    }
}

// Takes the version from the link's target: ".../app-1.5.0" gives "1.5.0", since "app-" is four
// characters. The result is empty when "current" is not a link or names something else.
QString FeedUpdater::currentVersion(const QString& installRoot) {
    const QFileInfo current(installRoot + QStringLiteral("/current"));
    if (!current.isSymLink()) return {};
    const QString name = QFileInfo(current.symLinkTarget()).fileName();
    return name.startsWith(QLatin1String("app-")) ? name.mid(4) : QString();
}

// Replays the record from top to bottom. With "from 1.4.0", "to 1.5.0", "start" and "crashed 11"
// it gives one start and the last end "crashed 11"; unknown lines are skipped.
std::optional<FeedUpdater::Trial> FeedUpdater::readTrial(const QString& installRoot) {
    QFile file(installRoot + kTrialFile);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    Trial trial;
    for (const QByteArray& line : file.read(1 << 16).split('\n')) {
        const QString text = QString::fromUtf8(line).trimmed();
        if (text.startsWith(QLatin1String("from "))) trial.from = text.mid(5).trimmed();
        if (text.startsWith(QLatin1String("to "))) trial.to = text.mid(3).trimmed();
        if (text == QLatin1String("start")) {
            ++trial.starts;
            // A new start forgets how the one before it ended. An empty lastEnd after a start
            // therefore means that this run was cut without leaving a cause.
            trial.lastEnd.clear();
        }
        if (text == QLatin1String("ready")) ++trial.completeStarts;
        if (text == QLatin1String("retry")) ++trial.retries;
        if (text == QLatin1String("closed") || text == QLatin1String("hung") || text.startsWith(QLatin1String("crashed")))
            trial.lastEnd = text;
    }
    // Without a usable target version there is nothing to start or take back, so the record counts
    // as no trial.
    if (!isSafeVersionText(trial.to)) return std::nullopt;
    return trial;
}

bool FeedUpdater::recordInTrial(const QString& installRoot, const QString& line) {
    if (installRoot.isEmpty()) return false;
    const QByteArray path = QFile::encodeName(installRoot + kTrialFile);
    // There is no O_CREAT: a line can be added to a trial that exists, but a late call cannot
    // bring back one that was already settled.
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const QByteArray bytes = line.toUtf8() + '\n';
    // A line counts only when it was written whole and fsync confirmed it, because it has to
    // outlast a power cut to be of use at the next start.
    const bool ok = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) AppLogger::warn(kUpdaterTag, QStringLiteral("no se pudo anotar en la prueba: ") + line);
    return ok;
}

void FeedUpdater::recordCrashesInTrial(const QString& installRoot) {
    // An open descriptor means that the handlers are already in place, so a second call changes
    // nothing.
    if (g_trialFd >= 0) return;
    g_trialFd = ::open(QFile::encodeName(installRoot + kTrialFile).constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (g_trialFd < 0) return;
    struct sigaction action {};
    action.sa_handler = recordCrash;
    sigemptyset(&action.sa_mask);
    // Puts the default action back on entry, so the raise at the end of recordCrash ends the
    // process instead of entering the handler again.
    action.sa_flags = SA_RESETHAND;
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) ::sigaction(signal, &action, nullptr);
}

void FeedUpdater::watchTrialForHangs(std::chrono::milliseconds limit) {
    // Does nothing unless recordCrashesInTrial has opened the record. The exchange tests and sets
    // the flag in one step, so only one caller starts the thread.
    if (g_trialFd < 0 || g_watchingHangs.exchange(true)) return;
    g_lastBeat = monotonicMs();
    // The timer fires through the event loop, so a blocked loop also stops the beats, and that
    // silence is what the thread below measures. Its parent, the application object, deletes it.
    auto* beat = new QTimer(QCoreApplication::instance());
    QObject::connect(beat, &QTimer::timeout, [] { g_lastBeat = monotonicMs(); });
    beat->start(1000);
    const qint64 limitMs = limit.count();
    // Has to be a thread of its own, since the one that hangs cannot report itself. It is detached
    // and holds nothing but the limit, copied by value.
    std::thread([limitMs] {
        while (g_watchingHangs) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            // Checked about once a second. With a limit of 30000 and the last beat at 10000, the
            // first check after 40000 counts as a hang. The flag is tested again after the sleep
            // because endTrialGuards may have run meanwhile.
            if (!g_watchingHangs || monotonicMs() - g_lastBeat.load() <= limitMs) continue;
            // The window has not drawn for that long: the version on trial hung. Recorded, and the
            // process ends, so the launcher's next start takes it back at once.
            const int fd = g_trialFd;
            if (fd >= 0) {
                [[maybe_unused]] const ssize_t written = ::write(fd, "hung\n", 5);
                ::fsync(fd);
            }
            ::kill(::getpid(), SIGKILL);
        }
    }).detach();
}

void FeedUpdater::endTrialGuards() {
    g_watchingHangs = false;
    const int fd = g_trialFd;
    // Cleared before the close, so a crash from here on finds -1 and does not write to a
    // descriptor number that may already belong to another file.
    g_trialFd = -1;
    if (fd >= 0) ::close(fd);
}

bool FeedUpdater::onTrial(const QString& installRoot, const QString& runningVersion) {
    if (installRoot.isEmpty()) return false;
    const std::optional<Trial> trial = readTrial(installRoot);
    return trial && trial->to == runningVersion;
}

// Returns true only when an earlier start of this version already got this far. The first complete
// start writes "ready" and returns false, so the answer turns true at the second.
bool FeedUpdater::noteCompleteStart(const QString& installRoot, const QString& runningVersion) {
    if (installRoot.isEmpty()) return false;
    const std::optional<Trial> trial = readTrial(installRoot);
    if (!trial || trial->to != runningVersion) return false;
    if (trial->completeStarts > 0) return true;
    recordInTrial(installRoot, QStringLiteral("ready"));
    return false;
}

void FeedUpdater::noteNormalEnd(const QString& installRoot, const QString& runningVersion) {
    // With "closed" as the last end, the old version starts the trial again instead of taking it
    // back. Outside a trial of this version nothing is written.
    if (onTrial(installRoot, runningVersion)) recordInTrial(installRoot, QStringLiteral("closed"));
}

QStringList FeedUpdater::refusedVersions(const QString& installRoot) {
    QStringList out;
    QFile file(installRoot + kRefusedFile);
    if (!file.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : file.read(1 << 16).split('\n')) {
        const QString version = QString::fromUtf8(line).trimmed();
        // Lines that are no valid version and repeated ones are dropped, so an edited or damaged
        // list still gives usable entries.
        if (isSafeVersionText(version) && !out.contains(version)) out.append(version);
    }
    return out;
}

void FeedUpdater::removeObsolete(const QString& installRoot) {
    const QString current = QFileInfo(installRoot + QStringLiteral("/current")).symLinkTarget();
    const QString keep = current.isEmpty() ? QString() : QFileInfo(current).fileName();
    const std::optional<Trial> trial = readTrial(installRoot);
    // During a trial "current" still names the old version, so the one on trial has to be kept by
    // its own name or it would be deleted as obsolete.
    const QString onTrial = trial ? QStringLiteral("app-") + trial->to : QString();
    const QDir root(installRoot);
    for (const QFileInfo& info : root.entryInfoList({QStringLiteral("app-*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (info.isSymLink() || info.fileName() == keep || info.fileName() == onTrial) continue;
        QDir(info.absoluteFilePath()).removeRecursively();
    }
}

void FeedUpdater::completeTrial(const QString& installRoot, const QString& runningVersion) {
    if (installRoot.isEmpty()) return;
    const std::optional<Trial> trial = readTrial(installRoot);
    if (!trial || trial->to != runningVersion) return;
    // From this rename on the launcher starts this version; until it, the one that ran before.
    try {
        // The link moves before the trial record goes. If the switch fails, the record stays and
        // the change can be tried again later; the other way round, a cut in between would leave a
        // proven version that neither the link nor the record names.
        if (currentVersion(installRoot) != runningVersion) switchCurrent(installRoot, runningVersion);
    } catch (const std::exception& e) {
        AppLogger::error(kUpdaterTag, QString::fromStdString(e.what()));
        return;
    }
    QFile::remove(installRoot + kTrialFile);
    AppLogger::info(kUpdaterTag, runningVersion + QStringLiteral(" se probó en uso: queda como la versión instalada"));
}

// Deletes the other versions and the files in the packages folder, and returns the names that
// really went. Whatever cannot be deleted is logged and left for a later call.
QStringList FeedUpdater::removeReplaced(const QString& installRoot, const QString& runningVersion) {
    QStringList removed;
    if (installRoot.isEmpty() || !isSafeVersionText(runningVersion)) return removed;
    const QString own = QStringLiteral("app-") + runningVersion;
    // While a version is on trial, both it and the one it would replace are needed.
    if (readTrial(installRoot)) return removed;
    // A version started by hand from its own folder is not the one "current" names, and must not
    // delete the one that is.
    if (currentVersion(installRoot) != runningVersion) return removed;
    const QDir root(installRoot);
    for (const QFileInfo& info : root.entryInfoList({QStringLiteral("app-*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (info.isSymLink() || info.fileName() == own) continue;
        if (QDir(info.absoluteFilePath()).removeRecursively()) {
            removed.append(info.fileName());
        } else {
            AppLogger::warn(kUpdaterTag, QStringLiteral("no se pudo borrar la versión reemplazada ") + info.absoluteFilePath());
        }
    }
    const QDir packages(installRoot + QStringLiteral("/packages"));
    for (const QFileInfo& info : packages.entryInfoList(QDir::Files | QDir::System | QDir::Hidden)) {
        if (QFile::remove(info.absoluteFilePath())) {
            // The prefix tells packages apart from version folders in the returned list.
            removed.append(QStringLiteral("packages/") + info.fileName());
        } else {
            AppLogger::warn(kUpdaterTag, QStringLiteral("no se pudo borrar el paquete ") + info.absoluteFilePath());
        }
    }
    return removed;
}

QCoro::Task<void> FeedUpdater::applyAndRestart(QString verifiedPath, QString sha256, QString version) {
    requireRoot(m_options.installRoot);
    // An equal version is refused as well: stagePackage replaces app-<version>, which in that case
    // would be the folder this program runs from.
    if (compareVersions(version, m_options.runningVersion) <= 0) {
        updaterFail(QStringLiteral("la versión ") + version + QStringLiteral(" no es más nueva que la instalada (") +
                    m_options.runningVersion + QStringLiteral(")"));
    }
    const QString root = m_options.installRoot;
    const QString programName = m_options.programName;
    // Hashing and unpacking can take long, so they run on a worker with copies of all they need.
    // The outcome comes back as a pair: the folder and an empty text, or an empty folder and the
    // reason, which is thrown again below on this side.
    QFuture<std::pair<QString, QString>> staging =
        QtConcurrent::run([root, verifiedPath, sha256, version, programName]() -> std::pair<QString, QString> {
            try {
                return {stagePackage(root, verifiedPath, sha256, version, programName), QString()};
            } catch (const std::exception& e) {
                return {QString(), QString::fromStdString(e.what())};
            }
        });
    const std::pair<QString, QString> staged = co_await staging;
    if (!staged.second.isEmpty()) updaterFail(staged.second);
    const QString appDir = staged.first;
    const QString program = appDir + QLatin1Char('/') + m_options.programName;
    const QString running = m_options.runningVersion;
    AppLogger::info(kUpdaterTag, QStringLiteral("desempaquetada ") + version + QStringLiteral(" en ") + appDir);
    // The version is in place: its package is not needed again.
    if (!QFile::remove(verifiedPath))
        AppLogger::warn(kUpdaterTag, QStringLiteral("no se pudo borrar el paquete aplicado ") + verifiedPath);
    // The hook run takes up to a minute; the window keeps drawing meanwhile. "current" still
    // names this version: whatever happens to the new one, the launcher starts this one.
    const auto runOnce = m_options.runOnce;
    QFuture<int> hooks = QtConcurrent::run([runOnce, program] { return runOnce(program, {QStringLiteral("--updated")}); });
    const int updated = co_await hooks;
    // Zero is the only success. runProgramOnce gives -1 for a program that did not start, ran out
    // of time or crashed, and `how` words that case apart from a plain exit code.
    if (updated != 0) {
        // A version that cannot even prepare itself here would not start either: it goes.
        refuseVersion(root, version);
        auto removing = removeVersionFolder(root, version);
        co_await removing;
        const QString how = updated < 0 ? QStringLiteral("se detuvo sin terminar")
                                        : QStringLiteral("terminó con código ") + QString::number(updated);
        AppLogger::warn(kUpdaterTag, QStringLiteral("--updated de ") + version + QStringLiteral(" ") + how +
                                         QStringLiteral(": se deja ") + running);
        throw UpdateRolledBack(UpdateRollback{
            version,
            QStringLiteral("la versión ") + version + QStringLiteral(" no pudo prepararse (--updated ") + how +
                QStringLiteral("); se sigue con ") + running,
            notAppliedNotice(version, QStringLiteral("la nueva versión no pudo prepararse en este equipo (") + how +
                                          QLatin1Char(')'),
                             running, true)});
    }
    // A copy of the database from an earlier upgrade is not this trial's: only a copy the new
    // version takes before its own upgrade may be put back.
    if (!m_options.databasePath.isEmpty()) QFile::remove(db::upgradeCopyPath(m_options.databasePath));
    // On trial until it proves itself in use (ReplacedVersionsCleanup, in the new version); until
    // then "current" stays here, and the next start through the launcher settles the trial.
    writeRootFile(root + kTrialFile, (QStringLiteral("from ") + running + QStringLiteral("\nto ") + version +
                                      QLatin1Char('\n')).toUtf8());
    // The trial record must be on disk before this call, since the new version looks for it at its
    // start. With execProgram the lines below run only on failure; a restart that returns an empty
    // text ends the coroutine with the trial still open.
    const QString failure = m_options.restart(program, m_options.originalArgs);
    if (!failure.isEmpty()) {
        // The new version never ran, so its record goes first; left in place, the next start would
        // try to settle a trial that did not begin. The version is not refused here, so the feed
        // can offer it again.
        QFile::remove(root + kTrialFile);
        auto removing = removeVersionFolder(root, version);
        co_await removing;
        throw UpdateRolledBack(UpdateRollback{
            version,
            QStringLiteral("se desempaquetó ") + version + QStringLiteral(" pero no se pudo reiniciar (") + failure +
                QStringLiteral("); se sigue con ") + running,
            notAppliedNotice(version, QStringLiteral("no se pudo reiniciar el programa (") + failure + QLatin1Char(')'),
                             running, false)});
    }
}

// Can be called whether or not beforeWindow has run. The answer is a copy, so m_previous stays
// available for a later call.
QCoro::Task<PreviousUpdate> FeedUpdater::settlePreviousUpdate() {
    if (!m_settled) {
        auto settling = beforeWindow();
        co_await settling;
    }
    co_return PreviousUpdate(m_previous);
}

QCoro::Task<void> FeedUpdater::beforeWindow() {
    if (m_settled) co_return;
    // Set before the first co_await, so a second call made while this one is suspended does not
    // settle the same trial twice.
    m_settled = true;
    const QString root = m_options.installRoot;
    const QString running = m_options.runningVersion;
    if (root.isEmpty()) co_return;
    // The notice is for the version that was kept, so only the one "current" names reads it, and
    // it is removed once read so that it is told a single time.
    if (currentVersion(root) == running) {
        QFile kept(root + kKeptNoticeFile);
        if (kept.open(QIODevice::ReadOnly)) {
            const QString notice = QString::fromUtf8(kept.read(1 << 16)).trimmed();
            kept.close();
            if (!notice.isEmpty()) m_previous.keptNotice = notice;
            kept.remove();
        }
    }
    const std::optional<Trial> trial = readTrial(root);
    if (!trial) co_return;
    if (trial->to == running) {
        // Must come before the guards are set: readTrial clears the last end at "start", so a
        // crash line written ahead of it would be lost.
        recordInTrial(root, QStringLiteral("start"));
        if (m_options.recordCrashes) {
            recordCrashesInTrial(root);
            watchTrialForHangs(kTrialHangLimit);
        }
        m_previous.firstStartOf = running;
        co_return;
    }
    // Only the version "current" names settles it: one started by hand from another folder
    // leaves the trial alone.
    if (currentVersion(root) != running) co_return;
    auto settling = settleAsPreviousVersion(*trial);
    co_await settling;
}

// Runs in the old version, which the launcher started because "current" still names it, and
// decides by the last end on record. A normal close starts the new version again, a crash or a
// hang takes it back at once, and no recorded end gives it one more try.
QCoro::Task<void> FeedUpdater::settleAsPreviousVersion(Trial trial) {
    const QString root = m_options.installRoot;
    const QString running = m_options.runningVersion;
    const QString program = root + QStringLiteral("/app-") + trial.to + QLatin1Char('/') + m_options.programName;
    // Ends in the restart function, so with execProgram it comes back only on failure. The record
    // stays in place for the new version to add its next "start".
    const auto startAgain = [&](const QString& why) -> QString {
        AppLogger::info(kUpdaterTag, QStringLiteral("la versión ") + trial.to + QStringLiteral(" a prueba ") + why +
                                         QStringLiteral(": se vuelve a iniciar"));
        return m_options.restart(program, m_options.originalArgs);
    };
    if (trial.lastEnd == QLatin1String("closed")) {
        // Closed normally before it proved itself: nothing against it.
        const QString failure = startAgain(QStringLiteral("se cerró normalmente"));
        if (failure.isEmpty()) {
            m_previous.startedAgain = trial.to;
            co_return;
        }
        auto back = takeBack(trial, QStringLiteral("no se pudo volver a iniciarla (") + failure + QLatin1Char(')'),
                             QStringLiteral("no se pudo volver a iniciar (") + failure + QLatin1Char(')'));
        co_await back;
        co_return;
    }
    if (trial.lastEnd.startsWith(QLatin1String("crashed"))) {
        // Takes the second word, so "crashed 11" gives "11"; a line with no number gives an empty
        // text and the message leaves the signal out.
        const QString signal = trial.lastEnd.section(QLatin1Char(' '), 1, 1);
        const QString how = signal.isEmpty() ? QStringLiteral("se cerró por un error")
                                             : QStringLiteral("se cerró por un error (señal ") + signal + QLatin1Char(')');
        auto back = takeBack(trial, QStringLiteral("la nueva versión ") + how, how);
        co_await back;
        co_return;
    }
    if (trial.lastEnd == QLatin1String("hung")) {
        auto back = takeBack(trial, QStringLiteral("la nueva versión dejó de responder"), QStringLiteral("dejó de responder"));
        co_await back;
        co_return;
    }
    // Only the part before the first "|" is used, as the phase that the earlier start last
    // reached.
    const QString phase = m_options.previousStart().section(QLatin1Char('|'), 0, 0);
    const QString how = phase.isEmpty() || phase == QLatin1String("update_install")
                            ? QStringLiteral("no llegó a abrir")
                            : QStringLiteral("última fase: ") + phase;
    // A start cut with no cause recorded (killed, a power cut) is tried once more.
    if (trial.retries == 0) {
        // Written before the restart, so that if this run is cut as well the next start finds one
        // retry and goes on to takeBack. If the restart itself fails, the code falls through to
        // takeBack now.
        recordInTrial(root, QStringLiteral("retry"));
        const QString failure = startAgain(QStringLiteral("no terminó (") + how + QLatin1Char(')'));
        if (failure.isEmpty()) {
            m_previous.startedAgain = trial.to;
            co_return;
        }
    }
    auto back = takeBack(trial, QStringLiteral("la nueva versión no terminó de abrir en este equipo"), how);
    co_await back;
}

// Goes back to the running version, or keeps the new one when the database can no longer be read
// by this one. `why` is worded for the person's notice and `how` for the log.
QCoro::Task<void> FeedUpdater::takeBack(Trial trial, QString why, QString how) {
    const QString root = m_options.installRoot;
    const QString running = m_options.runningVersion;
    QString dataNote;
    if (!m_options.databasePath.isEmpty() && m_options.schemaVersion > 0) {
        const QString database = m_options.databasePath;
        const int live = db::fileSchemaVersion(database);
        // The database matters only if the trial raised its schema. With this version at 12, a
        // live file at 14 needs the copy, while one at 12 can be used as it is and keeps what was
        // recorded during the trial.
        if (live > m_options.schemaVersion) {
            const QString copy = db::upgradeCopyPath(database);
            const int copied = db::fileSchemaVersion(copy);
            const QString aside = database + QStringLiteral(".version-") + trial.to;
            QString failure;
            // The copy must carry a schema that this version can open: at 12, a copy at 12 or 11
            // will do, while 13 or a value of zero or less will not.
            if (copied <= 0 || copied > m_options.schemaVersion) {
                failure = QStringLiteral("no hay una copia de la base de datos de antes de su actualización");
            } else {
                try {
                    // The order protects the data: the live file is first saved aside, then
                    // replaced, and the copy is removed only after the restore worked. If the
                    // first step throws, the live file has not been touched.
                    db::copyDatabase(database, aside);
                    db::restoreDatabaseInPlace(copy, database);
                    QFile::remove(copy);
                } catch (const std::exception& e) {
                    failure = QString::fromStdString(e.what());
                }
            }
            if (!failure.isEmpty()) {
                // This version cannot open the upgraded file: going back would stop the shop. The
                // new version stays, and the log says why.
                AppLogger::error(kUpdaterTag, QStringLiteral("no se puede volver de ") + trial.to + QStringLiteral(" a ") +
                                                  running + QStringLiteral(" (") + how + QStringLiteral("): ") + failure +
                                                  QStringLiteral("; la base de datos ya es de la versión nueva, que queda instalada"));
                // The person hears it from the version kept, at its start.
                const QString notice =
                    QStringLiteral("La versión %1 no completó su prueba (%2), pero no se pudo volver a la versión %3: %4. "
                                   "Sigues con la versión %1; si vuelve a fallar, avisa a soporte.")
                        .arg(trial.to, how, running, failure);
                // Kept in memory too, so this version can still show it if the restart below
                // fails; the file written next is for the version that stays.
                m_previous.keptNotice = notice;
                try {
                    // The link moves first. If that throws, the trial record stays and no notice
                    // is written, but the new version is still started below because it is the one
                    // that fits the database.
                    switchCurrent(root, trial.to);
                    QFile::remove(root + kTrialFile);
                    writeRootFile(root + kKeptNoticeFile, notice.toUtf8());
                } catch (const std::exception& e) {
                    AppLogger::error(kUpdaterTag, QString::fromStdString(e.what()));
                }
                const QString program = root + QStringLiteral("/app-") + trial.to + QLatin1Char('/') + m_options.programName;
                const QString restartFailure = m_options.restart(program, m_options.originalArgs);
                if (restartFailure.isEmpty()) {
                    m_previous.startedAgain = trial.to;
                    co_return;
                }
                AppLogger::error(kUpdaterTag, QStringLiteral("no se pudo iniciar ") + program + QStringLiteral(": ") + restartFailure);
                co_return;
            }
            // Begins with a space because it is appended to the sentence from notAppliedNotice.
            dataNote = QStringLiteral(" La base de datos volvió a como estaba antes de la actualización; lo registrado "
                                      "con la versión ") +
                       trial.to + QStringLiteral(" quedó guardado aparte en ") + aside + QLatin1Char('.');
            AppLogger::warn(kUpdaterTag, QStringLiteral("base de datos devuelta a la copia de antes de ") + trial.to +
                                             QStringLiteral("; la de la prueba quedó en ") + aside);
        }
    }
    // Refused before its folder goes, and the trial record is dropped last. If the process is cut
    // in between, the record is still there and the next start settles it again; the database step
    // is then skipped, since the restored schema is no longer above this version's.
    refuseVersion(root, trial.to);
    auto removing = removeVersionFolder(root, trial.to);
    co_await removing;
    QFile::remove(root + kTrialFile);
    AppLogger::warn(kUpdaterTag, QStringLiteral("la prueba de ") + trial.to + QStringLiteral(" no terminó (") + how +
                                     QStringLiteral("): se volvió a ") + running);
    // Reached only when the version was really taken back. The branch that keeps the new version
    // returns earlier and reports through keptNotice instead.
    m_previous.rolledBack = UpdateRollback{
        trial.to,
        QStringLiteral("la versión ") + trial.to + QStringLiteral(" no completó su prueba (") + how +
            QStringLiteral("); se volvió a ") + running,
        notAppliedNotice(trial.to, why, running, true) + dataNote};
}

void FeedUpdater::runHook(const QString& hookSwitch) {
    // Any other switch, "--updated" among them, is ignored without an error.
    if (hookSwitch != QLatin1String("--obsolete")) return;
    requireRoot(m_options.installRoot);
    removeObsolete(m_options.installRoot);
}

}  // namespace palvenor::updates
