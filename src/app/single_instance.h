#pragma once

#include <QObject>
#include <QString>

#include <optional>

class QDateTime;
class QLocalServer;
class QLocalSocket;
class QWidget;

namespace palvenor {

// One running program per database file: a second program on the same file would keep a log of
// its own beside the path it came by and both would write the file. The guard is keyed to the file
// itself, not to a path: the first start holds a lock on the database file (made empty when it is
// missing, which SQLite then takes for a new database), so a hard link, a symbolic link or another
// folder path to the same file meets that lock. It listens in the user's runtime folder under a
// name made from the file's device and inode; a later start asks it to bring its window forward
// and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        Acquired,       // this is the one running program
        HeldElsewhere,  // another running program holds the lock
        Unavailable,    // the file cannot be made or opened (folder missing or not writable)
    };

    // `databasePath` is the database file (it need not exist yet). `runtimeDir` holds the socket
    // of the running program (the user's runtime folder when empty).
    explicit SingleInstance(const QString& databasePath, const QString& runtimeDir = QString(),
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    // Tries the lock once, without waiting. The lock of a program that died went with it.
    Claim claim();
    // This claim made the database file (it was missing): an empty file here is a new database.
    bool createdDatabaseFile() const { return m_createdFile; }

    // Asks the running program to show its window; true once it confirmed. Blocks for at most
    // `timeoutMs` (there is no event loop yet when a second start asks).
    bool askRunningToShow(int timeoutMs = 3000) const;

    // Listens for later starts (after claim() acquired the lock); each request emits
    // showRequested. False when the socket cannot be opened.
    bool listen();

    // The file the lock is held on: the database file.
    QString lockPath() const { return m_path; }
    // The process that holds the lock on the file (the system's table of locks); none when it
    // cannot be told.
    std::optional<qint64> holderPid() const;
    // The socket's path: one per database file (its device and inode once it exists), so two
    // users or two test folders never meet and every path to one file does.
    QString serverName() const;

Q_SIGNALS:
    void showRequested();

private:
    void onRequest(QLocalSocket* socket);
    void release();
    // The lock's descriptor handed over by the program that exec'd this one, when it is this
    // database's; -1 otherwise.
    static int takeHandedLock(const QByteArray& path);

    QString m_path;
    QString m_runtimeDir;
    int m_fd = -1;
    bool m_createdFile = false;
    QLocalServer* m_server = nullptr;
};

// Names the lock's descriptor handed to the program an update execs.
inline constexpr const char* kHandedLockVariable = "PALVENOR_HANDED_LOCK_FD";

// What a second start says when the running window could not be brought forward.
inline constexpr const char* kAlreadyOpenMessage = "Palvenor ya está abierto en este equipo.";
// A running program whose start stalls: it holds the lock, does not answer a later start and its
// boot marker has not moved from a phase before "ok" for `kStalledStartSeconds`.
inline constexpr int kStalledStartSeconds = 60;
struct StalledStart {
    QString phase;  // the last phase it reached
    qint64 seconds = 0;  // since it reached it
};
// Reads the boot marker a running program writes: none unless it is a stalled start.
std::optional<StalledStart> stalledStartOf(const QString& markerPath, const QDateTime& now);
// What a later start says about a stalled one.
QString stalledStartMessage(const StalledStart& stalled);

// The exit code of a second start.
inline constexpr int kAlreadyRunningExitCode = 2;

// Shows the window again: out of the minimised state, raised and given the focus.
void bringToFront(QWidget& window);

}  // namespace palvenor
