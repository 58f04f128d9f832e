/*
 * Lists the text and surface colours that a theme puts together and measures how well a text reads
 * on its surface. themeTextPairs() covers the normal look and themeDisabledTextPairs() the
 * disabled one; both return named pairs without judging them, and contrastRatio() gives the figure
 * for one pair. A text may be translucent, because contrastRatio() blends it over its background.
 * A background is taken as opaque, so see-through pill tracks and disabled fills are first blended
 * over their ground with textPairOver(). The lists are kept by hand: a new combination on screen
 * needs an entry here.
 */
#include "core/theme/theme_text_pairs.h"
#include "core/theme/disabled_colors.h"

#include "core/theme/feedback_colors.h"
#include "core/theme/folio_colors.h"
#include "core/theme/notification_colors.h"
#include "core/theme/report_colors.h"
#include "core/theme/status_colors.h"
#include "core/theme/stock_colors.h"

#include <algorithm>
#include <cmath>

namespace palvenor {

namespace {

double textPairLuminance(const QColor& c) {
    // Undoes the sRGB curve first, since the weights apply to linear light. They sum to 1, so
    // white gives 1 and black 0. Alpha plays no part, which is why callers blend beforehand.
    auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// A translucent colour as it shows over an opaque one.
QColor textPairOver(const QColor& top, const QColor& under) {
    // Starts from under and moves towards the solid form of top by top's alpha: 0x14FFFFFF over
    // black has alpha 20/255 and gives (20, 20, 20). The result is opaque only if under is, as
    // lerpColor() blends alpha too.
    if (top.alphaF() >= 1) return top;
    return lerpColor(under, QColor(top.red(), top.green(), top.blue()), top.alphaF());
}

}  // namespace

QList<ThemeTextPair> themeDisabledTextPairs(const AppTheme& t) {
    // One text colour serves all the grounds. It is stored as it is, alpha included, and
    // contrastRatio() blends it over each surface.
    const QColor text = disabledText(t);
    QList<ThemeTextPair> pairs;
    const struct {
        const char* name;
        QColor surface;
    } grounds[] = {{"page", t.pageBackground},  {"card", t.card.color},          {"dialog", t.dialog.background},
                   {"sheet", t.bottomSheet.background}, {"field", t.input.fill}, {"menu", t.scheme.surface}};
    // Adds two pairs for each of the six grounds, twelve in all, with names such as "disabled text
    // on card".
    for (const auto& g : grounds) {
        const QString name = QString::fromLatin1(g.name);
        pairs.append({QStringLiteral("disabled text on ") + name, text, g.surface});
        // A disabled filled button: its fill laid over the same ground.
        pairs.append({QStringLiteral("disabled button on ") + name, text, textPairOver(disabledFill(t), g.surface)});
    }
    return pairs;
}

double contrastRatio(QColor text, const QColor& background) {
    // Blending comes first, because half transparent black on white reads as grey and must be
    // measured as grey.
    text = textPairOver(text, background);
    const double a = textPairLuminance(text);
    const double b = textPairLuminance(background);
    // Lighter over darker, so swapping two opaque colours changes nothing. The 0.05 keeps the
    // divisor above zero: black and white give 1.05 / 0.05 = 21, the highest ratio, and equal
    // colours give 1.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// The filled button's background and the chip's two label colours are read with *, so the theme
// must have them set before this is called.
QList<ThemeTextPair> themeTextPairs(const AppTheme& t) {
    const ColorScheme& s = t.scheme;
    // The banner, stock and report colours take this flag, while StatusColors reads isDark from
    // the scheme. The two must agree, or the list would mix light and dark pairs.
    const bool dark = t.isDark;
    QList<ThemeTextPair> pairs;
    // Text goes before surface. Both are QColor, so the compiler does not catch a swap, and
    // contrastRatio() would then blend the wrong one.
    auto add = [&pairs](const QString& name, const QColor& text, const QColor& surface) {
        pairs.append({name, text, surface});
    };

    // The scheme's own pairs.
    add(QStringLiteral("onPrimary/primary"), s.onPrimary, s.primary);
    add(QStringLiteral("onPrimaryContainer/primaryContainer"), s.onPrimaryContainer, s.primaryContainer);
    add(QStringLiteral("onSecondary/secondary"), s.onSecondary, s.secondary);
    add(QStringLiteral("onSecondaryContainer/secondaryContainer"), s.onSecondaryContainer, s.secondaryContainer);
    add(QStringLiteral("onTertiary/tertiary"), s.onTertiary, s.tertiary);
    add(QStringLiteral("onTertiaryContainer/tertiaryContainer"), s.onTertiaryContainer, s.tertiaryContainer);
    add(QStringLiteral("onError/error"), s.onError, s.error);
    add(QStringLiteral("onErrorContainer/errorContainer"), s.onErrorContainer, s.errorContainer);
    add(QStringLiteral("onInverseSurface/inverseSurface"), s.onInverseSurface, s.inverseSurface);

    // Snack bars: the theme's bar, the error bar and the sale's feedback bars.
    for (const bool error : {false, true}) {
        // Each turn adds two pairs: "snackBar" and "snackBar action" first, then "snackBarError"
        // and "snackBarError action".
        const SnackBarColors bar = t.snackBarColors(error);
        const QString name = error ? QStringLiteral("snackBarError") : QStringLiteral("snackBar");
        add(name, bar.text, bar.background);
        add(name + QStringLiteral(" action"), bar.action, bar.background);
    }
    // The feedback colours take no theme, so the light and dark lists hold the same two pairs
    // here.
    add(QStringLiteral("feedback success"), FeedbackColors::onBar(), FeedbackColors::success());
    add(QStringLiteral("feedback warning"), FeedbackColors::onBar(), FeedbackColors::warning());
    // Read from the theme's palette, which is what applyTheme() gives the application, and not
    // from scheme roles.
    add(QStringLiteral("tooltip"), t.palette().color(QPalette::ToolTipText), t.palette().color(QPalette::ToolTipBase));

    // Cards and panels, and what is written on them.
    add(QStringLiteral("card text"), s.onSurface, t.card.color);
    add(QStringLiteral("card secondary text"), s.onSurfaceVariant, t.card.color);
    add(QStringLiteral("card primary text"), s.primary, t.card.color);
    add(QStringLiteral("card error text"), s.error, t.card.color);
    add(QStringLiteral("dialog text"), s.onSurface, t.dialog.background);
    add(QStringLiteral("sheet text"), s.onSurface, t.bottomSheet.background);
    add(QStringLiteral("menu text"), s.onSurface, s.surface);
    add(QStringLiteral("list selection"), s.onSurface, s.primaryContainer);
    add(QStringLiteral("app bar"), t.appBar.foreground, t.appBar.background);

    // Buttons: those with a fill of their own, and the others over a card.
    add(QStringLiteral("filled button"), t.filledButton.foreground, *t.filledButton.background);
    // The same colours as the onError/error pair, listed again under the place where they appear.
    // "segment checked" and "progress badge" repeat scheme pairs in the same way.
    add(QStringLiteral("danger button"), s.onError, s.error);
    add(QStringLiteral("outlined button on a card"), t.outlinedButton.foreground, t.card.color);
    add(QStringLiteral("text button on a card"), t.textButton.foreground, t.card.color);
    add(QStringLiteral("segment checked"), s.onSecondaryContainer, s.secondaryContainer);

    // Chips and the pill segmented control.
    add(QStringLiteral("chip"), *t.chip.label.color, t.chip.background);
    add(QStringLiteral("chip selected"), *t.chip.selectedLabel.color, t.chip.selectedBackground);
    const PillSegmentedTheme pill = t.pill();
    add(QStringLiteral("pill selected"), pill.selectedForeground, pill.selectedFill);
    // The tracks of light() and dark() are both translucent, so the same pill has a different
    // surface on the page and on a card. The unselected text of dark() is translucent too (alpha
    // 0xBF), and contrastRatio() later blends it over the surface worked out here.
    add(QStringLiteral("pill unselected"), pill.unselectedForeground, textPairOver(pill.trackColor, t.pageBackground));
    add(QStringLiteral("pill unselected on a card"), pill.unselectedForeground, textPairOver(pill.trackColor, t.card.color));

    // Neutral badges and chips (a draft, a cancelled count, a minimum, an empty place, a date
    // still far off) and a muted chip on a tint of its own colour.
    add(QStringLiteral("neutral badge"), s.onSurfaceVariant, s.surfaceVariant);
    add(QStringLiteral("neutral badge text on its fill"), s.onSurface, s.surfaceVariant);
    add(QStringLiteral("progress badge"), s.onPrimaryContainer, s.primaryContainer);

    // Banners and badges.
    const struct {
        const char* name;
        StatusDotTone tone;
    } tones[] = {{"status pill ok", StatusDotTone::ok},
                 {"status pill warning", StatusDotTone::warning},
                 {"status pill neutral", StatusDotTone::neutral},
                 {"status pill error", StatusDotTone::error}};
    // Text and fill are asked for with the same tone and scheme, so they come from matching
    // branches of StatusColors. A new StatusDotTone is not picked up by itself and needs a row in
    // the table.
    for (const auto& tone : tones) {
        add(QString::fromLatin1(tone.name), StatusColors::pillForeground(tone.tone, s),
            StatusColors::pillBackground(tone.tone, s));
    }
    const struct {
        const char* name;
        FolioFreeLevel level;
    } levels[] = {{"folio badge ok", FolioFreeLevel::ok},
                  {"folio badge low", FolioFreeLevel::low},
                  {"folio badge none", FolioFreeLevel::none}};
    for (const auto& level : levels) {
        add(QString::fromLatin1(level.name), FolioColors::badgeText(level.level, s), FolioColors::badgeFill(level.level, s));
    }
    const UnassignedBannerColors banner = unassignedEventsBannerColors(dark);
    add(QStringLiteral("unassigned events banner"), banner.foreground, banner.background);
    // Covers levels 0, 1 and 2; the last goes through the default branch of stockLevelColors(),
    // the one that depends on the scheme.
    for (int level = 0; level < 3; ++level) {
        const StockLevelColors stock = stockLevelColors(level, s, dark);
        add(QStringLiteral("stock level %1").arg(level), stock.text, stock.background);
    }
    add(QStringLiteral("report green badge"), ReportColors::greenText(dark), ReportColors::greenBackground(dark));
    add(QStringLiteral("report amber badge"), ReportColors::amberText(dark), ReportColors::amberBackground(dark));
    add(QStringLiteral("report factura avatar"), ReportColors::facturaIcon(dark), ReportColors::facturaBackground(dark));
    return pairs;
}

}  // namespace palvenor
