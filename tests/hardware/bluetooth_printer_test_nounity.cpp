// Bluetooth receipt printers on this machine: BlueZ's object tree answered by a stand-in on a
// private bus the test starts, and the bytes over a socket pair (in place of the RFCOMM socket) or
// a pseudo-terminal in its default mode (in place of a bound /dev/rfcommN).

#include "hardware/printer/esc_pos_builder.h"
#include "hardware/printer/printer_exception.h"
#include "hardware/printer/printer_transports.h"
#include "hardware/printer/thermal_printer_client.h"
#include "support/private_bus.h"
#include "support/pseudo_terminal.h"
#include "support/test_env.h"

#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QElapsedTimer>
#include <QImage>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

namespace bluetooth_printer_test {

using namespace palvenor;
using namespace palvenor::test;
using namespace std::chrono_literals;

// The listing looks for kSpp among a device's services; a device with kAudio alone must not be
// taken for a printer.
const QString kSpp = QStringLiteral("00001101-0000-1000-8000-00805f9b34fb");
const QString kAudio = QStringLiteral("0000110b-0000-1000-8000-00805f9b34fb");

// Answers GetManagedObjects like bluetoothd, with the tree each test sets.
class FakeBluez : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.DBus.ObjectManager")
public:
    FakeBluez() {
        // QtDBus can only marshal the nested maps of GetManagedObjects once their types are
        // registered, so this comes before the object is exported.
        qDBusRegisterMetaType<BluezInterfaces>();
        qDBusRegisterMetaType<BluezObjects>();
    }
    // Object path, then interface, then properties. Tests change it between searches and no signal
    // announces that, so a client sees the new tree when it asks again.
    BluezObjects tree;

    void addAdapter(const QString& name, bool powered) {
        // The name makes the path, so hci0 and hci1 are separate entries, while adding the same
        // name twice replaces the first.
        tree[QDBusObjectPath(QStringLiteral("/org/bluez/") + name)][QStringLiteral("org.bluez.Adapter1")] =
            QVariantMap{{QStringLiteral("Powered"), powered}, {QStringLiteral("Address"), QStringLiteral("00:1A:7D:DA:71:13")}};
    }
    void addDevice(const QString& address, const QString& alias, const QString& name, bool paired,
                   const QStringList& uuids) {
        // A D-Bus object path may not hold colons, so they become underscores in the node name;
        // the Address property keeps the text as given, in its own letter case.
        QString node = address;
        node.replace(u':', u'_');
        QVariantMap props{{QStringLiteral("Address"), address},
                          {QStringLiteral("Paired"), paired},
                          {QStringLiteral("UUIDs"), uuids}};
        // A null alias or name leaves the property out altogether, which is how a test gets a
        // device without one; an empty but non-null text would still be inserted.
        if (!alias.isNull()) props.insert(QStringLiteral("Alias"), alias);
        if (!name.isNull()) props.insert(QStringLiteral("Name"), name);
        tree[QDBusObjectPath(QStringLiteral("/org/bluez/hci0/dev_") + node)][QStringLiteral("org.bluez.Device1")] = props;
    }

public Q_SLOTS:
    BluezObjects GetManagedObjects() { return tree; }
};

// A socket pair in place of the RFCOMM socket: the client writes one end, the test reads the other.
struct StreamPair {
    // -1 means no descriptor. The destructor closes what is not -1, so a test that closes an end
    // itself must set it back to -1, or the number is closed twice and may by then belong to
    // another file.
    int printerEnd = -1;
    int clientEnd = -1;
    StreamPair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            // O_NONBLOCK belongs to the open file description, so it also holds for the duplicates
            // that openStream hands out: a write to a full stream returns at once instead of
            // blocking.
            clientEnd = fds[0];
            printerEnd = fds[1];
            ::fcntl(clientEnd, F_SETFL, ::fcntl(clientEnd, F_GETFL) | O_NONBLOCK);
            // A small buffer, so a printer that stops reading fills it soon.
            const int size = 4096;
            ::setsockopt(clientEnd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        }
    }
    ~StreamPair() {
        if (printerEnd >= 0) ::close(printerEnd);
        if (clientEnd >= 0) ::close(clientEnd);
    }
    // Everything until every writer closed its end (or nothing came for 5 s).
    QByteArray readAll() const {
        QByteArray out;
        char buffer[4096];
        for (;;) {
            pollfd p{printerEnd, POLLIN, 0};
            // A hangup wakes poll as well, though only POLLIN is asked for. The read then yields
            // what is still buffered, and 0 once that is drained.
            if (::poll(&p, 1, 5000) <= 0) break;
            const ssize_t n = ::read(printerEnd, buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, n);
        }
        return out;
    }
};

