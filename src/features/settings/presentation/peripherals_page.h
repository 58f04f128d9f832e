#pragma once

#include "features/settings/domain/org_entities.h"
#include "hardware/printer/printer_device.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <variant>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace palvenor {

class BusyTextButton;
class Container;
class PillSegmentedControl;
class SettingsNotifier;
class SnackBar;

// What the printer form says: the device to use, or the message of the first rule it breaks.
using PrinterFormReading = std::variant<PrinterDevice, QString>;
// Network: the address is required and the port a whole number from 1 to 65535; the name falls
// back to "Impresora". USB and Bluetooth: a chosen device is required; the typed name becomes
// its label.
// A network printer's address as it may be saved: four numbers of 0 to 255 when it starts with
// digits, else a host name (letters, digits and hyphens per label).
bool isPrinterHostAddress(const QString& host);
PrinterFormReading readPrinterForm(PrinterConnectionType type, const QString& name, const QString& address,
                                   const QString& port, const std::optional<PrinterDevice>& chosen);
// The devices the drop-down offers: the search's, with the chosen one in front when the search
// did not list it (same name and address).
QList<PrinterDevice> offeredPrinters(const QList<PrinterDevice>& discovered, const std::optional<PrinterDevice>& chosen);
// A device as the drop-down names it: a Bluetooth printer with its address, and " — no encontrada"
// for a chosen device the last search could not find.
QString printerChoiceText(const PrinterDevice& device, bool notFound);

// This terminal's receipt printer: connection, name, address and port or the device found by a
// search; test, print a test ticket, store or forget it.
class PrinterSettingsCard : public QWidget {
    Q_OBJECT
public:
    explicit PrinterSettingsCard(Container& container, QWidget* parent = nullptr);
    ~PrinterSettingsCard() override;

    PillSegmentedControl* connectionControl() const { return m_connection; }
    QLineEdit* nameField() const { return m_name; }
    QLineEdit* addressField() const { return m_address; }
    QLineEdit* portField() const { return m_port; }
    QComboBox* deviceBox() const { return m_devices; }
    QLabel* noDevicesText() const { return m_noDevices; }
    BusyTextButton* searchButton() const { return m_search; }
    QPushButton* deleteButton() const { return m_delete; }
    BusyTextButton* testButton() const { return m_test; }
    BusyTextButton* printButton() const { return m_print; }
    QPushButton* saveButton() const { return m_save; }
    SnackBar* snackBar() const { return m_snack; }
    PrinterConnectionType connectionType() const { return m_type; }
    std::optional<PrinterDevice> chosenDevice() const { return m_chosen; }
    bool isBusy() const { return m_testing || m_printing || m_scanning; }

    void setConnectionType(PrinterConnectionType type);
    void search();
    void testConnection();
    void printTest();
    void saveDevice();
    void forgetDevice();
    // Messages go to this bar (the page's).
    void setSnackBar(SnackBar* snack) { m_snack = snack; }

private:
    static QCoro::Task<void> runSearch(QPointer<PrinterSettingsCard> card, Container* container, PrinterConnectionType type);
    static QCoro::Task<void> runTest(QPointer<PrinterSettingsCard> card, Container* container, PrinterDevice device);
    static QCoro::Task<void> runPrint(QPointer<PrinterSettingsCard> card, Container* container, PrinterDevice device);
    static QCoro::Task<void> runSave(QPointer<PrinterSettingsCard> card, Container* container, PrinterDevice device);
    static QCoro::Task<void> runForget(QPointer<PrinterSettingsCard> card, Container* container);
    std::optional<PrinterDevice> readForm();
    void onStored();
    void render();

    Container& m_container;
    PillSegmentedControl* m_connection;
    QLineEdit* m_name;
    QWidget* m_networkRows;
    QLineEdit* m_address;
    QLineEdit* m_port;
    QWidget* m_deviceRow;
    QStackedWidget* m_deviceStack;
    QComboBox* m_devices;
    QLabel* m_noDevices;
    BusyTextButton* m_search;
    QPushButton* m_delete;
    BusyTextButton* m_test;
    BusyTextButton* m_print;
    QPushButton* m_save;
    SnackBar* m_snack = nullptr;

    PrinterConnectionType m_type = PrinterConnectionType::network;
    bool m_prefilled = false;
    bool m_testing = false;
    bool m_printing = false;
    bool m_scanning = false;
    QList<PrinterDevice> m_discovered;
    std::optional<PrinterDevice> m_chosen;
    // The chosen device was not found by the last search, which failed: it is shown, not used.
    bool m_chosenNotFound = false;
};

// The settings section "Periféricos": the organisation's scale encoding and this terminal's
// receipt printer.
class PeripheralsPage : public QWidget {
    Q_OBJECT
public:
    explicit PeripheralsPage(Container& container, QWidget* parent = nullptr);
    ~PeripheralsPage() override;

    PillSegmentedControl* scaleControl() const { return m_scale; }
    BusyTextButton* scaleSaveButton() const { return m_scaleSave; }
    PrinterSettingsCard* printerCard() const { return m_printer; }
    SnackBar* snackBar() const { return m_snack; }

private:
    void onState();
    void saveScale();

    std::shared_ptr<SettingsNotifier> m_notifier;
    QStackedWidget* m_stack;
    QWidget* m_content;
    QWidget* m_error = nullptr;
    PillSegmentedControl* m_scale;
    BusyTextButton* m_scaleSave;
    PrinterSettingsCard* m_printer;
    SnackBar* m_snack;
    std::optional<ScaleEncoding> m_choice;
};

}  // namespace palvenor
