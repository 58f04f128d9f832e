// palvenor-feedsign: the publisher's side of the release feed.
//
//   palvenor-feedsign keygen <private.pem> [key id]
//       makes an Ed25519 key pair (the private key file readable by its owner only) and prints
//       the "<key id> <Base64 public key>" line for the pinned-keys file given to CMake.
//   palvenor-feedsign feed <releases.json> <version> <package file> [<version> <package file> ...]
//       writes a feed naming each package as a Full release with its SHA-256.
//   palvenor-feedsign sign <private.pem> <key id> <releases.json>
//       writes <releases.json>.sig: the detached signature over the file's exact bytes.
//   palvenor-feedsign serve <folder> <port file>
//       serves the folder's files (plain names only) over HTTP on 127.0.0.1 until stopped, and
//       writes the port it listens on.

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSaveFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <sys/stat.h>

namespace {

// Returns 2 so that scripts can tell a wrong command line from work that failed, which returns 1.
int feedsignUsage() {
    std::fprintf(stderr,
                 "usage:\n  palvenor-feedsign keygen <private.pem> [key id]\n"
                 "  palvenor-feedsign feed <releases.json> <version> <package> [<version> <package> ...]\n"
                 "  palvenor-feedsign sign <private.pem> <key id> <releases.json>\n"
                 "  palvenor-feedsign serve <folder> <port file>\n");
    return 2;
}

// QSaveFile writes to a temporary file and puts it in place on commit. A failed write leaves any
// earlier file untouched, and a reader never sees half of the new one.
bool writeWhole(const QString& path, const QByteArray& bytes) {
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit();
}

// Prints the public line only once the private key has been written, so a key that could not be
// stored does not end up among the pinned ones. Errors go to stderr, which leaves stdout fit for
// redirecting into a file.
int keygen(const QString& path, const QString& id) {
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) return 1;
    EVP_PKEY_CTX_free(ctx);
    // With mask 077 the usual 0666 of a new file becomes 0600 from the moment it exists; changing
    // the mode afterwards would leave a short time in which others could open it. The mask belongs
    // to the whole process, so it is put back right after the open.
    const mode_t old = ::umask(077);
    // The x makes the open fail when the file exists, so an earlier private key is never
    // overwritten.
    FILE* out = std::fopen(QFile::encodeName(path).constData(), "wx");
    ::umask(old);
    if (!out) {
        std::fprintf(stderr, "cannot create %s (it must not exist yet)\n", path.toLocal8Bit().constData());
        return 1;
    }
    // No cipher is given, so the PEM is not encrypted and sign can read it without a passphrase.
    // The result is kept for later so that the file and the key are released first.
    const bool written = PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(out);
    // A raw Ed25519 public key is always 32 bytes.
    unsigned char raw[32];
    size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(key, raw, &len);
    EVP_PKEY_free(key);
    if (!written) return 1;
    std::printf("%s %s\n", id.toUtf8().constData(),
                QByteArray(reinterpret_cast<const char*>(raw), 32).toBase64().constData());
    return 0;
}

