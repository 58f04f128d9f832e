#pragma once

#include "core/providers/container.h"
#include "core/services/media_config.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <array>
#include <memory>
#include <stdexcept>

class QNetworkAccessManager;
class QNetworkRequest;

namespace palvenor {

// A failed upload or download: the server's refusal ("Upload failed (500): ..."), an answer
// without a path, an unreadable file, or the transport's own failure (its text).
class MediaStorageError : public std::runtime_error {
public:
    explicit MediaStorageError(const QString& message, int httpStatus = 0)
        : std::runtime_error(message.toStdString()), m_message(message), m_httpStatus(httpStatus) {}
    const QString& message() const { return m_message; }
    // The status of the server's answer that was refused or odd; 0 when none came.
    int httpStatus() const { return m_httpStatus; }

private:
    QString m_message;
    int m_httpStatus;
};

// A file refused before anything of it is read: not a picture, or larger than an upload may be.
class MediaFileRefused : public MediaStorageError {
public:
    using MediaStorageError::MediaStorageError;
};

// What a page says when an upload failed: a refused file in its own words; a refusal or an odd
// answer of the server in plain Spanish (its raw answer goes to the log, not to the person);
// anything else after "Error al subir imagen: ".
QString mediaUploadFailureText(const std::exception& e);

// The address of a stored picture at a size: base + "/image/" + the stored path + the size and
// "mode=crop" in the query. The path comes from the server and from uploads, so it never shapes
// the address: every segment is percent-encoded on its own (a "?", "#" or "%" stays inside its
// segment), and empty, "." and ".." segments are dropped.
QString mediaImageUrl(const QString& baseUrl, const QString& path, int width, int height);

// The media storage service: uploads picked pictures into a folder ("product_images",
// "brand_images", "org_avatars") and gives the addresses pictures are read from.
class MediaStorageService {
public:
    static constexpr std::array<int, 5> kSizeSteps{96, 200, 400, 800, 1200};

    explicit MediaStorageService(MediaConfig config);
    ~MediaStorageService();

    // Sends the file as multipart/form-data ("file" part, its name and image content type) with
    // the folder in "x-folder"; the stored path from a 200 answer's JSON "path". Fails after the
    // configured time without progress.
    QCoro::Task<QString> upload(QString filePath, QString folder);
    // The bytes of a picture address (an answer other than 200 fails).
    QCoro::Task<QByteArray> download(QString url);

    QString imageUrl(const QString& path, int width, int height) const;
    const MediaConfig& config() const { return m_config; }
    QNetworkAccessManager& network() { return *m_network; }

    // The first size step that holds logicalSize x devicePixelRatio physical pixels; 1200 when
    // none does (or the product is not a number).
    static int bucketFor(double logicalSize, double devicePixelRatio);
    // The image subtype of a file name by its extension ("FOTO.JPG" -> "jpeg"); "jpeg" for
    // anything unknown or no extension.
    static QString contentSubtypeFor(const QString& fileName);
    // The file name as it goes into the part's quoted filename: quotes and backslashes escaped,
    // line breaks removed (they would end the header).
    static QByteArray quotedFileName(const QString& fileName);
    // The folders uploads may go to.
    static bool isKnownFolder(const QString& folder);

private:
    void prepare(QNetworkRequest& request) const;

    MediaConfig m_config;
    std::unique_ptr<QNetworkAccessManager> m_network;
};

extern Provider<MediaStorageService> mediaStorageServiceProvider;

}  // namespace palvenor
