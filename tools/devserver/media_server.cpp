/*
 * Answers HTTP/1.1 over TLS on the loopback address, storing uploaded pictures under a media
 * folder and sending them back as PNG, cropped on request. start creates a thread and moves the
 * Listener to it, so the sockets, the parsing and the handling of their requests run there, while
 * start and shutdown wait for it from outside. Bytes gather in one buffer per connection until a
 * request is complete; handle then routes it by path. start also draws a fixed set of pictures,
 * leaving files that exist untouched.
 */
#include "media_server.h"

#include "cert_processor.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include <stdexcept>

namespace palvenor::devserver {

namespace {

// Limits the declared body to 20971520 bytes. onData lets its buffer grow 64 KiB beyond that, to
// 21037056, because it holds the request line and headers too.
constexpr qsizetype kMaxRequestBytes = 20 * 1024 * 1024;
// Applies to each side of a resized picture, so a query cannot ask for a bitmap of unlimited size.
constexpr int kMaxPictureSide = 4000;

MediaResponse jsonAnswer(int status, const QJsonObject& object) {
    return {status, "application/json", QJsonDocument(object).toJson(QJsonDocument::Compact)};
}

MediaResponse errorAnswer(int status, const QString& message) {
    return jsonAnswer(status, QJsonObject{{QStringLiteral("error"), message}});
}

// Only the wording of the status line. A status without a case, such as the 500 from upload, reads
// "Error".
QByteArray reasonOf(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    default: return "Error";
    }
}

// A parameter of a header value ('boundary=...', 'filename="..."'), quotes and escapes undone.
QByteArray headerParameter(const QByteArray& value, const QByteArray& name) {
    // With '=' in the key, a longer name that merely starts with `name` does not match.
    const QByteArray key = name + '=';
    qsizetype at = 0;
    while ((at = value.indexOf(key, at)) >= 0) {
        // A whole parameter name: at the start or after ';' and blanks.
        qsizetype before = at - 1;
        while (before >= 0 && value[before] == ' ') --before;
        // Looking for `name` in `form-data; filename="a.png"; name="file"` first hits the end of
        // `filename=`. The character before it is 'e', so the search moves on and finds `file`.
        if (before >= 0 && value[before] != ';') {
            at += key.size();
            continue;
        }
        qsizetype i = at + key.size();
        QByteArray out;
        if (i < value.size() && value[i] == '"') {
            for (++i; i < value.size() && value[i] != '"'; ++i) {
                // The character after a backslash is taken as it is, so an escaped quote does not
                // end the value.
                if (value[i] == '\\' && i + 1 < value.size()) ++i;
                out.append(value[i]);
            }
        } else {
            while (i < value.size() && value[i] != ';') out.append(value[i++]);
            out = out.trimmed();
        }
        return out;
    }
    // Looks the same as an empty value; the callers here do not tell the two apart.
    return {};
}

const QStringList& mediaFolders() {
    // The values upload accepts in x-folder, which are also the folder names it writes to below
    // the media root.
    static const QStringList folders{QStringLiteral("product_images"), QStringLiteral("brand_images"),
                                     QStringLiteral("org_avatars")};
    return folders;
}

}  // namespace

// Accepts TLS connections and answers one request on each.
class MediaServer::Listener : public QTcpServer {
public:
    // `owner` must outlive the listener; MediaServer's destructor sees to that by calling
    // shutdown.
    Listener(const MediaServer* owner, QSslCertificate certificate, QSslKey key)
        : m_owner(owner), m_certificate(std::move(certificate)), m_key(std::move(key)) {}

protected:
    // Qt calls this on the thread the listener lives in, so the socket belongs to that thread. As
    // a child it is deleted together with the listener.
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            socket->deleteLater();
            return;
        }
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        // The client is not asked for a certificate.
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        // After this method returns, the readyRead connection holds the only reference, so the
        // buffer is freed with the socket.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] { onData(socket, *buffer); });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QSslSocket::errorOccurred, socket, [socket](QAbstractSocket::SocketError) { socket->close(); });
        connect(socket, qOverload<const QList<QSslError>&>(&QSslSocket::sslErrors), socket,
                [socket](const QList<QSslError>&) { socket->close(); });
        // Comes after the connects, so that no signal of the handshake is missed.
        socket->startServerEncryption();
    }

