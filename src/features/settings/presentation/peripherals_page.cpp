/*
 * Lets the user choose the scale's encoding and set up, test, store or forget the receipt printer.
 * The printer card keeps its draft in fields (connection type, chosen device, finds of the last
 * search, running jobs), and render() redraws the controls from them after a change. Its slow work
 * runs in coroutines that hold a QPointer to the card and check it after waiting, since the page
 * may be closed meanwhile. The stored printer lives in selectedPrinterProvider, while the scale
 * goes through the settings notifier. The free functions check the form and build the device list,
 * and hold no state.
 */
#include "features/settings/presentation/peripherals_page.h"

#include "core/async/tasks.h"
#include "core/diagnostics/app_logger.h"
#include "core/router/app_router.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/pill_segmented_control.h"
#include "core/widgets/shared/section_label.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/settings/presentation/settings_form_kit.h"
#include "features/settings/presentation/settings_notifier.h"
#include "features/settings/presentation/settings_views.h"
#include "hardware/printer/printer_exception.h"
#include "hardware/printer/printer_transports.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace palvenor {

bool isPrinterHostAddress(const QString& host) {
    // split keeps empty parts and returns at least one, so first() works even for an empty host.
    // An empty part, as in "caja..local", is then refused by the label check.
    const QStringList labels = host.split(QLatin1Char('.'));
    auto digitsOnly = [](const QString& t) {
        // Compares with '0' to '9' because QChar::isDigit would also accept the digits of other
        // scripts.
        return !t.isEmpty() && std::all_of(t.begin(), t.end(), [](QChar ch) { return ch >= u'0' && ch <= u'9'; });
    };
    // Digits first: meant as an IP address, so it must be a whole one ("192.168.1" is not a name).
    if (digitsOnly(labels.first())) {
        if (labels.size() != 4) return false;
        return std::all_of(labels.begin(), labels.end(), [&](const QString& part) {
            // The length is tested before the value: toInt returns 0 on overflow, so a part such
            // as "99999999999" would otherwise count as 0 and pass.
            return digitsOnly(part) && part.size() <= 3 && part.toInt() <= 255;
        });
    }
    if (host.size() > 253) return false;
    return std::all_of(labels.begin(), labels.end(), [](const QString& label) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-')) || label.endsWith(QLatin1Char('-')))
            return false;
        return std::all_of(label.begin(), label.end(), [](QChar ch) {
            return (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z') || (ch >= u'0' && ch <= u'9') || ch == u'-';
        });
    });
}

// Returns either a device ready for use or the message to show the user. Only the inputs of the
// given type matter: a network printer is read from address and port, the others need a chosen
// device, and a leftover address is ignored.
PrinterFormReading readPrinterForm(PrinterConnectionType type, const QString& name, const QString& address,
                                   const QString& port, const std::optional<PrinterDevice>& chosen) {
    if (type == PrinterConnectionType::network) {
        const QString host = address.trimmed();
        if (host.isEmpty()) return QStringLiteral("Ingresa la dirección IP de la impresora.");
        if (!isPrinterHostAddress(host)) return QStringLiteral("Dirección inválida: escribe una IP como 192.168.1.50 o el nombre del equipo.");
        bool ok = false;
        const int number = port.trimmed().toInt(&ok);
        // toInt fails on an empty port, so that ends here too. "0" and "70000" parse well but fall
        // outside 1 to 65535.
        if (!ok || number < 1 || number > 65535) return QStringLiteral("Puerto inválido.");
        PrinterDevice device;
        // For a network printer the typed text is the name itself, with a fixed one when it is
        // blank.
        device.name = name.trimmed().isEmpty() ? QStringLiteral("Impresora") : name.trimmed();
        device.connectionType = PrinterConnectionType::network;
        device.address = host;
        device.port = number;
        return device;
    }
    if (!chosen) return QStringLiteral("Selecciona una impresora.");
    PrinterDevice device;
    // The name found by the search is kept as it is, because printerMatches compares name and
    // address. What the user typed goes into label instead.
    device.name = chosen->name;
    device.address = chosen->address;
    device.connectionType = type;
    device.port = kDefaultPrinterPort;
    device.label = name.trimmed();
    return device;
}

