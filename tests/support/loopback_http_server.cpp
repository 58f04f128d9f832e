/*
 * Serves canned HTTP responses from a local socket, driven by the event loop's signals.
 * onConnection gathers a request's bytes until its header block ends and passes the target to
 * answer, which records it, looks it up among the fixtures stored by serve and redirect, and
 * writes the response. Each connection carries one request: it is closed after the response, or
 * left open when the fixture stalls.
 */
#include "support/loopback_http_server.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QSslServer>
#include <QTcpSocket>

namespace palvenor::test {

LoopbackHttpServer::LoopbackHttpServer() : m_server(std::make_unique<QTcpServer>()) {
    connect(m_server.get(), &QTcpServer::newConnection, this, &LoopbackHttpServer::onConnection);
    m_server->listen(QHostAddress::LocalHost, 0);
}

LoopbackHttpServer::LoopbackHttpServer(const QSslConfiguration& tls) : m_tls(true) {
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(tls);
    // The connection is handed over once its handshake is done.
    connect(server.get(), &QSslServer::pendingConnectionAvailable, this, &LoopbackHttpServer::onConnection);
    m_server = std::move(server);
    m_server->listen(QHostAddress::LocalHost, 0);
}

LoopbackHttpServer::~LoopbackHttpServer() = default;

QString LoopbackHttpServer::baseUrl() const {
    return (m_tls ? QStringLiteral("https://127.0.0.1:") : QStringLiteral("http://127.0.0.1:")) +
           QString::number(m_server->serverPort()) + QLatin1Char('/');
}

quint16 LoopbackHttpServer::port() const {
    return m_server->serverPort();
}

void LoopbackHttpServer::serve(const QString& path, Fixture fixture) {
    const bool whole = path.contains(QStringLiteral("://"));
    // The lookup in answer compares exact strings: "x" is stored as "/x", a whole address stays as
    // given, and a query string counts as part of the key. A second fixture for the same path
    // replaces the first.
    m_fixtures.insert(whole || path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path, std::move(fixture));
}

void LoopbackHttpServer::redirect(const QString& path, const QString& target) {
    Fixture fixture;
    fixture.status = 302;
    fixture.location = target.toUtf8();
    serve(path, std::move(fixture));
}

void LoopbackHttpServer::onConnection() {
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        // Qt makes the socket a child of the listening server; from here on it belongs to this
        // object, until deleteLater removes it after the disconnect.
        socket->setParent(this);
        auto* buffer = new QByteArray;
        connect(socket, &QObject::destroyed, this, [buffer] { delete buffer; });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            // A request may arrive in several pieces, so nothing is parsed before the blank line
            // that ends the headers.
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0) return;
            const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
            buffer->clear();
            // Later bytes on this connection must not count as another request, so a connection
            // adds one entry to m_requested.
            disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
            const QString path = requestLine.size() >= 2 ? QString::fromLatin1(requestLine[1]) : QStringLiteral("/");
            answer(socket, path);
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void LoopbackHttpServer::answer(QTcpSocket* socket, const QString& path) {
    m_requested.append(path);
    const auto it = m_fixtures.constFind(path);
    const Fixture fixture = it != m_fixtures.cend() ? *it : Fixture{QByteArray("not found"), 404};
    QByteArray head = "HTTP/1.1 " + QByteArray::number(fixture.status) + " X\r\nConnection: close\r\n";
    // The length is that of the full body even when the fixture stalls: with 10 bytes and
    // stallAfter 4 the client is promised 10, gets 4 and keeps waiting.
    if (fixture.contentLength) head += "Content-Length: " + QByteArray::number(fixture.body.size()) + "\r\n";
    if (!fixture.location.isEmpty()) head += "Location: " + fixture.location + "\r\n";
    head += "Content-Type: application/octet-stream\r\n\r\n";
    socket->write(head);
    if (fixture.stallAfter >= 0) {
        socket->write(fixture.body.left(fixture.stallAfter));
        return;  // silence, connection kept open
    }
    socket->write(fixture.body);
    // Without Content-Length the end of the body is the end of the connection.
    socket->disconnectFromHost();
}

ApplicationProxy::ApplicationProxy(const LoopbackHttpServer& proxy) {
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));
}

ApplicationProxy::~ApplicationProxy() {
    // The proxy setting is process-wide and is cleared, not put back to an earlier value, so
    // lifetimes of this class should not overlap.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

}  // namespace palvenor::test