private:
    // Runs whenever bytes arrive and parses from the start of the buffer again, since a request
    // can come in pieces of any size. Until the blank line and the whole body are there, it
    // returns without an answer.
    void onData(QSslSocket* socket, QByteArray& buffer) {
        buffer.append(socket->readAll());
        if (buffer.size() > kMaxRequestBytes + 64 * 1024) {
            answer(socket, errorAnswer(413, QStringLiteral("demasiado grande")));
            return;
        }
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) return;
        MediaRequest request;
        // Splitting at '\n' leaves a '\r' at the end of each line, which the trimmed calls below
        // remove.
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        if (first.size() < 2) {
            answer(socket, errorAnswer(400, QStringLiteral("petición ilegible")));
            return;
        }
        request.method = first[0];
        request.target = first[1];
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // Names are stored in lower case because HTTP header names ignore case; lookups must
            // use lower case too.
            if (colon > 0) request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        bool ok = true;
        // A request without Content-Length, such as a plain GET, counts as having an empty body.
        const qint64 length = request.headers.value("content-length", "0").toLongLong(&ok);
        if (!ok || length < 0 || length > kMaxRequestBytes) {
            answer(socket, errorAnswer(413, QStringLiteral("demasiado grande")));
            return;
        }
        // With the head ending at 100 and a length of 50, the body starts at byte 104 and the
        // request is complete at 154 bytes.
        if (buffer.size() - (headEnd + 4) < length) return;  // more to come
        request.body = buffer.mid(headEnd + 4, length);
        // Emptied so that bytes arriving later do not make the same request run twice. The body is
        // already a copy.
        buffer.clear();
        const MediaResponse response = m_owner->handle(request);
        // Status 0, which an intercept can return, sends nothing and leaves the client waiting on
        // an open connection.
        if (response.status != 0) answer(socket, response);
    }

    // Content-Length counts the bytes of the body, and "Connection: close" tells the client not to
    // send another request.
    static void answer(QSslSocket* socket, const MediaResponse& response) {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonOf(response.status) + "\r\n";
        head += "Content-Type: " + response.contentType + "\r\n";
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        socket->write(head + response.body);
        // Closes only after the bytes queued by write have gone out; the disconnected signal then
        // deletes the socket.
        socket->disconnectFromHost();
    }

    const MediaServer* m_owner;
    QSslCertificate m_certificate;
    QSslKey m_key;
};

MediaServer::MediaServer(Options options) : m_options(std::move(options)) {}

MediaServer::~MediaServer() { shutdown(); }

QString MediaServer::mediaRoot() const { return QDir(m_options.folder).filePath(QStringLiteral("media")); }

// Names the real port only once start has returned, since m_port is read back from the listener.
QString MediaServer::baseUrl() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_port); }

// Folder, pictures and certificate come first, so a failure there throws before a thread exists.
void MediaServer::start() {
    if (!QDir().mkpath(mediaRoot())) throw std::runtime_error("cannot create the media folder");
    drawSeedPictures();
    const QSslCertificate certificate(QByteArray::fromStdString(m_options.certificatePem), QSsl::Pem);
    // Read as an elliptic-curve key; a key of another kind comes out null and stops the start.
    const QSslKey key(QByteArray::fromStdString(m_options.privateKeyPem), QSsl::Ec, QSsl::Pem);
    if (certificate.isNull() || key.isNull()) throw std::runtime_error("media server: unusable certificate");
    m_thread = new QThread();
    m_thread->setObjectName(QStringLiteral("media-server"));
    m_thread->start();
    m_listener = new Listener(this, certificate, key);
    // Allowed because the listener has no parent. From here on it may be used and deleted only on
    // that thread.
    m_listener->moveToThread(m_thread);
    bool listening = false;
    // listen runs on the media thread because the listener's socket events are delivered there.
    // The blocking call makes it valid to capture the local `listening` by reference and leaves
    // m_port set when start returns. Called from the media thread itself, it would deadlock.
    QMetaObject::invokeMethod(
        m_listener,
        [this, &listening] {
            listening = m_listener->listen(QHostAddress::LocalHost, static_cast<quint16>(m_options.port));
            m_port = m_listener->serverPort();
        },
        Qt::BlockingQueuedConnection);
    if (!listening) {
        // Ends the thread that is already running before the exception leaves.
        shutdown();
        throw std::runtime_error("media server: cannot listen on 127.0.0.1:" + std::to_string(m_options.port));
    }
}

void MediaServer::shutdown() {
    // m_thread marks a running service, so a second call, or one before start, does nothing.
    if (!m_thread) return;
    if (m_listener) {
        // Deleted on its own thread, where its sockets live, and before quit, because the call
        // needs a running event loop. A request being handled finishes first, as it runs on the
        // same thread.
        QMetaObject::invokeMethod(m_listener, [listener = m_listener] { delete listener; }, Qt::BlockingQueuedConnection);
        m_listener = nullptr;
    }
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
}

// The order matters to drawSeedPictures, which derives colour and size from the index: 0 to 7 are
// products, 8 to 13 brands.
QStringList MediaServer::seedPicturePaths() {
    QStringList paths;
    for (const char* sku : {"lac-001", "lac-002", "pan-001", "aba-001", "aba-002", "aba-003", "aba-004", "aba-005"}) {
        paths << QStringLiteral("product_images/seed/%1.png").arg(QLatin1String(sku));
    }
    for (int i = 1; i <= 6; ++i) paths << QStringLiteral("brand_images/seed/brand-%1.png").arg(i);
    return paths;
}

