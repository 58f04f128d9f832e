/*
 * Carries finished ticket bytes to a printer over TCP, through a device node or through the
 * thermal printer client, and lists the USB and Bluetooth printers found. PrinterDispatch chooses
 * the service by connection type; the USB and Bluetooth services pass addresses that start with a
 * slash to UsbRawPrinterService, which writes to the node on a worker thread. Connecting and
 * sending run against deadlines, kept by socketEvent for sockets, by within for client tasks and
 * by writeAllWithin for nodes. Printing failures are turned into PrinterException with what
 * happened, a next step and, where known, a cause.
 */
#include "hardware/printer/printer_transports.h"

#include "core/async/signal_wait.h"
#include "core/async/tasks.h"
#include "core/diagnostics/app_logger.h"
#include "hardware/printer/esc_pos_builder.h"
#include "hardware/printer/fd_write.h"
#include "hardware/printer/printer_exception.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcoroabstractsocket.h>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <optional>

namespace palvenor {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The cause given when a wait ran out and nothing more precise is known.
const QString kSinRespuesta = QStringLiteral("sin respuesta");
const QString kTransportLogTag = QStringLiteral("printer");

// Outcome of a task raced against a deadline; the task keeps running after a time-out, and its
// late result is dropped.
struct RaceState {
    // Set when the task ends, by answer or by failure; within reads it to tell a finish from a
    // time-out.
    bool done = false;
    bool value = false;
    std::exception_ptr error;
    // Serves both as the deadline and as the finish signal: runInto restarts it with zero, so
    // within has a single signal to wait for.
    QTimer timer;
};

// Takes the task and the state by value, so both live in this coroutine's frame and outlast
// within() when that gives up first. Failures are stored because a detached coroutine has no
// caller to throw to.
QCoro::Task<void> runInto(QCoro::Task<bool> task, std::shared_ptr<RaceState> state) {
    try {
        state->value = co_await task;
    } catch (...) {
        state->error = std::current_exception();
    }
    // Has to be set before the timer can fire, or within would take the finish for a time-out.
    state->done = true;
    state->timer.start(0);
}

// Gives a void task an answer so that within can race it. The value is always true; a failure
// travels as an exception.
QCoro::Task<bool> asBool(QCoro::Task<void> task) {
    co_await task;
    co_return true;
}

// The task's answer, or none when the deadline passed first; its failure is rethrown.
QCoro::Task<std::optional<bool>> within(QCoro::Task<bool> task, milliseconds limit) {
    auto state = std::make_shared<RaceState>();
    state->timer.setSingleShot(true);
    // Started before the task, so that the restart in runInto comes later and wins. With a limit
    // of 5 s and a task that ends after 2 s, the timer is restarted at zero and the wait ends at
    // once.
    state->timer.start(limit);
    startDetached(runInto(std::move(task), state));
    // A task that finished without suspending has set the flag already, and there is nothing to
    // wait for.
    if (!state->done) {
        auto wait = awaitSignal(&state->timer, &QTimer::timeout);
        co_await wait;
    }
    // Decided by the flag and not by which start of the timer fired, so a task that ends just as
    // the time runs out still counts as finished.
    if (!state->done) co_return std::nullopt;
    if (state->error) std::rethrow_exception(state->error);
    co_return state->value;
}

struct LaterDeleter {
    // Deletion goes through the event loop, so the socket is not destroyed beneath one of its own
    // signals that is still being delivered.
    void operator()(QObject* o) const { o->deleteLater(); }
};

// Next steps by the way the printer is reached.
QString networkStep() {
    return QStringLiteral("Revisa que la impresora esté encendida y conectada a la red, y vuelve a intentar.");
}
QString usbStep() {
    return QStringLiteral("Revisa que la impresora esté encendida y conectada al equipo, y vuelve a intentar.");
}
QString bluetoothStep() {
    return QStringLiteral("Revisa que la impresora esté encendida y cerca del equipo, y vuelve a intentar.");
}

// Used for a failed connection and also for a link lost or stalled while sending. An empty reason
// is shown as "sin respuesta".
PrinterException unreachable(const QString& host, int port, const QString& reason) {
    return PrinterException(QStringLiteral("No se pudo conectar con la impresora en %1:%2.").arg(host).arg(port),
                            networkStep(), reason.isEmpty() ? kSinRespuesta : reason);
}

QString socketReason(const QTcpSocket& socket) {
    const auto error = socket.error();
    // UnknownSocketError is also the value of a socket on which no error has occurred, so its text
    // would tell the user nothing.
    if (error == QAbstractSocket::SocketTimeoutError || error == QAbstractSocket::UnknownSocketError) return {};
    return socket.errorString();
}

// Resumes on the socket's next event of interest (connected, bytes written, error, state
// change) or when the time is up; the caller looks at the socket to see which.
QCoro::Task<void> socketEvent(QTcpSocket* socket, milliseconds limit) {
    QTimer wake;
    wake.setSingleShot(true);
    // The signals start a zero timer instead of resuming the coroutine directly, so the caller
    // goes on from the event loop and may abort the socket, and several signals in a row cause one
    // wake-up. The timer is also the context of the connections, which end when it is destroyed.
    auto now = [&wake] { wake.start(0); };
    QObject::connect(socket, &QAbstractSocket::connected, &wake, now);
    QObject::connect(socket, &QAbstractSocket::bytesWritten, &wake, now);
    QObject::connect(socket, &QAbstractSocket::errorOccurred, &wake, now);
    QObject::connect(socket, &QAbstractSocket::stateChanged, &wake, now);
    // Replaces no earlier event: the callers test the socket just before each wait, without
    // suspending in between, so a change cannot slip past unseen.
    wake.start(limit);
    co_await awaitSignal(&wake, &QTimer::timeout);
}

// Never negative, and parts of a millisecond are dropped, so the callers treat zero as time being
// up.
milliseconds left(Clock::time_point deadline) {
    return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
}

}  // namespace

