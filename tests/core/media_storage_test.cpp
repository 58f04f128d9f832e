// The media storage client against the development server's HTTPS media service (in process, its
// own certificate), the picture cache on a temporary folder, the picture view and its fallback
// helpers; screenshots of pictures and tiles in both themes (build/<preset>/tests/artifacts/).

#include "core/providers/container.h"
#include "core/services/app_paths.h"
#include "core/services/image_picker.h"
#include "core/services/media_config.h"
#include "core/services/media_storage_service.h"
#include "core/services/preferences.h"
#include "core/services/product_image_cache.h"
#include "core/theme/material_icons.h"
#include "core/theme/theme_provider.h"
#include "core/widgets/product_image.h"
#include "media_server.h"
#include "self_signed_certificate.h"
#include "support/test_env.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QImage>
#include <QPainter>
#include <QSettings>

#include <gtest/gtest.h>

#include <iostream>

using namespace palvenor;
using namespace palvenor::test;
using devserver::MediaServer;
using devserver::MediaRequest;
using devserver::MediaResponse;

namespace {

// Encodes a picture of one colour in memory; the buffer writes straight into the returned array.
// Equal arguments give equal bytes, which the upload test relies on when it encodes the same
// picture a second time to compare it with what the server received.
QByteArray mediaPng(int w, int h, QColor color = Qt::red) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "PNG");
    return bytes;
}

// Runs the task to its end and turns the outcome into one string, so a test can compare failures
// with a single expectation. The two texts in angle brackets stand for another kind of exception
// and for success, and cannot be mistaken for a message of the service.
QString mediaFailure(QCoro::Task<QString>&& task) {
    try {
        run(std::move(task));
    } catch (const MediaStorageError& e) {
        return e.message();
    } catch (...) {
        return QStringLiteral("<other>");
    }
    return QStringLiteral("<no failure>");
}

TEST(MediaStorage, SizeStepsContentTypesAndNames) {
    // Logical size times pixel ratio is rounded up to the next step: 48 at 2.0 is exactly 96 and
    // stays there, 48 at 2.5 is 120 and takes 200. Above the last step it is capped, so 1000 at
    // 1.5, which is 1500, gives 1200; NaN and infinity land there too, and zero takes the smallest
    // step.
    const std::tuple<double, double, int> steps[] = {
        {48, 2.0, 96}, {48, 2.5, 200}, {1000, 1.5, 1200}, {96, 1, 96}, {97, 1, 200}, {0, 1, 96},
        {400, 1, 400}, {401, 1, 800}, {std::numeric_limits<double>::quiet_NaN(), 1, 1200},
        {std::numeric_limits<double>::infinity(), 1, 1200}};
    for (const auto& [size, ratio, step] : steps) EXPECT_EQ(MediaStorageService::bucketFor(size, ratio), step) << size << "@" << ratio;

    // Only the part after the last dot of the file name counts, in either case. A backslash
    // separates folders as well, so the dot in the folder fotos.png is not taken for an extension.
    // An unknown, empty or absent extension falls back to jpeg.
    const std::pair<const char*, const char*> types[] = {
        {"FOTO.JPG", "jpeg"}, {"a.jpeg", "jpeg"}, {"logo.png", "png"}, {"x.GIF", "gif"}, {"y.webp", "webp"},
        {"z.heic", "heic"}, {"w.bmp", "bmp"}, {"scan.tiff", "jpeg"}, {"sin_extension", "jpeg"},
        {"C:\\fotos.png\\queso", "jpeg"}, {"C:\\fotos\\queso.PNG", "png"}, {"archivo.", "jpeg"}};
    for (const auto& [name, subtype] : types) {
        EXPECT_EQ(MediaStorageService::contentSubtypeFor(QString::fromUtf8(name)), QString::fromLatin1(subtype)) << name;
    }

    // The name goes inside quotes in a header of the upload. Quotes and backslashes are escaped so
    // they cannot end the quoted text early, line breaks are dropped so a name cannot begin a
    // header line of its own, and other characters stay as UTF-8.
    const std::pair<const char*, const char*> names[] = {
        {"queso.png", "queso.png"}, {"a\"b.png", "a\\\"b.png"}, {"c\\d.png", "c\\\\d.png"},
        {"x\r\nContent-Type: text/html.png", "xContent-Type: text/html.png"}, {"ñandú.jpg", "ñandú.jpg"}};
    for (const auto& [name, quoted] : names) {
        EXPECT_EQ(MediaStorageService::quotedFileName(QString::fromUtf8(name)), QByteArray(quoted)) << name;
    }
}