// The fixture plays both neighbours of the client: the fake org.bluez on a private bus answers the
// searches, and the socket pair takes the printed bytes. Tests set the tree, refuse and hang first
// and then build a client from options().
class BluetoothPrinters : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) << "no dbus-daemon";
        ASSERT_FALSE(bus.address().isEmpty());
        bluezBus = std::make_unique<QDBusConnection>(bus.connect(QStringLiteral("fake-bluez")));
        ASSERT_TRUE(bluezBus->isConnected());
        // The object is in place before the name is claimed, so whoever finds org.bluez on the bus
        // also finds its tree.
        ASSERT_TRUE(bluezBus->registerObject(QStringLiteral("/"), &bluez, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bluezBus->registerService(QStringLiteral("org.bluez")));
        // The entry hci0 in this directory plays the kernel's list of adapters; options() points
        // bluetoothClassDir at it.
        QDir().mkpath(root.file(QStringLiteral("sys")));
        QFile hci(root.file(QStringLiteral("sys/hci0")));
        ASSERT_TRUE(hci.open(QIODevice::WriteOnly));
    }
    // Qt keeps connections by name for the whole process, and connectToBus returns an existing one
    // whatever address it is given. Left in place, the next test would get the connection to this
    // test's bus.
    void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("bluez-client")); }

    // The values of refuse, hang and the client descriptor are copied here. Changing the fields
    // later has no effect on a client that already exists, so set them before calling this.
    LinuxThermalPrinterClient::Options options() {
        LinuxThermalPrinterClient::Options o;
        o.bluetoothClassDir = root.file(QStringLiteral("sys"));
        const QString address = bus.address();
        // The address is captured by value and the connection name is fixed, so repeated calls
        // within a test share one connection.
        o.bus = [address] { return QDBusConnection::connectToBus(address, QStringLiteral("bluez-client")); };
        const int clientEnd = stream.clientEnd;
        o.openStream = [this, clientEnd, refuseNow = refuse, hangNow = hang](const QString& address,
                                                                             std::chrono::milliseconds, int* error) {
            {
                // The lock covers just the append and is released before the sleep below, so
                // openedAddresses() need not wait for a hanging opener.
                const std::lock_guard<std::mutex> lock(openedMutex);
                opened.append(address);
            }
            // Refusal follows the convention of the callback: the errno value goes into error and
            // the result is -1.
            if (refuseNow) {
                *error = ECONNREFUSED;
                return -1;
            }
            // The time limit passed in is ignored on purpose: an opener that sleeps past it shows
            // whether the caller keeps its own deadline.
            if (hangNow) std::this_thread::sleep_for(*hangNow);
            // Each open gets its own duplicate, which the client may close, while the fixture
            // keeps clientEnd for the next open. The stream ends for the reader when both are
            // closed.
            return ::fcntl(clientEnd, F_DUPFD_CLOEXEC, 0);
        };
        // Kept far below the 3000 ms transfer deadline of the failure test, so a printer that
        // takes no bytes is given up quickly.
        o.transferLimit = 300ms;
        return o;
    }
    std::shared_ptr<LinuxThermalPrinterClient> client() { return std::make_shared<LinuxThermalPrinterClient>(options()); }

    // An exception that is not a PrinterException comes back marked "raw: ", so an error that was
    // not turned into a message for the user cannot match an expected text. Success has its own
    // marker for the same reason.
    static QString failureOf(QCoro::Task<void> task) {
        try {
            run(std::move(task));
        } catch (const PrinterException& e) {
            return e.message();
        } catch (const std::exception& e) {
            return QStringLiteral("raw: ") + QString::fromUtf8(e.what());
        }
        return QStringLiteral("<no failure>");
    }
    static PrinterDevice printer(const QString& address) {
        PrinterDevice d;
        d.name = QStringLiteral("RPP02N");
        d.connectionType = PrinterConnectionType::bluetooth;
        d.address = address;
        return d;
    }

    // Declared ahead of bluezBus and therefore destroyed after it: members go in reverse order.
    PrivateBus bus;
    std::unique_ptr<QDBusConnection> bluezBus;
    FakeBluez bluez;
    TempRoot root;
    StreamPair stream;
    // Returns a copy made under the lock, so the caller compares it without holding the mutex.
    QStringList openedAddresses() {
        const std::lock_guard<std::mutex> lock(openedMutex);
        return opened;
    }

    // Guards opened, which the openStream callback appends to and which may run on another thread
    // than the test.
    std::mutex openedMutex;
    QStringList opened;
    bool refuse = false;
    // Unset means that the opener answers at once.
    std::optional<std::chrono::milliseconds> hang;
};

