#include "core/async/tasks.h"

#include "core/diagnostics/app_logger.h"

#include <QString>

#include <stdexcept>

namespace palvenor {

QString describeException(std::exception_ptr error) {
    if (!error) return QStringLiteral("unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

void reportDetachedFailure(std::exception_ptr error) {
    AppLogger::error(QStringLiteral("async"), describeException(error));
}

}  // namespace palvenor
