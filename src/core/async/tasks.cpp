/*
 * Turns a caught exception into log text and passes failures of detached tasks to one process-wide
 * handler slot. When that slot is empty or its handler throws, the failure goes to the logger as
 * its message plus its nested causes.
 */
#include "core/async/tasks.h"

#include "core/diagnostics/app_logger.h"

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace palvenor {

namespace {

// Detached tasks can fail on any thread that resumes them, so the handler is guarded.
QMutex g_handlerMutex;
DetachedFailureHandler g_handler;

void appendCauses(const std::exception& e, QStringList& out) {
    try {
        // Does nothing when e carries no nested exception, which ends the recursion.
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        out << QStringLiteral("causa: ") + QString::fromUtf8(inner.what());
        appendCauses(inner, out);
    } catch (...) {
        // A cause outside std::exception cannot be searched further, so the chain stops here.
        out << QStringLiteral("causa: unknown error");
    }
}

}  // namespace

QString describeException(std::exception_ptr error) {
    if (!error) return QStringLiteral("unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (const OwnerGoneError& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QString exceptionStack(std::exception_ptr error) {
    if (!error) return {};
    QStringList causes;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // The outermost message is left out: C wrapping B wrapping A gives B's line, then A's.
        appendCauses(e, causes);
    } catch (...) {
    }
    return causes.join(QLatin1Char('\n'));
}

DetachedFailureHandler setDetachedFailureHandler(DetachedFailureHandler handler) {
    QMutexLocker lock(&g_handlerMutex);
    // After the swap the parameter holds the replaced handler, ready to return.
    std::swap(g_handler, handler);
    return handler;
}

void reportDetachedFailure(std::exception_ptr error) {
    DetachedFailureHandler handler;
    {
        QMutexLocker lock(&g_handlerMutex);
        // Copied so the call runs unlocked: QMutex is not recursive by default, and a handler that
        // installs another would deadlock.
        handler = g_handler;
    }
    if (handler) {
        try {
            handler(error);
            return;
        } catch (...) {
            // A failing handler must not turn one lost error into a crash; fall through and log.
        }
    }
    AppLogger::error(QStringLiteral("async"), describeException(error), exceptionStack(error));
}

}  // namespace palvenor