TEST_F(BluetoothPrinters, SwitchedOnIsTheAdaptersPowerState) {
    struct Case {
        const char* name;
        std::vector<std::pair<QString, bool>> adapters;
        bool on;
    };
    const Case cases[] = {
        {"no adapter known to BlueZ", {}, false},
        {"adapter switched off (rfkill)", {{QStringLiteral("hci0"), false}}, false},
        {"one of two powered", {{QStringLiteral("hci0"), false}, {QStringLiteral("hci1"), true}}, true},
    };
    // Each round starts from an empty tree, or adapters of earlier rounds would count: a powered
    // hci1 left over would turn a later false into true.
    for (const Case& c : cases) {
        bluez.tree.clear();
        for (const auto& [name, powered] : c.adapters) bluez.addAdapter(name, powered);
        EXPECT_EQ(run(client()->isBluetoothOn()), c.on) << c.name;
    }
    // Off: the listing says so before it asks for anything.
    bluez.tree.clear();
    bluez.addAdapter(QStringLiteral("hci0"), false);
    // This device would be listed if the adapter were on, so the failure below can only come from
    // the power state.
    bluez.addDevice(QStringLiteral("66:22:B1:0C:44:01"), QStringLiteral("RPP02N"), {}, true, {kSpp});
    BluetoothPrinterService service(client());
    // Stays empty if nothing is thrown, so a listing that wrongly succeeds fails the comparison
    // too.
    QString message;
    try {
        run(service.listPrinters());
    } catch (const PrinterException& e) {
        message = e.message();
    }
    EXPECT_EQ(message, QStringLiteral("El Bluetooth está desactivado. Actívalo en el equipo y vuelve a buscar."));
}

TEST_F(BluetoothPrinters, ListsThePairedDevicesThatOfferTheSerialPort) {
    bluez.addAdapter(QStringLiteral("hci0"), true);
    // With both texts present the alias wins over the name. The service id is given in upper case
    // to show that letter case does not matter in the match.
    bluez.addDevice(QStringLiteral("66:22:B1:0C:44:01"), QStringLiteral("Caja 1"), QStringLiteral("RPP02N"), true,
                    {kAudio, kSpp.toUpper()});
    // Without an alias the name is used, and the lower-case address must come back in upper case.
    bluez.addDevice(QStringLiteral("dc:0d:30:aa:00:02"), {}, QStringLiteral("Bodega MTP-II"), true, {kSpp});
    // The next three are left out for one reason each: no serial port among the services, not
    // paired, and an address with five groups instead of six.
    bluez.addDevice(QStringLiteral("11:22:33:44:55:66"), QStringLiteral("Audífonos"), {}, true, {kAudio});
    bluez.addDevice(QStringLiteral("11:22:33:44:55:77"), QStringLiteral("Sin emparejar"), {}, false, {kSpp});
    bluez.addDevice(QStringLiteral("11:22:33:44:55"), QStringLiteral("Dirección rota"), {}, true, {kSpp});
    // Neither alias nor name: the device is still listed, under a general name.
    bluez.addDevice(QStringLiteral("11:22:33:44:55:88"), {}, {}, true, {kSpp});

    BluetoothPrinterService service(client());
    const std::vector<PrinterDevice> list = run(service.listPrinters());
    std::vector<std::pair<QString, QString>> seen;
    for (const PrinterDevice& d : list) {
        EXPECT_EQ(d.connectionType, PrinterConnectionType::bluetooth);
        seen.emplace_back(d.name, d.address);
    }
    // The order is part of the check. The nameless device comes first although its general name
    // would sort last, which fits a sort by the name found (empty, "Bodega", "Caja") before the
    // general one is filled in. It is not the order of the addresses.
    const std::vector<std::pair<QString, QString>> expected{
        {QStringLiteral("Impresora Bluetooth"), QStringLiteral("11:22:33:44:55:88")},
        {QStringLiteral("Bodega MTP-II"), QStringLiteral("DC:0D:30:AA:00:02")},
        {QStringLiteral("Caja 1"), QStringLiteral("66:22:B1:0C:44:01")},
    };
    EXPECT_EQ(seen, expected);
    // The USB side of this service has nothing of its own.
    EXPECT_TRUE(run(client()->listPrinters(ThermalPrinterKind::usb)).empty());
}

