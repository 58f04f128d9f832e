#pragma once

#include <QString>

namespace palvenor {

// The one-line file "boot.marker" in the support folder: the last start-up phase reached
// and its time ("window|2025-03-01T09:15:02.118"). The next start reads it to tell how far
// the previous one got. Process-wide; every member is static and runs on the UI thread.
class BootMarker {
public:
    // Reports the previous start from the marker left on disk, then records "start".
    // Called once, before anything else writes a phase. Never throws: a failure is logged
    // under "boot" and the start-up goes on (phases are then only logged, not written).
    static void begin();

    // An installer hook run ("--updated", "--obsolete", ...): records its phases like a start but
    // reports nothing about the previous start, and endHookRun() puts back the marker it found.
    // The program that ran the hook wrote "update_install" there, which the next real start must
    // still read as the first start after an update.
    static void beginHookRun();
    static void endHookRun();

    // Writes the phase to the marker and logs it; does nothing once ok() was called.
    static void phase(const QString& name);

    // Marks the start-up complete ("ok"); later phase() and ok() calls do nothing.
    static void ok();

    // What begin() found of the previous start ("run_app|2025-03-01T09:15:02.118"); empty when
    // there was no marker.
    static QString previousStart();

    // The marker file found by begin(), or empty before it.
    static QString markerPath();

    // Forgets the marker file and the completion flag, as at process start (tests).
    static void resetForTests();
};

}  // namespace palvenor