TEST(MediaStorage, PictureAddressesKeepEveryPathInsideItsSegment) {
    MediaStorageService media({.baseUrl = QStringLiteral("https://media.example.cl")});
    // A slash in the path still separates segments, while ?, # and = are percent-encoded so they
    // cannot open a query or a fragment. Empty, single-dot and double-dot segments are dropped, so
    // ../../admin ends up as admin below /image/ and not above it.
    const std::pair<const char*, const char*> cases[] = {
        {"product_images/a.png", "https://media.example.cl/image/product_images/a.png?width=200&height=200&mode=crop"},
        {"p/a.png?width=1#x", "https://media.example.cl/image/p/a.png%3Fwidth%3D1%23x?width=200&height=200&mode=crop"},
        {"../../admin", "https://media.example.cl/image/admin?width=200&height=200&mode=crop"},
        {"a//./b c.png", "https://media.example.cl/image/a/b%20c.png?width=200&height=200&mode=crop"},
    };
    for (const auto& [path, url] : cases) EXPECT_EQ(media.imageUrl(QString::fromUtf8(path), 200, 200), QString::fromUtf8(url)) << path;
}

TEST(MediaStorage, SettingsComeFromTheEnvironmentOrTheServerFile) {
    TempRoot root;
    const QString ini = root.file(QStringLiteral("server.ini"));
    {
        // QSettings writes its file at the latest when it is destroyed, so the enclosing braces
        // make sure the values are on disk before the permissions are set and load reads them.
        QSettings file(ini, QSettings::IniFormat);
        file.setValue(QStringLiteral("server/media_base_url"), QStringLiteral("https://media.example.cl/"));
        file.setValue(QStringLiteral("server/ca_file"), QStringLiteral("/tmp/dev-ca.pem"));
        file.setValue(QStringLiteral("server/media_upload_timeout_s"), 15);
    }
    // Owner-only access is a precondition for load to use the file at all; the last expectation of
    // this test adds read access for others and gets an empty address back.
    QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner);
    // An empty environment leaves the file as the only source. The slash at the end of the stored
    // address is gone from the result, so paths can be joined to it with a slash of their own.
    const MediaConfig fromFile = MediaConfig::load(QProcessEnvironment(), ini);
    EXPECT_EQ(fromFile.baseUrl, QStringLiteral("https://media.example.cl"));
    EXPECT_EQ(fromFile.uploadTimeout, std::chrono::seconds(15));
    EXPECT_FALSE(fromFile.trustsCaFile());  // a private CA only for a server on this machine

    QProcessEnvironment env;
    env.insert(QStringLiteral("PALVENOR_MEDIA_BASE_URL"), QStringLiteral("https://127.0.0.1:8443"));
    const MediaConfig fromEnv = MediaConfig::load(env, ini);
    EXPECT_EQ(fromEnv.baseUrl, QStringLiteral("https://127.0.0.1:8443"));
    EXPECT_TRUE(fromEnv.trustsCaFile());
    // With neither variables nor a file, the upload time-out falls back to 60 seconds.
    EXPECT_EQ(MediaConfig::load(QProcessEnvironment(), root.file(QStringLiteral("none.ini"))).uploadTimeout,
              std::chrono::seconds(60));

    // A file others may read holds the API key: it is not used.
    QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    EXPECT_TRUE(MediaConfig::load(QProcessEnvironment(), ini).baseUrl.isEmpty());
}

// Runs the real media server over HTTPS inside the test process. Every request passes through a
// handler that records it and may answer in the server's place, so a test can exercise the true
// storage path or force any reply.
class MediaServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The certificate is made afresh for each test and signs itself, so the client can only
        // accept it when it is given this same certificate as its CA file.
        const SelfSignedCertificate cert = SelfSignedCertificate::generate("localhost");
        QFile ca(root.file(QStringLiteral("ca.pem")));
        ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
        // The certificate is written and the file closed here, so that its whole text is on disk
        // before any client built from config() loads it.
        ca.write(QByteArray::fromStdString(cert.certificatePem));
        ca.close();
        server = std::make_unique<MediaServer>(MediaServer::Options{
            root.file(QStringLiteral("state")), 0, cert.certificatePem, cert.privateKeyPem, QString(),
            [this](const MediaRequest& r) -> std::optional<MediaResponse> {
                // Recording comes before the answer is chosen, so scripted replies are logged too.
                // Returning an empty optional hands the request on to the server's own handling.
                requests.append(r);
                return scripted;
            }});
        server->start();
    }

    // Needs the server that SetUp creates, since the address is read from it. The time-out is a
    // parameter so that the stall test can shorten it.
    MediaConfig config(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        return {.baseUrl = server->baseUrl(), .caFile = root.file(QStringLiteral("ca.pem")), .uploadTimeout = timeout};
    }

    // Writes the bytes under the given name and returns the full path; the file is closed when the
    // function returns, so the caller can upload it at once. Name and content need not agree, and
    // several tests store PNG bytes under a .jpg name.
    QString picture(const QString& name, const QByteArray& bytes) {
        const QString path = root.file(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }

    // Declared first and therefore destroyed last: the server, whose state folder lies inside, is
    // gone before the folder is.
    TempRoot root;
    std::unique_ptr<MediaServer> server;
    QList<MediaRequest> requests;  // written on the server's thread, read after each call
    // While set, it answers every request, not just the next one; reset it to get the server's own
    // behaviour back.
    std::optional<MediaResponse> scripted;
};

