#pragma once

#include "core/providers/container.h"

#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>

namespace palvenor {

class AppDatabase;

// Whether the local database can be used at all, learnt once at start-up by opening it. A file
// that is damaged, was written by a newer program, cannot be written (read-only, held by another
// program) or cannot be opened is reported with the
// reason, so the start-up shows that instead of reading it as "nothing stored yet".
class DatabaseHealth : public QObject {
    Q_OBJECT
public:
    enum class Status { unchecked, checking, usable, unusable };

    explicit DatabaseHealth(AppDatabase& database, QObject* parent = nullptr);
    ~DatabaseHealth() override;

    // Opens the file (the first statement does: schema, and for a file to create or upgrade the
    // check of its pages), then has its pages checked (AppDatabase::verifyIntegrity) while the
    // start-up goes on, and records the outcome: usable only once both passed.
    QCoro::Task<void> check();

    // The page check reads the whole file on a thread of its own and takes its share of the cores:
    // the program holds it (the opening goes on) until its first window is usable, or until the
    // start-up waits for the check itself. Without a hold it starts as soon as the file is open.
    void holdPageCheck();
    void releasePageCheck();
    bool pageCheckHeld() const { return m_pageCheckHold.has_value(); }

    Status status() const { return m_status; }
    bool isUnusable() const { return m_status == Status::unusable; }
    // Why the file cannot be used (Spanish, for the person); empty unless unusable.
    const QString& reason() const { return m_reason; }
    QString path() const;

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<void> run(QPointer<DatabaseHealth> self, QPointer<AppDatabase> database);

    AppDatabase& m_database;
    Status m_status = Status::unchecked;
    QString m_reason;
    std::optional<QPromise<void>> m_pageCheckHold;
};

// The reason an opening failure gives, as the person reads it. With the file's path, a failure to
// write on a disk without room for the file's logs is named as a full disk with the space needed;
// `freeBytes` gives the free space of a folder (the disk's own when none is given).
QString databaseOpenFailureReason(std::exception_ptr error, const QString& databasePath = {},
                                  const std::function<qint64(const QString&)>& freeBytes = {});

// The free space an opening needs beside the file: its write-ahead log, its shared memory and the
// copy an upgrade takes.
qint64 databaseOpeningSpaceNeeded(qint64 fileBytes);

extern Provider<DatabaseHealth> databaseHealthProvider;

}  // namespace palvenor
