/*
 * Draws an item's square tile as a stored picture, initials on a colour hashed from its name, or
 * an icon. A widget with a path asks for its picture when shown, and again when a resize needs
 * another size step. The fetch runs as a detached coroutine whose result lands in m_picture and
 * m_failed before setShown repaints and signals. Painting goes through a free function that takes
 * its whole state as arguments, so delegates can draw the same tile without a widget.
 */
#include "core/widgets/product_image.h"

#include "core/async/tasks.h"
#include "core/providers/container.h"
#include "core/services/media_storage_service.h"
#include "core/services/product_image_cache.h"
#include "core/widgets/shared/widget_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QSet>

#include <cmath>
#include <limits>

namespace palvenor {

// The same name gives the same hue on each run, because the hash has no random seed. For "AB" the
// steps are 65, then 65 * 31 + 66 = 2081, and 2081 % 360 gives 281. An empty name gives 0.
double productHue(const QString& name) {
    quint32 hash = 0;
    for (const QChar unit : name) hash = (hash * 31u + unit.unicode()) & 0x7FFFFFFFu;
    return static_cast<double>(hash % 360u);
}

QString productInitials(const QString& name) {
    static const QSet<QString> stopWords{
        QStringLiteral("de"),  QStringLiteral("del"), QStringLiteral("la"),   QStringLiteral("el"),
        QStringLiteral("los"), QStringLiteral("las"), QStringLiteral("con"),  QStringLiteral("sin"),
        QStringLiteral("para"), QStringLiteral("y"),  QStringLiteral("e"),    QStringLiteral("en"),
        QStringLiteral("a"),   QStringLiteral("al"),  QStringLiteral("por")};
    // Compiled once: a list of tiles drawn at once asks for many names' initials.
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QStringList all;
    // Each piece is reduced to its letters and digits, so "(Pan)" counts as "Pan" and a lone "-"
    // disappears instead of becoming an initial.
    for (const QString& raw : name.split(spaces, Qt::SkipEmptyParts)) {
        QString piece;
        for (const QChar ch : raw) {
            if (ch.isLetterOrNumber()) piece.append(ch);
        }
        if (!piece.isEmpty()) all.append(piece);
    }
    QStringList kept;
    for (const QString& piece : all) {
        const bool hasLetter = std::any_of(piece.cbegin(), piece.cend(), [](QChar ch) { return ch.isLetter(); });
        if (hasLetter && !stopWords.contains(piece.toLower())) kept.append(piece);
    }
    // Falling back to the unfiltered pieces keeps names made only of stop words or numbers usable:
    // "La" still gives "LA", and "7 24" gives "72". Only a name without a letter or digit reaches
    // "?".
    const QStringList& pieces = kept.isEmpty() ? all : kept;
    QString result;
    if (pieces.isEmpty()) {
        result = QStringLiteral("?");
    } else if (pieces.size() == 1) {
        result = pieces.first().left(2);
    } else {
        result = pieces.at(0).left(1) + pieces.at(1).left(1);
    }
    return result.toUpper();
}

double ProductImage::logicalSizeFor(std::optional<int> fixedSize, double maxWidth, double maxHeight) {
    if (fixedSize) return *fixedSize;
    // An infinite, NaN or negative bound becomes 0, so it can't win the maximum: bounds of
    // infinity and 80 give 80.
    const auto bound = [](double v) { return std::isfinite(v) && v > 0 ? v : 0.0; };
    const double logical = std::max(bound(maxWidth), bound(maxHeight));
    return logical > 0 ? logical : 400;
}

ProductImage::ProductImage(Container& container, ProductImageOptions options, QWidget* parent)
    : QWidget(parent), m_container(container), m_options(std::move(options)) {
    if (m_options.size) setFixedSize(*m_options.size, *m_options.size);
    const bool hasPath = m_options.path && !m_options.path->isEmpty();
    // With a path the tile starts as an icon even if there is a name; the initials appear only
    // once the fetch has failed.
    m_shown = hasPath || m_options.name.trimmed().isEmpty() ? Shown::Icon : Shown::Initials;
}

QSize ProductImage::sizeHint() const {
    return m_options.size ? QSize(*m_options.size, *m_options.size) : QSize(56, 56);
}

void ProductImage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    request();
}

