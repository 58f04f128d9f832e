/*
 * Talks to the media server over HTTP: sends a picked picture, fetches stored ones and builds
 * their addresses. An upload judges the file locally, posts it as a form and takes the stored path
 * from the JSON answer; that path is what mediaImageUrl() later turns into an address. Both
 * transfers share one network manager, the configured timeout and the TLS setup in prepare().
 * Failures leave as exceptions, and mediaUploadFailureText() turns those of an upload into text
 * for the user.
 */
#include "core/services/media_storage_service.h"

#include "core/diagnostics/app_logger.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QDebug>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcoronetworkreply.h>

#include <cmath>

namespace palvenor {

Provider<MediaStorageService> mediaStorageServiceProvider("mediaStorageServiceProvider", [](Container& c) {
    return std::make_shared<MediaStorageService>(c.read(mediaConfigProvider));
});

QString mediaImageUrl(const QString& baseUrl, const QString& path, int width, int height) {
    QStringList segments;
    for (const QString& s : path.split(QLatin1Char('/'))) {
        if (s.isEmpty() || s == QLatin1String(".") || s == QLatin1String("..")) continue;
        // Encoding each segment after the split keeps the separators: "a//../b c.png" ends up as
        // "a/b%20c.png".
        segments.append(QString::fromLatin1(QUrl::toPercentEncoding(s)));
    }
    QString base = baseUrl;
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    // arg() applies to the last literal alone. Called on the joined text, it would take the "%20"
    // of an encoded segment for a place marker and put the width there.
    return base + QStringLiteral("/image/") + segments.join(QLatin1Char('/')) +
           QStringLiteral("?width=%1&height=%2&mode=crop").arg(width).arg(height);
}

MediaStorageService::MediaStorageService(MediaConfig config)
    : m_config(std::move(config)), m_network(std::make_unique<QNetworkAccessManager>()) {
    if (!m_config.caFile.isEmpty() && !m_config.trustsCaFile()) {
        AppLogger::warn(QStringLiteral("config"),
                        QStringLiteral("media: el archivo de CA solo se usa con un servidor en este equipo; se ignora"));
    }
}

// Defined here because the header only declares QNetworkAccessManager, and unique_ptr needs the
// complete type to delete it.
MediaStorageService::~MediaStorageService() = default;

int MediaStorageService::bucketFor(double logicalSize, double devicePixelRatio) {
    const double physical = logicalSize * devicePixelRatio;
    if (std::isnan(physical)) return kSizeSteps.back();
    // The steps must stay in ascending order, as the first one large enough wins: 100 at a ratio
    // of 1.5 is 150 physical pixels and gives 200.
    for (int step : kSizeSteps) {
        if (step >= physical) return step;
    }
    return kSizeSteps.back();
}

QString MediaStorageService::contentSubtypeFor(const QString& fileName) {
    QString name = fileName;
    // Cuts off a Windows style folder, so a dot in a folder name is not taken for the extension.
    // Without a backslash lastIndexOf gives -1, and mid(0) keeps the whole name.
    name = name.mid(name.lastIndexOf(QLatin1Char('\\')) + 1);
    const auto dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) return QStringLiteral("jpeg");
    for (const char* known : {"png", "gif", "webp", "heic", "bmp"}) {
        if (ext == QLatin1String(known)) return ext;
    }
    return QStringLiteral("jpeg");
}

QByteArray MediaStorageService::quotedFileName(const QString& fileName) {
    QByteArray out;
    for (const char ch : fileName.toUtf8()) {
        if (ch == '\r' || ch == '\n') continue;
        if (ch == '"' || ch == '\\') out.append('\\');
        out.append(ch);
    }
    return out;
}

bool MediaStorageService::isKnownFolder(const QString& folder) {
    return folder == QLatin1String("product_images") || folder == QLatin1String("brand_images") ||
           folder == QLatin1String("org_avatars");
}