TEST_F(MediaServiceTest, AnUploadIsStoredAndReadBackCroppedAtItsSize) {
    MediaStorageService media(config());
    // The quotes and the capital extension are deliberate input: the name must survive escaping
    // and parsing unchanged, while the type sent is image/png and the stored path ends in a
    // lower-case .png.
    const QString file = picture(QStringLiteral("Queso \"Gauda\".PNG"), mediaPng(640, 480, Qt::darkYellow));
    const QString stored = run(media.upload(file, QStringLiteral("product_images")));
    EXPECT_TRUE(stored.startsWith(QStringLiteral("product_images/"))) << stored.toStdString();
    EXPECT_TRUE(stored.endsWith(QStringLiteral(".png")));

    ASSERT_EQ(requests.size(), 1);
    const MediaRequest& sent = requests.first();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/upload");
    EXPECT_EQ(sent.headers.value("x-folder"), "product_images");
    // The content-type header carries the boundary that separates the parts, so the body can only
    // be parsed together with it.
    const auto part = MediaServer::filePartOf(sent.headers.value("content-type"), sent.body);
    ASSERT_TRUE(part.has_value());
    EXPECT_EQ(part->fileName, QStringLiteral("Queso \"Gauda\".PNG"));
    EXPECT_EQ(part->contentType, "image/png");
    EXPECT_EQ(part->bytes, mediaPng(640, 480, Qt::darkYellow));

    // Scaled in proportion to a width of 200, the 640 by 480 original would be 150 high, so
    // proportional scaling alone cannot give the 200 by 100 expected here.
    const QByteArray shown = run(media.download(media.imageUrl(stored, 200, 100)));
    const QImage image = QImage::fromData(shown);
    EXPECT_EQ(image.size(), QSize(200, 100));
    EXPECT_EQ(requests.last().target.left(7), "/image/");
}

// Stands in for the file dialog: it gives the answer it was built with at once, and an empty
// optional would mean that nothing was picked.
class MediaFakeImagePicker : public ImagePicker {
public:
    explicit MediaFakeImagePicker(std::optional<QString> answer) : m_answer(std::move(answer)) {}
    QCoro::Task<std::optional<QString>> pickImage(QWidget*) override {
        // The lambda captures nothing and takes the answer as a parameter, because parameters are
        // copied into the coroutine's frame. A capture would live in the temporary lambda, which
        // is gone once this statement ends.
        return [](std::optional<QString> a) -> QCoro::Task<std::optional<QString>> { co_return a; }(m_answer);
    }

private:
    std::optional<QString> m_answer;
};

TEST_F(MediaServiceTest, APickedPictureGoesUpThroughTheContainersEntries) {
    Container c;
    c.overrideWithValue(mediaConfigProvider, std::make_shared<MediaConfig>(config()));
    const QString file = picture(QStringLiteral("logo.webp.png"), mediaPng(64, 64, Qt::blue));
    // Both overrides are in place before the first read, so the services the container hands out
    // use the fake picker and the test server's address. The cast gives the container the
    // interface type the provider deals in.
    c.overrideWithValue(imagePickerProvider, std::static_pointer_cast<ImagePicker>(std::make_shared<MediaFakeImagePicker>(file)));
    const std::optional<QString> picked = run(c.read(imagePickerProvider).pickImage(nullptr));
    ASSERT_TRUE(picked.has_value());
    const QString stored = run(c.read(mediaStorageServiceProvider).upload(*picked, QStringLiteral("org_avatars")));
    EXPECT_TRUE(stored.startsWith(QStringLiteral("org_avatars/")));
    // Looks on disk below the server's media folder, so the returned path is shown to name a real
    // file and not just to have the right prefix.
    EXPECT_TRUE(QFile::exists(server->mediaRoot() + QLatin1Char('/') + stored));
    EXPECT_TRUE(FileDialogImagePicker::nameFilter().contains(QStringLiteral("*.png")));
    EXPECT_TRUE(FileDialogImagePicker::nameFilter().contains(QStringLiteral("*.jpg")));
}