namespace {

// Label, port and connection type do not count, so a stored device that carries the user's label
// still matches the same device from a new search.
bool printerMatches(const PrinterDevice& a, const PrinterDevice& b) {
    return a.name == b.name && a.address == b.address;
}

PillSegmentedControl* peripheralsSegments(QList<PillItem> items, const QVariant& selected, QWidget* parent) {
    auto* control = new PillSegmentedControl(std::move(items), selected, parent);
    return control;
}

}  // namespace

// The address is added only for Bluetooth, and not when it is a path starting with '/'. A
// Bluetooth device "Caja" at "AA:BB:CC:DD:EE:FF" that was not found reads "Caja
// (AA:BB:CC:DD:EE:FF) — no encontrada".
QString printerChoiceText(const PrinterDevice& device, bool notFound) {
    QString text = device.name;
    // Two printers of one model differ only by their address.
    if (device.connectionType == PrinterConnectionType::bluetooth && !device.address.startsWith(QLatin1Char('/')) &&
        !device.address.isEmpty()) {
        text += QStringLiteral(" (") + device.address + QLatin1Char(')');
    }
    if (notFound) text += QStringLiteral(" — no encontrada");
    return text;
}

// Puts the chosen device in front when the search list lacks it, so the selection stays visible.
// Finds A, B with C chosen give C, A, B; with B chosen the list stays A, B. The combo box rows
// follow this order, and its handler relies on it.
QList<PrinterDevice> offeredPrinters(const QList<PrinterDevice>& discovered, const std::optional<PrinterDevice>& chosen) {
    QList<PrinterDevice> out = discovered;
    if (chosen && std::none_of(out.begin(), out.end(), [&](const PrinterDevice& d) { return printerMatches(d, *chosen); })) {
        out.prepend(*chosen);
    }
    return out;
}

// ---- printer card ------------------------------------------------------------------------------

