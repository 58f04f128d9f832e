#pragma once

#include "core/theme/seed_scheme.h"

#include <QColor>

namespace palvenor {

// How a status indicator reads: all is well, needs attention, nothing to say, failed.
enum class StatusDotTone { ok, warning, neutral, error };

// Colours of the status dot and the status pill per tone and brightness.
struct StatusColors {
    // Fill of the small dot on a status icon.
    static QColor dot(StatusDotTone tone, bool dark);
    // Chip background and foreground; neutral takes the scheme's on-surface, error the
    // scheme's error container (or error/on-error when it has no container colours).
    static QColor pillBackground(StatusDotTone tone, const ColorScheme& scheme);
    static QColor pillForeground(StatusDotTone tone, const ColorScheme& scheme);
};

}  // namespace palvenor
