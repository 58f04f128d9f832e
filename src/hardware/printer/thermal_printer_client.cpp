/*
 * Lists the paired Bluetooth printers BlueZ knows and sends print data to them over RFCOMM
 * sockets. Queries go through readTree, which fetches BlueZ's whole object tree for isBluetoothOn
 * and listPrinters to filter. For printing, connect opens a socket on a worker thread and parks
 * its descriptor in m_streams under the trimmed, upper-case address; printBytes takes it out, or
 * connects first when there is none, then writes and closes it on a worker. A stream therefore
 * serves a single print. Workers receive copies of what they need and never touch the object,
 * which may be destroyed while a coroutine waits.
 */
#include "hardware/printer/thermal_printer_client.h"

#include "core/async/signal_wait.h"
#include "core/diagnostics/app_logger.h"
#include "hardware/printer/fd_write.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace palvenor {

namespace {

const QString kPrinterTag = QStringLiteral("printer");
const QString kAdapterInterface = QStringLiteral("org.bluez.Adapter1");
const QString kDeviceInterface = QStringLiteral("org.bluez.Device1");
// The serial port profile's service class.
const QString kSerialPortUuid = QStringLiteral("00001101-0000-1000-8000-00805f9b34fb");

// The kernel's Bluetooth socket interface: our own few definitions of what the socket calls
// below need (family, protocol and the RFCOMM address), written from the kernel's ABI.
constexpr int kAfBluetooth = 31;
constexpr int kBtProtoRfcomm = 3;
constexpr quint8 kPrinterChannel = 1;
// Passed to connect() as raw memory, so the order and sizes of the fields must stay as the kernel
// expects: 2 + 6 + 1 bytes, and one of tail padding, make 10.
struct RfcommSocketAddress {
    sa_family_t family;
    // Least significant byte first, as bluetoothAddressBytes returns it.
    quint8 address[6];
    quint8 channel;
};

// QtDBus can't unpack the reply in readTree into BluezObjects until both map types are registered,
// the inner one included because it is the outer one's value. The static initialiser runs once,
// however many clients are constructed.
void registerBluezTypes() {
    static const bool done = [] {
        qDBusRegisterMetaType<BluezInterfaces>();
        qDBusRegisterMetaType<BluezObjects>();
        return true;
    }();
    (void)done;
}

// A list property, whether it arrived as a list or still marshalled.
QStringList stringListOf(const QVariant& value) {
    // canConvert alone is not enough: the exact type check keeps the streaming branch for values
    // that really are marshalled arguments.
    if (value.canConvert<QDBusArgument>() && value.userType() == qMetaTypeId<QDBusArgument>()) {
        QStringList out;
        value.value<QDBusArgument>() >> out;
        return out;
    }
    // A missing property arrives here as an invalid QVariant and gives an empty list, so the
    // device counts as offering no services.
    return value.toStringList();
}

// What a person can act on for the usual failures of a Bluetooth link; the system's text otherwise.
QString bluetoothErrorText(int error) {
    // Serves both the connection errors from connect and the write errors from printBytes, so a
    // text must make sense in either case.
    switch (error) {
    case ECONNREFUSED:
        return QStringLiteral("la impresora rechazó la conexión (¿está emparejada con otro equipo?)");
    case EHOSTDOWN:
        return QStringLiteral("la impresora no responde (apagada o fuera de alcance)");
    case ETIMEDOUT:
        return QStringLiteral("la impresora no respondió a tiempo");
    // These are told as a problem of this machine's adapter, unlike EHOSTDOWN above, which is told
    // as a problem of the printer.
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENODEV:
        return QStringLiteral("el equipo no tiene un adaptador Bluetooth disponible");
    case EACCES:
    case EPERM:
        return QStringLiteral("el sistema no permite usar el Bluetooth");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

// What a person can act on, from BlueZ's or the bus's error, in words that name no program; the
// log keeps the error itself.
QString bluezFailureReason(const QDBusError& error) {
    // QDBusError has no enum value for NameHasNoOwner, so that error has to be recognised by its
    // name.
    if (error.type() == QDBusError::ServiceUnknown ||
        error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
        return QStringLiteral("el servicio Bluetooth del sistema no está en ejecución");
    switch (error.type()) {
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        return QStringLiteral("el servicio Bluetooth del sistema no respondió");
    case QDBusError::AccessDenied:
        return QStringLiteral("el sistema no permite consultar el Bluetooth");
    case QDBusError::Disconnected:
        return QStringLiteral("se perdió la conexión con el bus del sistema");
    default:
        break;
    }
    // The message is preferred and the error's name stands in for it; with neither, the text is
    // the same as for no reply.
    const QString text = error.message().isEmpty() ? error.name() : error.message();
    return text.isEmpty() ? QStringLiteral("el servicio Bluetooth del sistema no respondió")
                          : QStringLiteral("el servicio Bluetooth del sistema respondió con un error: ") + text;
}

// A stream no print took: nothing queued on it is owed to a printer, so it closes without
// lingering, and off the calling thread all the same (a close can wait on the link).
void releaseUnusedStream(int fd) {
    // Undoes the {1, 5} linger set by openRfcommStream, with which a close could wait up to 5
    // seconds for data nobody needs.
    const linger off{0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    // The descriptor belongs to the worker from here. Callers must forget the number, since the
    // system can hand it out again once it is closed.
    QThreadPool::globalInstance()->start([fd] { ::close(fd); });
}

}  // namespace

bool anyBluezAdapterPowered(const BluezObjects& objects) {
    for (const BluezInterfaces& interfaces : objects) {
        const auto adapter = interfaces.constFind(kAdapterInterface);
        // An adapter without the property yields an invalid QVariant, which reads as false.
        if (adapter != interfaces.cend() && adapter->value(QStringLiteral("Powered")).toBool()) return true;
    }
    return false;
}

// A device has to pass four tests in turn: it has the device interface, is paired, offers the
// serial port service and has a well-formed address. Failing one skips it silently.
std::vector<ThermalPrinterInfo> pairedSerialPrinters(const BluezObjects& objects) {
    std::vector<ThermalPrinterInfo> out;
    for (const BluezInterfaces& interfaces : objects) {
        const auto device = interfaces.constFind(kDeviceInterface);
        if (device == interfaces.cend()) continue;
        if (!device->value(QStringLiteral("Paired")).toBool()) continue;
        const QStringList uuids = stringListOf(device->value(QStringLiteral("UUIDs")));
        if (!std::any_of(uuids.begin(), uuids.end(),
                         [](const QString& u) { return u.compare(kSerialPortUuid, Qt::CaseInsensitive) == 0; })) {
            continue;
        }
        // Upper case and trimmed is also the form connect and printBytes use as the key of
        // m_streams.
        const QString address = device->value(QStringLiteral("Address")).toString().trimmed().toUpper();
        if (!bluetoothAddressBytes(address)) continue;
        QString name = device->value(QStringLiteral("Alias")).toString().trimmed();
        if (name.isEmpty()) name = device->value(QStringLiteral("Name")).toString().trimmed();
        out.push_back(ThermalPrinterInfo{name, address, QString()});
    }
    // Devices with equal names keep the order of the map, which is sorted by object path, so the
    // list does not shuffle between calls.
    std::stable_sort(out.begin(), out.end(), [](const ThermalPrinterInfo& a, const ThermalPrinterInfo& b) {
        return a.name.localeAwareCompare(b.name) < 0;
    });
    return out;
}

std::optional<std::array<quint8, 6>> bluetoothAddressBytes(const QString& address) {
    // The shape check comes first because the loop below indexes six parts and ignores parse
    // failures.
    static const QRegularExpression shape(QStringLiteral("^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}$"));
    if (!shape.match(address).hasMatch()) return std::nullopt;
    const QStringList parts = address.split(QLatin1Char(':'));
    std::array<quint8, 6> bytes{};
    // Fills from the end: for "AA:BB:CC:DD:EE:FF", AA goes to bytes[5] and FF to bytes[0].
    for (int i = 0; i < 6; ++i) bytes[static_cast<size_t>(5 - i)] = static_cast<quint8>(parts[i].toUInt(nullptr, 16));
    return bytes;
}

// Starts a non-blocking connect and waits for it with poll, so that `limit` bounds the wait
// instead of the kernel's own timeout. `error` is written only on failure.
int openRfcommStream(const QString& address, std::chrono::milliseconds limit, int* error) {
    const auto bytes = bluetoothAddressBytes(address);
    if (!bytes) {
        *error = EINVAL;
        return -1;
    }
    // Non-blocking mode outlives the connection, so whoever writes to the descriptor must cope
    // with EAGAIN.
    const int fd = ::socket(kAfBluetooth, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, kBtProtoRfcomm);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    RfcommSocketAddress target{};
    target.family = kAfBluetooth;
    std::copy(bytes->begin(), bytes->end(), target.address);
    target.channel = kPrinterChannel;
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(limit.count()));
        // poll returning 0 means the limit ran out and sets no errno, so ETIMEDOUT is supplied
        // here; a negative result has its own errno.
        int soError = ready == 0 ? ETIMEDOUT : ready < 0 ? errno : 0;
        // A socket also becomes ready when its connection fails, so readiness proves nothing until
        // SO_ERROR has been read.
        if (ready > 0) {
            socklen_t len = sizeof soError;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
        }
        rc = soError == 0 ? 0 : -1;
        // Puts the delayed result where an immediate failure would have left it, so the block
        // below handles both.
        errno = soError;
    }
    // errno is saved before close(), which may overwrite it.
    if (rc != 0) {
        *error = errno;
        ::close(fd);
        return -1;
    }
    // Closing waits (a while) for the printer to take what is still queued.
    const linger wait{1, 5};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &wait, sizeof wait);
    return fd;
}

LinuxThermalPrinterClient::LinuxThermalPrinterClient() : LinuxThermalPrinterClient(Options{}) {}

// Fills in the bus and the opener when they are empty, so the other methods call them without
// checking.
LinuxThermalPrinterClient::LinuxThermalPrinterClient(Options options) : m_options(std::move(options)) {
    if (!m_options.bus) m_options.bus = [] { return QDBusConnection::systemBus(); };
    if (!m_options.openStream) m_options.openStream = openRfcommStream;
    registerBluezTypes();
}

// Closes the streams no print has taken. m_alive goes with the object, and connect, holding just a
// weak_ptr to it, learns that way that the client is gone.
LinuxThermalPrinterClient::~LinuxThermalPrinterClient() {
    *m_alive = false;
    for (const auto& [address, fd] : m_streams) releaseUnusedStream(fd);
}

void LinuxThermalPrinterClient::dropStream(const QString& address) {
    const auto it = m_streams.find(address);
    if (it == m_streams.end()) return;
    releaseUnusedStream(it->second);
    m_streams.erase(it);
}

// Looks at the kernel's entries, such as hci0, and needs neither the bus nor BlueZ. A missing
// directory gives an empty list and so false.
bool LinuxThermalPrinterClient::hasBluetoothAdapter() {
    return !QDir(m_options.bluetoothClassDir)
                .entryList({QStringLiteral("hci*")}, QDir::AllEntries | QDir::System)
                .isEmpty();
}

// Throws when the bus is missing or the call fails, with text fit for the user; the raw error goes
// to the log. The exception surfaces where the caller awaits the task.
QCoro::Task<BluezObjects> LinuxThermalPrinterClient::readTree() {
    const QDBusConnection bus = m_options.bus();
    if (!bus.isConnected()) {
        const QDBusError error = bus.lastError();
        AppLogger::warn(kPrinterTag, QStringLiteral("Bluetooth: sin bus del sistema: ") +
                                         (error.isValid() ? error.name() + QLatin1Char(' ') + error.message()
                                                          : QStringLiteral("no hay conexión")));
        throw std::runtime_error("no hay bus del sistema (D-Bus)");
    }
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.bluez"), QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.ObjectManager"),
        QStringLiteral("GetManagedObjects"));
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(call, static_cast<int>(m_options.busLimit.count())));
    // A reply that is already in needs no wait for the signal.
    if (!watcher->isFinished()) {
        auto finished = awaitSignal(watcher.get(), &QDBusPendingCallWatcher::finished);
        co_await finished;
    }
    // A reply whose signature does not match BluezObjects also counts as an error here.
    const QDBusPendingReply<BluezObjects> reply = *watcher;
    if (reply.isError()) {
        AppLogger::warn(kPrinterTag, QStringLiteral("Bluetooth: BlueZ no respondió: ") + reply.error().name() +
                                         QStringLiteral(" ") + reply.error().message());
        throw std::runtime_error(bluezFailureReason(reply.error()).toStdString());
    }
    BluezObjects objects = reply.value();
    co_return objects;
}