PrinterSettingsCard::PrinterSettingsCard(Container& container, QWidget* parent) : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("printerSettingsCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(new SectionLabel(QStringLiteral("IMPRESORA DE BOLETAS"), false, this));
    m_connection = peripheralsSegments({{static_cast<int>(PrinterConnectionType::network), QStringLiteral("Red (LAN/IP)"), {}},
                                        {static_cast<int>(PrinterConnectionType::usb), QStringLiteral("USB"), {}},
                                        {static_cast<int>(PrinterConnectionType::bluetooth), QStringLiteral("Bluetooth"), {}}},
                                       static_cast<int>(m_type), this);
    m_connection->setObjectName(QStringLiteral("printerConnection"));
    // The control carries plain integers, so the enum value is cast on the way in and back out
    // here.
    connect(m_connection, &PillSegmentedControl::changed, this,
            [this](const QVariant& value) { setConnectionType(static_cast<PrinterConnectionType>(value.toInt())); });
    auto* connectionHost = new QWidget(this);
    auto* connectionLine = new QHBoxLayout(connectionHost);
    connectionLine->setContentsMargins(0, 0, 0, 0);
    connectionLine->addWidget(m_connection);
    connectionLine->addStretch(1);
    column->addWidget(new SettingRow(QStringLiteral("Conexión"), connectionHost, this));
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("printerName"));
    m_name->setPlaceholderText(QStringLiteral("Ej: Caja 1"));
    column->addWidget(new SettingRow(QStringLiteral("Nombre"), m_name, this));

    // The network rows and the device row both exist from the start and render() shows one of
    // them. What was typed for the network therefore survives a switch to USB and back.
    m_networkRows = new QWidget(this);
    auto* network = new QVBoxLayout(m_networkRows);
    network->setContentsMargins(0, 0, 0, 0);
    network->setSpacing(12);
    m_address = new QLineEdit(m_networkRows);
    m_address->setObjectName(QStringLiteral("printerAddress"));
    m_address->setPlaceholderText(QStringLiteral("192.168.1.50"));
    network->addWidget(new SettingRow(QStringLiteral("Dirección IP"), m_address, m_networkRows));
    m_port = new QLineEdit(QStringLiteral("9100"), m_networkRows);
    m_port->setObjectName(QStringLiteral("printerPort"));
    // Holds back everything but digits while typing. The range is left to readPrinterForm, so
    // "70000" can be typed but is refused on use.
    m_port->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_port));
    network->addWidget(new SettingRow(QStringLiteral("Puerto"), m_port, m_networkRows));
    column->addWidget(m_networkRows);

    m_deviceRow = new QWidget(this);
    auto* deviceLine = new QHBoxLayout;
    deviceLine->setContentsMargins(0, 0, 0, 0);
    deviceLine->setSpacing(8);
    m_deviceStack = new QStackedWidget(m_deviceRow);
    m_noDevices = new QLabel(QStringLiteral("Sin impresoras — pulsa Buscar"), m_deviceStack);
    m_noDevices->setObjectName(QStringLiteral("printerNoDevices"));
    m_noDevices->setProperty("pvRole", QStringLiteral("muted"));
    m_devices = new QComboBox(m_deviceStack);
    m_devices->setObjectName(QStringLiteral("printerDevices"));
    m_devices->setPlaceholderText(QStringLiteral("Selecciona una impresora"));
    // Sizes the box by a minimum length instead of its longest entry, so a long name with an
    // address does not widen the card.
    m_devices->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_deviceStack->addWidget(m_noDevices);
    m_deviceStack->addWidget(m_devices);
    // activated fires only when the user picks an entry. render() clears and refills the box, and
    // with currentIndexChanged that would run this handler again from inside it.
    connect(m_devices, &QComboBox::activated, this, [this](int index) {
        // Rebuilds the list that render() showed, so the index points at the same device. This
        // holds only while each change to m_discovered or m_chosen is followed by render().
        const QList<PrinterDevice> offered = offeredPrinters(m_discovered, m_chosen);
        if (index < 0 || index >= offered.size()) return;
        // Say the last search missed C and the list is C, A. Picking A clears the not-found mark,
        // while picking C again keeps it. Before a search the mark is false, and picking the
        // stored device leaves it so.
        const bool found = std::any_of(m_discovered.begin(), m_discovered.end(),
                                       [&](const PrinterDevice& d) { return printerMatches(d, offered[index]); });
        m_chosen = offered[index];
        // Only the chosen device that the last search did not find is offered without being found.
        m_chosenNotFound = m_chosenNotFound && !found;
        render();
    });
    m_search = new BusyTextButton(QStringLiteral("Buscar"), m_deviceRow);
    m_search->setObjectName(QStringLiteral("printerSearch"));
    m_search->setProperty("variant", QStringLiteral("outlined"));
    connect(m_search, &QPushButton::clicked, this, &PrinterSettingsCard::search);
    deviceLine->addWidget(m_deviceStack, 1);
    deviceLine->addWidget(m_search);
    auto* deviceHost = new QWidget(m_deviceRow);
    deviceHost->setLayout(deviceLine);
    auto* deviceRowLayout = new QVBoxLayout(m_deviceRow);
    deviceRowLayout->setContentsMargins(0, 0, 0, 0);
    deviceRowLayout->addWidget(new SettingRow(QStringLiteral("Impresora"), deviceHost, m_deviceRow));
    column->addWidget(m_deviceRow);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_delete = new QPushButton(QStringLiteral("Eliminar"), this);
    m_delete->setObjectName(QStringLiteral("printerDelete"));
    m_delete->setProperty("variant", QStringLiteral("text"));
    m_delete->setIcon(materialIcon(QStringLiteral("delete_outline"), widgetTheme(this).scheme.primary, 18));
    connect(m_delete, &QPushButton::clicked, this, &PrinterSettingsCard::forgetDevice);
    m_test = new BusyTextButton(QStringLiteral("Probar conexión"), this);
    m_test->setObjectName(QStringLiteral("printerTest"));
    m_test->setProperty("variant", QStringLiteral("outlined"));
    connect(m_test, &QPushButton::clicked, this, &PrinterSettingsCard::testConnection);
    m_print = new BusyTextButton(QStringLiteral("Imprimir prueba"), this);
    m_print->setObjectName(QStringLiteral("printerPrintTest"));
    m_print->setProperty("variant", QStringLiteral("outlined"));
    connect(m_print, &QPushButton::clicked, this, &PrinterSettingsCard::printTest);
    m_save = new QPushButton(QStringLiteral("Guardar"), this);
    m_save->setObjectName(QStringLiteral("printerSave"));
    m_save->setAutoDefault(false);
    connect(m_save, &QPushButton::clicked, this, &PrinterSettingsCard::saveDevice);
    // A braced list needs one element type, hence the casts to the common base.
    for (QPushButton* b : {m_delete, static_cast<QPushButton*>(m_test), static_cast<QPushButton*>(m_print), m_save}) {
        buttons->addWidget(b);
    }
    column->addLayout(buttons);

    connect(&container.read(selectedPrinterProvider), &StateHolderBase::changed, this, &PrinterSettingsCard::onStored);
    // Covers a printer that is already stored, and does the first draw. It comes last because
    // render() uses nearly all the widgets built above.
    onStored();
}

