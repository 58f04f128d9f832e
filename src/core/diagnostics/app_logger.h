#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace palvenor {

// The rotating text log "logs/kovira.log" in the support folder.
// A call only formats the line (with the time of the call); the file work runs later,
// one line at a time and in call order, on the logger's own writer thread.
// Callers must never pass passwords, tokens, keys or certificate material.
class AppLogger {
public:
    // The live file is rotated before an append when it is larger than this.
    static constexpr qint64 kRotateAboveBytes = 524288;

    static void info(const QString& tag, const QString& message);
    static void warn(const QString& tag, const QString& message);
    // The message, then a line feed and the stack when one is given.
    static void error(const QString& tag, const QString& message, const QString& stack = {});

    // The second archive, the first archive and the live file, concatenated; waits
    // only for the writes queued before the call. Never fails.
    static QCoro::Task<QString> readAll();

    // Blocks until every line queued so far is written (tests, shutdown paths).
    // Returns at once on the writer thread itself.
    static void flush();

    // True on the writer thread: what it prints must not be logged again.
    static bool onWriterThread();

    // Runs a job on the writer after the lines queued so far and waits for it (tests).
    static void runOnWriterForTests(const std::function<void()>& job);

    // The folder of the log files ("<support>/logs"); not created.
    static QString logsDir();
    // The logs folder, created when missing; empty when it cannot be had.
    static QString path();

    // The line as written, without the file work (exposed for tests).
    static QString formatLine(const QString& time, const QString& level, const QString& tag,
                              const QString& message);
    // Local ISO-8601 time with milliseconds, and microseconds when not zero.
    static QString timestamp();
    static QString timestampFor(qint64 microsSinceEpoch);
};

}  // namespace palvenor