// ---- network ---------------------------------------------------------------------------------

QCoro::Task<void> NetworkPrinterService::send(QString host, int port, QByteArray bytes, bool connectOnly) {
    // The socket has no parent; this coroutine owns it and releases it on each way out, by return
    // or by exception.
    std::unique_ptr<QTcpSocket, LaterDeleter> socket(new QTcpSocket);
    try {
        socket->connectToHost(host, static_cast<quint16>(port));
        const auto connectBy = Clock::now() + m_deadlines.connect;
        // A wake-up may be a mere step, such as the host lookup giving way to connecting, so the
        // state is read again and the wait resumes with the time that is left.
        while (socket->state() != QAbstractSocket::ConnectedState) {
            const milliseconds remaining = left(connectBy);
            if (socket->state() == QAbstractSocket::UnconnectedState || remaining.count() == 0) {
                // Read before abort, which itself puts the socket in the unconnected state and
                // would make a time-out look like a refused connection. On a time-out the reason
                // stays empty.
                const QString reason = socket->state() == QAbstractSocket::UnconnectedState ? socketReason(*socket)
                                                                                            : QString();
                socket->abort();
                throw unreachable(host, port, reason);
            }
            auto waiting = socketEvent(socket.get(), remaining);
            co_await waiting;
        }
        // A connection test ends here; nothing was queued, so abort loses nothing.
        if (connectOnly) {
            socket->abort();
            co_return;
        }
        // One deadline for the whole ticket, counted from the established connection; progress
        // does not extend it.
        const auto deadline = Clock::now() + m_deadlines.transfer;
        // Queues the bytes in the socket's buffer; they leave while the loop below waits. An empty
        // buffer means the system took them, not that the printer has printed them.
        socket->write(bytes);
        while (socket->bytesToWrite() > 0) {
            // The link went down with bytes still queued, so the ticket is incomplete and is
            // reported as a failure.
            if (socket->state() != QAbstractSocket::ConnectedState) {
                const QString reason = socketReason(*socket);
                socket->abort();
                throw unreachable(host, port, reason);
            }
            const milliseconds remaining = left(deadline);
            if (remaining.count() == 0) {
                socket->abort();
                throw unreachable(host, port, {});
            }
            auto writing = socketEvent(socket.get(), remaining);
            co_await writing;
        }
        socket->disconnectFromHost();
        // The close can complete at once, in which case there is no disconnection left to wait
        // for.
        if (socket->state() != QAbstractSocket::UnconnectedState) {
            // A printer that never completes the close does not fail the print.
            auto closing = qCoro(*socket).waitForDisconnected(m_deadlines.close);
            co_await closing;
        }
        // Forces the end of a close that is still pending after the wait.
        socket->abort();
    } catch (const PrinterException&) {
        // These already carry their own message; the handler below would replace it with the
        // general one that has no cause.
        throw;
    } catch (...) {
        socket->abort();
        throw PrinterException(connectOnly ? QStringLiteral("No se pudo conectar con la impresora.")
                                           : QStringLiteral("No se pudo imprimir."),
                               networkStep(), {});
    }
}

