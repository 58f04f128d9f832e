#include "core/diagnostics/app_logger.h"

#include "core/services/app_paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <chrono>

namespace palvenor {

namespace {

// Set on the writer's own thread, where waiting for the writer would never end.
thread_local bool t_onWriter = false;

// One writer thread: a pool of one runs its jobs in submission order, which is the
// single chain of writes the log needs.
QThreadPool& writer() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}

// False when a rotation was due and did not complete; the caller then drops its line.
bool rotateIfNeeded(const QString& dir) {
    const QString live = dir + QStringLiteral("/kovira.log");
    const QFileInfo info(live);
    if (!info.exists() || info.size() <= AppLogger::kRotateAboveBytes) return true;
    const QString first = dir + QStringLiteral("/kovira.1.log");
    const QString second = dir + QStringLiteral("/kovira.2.log");
    if (QFileInfo::exists(second) && !QFile::remove(second)) return false;
    if (QFileInfo::exists(first) && !QFile::rename(first, second)) return false;
    return QFile::rename(live, first);
}

// A line that cannot be written is dropped without a report; the next one starts afresh.
void writeLine(const QString& line) {
    const QString dir = AppLogger::path();
    if (dir.isEmpty()) return;
    if (!rotateIfNeeded(dir)) return;
    QFile f(dir + QStringLiteral("/kovira.log"));
    if (!f.open(QIODevice::Append | QIODevice::WriteOnly)) return;
    f.write(line.toUtf8());
    f.flush();
}

void enqueue(const QString& level, const QString& tag, const QString& message) {
    const QString line = AppLogger::formatLine(AppLogger::timestamp(), level, tag, message);
    writer().start([line] {
        t_onWriter = true;
        writeLine(line);
    });
}

QString readWhole(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

}  // namespace

void AppLogger::runOnWriterForTests(const std::function<void()>& job) {
    QSemaphore done;
    writer().start([&] {
        t_onWriter = true;
        job();
        done.release();
    });
    done.acquire();
}

bool AppLogger::onWriterThread() {
    return t_onWriter;
}

QString AppLogger::logsDir() {
    return AppPaths::supportDir() + QStringLiteral("/logs");
}

QString AppLogger::path() {
    const QString dir = logsDir();
    return AppPaths::ensure(dir) && QFileInfo(dir).isDir() ? dir : QString();
}

QString AppLogger::timestamp() {
    using namespace std::chrono;
    return timestampFor(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

QString AppLogger::timestampFor(qint64 microsSinceEpoch) {
    // Floor division, so a time before the epoch still splits into whole milliseconds and 0..999 µs.
    qint64 ms = microsSinceEpoch / 1000;
    qint64 micros = microsSinceEpoch % 1000;
    if (micros < 0) {
        micros += 1000;
        ms -= 1;
    }
    QString text = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime)
                       .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
    if (micros != 0) text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text;
}

QString AppLogger::formatLine(const QString& time, const QString& level, const QString& tag,
                              const QString& message) {
    return time + QLatin1Char(' ') + level + QStringLiteral(" [") + tag + QStringLiteral("] ") + message +
           QLatin1Char('\n');
}

void AppLogger::info(const QString& tag, const QString& message) {
    enqueue(QStringLiteral("INFO"), tag, message);
}

void AppLogger::warn(const QString& tag, const QString& message) {
    enqueue(QStringLiteral("WARN"), tag, message);
}

void AppLogger::error(const QString& tag, const QString& message, const QString& stack) {
    enqueue(QStringLiteral("ERROR"), tag, stack.isEmpty() ? message : message + QLatin1Char('\n') + stack);
}

QCoro::Task<QString> AppLogger::readAll() {
    // Runs on the writer, so it sees exactly the lines queued before this call.
    // The future is named: GCC 12 destroys a co_awaited temporary twice here.
    QFuture<QString> reading = QtConcurrent::run(&writer(), [] {
        t_onWriter = true;
        const QString dir = logsDir();
        return readWhole(dir + QStringLiteral("/kovira.2.log")) + readWhole(dir + QStringLiteral("/kovira.1.log")) +
               readWhole(dir + QStringLiteral("/kovira.log"));
    });
    const QString text = co_await reading;
    co_return text;
}

void AppLogger::flush() {
    // A semaphore, not QFuture::waitForFinished: that may run a job still queued on the
    // calling thread at once, ahead of the lines queued before it.
    if (t_onWriter) return;
    QSemaphore done;
    writer().start([&done] { done.release(); });
    done.acquire();
}

}  // namespace palvenor