// A failed query is an exception, not false, so callers can tell "off" from "unknown".
QCoro::Task<bool> LinuxThermalPrinterClient::isBluetoothOn() {
    auto tree = readTree();
    const BluezObjects objects = co_await tree;
    co_return anyBluezAdapterPowered(objects);
}

QCoro::Task<void> LinuxThermalPrinterClient::requestBluetoothPermissions() {
    // BlueZ lets the signed-in user use paired devices; an RFCOMM socket needs no capability.
    co_return;
}

QCoro::Task<std::vector<ThermalPrinterInfo>> LinuxThermalPrinterClient::listPrinters(ThermalPrinterKind kind) {
    if (kind != ThermalPrinterKind::bluetooth) co_return std::vector<ThermalPrinterInfo>{};
    auto tree = readTree();
    const BluezObjects objects = co_await tree;
    co_return pairedSerialPrinters(objects);
}

// Ordinary failures answer false and leave their reason in m_lastConnectFailure. It is cleared at
// the start, so no reason from an earlier attempt survives a success.
QCoro::Task<bool> LinuxThermalPrinterClient::connect(ThermalPrinterRecord record) {
    const QString address = record.bluetoothAddress.trimmed().toUpper();
    m_lastConnectFailure.clear();
    if (!bluetoothAddressBytes(address)) {
        m_lastConnectFailure = QStringLiteral("dirección no válida: ") + record.bluetoothAddress;
        AppLogger::warn(kPrinterTag, QStringLiteral("Bluetooth: ") + m_lastConnectFailure);
        co_return false;
    }
    const std::weak_ptr<bool> alive = m_alive;
    // The opener, address and limit are copied because the worker may still be running after the
    // client is destroyed.
    const BluetoothStreamOpener opener = m_options.openStream;
    const std::chrono::milliseconds limit = m_options.connectLimit;
    QFuture<std::pair<int, int>> opening = QtConcurrent::run([opener, address, limit]() -> std::pair<int, int> {
        int error = 0;
        const int fd = opener(address, limit, &error);
        return {fd, error};
    });
    const std::pair<int, int> opened = co_await opening;
    // From the await on, no member may be touched until this check passes. A stream that opened
    // too late is closed here, or its descriptor would leak.
    if (alive.expired()) {
        if (opened.first >= 0) releaseUnusedStream(opened.first);
        co_return false;
    }
    if (opened.first < 0) {
        m_lastConnectFailure = bluetoothErrorText(opened.second);
        AppLogger::warn(kPrinterTag, QStringLiteral("Bluetooth: no se pudo conectar con ") + address +
                                         QStringLiteral(": ") + m_lastConnectFailure);
        co_return false;
    }
    // An earlier connect to the same address may have left an unused stream; overwriting its entry
    // without this would leak it.
    dropStream(address);
    m_streams[address] = opened.first;
    co_return true;
}

