#include "hardware/printer/thermal_printer_client.h"

#include <QDir>

#include <stdexcept>

namespace palvenor {

LinuxThermalPrinterClient::LinuxThermalPrinterClient(QString bluetoothClassDir)
    : m_bluetoothClassDir(std::move(bluetoothClassDir)) {}

bool LinuxThermalPrinterClient::hasBluetoothAdapter() {
    return !QDir(m_bluetoothClassDir).entryList({QStringLiteral("hci*")}, QDir::AllEntries | QDir::System).isEmpty();
}

QCoro::Task<bool> LinuxThermalPrinterClient::isBluetoothOn() {
    co_return hasBluetoothAdapter();
}

QCoro::Task<void> LinuxThermalPrinterClient::requestBluetoothPermissions() {
    co_return;
}

QCoro::Task<std::vector<ThermalPrinterInfo>> LinuxThermalPrinterClient::listPrinters(ThermalPrinterKind) {
    co_return std::vector<ThermalPrinterInfo>{};
}

QCoro::Task<bool> LinuxThermalPrinterClient::connect(ThermalPrinterRecord) {
    co_return false;
}

QCoro::Task<void> LinuxThermalPrinterClient::printBytes(ThermalPrinterRecord, QByteArray) {
    throw std::runtime_error("impresora no disponible en este equipo");
    co_return;
}

}  // namespace palvenor
