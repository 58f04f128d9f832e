#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <csignal>
#include <cstring>

#include <unistd.h>

namespace palvenor {

// A named step of the charge road where the crash tests stop the process dead: when the
// environment variable PALVENOR_CRASH_AT names this point, the process kills itself with SIGKILL
// (no clean-up, no flush: everything not yet on disk is gone). The variable is read once; without
// it a call costs one test of a cached flag.
inline void crashPoint(const char* name) {
    static const QByteArray target = qgetenv("PALVENOR_CRASH_AT");
    if (target.isEmpty() || std::strcmp(target.constData(), name) != 0) return;
    ::kill(::getpid(), SIGKILL);
}

}  // namespace palvenor