PrinterSettingsCard::~PrinterSettingsCard() = default;

// Only the first stored printer fills the form. Later changes just redraw, so they do not
// overwrite what the user is typing.
void PrinterSettingsCard::onStored() {
    const std::optional<PrinterDevice>& stored = m_container.read(selectedPrinterProvider).state();
    if (stored && !m_prefilled) {
        m_prefilled = true;
        // USB and Bluetooth printers keep the user's text in label, network printers in name, so
        // this brings back the typed name for both.
        m_name->setText(stored->label.isEmpty() ? stored->name : stored->label);
        m_type = stored->connectionType;
        if (m_type == PrinterConnectionType::network) {
            m_address->setText(stored->address);
            m_port->setText(QString::number(stored->port));
        } else {
            m_chosen = *stored;
            // A stored device counts as usable until a search fails to find it.
            m_chosenNotFound = false;
        }
    }
    render();
}

// Draws the controls from the card's fields and changes none of those fields, so it can be called
// after any change. The text inputs are left alone, which keeps unfinished typing.
void PrinterSettingsCard::render() {
    const bool stored = m_container.read(selectedPrinterProvider).state().has_value();
    const bool network = m_type == PrinterConnectionType::network;
    m_connection->setSelected(static_cast<int>(m_type));
    m_networkRows->setVisible(network);
    m_deviceRow->setVisible(!network);
    const QList<PrinterDevice> offered = offeredPrinters(m_discovered, m_chosen);
    m_devices->clear();
    // clear() drops the current row, so it is worked out again on each call. It stays -1 when
    // nothing is chosen, which shows the placeholder.
    int selected = -1;
    for (int i = 0; i < offered.size(); ++i) {
        const bool isChosen = m_chosen && printerMatches(offered[i], *m_chosen);
        m_devices->addItem(printerChoiceText(offered[i], isChosen && m_chosenNotFound));
        if (isChosen) selected = i;
    }
    m_devices->setCurrentIndex(selected);
    m_deviceStack->setCurrentWidget(offered.isEmpty() ? static_cast<QWidget*>(m_noDevices) : m_devices);
    const bool busy = isBusy();
    m_delete->setVisible(stored);
    m_delete->setEnabled(!busy);
    m_test->setVisible(network);
    m_test->setBusy(m_testing);
    // While its own job runs, the button's enabled state is left to setBusy. This line only locks
    // or frees it on account of other jobs.
    if (!m_testing) m_test->setEnabled(!busy);
    // A device the last search could not find is shown, but nothing is printed to or stored with it.
    const bool unusable = !network && m_chosenNotFound;
    m_print->setBusy(m_printing);
    if (!m_printing) m_print->setEnabled(!busy && !unusable);
    m_save->setEnabled(!busy && !unusable);
    m_search->setBusy(m_scanning);
}

// The finds belong to the previous type and are dropped. A chosen device stays only if it has the
// new type: going from USB to network forgets the USB choice, and coming back shows no device
// until a search or a new pick.
void PrinterSettingsCard::setConnectionType(PrinterConnectionType type) {
    m_type = type;
    m_discovered.clear();
    if (m_chosen && m_chosen->connectionType != type) {
        m_chosen.reset();
        m_chosenNotFound = false;
    }
    render();
}

// Returns nothing after reporting the reason itself, so callers simply stop. The not-found case is
// tested first, because readPrinterForm only sees that a device is chosen and would accept it.
std::optional<PrinterDevice> PrinterSettingsCard::readForm() {
    if (m_type != PrinterConnectionType::network && m_chosenNotFound) {
        if (m_snack) m_snack->showError(QStringLiteral("La impresora elegida no se encontró. Vuelve a buscar o elige otra."));
        return std::nullopt;
    }
    const PrinterFormReading reading = readPrinterForm(m_type, m_name->text(), m_address->text(), m_port->text(), m_chosen);
    if (const auto* error = std::get_if<QString>(&reading)) {
        if (m_snack) m_snack->showError(*error);
        return std::nullopt;
    }
    return std::get<PrinterDevice>(reading);
}