// Reports failures by throwing, unlike connect. Note that a record's kind defaults to usb, so a
// Bluetooth caller has to set it.
QCoro::Task<void> LinuxThermalPrinterClient::printBytes(ThermalPrinterRecord record, QByteArray bytes) {
    if (record.kind != ThermalPrinterKind::bluetooth)
        throw std::runtime_error("este equipo no imprime USB por el servicio de impresoras térmicas");
    const QString address = record.bluetoothAddress.trimmed().toUpper();
    int fd = -1;
    if (const auto it = m_streams.find(address); it != m_streams.end()) {
        fd = it->second;
        // Leaves the map before the send starts, so that neither dropStream nor the destructor can
        // close a descriptor the worker is using.
        m_streams.erase(it);
    } else {
        auto connecting = connect(record);
        // False also covers the client having been destroyed meanwhile, so throwing here keeps the
        // lines below from touching m_streams then.
        if (!co_await connecting) throw std::runtime_error("no se pudo conectar con la impresora Bluetooth");
        fd = m_streams.at(address);
        m_streams.erase(address);
    }
    const std::chrono::milliseconds limit = m_options.transferLimit;
    // The stream is the print's own from here: it is closed whatever happens, on the worker, where
    // its linger may wait for the printer to take what is queued.
    QFuture<int> sending = QtConcurrent::run([fd, bytes, limit] {
        // The deadline is computed on the worker, so time spent queued in the thread pool does not
        // count against the limit.
        const int code = writeAllWithin(fd, bytes, std::chrono::steady_clock::now() + limit);
        ::close(fd);
        return code;
    });
    // Only locals are used after this await, so the client may be gone by the time the send ends.
    const int code = co_await sending;
    if (code == 0) co_return;
    AppLogger::warn(kPrinterTag, QStringLiteral("Bluetooth: falló el envío a ") + address + QStringLiteral(": ") +
                                     bluetoothErrorText(code));
    if (code == ETIMEDOUT) throw std::runtime_error("la impresora Bluetooth no recibió los datos a tiempo");
    throw std::runtime_error(("falló el envío a la impresora Bluetooth: " + bluetoothErrorText(code)).toStdString());
}

}  // namespace palvenor