QCoro::Task<void> NetworkPrinterService::printBytes(PrinterDevice device, QByteArray bytes) {
    auto task = send(device.address, device.port, std::move(bytes), false);
    co_await task;
}

QCoro::Task<void> NetworkPrinterService::testConnection(QString host, int port) {
    // Same path as printing, but it stops once connected, so the empty byte array is not used.
    auto task = send(std::move(host), port, {}, true);
    co_await task;
}

QCoro::Task<void> NetworkPrinterService::printTest(PrinterDevice device) {
    auto task = printBytes(std::move(device), EscPos::testTicket());
    co_await task;
}

// ---- raw USB ---------------------------------------------------------------------------------

UsbRawPrinterService::UsbRawPrinterService(QString deviceDir, QString sysClassDir, milliseconds deadline,
                                           QString rfcommDir)
    : m_deviceDir(QDir::cleanPath(deviceDir)),
      m_rfcommDir(QDir::cleanPath(rfcommDir)),
      m_sysClassDir(std::move(sysClassDir)),
      m_deadline(deadline) {}

// The address must equal the folder, one slash and the file name. With the folder /dev,
// "/dev/rfcomm0" passes, "/dev/../dev/rfcomm0" fails because the rebuilt path differs, and
// "rfcomm1234" has too many digits. The constructor cleaned the folder paths, so a trailing slash
// there does no harm.
bool UsbRawPrinterService::isRfcommPath(const QString& address) const {
    static const QRegularExpression rfcommNode(QStringLiteral("^rfcomm[0-9]{1,3}$"));
    const QString name = QFileInfo(address).fileName();
    return address == m_rfcommDir + QLatin1Char('/') + name && rfcommNode.match(name).hasMatch();
}

// Accepts both kinds of node, lp and rfcomm, each in its own folder.
bool UsbRawPrinterService::isDevicePath(const QString& address) const {
    static const QRegularExpression lpNode(QStringLiteral("^lp[0-9]{1,3}$"));
    const QString name = QFileInfo(address).fileName();
    if (address == m_deviceDir + QLatin1Char('/') + name && lpNode.match(name).hasMatch()) return true;
    return isRfcommPath(address);
}

