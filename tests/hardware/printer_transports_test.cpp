// The transports against a loopback printer, device nodes in a temporary folder and a fake
// thermal-printer service.
#include "hardware/printer/esc_pos_builder.h"
#include "hardware/printer/printer_exception.h"
#include "hardware/printer/printer_transports.h"
#include "hardware/printer/virtual_printer.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace palvenor {
namespace {

using namespace std::chrono_literals;

// Runs the printer services to their end and compares what arrived, or the exact message of the
// PrinterException they threw. failureOf is the shared probe: it returns that message, or "<no
// failure>" so that success can stand in the same table as failures, and lets other exception
// types through. Network tests use real loopback sockets, raw USB tests use links to device nodes
// in temporary folders, and the USB and Bluetooth services get a FakeThermalClient whose flags
// choose the outcome. Short deadlines end the cases in which the other side stays silent.
QString failureOf(QCoro::Task<void>&& task) {
    try {
        test::run(std::move(task));
    } catch (const PrinterException& e) {
        return e.message();
    }
    return QStringLiteral("<no failure>");
}

// A network printer on 127.0.0.1: it keeps what each connection sent until that connection ends.
class LoopbackPrinter : public QObject {
public:
    LoopbackPrinter() {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting sockets, so the queue is
            // drained.
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                // Both handlers below share this buffer. It lives until the disconnected handler
                // has copied it into received and deleted it.
                auto* buffer = new QByteArray;
                QObject::connect(s, &QTcpSocket::readyRead, s, [s, buffer] { buffer->append(s->readAll()); });
                QObject::connect(s, &QTcpSocket::disconnected, this, [this, s, buffer] {
                    // Picks up bytes that came in with the close and had not been read yet.
                    buffer->append(s->readAll());
                    received.append(*buffer);
                    delete buffer;
                    // The socket is still emitting its signal here, so its deletion waits for the
                    // event loop.
                    s->deleteLater();
                });
            }
        });
    }
    int port() const { return m_server.serverPort(); }
    // One entry for each ended connection, empty if it sent nothing. Waiting for its size
    // therefore also waits for the service to close the connection.
    QList<QByteArray> received;

private:
    QTcpServer m_server;
};

// A listening socket nobody accepts from or reads: the kernel completes connections until its
// queue is full and then takes no more data.
class SilentListener {
public:
    // The bind asks for port 0, since addr starts zeroed, and getsockname then fills in the port
    // the kernel chose, in network byte order. There is no accept call, so finished connections
    // stay in the queue that backlog sizes.
    explicit SilentListener(int backlog) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_fd, backlog);
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
    }
    ~SilentListener() { ::close(m_fd); }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// The server closes when it goes out of scope, after its port was read, so nothing listens there
// any more and a connection attempt is refused.
int closedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

PrinterDevice networkDevice(int port) {
    PrinterDevice d;
    d.name = QStringLiteral("Impresora");
    d.address = QStringLiteral("127.0.0.1");
    d.port = port;
    return d;
}

TEST(NetworkPrinter, DeliversTheTicketTheVirtualPrinterReadsBack) {
    LoopbackPrinter printer;
    EscPosBuilder b;
    b.textLine("BOLETA ELECTRONICA", TicketStyle::centredBold()).row({{7, "TOTAL", TicketStyle::normal()},
                                                                      {5, "$9.500", TicketStyle::normalRight()}});
    b.cut();
    NetworkPrinterService service;
    test::run(service.printBytes(networkDevice(printer.port()), b.bytes()));
    ASSERT_TRUE(test::waitUntil([&] { return printer.received.size() == 1; }));
    EXPECT_EQ(printer.received[0], b.bytes());
    const TicketRender r = renderEscPos(printer.received[0]);
    EXPECT_EQ(r.plainText(), "BOLETA ELECTRONICA\nTOTAL $9.500");
    EXPECT_EQ(r.cuts.size(), 1u);

    test::run(service.printTest(networkDevice(printer.port())));
    ASSERT_TRUE(test::waitUntil([&] { return printer.received.size() == 2; }));
    EXPECT_EQ(printer.received[1], EscPos::testTicket());
}

