#pragma once

#include "core/theme/app_theme.h"

#include <QColor>
#include <QList>
#include <QString>

namespace palvenor {

// One text colour over the surface the theme draws it on (an opaque colour; a translucent
// surface is given blended over what lies under it).
struct ThemeTextPair {
    QString name;
    QColor text;
    QColor surface;
};

// Every pair of a text colour and the coloured surface the theme (and its fixed colour sets:
// feedback bars, status pills, folio badges, stock levels, report badges, the notification
// banner) puts it on: snack bars, chips, cards, banners, pills and buttons. Each must read at
// 4.5:1.
QList<ThemeTextPair> themeTextPairs(const AppTheme& theme);

// The text of disabled controls over every surface it stands on: the theme's page, cards, dialogs,
// fields and the fill of a disabled button. Each must read at 3:1 (the usual allowance for
// controls that cannot be used).
QList<ThemeTextPair> themeDisabledTextPairs(const AppTheme& theme);

// The WCAG contrast ratio of a text colour over an opaque background (the text's alpha blended in).
double contrastRatio(QColor text, const QColor& background);

}  // namespace palvenor