// Without BlueZ, or without a system bus at all, the search fails with what to do and the reason,
// in words that name no program (the settings page shows it as it is).
TEST_F(BluetoothPrinters, WithoutBluezOrBusTheSearchSaysWhy) {
    bluez.addAdapter(QStringLiteral("hci0"), true);
    bluez.addDevice(QStringLiteral("66:22:B1:0C:44:01"), QStringLiteral("RPP02N"), {}, true, {kSpp});
    // Just the name leaves the bus; the connection and the exported tree stay. A caller finds no
    // owner for org.bluez, as when the daemon is not running.
    bluezBus->unregisterService(QStringLiteral("org.bluez"));
    struct Case {
        const char* name;
        bool bus;
        QString reason;
    };
    const Case cases[] = {
        {"BlueZ not running", true, QStringLiteral("el servicio Bluetooth del sistema no está en ejecución")},
        {"no system bus", false, QStringLiteral("no hay bus del sistema (D-Bus)")},
    };
    for (const Case& c : cases) {
        LinuxThermalPrinterClient::Options o = options();
        if (!c.bus) {
            // No socket exists at this path, so connectToBus returns a connection that is not
            // connected. It needs a name of its own, since "bluez-client" may already belong to
            // the working connection of the case before.
            const QString nowhere = QStringLiteral("unix:path=") + root.file(QStringLiteral("no-bus"));
            o.bus = [nowhere] { return QDBusConnection::connectToBus(nowhere, QStringLiteral("no-bus")); };
        }
        auto client = std::make_shared<LinuxThermalPrinterClient>(o);
        QString query;
        try {
            // Asked directly, the client throws the bare reason; the service further down wraps
            // the same reason in advice for the user and adds the full stop.
            run(client->isBluetoothOn());
        } catch (const std::exception& e) {
            query = QString::fromUtf8(e.what());
        }
        EXPECT_EQ(query, c.reason) << c.name;
        BluetoothPrinterService service(client);
        QString listing = QStringLiteral("<no failure>");
        try {
            run(service.listPrinters());
        } catch (const PrinterException& e) {
            listing = e.message();
        } catch (const std::exception& e) {
            // The mark shows when the client's bare exception got through the service unwrapped.
            listing = QStringLiteral("raw: ") + QString::fromUtf8(e.what());
        }
        EXPECT_EQ(listing, QStringLiteral("No se pudo consultar el Bluetooth del equipo. Revisa que el Bluetooth esté "
                                          "activado y vuelve a buscar; si sigue igual, reinicia el equipo. Detalle: ") +
                               c.reason + u'.')
            << c.name;
        EXPECT_FALSE(listing.contains(QStringLiteral("BlueZ"))) << c.name;
        QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));
    }
}

TEST_F(BluetoothPrinters, PrintHandsTheBytesOverAndClosesTheStream) {
    BluetoothPrinterService service(client());
    // Many times the 4096 asked for as send buffer, so one write cannot take it all: the client
    // has to wait for room and go on where it stopped.
    QByteArray ticket(100000, 'x');
    ticket.replace(0, 2, "\x1b@");
    QByteArray received;
    // Reads until the stream ends: it ends only when the print closed its end as well as ours.
    std::thread printerSide([&] { received = stream.readAll(); });
    const QString outcome = failureOf(service.printBytes(printer(QStringLiteral("66:22:b1:0c:44:01")), ticket));
    ::close(stream.clientEnd);
    // Our own end had to be closed before the join, or the reader would sit out its 5 s; -1 keeps
    // the destructor from closing it again.
    stream.clientEnd = -1;
    // received is written by the thread, so it may be read only after the join.
    printerSide.join();
    EXPECT_EQ(outcome, QStringLiteral("<no failure>"));
    EXPECT_EQ(received, ticket);
    // One open for one print, with the address put into upper case although it was passed in lower
    // case.
    EXPECT_EQ(openedAddresses(), QStringList{QStringLiteral("66:22:B1:0C:44:01")});
}