TEST_F(MediaServiceTest, RefusalsAndOddAnswersFailWithTheirMessages) {
    MediaStorageService media(config());
    const QString file = picture(QStringLiteral("a.jpg"), mediaPng(4, 4));
    struct Case {
        const char* what;
        MediaResponse answer;
        const char* message;
    };
    // Success needs both status 200 and a path that is not empty: the 201 case fails although its
    // body holds a usable path. The server's body is repeated word for word in each message.
    const Case cases[] = {
        {"no path", {200, "application/json", "{}"}, "Upload sin path en la respuesta: {}"},
        {"empty path", {200, "application/json", "{\"path\":\"\"}"}, "Upload sin path en la respuesta: {\"path\":\"\"}"},
        {"not JSON", {200, "text/plain", "ok"}, "Upload sin path en la respuesta: ok"},
        {"created is not ok", {201, "application/json", "{\"path\":\"x\"}"}, "Upload failed (201): {\"path\":\"x\"}"},
        {"server error", {500, "text/plain", "boom"}, "Upload failed (500): boom"},
    };
    for (const Case& k : cases) {
        scripted = k.answer;
        EXPECT_EQ(mediaFailure(media.upload(file, QStringLiteral("brand_images"))), QString::fromUtf8(k.message)) << k.what;
    }
    // From here the server answers for itself. A folder that climbs out is refused, and comparing
    // 16 characters stops right after the first digit of the status, so any 4xx passes.
    scripted.reset();
    EXPECT_EQ(mediaFailure(media.upload(file, QStringLiteral("../../etc"))).left(16), QStringLiteral("Upload failed (4"));
    // This fails on the client while reading the file, and the message names only the file, not
    // its folder.
    EXPECT_EQ(mediaFailure(media.upload(root.file(QStringLiteral("missing.png")), QStringLiteral("org_avatars"))),
              QStringLiteral("No se pudo leer el archivo: missing.png"));
}

TEST_F(MediaServiceTest, AStalledUploadFailsAfterTheTimeOut) {
    // 300 milliseconds replace the usual 60 seconds, so the time-out is reached quickly.
    MediaStorageService media(config(std::chrono::milliseconds(300)));
    scripted = MediaResponse{0, {}, {}};  // the server takes the request and never answers
    const QString failure = mediaFailure(media.upload(picture(QStringLiteral("b.png"), mediaPng(2, 2)), QStringLiteral("org_avatars")));
    EXPECT_EQ(failure, QStringLiteral("el servidor de imágenes no respondió a tiempo"));
}

TEST_F(MediaServiceTest, WithoutTheDevelopmentCaTheServerIsNotTrusted) {
    MediaConfig untrusted = config();
    // Without the CA file the self-signed certificate cannot be verified and the connection ends
    // during the TLS handshake. That is why the test checks that no request was recorded, and
    // accepts any failure text, as the wording comes from the network layer.
    untrusted.caFile.clear();
    MediaStorageService media(untrusted);
    const QString failure = mediaFailure(media.upload(picture(QStringLiteral("c.png"), mediaPng(2, 2)), QStringLiteral("org_avatars")));
    EXPECT_NE(failure, QStringLiteral("<no failure>"));
    EXPECT_TRUE(requests.isEmpty());
}

TEST(MediaServer, SeedPicturesAndPathsOutsideTheFolder) {
    TempRoot root;
    const SelfSignedCertificate cert = SelfSignedCertificate::generate("localhost");
    MediaServer server({root.file(QStringLiteral("state")), 0, cert.certificatePem, cert.privateKeyPem, {}});
    server.start();
    for (const QString& path : MediaServer::seedPicturePaths()) {
        // Calls the request handling directly, with no network or client between. Each seed
        // picture must come back at the size asked for, which also shows that the server can
        // decode it.
        const MediaResponse r = server.handle({"GET", ("/image/" + path + "?width=96&height=96&mode=crop").toUtf8(), {}, {}});
        ASSERT_EQ(r.status, 200) << path.toStdString();
        EXPECT_EQ(QImage::fromData(r.body).size(), QSize(96, 96));
    }
    // A genuine picture placed in the state folder, outside the served one. Since it exists and is
    // readable, a 404 below comes from the path check and not from an absent file.
    QFile secret(root.file(QStringLiteral("state/secret.png")));
    secret.open(QIODevice::WriteOnly);
    secret.write(mediaPng(2, 2));
    secret.close();
    // The same climb written plainly, with encoded dots and with encoded slashes. The third goes
    // down into product_images and up twice, which leads to the same place as ../secret.png, so
    // the check has to hold for the decoded path.
    for (const char* target : {"/image/../secret.png", "/image/%2E%2E/secret.png", "/image/product_images%2F..%2F..%2Fsecret.png",
                               "/image/", "/nothing"}) {
        EXPECT_EQ(server.handle({"GET", target, {}, {}}).status, 404) << target;
    }
    // A known address asked with the wrong method is told apart from an unknown one: 405 and not
    // 404.
    EXPECT_EQ(server.handle({"GET", "/upload", {}, {}}).status, 405);
    EXPECT_EQ(MediaServer::cropTo(QImage(800, 600, QImage::Format_RGB32), 100, 100).size(), QSize(100, 100));
}

