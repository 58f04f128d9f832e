#pragma once

#include "core/providers/container.h"
#include "core/providers/state_holder.h"

#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace palvenor {

class Preferences;

enum class PrinterConnectionType { network, usb, bluetooth };

// The stored name of a connection type; fromName gives network for anything unknown.
QString printerConnectionTypeName(PrinterConnectionType type);
PrinterConnectionType printerConnectionTypeFromName(const std::optional<QString>& name);

inline constexpr int kDefaultPrinterPort = 9100;

// The receipt printer the user chose.
struct PrinterDevice {
    QString name;
    QString label;
    PrinterConnectionType connectionType = PrinterConnectionType::network;
    QString address;
    int port = kDefaultPrinterPort;

    // The stored JSON text, keys in the order name, connectionType, address, port, label.
    QString toJsonText() const;
    // Lenient with missing values, strict with wrong types; none also for a port outside 1..65535,
    // which no transport could reach.
    static std::optional<PrinterDevice> fromJson(const QJsonObject& json);
};

inline const QString kSelectedPrinterKey = QStringLiteral("selected_printer");

// The chosen printer in the per-user preference store.
class SelectedPrinterLocalDatasource {
public:
    explicit SelectedPrinterLocalDatasource(Preferences& preferences) : m_preferences(preferences) {}

    // None when nothing usable is stored (absent, empty, malformed or of the wrong shape).
    QCoro::Task<std::optional<PrinterDevice>> load();
    // A refused write throws PreferencesWriteError.
    QCoro::Task<void> save(PrinterDevice device);
    QCoro::Task<void> clear();

private:
    Preferences& m_preferences;
};

extern Provider<SelectedPrinterLocalDatasource> selectedPrinterDatasourceProvider;

// The chosen printer for the rest of the program; none until the stored one is loaded.
class SelectedPrinterNotifier : public StateHolder<std::optional<PrinterDevice>> {
public:
    explicit SelectedPrinterNotifier(SelectedPrinterLocalDatasource& datasource);

    // The state changes only after the store took the change; a failure reaches the caller.
    QCoro::Task<void> select(PrinterDevice device);
    QCoro::Task<void> clear();

private:
    QCoro::Task<void> loadStored();

    SelectedPrinterLocalDatasource& m_datasource;
};

extern Provider<SelectedPrinterNotifier> selectedPrinterProvider;

}  // namespace palvenor
