#pragma once

#include <QByteArray>
#include <QImage>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QThread;

namespace palvenor::devserver {

// A parsed HTTP request and the answer to it (the media service speaks HTTP/1.1, one request per
// connection).
struct MediaRequest {
    QByteArray method;
    QByteArray target;  // path and query as sent
    QMap<QByteArray, QByteArray> headers;  // names lower-cased
    QByteArray body;
};

struct MediaResponse {
    int status = 200;  // 0: no answer at all (a stalled server, for tests)
    QByteArray contentType = "application/json";
    QByteArray body;
};

// The media storage service of the development server: POST "/upload" (multipart, one "file"
// part, "x-folder" one of "product_images", "brand_images", "org_avatars") keeps the file under
// <folder>/media and answers {"path": "<x-folder>/<name>"}; GET "/image/<path>?width=&height="
// answers the picture cropped and scaled to that box (PNG). A few pictures are drawn at start
// for the seed's products and brands. Beside it, the certificate-processing service
// (cert_processor.h): POST "/utils/procesar-cert" and "/utils/procesar-caf".
class MediaServer {
public:
    struct Options {
        QString folder;  // the state folder; pictures go to <folder>/media
        int port = 0;    // 0: any free port
        std::string certificatePem;
        std::string privateKeyPem;  // secret, never printed
        // The key the certificate-processing paths require in "x-api-key" (secret, never printed).
        QString apiKey;
        // Tests: an answer of their own for a request, or none for the service's.
        std::function<std::optional<MediaResponse>(const MediaRequest&)> intercept;
    };

    explicit MediaServer(Options options);
    ~MediaServer();
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;

    // Draws the seed pictures, listens on 127.0.0.1 on a thread of its own; throws on failure.
    void start();
    void shutdown();
    int port() const { return m_port; }
    QString baseUrl() const;
    QString mediaRoot() const;

    // The answer to one request (runs on the server's thread; also callable directly).
    MediaResponse handle(const MediaRequest& request) const;

    // Paths of the pictures drawn at start.
    static QStringList seedPicturePaths();
    // Scales the picture to cover width x height and crops the centre.
    static QImage cropTo(const QImage& source, int width, int height);
    // The file part of a multipart/form-data body: its file name and bytes; none when absent.
    struct FilePart {
        QString fileName;
        QByteArray contentType;
        QByteArray bytes;
    };
    static std::optional<FilePart> filePartOf(const QByteArray& contentType, const QByteArray& body);
    // The part of that name (a file or a text field).
    static std::optional<FilePart> partOf(const QByteArray& contentType, const QByteArray& body,
                                          const QByteArray& name);

private:
    void drawSeedPictures() const;
    MediaResponse upload(const MediaRequest& request) const;
    MediaResponse image(const MediaRequest& request) const;

    Options m_options;
    int m_port = 0;
    QThread* m_thread = nullptr;
    class Listener;
    Listener* m_listener = nullptr;
};

}  // namespace palvenor::devserver
