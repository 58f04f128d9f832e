#pragma once

#include "core/theme/app_theme.h"

#include <QColor>

namespace palvenor {

// The report screens' fixed colours, per theme: rise/fall badges, the cash families, the
// chart greys and the payment mix palette.
struct ReportColors {
    // Pale green family (rise badge, balanced cash, accepted document).
    static QColor greenBackground(bool dark);
    static QColor greenText(bool dark);
    // Amber family (cash surplus, credit-note avatar).
    static QColor amberBackground(bool dark);
    static QColor amberText(bool dark);
    // A positive signed amount and the credit-note icon.
    static QColor amberAccent(bool dark);
    // The comparison bars and the "Anterior" dot.
    static QColor chartGrey(bool dark);
    // The highest surface container (bar tracks, neutral chips).
    static QColor surfaceHighest(const AppTheme& theme);
    // The payment mix colour of a row by position; the sixth and later take the secondary text.
    static QColor paymentColor(int index, const AppTheme& theme);
    // Document avatars: facturas and boletas.
    static QColor facturaBackground(bool dark);
    static QColor facturaIcon(bool dark);
    static QColor boletaBackground(bool dark);
};

}  // namespace palvenor