void PrinterSettingsCard::search() {
    if (m_scanning) return;
    // Set before the coroutine starts, so a second click returns at the check above instead of
    // starting another search.
    m_scanning = true;
    render();
    startDetached(runSearch(QPointer<PrinterSettingsCard>(this), &m_container, m_type));
}

// Waits for the list, then writes the outcome into the card if it still exists. The parameters are
// taken by value because a coroutine keeps its own copies across the wait, while references could
// dangle.
QCoro::Task<void> PrinterSettingsCard::runSearch(QPointer<PrinterSettingsCard> card, Container* container,
                                                 PrinterConnectionType type) {
    std::vector<PrinterDevice> found;
    QString error;
    // An empty list can mean that no printers exist or that the search failed. This flag tells the
    // two apart when the message is chosen below.
    bool listed = false;
    try {
        if (type == PrinterConnectionType::bluetooth) {
            auto listing = container->read(bluetoothPrinterServiceProvider).listPrinters();
            found = co_await listing;
        } else if (type == PrinterConnectionType::usb) {
            auto listing = container->read(usbPrinterServiceProvider).listPrinters();
            found = co_await listing;
        }
        listed = true;
    } catch (const PrinterSearchException& e) {
        error = e.message();
        // A failed search can still bring devices that work. They are offered along with the error
        // message.
        found = e.usable();
    } catch (const PrinterException& e) {
        error = e.message();
    } catch (const std::exception& e) {
        // Printer exceptions bring their own text for the user. Other errors are logged here and
        // shown under a general message, with what() passed along as detail.
        AppLogger::warn(QStringLiteral("printer"), QStringLiteral("búsqueda de impresoras: ") + QString::fromUtf8(e.what()));
        error = printerMessage(QStringLiteral("No se pudieron buscar las impresoras."),
                               QStringLiteral("Vuelve a buscar en unos segundos."), QString::fromUtf8(e.what()));
    } catch (...) {
        AppLogger::warn(QStringLiteral("printer"), QStringLiteral("búsqueda de impresoras: error desconocido"));
        error = printerMessage(QStringLiteral("No se pudieron buscar las impresoras."),
                               QStringLiteral("Vuelve a buscar en unos segundos."));
    }
    // The card may have been destroyed during the wait, so nothing of it is touched before this
    // test.
    if (!card) co_return;
    card->m_scanning = false;
    // The search's outcome is what is offered: a failed one offers only what can still be printed to
    // (a bound rfcomm node). The chosen device stays usable only when the search found it.
    card->m_discovered = QList<PrinterDevice>(found.begin(), found.end());
    if (card->m_chosen) {
        bool present = false;
        for (const PrinterDevice& d : card->m_discovered) {
            if (printerMatches(d, *card->m_chosen)) {
                // Takes the search's own copy, so the fields that printerMatches ignores are
                // refreshed as well.
                card->m_chosen = d;
                present = true;
            }
        }
        // Not found is not found, whatever the reason (unpaired, no adapter, a failed search).
        card->m_chosenNotFound = !present;
    }
    if (listed) {
        if (found.empty() && card->m_snack) {
            card->m_snack->showMessage(QStringLiteral("No se encontraron impresoras. Empareja/instala una primero."), false);
        }
    } else if (card->m_snack) {
        card->m_snack->showError(error);
    }
    // Comes after the flags and the list are set, so the end of the busy state, the devices and
    // the not-found mark appear together.
    card->render();
}

// Applies to network printers only. The busy flag is raised after the form has been read, so a
// refused form leaves the buttons as they were.
void PrinterSettingsCard::testConnection() {
    if (isBusy() || m_type != PrinterConnectionType::network) return;
    const std::optional<PrinterDevice> device = readForm();
    if (!device) return;
    m_testing = true;
    render();
    startDetached(runTest(QPointer<PrinterSettingsCard>(this), &m_container, *device));
}

