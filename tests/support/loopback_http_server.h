#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>

namespace palvenor::test {

// A plain HTTP/1.1 server on 127.0.0.1 for the update path's tests. Each path has a fixture:
// its status and body, with or without Content-Length, and optionally a stall (the headers and
// the first bytes, then silence with the connection left open). Unknown paths answer 404.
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
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer() override;

    // "http://127.0.0.1:<port>/" (with the closing "/").
    QString baseUrl() const;
    void serve(const QString& path, Fixture fixture);
    void serve(const QString& path, const QByteArray& body) { serve(path, Fixture{body}); }
    // The paths asked for, in order.
    QStringList requested() const { return m_requested; }

private:
    void onConnection();
    void answer(class QTcpSocket* socket, const QString& path);

    QTcpServer m_server;
    QHash<QString, Fixture> m_fixtures;
    QStringList m_requested;
};

}  // namespace palvenor::test
