#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QSslConfiguration>
#include <QTcpServer>

#include <memory>

namespace palvenor::test {

// An HTTP/1.1 server on 127.0.0.1 for the update path's tests, plain or over TLS (with the
// configuration given; test_certificate.h has the shared test certificate's). Each path has a fixture:
// its status and body, with or without Content-Length, a Location for a redirect, and optionally
// a stall (the headers and the first bytes, then silence with the connection left open). Unknown
// paths answer 404. A request in a proxy's form ("GET http://host/path") is looked up by its
// whole address, so the server also stands in for other hosts as the application's proxy.
// Runs on the test's thread: the event loop of test::run serves it.
class LoopbackHttpServer : public QObject {
    Q_OBJECT
public:
    struct Fixture {
        QByteArray body;
        int status = 200;
        bool contentLength = true;
        // Bytes of the body sent before going silent; negative: send it all.
        qint64 stallAfter = -1;
        QByteArray location;
    };
    LoopbackHttpServer();
    explicit LoopbackHttpServer(const QSslConfiguration& tls);
    ~LoopbackHttpServer() override;

    // "http://127.0.0.1:<port>/" ("https://" over TLS; with the closing "/").
    QString baseUrl() const;
    quint16 port() const;
    // A path ("/x"), or a whole address for requests in a proxy's form.
    void serve(const QString& path, Fixture fixture);
    void serve(const QString& path, const QByteArray& body) { serve(path, Fixture{body}); }
    // Answers `path` with 302 to `target`.
    void redirect(const QString& path, const QString& target);
    // The paths asked for, in order.
    QStringList requested() const { return m_requested; }

private:
    void onConnection();
    void answer(class QTcpSocket* socket, const QString& path);

    std::unique_ptr<QTcpServer> m_server;
    bool m_tls = false;
    QHash<QString, Fixture> m_fixtures;
    QStringList m_requested;
};

// While it lives, this process's requests to hosts other than loopback go through `proxy`
// (Qt sends loopback requests straight).
class ApplicationProxy {
public:
    explicit ApplicationProxy(const LoopbackHttpServer& proxy);
    ~ApplicationProxy();
};

}  // namespace palvenor::test
