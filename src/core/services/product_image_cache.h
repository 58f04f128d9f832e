#pragma once

#include "core/providers/container.h"

#include <QByteArray>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace palvenor {

// The one on-disk cache of product, brand and company pictures: a folder named by its key under
// the per-user temporary folder, with a JSON index (address, file, fetched and last used times).
// An entry is fetched again 30 days after it was fetched; beyond 600 objects the least recently
// used go. Pictures are decoded at the width asked for, never at the source's size, and the last
// decoded ones are also kept in memory.
class ProductImageCache : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kKey = "product_images_cache";
    static constexpr qint64 kStaleAfterSeconds = 30LL * 24 * 3600;
    static constexpr int kMaxObjects = 600;
    // Pictures with more pixels than this are refused from their header (40 megapixels).
    static constexpr qint64 kMaxSourcePixels = 40'000'000;
    // What one decode may allocate, in megabytes.
    static constexpr int kDecodeLimitMegabytes = 192;

    using Fetch = std::function<QCoro::Task<QByteArray>(QString url)>;
    using Clock = std::function<qint64()>;  // Unix seconds

    ProductImageCache(QString folder, Fetch fetch, Clock clock = {});

    // The picture of an address decoded at (at most) decodeWidth pixels wide; fetched when not
    // cached or stale. Fails when it cannot be fetched or decoded.
    QCoro::Task<QImage> image(QString url, int decodeWidth);

    int objectCount() const { return m_entries.size(); }
    bool contains(const QString& url) const { return m_entries.contains(url); }
    QString folder() const { return m_folder; }
    QString indexPath() const;
    // Drops every object and the index.
    void clear();

    // Decodes picture bytes at a width (keeping the aspect ratio); null when undecodable or too
    // large. Runs on any thread.
    static QImage decodeAtWidth(const QByteArray& bytes, int width);

private:
    struct Entry {
        QString file;
        qint64 fetchedAt = 0;
        qint64 usedAt = 0;
    };
    void loadIndex();
    void saveIndex() const;
    void store(const QString& url, const QByteArray& bytes);
    void evictBeyondLimit();
    qint64 now() const;

    QString m_folder;
    Fetch m_fetch;
    Clock m_clock;
    QHash<QString, Entry> m_entries;
    QCache<QString, QImage> m_decoded;
};

// The cache every network picture goes through (created on first use).
extern Provider<ProductImageCache> productImageCacheManager;

}  // namespace palvenor