void MediaServer::drawSeedPictures() const {
    const QStringList paths = seedPicturePaths();
    for (int i = 0; i < paths.size(); ++i) {
        const QString file = QDir(mediaRoot()).filePath(paths[i]);
        // Pictures from an earlier start are kept, so changes to the drawing show only after the
        // old files are deleted.
        if (QFile::exists(file)) continue;
        QDir().mkpath(QFileInfo(file).absolutePath());
        // A still life of simple shapes in a colour of its own: enough to tell pictures apart.
        QImage picture(800, 600, QImage::Format_RGB32);
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        // Steps of 47 around the 360-degree colour circle give each index its own hue: index 8
        // gives 376, which wraps to 16.
        const int hue = (i * 47) % 360;
        QLinearGradient sky(0, 0, 0, 600);
        sky.setColorAt(0, QColor::fromHsv(hue, 60, 250));
        sky.setColorAt(1, QColor::fromHsv(hue, 140, 190));
        p.fillRect(picture.rect(), sky);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromHsv((hue + 180) % 360, 170, 220));
        if (paths[i].startsWith(QLatin1String("brand_images"))) {
            // The radius shrinks from 116 at index 8 to 76 at index 13, just wider than the white
            // disc of 70. An index of 14 would give 68 and leave no coloured ring.
            p.drawEllipse(QPointF(400, 300), 180 - i * 8, 180 - i * 8);
            p.setBrush(QColor(255, 255, 255, 200));
            p.drawEllipse(QPointF(400, 300), 70, 70);
        } else {
            QPainterPath box;
            // Moving left by 6 while widening by 12 keeps the box centred at x = 400. Index 7
            // starts at 238 and is 324 wide.
            box.addRoundedRect(QRectF(280 - i * 6, 120 + i * 5, 240 + i * 12, 380 - i * 10), 28, 28);
            p.drawPath(box);
            p.setBrush(QColor(255, 255, 255, 180));
            p.drawRect(QRectF(300 - i * 6, 260, 200 + i * 12, 90));
        }
        // The painter must let go of the picture before it is saved.
        p.end();
        picture.save(file, "PNG");
    }
}

MediaResponse MediaServer::handle(const MediaRequest& request) const {
    if (m_options.intercept) {
        // An intercept that returns no value lets the request take the normal route.
        if (auto scripted = m_options.intercept(request)) return *scripted;
    }
    const QUrl url(QString::fromUtf8(request.target));
    // Kept percent-encoded so that an encoded slash cannot change the route; image decodes each
    // segment on its own.
    const QString path = url.path(QUrl::FullyEncoded);
    if (path == QLatin1String("/upload")) {
        if (request.method != "POST") return errorAnswer(405, QStringLiteral("usa POST"));
        return upload(request);
    }
    if (path == QLatin1String("/utils/procesar-cert")) return processCertificateRequest(request, m_options.apiKey);
    if (path == QLatin1String("/utils/procesar-caf")) return processCafRequest(request, m_options.apiKey);
    if (path.startsWith(QLatin1String("/image/"))) {
        if (request.method != "GET") return errorAnswer(405, QStringLiteral("usa GET"));
        return image(request);
    }
    return errorAnswer(404, QStringLiteral("no existe"));
}

std::optional<MediaServer::FilePart> MediaServer::filePartOf(const QByteArray& contentType, const QByteArray& body) {
    return partOf(contentType, body, "file");
}

// Walks from delimiter to delimiter and returns the first part whose disposition carries
// `partName`. Another content type, a missing boundary, a part without an end or no matching name
// gives nullopt.
std::optional<MediaServer::FilePart> MediaServer::partOf(const QByteArray& contentType, const QByteArray& body,
                                                         const QByteArray& partName) {
    const QByteArray boundary = headerParameter(contentType, "boundary");
    if (!contentType.trimmed().toLower().startsWith("multipart/form-data") || boundary.isEmpty()) return std::nullopt;
    const QByteArray delimiter = "--" + boundary;
    qsizetype at = body.indexOf(delimiter);
    while (at >= 0) {
        const qsizetype partStart = at + delimiter.size();
        // Two dashes right after the delimiter mark the end of the last part.
        if (body.mid(partStart, 2) == "--") break;
        const qsizetype headEnd = body.indexOf("\r\n\r\n", partStart);
        if (headEnd < 0) break;
        // The line break before a delimiter belongs to the delimiter, so it is left out of the
        // part's bytes. An empty part puts `next` exactly at headEnd + 4.
        const qsizetype next = body.indexOf("\r\n" + delimiter, headEnd + 4);
        if (next < 0) break;
        QByteArray disposition;
        QByteArray type;
        for (const QByteArray& line : body.mid(partStart, headEnd - partStart).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            if (name == "content-disposition") disposition = line.mid(colon + 1).trimmed();
            if (name == "content-type") type = line.mid(colon + 1).trimmed();
        }
        if (headerParameter(disposition, "name") == partName) {
            return FilePart{QString::fromUtf8(headerParameter(disposition, "filename")), type,
                            body.mid(headEnd + 4, next - (headEnd + 4))};
        }
        // Skips the line break, so `at` points at the delimiter again as the loop expects.
        at = next + 2;
    }
    return std::nullopt;
}

