#pragma once

#include <QColor>
#include <QList>
#include <QPointF>

namespace palvenor {

// One shadow of a box: colour, offset, blur and spread in logical pixels.
struct BoxShadow {
    QColor color;
    QPointF offset;
    qreal blurRadius = 0;
    qreal spreadRadius = 0;
    friend bool operator==(const BoxShadow&, const BoxShadow&) = default;
};

// Looks of the pill segmented control. Both themes carry one; a view that finds none
// uses fallback() (the dark values).
struct PillSegmentedTheme {
    QColor trackColor;
    QColor trackBorderColor;
    QColor selectedFill;
    QColor selectedForeground;
    QColor unselectedForeground;
    QList<BoxShadow> selectedShadows;
    qreal pillRadius = 8;
    qreal trackRadius = 12;
    qreal pillPaddingH = 11;
    qreal pillPaddingV = 11;
    qreal iconSize = 14;
    qreal labelFontSize = 13;
    int animationDurationMs = 150;

    static PillSegmentedTheme light();
    static PillSegmentedTheme dark();
    // The values used when the ambient theme carries no pill theme.
    static PillSegmentedTheme fallback() { return dark(); }

    // Linear blend towards other at t: colours and sizes interpolate, shadows switch at
    // t = 0.5 (an undefined t takes other's), duration stays 150 ms. Without other, itself.
    PillSegmentedTheme lerp(const PillSegmentedTheme* other, double t) const;

    friend bool operator==(const PillSegmentedTheme&, const PillSegmentedTheme&) = default;
};

// Linear blend of two colours, channel by channel (alpha included).
QColor lerpColor(const QColor& a, const QColor& b, double t);

}  // namespace palvenor