QString MediaStorageService::imageUrl(const QString& path, int width, int height) const {
    return mediaImageUrl(m_config.baseUrl, path, width, height);
}

void MediaStorageService::prepare(QNetworkRequest& request) const {
    if (m_config.trustsCaFile()) {
        // The development server's own root instead of the system's, as the server channel does.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // This replaces the list of roots and does not add to it, so a certificate signed by a
        // public authority is not accepted while the CA file applies.
        tls.setCaCertificates(QSslCertificate::fromPath(m_config.caFile, QSsl::Pem));
        request.setSslConfiguration(tls);
    }
}

namespace {

// Status and body of a finished reply; a reply without an HTTP status failed in transport.
QString mediaBodyOf(QNetworkReply* reply) { return QString::fromUtf8(reply->readAll()); }

// An answer with any HTTP status passes, even 404 or 500, and the caller judges it. Qt reports a
// transfer timeout as a cancelled operation, hence the separate text for that case.
void throwIfTransportFailed(QNetworkReply* reply) {
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) return;
    if (reply->error() == QNetworkReply::OperationCanceledError) {
        throw MediaStorageError(QStringLiteral("el servidor de imágenes no respondió a tiempo"));
    }
    throw MediaStorageError(reply->errorString());
}

}  // namespace

namespace {

// 10,485,760 bytes, and a file of exactly this size still passes. The "10 MB" in the refusal text
// below has to change along with it.
constexpr qint64 kMaxUploadBytes = 10LL * 1024 * 1024;

// The first bytes of the kinds of picture the picker offers (JPEG, PNG, GIF, WebP, BMP, HEIC).
bool startsLikePicture(const QByteArray& head) {
    if (head.startsWith("\xFF\xD8\xFF") || head.startsWith("\x89PNG\r\n\x1A\n") || head.startsWith("GIF87a") ||
        head.startsWith("GIF89a") || head.startsWith("BM")) {
        return true;
    }
    // RIFF is a container for other formats too, such as WAV, so the format name after the four
    // length bytes has to match as well.
    if (head.startsWith("RIFF") && head.mid(8, 4) == "WEBP") return true;
    // HEIC starts with a box: four bytes of size, "ftyp", then the brand. MP4 video opens the same
    // way, so the brand decides. The last byte looked at is the twelfth, which is why upload()
    // peeks at 12; a shorter head gives shorter pieces that do not match.
    if (head.mid(4, 4) == "ftyp") {
        const QByteArray brand = head.mid(8, 4);
        return brand == "heic" || brand == "heix" || brand == "mif1" || brand == "msf1" || brand == "hevc";
    }
    return false;
}

MediaFileRefused tooLargeToUpload() {
    return MediaFileRefused(QStringLiteral("La imagen es demasiado grande (máximo 10 MB)."));
}

}  // namespace

QString mediaUploadFailureText(const std::exception& e) {
    // Must come before the next cast: a refused file is also a MediaStorageError with status 0 and
    // would otherwise get the general prefix.
    if (const auto* refused = dynamic_cast<const MediaFileRefused*>(&e)) return refused->message();
    const auto* media = dynamic_cast<const MediaStorageError*>(&e);
    if (!media || media->httpStatus() == 0) return QStringLiteral("Error al subir imagen: ") + QString::fromUtf8(e.what());
    // The server's own answer is for support: it goes to the log.
    qWarning().noquote() << QStringLiteral("imagen: el servidor de imágenes rechazó la subida: ") + media->message();
    const int status = media->httpStatus();
    if (status == 413) return QStringLiteral("La imagen es demasiado grande para el servidor de imágenes. Elige una más liviana.");
    if (status >= 400 && status < 500) {
        return QStringLiteral("El servidor de imágenes no aceptó esta imagen. Prueba con otra (JPG o PNG).");
    }
    if (status >= 500) return QStringLiteral("El servidor de imágenes no pudo guardar la imagen. Intenta de nuevo más tarde.");
    // Reached, for example, by a 200 answer that carried no usable path.
    return QStringLiteral("El servidor de imágenes respondió algo inesperado. Intenta de nuevo.");
}

