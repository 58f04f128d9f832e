/*
 * Keeps downloaded pictures in two layers: the original bytes as files in a folder, listed in a
 * JSON index, and decoded images in memory, one per address and width. image() tries memory, then
 * a file that is still fresh, then the fetch function, and decodes on a worker. Newly fetched
 * bytes go through store(), which also evicts old files and rewrites the index. The index is read
 * once, at construction, and its entries live in m_entries from then on.
 */
#include "core/services/product_image_cache.h"

#include "core/async/future_take.h"
#include "core/async/worker_pool.h"
#include "core/diagnostics/app_logger.h"
#include "core/services/app_paths.h"
#include "core/services/media_storage_service.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <stdexcept>

namespace palvenor {

Provider<ProductImageCache> productImageCacheManager("productImageCacheManager", [](Container& c) {
    auto media = c.readShared(mediaStorageServiceProvider);
    // The lambda hands on download()'s task and is not a coroutine itself, so its capture is not
    // needed once the task has been returned.
    return std::make_shared<ProductImageCache>(
        AppPaths::tempDir() + QLatin1Char('/') + QString::fromLatin1(ProductImageCache::kKey),
        [media](QString url) { return media->download(std::move(url)); });
});

ProductImageCache::ProductImageCache(QString folder, Fetch fetch, Clock clock)
    : m_folder(std::move(folder)), m_fetch(std::move(fetch)), m_clock(std::move(clock)) {
    // The cost unit is bytes, as given on insert in image(). A 400 × 300 image at 4 bytes per
    // pixel costs 480,000, so about 139 of them fit.
    m_decoded.setMaxCost(64 * 1024 * 1024);
    AppPaths::ensure(m_folder);
    loadIndex();
}

qint64 ProductImageCache::now() const {
    return m_clock ? m_clock() : QDateTime::currentSecsSinceEpoch();
}

QString ProductImageCache::indexPath() const {
    return m_folder + QLatin1Char('/') + QString::fromLatin1(kKey) + QStringLiteral(".json");
}

void ProductImageCache::loadIndex() {
    QFile file(indexPath());
    if (!file.open(QIODevice::ReadOnly)) return;
    // A damaged index gives an empty array at some step of this chain, and the cache simply starts
    // empty.
    const QJsonArray objects = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("objects")).toArray();
    for (const QJsonValue& value : objects) {
        const QJsonObject o = value.toObject();
        const QString url = o.value(QStringLiteral("url")).toString();
        const QString name = o.value(QStringLiteral("file")).toString();
        // Only plain file names of ours: an edited index never points outside the folder.
        if (url.isEmpty() || name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.'))) continue;
        // A picture whose file has gone is left out, so the next request fetches it again.
        if (!QFile::exists(m_folder + QLatin1Char('/') + name)) continue;
        m_entries.insert(url, Entry{name, static_cast<qint64>(o.value(QStringLiteral("fetchedAt")).toDouble()),
                                    static_cast<qint64>(o.value(QStringLiteral("usedAt")).toDouble())});
    }
}

void ProductImageCache::saveIndex() const {
    QJsonArray objects;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        objects.append(QJsonObject{{QStringLiteral("url"), it.key()},
                                   {QStringLiteral("file"), it->file},
                                   {QStringLiteral("fetchedAt"), static_cast<double>(it->fetchedAt)},
                                   {QStringLiteral("usedAt"), static_cast<double>(it->usedAt)}});
    }
    // QSaveFile replaces the index only on commit, so an interrupted write leaves the previous one
    // whole.
    QSaveFile file(indexPath());
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("objects"), objects}}).toJson(QJsonDocument::Compact));
    if (!file.commit()) AppLogger::warn(QStringLiteral("print"), QStringLiteral("caché de imágenes: no se pudo guardar el índice"));
}

void ProductImageCache::store(const QString& url, const QByteArray& bytes) {
    // The hash gives 40 hex digits whatever the address contains, a name that passes the checks in
    // loadIndex(). The same address gets the same name, so a refreshed picture overwrites its old
    // file.
    const QString name = QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha1).toHex());
    QSaveFile file(m_folder + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(bytes);
    if (!file.commit()) return;
    // The entry is made only after the file is committed. When writing fails, the picture is still
    // shown but not kept on disk.
    const qint64 t = now();
    m_entries.insert(url, Entry{name, t, t});
    evictBeyondLimit();
    saveIndex();
}

