#pragma once

#include "core/providers/container.h"

#include <QDateTime>

#include <functional>

namespace palvenor {

// The terminal's local time for the shift records and their upload marks; tests replace it.
using CashClock = std::function<QDateTime()>;
extern Provider<CashClock> cashClockProvider;

}  // namespace palvenor