// The person reads what happened with host and port, what to do, and the system's reason last.
TEST(NetworkPrinter, RefusedConnectionNamesHostAndPort) {
    const int port = closedPort();
    NetworkPrinterService service;
    const QString message = failureOf(service.printBytes(networkDevice(port), "x"));
    // The system's reason varies, so only the fixed text before it is compared, with the port put
    // in for %1 and the advice for %2.
    EXPECT_TRUE(message.startsWith(QStringLiteral("No se pudo conectar con la impresora en 127.0.0.1:%1. %2 Detalle: ")
                                       .arg(port)
                                       .arg(QStringLiteral("Revisa que la impresora esté encendida y conectada a la red, y vuelve a intentar.")))) << message.toStdString();
    EXPECT_TRUE(message.endsWith(QStringLiteral(".")));
    EXPECT_FALSE(message.contains(QStringLiteral("sin respuesta")));
    EXPECT_EQ(failureOf(service.testConnection(QStringLiteral("127.0.0.1"), port)), message);
}

TEST(NetworkPrinter, PrinterThatStopsReadingEndsAtTheDeadlineWithoutAnswer) {
    SilentListener listener(8);
    NetworkPrinterService service(PrinterDeadlines{2000ms, 300ms, 300ms});
    // 64 MiB is more than the socket buffers on both sides take, so the sending stalls once they
    // are full. Backlog 8 leaves room for the connection itself, so it is the sending that runs
    // out of time.
    const QByteArray huge(64 * 1024 * 1024, 'x');
    EXPECT_EQ(failureOf(service.printBytes(networkDevice(listener.port()), huge)),
              QStringLiteral("No se pudo conectar con la impresora en 127.0.0.1:%1. Revisa que la impresora esté "
                             "encendida y conectada a la red, y vuelve a intentar. Detalle: sin respuesta.")
                  .arg(listener.port()));
}

TEST(NetworkPrinter, PrinterThatNeverAnswersTheConnectionEndsAtTheDeadline) {
    // Backlog 0 holds one finished connection; with it taken, further handshakes go unanswered.
    SilentListener listener(0);
    // Three connections, more than the queue holds, are kept open for the whole test so that the
    // service's own attempt finds it full.
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    for (int i = 0; i < 3; ++i) {
        fillers.push_back(std::make_unique<QTcpSocket>());
        fillers.back()->connectToHost(QHostAddress::LocalHost, listener.port());
    }
    // The condition never holds, so this only runs the events for the given time, letting the
    // fillers take the queue before the service tries.
    test::waitUntil([] { return false; }, 200);
    NetworkPrinterService service(PrinterDeadlines{300ms, 300ms, 300ms});
    EXPECT_EQ(failureOf(service.testConnection(QStringLiteral("127.0.0.1"), listener.port())),
              QStringLiteral("No se pudo conectar con la impresora en 127.0.0.1:%1. Revisa que la impresora esté "
                             "encendida y conectada a la red, y vuelve a intentar. Detalle: sin respuesta.")
                  .arg(listener.port()));
}

TEST(NetworkPrinter, ConnectionTestOpensAndDrops) {
    LoopbackPrinter printer;
    NetworkPrinterService service;
    test::run(service.testConnection(QStringLiteral("127.0.0.1"), printer.port()));
    ASSERT_TRUE(test::waitUntil([&] { return printer.received.size() == 1; }));
    EXPECT_TRUE(printer.received[0].isEmpty());
}

// ---- raw USB nodes ---------------------------------------------------------------------------