void ProductImageCache::evictBeyondLimit() {
    if (m_entries.size() <= kMaxObjects) return;
    QList<QPair<qint64, QString>> byUse;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) byUse.append({it->usedAt, it.key()});
    // Sorts by last use, oldest first, with the address deciding ties. The list is a separate
    // copy, so entries can be removed while walking it.
    std::sort(byUse.begin(), byUse.end());
    for (qsizetype i = 0; i < byUse.size() && m_entries.size() > kMaxObjects; ++i) {
        const QString url = byUse[i].second;
        QFile::remove(m_folder + QLatin1Char('/') + m_entries.value(url).file);
        m_entries.remove(url);
    }
}

void ProductImageCache::clear() {
    for (const Entry& e : std::as_const(m_entries)) QFile::remove(m_folder + QLatin1Char('/') + e.file);
    m_entries.clear();
    m_decoded.clear();
    QFile::remove(indexPath());
}

QImage ProductImageCache::decodeAtWidth(const QByteArray& bytes, int width) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize source = reader.size();
    // Told by the header alone: a picture too large to hold is never decoded (a 20000 × 20000 PNG
    // is 1.6 GB of pixels), and no decode may take more memory than the limit.
    if (source.isValid() && qint64(source.width()) * source.height() > kMaxSourcePixels) return {};
    reader.setAllocationLimit(kDecodeLimitMegabytes);
    if (width > 0 && source.isValid() && source.width() > width) {
        // 4000 × 3000 at width 400 becomes 400 × 300. A very flat picture, 5000 × 2 at width 100,
        // would round to height 0, so at least 1 is kept. Smaller pictures are not enlarged, and a
        // width of 0 keeps the original size.
        reader.setScaledSize(QSize(width, qMax(1, qRound(double(source.height()) * width / source.width()))));
    }
    return reader.read();
}

QCoro::Task<QImage> ProductImageCache::image(QString url, int decodeWidth) {
    const QString memoryKey = url + QLatin1Char('#') + QString::number(decodeWidth);
    // Returns a copy, since the cache owns the held image and may drop it later. The age is not
    // checked here.
    if (const QImage* held = m_decoded.object(memoryKey)) co_return QImage(*held);

    QPointer<ProductImageCache> self(this);
    QByteArray bytes;
    // The iterator is used only before the first wait, as other calls may change m_entries during
    // it.
    auto found = m_entries.find(url);
    const bool fresh = found != m_entries.end() && now() - found->fetchedAt < kStaleAfterSeconds;
    if (fresh) {
        QFile file(m_folder + QLatin1Char('/') + found->file);
        if (file.open(QIODevice::ReadOnly)) {
            bytes = file.readAll();
            found->usedAt = now();
        }
    }
    // Also true when a fresh entry's file could not be opened or was empty, so such an entry is
    // fetched again.
    const bool fetched = bytes.isEmpty();
    if (fetched) {
        auto fetching = m_fetch(url);
        bytes = co_await fetching;
        if (!self) throw std::runtime_error("caché de imágenes cerrada");
    }
    // Decoded on a worker: a large picture never holds the page still.
    auto decoding = takeWhenDone(runOnWorker([bytes, decodeWidth] { return decodeAtWidth(bytes, decodeWidth); }));
    const QImage decoded = co_await decoding;
    // The cache may have been destroyed during either wait, so members are touched only after this
    // check.
    if (!self) throw std::runtime_error("caché de imágenes cerrada");
    if (decoded.isNull()) throw std::runtime_error("la imagen no se pudo leer");
    // Stored only once it has decoded, so a broken answer does not reach the disk.
    if (fetched) store(url, bytes);
    // The cache takes ownership of the new image and deletes it on eviction.
    self->m_decoded.insert(memoryKey, new QImage(decoded), qMax<qsizetype>(1, decoded.sizeInBytes()));
    co_return decoded;
}

}  // namespace palvenor
