// Listens like a network receipt printer and saves every ticket it receives as a PNG drawn by the
// virtual printer (and the raw bytes next to it).
#include "hardware/printer/virtual_printer.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>

#include <memory>

using namespace palvenor;

int main(int argc, char** argv) {
    // Drawing needs a QGuiApplication but no window, so this lets the tool run without a display.
    // It has to be set before the application object is built, which is when the platform plugin
    // is chosen; a value already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("palvenor-netprinter"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Pretend network receipt printer (raw TCP, ESC/POS)."));
    parser.addHelpOption();
    QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("TCP port (default 9100)."),
                                  QStringLiteral("port"), QStringLiteral("9100"));
    QCommandLineOption dirOption(QStringLiteral("dir"), QStringLiteral("Folder for the pictures (default ./tickets)."),
                                 QStringLiteral("folder"), QStringLiteral("tickets"));
    QCommandLineOption paperOption(QStringLiteral("paper"), QStringLiteral("Paper width in mm: 80 (default) or 58."),
                                   QStringLiteral("mm"), QStringLiteral("80"));
    parser.addOptions({portOption, dirOption, paperOption});
    parser.process(app);

    QTextStream out(stdout);
    bool portOk = false;
    const int port = parser.value(portOption).toInt(&portOk);
    // Text that is not a number fails through portOk. Port 0 is refused too, since a program that
    // prints needs a port known in advance.
    if (!portOk || port < 1 || port > 65535) {
        out << "invalid port\n";
        return 2;
    }
    // Only the exact text "58" selects the narrow paper; any other value, such as "70", is drawn
    // 576 dots wide.
    const int paperDots = parser.value(paperOption) == QStringLiteral("58") ? 384 : 576;
    const QDir dir(parser.value(dirOption));
    if (!QDir().mkpath(dir.absolutePath())) {
        out << "cannot create " << dir.absolutePath() << "\n";
        return 2;
    }

    // Loopback only: this is a development aid, not a print server for the network.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, static_cast<quint16>(port))) {
        out << "cannot listen on 127.0.0.1:" << port << ": " << server.errorString() << "\n";
        return 1;
    }
    out << "listening on 127.0.0.1:" << server.serverPort() << ", pictures in " << dir.absolutePath() << "\n";
    out.flush();

    int count = 0;
    // The handlers hold references to locals of main. That works because they run inside exec
    // below, while those locals still exist.
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            // Each connection has its own buffer, shared by its two handlers, so tickets sent at
            // the same time do not mix.
            auto received = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, received] {
                received->append(socket->readAll());
            });
            // A ticket ends when the sender closes the connection; the stream is not searched for
            // an end mark. Two receipts sent over one connection therefore become a single
            // picture.
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [&, socket, received] {
                // Picks up bytes that no readyRead has taken yet.
                received->append(socket->readAll());
                socket->deleteLater();
                // Programs often test a printer by connecting and closing again. That leaves no
                // files and uses up no number.
                if (received->isEmpty()) {
                    out << "connection test (no data)\n";
                    out.flush();
                    return;
                }
                // The number is padded to three digits, so the third ticket ends in "-003". It
                // starts over with each run, and the time in front keeps names from different runs
                // apart.
                const QString stem = QStringLiteral("ticket-%1-%2")
                                         .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")))
                                         .arg(++count, 3, 10, QLatin1Char('0'));
                QFile raw(dir.filePath(stem + QStringLiteral(".bin")));
                // The raw bytes are saved before drawing, so they can still be examined when the
                // picture comes out wrong or cannot be saved.
                if (raw.open(QIODevice::WriteOnly)) raw.write(*received);
                const TicketRender render = renderEscPos(*received, paperDots);
                const QString png = dir.filePath(stem + QStringLiteral(".png"));
                const bool saved = drawTicket(render).save(png);
                out << received->size() << " bytes -> " << (saved ? png : QStringLiteral("(picture not saved)")) << "\n";
                out.flush();
            });
        }
    });
    return app.exec();
}