// A file that is not a picture, or is larger than 10 MB, is refused before it is read: nothing
// reaches the server, and the page shows the refusal in its own words.
TEST_F(MediaServiceTest, FilesThatAreNotPicturesOrTooLargeAreRefusedUnread) {
    MediaStorageService media(config());
    const QString oversized = picture(QStringLiteral("grande.png"), mediaPng(2, 2));
    {
        QFile f(oversized);
        ASSERT_TRUE(f.resize(10LL * 1024 * 1024 + 1));  // a PNG start, then zeros
    }
    const QString atLimit = picture(QStringLiteral("justo.jpg"), mediaPng(2, 2));
    {
        QFile f(atLimit);
        // Exactly 10,485,760 bytes, one fewer than the file above. It keeps its PNG start, so the
        // check on content accepts it even though the name says .jpg.
        ASSERT_TRUE(f.resize(10LL * 1024 * 1024));
    }
    struct Case {
        const char* what;
        QString file;
        QString message;
    } cases[] = {
        {"text named as a picture", picture(QStringLiteral("nota.png"), "hola, no soy una imagen"),
         QStringLiteral("El archivo elegido no es una imagen.")},
        {"empty file", picture(QStringLiteral("vacia.jpg"), QByteArray()), QStringLiteral("El archivo elegido no es una imagen.")},
        {"one byte over 10 MB", oversized, QStringLiteral("La imagen es demasiado grande (máximo 10 MB).")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Only a refusal of the file is caught; any other exception leaves the loop and fails the
        // test, so a network error cannot pass for a refusal.
        try {
            run(media.upload(k.file, QStringLiteral("product_images")));
            ADD_FAILURE() << "uploaded";
        } catch (const MediaFileRefused& e) {
            EXPECT_EQ(e.message(), k.message);
            EXPECT_EQ(mediaUploadFailureText(e), k.message);
        }
    }
    EXPECT_TRUE(requests.isEmpty());
    // Exactly 10 MB is let through.
    EXPECT_FALSE(run(media.upload(atLimit, QStringLiteral("product_images"))).isEmpty());
    // Other storage errors get a prefix before they are shown, whereas the refusals above are
    // shown as they are.
    EXPECT_EQ(mediaUploadFailureText(MediaStorageError(QStringLiteral("boom"))), QStringLiteral("Error al subir imagen: boom"));
}

// A valid black-and-white PNG of 20000 × 20000 pixels: a small file that decodes to 50 MB and
// takes seconds to decode.
QByteArray hugePngHeader() {
    // The CRC-32 that PNG requires for each chunk, worked out bit by bit: it starts from all ones,
    // takes in a byte, shifts eight times and is inverted at the end. For the text 123456789 it
    // gives 0xCBF43926.
    auto crc = [](const QByteArray& data) {
        quint32 c = 0xFFFFFFFFu;
        for (const char ch : data) {
            c ^= quint8(ch);
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        }
        return c ^ 0xFFFFFFFFu;
    };
    // PNG stores its numbers with the highest byte first, whatever the machine's own order: 20000
    // is 0x4E20 and becomes the bytes 00 00 4E 20.
    auto be32 = [](quint32 v) {
        QByteArray b(4, 0);
        for (int i = 0; i < 4; ++i) b[i] = char((v >> (24 - 8 * i)) & 0xFF);
        return b;
    };
    // The length counts the body alone, but the checksum covers type and body together. An empty
    // body, as in IEND, gives a length of zero and still a checksum.
    auto chunk = [&](const QByteArray& type, const QByteArray& body) {
        return be32(quint32(body.size())) + type + body + be32(crc(type + body));
    };
    // Width, height, then one bit per pixel and four zero bytes. The explicit length of 5 is
    // needed because the text would otherwise end at its first zero byte.
    const QByteArray ihdr = be32(20000) + be32(20000) + QByteArray("\x01\x00\x00\x00\x00", 5);
    // Each row: its filter byte and 2500 bytes of pixels; qCompress puts the length before the zlib stream.
    const QByteArray pixels = qCompress(QByteArray(20000 * 2501, '\0'), 9).mid(4);
    // A row of 20000 one-bit pixels takes 2500 bytes plus its filter byte, so the rows hold
    // 50,020,000 bytes before compression. All of them are zero, which lets them shrink to the
    // small file the test asks for. Here too the signature's length is given explicitly.
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", pixels) + chunk("IEND", QByteArray());
}

TEST(ProductImageCache, APictureTooLargeToHoldIsRefusedFromItsHeader) {
    const QByteArray huge = hugePngHeader();
    ASSERT_LT(huge.size(), 1024 * 1024);
    // The refusal depends on the source's own size, not on the width asked for: even 96 pixels
    // would mean decoding 400 million first. The 1600 by 40 picture below shows that ordinary ones
    // are still scaled.
    EXPECT_TRUE(ProductImageCache::decodeAtWidth(huge, 96).isNull());
    EXPECT_TRUE(ProductImageCache::decodeAtWidth(huge, 0).isNull());
    EXPECT_EQ(ProductImageCache::decodeAtWidth(mediaPng(1600, 40), 400).width(), 400);

    TempRoot root;
    ProductImageCache cache(root.file(QStringLiteral("cache")), [huge](QString) -> QCoro::Task<QByteArray> {
        return [](QByteArray b) -> QCoro::Task<QByteArray> { co_return b; }(huge);
    });
    EXPECT_THROW(run(cache.image(QStringLiteral("u/huge"), 96)), std::exception);
    // A picture that cannot be decoded leaves no entry, so it does not count as cached afterwards.
    EXPECT_FALSE(cache.contains(QStringLiteral("u/huge")));
}

TEST(ProductImageCache, FetchesOnceKeepsThirtyDaysAndAtMostSixHundred) {
    TempRoot root;
    // The cache reads the time through a lambda that refers to this variable, so the test moves
    // the clock by changing it and never has to wait.
    qint64 now = 1'700'000'000;
    QStringList fetched;
    // Logs each address when the cache calls it, so the length of the list is the number of
    // downloads. The inner coroutine receives the address as a parameter, which keeps a copy in
    // its own frame. Addresses ending in wide give a picture 1600 pixels across, others one of 40.
    auto fetch = [&fetched](QString url) -> QCoro::Task<QByteArray> {
        fetched << url;
        return [](QString u) -> QCoro::Task<QByteArray> {
            co_return mediaPng(u.endsWith(QLatin1String("wide")) ? 1600 : 40, 40);
        }(url);
    };
    const QString folder = root.file(QStringLiteral("tmp/product_images_cache"));
    {
        ProductImageCache cache(folder, fetch, [&now] { return now; });
        const QImage wide = run(cache.image(QStringLiteral("u/wide"), 400));
        EXPECT_EQ(wide.width(), 400);  // decoded at the step's width, not the source's 1600
        run(cache.image(QStringLiteral("u/wide"), 400));
        // A different width of the same address is served from the stored picture: entries are
        // found by address, and scaling happens on reading.
        run(cache.image(QStringLiteral("u/wide"), 200));
        EXPECT_EQ(fetched.size(), 1);
        EXPECT_TRUE(QFile::exists(cache.indexPath()));
    }
    {
        // A new process finds the index; after 30 days the picture is fetched again.
        ProductImageCache cache(folder, fetch, [&now] { return now; });
        EXPECT_TRUE(cache.contains(QStringLiteral("u/wide")));
        // One second short of the limit there is no new download; two seconds later the age is one
        // past it and there is. The read in between does not renew the age, or the second read
        // would find an entry only two seconds old.
        now += ProductImageCache::kStaleAfterSeconds - 1;
        run(cache.image(QStringLiteral("u/wide"), 96));
        EXPECT_EQ(fetched.size(), 1);
        now += 2;
        run(cache.image(QStringLiteral("u/wide"), 97));
        EXPECT_EQ(fetched.size(), 2);

        for (int i = 0; i < ProductImageCache::kMaxObjects; ++i) {
            // Each picture gets a second of its own, so the order of last use has no ties. With
            // u/wide already stored, the loop brings in one more than the cache may hold, and the
            // oldest has to go.
            ++now;
            run(cache.image(QStringLiteral("u/%1").arg(i), 8));
        }
        EXPECT_EQ(cache.objectCount(), ProductImageCache::kMaxObjects);
        EXPECT_FALSE(cache.contains(QStringLiteral("u/wide")));  // the least recently used went
        EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), ProductImageCache::kMaxObjects + 1);  // + the index
    }
    {
        ProductImageCache cache(folder, [](QString) -> QCoro::Task<QByteArray> {
            return []() -> QCoro::Task<QByteArray> { co_return QByteArray("not a picture"); }();
        });
        // Bytes that are no picture make the request fail, and nothing is stored under that
        // address.
        EXPECT_THROW(run(cache.image(QStringLiteral("u/broken"), 96)), std::exception);
        EXPECT_FALSE(cache.contains(QStringLiteral("u/broken")));
    }
}