// The device is a copy, so edits made in the form during the test do not change what is being
// tested.
QCoro::Task<void> PrinterSettingsCard::runTest(QPointer<PrinterSettingsCard> card, Container* container, PrinterDevice device) {
    QString error;
    bool ok = false;
    try {
        auto testing = container->read(networkPrinterServiceProvider).testConnection(device.address, device.port);
        co_await testing;
        ok = true;
    } catch (const PrinterException& e) {
        error = e.message();
    } catch (...) {
        // An unexpected error leaves through the rethrow and skips the code below. The flag has to
        // be cleared here, or the button would stay busy.
        if (card) {
            card->m_testing = false;
            card->render();
        }
        throw;
    }
    if (!card) co_return;
    card->m_testing = false;
    card->render();
    if (!card->m_snack) co_return;
    if (ok) {
        card->m_snack->showMessage(QStringLiteral("Conexión exitosa."), false);
    } else {
        card->m_snack->showError(error);
    }
}

// Prints with the form as it stands, stored or not, so a printer can be tried before it is saved.
void PrinterSettingsCard::printTest() {
    if (isBusy()) return;
    const std::optional<PrinterDevice> device = readForm();
    if (!device) return;
    m_printing = true;
    render();
    startDetached(runPrint(QPointer<PrinterSettingsCard>(this), &m_container, *device));
}

QCoro::Task<void> PrinterSettingsCard::runPrint(QPointer<PrinterSettingsCard> card, Container* container, PrinterDevice device) {
    QString error;
    bool ok = false;
    try {
        // The service follows the device's own type rather than m_type, since the device is what
        // the form held at the click.
        if (device.connectionType == PrinterConnectionType::bluetooth) {
            auto printing = container->read(bluetoothPrinterServiceProvider).printTest(device);
            co_await printing;
        } else if (device.connectionType == PrinterConnectionType::usb) {
            auto printing = container->read(usbPrinterServiceProvider).printTest(device);
            co_await printing;
        } else {
            auto printing = container->read(networkPrinterServiceProvider).printTest(device);
            co_await printing;
        }
        ok = true;
    } catch (const PrinterException& e) {
        error = e.message();
    } catch (...) {
        if (card) {
            card->m_printing = false;
            card->render();
        }
        throw;
    }
    if (!card) co_return;
    // Done before the snack bar is checked, so a card without one still leaves the busy state.
    card->m_printing = false;
    card->render();
    if (!card->m_snack) co_return;
    if (ok) {
        card->m_snack->showMessage(QStringLiteral("Ticket de prueba enviado."), false);
    } else {
        card->m_snack->showError(error);
    }
}

void PrinterSettingsCard::saveDevice() {
    if (isBusy()) return;
    const std::optional<PrinterDevice> device = readForm();
    if (!device) return;
    startDetached(runSave(QPointer<PrinterSettingsCard>(this), &m_container, *device));
}

// select() comes first and the message only after it has finished. If it throws, the exception
// passes on and no success is reported.
QCoro::Task<void> PrinterSettingsCard::runSave(QPointer<PrinterSettingsCard> card, Container* container, PrinterDevice device) {
    auto selecting = container->read(selectedPrinterProvider).select(std::move(device));
    co_await selecting;
    if (card && card->m_snack) card->m_snack->showMessage(QStringLiteral("Impresora guardada."), false);
}

void PrinterSettingsCard::forgetDevice() {
    if (isBusy()) return;
    startDetached(runForget(QPointer<PrinterSettingsCard>(this), &m_container));
}

// Empties the stored printer first and the form second. The connection type and the last finds
// stay, so another device can be picked at once. m_prefilled also stays set, so a printer saved
// later does not fill the form again.
QCoro::Task<void> PrinterSettingsCard::runForget(QPointer<PrinterSettingsCard> card, Container* container) {
    auto clearing = container->read(selectedPrinterProvider).clear();
    co_await clearing;
    if (!card) co_return;
    card->m_name->clear();
    card->m_address->clear();
    card->m_port->setText(QString::number(kDefaultPrinterPort));
    card->m_chosen.reset();
    card->m_chosenNotFound = false;
    card->render();
    if (card->m_snack) card->m_snack->showMessage(QStringLiteral("Impresora eliminada."), false);
}

// ---- page --------------------------------------------------------------------------------------

