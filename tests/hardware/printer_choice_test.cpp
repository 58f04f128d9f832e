// The stored printer: reading what the store holds, and select/clear across restarts.
#include "core/services/preferences.h"
#include "hardware/printer/printer_device.h"
#include "support/test_env.h"
#include "support/write_refusing_preferences.h"

#include <gtest/gtest.h>

namespace palvenor {
namespace {

// Writes texts to a Preferences file and reads them back as a printer, first through
// SelectedPrinterLocalDatasource alone and then through a SelectedPrinterNotifier on top of it.
// The table rows feed stored texts to load() and compare the resulting device field by field. The
// later tests build preferences, datasource and notifier in that order, each from the one before.
// A restart is played by building the three again on the same path, so only the file links the two
// runs.
struct StoredCase {
    const char* name;
    // A null string leaves the key unwritten, while "" is written as an empty text; the rows
    // absent and empty differ only in this.
    QString stored;
    bool usable;
    // From here on the defaults are what a record without these fields must load as: type_unknown
    // gives network, an empty address, port 9100 and an empty name.
    PrinterConnectionType type = PrinterConnectionType::network;
    QString address = {};
    int port = 9100;
    QString deviceName = {};
};

class StoredPrinter : public ::testing::TestWithParam<StoredCase> {};

TEST_P(StoredPrinter, LoadsWhatIsUsable) {
    const StoredCase& c = GetParam();
    test::TempRoot root;
    Preferences prefs(root.file("prefs.ini"));
    if (!c.stored.isNull()) prefs.setString(kSelectedPrinterKey, c.stored);
    SelectedPrinterLocalDatasource source(prefs);
    const std::optional<PrinterDevice> device = test::run(source.load());
    ASSERT_EQ(device.has_value(), c.usable);
    if (!device) return;
    EXPECT_EQ(device->connectionType, c.type);
    EXPECT_EQ(device->address, c.address);
    EXPECT_EQ(device->port, c.port);
    EXPECT_EQ(device->name, c.deviceName);
    EXPECT_TRUE(device->label.isEmpty());
}

// A port given as text, a name given as a number or a port of 0, -1 or 70000 rejects the whole
// record, not just the field. An unknown or null type still loads, as network, and 9100.9 is cut
// to 9100.
INSTANTIATE_TEST_SUITE_P(
    Texts, StoredPrinter,
    ::testing::Values(
        StoredCase{"absent", QString(), false},
        StoredCase{"empty", "", false},
        StoredCase{"malformed", "{\"name\":", false},
        StoredCase{"not_object", "[1,2]", false},
        StoredCase{"usb_minimal", R"({"address":"/dev/usb/lp0","connectionType":"usb"})", true,
                   PrinterConnectionType::usb, "/dev/usb/lp0"},
        StoredCase{"type_other_case", R"({"connectionType":"Network","address":"h"})", true,
                   PrinterConnectionType::network, "h"},
        StoredCase{"type_unknown", R"({"connectionType":"serial"})", true},
        StoredCase{"type_null", R"({"connectionType":null,"name":null})", true},
        StoredCase{"bluetooth", R"({"connectionType":"bluetooth","address":"AA:BB","name":"P"})", true,
                   PrinterConnectionType::bluetooth, "AA:BB", 9100, "P"},
        StoredCase{"port_fraction", R"({"port":9100.9,"address":"10.0.0.5"})", true,
                   PrinterConnectionType::network, "10.0.0.5", 9100},
        StoredCase{"port_text", R"({"port":"9100"})", false},
        StoredCase{"port_zero", R"({"port":0})", false},
        StoredCase{"port_too_big", R"({"port":70000})", false},
        StoredCase{"port_negative", R"({"port":-1})", false},
        StoredCase{"name_number", R"({"name":5})", false},
        StoredCase{"type_list", R"({"connectionType":["usb"]})", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SelectedPrinter, SelectSurvivesARestartWithItsFieldsInOrder) {
    test::TempRoot root;
    const QString file = root.file("prefs.ini");
    PrinterDevice device;
    device.name = QString::fromUtf8("Caja \"1\" Ñuñoa");
    device.label = QStringLiteral("mostrador");
    device.connectionType = PrinterConnectionType::usb;
    device.address = QStringLiteral("/dev/usb/lp1");
    device.port = 9100;
    {
        Preferences prefs(file);
        SelectedPrinterLocalDatasource source(prefs);
        SelectedPrinterNotifier notifier(source);
        EXPECT_FALSE(notifier.state());
        int changes = 0;
        QObject::connect(&notifier, &StateHolderBase::changed, [&] { ++changes; });
        test::run(notifier.select(device));
        EXPECT_EQ(changes, 1);
        ASSERT_TRUE(notifier.state());
        EXPECT_EQ(notifier.state()->address, device.address);
        // Compares the whole text, so key order counts: name, connectionType, address, port,
        // label. The quotes in the name must be escaped and Ñ kept as it is.
        EXPECT_EQ(*prefs.getString(kSelectedPrinterKey),
                  QString::fromUtf8(R"({"name":"Caja \"1\" Ñuñoa","connectionType":"usb","address":"/dev/usb/lp1",)"
                                    R"("port":9100,"label":"mostrador"})"));
    }
    Preferences prefs(file);
    SelectedPrinterLocalDatasource source(prefs);
    SelectedPrinterNotifier restarted(source);
    // No call here starts the load; the notifier does it itself and may finish after its
    // constructor returns, so state is read only after this wait.
    ASSERT_TRUE(test::waitUntil([&] { return restarted.state().has_value(); }));
    EXPECT_EQ(restarted.state()->name, device.name);
    EXPECT_EQ(restarted.state()->label, device.label);
    EXPECT_EQ(restarted.state()->connectionType, device.connectionType);
    EXPECT_EQ(restarted.state()->port, 9100);

    test::run(restarted.clear());
    EXPECT_FALSE(restarted.state());
    Preferences again(file);
    EXPECT_FALSE(again.contains(kSelectedPrinterKey));
}

TEST(SelectedPrinter, RefusedWriteReachesTheCallerAndKeepsTheChoice) {
    test::TempRoot root;
    PrinterDevice stored;
    stored.address = QStringLiteral("192.168.1.50");
    // The choice has to be stored inside this callback, as the returned file refuses writes
    // afterwards.
    const QString file = test::writeRefusingPreferencesFile(root.path(), [&](std::shared_ptr<Preferences> p) {
        p->setString(kSelectedPrinterKey, stored.toJsonText());
    });
    ASSERT_FALSE(file.isEmpty());
    Preferences prefs(file);
    SelectedPrinterLocalDatasource source(prefs);
    SelectedPrinterNotifier notifier(source);
    ASSERT_TRUE(test::waitUntil([&] { return notifier.state().has_value(); }));
    PrinterDevice other;
    other.address = QStringLiteral("192.168.1.60");
    EXPECT_THROW(test::run(notifier.select(other)), PreferencesWriteError);
    EXPECT_EQ(notifier.state()->address, stored.address);
    EXPECT_THROW(test::run(notifier.clear()), PreferencesWriteError);
    EXPECT_TRUE(notifier.state().has_value());
}

}  // namespace
}  // namespace palvenor