TEST(ProductImageFallback, InitialsHueAndRequestedSize) {
    // Small words and numbers are passed over while others remain: Pan de Molde gives PM, and 7 Up
    // leaves one word, which supplies two letters. If nothing else is left they count after all,
    // as in 3 en 1 and de la. A hyphen does not split a word, and a name without letters or digits
    // gives a question mark.
    const std::pair<const char*, const char*> initials[] = {
        {"Leche Entera", "LE"}, {"Pan de Molde", "PM"}, {"Yogur", "YO"}, {"7 Up", "UP"}, {"3 en 1", "3E"},
        {"La", "LA"},           {"", "?"},              {"  --  ", "?"},  {"X", "X"},   {"ñoquis  del  día", "ÑD"},
        {"Café-Té (200 g)", "CG"}, {"de la", "DL"}};
    for (const auto& [name, text] : initials) EXPECT_EQ(productInitials(QString::fromUtf8(name)), QString::fromUtf8(text)) << name;

    // Each character is added to 31 times the value so far, and the result is taken modulo 360:
    // for ab that is 97 * 31 + 98 = 3105, which leaves 225.
    const std::pair<const char*, double> hues[] = {{"", 0}, {"a", 97}, {"ab", (97 * 31 + 98) % 360}};
    for (const auto& [name, hue] : hues) EXPECT_EQ(productHue(QString::fromUtf8(name)), hue) << name;
    // Multiplying by 31 for each of these characters outgrows any built-in integer unless it is
    // reduced or wraps on the way, so this checks that the hue still falls from 0 up to but not
    // including 360, and is the same each time.
    const double h = productHue(QStringLiteral("Leche Entera Colun 1 L con un nombre muy largo que desborda"));
    EXPECT_GE(h, 0);
    EXPECT_LT(h, 360);
    EXPECT_EQ(h, productHue(QStringLiteral("Leche Entera Colun 1 L con un nombre muy largo que desborda")));

    const double inf = std::numeric_limits<double>::infinity();
    // A fixed size wins over the box. Without one the larger finite side counts, so 320 by 180
    // gives 320 and an unbounded width beside a height of 100 gives 100; a box with no usable side
    // falls back to 400.
    EXPECT_EQ(ProductImage::logicalSizeFor(48, inf, inf), 48);
    EXPECT_EQ(ProductImage::logicalSizeFor(std::nullopt, inf, inf), 400);
    EXPECT_EQ(ProductImage::logicalSizeFor(std::nullopt, inf, 100), 100);
    EXPECT_EQ(ProductImage::logicalSizeFor(std::nullopt, 0, 0), 400);
    EXPECT_EQ(ProductImage::logicalSizeFor(std::nullopt, 320, 180), 320);
}

