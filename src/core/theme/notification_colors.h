#pragma once

#include "core/theme/seed_scheme.h"

#include <QColor>

namespace palvenor {

// The colours of a notification severity (0 critical, 1 warning, 2 info): the accent of the
// bell, badge, tile border and icon, and the tile's background while unread (the container
// colour, drawn at 35 % opacity). Critical takes the error colours, warning the tertiary ones,
// info the primary ones.
struct SeverityColors {
    QColor accent;
    QColor container;
};
SeverityColors notificationSeverityColors(int severity, const ColorScheme& scheme);

// The banner that lists the events no group receives: opaque amber shades per theme.
struct UnassignedBannerColors {
    QColor background;
    QColor foreground;  // icon and text
};
UnassignedBannerColors unassignedEventsBannerColors(bool dark);

}  // namespace palvenor
