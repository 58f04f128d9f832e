#pragma once

#include <QDateTime>

namespace palvenor {

// A shift left open for a day or more: open, and the whole hours (truncated) from its opening to
// `now` above 23. Elapsed time, not wall-clock hours, so a change of daylight saving time does not
// move it; an opening after `now` (a terminal's clock set wrong) is never stale. `now` is given by
// the caller's clock, so tests set it.
inline bool cashShiftIsStale(bool isOpen, const QDateTime& openedAt, const QDateTime& now) {
    if (!isOpen || !openedAt.isValid() || !now.isValid()) return false;
    const qint64 seconds = openedAt.secsTo(now);
    return seconds >= 0 && seconds / 3600 > 23;
}

}  // namespace palvenor