QString jsonText(const QString& s) {
    QString out;
    for (const QChar c : s) {
        // A quote or backslash would end or alter the JSON string: a"b goes out as a\"b.
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

int feed(const QString& out, const QStringList& pairs) {
    // The list alternates version and package, so an odd count means that one of them is missing.
    if (pairs.isEmpty() || pairs.size() % 2 != 0) return feedsignUsage();
    QString text = QStringLiteral("{\n  \"Assets\": [");
    for (int i = 0; i < pairs.size(); i += 2) {
        QFile package(pairs[i + 1]);
        if (!package.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", pairs[i + 1].toLocal8Bit().constData());
            return 1;
        }
        QCryptographicHash hash(QCryptographicHash::Sha256);
        // Reads the package from the device in pieces, so a large one is not loaded into memory
        // whole.
        hash.addData(&package);
        text += (i ? QStringLiteral(",\n    ") : QStringLiteral("\n    "));
        // The three values are filled in by one arg call, so a version or file name that itself
        // contains %2 is not replaced again. Only the file name is written, without its folder, in
        // the plain form that serve answers to.
        text += QStringLiteral("{\"PackageId\": \"Palvenor\", \"Version\": \"%1\", \"Type\": \"Full\", \"FileName\": \"%2\", "
                               "\"SHA256\": \"%3\"}")
                    .arg(jsonText(pairs[i]), jsonText(QFileInfo(pairs[i + 1]).fileName()),
                         QString::fromLatin1(hash.result().toHex()));
    }
    text += QStringLiteral("\n  ]\n}\n");
    return writeWhole(out, text.toUtf8()) ? 0 : 1;
}

int sign(const QString& keyPath, const QString& id, const QString& feedPath) {
    FILE* in = std::fopen(QFile::encodeName(keyPath).constData(), "r");
    if (!in) return 1;
    EVP_PKEY* key = PEM_read_PrivateKey(in, nullptr, nullptr, nullptr);
    std::fclose(in);
    QFile feedFile(feedPath);
    if (!key || !feedFile.open(QIODevice::ReadOnly)) return 1;
    // The signature covers these bytes exactly, so even a changed line ending in the feed
    // afterwards means signing again.
    const QByteArray bytes = feedFile.readAll();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char sig[64];
    size_t len = sizeof sig;
    // Ed25519 does its own hashing, so no digest is named, and OpenSSL offers it only as a
    // one-shot call over the whole message. The signature is always 64 bytes.
    const bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                    EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(bytes.constData()),
                                   static_cast<size_t>(bytes.size())) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    if (!ok) return 1;
    // The key id is copied as given and not compared with the key, so it has to be the one printed
    // by keygen for this pair.
    const QByteArray file = "{\"keyId\": \"" + jsonText(id).toUtf8() + "\", \"signature\": \"" +
                            QByteArray(reinterpret_cast<const char*>(sig), 64).toBase64() + "\"}\n";
    return writeWhole(feedPath + QStringLiteral(".sig"), file) ? 0 : 1;
}

void answerFeedRequest(QTcpSocket* socket, const QString& folder, const QByteArray& requestLine) {
    const QList<QByteArray> parts = requestLine.split(' ');
    QByteArray status = "404 Not Found";
    QByteArray body = "not found\n";
    if (parts.size() >= 2 && parts[0] == "GET") {
        // For "GET /releases.json HTTP/1.1" the second part loses its slash and becomes
        // "releases.json". Decoding comes before the checks below, so "a%2Fb" is seen as "a/b" and
        // refused like any other path with a folder.
        const QString name = QString::fromUtf8(QByteArray::fromPercentEncoding(parts[1].mid(1)));
        QFile file(folder + QLatin1Char('/') + name);
        if (!name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.startsWith(QLatin1Char('.')) &&
            file.open(QIODevice::ReadOnly)) {
            status = "200 OK";
            body = file.readAll();
        }
        std::printf("GET %s %s\n", parts[1].constData(), status.constData());
        // Flushed per request so that a script reading the output through a pipe sees the line at
        // once.
        std::fflush(stdout);
    }
    socket->write("HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                  "\r\nConnection: close\r\n\r\n" + body);
    // Bytes still waiting are sent before the connection closes.
    socket->disconnectFromHost();
}

int serve(const QString& folder, const QString& portFile) {
    QTcpServer server;
    // Port 0 lets the system choose a free one. The port file is written only after this succeeds,
    // so a script that waits for the file can connect as soon as it appears.
    if (!server.listen(QHostAddress::LocalHost, 0)) return 1;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, folder] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, folder] {
                // The request may arrive in pieces; until a full line is there, the handler waits
                // for the next signal.
                if (!socket->canReadLine()) return;
                const QByteArray line = socket->readLine().trimmed();
                // One answer per connection: headers that arrive later would otherwise be taken
                // for another request line.
                QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
                answerFeedRequest(socket, folder, line);
            });
        }
    });
    if (!writeWhole(portFile, QByteArray::number(server.serverPort()))) return 1;
    return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) return feedsignUsage();
    const QString command = args.takeFirst();
    // Without a key id the name "op" is used.
    if (command == QLatin1String("keygen") && (args.size() == 1 || args.size() == 2))
        return keygen(args[0], args.size() == 2 ? args[1] : QStringLiteral("op"));
    if (command == QLatin1String("feed") && args.size() >= 3) return feed(args[0], args.mid(1));
    if (command == QLatin1String("sign") && args.size() == 3) return sign(args[0], args[1], args[2]);
    if (command == QLatin1String("serve") && args.size() == 2) return serve(args[0], args[1]);
    return feedsignUsage();
}
