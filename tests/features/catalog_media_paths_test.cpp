/*
 * Checks that mediaImageUrl places a stored path under /image/ with its segments percent-encoded,
 * so ? and # stay part of the path, . and .. segments are dropped, and the size parameters come
 * from the arguments alone.
 */
#include "features/catalog/domain/media_paths.h"

#include <gtest/gtest.h>

using namespace palvenor;

TEST(MediaImageUrl, StoredPathsNeverShapeTheAddress) {
    const QString base = QStringLiteral("https://media.example.cl/");
    struct Case {
        QString path;
        QString expected;
    };
    // In the last case the path already holds %2F; its percent sign is encoded again, giving
    // %252F.
    const Case cases[] = {
        {QStringLiteral("product_images/queso.png"),
         QStringLiteral("https://media.example.cl/image/product_images/queso.png?width=88&height=44&mode=crop")},
        {QString::fromUtf8("brand_images/Colún 1.png"),
         QStringLiteral("https://media.example.cl/image/brand_images/Col%C3%BAn%201.png?width=88&height=44&mode=crop")},
        {QStringLiteral("a/b.png?width=1&x=#y"),
         QStringLiteral("https://media.example.cl/image/a/b.png%3Fwidth%3D1%26x%3D%23y?width=88&height=44&mode=crop")},
        {QStringLiteral("../../admin/./x%2F.png"),
         QStringLiteral("https://media.example.cl/image/admin/x%252F.png?width=88&height=44&mode=crop")},
    };
    for (const auto& k : cases) EXPECT_EQ(mediaImageUrl(base, k.path, 88, 44), k.expected) << k.path.toStdString();
}
