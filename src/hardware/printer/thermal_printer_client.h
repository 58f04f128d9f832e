#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace palvenor {

enum class ThermalPrinterKind { usb, bluetooth };

// A printer as the thermal-printer service lists it.
struct ThermalPrinterInfo {
    QString name;
    QString bluetoothAddress;
    QString usbAddress;
};

// What the service takes to reach one printer.
struct ThermalPrinterRecord {
    ThermalPrinterKind kind = ThermalPrinterKind::usb;
    QString name;
    QString ipAddress;
    QString port = QStringLiteral("9100");
    QString bluetoothAddress;
    QString usbAddress;
    bool connected = false;
};

// The thermal-printer service behind USB printers it manages itself and Bluetooth printers.
// Failures are exceptions; their text may reach the user inside our own messages.
class ThermalPrinterClient {
public:
    virtual ~ThermalPrinterClient() = default;
    // False when the machine has no Bluetooth adapter at all.
    virtual bool hasBluetoothAdapter() = 0;
    virtual QCoro::Task<bool> isBluetoothOn() = 0;
    virtual QCoro::Task<void> requestBluetoothPermissions() = 0;
    virtual QCoro::Task<std::vector<ThermalPrinterInfo>> listPrinters(ThermalPrinterKind kind) = 0;
    virtual QCoro::Task<bool> connect(ThermalPrinterRecord record) = 0;
    // Why the last connect() answered no, as the person may read it; empty when unknown.
    virtual QString lastConnectFailure() const { return {}; }
    virtual QCoro::Task<void> printBytes(ThermalPrinterRecord record, QByteArray bytes) = 0;
};

// What BlueZ's object tree says, by object path: interface name to its properties.
using BluezInterfaces = QMap<QString, QVariantMap>;
using BluezObjects = QMap<QDBusObjectPath, BluezInterfaces>;

// Whether any adapter of the tree is powered (an adapter blocked by rfkill is not).
bool anyBluezAdapterPowered(const BluezObjects& objects);
// The paired devices that offer the serial port profile, by name.
std::vector<ThermalPrinterInfo> pairedSerialPrinters(const BluezObjects& objects);
// "AA:BB:CC:DD:EE:FF" as the kernel's address bytes (least significant first); none when malformed.
std::optional<std::array<quint8, 6>> bluetoothAddressBytes(const QString& address);

// Opens a stream to a Bluetooth printer's serial port. Returns the descriptor (non-blocking), or
// -1 with the errno in `error`. Blocks up to `limit`: runs on a worker thread.
using BluetoothStreamOpener = std::function<int(const QString& address, std::chrono::milliseconds limit, int* error)>;
// An RFCOMM socket to the address's channel 1, where receipt printers offer the serial port.
int openRfcommStream(const QString& address, std::chrono::milliseconds limit, int* error);

// This machine's service: Bluetooth through BlueZ (the adapter's power and the paired devices
// from its object tree on the system bus) and an RFCOMM socket for the bytes. It lists no USB
// printers of its own; those are reached through their device nodes instead.
class LinuxThermalPrinterClient : public ThermalPrinterClient {
public:
    struct Options {
        // The kernel's adapters; none here means no Bluetooth at all.
        QString bluetoothClassDir = QStringLiteral("/sys/class/bluetooth");
        std::function<QDBusConnection()> bus;  // the system bus unless given
        BluetoothStreamOpener openStream;      // openRfcommStream unless given
        std::chrono::milliseconds connectLimit{5000};
        std::chrono::milliseconds transferLimit{20000};
        std::chrono::milliseconds busLimit{5000};
    };

    LinuxThermalPrinterClient();
    explicit LinuxThermalPrinterClient(Options options);
    ~LinuxThermalPrinterClient() override;

    bool hasBluetoothAdapter() override;
    QCoro::Task<bool> isBluetoothOn() override;
    QCoro::Task<void> requestBluetoothPermissions() override;
    QCoro::Task<std::vector<ThermalPrinterInfo>> listPrinters(ThermalPrinterKind kind) override;
    QCoro::Task<bool> connect(ThermalPrinterRecord record) override;
    QString lastConnectFailure() const override { return m_lastConnectFailure; }
    QCoro::Task<void> printBytes(ThermalPrinterRecord record, QByteArray bytes) override;

private:
    QCoro::Task<BluezObjects> readTree();
    void dropStream(const QString& address);

    Options m_options;
    QString m_lastConnectFailure;
    // The stream `connect` opened, taken by the next print to that address.
    std::map<QString, int> m_streams;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace palvenor