namespace {

bool isCharacterDevice(const QString& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a character device counts; a path that cannot be
    // examined does not.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

QString readSysText(const QString& path) {
    QFile file(path);
    // An unreadable file gives an empty text, for which listPrinters puts a general name.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.read(256)).trimmed();
}

// A terminal's output processing would change the stream (a CR before every LF, inside pictures
// and position commands too) and its modem lines could hold writes back: raw mode, local line.
// The mode is read back, since tcsetattr succeeds when any part of it took.
int makeRaw(int fd) {
    // A node that is not a terminal has no such processing, so it is left alone and counts as a
    // success.
    if (!::isatty(fd)) return 0;
    termios mode{};
    if (::tcgetattr(fd, &mode) != 0) return errno;
    ::cfmakeraw(&mode);
    // CLOCAL makes the terminal ignore the modem control lines.
    mode.c_cflag |= CLOCAL;
    // With IXON set, a stop byte coming from the printer would suspend output; IXOFF is the
    // opposite direction.
    mode.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    if (::tcsetattr(fd, TCSANOW, &mode) != 0) return errno;
    termios now{};
    if (::tcgetattr(fd, &now) != 0) return errno;
    // Either flag still set means that the driver did not accept raw mode, and the bytes could be
    // altered on the way.
    if ((now.c_oflag & OPOST) != 0 || (now.c_lflag & ICANON) != 0) return EIO;
    return 0;
}

// Why a node took no ticket: what happened and its cause.
struct NodeFailure {
    QString what;
    QString cause;
};

// None on success; `printer` names it ("USB", "Bluetooth").
std::optional<NodeFailure> writeToNode(const QString& path, const QByteArray& bytes, milliseconds limit,
                                       const QString& printer) {
    // Counted from before the open, so the time spent preparing the node comes off the time for
    // writing.
    const auto deadline = Clock::now() + limit;
    const auto cannotOpen = [&printer](int code) {
        return NodeFailure{QStringLiteral("No se pudo abrir la impresora %1.").arg(printer),
                           QStringLiteral("código %1").arg(code)};
    };
    // O_NONBLOCK makes a full device answer EAGAIN, which writeAllWithin needs to keep its
    // deadline. O_NOCTTY stops a terminal node from becoming the process's controlling terminal,
    // and O_CLOEXEC keeps the descriptor out of child programs.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return cannotOpen(errno);
    struct stat st {};
    // Checks the descriptor that was really opened, since the node can have changed after it was
    // listed. A failing fstat is reported with the same code.
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        ::close(fd);
        return cannotOpen(ENODEV);
    }
    if (const int code = makeRaw(fd); code != 0) {
        ::close(fd);
        return cannotOpen(code);
    }
    std::optional<NodeFailure> failure;
    // Part of the ticket may already be with the printer when this fails.
    const int code = writeAllWithin(fd, bytes, deadline);
    if (code == ETIMEDOUT) {
        failure = NodeFailure{QStringLiteral("Falló el envío de datos a la impresora %1.").arg(printer), kSinRespuesta};
    } else if (code != 0) {
        failure = NodeFailure{QStringLiteral("Falló el envío de datos a la impresora %1.").arg(printer),
                              QStringLiteral("código %1").arg(code)};
    }
    // A terminal's close waits until its output has drained; we are on a worker thread.
    ::close(fd);
    return failure;
}

std::vector<QString> nodesNamed(const QString& folder, const QString& prefix) {
    // Device nodes are neither regular files nor folders, so QDir lists them only with the System
    // filter.
    QStringList names =
        QDir(folder).entryList({prefix + QLatin1Char('*')}, QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    const qsizetype skip = prefix.size();
    // Sorts by the number after the prefix, so lp2 comes before lp10, which plain text order would
    // reverse. A suffix that is not a number counts as 0.
    std::sort(names.begin(), names.end(),
              [skip](const QString& a, const QString& b) { return a.mid(skip).toInt() < b.mid(skip).toInt(); });
    std::vector<QString> out;
    for (const QString& name : names) out.push_back(folder + QLatin1Char('/') + name);
    return out;
}

}  // namespace

std::vector<PrinterDevice> UsbRawPrinterService::listPrinters() const {
    std::vector<PrinterDevice> out;
    for (const QString& path : nodesNamed(m_deviceDir, QStringLiteral("lp"))) {
        // The wildcard also matches names such as "lpx"; these checks keep numbered names that are
        // character devices.
        if (!isDevicePath(path) || !isCharacterDevice(path)) continue;
        // The USB device above the printer interface carries the maker's product name.
        const QString name = QFileInfo(path).fileName();
        QString product = readSysText(m_sysClassDir + QLatin1Char('/') + name + QStringLiteral("/device/../product"));
        PrinterDevice device;
        device.name = product.isEmpty() ? QStringLiteral("Impresora USB") : product;
        device.connectionType = PrinterConnectionType::usb;
        device.address = path;
        device.port = kDefaultPrinterPort;
        out.push_back(device);
    }
    return out;
}

std::vector<PrinterDevice> UsbRawPrinterService::listRfcommPrinters() const {
    std::vector<PrinterDevice> out;
    for (const QString& path : nodesNamed(m_rfcommDir, QStringLiteral("rfcomm"))) {
        // Same filter as for the lp nodes, but restricted to rfcomm names.
        if (!isRfcommPath(path) || !isCharacterDevice(path)) continue;
        PrinterDevice device;
        device.name = QStringLiteral("Impresora Bluetooth (%1)").arg(QFileInfo(path).fileName());
        device.connectionType = PrinterConnectionType::bluetooth;
        device.address = path;
        device.port = kDefaultPrinterPort;
        out.push_back(device);
    }
    return out;
}

QCoro::Task<void> UsbRawPrinterService::printBytes(PrinterDevice device, QByteArray bytes) const {
    // Affects the wording alone, the printer's name and the next step; the write is the same for
    // both kinds.
    const bool bluetooth = isRfcommPath(device.address) || device.connectionType == PrinterConnectionType::bluetooth;
    const QString printer = bluetooth ? QStringLiteral("Bluetooth") : QStringLiteral("USB");
    if (device.address.isEmpty()) {
        throw PrinterException(QStringLiteral("Ruta de dispositivo %1 vacía. Vuelve a buscar la impresora.").arg(printer));
    }
    // A stored address is checked again at each print, so a ticket goes to nothing but an lp or
    // rfcomm node in the configured folders.
    if (!isDevicePath(device.address)) {
        throw PrinterException(
            QStringLiteral("Ruta de dispositivo %1 no válida. Vuelve a buscar la impresora.").arg(printer));
    }
    const QString path = device.address;
    const milliseconds limit = m_deadline;
    // Opening, writing and closing may block, so they run on the thread pool. The lambda holds
    // copies and does not refer to this service or to the coroutine's parameters.
    QFuture<std::optional<NodeFailure>> work =
        QtConcurrent::run([path, bytes, limit, printer] { return writeToNode(path, bytes, limit, printer); });
    const std::optional<NodeFailure> failure = co_await work;
    // The worker returns its failure as a value; the exception is built here, where the fitting
    // next step is known.
    if (failure) throw PrinterException(failure->what, bluetooth ? bluetoothStep() : usbStep(), failure->cause);
}

// ---- USB -------------------------------------------------------------------------------------

UsbPrinterService::UsbPrinterService(std::shared_ptr<ThermalPrinterClient> client,
                                     std::shared_ptr<UsbRawPrinterService> raw, PrinterDeadlines deadlines)
    : m_client(std::move(client)), m_raw(std::move(raw)), m_deadlines(deadlines) {}

QCoro::Task<void> UsbPrinterService::printBytes(PrinterDevice device, QByteArray bytes) {
    // An empty address takes this way too, so that the raw service reports it with its own
    // message.
    if (device.address.isEmpty() || device.address.startsWith(QLatin1Char('/'))) {
        auto task = m_raw->printBytes(device, std::move(bytes));
        co_await task;
        co_return;
    }
    ThermalPrinterRecord record;
    record.kind = ThermalPrinterKind::usb;
    record.name = device.name;
    record.usbAddress = device.address;
    const QString failed = QStringLiteral("No se pudo imprimir en la impresora USB.");
    std::optional<bool> done;
    try {
        // A time-out ends the waiting, not the client's work, so the ticket may still come out
        // after this has reported a failure.
        auto task = within(asBool(m_client->printBytes(record, std::move(bytes))), m_deadlines.transfer);
        done = co_await task;
    } catch (const std::exception& e) {
        throw PrinterException(failed, usbStep(), QString::fromUtf8(e.what()));
    } catch (...) {
        throw PrinterException(failed, usbStep(), QStringLiteral("error desconocido"));
    }
    // The answer itself is always true; none means that the time ran out.
    if (!done) throw PrinterException(failed, usbStep(), kSinRespuesta);
}

QCoro::Task<std::vector<PrinterDevice>> UsbPrinterService::listPrinters() {
    std::vector<PrinterDevice> raw = m_raw->listPrinters();
    std::vector<ThermalPrinterInfo> listed;
    try {
        auto task = m_client->listPrinters(ThermalPrinterKind::usb);
        listed = co_await task;
    } catch (...) {
        // A failing client does not fail the search: the nodes found directly are still offered.
        co_return raw;
    }
    std::vector<PrinterDevice> out;
    QStringList names;
    for (const ThermalPrinterInfo& info : listed) {
        PrinterDevice device;
        device.name = info.name.isEmpty() ? QStringLiteral("Impresora USB") : info.name;
        device.connectionType = PrinterConnectionType::usb;
        device.address = info.usbAddress;
        names.append(device.name);
        out.push_back(device);
    }
    for (const PrinterDevice& device : raw) {
        // The client's entry wins when both lists have a name. If it lists "P1" and the nodes are
        // "P1" and "Impresora USB", the result is "P1" and "Impresora USB". Nodes are compared
        // with the client's names and not with one another.
        if (!names.contains(device.name)) out.push_back(device);
    }
    co_return out;
}

QCoro::Task<void> UsbPrinterService::printTest(PrinterDevice device) {
    auto task = printBytes(std::move(device), EscPos::testTicket());
    co_await task;
}

// ---- Bluetooth -------------------------------------------------------------------------------

BluetoothPrinterService::BluetoothPrinterService(std::shared_ptr<ThermalPrinterClient> client,
                                                 PrinterDeadlines deadlines,
                                                 std::shared_ptr<UsbRawPrinterService> nodes)
    : m_client(std::move(client)),
      m_deadlines(deadlines),
      m_nodes(nodes ? std::move(nodes) : std::make_shared<UsbRawPrinterService>()) {}

QCoro::Task<std::vector<PrinterDevice>> BluetoothPrinterService::listPrinters() {
    // A bound node needs nothing of the Bluetooth service to print: it is offered whatever the
    // service answers, also with a failure.
    std::vector<PrinterDevice> nodes = m_nodes->listRfcommPrinters();
    // A computer without an adapter is not an error here; the caller gets the bound nodes, perhaps
    // none.
    if (!m_client->hasBluetoothAdapter()) co_return nodes;
    const QString searchAgain = QStringLiteral("Revisa que el Bluetooth esté activado y vuelve a buscar; si sigue igual, "
                                               "reinicia el equipo.");
    bool on = false;
    try {
        auto asking = m_client->isBluetoothOn();
        on = co_await asking;
    } catch (const std::exception& e) {
        const QString reason = QString::fromUtf8(e.what());
        AppLogger::warn(kTransportLogTag, QStringLiteral("Bluetooth: no se pudo consultar el adaptador: ") + reason);
        // The exception carries the nodes, so the caller can still offer them beside the message.
        throw PrinterSearchException(QStringLiteral("No se pudo consultar el Bluetooth del equipo."), searchAgain,
                                     reason.isEmpty() ? kSinRespuesta : reason, nodes);
    }
    if (!on) {
        throw PrinterSearchException(QStringLiteral("El Bluetooth está desactivado."),
                                     QStringLiteral("Actívalo en el equipo y vuelve a buscar."), {}, nodes);
    }
    std::vector<ThermalPrinterInfo> listed;
    // Empty means success, so the handlers below must put some text in it; both kinds of failure
    // then share one log line and one exception.
    QString listingFailure;
    try {
        // Asked for before the listing; a failure of either step is reported as a failed listing.
        auto permissions = m_client->requestBluetoothPermissions();
        co_await permissions;
        auto task = m_client->listPrinters(ThermalPrinterKind::bluetooth);
        listed = co_await task;
    } catch (const std::exception& e) {
        listingFailure = QString::fromUtf8(e.what());
        if (listingFailure.isEmpty()) listingFailure = QStringLiteral("error desconocido");
    } catch (...) {
        listingFailure = QStringLiteral("error desconocido");
    }
    if (!listingFailure.isEmpty()) {
        AppLogger::warn(kTransportLogTag, QStringLiteral("Bluetooth: no se pudieron listar las impresoras: ") + listingFailure);
        throw PrinterSearchException(QStringLiteral("No se pudieron listar las impresoras Bluetooth."), searchAgain,
                                     listingFailure, nodes);
    }
    std::vector<PrinterDevice> out;
    for (const ThermalPrinterInfo& info : listed) {
        PrinterDevice device;
        device.name = info.name.isEmpty() ? QStringLiteral("Impresora Bluetooth") : info.name;
        device.connectionType = PrinterConnectionType::bluetooth;
        device.address = info.bluetoothAddress;
        out.push_back(device);
    }
    // Nodes follow the client's printers and are not compared with them, so one printer may appear
    // both by its address and by its node.
    out.insert(out.end(), nodes.begin(), nodes.end());
    co_return out;
}

QCoro::Task<void> BluetoothPrinterService::printBytes(PrinterDevice device, QByteArray bytes) {
    // Unlike the USB service, an empty address goes on to the client.
    if (device.address.startsWith(QLatin1Char('/'))) {
        auto task = m_nodes->printBytes(std::move(device), std::move(bytes));
        co_await task;
        co_return;
    }
    ThermalPrinterRecord record;
    record.kind = ThermalPrinterKind::bluetooth;
    record.name = device.name;
    record.bluetoothAddress = device.address;
    const QString notConnected = QStringLiteral("No se pudo conectar con la impresora Bluetooth.");
    const QString notPrinted = QStringLiteral("No se pudo imprimir en la impresora Bluetooth.");
    try {
        // Three outcomes: none when the time ran out, false when the client could not connect,
        // true when the link is up. Printing is tried only after true.
        auto connecting = within(m_client->connect(record), m_deadlines.connect);
        const std::optional<bool> connected = co_await connecting;
        if (!connected) throw PrinterException(notConnected, bluetoothStep(), kSinRespuesta);
        // Why the link failed, as the client knew it (the log has it too).
        if (!*connected) throw PrinterException(notConnected, bluetoothStep(), m_client->lastConnectFailure());
        // Sending gets its own limit, so a slow connection does not shorten it.
        auto printing = within(asBool(m_client->printBytes(record, std::move(bytes))), m_deadlines.transfer);
        const std::optional<bool> printed = co_await printing;
        if (!printed) throw PrinterException(notPrinted, bluetoothStep(), kSinRespuesta);
    } catch (const PrinterException&) {
        // PrinterException derives from std::exception, so without this handler the next one would
        // turn "could not connect" into "could not print" and lose the next step and cause as
        // given.
        throw;
    } catch (const std::exception& e) {
        throw PrinterException(notPrinted, bluetoothStep(), QString::fromUtf8(e.what()));
    } catch (...) {
        throw PrinterException(notPrinted, bluetoothStep(), {});
    }
}

QCoro::Task<void> BluetoothPrinterService::printTest(PrinterDevice device) {
    auto task = printBytes(std::move(device), EscPos::testTicket());
    co_await task;
}

// ---- dispatch --------------------------------------------------------------------------------

QCoro::Task<void> PrinterDispatch::printBytes(PrinterDevice device, QByteArray bytes) {
    // Network leaves the switch and is handled at the end, so a value outside the three names
    // would also go there.
    switch (device.connectionType) {
    case PrinterConnectionType::usb: {
        auto task = m_usb.printBytes(std::move(device), std::move(bytes));
        co_await task;
        co_return;
    }
    case PrinterConnectionType::bluetooth: {
        auto task = m_bluetooth.printBytes(std::move(device), std::move(bytes));
        co_await task;
        co_return;
    }
    case PrinterConnectionType::network:
        break;
    }
    auto task = m_network.printBytes(std::move(device), std::move(bytes));
    co_await task;
}

Provider<NetworkPrinterService> networkPrinterServiceProvider("networkPrinterServiceProvider", [](Container&) {
    return std::make_shared<NetworkPrinterService>();
});

Provider<UsbPrinterService> usbPrinterServiceProvider("usbPrinterServiceProvider", [](Container&) {
    // The USB service has its own client instance, separate from the one the Bluetooth provider
    // makes, so neither sees the state the other's client keeps.
    return std::make_shared<UsbPrinterService>(std::make_shared<LinuxThermalPrinterClient>(),
                                               std::make_shared<UsbRawPrinterService>());
});

Provider<BluetoothPrinterService> bluetoothPrinterServiceProvider("bluetoothPrinterServiceProvider", [](Container&) {
    // Passes no node service, so the constructor makes one with the default folders and deadline.
    return std::make_shared<BluetoothPrinterService>(std::make_shared<LinuxThermalPrinterClient>());
});

Provider<PrinterDispatch> printerDispatchProvider("printerDispatchProvider", [](Container& c) {
    return std::make_shared<PrinterDispatch>(c.read(networkPrinterServiceProvider), c.read(usbPrinterServiceProvider),
                                             c.read(bluetoothPrinterServiceProvider));
});

}  // namespace palvenor
