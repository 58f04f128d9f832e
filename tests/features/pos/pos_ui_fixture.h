/*
 * Replaces the picture download with generated images: the cache in the container asks a loader
 * for a path and gets a PNG drawn from that path's hash. The cache folder lies under the test's
 * temporary root. Products built here can carry a picture path or leave it unset.
 */
#pragma once

// Pictures for the till's views without a network: every stored picture path answers a PNG drawn
// here, coloured from the path, so screenshots show real pictures beside placeholders.

#include "core/providers/container.h"
#include "core/services/media_storage_service.h"
#include "core/services/product_image_cache.h"
#include "features/catalog/domain/product_entity.h"
#include "support/test_env.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

namespace palvenor::test {

inline QByteArray posUiPicture(const QString& url) {
    QImage image(240, 240, QImage::Format_RGB32);
    // The remainder keeps the hue within 0 to 359, and equal paths get equal colours within a run.
    const int hue = static_cast<int>(qHash(url) % 360);
    image.fill(QColor::fromHsv(hue, 90, 235));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor::fromHsv((hue + 40) % 360, 160, 200));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(50, 60, 140, 140));
    // Painting must end before the image is encoded.
    p.end();
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "PNG");
    return bytes;
}

inline void usePosUiPictures(Container& c, const TempRoot& root) {
    c.overrideWithValue(mediaStorageServiceProvider,
                        std::make_shared<MediaStorageService>(MediaConfig{.baseUrl = QStringLiteral("https://m.test")}));
    const QString folder = root.file(QStringLiteral("pictures"));
    c.overrideWith(productImageCacheManager, [folder](Container&) {
        return std::make_shared<ProductImageCache>(folder, [](QString url) {
            // The inner coroutine takes the path as a parameter, so its frame owns a copy; a
            // capture would live in the lambda object, which is gone once this call returns.
            return [](QString u) -> QCoro::Task<QByteArray> { co_return posUiPicture(u); }(url);
        });
    });
}

inline ProductEntity posUiProduct(const QString& id, const QString& name, qint64 cents, bool picture = false) {
    ProductEntity p;
    p.id = id;
    p.orgId = QStringLiteral("org-1");
    p.sku = QStringLiteral("SKU-") + id;
    p.name = name;
    p.unitPriceCents = cents;
    p.taxRatePct = 19.0;
    if (picture) p.imagePath = QStringLiteral("product_images/") + id + QStringLiteral(".png");
    return p;
}

}  // namespace palvenor::test
