#include "support/loopback_http_server.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace palvenor::test {

LoopbackHttpServer::LoopbackHttpServer() {
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::onConnection);
}

LoopbackHttpServer::~LoopbackHttpServer() = default;

QString LoopbackHttpServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:") + QString::number(m_server.serverPort()) + QLatin1Char('/');
}

void LoopbackHttpServer::serve(const QString& path, Fixture fixture) {
    m_fixtures.insert(path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path, std::move(fixture));
}

void LoopbackHttpServer::onConnection() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        auto* buffer = new QByteArray;
        connect(socket, &QObject::destroyed, this, [buffer] { delete buffer; });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0) return;
            const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
            buffer->clear();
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
    if (fixture.contentLength) head += "Content-Length: " + QByteArray::number(fixture.body.size()) + "\r\n";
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

}  // namespace palvenor::test
