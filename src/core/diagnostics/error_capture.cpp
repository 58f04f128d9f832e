/*
 * Sends errors that would otherwise vanish to AppLogger. Two hooks, one for Qt messages and one
 * for detached tasks, are installed and removed as a pair; each logs first and then calls the
 * handler it displaced. Event delivery and view building use a try/catch instead, and both end in
 * reportFrameworkError. g_mutex guards the saved handlers, since a message can arrive from another
 * thread during a swap; it is not held while a displaced handler runs.
 */
#include "core/diagnostics/error_capture.h"

#include "core/async/tasks.h"
#include "core/diagnostics/app_logger.h"
#include "core/widgets/visible_error.h"

#include <QEvent>
#include <QMetaEnum>
#include <QMutex>
#include <QMutexLocker>
#include <QWidget>

#include <stdexcept>

namespace palvenor {

namespace {

const QString kPrint = QStringLiteral("print");
const QString kAsync = QStringLiteral("async");
const QString kFramework = QStringLiteral("framework");

QMutex g_mutex;
bool g_installed = false;
QtMessageHandler g_previousMessageHandler = nullptr;  // read from any thread that prints
DetachedFailureHandler g_previousDetachedHandler;

void printHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // A message raised while writing the log is not logged: it could feed on itself.
    if (!message.isEmpty() && !AppLogger::onWriterThread()) {
        switch (type) {
        case QtDebugMsg:
        case QtInfoMsg:
            AppLogger::info(kPrint, message);
            break;
        case QtWarningMsg:
            AppLogger::warn(kPrint, message);
            break;
        case QtCriticalMsg:
        case QtFatalMsg:
            AppLogger::error(kPrint, message);
            // A fatal message ends the process in the previous handler: write the line first.
            if (type == QtFatalMsg) AppLogger::flush();
            break;
        }
    }
    // Copied under the lock but called after its release: a previous handler that prints comes
    // back into printHandler, and g_mutex is not recursive, so calling it with the lock held would
    // deadlock.
    QtMessageHandler previous;
    {
        QMutexLocker lock(&g_mutex);
        previous = g_previousMessageHandler;
    }
    if (previous) previous(type, context, message);
}

void detachedFailureHandler(std::exception_ptr error) {
    AppLogger::error(kAsync, describeException(error), exceptionStack(error));
    DetachedFailureHandler previous;
    {
        QMutexLocker lock(&g_mutex);
        previous = g_previousDetachedHandler;
    }
    if (!previous) return;
    try {
        previous(error);
    } catch (...) {
        // The error counts as handled whatever the previous handler does.
    }
}

// "en QPushButton, evento MouseButtonPress": where an escaped exception came from.
QString describeTarget(const char* className, QEvent::Type type) {
    // valueToKey returns null for a value with no name in the enum, so the number stands in:
    // QEvent::User + 5 with a null class name gives "en QObject, evento 1005".
    const char* name = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
    return QStringLiteral("en ") + QString::fromLatin1(className ? className : "QObject") +
           QStringLiteral(", evento ") + (name ? QString::fromLatin1(name) : QString::number(int(type)));
}

}  // namespace

void installErrorCapture() {
    QMutexLocker lock(&g_mutex);
    // A second install would save printHandler as its own predecessor, and a message would then
    // recurse without end.
    if (g_installed) return;
    g_installed = true;
    // Framework errors need no hook here: PalvenorApplication::notify reports them.
    g_previousDetachedHandler = setDetachedFailureHandler(&detachedFailureHandler);
    // Assigned while the lock is held: a thread that enters printHandler as soon as the hook is
    // live waits at the lock there until the previous handler is stored.
    g_previousMessageHandler = qInstallMessageHandler(&printHandler);
}

void uninstallErrorCapture() {
    QMutexLocker lock(&g_mutex);
    if (!g_installed) return;
    g_installed = false;
    qInstallMessageHandler(g_previousMessageHandler);
    setDetachedFailureHandler(std::move(g_previousDetachedHandler));
    g_previousDetachedHandler = nullptr;
    g_previousMessageHandler = nullptr;
}

void reportFrameworkError(std::exception_ptr error, const QString& where) {
    QString stack = exceptionStack(error);
    // The place leads and the exception's own stack follows on the next line; if either is empty,
    // no stray newline is added.
    if (!where.isEmpty()) stack = stack.isEmpty() ? where : where + QLatin1Char('\n') + stack;
    AppLogger::error(kFramework, describeException(error), stack);
}

bool deliverGuarded(QObject* receiver, QEvent* event, const std::function<bool()>& deliver) {
    // Taken before delivery: the handler may delete the receiver before it throws.
    const char* className = receiver ? receiver->metaObject()->className() : nullptr;
    const QEvent::Type type = event ? event->type() : QEvent::None;
    try {
        return deliver();
    } catch (...) {
        reportFrameworkError(std::current_exception(), describeTarget(className, type));
        return false;
    }
}

PalvenorApplication::PalvenorApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool PalvenorApplication::notify(QObject* receiver, QEvent* event) {
    return deliverGuarded(receiver, event, [&] { return QApplication::notify(receiver, event); });
}

QWidget* buildOrVisibleError(const std::function<QWidget*()>& factory, QWidget* parent) {
    std::exception_ptr failure;
    try {
        // An empty factory, or one that returns null, ends up on the same path as a throw. parent
        // goes only to the error panel; a built widget keeps the parent its factory gave it.
        if (QWidget* built = factory ? factory() : nullptr) return built;
        failure = std::make_exception_ptr(std::runtime_error("the view built nothing"));
    } catch (...) {
        failure = std::current_exception();
    }
    reportFrameworkError(failure);
    return new VisibleError(describeException(failure), parent);
}

}  // namespace palvenor
