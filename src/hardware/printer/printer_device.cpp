/*
 * Keeps the chosen printer as JSON text in the preferences and publishes it as state. The
 * datasource converts between PrinterDevice and the stored text; the notifier starts with none,
 * loads the stored printer on construction, and on later changes writes to the store before it
 * updates its state. The two providers build this chain from the preferences upwards.
 */
#include "hardware/printer/printer_device.h"

#include "core/async/tasks.h"
#include "core/services/preferences.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>

#include <cmath>

namespace palvenor {

namespace {

// QJsonDocument holds an array or an object, not a bare string, so the text is wrapped in a
// one-element array and the two brackets are cut off again. Quotes, backslashes and control
// characters come out escaped by Qt.
QString jsonString(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// A text field: missing or null reads as empty, another type makes the value unusable.
bool readText(const QJsonObject& json, const char* key, QString& out) {
    const QJsonValue v = json.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) {
        out.clear();
        return true;
    }
    if (!v.isString()) return false;
    out = v.toString();
    return true;
}

}  // namespace

QString printerConnectionTypeName(PrinterConnectionType type) {
    switch (type) {
    case PrinterConnectionType::usb:
        return QStringLiteral("usb");
    case PrinterConnectionType::bluetooth:
        return QStringLiteral("bluetooth");
    case PrinterConnectionType::network:
        break;
    }
    return QStringLiteral("network");
}

// The match is exact and case-sensitive: "USB" or a missing name gives network.
PrinterConnectionType printerConnectionTypeFromName(const std::optional<QString>& name) {
    if (name == QStringLiteral("usb")) return PrinterConnectionType::usb;
    if (name == QStringLiteral("bluetooth")) return PrinterConnectionType::bluetooth;
    return PrinterConnectionType::network;
}

QString PrinterDevice::toJsonText() const {
    // Written from a template because QJsonObject sorts its keys and would lose the fixed order.
    return QStringLiteral("{\"name\":%1,\"connectionType\":%2,\"address\":%3,\"port\":%4,\"label\":%5}")
        .arg(jsonString(name), jsonString(printerConnectionTypeName(connectionType)), jsonString(address))
        .arg(port)
        .arg(jsonString(label));
}

std::optional<PrinterDevice> PrinterDevice::fromJson(const QJsonObject& json) {
    PrinterDevice device;
    if (!readText(json, "name", device.name) || !readText(json, "address", device.address) ||
        !readText(json, "label", device.label)) {
        return std::nullopt;
    }
    const QJsonValue type = json.value(QLatin1String("connectionType"));
    if (type.isString()) {
        // An unknown name still gives a device, of type network; only a value that is not a string
        // spoils the whole entry.
        device.connectionType = printerConnectionTypeFromName(type.toString());
    } else if (!type.isUndefined() && !type.isNull()) {
        return std::nullopt;
    }
    const QJsonValue port = json.value(QLatin1String("port"));
    if (port.isDouble()) {
        const double truncated = std::trunc(port.toDouble());
        // The fraction is dropped before the range test: 9100.7 gives 9100, while 0.5 becomes 0
        // and is refused. The negated form also refuses NaN, for which both comparisons are false.
        if (!(truncated >= 1 && truncated <= 65535)) return std::nullopt;
        device.port = static_cast<int>(truncated);
    } else if (!port.isUndefined() && !port.isNull()) {
        return std::nullopt;
    }
    return device;
}

QCoro::Task<std::optional<PrinterDevice>> SelectedPrinterLocalDatasource::load() {
    const std::optional<QString> stored = m_preferences.getString(kSelectedPrinterKey);
    if (!stored || stored->isEmpty()) co_return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) co_return std::nullopt;
    // A valid JSON object can still be refused here, when a field has the wrong type or the port
    // is out of range.
    co_return PrinterDevice::fromJson(doc.object());
}

QCoro::Task<void> SelectedPrinterLocalDatasource::save(PrinterDevice device) {
    m_preferences.setString(kSelectedPrinterKey, device.toJsonText());
    co_return;
}

QCoro::Task<void> SelectedPrinterLocalDatasource::clear() {
    m_preferences.remove(kSelectedPrinterKey);
    co_return;
}

Provider<SelectedPrinterLocalDatasource> selectedPrinterDatasourceProvider(
    "selectedPrinterDatasourceProvider",
    [](Container& c) { return std::make_shared<SelectedPrinterLocalDatasource>(c.read(preferencesProvider)); });

SelectedPrinterNotifier::SelectedPrinterNotifier(SelectedPrinterLocalDatasource& datasource)
    : StateHolder(std::nullopt), m_datasource(datasource) {
    startDetached(loadStored());
}

QCoro::Task<void> SelectedPrinterNotifier::loadStored() {
    // The notifier may be destroyed while this coroutine is suspended, so its state is touched
    // only if the pointer still holds after the wait.
    QPointer<SelectedPrinterNotifier> self(this);
    auto task = m_datasource.load();
    std::optional<PrinterDevice> device = co_await task;
    if (self) setState(std::move(device));
}

QCoro::Task<void> SelectedPrinterNotifier::select(PrinterDevice device) {
    QPointer<SelectedPrinterNotifier> self(this);
    // The store gets a copy because the device is needed again for the state. If the save throws,
    // co_await rethrows here and setState is not reached.
    auto task = m_datasource.save(device);
    co_await task;
    if (self) setState(std::move(device));
}

QCoro::Task<void> SelectedPrinterNotifier::clear() {
    QPointer<SelectedPrinterNotifier> self(this);
    // Same order as select: the stored entry goes first, then the state becomes none.
    auto task = m_datasource.clear();
    co_await task;
    if (self) setState(std::nullopt);
}

Provider<SelectedPrinterNotifier> selectedPrinterProvider("selectedPrinterProvider", [](Container& c) {
    return std::make_shared<SelectedPrinterNotifier>(c.read(selectedPrinterDatasourceProvider));
});

}  // namespace palvenor
