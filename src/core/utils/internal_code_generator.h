#pragma once

#include <QtGlobal>

namespace palvenor {

// A random 16-digit positive code (1,000,000,000,000,000 .. 9,999,999,999,999,999) drawn
// from the system's secure random source; tax documents record one each.
qint64 generateInternalCode();

}  // namespace palvenor