TEST_F(BluetoothPrinters, FailuresGiveTheirMessages) {
    struct Case {
        const char* name;
        QString address;
        bool refuse;
        std::optional<std::chrono::milliseconds> hang;
        QString expected;
    };
    const Case cases[] = {
        {"refused", QStringLiteral("66:22:B1:0C:44:01"), true, {},
         QStringLiteral("No se pudo conectar con la impresora Bluetooth. Revisa que la impresora esté encendida y cerca "
                        "del equipo, y vuelve a intentar. Detalle: la impresora rechazó la conexión (¿está emparejada "
                        "con otro equipo?).")},
        {"not an address", QStringLiteral("RPP02N"), false, {},
         QStringLiteral("No se pudo conectar con la impresora Bluetooth. Revisa que la impresora esté encendida y cerca "
                        "del equipo, y vuelve a intentar. Detalle: dirección no válida: RPP02N.")},
        {"no answer to the connection", QStringLiteral("66:22:B1:0C:44:01"), false, 1500ms,
         QStringLiteral("No se pudo conectar con la impresora Bluetooth. Revisa que la impresora esté encendida y cerca "
                        "del equipo, y vuelve a intentar. Detalle: sin respuesta.")},
        // Nobody reads the stream: the bytes are never handed over.
        {"printer stops taking bytes", QStringLiteral("66:22:B1:0C:44:01"), false, {},
         QStringLiteral("No se pudo imprimir en la impresora Bluetooth. Revisa que la impresora esté encendida y cerca "
                        "del equipo, y vuelve a intentar. Detalle: la impresora Bluetooth no recibió los datos a tiempo.")},
    };
    for (const Case& c : cases) {
        // Both fields must be set before client() is called below, because options() copies them.
        refuse = c.refuse;
        hang = c.hang;
        PrinterDeadlines deadlines;
        // Shorter than the 1500 ms hang, so in that case the deadline passes while the opener
        // still sleeps.
        deadlines.connect = 500ms;
        deadlines.transfer = 3000ms;
        BluetoothPrinterService service(client(), deadlines);
        // 4 << 20 is 4 MiB, far beyond what the pair can buffer with nobody reading, so the write
        // has to stall instead of ending by luck.
        EXPECT_EQ(failureOf(service.printBytes(printer(c.address), QByteArray(4 << 20, 'x'))), c.expected) << c.name;
    }
    // The opener left waiting finishes before the fixture goes.
    QThreadPool::globalInstance()->waitForDone(5000);
}

TEST(BluetoothAddress, IsTheKernelsByteOrder) {
    const auto bytes = bluetoothAddressBytes(QStringLiteral("66:22:b1:0C:44:01"));
    ASSERT_TRUE(bytes);
    // The last group of the text becomes element 0 and the first group element 5.
    EXPECT_EQ(*bytes, (std::array<quint8, 6>{0x01, 0x44, 0x0C, 0xB1, 0x22, 0x66}));
    // Refused are an empty text, five groups, seven groups, dashes, digits that are not
    // hexadecimal and a leading blank: nothing is trimmed or repaired.
    for (const char* bad : {"", "66:22:B1:0C:44", "66:22:B1:0C:44:01:02", "66-22-B1-0C-44-01", "GG:22:B1:0C:44:01",
                            " 66:22:B1:0C:44:01"}) {
        EXPECT_FALSE(bluetoothAddressBytes(QString::fromLatin1(bad))) << bad;
    }
}

// A printer bound as a serial node (`rfcomm bind`): support/pseudo_terminal.h stands in for it.

