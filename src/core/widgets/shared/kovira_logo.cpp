/*
 * Draws one of three vector logos, recoloured where the variant asks for it, into a widget or an
 * image. svgFor reads a drawing, swaps its accent colour and caches the bytes by variant;
 * sizeHint, render and paintEvent each build a renderer from those bytes and take the proportions
 * from aspectOf. The widget works out its variant anew on each call, so without a fixed choice it
 * follows the palette at the next paint.
 */
#include "core/widgets/shared/kovira_logo.h"

#include "core/theme/app_theme.h"
#include "core/theme/core_resources.h"
#include "core/widgets/shared/widget_theme.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>

namespace palvenor {

namespace {
// The mask drops the alpha byte and the padding keeps leading zeros: 0xFF00AB12 gives "#00ab12".
QString hexOf(QRgb rgb) {
    return QStringLiteral("#%1").arg(rgb & 0xFFFFFF, 6, 16, QLatin1Char('0'));
}

// Aspect of a drawing (width / height); 4.5 when it has no size of its own.
qreal aspectOf(QSvgRenderer& renderer) {
    const QSizeF size = renderer.viewBoxF().size();
    if (size.height() <= 0 || size.width() <= 0) return 4.5;
    return size.width() / size.height();
}
}  // namespace

QByteArray replaceSvgColor(const QByteArray& svg, QRgb from, QRgb to) {
    QString text = QString::fromUtf8(svg);
    // The lookahead rejects a match followed by another hex digit, so the first six digits of an
    // eight-digit colour such as #11223344 are left alone.
    const QRegularExpression pattern(QRegularExpression::escape(hexOf(from)) + QStringLiteral("(?![0-9a-fA-F])"),
                                     QRegularExpression::CaseInsensitiveOption);
    text.replace(pattern, hexOf(to).toUpper());
    return text.toUtf8();
}

QString KoviraLogo::assetFor(Variant variant) {
    switch (variant) {
    case Variant::White:
        return QStringLiteral(":/logo/horizontal-negativo-blanco.svg");
    case Variant::Dark:
        return QStringLiteral(":/logo/horizontal-inverse.svg");
    case Variant::Light:
        break;
    }
    return QStringLiteral(":/logo/horizontal.svg");
}

QByteArray KoviraLogo::svgFor(Variant variant) {
    static QHash<int, QByteArray> cache;
    const int key = static_cast<int>(variant);
    if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
    initCoreResources();
    QFile file(assetFor(variant));
    QByteArray svg = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    switch (variant) {
    case Variant::White:
        break;
    case Variant::Dark:
        svg = replaceSvgColor(svg, brand::kLogoInverseAccent, brand::kSeed);
        break;
    case Variant::Light:
        svg = replaceSvgColor(svg, brand::kLogoAccent, brand::kSeed);
        break;
    }
    // A file that could not be opened is cached as empty bytes too, and aspectOf then falls back
    // to 4.5.
    cache.insert(key, svg);
    return svg;
}

QImage KoviraLogo::render(Variant variant, qreal height, qreal devicePixelRatio) {
    QSvgRenderer renderer(svgFor(variant));
    const qreal width = height * aspectOf(renderer);
    // The image is sized in device pixels, rounded up, while the painter works in logical ones:
    // height 32, aspect 4.5 and ratio 2 give 288 by 64 pixels, drawn on as 144 by 32.
    QImage image(QSize(qCeil(width * devicePixelRatio), qCeil(height * devicePixelRatio)),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, width, height));
    return image;
}

KoviraLogo::KoviraLogo(qreal height, std::optional<bool> onDark, bool white, QWidget* parent)
    : QWidget(parent), m_height(height), m_onDark(onDark), m_white(white) {
    setAccessibleName(QStringLiteral("Palvenor"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

KoviraLogo::Variant KoviraLogo::variant() const {
    if (m_white) return Variant::White;
    const bool dark = m_onDark.value_or(isDarkPalette(palette()));
    return dark ? Variant::Dark : Variant::Light;
}

QSize KoviraLogo::sizeHint() const {
    QSvgRenderer renderer(svgFor(variant()));
    return QSize(qCeil(m_height * aspectOf(renderer)), qCeil(m_height));
}

void KoviraLogo::paintEvent(QPaintEvent*) {
    QSvgRenderer renderer(svgFor(variant()));
    // Fit contain, centred.
    const qreal aspect = aspectOf(renderer);
    // The height is tried first and the width corrects it: a logo of height 40 and aspect 4.5
    // wants 180, so in a widget 90 wide it becomes 90 by 20.
    qreal h = std::min<qreal>(m_height, height());
    qreal w = h * aspect;
    if (w > width()) {
        w = width();
        h = w / aspect;
    }
    const QRectF target((width() - w) / 2, (height() - h) / 2, w, h);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, target);
}

}  // namespace palvenor
