#pragma once

#include <QObject>
#include <QString>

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
    // The socket's path: one per database file (its device and inode once it exists), so two
    // users or two test folders never meet and every path to one file does.
    QString serverName() const;

Q_SIGNALS:
    void showRequested();

private:
    void onRequest(QLocalSocket* socket);
    void release();

    QString m_path;
    QString m_runtimeDir;
    int m_fd = -1;
    bool m_createdFile = false;
    QLocalServer* m_server = nullptr;
};

// What a second start says when the running window could not be brought forward.
inline constexpr const char* kAlreadyOpenMessage = "Palvenor ya está abierto en este equipo.";
// The exit code of a second start.
inline constexpr int kAlreadyRunningExitCode = 2;

// Shows the window again: out of the minimised state, raised and given the focus.
void bringToFront(QWidget& window);

}  // namespace palvenor
