#pragma once

#include "core/providers/container.h"
#include "hardware/printer/printer_device.h"
#include "hardware/printer/printer_exception.h"
#include "hardware/printer/thermal_printer_client.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <vector>

namespace palvenor {

// How long each stage of a print may take before it ends with a "sin respuesta" failure. Nothing
// may wait on a printer for ever: a stuck printer would leave the sale's print pending.
struct PrinterDeadlines {
    std::chrono::milliseconds connect{5000};
    std::chrono::milliseconds transfer{20000};
    std::chrono::milliseconds close{5000};
};

// A printer search that failed, with the printers that can still be printed to (the bound
// rfcomm nodes, which need nothing of the Bluetooth service).
class PrinterSearchException : public PrinterException {
public:
    PrinterSearchException(const QString& what, const QString& nextStep, const QString& cause,
                           std::vector<PrinterDevice> usable)
        : PrinterException(what, nextStep, cause), m_usable(std::move(usable)) {}
    const std::vector<PrinterDevice>& usable() const { return m_usable; }

private:
    std::vector<PrinterDevice> m_usable;
};

// Raw TCP printers, usually on port 9100.
class NetworkPrinterService {
public:
    explicit NetworkPrinterService(PrinterDeadlines deadlines = {}) : m_deadlines(deadlines) {}

    QCoro::Task<void> printBytes(PrinterDevice device, QByteArray bytes);
    // Opens a connection and drops it at once.
    QCoro::Task<void> testConnection(QString host, int port);
    QCoro::Task<void> printTest(PrinterDevice device);

private:
    QCoro::Task<void> send(QString host, int port, QByteArray bytes, bool connectOnly);
    PrinterDeadlines m_deadlines;
};

// Printers reached through a device node: USB printer class nodes (/dev/usb/lpN) and Bluetooth
// printers bound to a serial node (/dev/rfcommN, `rfcomm bind`). Only real character devices of
// those names directly in their folder are listed or opened; a node is never created or
// truncated. A terminal (the rfcomm node) is switched to raw mode before the first byte, so the
// printer gets exactly the bytes built. Writes run on a worker thread under the transfer deadline;
// errors name the printer by its node's kind.
class UsbRawPrinterService {
public:
    explicit UsbRawPrinterService(QString deviceDir = QStringLiteral("/dev/usb"),
                                  QString sysClassDir = QStringLiteral("/sys/class/usbmisc"),
                                  std::chrono::milliseconds deadline = std::chrono::milliseconds{20000},
                                  QString rfcommDir = QStringLiteral("/dev"));

    std::vector<PrinterDevice> listPrinters() const;
    // The bound rfcomm nodes, as Bluetooth printers.
    std::vector<PrinterDevice> listRfcommPrinters() const;
    QCoro::Task<void> printBytes(PrinterDevice device, QByteArray bytes) const;

    // Whether the address has the form of a node we open: the device folder and lp followed by
    // digits, or the rfcomm folder and rfcomm followed by digits.
    bool isDevicePath(const QString& address) const;
    bool isRfcommPath(const QString& address) const;

private:
    QString m_deviceDir;
    QString m_rfcommDir;
    QString m_sysClassDir;
    std::chrono::milliseconds m_deadline;
};

// USB printers: device nodes directly, others through the thermal-printer service.
class UsbPrinterService {
public:
    UsbPrinterService(std::shared_ptr<ThermalPrinterClient> client, std::shared_ptr<UsbRawPrinterService> raw,
                      PrinterDeadlines deadlines = {});

    // An address that is a path ("/...") never reaches the thermal-printer service.
    QCoro::Task<void> printBytes(PrinterDevice device, QByteArray bytes);
    // The service's printers, then the nodes whose name none of them has.
    QCoro::Task<std::vector<PrinterDevice>> listPrinters();
    QCoro::Task<void> printTest(PrinterDevice device);

private:
    std::shared_ptr<ThermalPrinterClient> m_client;
    std::shared_ptr<UsbRawPrinterService> m_raw;
    PrinterDeadlines m_deadlines;
};

// Bluetooth printers through the thermal-printer service, and those bound to an rfcomm node
// (an address that is a path) through that node. No adapter: only the nodes, no error. A search
// the service cannot answer (switched off, not running) fails with PrinterSearchException, which
// still carries the nodes.
class BluetoothPrinterService {
public:
    explicit BluetoothPrinterService(std::shared_ptr<ThermalPrinterClient> client, PrinterDeadlines deadlines = {},
                                     std::shared_ptr<UsbRawPrinterService> nodes = nullptr);

    QCoro::Task<void> printBytes(PrinterDevice device, QByteArray bytes);
    // The paired printers the service lists, then the bound rfcomm nodes.
    QCoro::Task<std::vector<PrinterDevice>> listPrinters();
    QCoro::Task<void> printTest(PrinterDevice device);

private:
    std::shared_ptr<ThermalPrinterClient> m_client;
    PrinterDeadlines m_deadlines;
    std::shared_ptr<UsbRawPrinterService> m_nodes;
};

// Sends finished tickets through the transport of the device's connection type; no fallback, no retry.
class PrinterDispatch {
public:
    PrinterDispatch(NetworkPrinterService& network, UsbPrinterService& usb, BluetoothPrinterService& bluetooth)
        : m_network(network), m_usb(usb), m_bluetooth(bluetooth) {}

    QCoro::Task<void> printBytes(PrinterDevice device, QByteArray bytes);

private:
    NetworkPrinterService& m_network;
    UsbPrinterService& m_usb;
    BluetoothPrinterService& m_bluetooth;
};

extern Provider<NetworkPrinterService> networkPrinterServiceProvider;
extern Provider<UsbPrinterService> usbPrinterServiceProvider;
extern Provider<BluetoothPrinterService> bluetoothPrinterServiceProvider;
extern Provider<PrinterDispatch> printerDispatchProvider;

}  // namespace palvenor