TEST(RfcommNode, IsListedAsABluetoothPrinterAndGetsExactlyTheBytesBuilt) {
    TempRoot root;
    const QString usbDir = root.file(QStringLiteral("usb"));
    const QString devDir = root.file(QStringLiteral("dev"));
    QDir().mkpath(usbDir);
    QDir().mkpath(devDir);
    PseudoTerminal terminal;
    ASSERT_FALSE(terminal.name.isEmpty());
    // The link gives the terminal the name of a bound node. The two entries after it each fail on
    // one point: /dev/null is a character device with a wrong name, and the plain file has a right
    // name but is no device.
    ASSERT_TRUE(QFile::link(terminal.name, devDir + QStringLiteral("/rfcomm1")));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), devDir + QStringLiteral("/rfcommx")));  // not of the form
    QFile plain(devDir + QStringLiteral("/rfcomm0"));  // a plain file is no printer
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();

    auto nodes = std::make_shared<UsbRawPrinterService>(usbDir, root.file(QStringLiteral("sys")),
                                                        std::chrono::milliseconds(3000), devDir);
    struct Case {
        QString path;
        bool accepted;
    };
    // The check is on the path text, not on what exists: rfcomm12 and lp0 are accepted though
    // nothing is there. Each form counts only in its own directory, and a path through ".." is
    // refused even where it leads to the same place.
    const Case cases[] = {
        {devDir + QStringLiteral("/rfcomm0"), true},
        {devDir + QStringLiteral("/rfcomm12"), true},
        {usbDir + QStringLiteral("/lp0"), true},
        {devDir + QStringLiteral("/rfcommx"), false},
        {usbDir + QStringLiteral("/rfcomm0"), false},
        {devDir + QStringLiteral("/lp0"), false},
        {devDir + QStringLiteral("/../dev/rfcomm0"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(nodes->isDevicePath(c.path), c.accepted) << c.path.toStdString();
    EXPECT_TRUE(UsbRawPrinterService().isDevicePath(QStringLiteral("/dev/rfcomm0")));

    // Offered in the Bluetooth search, also on a machine whose adapter the kernel does not list.
    LinuxThermalPrinterClient::Options o;
    // This directory is not created, so the printer found below has to come from nodes.
    o.bluetoothClassDir = root.file(QStringLiteral("no-adapters"));
    BluetoothPrinterService service(std::make_shared<LinuxThermalPrinterClient>(o), PrinterDeadlines{}, nodes);
    const std::vector<PrinterDevice> listed = run(service.listPrinters());
    // Of the three entries just the link to the terminal is offered. The plain rfcomm0 is missing
    // here although isDevicePath accepts its path.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, QStringLiteral("Impresora Bluetooth (rfcomm1)"));
    EXPECT_EQ(listed[0].connectionType, PrinterConnectionType::bluetooth);
    EXPECT_EQ(listed[0].address, devDir + QStringLiteral("/rfcomm1"));

    // A ticket with a picture whose rows hold 0x0A and 0x0D (and whose height is 10): a terminal
    // in its default mode would put a CR before each LF.
    QImage picture(16, 10, QImage::Format_RGB32);
    picture.fill(Qt::white);
    for (int y = 0; y < picture.height(); ++y) {
        // Eight pixels make a byte, the leftmost being the highest bit and black being 1. Pixels 4
        // and 6 give 0x08 + 0x02 = 0x0A; pixels 12, 13 and 15 give 0x08 + 0x04 + 0x01 = 0x0D.
        for (int x : {4, 6, 12, 13, 15}) picture.setPixel(x, y, qRgb(0, 0, 0));
    }
    int bytesPerRow = 0;
    int rows = 0;
    const QByteArray raster = EscPosBuilder::rasterRows(picture, &bytesPerRow, &rows);
    // Without both bytes in the picture the comparison at the end would pass and prove nothing
    // about the terminal mode.
    ASSERT_TRUE(raster.contains('\n'));
    ASSERT_TRUE(raster.contains('\r'));
    EscPosBuilder builder;
    builder.textLine(QStringLiteral("Boleta 1")).rasterImage(picture).textLine(QStringLiteral("Gracias")).cut();
    const QByteArray ticket = builder.bytes();
    QByteArray received;
    // The terminal is read while the print runs, because it holds a limited amount and a writer
    // without a reader would stall.
    std::thread printerSide([&] { received = terminal.readAll(ticket.size()); });
    QString outcome = QStringLiteral("<no failure>");
    try {
        run(service.printBytes(listed[0], ticket));
    } catch (const PrinterException& e) {
        outcome = e.message();
    }
    printerSide.join();
    EXPECT_EQ(outcome, QStringLiteral("<no failure>"));
    EXPECT_EQ(received.size(), ticket.size());
    // Compared as hex text, so that a mismatch shows readable bytes.
    EXPECT_EQ(received.toHex(' ').toStdString(), ticket.toHex(' ').toStdString());

    // Its failures name a Bluetooth printer.
    const struct {
        QString address;
        QString expected;
    } failures[] = {
        {devDir + QStringLiteral("/rfcomm0"),
         QStringLiteral("No se pudo abrir la impresora Bluetooth. Revisa que la impresora esté encendida y cerca del "
                        "equipo, y vuelve a intentar. Detalle: código 19.")},
        {devDir + QStringLiteral("/rfcomm7"),
         QStringLiteral("No se pudo abrir la impresora Bluetooth. Revisa que la impresora esté encendida y cerca del "
                        "equipo, y vuelve a intentar. Detalle: código 2.")},
        {devDir + QStringLiteral("/rfcommx"),
         QStringLiteral("Ruta de dispositivo Bluetooth no válida. Vuelve a buscar la impresora.")},
    };
    // The three fail at different points: rfcomm0 is a plain file and gives code 19 (ENODEV),
    // rfcomm7 does not exist and gives code 2 (ENOENT), and rfcommx is turned down for its path.
    for (const auto& f : failures) {
        PrinterDevice device = listed[0];
        // Just the address changes; the device keeps the Bluetooth connection type it was listed
        // with, and the messages speak of a Bluetooth printer although the node service handles
        // USB as well.
        device.address = f.address;
        QString message = QStringLiteral("<no failure>");
        try {
            run(service.printBytes(device, ticket));
        } catch (const PrinterException& e) {
            message = e.message();
        }
        EXPECT_EQ(message, f.expected) << f.address.toStdString();
    }
}

// A printer bound as /dev/rfcommN needs nothing of BlueZ to print: it is offered by every search,
// whether BlueZ answers, is not running, has no bus, or says the adapter is off. A search that
// fails still says why; the node comes with it.
TEST_F(BluetoothPrinters, ABoundNodeIsOfferedWhateverBluezAnswers) {
    const QString devDir = root.file(QStringLiteral("dev"));
    QDir().mkpath(devDir);
    PseudoTerminal terminal;
    ASSERT_FALSE(terminal.name.isEmpty());
    ASSERT_TRUE(QFile::link(terminal.name, devDir + QStringLiteral("/rfcomm0")));
    auto nodes = std::make_shared<UsbRawPrinterService>(root.file(QStringLiteral("usb")), root.file(QStringLiteral("sys")),
                                                        std::chrono::milliseconds(3000), devDir);
    struct Case {
        const char* name;
        bool bluezRunning;
        bool bus;
        bool powered;
        QString failure;  // empty: the search succeeds
    };
    const QString step = QStringLiteral("Revisa que el Bluetooth esté activado y vuelve a buscar; si sigue igual, "
                                        "reinicia el equipo.");
    const Case cases[] = {
        {"BlueZ answers", true, true, true, {}},
        {"BlueZ not running", false, true, true,
         QStringLiteral("No se pudo consultar el Bluetooth del equipo. ") + step +
             QStringLiteral(" Detalle: el servicio Bluetooth del sistema no está en ejecución.")},
        {"no system bus", true, false, true,
         QStringLiteral("No se pudo consultar el Bluetooth del equipo. ") + step +
             QStringLiteral(" Detalle: no hay bus del sistema (D-Bus).")},
        {"adapter off", true, true, false,
         QStringLiteral("El Bluetooth está desactivado. Actívalo en el equipo y vuelve a buscar.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bluez.tree.clear();
        bluez.addAdapter(QStringLiteral("hci0"), c.powered);
        bluez.addDevice(QStringLiteral("66:22:B1:0C:44:01"), QStringLiteral("RPP02N"), {}, true, {kSpp});
        // The name is claimed or given up anew in each round, so a case does not inherit the state
        // of the one before it.
        if (c.bluezRunning) {
            bluezBus->registerService(QStringLiteral("org.bluez"));
        } else {
            bluezBus->unregisterService(QStringLiteral("org.bluez"));
        }
        LinuxThermalPrinterClient::Options o = options();
        if (!c.bus) {
            const QString nowhere = QStringLiteral("unix:path=") + root.file(QStringLiteral("no-bus"));
            o.bus = [nowhere] { return QDBusConnection::connectToBus(nowhere, QStringLiteral("no-bus")); };
        }
        BluetoothPrinterService service(std::make_shared<LinuxThermalPrinterClient>(o), PrinterDeadlines{}, nodes);
        std::vector<PrinterDevice> offered;
        QString failure;
        try {
            offered = run(service.listPrinters());
        } catch (const PrinterSearchException& e) {
            // A failed search carries two results: the message to show and the printers that can
            // be used all the same. A caller that reads just the message loses the bound node.
            failure = e.message();
            offered = e.usable();
        }
        EXPECT_EQ(failure, c.failure);
        QStringList addresses;
        for (const PrinterDevice& d : offered) addresses << d.address;
        const QString node = devDir + QStringLiteral("/rfcomm0");
        // On success the devices from BlueZ come before the nodes; on failure the node alone
        // remains.
        const QStringList expected =
            c.failure.isEmpty() ? QStringList{QStringLiteral("66:22:B1:0C:44:01"), node} : QStringList{node};
        EXPECT_EQ(addresses, expected);
        // Both names are dropped so that the next round connects afresh instead of getting a
        // connection of this round back.
        QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));
        QDBusConnection::disconnectFromBus(QStringLiteral("bluez-client"));
    }
}

// A TCP connection to a listener that never reads, its send queue full and lingering on close,
// stands in for an RFCOMM link to a printer gone out of range: its close waits for the linger.
class LingeringPeer {
public:
    LingeringPeer() {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set on the listener before it listens, because connections take their receive buffer
        // size from it. A small one lets the sender's queue fill after few bytes.
        const int small = 4096;
        ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_listener, 8);
        // The port was left at 0, so the kernel picks a free one in bind; reading the address back
        // tells open() where to connect.
        socklen_t len = sizeof addr;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len);
        m_address = addr;
    }
    ~LingeringPeer() { ::close(m_listener); }
    int open(std::chrono::seconds linger) const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        // This succeeds although nobody calls accept: the kernel completes connections into the
        // listen queue by itself. The socket becomes non-blocking only afterwards, since a
        // non-blocking connect could return before it is done and would count as failed here.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&m_address), sizeof m_address) != 0) {
            ::close(fd);
            return -1;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        const QByteArray chunk(4096, 'x');
        // Writes until the queue is full, when the non-blocking write returns -1. The unsent bytes
        // are what the close later waits for; with an empty queue the linger would have no effect.
        while (::write(fd, chunk.constData(), static_cast<size_t>(chunk.size())) > 0) {
        }
        // The 1 switches lingering on, and the close may then block for up to the given seconds.
        // The type is written ::linger because the parameter hides that name.
        const ::linger wait{1, static_cast<int>(linger.count())};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &wait, sizeof wait);
        return fd;
    }