PeripheralsPage::PeripheralsPage(Container& container, QWidget* parent)
    : QWidget(parent), m_notifier(readSettingsNotifier(container)) {
    setObjectName(QStringLiteral("peripheralsPage"));
    m_stack = new QStackedWidget;
    m_stack->addWidget(settingsLoadingView());
    QWidget* column = nullptr;
    QVBoxLayout* layout = nullptr;
    // The whole form is built before any settings arrive, so onState can use the scale controls
    // without testing for null.
    auto* scroll = settingsScrollBody(&column, &layout, 20, 16);
    QVBoxLayout* scaleCard = nullptr;
    layout->addWidget(settingsCard(column, &scaleCard));
    QWidget* scaleHost = scaleCard->parentWidget();
    scaleCard->addWidget(new SectionLabel(QStringLiteral("BALANZA"), false, scaleHost));
    // Starts with an empty QVariant because no encoding is known until the settings have loaded.
    m_scale = peripheralsSegments({{static_cast<int>(ScaleEncoding::price), QStringLiteral("Precio"), {}},
                                   {static_cast<int>(ScaleEncoding::weight), QStringLiteral("Peso"), {}}},
                                  QVariant(), scaleHost);
    m_scale->setObjectName(QStringLiteral("scaleEncoding"));
    // The pick is only a draft in m_choice; it reaches the notifier when saveScale runs.
    connect(m_scale, &PillSegmentedControl::changed, this, [this](const QVariant& value) {
        m_choice = static_cast<ScaleEncoding>(value.toInt());
        m_scale->setSelected(value);
    });
    auto* segmentHost = new QWidget(scaleHost);
    auto* segmentLine = new QHBoxLayout(segmentHost);
    segmentLine->setContentsMargins(0, 0, 0, 0);
    segmentLine->addWidget(m_scale);
    segmentLine->addStretch(1);
    scaleCard->addWidget(new SettingRow(QStringLiteral("Codificación"), segmentHost, scaleHost));
    m_scaleSave = new BusyTextButton(QStringLiteral("Guardar"), scaleHost);
    m_scaleSave->setObjectName(QStringLiteral("scaleSave"));
    connect(m_scaleSave, &QPushButton::clicked, this, &PeripheralsPage::saveScale);
    scaleCard->addWidget(m_scaleSave, 0, Qt::AlignRight);

    QVBoxLayout* printerCard = nullptr;
    layout->addWidget(settingsCard(column, &printerCard));
    m_printer = new PrinterSettingsCard(container, printerCard->parentWidget());
    printerCard->addWidget(m_printer);
    layout->addStretch(1);
    m_content = scroll;
    m_stack->addWidget(m_content);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new SettingsModuleScaffold(container.read(routerProvider), SettingsTab::perifericos, m_stack, {}, nullptr, this));
    m_snack = new SnackBar(this);
    // The printer card is created before the snack bar, so it gets it here and not through its
    // constructor.
    m_printer->setSnackBar(m_snack);
    connect(m_notifier.get(), &StateHolderBase::changed, this, &PeripheralsPage::onState);
    onState();
    // Starts the load once the event loop runs and the widgets are wired. It is dropped if the
    // page is gone by then.
    QTimer::singleShot(0, this, [this] { startDetached(m_notifier->load()); });
}

PeripheralsPage::~PeripheralsPage() = default;

void PeripheralsPage::onState() {
    const SettingsLoaded* loaded = showSettingsState(m_notifier->state(), m_stack, m_content, m_error,
                                                     [this] { startDetached(m_notifier->load()); });
    if (!loaded) return;
    // An empty m_choice compares unequal to any encoding, so the first loaded state fills it and
    // the dereference below has a value.
    if (m_choice != loaded->settings.scaleEncoding) m_choice = loaded->settings.scaleEncoding;
    m_scale->setSelected(static_cast<int>(*m_choice));
    m_scaleSave->setBusy(loaded->isSaving);
    if (loaded->saved) m_snack->showMessage(QStringLiteral("Configuración guardada"), false);
    if (loaded->saveError) m_snack->showError(*loaded->saveError);
}

void PeripheralsPage::saveScale() {
    const auto* loaded = std::get_if<SettingsLoaded>(&m_notifier->state());
    // Without loaded settings there is nothing to base a save on, and a second click during a save
    // is ignored.
    if (!loaded || loaded->isSaving) return;
    // save takes the whole settings object, so a copy is made and only the encoding changed; the
    // other settings go back as they were loaded.
    OrgSettingsEntity settings = loaded->settings;
    settings.scaleEncoding = m_choice.value_or(loaded->settings.scaleEncoding);
    startDetached(m_notifier->save(loaded->org, settings));
}

}  // namespace palvenor