void ProductImage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A hidden widget waits for showEvent, which asks with the size it has by then. A fixed side
    // never changes the logical size, so its resizes need no request.
    if (isVisible() && !m_options.size) request();
}

void ProductImage::request() {
    if (!m_options.path || m_options.path->isEmpty()) return;
    const double logical = logicalSizeFor(m_options.size, width(), height());
    const int step = MediaStorageService::bucketFor(logical, devicePixelRatioF());
    // Resizing within one step costs nothing. The step is stored before the fetch ends, so a
    // failed load isn't repeated until the step changes.
    if (step == m_step) return;
    m_step = step;
    m_url = m_container.read(mediaStorageServiceProvider).imageUrl(*m_options.path, step, step);
    startDetached(fetchInto(QPointer<ProductImage>(this), &m_container, m_url, step));
}

QCoro::Task<void> ProductImage::fetchInto(QPointer<ProductImage> view, Container* container, QString url, int step) {
    QImage picture;
    try {
        auto loading = container->read(productImageCacheManager).image(url, step);
        picture = co_await loading;
    } catch (...) {
        // Not reported: the item's initials stand in for a picture that cannot be shown.
    }
    // The widget may have been destroyed during the wait, which leaves the QPointer null. A
    // different m_url means a later request replaced this one, so a slow answer for an old step
    // can't overwrite the newer picture.
    if (!view || view->m_url != url) co_return;
    view->m_picture = picture;
    // Set before setShown, whose signal lets listeners read loadFailed() straight away.
    view->m_failed = picture.isNull();
    view->setShown(!picture.isNull() ? Shown::Picture
                                     : (view->m_options.name.trimmed().isEmpty() ? Shown::Icon : Shown::Initials));
}

void ProductImage::setShown(Shown shown) {
    m_shown = shown;
    update();
    Q_EMIT shownChanged();
}

void paintProductImage(QPainter& p, const QRectF& box, ProductImage::Shown shown, const QImage& picture,
                       const QString& name, double radius, const QString& icon, int iconSize, const AppTheme& theme) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(box, radius, radius);
    // Intersecting keeps a clip the caller has already set, so a delegate's tile stays inside its
    // own area.
    p.setClipPath(clip, Qt::IntersectClip);
    const bool dark = theme.isDark;
    if (shown == ProductImage::Shown::Picture && !picture.isNull()) {
        // Cover: fill the box, cropping what overflows, centred.
        const QSizeF source = picture.size();
        // The larger ratio makes both sides reach the box. A 200 x 100 picture in a 100 x 100 box
        // gets scale 1, and the source part is the 100 x 100 square starting at x = 50.
        const double scale = std::max(box.width() / source.width(), box.height() / source.height());
        const QSizeF part(box.width() / scale, box.height() / scale);
        const QRectF from((source.width() - part.width()) / 2, (source.height() - part.height()) / 2, part.width(),
                          part.height());
        p.drawImage(box, picture, from);
    } else if (shown == ProductImage::Shown::Initials) {
        // fromHslF takes the hue as a fraction of the circle, hence the division by 360.
        const double hue = productHue(name) / 360.0;
        p.fillRect(box, QColor::fromHslF(hue, 0.30, dark ? 0.22 : 0.90));
        const double side = std::min(box.width(), box.height());
        QFont font = appFont(std::max(1.0, 0.28 * side), 600);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
        p.setFont(font);
        p.setPen(QColor::fromHslF(hue, 0.45, dark ? 0.80 : 0.30));
        p.drawText(box, Qt::AlignCenter, productInitials(name));
    } else {
        // Also reached for Shown::Picture with a null image, so the box is never left unpainted.
        p.fillRect(box, QColor::fromRgba(dark ? brand::kPictureIconTileDark : brand::kPictureIconTileLight));
        const QRectF iconBox(box.left() + (box.width() - iconSize) / 2, box.top() + (box.height() - iconSize) / 2,
                             iconSize, iconSize);
        paintMaterialIcon(p, iconBox, icon, theme.scheme.primary, iconSize);
    }
    p.restore();
}

void ProductImage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Set before the call, so the tile's save() carries the opacity on to whatever it draws.
    if (m_options.dimmed) p.setOpacity(0.4);
    paintProductImage(p, rect(), m_shown, m_picture, m_options.name, m_options.radius.value_or(12.0), m_options.icon,
                      m_options.iconSize, widgetTheme(this));
}

}  // namespace palvenor