MediaResponse MediaServer::upload(const MediaRequest& request) const {
    const QString folder = QString::fromUtf8(request.headers.value("x-folder"));
    if (!mediaFolders().contains(folder)) {
        return errorAnswer(400, QStringLiteral("x-folder debe ser product_images, brand_images u org_avatars"));
    }
    const auto part = filePartOf(request.headers.value("content-type"), request.body);
    if (!part || part->bytes.isEmpty()) return errorAnswer(400, QStringLiteral("falta la parte \"file\""));
    // Decoded only as a check; the bytes are stored exactly as sent.
    if (QImage::fromData(part->bytes).isNull()) return errorAnswer(400, QStringLiteral("el archivo no es una imagen"));
    // Our own file name: the sent one only lends its extension, reduced to letters and digits.
    QString ext = QFileInfo(part->fileName).suffix().toLower();
    ext.removeIf([](QChar c) { return !(c.isLetterOrNumber() && c.unicode() < 128); });
    // "photo.JPG" gives "jpg", while a name without an extension or one ending in "jpeg2000" falls
    // back to "jpg", whatever the picture's real format.
    if (ext.isEmpty() || ext.size() > 5) ext = QStringLiteral("jpg");
    // A fresh UUID means that two uploads with the same file name do not overwrite each other.
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1Char('.') + ext;
    const QString stored = folder + QLatin1Char('/') + name;
    QDir().mkpath(QDir(mediaRoot()).filePath(folder));
    QFile file(QDir(mediaRoot()).filePath(stored));
    if (!file.open(QIODevice::WriteOnly) || file.write(part->bytes) != part->bytes.size()) {
        return errorAnswer(500, QStringLiteral("no se pudo guardar"));
    }
    // The path is relative to the media root, the form that image expects after "/image/".
    return jsonAnswer(200, QJsonObject{{QStringLiteral("path"), stored}});
}

MediaResponse MediaServer::image(const MediaRequest& request) const {
    const QUrl url(QString::fromUtf8(request.target));
    const QString encoded = url.path(QUrl::FullyEncoded).mid(QStringLiteral("/image/").size());
    QStringList segments;
    for (const QString& s : encoded.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // Decoding after the split lets the test below see the real characters: "%2e%2e" becomes
        // ".." and "a%2Fb" contains a slash, so both get 404.
        const QString segment = QUrl::fromPercentEncoding(s.toUtf8());
        if (segment == QLatin1String(".") || segment == QLatin1String("..") || segment.contains(QLatin1Char('/')) ||
            segment.contains(QLatin1Char('\\'))) {
            return errorAnswer(404, QStringLiteral("no existe"));
        }
        segments << segment;
    }
    if (segments.isEmpty()) return errorAnswer(404, QStringLiteral("no existe"));
    const QImage source(QDir(mediaRoot()).filePath(segments.join(QLatin1Char('/'))));
    if (source.isNull()) return errorAnswer(404, QStringLiteral("no existe"));
    const QUrlQuery query(url);
    // A missing or unreadable number parses as 0 and becomes 1; 9000 becomes 4000.
    const int width = qBound(1, query.queryItemValue(QStringLiteral("width")).toInt(), kMaxPictureSide);
    const int height = qBound(1, query.queryItemValue(QStringLiteral("height")).toInt(), kMaxPictureSide);
    // Both sides must be given; with one alone the picture goes out at its stored size.
    const bool sized = query.hasQueryItem(QStringLiteral("width")) && query.hasQueryItem(QStringLiteral("height"));
    const QImage shown = sized ? cropTo(source, width, height) : source;
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    // The reply is PNG whatever format was uploaded.
    shown.save(&out, "PNG");
    return {200, "image/png", png};
}

QImage MediaServer::cropTo(const QImage& source, int width, int height) {
    // Scales until the picture covers the target, then cuts the overhang equally from both sides.
    // An 800x600 source for 300x300 becomes 400x300, and the copy starts at x = 50, y = 0. The
    // proportions stay, but the edges are lost.
    const QImage covered = source.scaled(width, height, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return covered.copy((covered.width() - width) / 2, (covered.height() - height) / 2, width, height);
}

}  // namespace palvenor::devserver
