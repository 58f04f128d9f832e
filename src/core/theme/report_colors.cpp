/*
 * Picks report colours from fixed opaque constants by brightness; only paymentColor() can return a
 * role of the scheme. Nothing is stored between calls. The green and amber backgrounds and texts
 * repeat values found in StatusColors and stockLevelColors(), so a change of shade here does not
 * reach those.
 */
#include "core/theme/report_colors.h"

#include <array>

namespace palvenor {

QColor ReportColors::greenBackground(bool dark) { return QColor::fromRgba(dark ? 0xFF0F2B1A : 0xFFE6F4EA); }
QColor ReportColors::greenText(bool dark) { return QColor::fromRgba(dark ? 0xFF81C995 : 0xFF0D652D); }
QColor ReportColors::amberBackground(bool dark) { return QColor::fromRgba(dark ? 0xFF3A2A0C : 0xFFF8E7D0); }
QColor ReportColors::amberText(bool dark) { return QColor::fromRgba(dark ? 0xFFE0A33A : 0xFF6D3F00); }
QColor ReportColors::amberAccent(bool dark) { return QColor::fromRgba(dark ? 0xFFE0A33A : 0xFFB45309); }
QColor ReportColors::chartGrey(bool dark) { return QColor::fromRgba(dark ? 0xFF747B88 : 0xFF939AA6); }

QColor ReportColors::surfaceHighest(const AppTheme& theme) {
    return theme.isDark ? QColor::fromRgba(0xFF343A46) : QColor::fromRgba(0xFFE3E6EB);
}

QColor ReportColors::paymentColor(int index, const AppTheme& theme) {
    static constexpr std::array<QRgb, 5> light = {0xFF1A73E8, 0xFFB04A22, 0xFF0E7A57, 0xFF96790A, 0xFF8A4A9E};
    static constexpr std::array<QRgb, 5> dark = {0xFF3B82E8, 0xFFD06B38, 0xFF2E9A72, 0xFFAC8C22, 0xFFAC6BC2};
    // Positions 0 to 4 have a colour of their own, so index 2 in a dark theme gives 0xFF2E9A72,
    // while 5 or -1 takes the scheme's role. The limit repeats the array size and must change with
    // it.
    if (index < 0 || index >= 5) return theme.scheme.onSurfaceVariant;
    return QColor::fromRgba(theme.isDark ? dark[size_t(index)] : light[size_t(index)]);
}

QColor ReportColors::facturaBackground(bool dark) { return QColor::fromRgba(dark ? 0xFF303641 : 0xFFE8EBEF); }
QColor ReportColors::facturaIcon(bool dark) { return QColor::fromRgba(dark ? 0xFFE3E7EC : 0xFF1F232A); }
QColor ReportColors::boletaBackground(bool dark) { return QColor::fromRgba(dark ? 0xFF14284B : 0xFFE8F0FE); }

}  // namespace palvenor