private:
    int m_listener = -1;
    sockaddr_in m_address{};
};

// The longest time the UI thread's event loop went without running a timer.
class UiStallWatch : public QObject {
public:
    UiStallWatch() {
        // While the event loop runs, a tick comes about every 10 ms; a thread blocked for 3 s
        // shows as one gap of about 3000.
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
        // The clock must run before the first tick, which measures from here.
        m_clock.start();
        m_timer.start();
    }
    void tick() {
        // restart() returns the time since the last tick and begins the next gap, so no stretch is
        // counted twice.
        m_longest = std::max(m_longest, m_clock.restart());
    }
    // Ticks once more by hand, so that a stall lasting right up to this call counts even though
    // the timer had no chance to fire.
    std::chrono::milliseconds longest() {
        tick();
        return std::chrono::milliseconds(m_longest);
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

// A stream that no print took is closed without holding the UI thread: when a new connection to
// the printer replaces it, and when the client goes.
TEST_F(BluetoothPrinters, ClosingAStreamNeverHoldsTheUiThread) {
    // Declared before the client, because openStream keeps a reference to it.
    LingeringPeer peer;
    LinuxThermalPrinterClient::Options o = options();
    o.openStream = [&peer](const QString&, std::chrono::milliseconds, int* error) {
        // A linger of 3 s against the limit of 1000 ms below: a close on the UI thread would stand
        // out clearly.
        const int fd = peer.open(std::chrono::seconds(3));
        if (fd < 0) *error = errno;
        return fd;
    };
    auto client = std::make_shared<LinuxThermalPrinterClient>(o);
    ThermalPrinterRecord record;
    record.kind = ThermalPrinterKind::bluetooth;
    record.bluetoothAddress = QStringLiteral("66:22:B1:0C:44:01");
    // Leaves an open stream that no print uses. The watch starts after this, so making the first
    // connection is not measured.
    ASSERT_TRUE(run(client->connect(record)));

    UiStallWatch watch;
    // Replaces the stream from the first connect, whose close would wait out the linger.
    ASSERT_TRUE(run(client->connect(record)));
    QElapsedTimer gone;
    gone.start();
    // Drops the test's own reference, so the client goes with its second stream still open. The
    // event loop does not run meanwhile, hence the separate clock around this call.
    client.reset();
    const qint64 destroying = gone.elapsed();
    EXPECT_LT(watch.longest(), std::chrono::milliseconds(1000));
    EXPECT_LT(destroying, 1000);
    // Closes handed to the pool may still be waiting out their 3 s; they are given time to end
    // before the peer goes and the next test begins.
    QThreadPool::globalInstance()->waitForDone(10000);
}

}  // namespace bluetooth_printer_test

#include "bluetooth_printer_test_nounity.moc"
