/*
 * Each accepted connection fills a buffer of its own, which joins tickets when the client
 * disconnects. Until then the ticket cannot be seen, so a test has to keep the event loop running
 * before it calls text or lastLines.
 */
#pragma once

// A network receipt printer on 127.0.0.1: keeps the bytes of each connection as one ticket.

#include "hardware/printer/virtual_printer.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace palvenor::test {

class LoopbackTicketPrinter : public QObject {
public:
    LoopbackTicketPrinter() {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [socket, buffer] { buffer->append(socket->readAll()); });
                QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket, buffer] {
                    // Takes bytes still unread at the close. A connection that sent nothing leaves
                    // no ticket, so it does not shift the indexes.
                    buffer->append(socket->readAll());
                    if (!buffer->isEmpty()) tickets.append(*buffer);
                    socket->deleteLater();
                });
            }
        });
    }
    int port() const { return m_server.serverPort(); }
    // A ticket as the printer would print it, as plain text.
    QString text(int index) const { return renderEscPos(tickets.at(index)).plainText(); }
    QStringList lastLines() const { return tickets.isEmpty() ? QStringList() : text(int(tickets.size()) - 1).split('\n'); }
    QList<QByteArray> tickets;

private:
    // Declared after tickets and so destroyed before it: the list still exists while the server
    // and its sockets go.
    QTcpServer m_server;
};

}  // namespace palvenor::test