class UsbNodes : public ::testing::Test {
protected:
    // Builds the pair of folders that listing reads: nodes in dev, product names in sys. Only lp0
    // has a product file, so lp2 has to fall back to the general name. Each test gets new folders,
    // as gtest builds the fixture anew.
    void SetUp() override {
        dev = root.file("usb");
        sys = root.file("usbmisc");
        QDir().mkpath(dev);
        QDir().mkpath(sys + "/lp0/device");
        QFile product(sys + "/lp0/product");
        product.open(QIODevice::WriteOnly);
        product.write("TM-T20III Receipt\n");
        product.close();
        QFile::link("/dev/null", dev + "/lp0");   // a character device that takes everything
        QFile::link("/dev/full", dev + "/lp2");   // one that refuses every write
        QFile::link("/dev/null", dev + "/lpx");   // not of the listed form
        QFile regular(dev + "/lp1");              // a plain file is no printer
        regular.open(QIODevice::WriteOnly);
        regular.write("keep");
        regular.close();
    }
    PrinterDevice usb(const QString& address) {
        PrinterDevice d;
        d.connectionType = PrinterConnectionType::usb;
        d.address = address;
        return d;
    }
    test::TempRoot root;
    QString dev;
    QString sys;
};

// Of the four nodes two are left: lp1 is dropped for being a plain file and lpx for its name,
// although it points to the same device as lp0.
TEST_F(UsbNodes, ListsOnlyCharacterDevicesOfTheListedForm) {
    UsbRawPrinterService raw(dev, sys);
    const std::vector<PrinterDevice> list = raw.listPrinters();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].address, dev + "/lp0");
    EXPECT_EQ(list[0].name, "TM-T20III Receipt");
    EXPECT_EQ(list[0].connectionType, PrinterConnectionType::usb);
    EXPECT_EQ(list[0].port, 9100);
    EXPECT_EQ(list[1].address, dev + "/lp2");
    EXPECT_EQ(list[1].name, "Impresora USB");
}

struct UsbWriteCase {
    const char* name;
    QString node;  // relative to the device folder; absolute when starting with '/'
    QString expected;
};

// Takes the folders from UsbNodes and the rows from WithParamInterface, so SetUp runs for each row
// and no row sees what another did.
class UsbWrites : public UsbNodes, public ::testing::WithParamInterface<UsbWriteCase> {};

TEST_P(UsbWrites, OpensOnlyListedNodesAndReportsFailures) {
    const UsbWriteCase& c = GetParam();
    UsbRawPrinterService raw(dev, sys);
    // lp0 becomes a path in the device folder, /dev/null is taken as it stands and an empty node
    // stays empty. The row climbing gives dev/../usb/lp0, which leads to the very node of the row
    // printer and still has to be refused.
    const QString address = c.node.isEmpty() ? QString() : c.node.startsWith('/') ? c.node : dev + "/" + c.node;
    const QString message = failureOf(raw.printBytes(usb(address), QByteArray(100000, 'x')));
    EXPECT_EQ(message, c.expected);
    // Nothing is created and the plain file is untouched.
    EXPECT_FALSE(QFile::exists(dev + "/lp9"));
    QFile regular(dev + "/lp1");
    ASSERT_TRUE(regular.open(QIODevice::ReadOnly));
    EXPECT_EQ(regular.readAll(), "keep");
}

