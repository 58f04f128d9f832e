#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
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
    virtual QCoro::Task<void> printBytes(ThermalPrinterRecord record, QByteArray bytes) = 0;
};

// This machine's service: it reports the Bluetooth adapters the kernel knows (sysfs) and lists no
// printers of its own; USB printers are reached through their device nodes instead.
class LinuxThermalPrinterClient : public ThermalPrinterClient {
public:
    explicit LinuxThermalPrinterClient(QString bluetoothClassDir = QStringLiteral("/sys/class/bluetooth"));
    bool hasBluetoothAdapter() override;
    QCoro::Task<bool> isBluetoothOn() override;
    QCoro::Task<void> requestBluetoothPermissions() override;
    QCoro::Task<std::vector<ThermalPrinterInfo>> listPrinters(ThermalPrinterKind kind) override;
    QCoro::Task<bool> connect(ThermalPrinterRecord record) override;
    QCoro::Task<void> printBytes(ThermalPrinterRecord record, QByteArray bytes) override;

private:
    QString m_bluetoothClassDir;
};

}  // namespace palvenor