class ProductImageViewTest : public ::testing::Test {
protected:
    ProductImageViewTest() {
        c.overrideWithValue(preferencesProvider, std::make_shared<Preferences>(root.file(QStringLiteral("p.ini"))));
        c.overrideWithValue(mediaStorageServiceProvider,
                            std::make_shared<MediaStorageService>(MediaConfig{.baseUrl = QStringLiteral("https://m.test")}));
        // The cache gets a fetch function of its own that notes the address and answers from
        // memory, so the media address is only built and compared, never contacted.
        c.overrideWith(productImageCacheManager, [this](Container&) {
            return std::make_shared<ProductImageCache>(root.file(QStringLiteral("cache")), [this](QString url) {
                asked << url;
                return [](QString u) -> QCoro::Task<QByteArray> {
                    // Thrown inside the coroutine, the error is kept in the task and comes out
                    // where the cache awaits it, as a failed download would.
                    if (u.contains(QLatin1String("missing"))) throw MediaStorageError(QStringLiteral("Download failed (404)"));
                    co_return mediaPng(300, 200, QColor(0x2e, 0x7d, 0x32));
                }(url);
            });
        });
    }
    TempRoot root;
    Container c;
    QStringList asked;
};

TEST_F(ProductImageViewTest, PictureInitialsOrIconByWhatThereIs) {
    ProductImage fixed(c, {.path = QStringLiteral("product_images/q.png"), .size = 48, .name = QStringLiteral("Queso")});
    EXPECT_EQ(fixed.shown(), ProductImage::Shown::Icon);  // while loading
    fixed.show();
    ASSERT_TRUE(waitUntil([&] { return fixed.shown() == ProductImage::Shown::Picture; }));
    // Worked out from the actual pixel ratio, so the test holds on scaled screens too. Comparing
    // the whole list below also shows that exactly one request was made.
    const int step = MediaStorageService::bucketFor(48, fixed.devicePixelRatioF());
    EXPECT_EQ(fixed.requestedStep(), step);
    EXPECT_EQ(asked, QStringList{QStringLiteral("https://m.test/image/product_images/q.png?width=%1&height=%1&mode=crop").arg(step)});

    ProductImage failing(c, {.path = QStringLiteral("missing.png"), .size = 48, .name = QStringLiteral("Pan de Molde")});
    failing.show();
    ASSERT_TRUE(waitUntil([&] { return failing.shown() == ProductImage::Shown::Initials; }));

    // Without a path there is nothing to wait for, so the initials are there before the view is
    // shown. A name of blanks alone yields no initials, and the icon stays.
    ProductImage noPath(c, {.path = QString(), .size = 48, .name = QStringLiteral("Yogur")});
    EXPECT_EQ(noPath.shown(), ProductImage::Shown::Initials);
    ProductImage blank(c, {.size = 48, .name = QStringLiteral("   ")});
    EXPECT_EQ(blank.shown(), ProductImage::Shown::Icon);
    blank.show();
    EXPECT_EQ(asked.size(), 2);  // nothing asked without a path

    // Without a fixed size the box the layout gives picks the step.
    QWidget row;
    auto* grid = new QGridLayout(&row);
    auto* free = new ProductImage(c, {.path = QStringLiteral("product_images/big.png"), .name = QStringLiteral("Big")}, &row);
    grid->addWidget(free);
    row.resize(300, 300);
    row.show();
    ASSERT_TRUE(waitUntil([&] { return free->shown() == ProductImage::Shown::Picture; }));
    // The larger side of the box decides, so the picture fetched is big enough for both
    // directions.
    EXPECT_EQ(free->requestedStep(), MediaStorageService::bucketFor(std::max(free->width(), free->height()), free->devicePixelRatioF()));
}

