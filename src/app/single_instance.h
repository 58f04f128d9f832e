#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;
class QWidget;

namespace palvenor {

// One running program per database file: a second program on the same file would find it locked
// at its first write. The guard is keyed to the file itself (its canonical path, links resolved),
// not to the folders that led to it: the first start holds a lock file beside the database and
// listens in the user's runtime folder; a later start asks it to bring its window forward and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        Acquired,       // this is the one running program
        HeldElsewhere,  // another running program holds the lock
        Unavailable,    // the lock file cannot be made (folder missing or not writable)
    };

    // `databasePath` is the database file (it need not exist yet); its lock is "<file>.lock" in the
    // file's real folder. `runtimeDir` holds the socket of the running program (the user's runtime
    // folder when empty).
    explicit SingleInstance(const QString& databasePath, const QString& runtimeDir = QString(),
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    // Tries the lock once, without waiting. A lock left by a program that died is taken over.
    Claim claim();

    // Asks the running program to show its window; true once it confirmed. Blocks for at most
    // `timeoutMs` (there is no event loop yet when a second start asks).
    bool askRunningToShow(int timeoutMs = 3000) const;

    // Listens for later starts (after claim() acquired the lock); each request emits
    // showRequested. False when the socket cannot be opened.
    bool listen();

    QString lockPath() const { return m_lockPath; }
    // The socket's path: one per database file, so two users or two test folders never meet.
    QString serverName() const { return m_serverName; }

Q_SIGNALS:
    void showRequested();

private:
    void onRequest(QLocalSocket* socket);

    QString m_lockPath;
    QString m_serverName;
    QLockFile m_lock;
    QLocalServer* m_server = nullptr;
};

// What a second start says when the running window could not be brought forward.
inline constexpr const char* kAlreadyOpenMessage = "Palvenor ya está abierto en este equipo.";
// The exit code of a second start.
inline constexpr int kAlreadyRunningExitCode = 2;

// Shows the window again: out of the minimised state, raised and given the focus.
void bringToFront(QWidget& window);

}  // namespace palvenor