// The codes are Linux error numbers: /dev/full answers writes with 28 (ENOSPC), and opening the
// missing lp9 gives 2 (ENOENT). A plain file would open without error, so its 19 (ENODEV) has to
// come from the service's own check. Paths of the wrong form fail with a message that has no code;
// /dev/null would swallow the data if it were opened.
INSTANTIATE_TEST_SUITE_P(
    Nodes, UsbWrites,
    ::testing::Values(
        UsbWriteCase{"printer", "lp0", "<no failure>"},
        UsbWriteCase{"device_full", "lp2", QString::fromUtf8("Falló el envío de datos a la impresora USB. Revisa que la impresora esté encendida y conectada al equipo, y vuelve a intentar. Detalle: código 28.")},
        UsbWriteCase{"plain_file", "lp1",
                     "No se pudo abrir la impresora USB. Revisa que la impresora esté encendida y conectada al equipo, y vuelve a intentar. Detalle: código 19."},
        UsbWriteCase{"missing", "lp9", "No se pudo abrir la impresora USB. Revisa que la impresora esté encendida y conectada al equipo, y vuelve a intentar. Detalle: código 2."},
        UsbWriteCase{"empty", "", QString::fromUtf8("Ruta de dispositivo USB vacía. Vuelve a buscar la impresora.")},
        UsbWriteCase{"other_name", "lpx", QString::fromUtf8("Ruta de dispositivo USB no válida. Vuelve a buscar la impresora.")},
        UsbWriteCase{"outside", "/dev/null", QString::fromUtf8("Ruta de dispositivo USB no válida. Vuelve a buscar la impresora.")},
        UsbWriteCase{"climbing", "../usb/lp0", QString::fromUtf8("Ruta de dispositivo USB no válida. Vuelve a buscar la impresora.")}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- thermal-printer service -----------------------------------------------------------------

QCoro::Task<void> never() {
    co_await QCoro::sleepFor(std::chrono::hours(1));
}

// The tests keep their own pointer to the client they hand to the services and change these flags
// between calls; the calls read them as they are at that moment. A flag left set goes on working
// in later calls, so it has to be reset before another outcome is tried.
class FakeThermalClient : public ThermalPrinterClient {
public:
    bool adapter = true;
    bool on = true;
    bool listFails = false;
    bool connectAnswer = true;
    QString connectFailure;  // why a "no" to connect() was given
    bool connectHangs = false;
    bool printFails = false;
    bool printHangs = false;
    std::vector<ThermalPrinterInfo> printers;
    int permissionRequests = 0;
    // Gets an entry only when a print went through, not when it failed or hung.
    std::vector<ThermalPrinterRecord> printed;

    bool hasBluetoothAdapter() override { return adapter; }
    QCoro::Task<bool> isBluetoothOn() override { co_return on; }
    QCoro::Task<void> requestBluetoothPermissions() override {
        ++permissionRequests;
        co_return;
    }
    QCoro::Task<std::vector<ThermalPrinterInfo>> listPrinters(ThermalPrinterKind) override {
        // The body is a coroutine, so the exception is kept in the task and comes out where the
        // service awaits it.
        if (listFails) throw std::runtime_error("service down");
        co_return printers;
    }
    QCoro::Task<bool> connect(ThermalPrinterRecord) override {
        if (connectHangs) co_await never();
        co_return connectAnswer;
    }
    QString lastConnectFailure() const override { return connectFailure; }
    // A set printFails wins over printHangs. Only the record is kept, not the bytes, so the tests
    // check where a job went and not its content.
    QCoro::Task<void> printBytes(ThermalPrinterRecord record, QByteArray) override {
        if (printFails) throw std::runtime_error("paper out");
        if (printHangs) co_await never();
        printed.push_back(record);
    }
};

const PrinterDeadlines kShort{200ms, 200ms, 200ms};

TEST(UsbPrinter, NodePathsNeverReachTheService) {
    test::TempRoot root;
    auto client = std::make_shared<FakeThermalClient>();
    // The test puts no lp0 in this folder, so the raw route must fail to open it, and that message
    // shows which route was taken.
    UsbPrinterService service(client, std::make_shared<UsbRawPrinterService>(root.file("usb")), kShort);
    PrinterDevice d;
    d.connectionType = PrinterConnectionType::usb;
    d.address = root.file("usb") + "/lp0";
    EXPECT_TRUE(failureOf(service.printBytes(d, "x")).startsWith("No se pudo abrir la impresora USB"));
    EXPECT_TRUE(client->printed.empty());
}

TEST(UsbPrinter, ServiceRouteFailuresCarryTheirCause) {
    auto client = std::make_shared<FakeThermalClient>();
    UsbPrinterService service(client, std::make_shared<UsbRawPrinterService>(), kShort);
    PrinterDevice d;
    d.name = "P";
    d.connectionType = PrinterConnectionType::usb;
    // Not a path, so the job goes to the thermal-printer service instead of the raw nodes.
    d.address = "usb:04b8:0202";
    test::run(service.printBytes(d, "x"));
    ASSERT_EQ(client->printed.size(), 1u);
    EXPECT_EQ(client->printed[0].usbAddress, "usb:04b8:0202");
    EXPECT_EQ(client->printed[0].port, "9100");
    EXPECT_TRUE(client->printed[0].bluetoothAddress.isEmpty());

    client->printFails = true;
    EXPECT_EQ(failureOf(service.printBytes(d, "x")), "No se pudo imprimir en la impresora USB. Revisa que la impresora esté encendida y conectada al equipo, y vuelve a intentar. Detalle: paper out.");
    client->printFails = false;
    client->printHangs = true;
    EXPECT_EQ(failureOf(service.printBytes(d, "x")), "No se pudo imprimir en la impresora USB. Revisa que la impresora esté encendida y conectada al equipo, y vuelve a intentar. Detalle: sin respuesta.");
}

TEST_F(UsbNodes, ListingMergesServiceAndNodesByName) {
    QFile::link("/dev/null", dev + "/lp3");  // also "Impresora USB", like lp2
    auto client = std::make_shared<FakeThermalClient>();
    // The fields are name, Bluetooth address and USB address. The second printer has no name and
    // gets the general one when listed.
    client->printers = {{"TM-T20III Receipt", "", "usb:1"}, {"", "", "usb:2"}};
    UsbPrinterService service(client, std::make_shared<UsbRawPrinterService>(dev, sys), kShort);
    std::vector<PrinterDevice> list = test::run(service.listPrinters());
    QStringList seen;
    for (const auto& d : list) seen << d.name + "@" + d.address;
    // lp0 shares its name with the service's first printer; the two unnamed nodes stay, and the
    // service's unnamed printer hides them both since it is called "Impresora USB" too.
    EXPECT_EQ(seen, QStringList({"TM-T20III Receipt@usb:1", "Impresora USB@usb:2"}));

    // With a name no node shares, all three nodes follow the service's printer: 1 + 3 = 4 entries.
    // lp2 and lp3 carry the same name and both stay, so nodes are compared with the service's
    // names, not with each other.
    client->printers = {{"Otra", "", "usb:9"}};
    list = test::run(service.listPrinters());
    seen.clear();
    for (const auto& d : list) seen << d.name + "@" + d.address;
    EXPECT_EQ(seen, QStringList({"Otra@usb:9", "TM-T20III Receipt@" + dev + "/lp0", "Impresora USB@" + dev + "/lp2",
                                 "Impresora USB@" + dev + "/lp3"}));

    // A failing service must not cost the raw nodes: the error is dropped and lp0, lp2 and lp3
    // remain.
    client->listFails = true;
    EXPECT_EQ(test::run(service.listPrinters()).size(), 3u);
}

TEST(BluetoothPrinter, ListingByAdapterState) {
    test::TempRoot root;
    auto client = std::make_shared<FakeThermalClient>();
    BluetoothPrinterService service(client, kShort,
                                    std::make_shared<UsbRawPrinterService>(root.file("usb"), root.file("sys"), 200ms,
                                                                           root.file("dev")));

    // No adapter counts as nothing to list, not as a failure.
    client->adapter = false;
    EXPECT_TRUE(test::run(service.listPrinters()).empty());

    client->adapter = true;
    client->on = false;
    // failureOf takes a task without a result, so this lambda awaits the list and drops it. The
    // service comes in as a parameter, which the coroutine keeps in its frame; a capture would
    // live only in the lambda object.
    EXPECT_EQ(failureOf([](BluetoothPrinterService& s) -> QCoro::Task<void> {
                  co_await s.listPrinters();
              }(service)),
              QString::fromUtf8("El Bluetooth está desactivado. Actívalo en el equipo y vuelve a buscar."));
    // A switched-off radio has to be noticed before permissions are asked for.
    EXPECT_EQ(client->permissionRequests, 0);

    client->on = true;
    client->printers = {{"", "00:11:22:33:44:55", ""}};
    const auto list = test::run(service.listPrinters());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "Impresora Bluetooth");
    EXPECT_EQ(list[0].address, "00:11:22:33:44:55");
    EXPECT_EQ(list[0].connectionType, PrinterConnectionType::bluetooth);
    EXPECT_EQ(client->permissionRequests, 1);

    client->listFails = true;
    // Here the service's error reaches the caller, unlike in the USB listing, which goes on with
    // its nodes.
    EXPECT_EQ(failureOf([](BluetoothPrinterService& s) -> QCoro::Task<void> {
                  co_await s.listPrinters();
              }(service)),
              QString::fromUtf8("No se pudieron listar las impresoras Bluetooth. Revisa que el Bluetooth esté activado y "
                                "vuelve a buscar; si sigue igual, reinicia el equipo. Detalle: service down."));
}

TEST(BluetoothPrinter, PrintFailures) {
    auto client = std::make_shared<FakeThermalClient>();
    BluetoothPrinterService service(client, kShort);
    PrinterDevice d;
    d.connectionType = PrinterConnectionType::bluetooth;
    d.address = "00:11:22:33:44:55";
    test::run(service.printTest(d));
    ASSERT_EQ(client->printed.size(), 1u);
    EXPECT_EQ(client->printed[0].bluetoothAddress, d.address);

    // A plain no without a reason leaves the message without a detail.
    client->connectAnswer = false;
    EXPECT_EQ(failureOf(service.printBytes(d, "x")), "No se pudo conectar con la impresora Bluetooth. Revisa que la impresora esté encendida y cerca del equipo, y vuelve a intentar.");
    // The client's reason for its "no" reaches the message.
    client->connectFailure = QStringLiteral("la impresora no responde (apagada o fuera de alcance)");
    EXPECT_EQ(failureOf(service.printBytes(d, "x")), "No se pudo conectar con la impresora Bluetooth. Revisa que la impresora esté encendida y cerca del equipo, y vuelve a intentar. Detalle: la impresora no responde (apagada o fuera de alcance).");
    client->connectFailure.clear();
    client->connectAnswer = true;
    client->connectHangs = true;
    EXPECT_EQ(failureOf(service.printBytes(d, "x")),
              "No se pudo conectar con la impresora Bluetooth. Revisa que la impresora esté encendida y cerca del equipo, y vuelve a intentar. Detalle: sin respuesta.");
    client->connectHangs = false;
    // connect() answers yes again from here on, so the failure falls in the printing step and the
    // message says imprimir instead of conectar.
    client->printFails = true;
    EXPECT_EQ(failureOf(service.printBytes(d, "x")), "No se pudo imprimir en la impresora Bluetooth. Revisa que la impresora esté encendida y cerca del equipo, y vuelve a intentar. Detalle: paper out.");
    client->printFails = false;
    client->printHangs = true;
    EXPECT_EQ(failureOf(service.printBytes(d, "x")),
              "No se pudo imprimir en la impresora Bluetooth. Revisa que la impresora esté encendida y cerca del equipo, y vuelve a intentar. Detalle: sin respuesta.");
}

TEST(PrinterDispatch, PicksTheTransportByConnectionType) {
    LoopbackPrinter printer;
    // USB and Bluetooth share this client, so printed lists the jobs of both in order, and kind
    // tells which service sent each.
    auto client = std::make_shared<FakeThermalClient>();
    NetworkPrinterService network;
    UsbPrinterService usb(client, std::make_shared<UsbRawPrinterService>(), kShort);
    BluetoothPrinterService bluetooth(client, kShort);
    PrinterDispatch dispatch(network, usb, bluetooth);

    test::run(dispatch.printBytes(networkDevice(printer.port()), "net"));
    ASSERT_TRUE(test::waitUntil([&] { return printer.received.size() == 1; }));
    EXPECT_EQ(printer.received[0], "net");

    PrinterDevice bt;
    bt.connectionType = PrinterConnectionType::bluetooth;
    bt.address = "AA";
    test::run(dispatch.printBytes(bt, "bt"));
    PrinterDevice u;
    u.connectionType = PrinterConnectionType::usb;
    u.address = "usb:1";
    test::run(dispatch.printBytes(u, "usb"));
    // Two and not three: the network job went to the loopback printer without touching the client.
    ASSERT_EQ(client->printed.size(), 2u);
    EXPECT_EQ(client->printed[0].kind, ThermalPrinterKind::bluetooth);
    EXPECT_EQ(client->printed[1].kind, ThermalPrinterKind::usb);
}

}  // namespace
}  // namespace palvenor