// The parameters are taken by value so that the coroutine holds its own copies while it is
// suspended.
QCoro::Task<QString> MediaStorageService::upload(QString filePath, QString folder) {
    if (m_config.baseUrl.isEmpty()) throw MediaStorageError(QStringLiteral("no hay servidor de imágenes configurado"));
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw MediaStorageError(QStringLiteral("No se pudo leer el archivo: ") + QFileInfo(filePath).fileName());
    }
    // Judged by its size and first bytes before any of it is read into memory.
    if (file.size() > kMaxUploadBytes) throw tooLargeToUpload();
    // peek() leaves the read position at the start, so the read below still gets the whole file.
    if (!startsLikePicture(file.peek(12))) throw MediaFileRefused(QStringLiteral("El archivo elegido no es una imagen."));
    // The one extra byte shows that the file is over the limit without reading all of a file that
    // keeps growing.
    const QByteArray bytes = file.read(kMaxUploadBytes + 1);
    file.close();
    if (bytes.size() > kMaxUploadBytes) throw tooLargeToUpload();  // grew since it was measured
    const QString fileName = QFileInfo(filePath).fileName();

    auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QByteArray("form-data; name=\"file\"; filename=\"") + quotedFileName(fileName) + '"');
    part.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("image/") + contentSubtypeFor(fileName).toLatin1());
    part.setBody(bytes);
    multipart->append(part);

    QNetworkRequest request(QUrl(m_config.baseUrl + QStringLiteral("/upload")));
    request.setRawHeader("x-folder", folder.toUtf8());
    request.setTransferTimeout(static_cast<int>(m_config.uploadTimeout.count()));
    prepare(request);
    // The reply belongs to the network manager and is deleted with it if the service goes away
    // during the wait. QPointer then turns null, and the code after the wait uses only locals, no
    // members.
    QPointer<QNetworkReply> reply = m_network->post(request, multipart);
    // The form must live until it has been sent; as a child of the reply it is deleted together
    // with it.
    multipart->setParent(reply.data());
    co_await reply.data();
    if (!reply) throw MediaStorageError(QStringLiteral("la subida se interrumpió"));
    // Scheduled before the checks so that each throw below also releases the reply. Deletion waits
    // for the event loop, so the reply can still be read here.
    reply->deleteLater();
    throwIfTransportFailed(reply);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString body = mediaBodyOf(reply);
    if (status != 200) {
        // The status travels with the error, because mediaUploadFailureText() picks its wording by
        // it.
        throw MediaStorageError(QStringLiteral("Upload failed (%1): %2").arg(status).arg(body), status);
    }
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8());
    const QJsonValue path = doc.isObject() ? doc.object().value(QStringLiteral("path")) : QJsonValue();
    // One test covers a body that is not JSON, a JSON array, a missing "path", a "path" that is
    // not text and an empty one, since the missing cases yield a value that is not a string.
    if (!path.isString() || path.toString().isEmpty()) {
        throw MediaStorageError(QStringLiteral("Upload sin path en la respuesta: ") + body, status);
    }
    co_return path.toString();
}

QCoro::Task<QByteArray> MediaStorageService::download(QString url) {
    if (m_config.baseUrl.isEmpty()) throw MediaStorageError(QStringLiteral("no hay servidor de imágenes configurado"));
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(static_cast<int>(m_config.uploadTimeout.count()));
    prepare(request);
    QPointer<QNetworkReply> reply = m_network->get(request);
    co_await reply.data();
    if (!reply) throw MediaStorageError(QStringLiteral("la descarga se interrumpió"));
    reply->deleteLater();
    throwIfTransportFailed(reply);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) throw MediaStorageError(QStringLiteral("Download failed (%1)").arg(status));
    // The bytes are returned as they came; whether they form a picture shows only when the caller
    // decodes them.
    co_return reply->readAll();
}

}  // namespace palvenor
