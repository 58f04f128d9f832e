/*
 * Turns the counts of a folio range into the numbers, texts and colours shown for it. The total
 * and the free count are the base from which the used share and the percentage are worked out. The
 * level is chosen from free and total by the caller's own call and then handed to the label, the
 * badge and the bar, which do not work it out again. The two widgets read their colours from the
 * theme, the badge on a palette change and the bar on each paint.
 */
#include "features/sii/presentation/widgets/folio_display.h"

#include "core/theme/app_theme.h"
#include "core/utils/price_formatter.h"
#include "core/widgets/shared/widget_theme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace palvenor {

QString dteDocumentLabel(int code) {
    switch (code) {
    case 33: return QStringLiteral("Factura electrónica");
    case 34: return QStringLiteral("Factura exenta electrónica");
    case 39: return QStringLiteral("Boleta electrónica");
    case 41: return QStringLiteral("Boleta exenta electrónica");
    case 56: return QStringLiteral("Nota de débito electrónica");
    case 61: return QStringLiteral("Nota de crédito electrónica");
    default: return QStringLiteral("DTE %1").arg(code);
    }
}

qint64 folioRangeTotal(const SiiFolioEntity& folio) {
    // Both ends belong to the range, hence the + 1: 1 to 100 gives 100, while 50 to 40 would give
    // -9 and becomes 0.
    return std::max<qint64>(0, folio.endNum - folio.startNum + 1);
}

qint64 folioFreeCount(const SiiFolioEntity& folio) {
    const qint64 total = folioRangeTotal(folio);
    // With 100 folios, 30 leased and 5 used before the system, 65 are free; with 80 and 30 the
    // result of -10 becomes 0. The total is never negative, which clamp needs for its bounds to be
    // in order.
    return std::clamp<qint64>(total - folio.leasedCount - folio.preSystemCount, 0, total);
}

FolioFreeLevel folioFreeLevel(qint64 free, qint64 total) {
    if (free <= 0) return FolioFreeLevel::none;
    // The test on total comes first and keeps the division from a zero. 10 free of 100 is exactly
    // a tenth and still ok; 9 of 100 is low.
    if (total < 1 || double(free) / double(total) >= 0.1) return FolioFreeLevel::ok;
    return FolioFreeLevel::low;
}

QString folioFreeLabel(FolioFreeLevel level, qint64 free) {
    switch (level) {
    case FolioFreeLevel::ok: return QStringLiteral("Quedan ") + formatThousands(free);
    case FolioFreeLevel::low: return QStringLiteral("Quedan ") + formatThousands(free) + QStringLiteral(" · pedir CAF");
    // Leaves the switch for the return below, which gives the text for no free folios.
    case FolioFreeLevel::none: break;
    }
    return QStringLiteral("Sin folios libres");
}

double folioUsedFraction(const SiiFolioEntity& folio) {
    const qint64 total = folioRangeTotal(folio);
    if (total <= 0) return 0;
    return double(total - folioFreeCount(folio)) / double(total);
}

QString folioUsageText(const SiiFolioEntity& folio) {
    // Integer arithmetic: 35 of 100 used is 35 %, never 34 through rounding of the fraction.
    const qint64 total = folioRangeTotal(folio);
    // Multiplying first matters, as 35 / 100 in integers is already 0. The remainder is cut: 199
    // used of 200 shows 99, so 100 appears only when no folio is free.
    const qint64 percent = total <= 0 ? 0 : (total - folioFreeCount(folio)) * 100 / total;
    return QStringLiteral("%1 % usado").arg(percent);
}

QString folioRangeText(const SiiFolioEntity& folio) {
    // A missing date and an invalid one both give the dash.
    const QString date = folio.authDate && folio.authDate->isValid()
                             ? folio.authDate->date().toString(QStringLiteral("dd-MM-yyyy"))
                             : QStringLiteral("—");
    return QStringLiteral("Folios %1–%2  ·  Aut. %3")
        .arg(formatThousands(folio.startNum), formatThousands(folio.endNum), date);
}

FolioFreeBadge::FolioFreeBadge(FolioFreeLevel level, const QString& label, QWidget* parent)
    : QLabel(label, parent), m_level(level) {
    setObjectName(QStringLiteral("folioFreeBadge"));
    setAlignment(Qt::AlignCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    restyle();
}

void FolioFreeBadge::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) restyle();
}

void FolioFreeBadge::restyle() {
    // A style sheet set here turns the palette again, which would call this again.
    if (m_restyling) return;
    m_restyling = true;
    const ColorScheme& scheme = widgetTheme(this).scheme;
    const TextStyle style = AppTextStyles::productSub().withWeight(600).tabular();
    const QString css = QStringLiteral("QLabel#folioFreeBadge { %1 color: %2; background: %3; border-radius: 10px;"
                                       " padding: 3px 10px; }")
                            .arg(style.css(), cssColor(FolioColors::badgeText(m_level, scheme)),
                                 cssColor(FolioColors::badgeFill(m_level, scheme)));
    // An unchanged text is not set again, which spares a new polish of the label.
    if (styleSheet() != css) setStyleSheet(css);
    setFont(style.font());
    m_restyling = false;
}

FolioUsageBar::FolioUsageBar(double fraction, FolioFreeLevel level, QWidget* parent)
    : QWidget(parent), m_fraction(std::clamp(fraction, 0.0, 1.0)), m_level(level) {
    setFixedHeight(8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QColor FolioUsageBar::fillColor() const {
    // Read from the theme at each call, so a repaint after a theme change uses the new colour
    // without a stored copy.
    return FolioColors::usageBar(m_level, widgetTheme(this).isDark);
}

void FolioUsageBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF track(rect());
    // Half the height makes the ends half circles: 4 for the fixed height of 8.
    const qreal radius = track.height() / 2;
    p.setBrush(widgetTheme(this).scheme.surfaceVariant);
    p.drawRoundedRect(track, radius, radius);
    if (m_fraction <= 0) return;
    // The filled part is clipped to the track, so a small share keeps the rounded start.
    QPainterPath clip;
    clip.addRoundedRect(track, radius, radius);
    p.setClipPath(clip);
    p.setBrush(fillColor());
    // At least as wide as the bar is high: 1 % of a 200 wide track would be 2, and is drawn 8 wide
    // so that both ends stay round. Any used share above 0 is therefore visible.
    const QRectF filled(track.left(), track.top(), std::max(track.height(), track.width() * m_fraction), track.height());
    p.drawRoundedRect(filled, radius, radius);
}

}  // namespace palvenor