TEST_F(ProductImageViewTest, ScreenshotsInBothThemes) {
    loadMaterialIconsFont();
    // The cast is valid only while the test program's application object is a QApplication, which
    // widgets need in any case.
    auto& app = *static_cast<QApplication*>(QCoreApplication::instance());
    ThemeModeNotifier& modes = c.read(themeModeProvider);
    ThemeApplier theme(app, modes);
    QDir().mkpath(QStringLiteral("artifacts"));
    for (ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
        run(modes.setMode(mode));
        // Waits until the applied theme matches the mode, so that the page is not built and
        // captured with the previous colours.
        ASSERT_TRUE(waitUntil([&] { return theme.current().isDark == (mode == ThemeMode::Dark); }));
        QWidget page;
        page.setProperty("pvRole", QStringLiteral("card"));
        auto* grid = new QGridLayout(&page);
        // One tile for each look: a loaded picture, plain initials, a radius of half the size,
        // which makes a circle, a dimmed tile, and an empty name that leaves the icon.
        const ProductImageOptions tiles[] = {
            {.path = QStringLiteral("product_images/q.png"), .size = 72, .name = QStringLiteral("Queso Gauda")},
            {.size = 72, .name = QStringLiteral("Leche Entera")},
            {.size = 72, .name = QStringLiteral("Pan de Molde")},
            {.size = 72, .radius = 36, .name = QStringLiteral("7 Up")},
            {.size = 72, .dimmed = true, .name = QStringLiteral("Yogur")},
            {.size = 72, .name = QString()},
        };
        int column = 0;
        QList<ProductImage*> views;
        for (const ProductImageOptions& o : tiles) {
            // The page owns the views and deletes them at the end of each round; the list only
            // borrows the pointers.
            views << new ProductImage(c, o, &page);
            grid->addWidget(views.last(), 0, column++);
        }
        page.show();
        // Only the first tile has a path and so loads anything; the others have their final look
        // from the start.
        ASSERT_TRUE(waitUntil([&] { return views.first()->shown() == ProductImage::Shown::Picture; }));
        const QString path = QFileInfo(QStringLiteral("artifacts/product_image_%1.png")
                                           .arg(mode == ThemeMode::Dark ? QStringLiteral("dark") : QStringLiteral("light")))
                                 .absoluteFilePath();
        ASSERT_TRUE(page.grab().save(path));
        std::cout << "screenshot: " << path.toStdString() << std::endl;
    }
    // The loop ends in the dark theme, and the application object is shared by the whole process,
    // so light is restored for the tests that follow.
    run(modes.setMode(ThemeMode::Light));
}

}  // namespace
