// The rules behind the settings pages, as tables: tax and resolution fields, printer form
// reading, folio summaries and levels, terminal grouping, shop lines and the drop-down entries.

#include "features/settings/domain/terminal_entities.h"
#include "features/settings/presentation/config_sii_page.h"
#include "features/settings/presentation/peripherals_page.h"
#include "features/settings/presentation/preferences_page.h"
#include "features/settings/presentation/stores_page.h"
#include "features/sii/presentation/widgets/folio_display.h"

#include <gtest/gtest.h>

namespace settings_rules_test {

using namespace palvenor;

// Row of the two text-field tables. The loops fold an absent error into an empty text before
// comparing, so one column covers both accepted and refused input.
struct FieldCase {
    const char* text;
    const char* error;  // "" when accepted
};

// The comma is the decimal mark; a point that groups no thousands is refused with what to do.
TEST(SettingsRulesTest, TaxRateFieldAcceptsCommasAndTheRangeZeroToHundred) {
    // The rows also fix which message wins. "-1" is reported as not a number rather than out of
    // range, while "100,01" is well formed and fails only on the range. "inf" is refused although
    // common number parsers read it. "19,0001" lies inside the range but has four decimals, one
    // more than allowed.
    const FieldCase cases[] = {
        {"19,5", ""}, {" 19 ", ""}, {"0", ""}, {"100", ""},
        {"", "Campo requerido"}, {"   ", "Campo requerido"},
        {"abc", "Ingresa un número válido"}, {"19,5,1", "Ingresa un número válido"}, {"inf", "Ingresa un número válido"},
        {"100,01", "El valor debe estar entre 0 y 100"}, {"-1", "Ingresa un número válido"},
        {"19.5", "Usa la coma para los decimales (ej.: 2,5)"}, {"19,0001", "Máximo 3 decimales"},
    };
    for (const FieldCase& c : cases) {
        const auto error = taxRateError(QString::fromUtf8(c.text));
        EXPECT_EQ(error.value_or(QString()), QString::fromUtf8(c.error)) << c.text;
    }
    // Parsing yields a plain double and strips outer spaces itself, so the caller need not trim
    // what the validator accepted.
    EXPECT_DOUBLE_EQ(parseTaxRate(QStringLiteral("19,5")), 19.5);
    EXPECT_DOUBLE_EQ(parseTaxRate(QStringLiteral(" 100 ")), 100.0);
    // The text put into the field always carries a decimal comma here, even for a whole rate: 19
    // becomes "19,00".
    EXPECT_EQ(taxRateFieldText(19), QStringLiteral("19,00"));
    // Round trip: the text produced for a stored rate must pass the validator, otherwise a user
    // who changed nothing could not save the form.
    EXPECT_EQ(taxRateError(taxRateFieldText(19.5)), std::nullopt);
}

TEST(SettingsRulesTest, ResolutionNumberIsEmptyOrAWholeNumberTheWireCanCarry) {
    // 2147483647 is the largest signed 32-bit value, so it is the last number accepted and
    // 2147483648 the first refused. Empty or blank input is no error, because the number is
    // optional.
    const FieldCase cases[] = {
        {"", ""}, {"  ", ""}, {"0", ""}, {" 80 ", ""}, {"2147483647", ""},
        {"abc", "Ingresa un número válido"}, {"-1", "Ingresa un número válido"}, {"1.5", "Ingresa un número válido"},
        {"2147483648", "Ingresa un número válido"},
    };
    for (const FieldCase& c : cases) {
        EXPECT_EQ(resolutionNumberError(QString::fromUtf8(c.text)).value_or(QString()), QString::fromUtf8(c.error)) << c.text;
    }
}

TEST(SettingsRulesTest, ResolutionDateReadsOnlyRealDays) {
    // Year, month, day order. 5 March is used so that swapping month and day would give another
    // date.
    EXPECT_EQ(parseResolutionDate(QStringLiteral("2024-03-05")), QDate(2024, 3, 5));
    // "05-03-2024" has the parts in the wrong order. "2024-02-30" has the right shape, but
    // February 2024 ends on the 29th, so checking the pattern alone is not enough.
    for (const char* bad : {"", "05-03-2024", "2024-02-30", "ayer"}) {
        EXPECT_FALSE(parseResolutionDate(QString::fromUtf8(bad)).has_value()) << bad;
    }
}

TEST(SettingsRulesTest, NetworkPrinterPortMustBeOneTo65535) {
    struct PortCase {
        const char* port;
        bool accepted;
    };
    // Both edges are tested from each side: 0 and 65536 fail, 1 and 65535 pass. A blank port is an
    // error and does not fall back to 9100, while spaces around a number are dropped.
    const PortCase cases[] = {{"0", false}, {"1", true}, {"9100", true}, {"65535", true}, {"65536", false},
                              {"", false},  {"  ", false}, {" 9100 ", true}};
    for (const PortCase& c : cases) {
        // The address is a valid one throughout, so the port alone decides the outcome. No found
        // device is passed, since a network printer is described by the typed fields.
        const PrinterFormReading r = readPrinterForm(PrinterConnectionType::network, QString(), QStringLiteral("10.0.0.5"),
                                                     QString::fromUtf8(c.port), std::nullopt);
        if (c.accepted) {
            ASSERT_TRUE(std::holds_alternative<PrinterDevice>(r)) << c.port;
        } else {
            // The assertion has to stop the test here, because std::get on the wrong alternative
            // throws.
            ASSERT_TRUE(std::holds_alternative<QString>(r)) << c.port;
            EXPECT_EQ(std::get<QString>(r), QStringLiteral("Puerto inválido.")) << c.port;
        }
    }
}

// An address starting with digits is an IPv4 address or nothing; anything else a host name.
TEST(SettingsRulesTest, NetworkPrinterAddressIsAnIpOrAHostName) {
    const std::pair<const char*, bool> cases[] = {
        {"192.168.1.50", true}, {"10.0.0.255", true},      {"impresora-caja", true}, {"tm20.local", true},
        {"999.1.1.abc", false}, {"256.1.1.1", false},      {"192.168.1", false},     {"192.168.1.1.1", false},
        {"1.2.3.", false},      {"caja 1", false},         {"-caja", false},         {"caja..local", false},
        {"1.2.3.0001", false},
    };
    for (const auto& [address, accepted] : cases) {
        const PrinterFormReading r = readPrinterForm(PrinterConnectionType::network, QString(),
                                                     QString::fromUtf8(address), QStringLiteral("9100"), std::nullopt);
        EXPECT_EQ(std::holds_alternative<PrinterDevice>(r), accepted) << address;
        // The expectation above does not stop the loop, so the alternative is tested again before
        // std::get. Only the start of the message is compared.
        if (!accepted && std::holds_alternative<QString>(r)) {
            EXPECT_TRUE(std::get<QString>(r).startsWith(QStringLiteral("Dirección inválida"))) << address;
        }
    }
}

TEST(SettingsRulesTest, FormReadingOfEachConnectionType) {
    // The device handed over as the user's pick. Its port 1234 and label "vieja" are there to be
    // replaced: the expected rows show port 9100 and a label taken from the typed name, or an
    // empty one.
    PrinterDevice usbFound;
    usbFound.name = QStringLiteral("TM-T20");
    usbFound.address = QStringLiteral("/dev/usb/lp0");
    usbFound.connectionType = PrinterConnectionType::usb;
    usbFound.port = 1234;
    usbFound.label = QStringLiteral("vieja");

    struct ReadCase {
        PrinterConnectionType type;
        const char* name;
        const char* address;
        const char* port;
        // Whether usbFound is passed as the picked device; otherwise the reader gets nullopt.
        bool chosen;
        // expected
        const char* error;
        const char* deviceName;
        const char* deviceAddress;
        int devicePort;
        const char* label;
    };
    // The typed name plays two roles. For a network printer it becomes the device name, with
    // "Impresora" when blank. For USB and Bluetooth the found name stays and the typed text
    // becomes the label, so " Mostrador " gives name "TM-T20" and label "Mostrador".
    const ReadCase cases[] = {
        {PrinterConnectionType::network, "", " 192.168.1.50 ", "9100", false, "", "Impresora", "192.168.1.50", 9100, ""},
        {PrinterConnectionType::network, " Caja 1 ", "10.0.0.9", "9101", false, "", "Caja 1", "10.0.0.9", 9101, ""},
        {PrinterConnectionType::network, "Caja", "  ", "9100", false, "Ingresa la dirección IP de la impresora.", "", "", 0, ""},
        {PrinterConnectionType::usb, "", "", "", true, "", "TM-T20", "/dev/usb/lp0", 9100, ""},
        {PrinterConnectionType::usb, " Mostrador ", "", "", true, "", "TM-T20", "/dev/usb/lp0", 9100, "Mostrador"},
        {PrinterConnectionType::bluetooth, "Caja", "", "", true, "", "TM-T20", "/dev/usb/lp0", 9100, "Caja"},
        {PrinterConnectionType::bluetooth, "Caja", "", "", false, "Selecciona una impresora.", "", "", 0, ""},
        {PrinterConnectionType::usb, "", "", "", false, "Selecciona una impresora.", "", "", 0, ""},
    };
    for (const ReadCase& c : cases) {
        const PrinterFormReading r =
            readPrinterForm(c.type, QString::fromUtf8(c.name), QString::fromUtf8(c.address), QString::fromUtf8(c.port),
                            c.chosen ? std::optional<PrinterDevice>(usbFound) : std::nullopt);
        // Names repeat across rows, so the connection type is added to tell a failing row apart.
        const std::string what = std::string(c.name) + "|" + c.address + "|" + std::to_string(int(c.type));
        // A non-empty message marks a row that must fail. Its expected device columns are fillers,
        // so the loop moves on before reading them.
        if (*c.error) {
            ASSERT_TRUE(std::holds_alternative<QString>(r)) << what;
            EXPECT_EQ(std::get<QString>(r), QString::fromUtf8(c.error)) << what;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<PrinterDevice>(r)) << what;
        const PrinterDevice& d = std::get<PrinterDevice>(r);
        EXPECT_EQ(d.name, QString::fromUtf8(c.deviceName)) << what;
        EXPECT_EQ(d.address, QString::fromUtf8(c.deviceAddress)) << what;
        EXPECT_EQ(d.port, c.devicePort) << what;
        EXPECT_EQ(d.label, QString::fromUtf8(c.label)) << what;
        // The type comes from the form and not from the picked device: the accepted Bluetooth row
        // passes usbFound, which says usb, and still expects bluetooth.
        EXPECT_EQ(d.connectionType, c.type) << what;
    }
}

TEST(SettingsRulesTest, OfferedPrintersPutAChosenDeviceTheSearchMissedFirst) {
    const PrinterDevice a{QStringLiteral("A"), {}, PrinterConnectionType::usb, QStringLiteral("/dev/usb/lp0"), 9100};
    const PrinterDevice b{QStringLiteral("B"), {}, PrinterConnectionType::usb, QStringLiteral("/dev/usb/lp1"), 9100};
    // Stands for a saved printer that the search did not return: its path ends in lp7, while the
    // found ones are lp0 and lp1.
    const PrinterDevice stored{QStringLiteral("Vieja"), QStringLiteral("Caja"), PrinterConnectionType::usb,
                               QStringLiteral("/dev/usb/lp7"), 9100};
    auto names = [](const QList<PrinterDevice>& list) {
        QStringList out;
        for (const auto& d : list) out << d.name;
        return out;
    };
    // The missing device goes in front and the found ones keep their order.
    EXPECT_EQ(names(offeredPrinters({a, b}, stored)), (QStringList{"Vieja", "A", "B"}));
    // A chosen device that was found is neither repeated nor moved to the front.
    EXPECT_EQ(names(offeredPrinters({a, b}, b)), (QStringList{"A", "B"}));
    EXPECT_EQ(names(offeredPrinters({}, std::nullopt)), QStringList{});
}

// Builds an active terminal without blocks, system or registration date; tests that need those set
// them afterwards. The shop name is derived from the id, so "A" gives "Tienda A".
TerminalEntity terminalAt(const char* storeId, const char* name) {
    TerminalEntity t;
    t.storeId = QString::fromUtf8(storeId);
    t.storeName = QStringLiteral("Tienda ") + t.storeId;
    t.name = QString::fromUtf8(name);
    t.active = true;
    return t;
}

TEST(SettingsRulesTest, GroupingJoinsOnlyNeighboursOfTheSameShop) {
    // The second run of "A" comes after "B" and opens a third group instead of joining the first.
    // Callers that want one group per shop must therefore pass terminals already ordered by shop.
    const auto groups = groupTerminalsByStore(
        {terminalAt("A", "1"), terminalAt("A", "2"), terminalAt("B", "3"), terminalAt("A", "4")});
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0].storeId, "A");
    EXPECT_EQ(groups[0].terminals.size(), 2);
    EXPECT_EQ(groups[1].storeId, "B");
    EXPECT_EQ(groups[2].storeId, "A");
    EXPECT_EQ(groups[2].terminals.first().name, "4");
    EXPECT_TRUE(groupTerminalsByStore({}).isEmpty());
}

TEST(SettingsRulesTest, FreeFolioLevelTurnsLowBelowATenth) {
    struct LevelCase {
        qint64 free;
        qint64 total;
        FolioFreeLevel level;
    };
    // A tenth of 200 is 20, so 19 is low and 20 is already ok. No free folios is none whatever the
    // total, and a total of zero with 5 free counts as ok, so the rule must hold without dividing
    // by the total.
    const LevelCase cases[] = {{19, 200, FolioFreeLevel::low}, {20, 200, FolioFreeLevel::ok}, {0, 200, FolioFreeLevel::none},
                               {0, 0, FolioFreeLevel::none},   {5, 0, FolioFreeLevel::ok},    {105, 200, FolioFreeLevel::ok}};
    for (const LevelCase& c : cases) {
        EXPECT_EQ(folioFreeLevel(c.free, c.total), c.level) << c.free << "/" << c.total;
    }
    EXPECT_EQ(terminalFreeLabel(FolioFreeLevel::none, 0), "Sin folios libres");
    // Thousands are grouped with a point, in the Chilean manner.
    EXPECT_EQ(terminalFreeLabel(FolioFreeLevel::ok, 1234), "1.234 libres");
}

TEST(SettingsRulesTest, SummariesAddUpBlocksPerDocumentTypeInOrder) {
    TerminalEntity t = terminalAt("A", "Caja");
    // Each row gives document code, first folio, last folio, the number used, and a last value
    // equal here to the first folio plus the number used: 201 + 10 = 211. The codes are out of
    // order on purpose, so the result must be sorted by code.
    t.blocks = {{61, 1, 10, 0, 1},          // one open block of notes
                {39, 101, 200, 0, 101},     // listed after 1-100 although it came first
                {33, 1, 100, 100, 101},     // exhausted
                {39, 1, 100, 95, 96},
                {39, 201, 300, 10, 211}};
    // One summary per code, ascending: the rows arrive as 61, 39, 33, 39, 39 and come out as 33,
    // 39, 61.
    const auto summaries = t.folioSummaries();
    ASSERT_EQ(summaries.size(), 3);
    EXPECT_EQ(summaries[0].dteCode, 33);
    EXPECT_EQ(summaries[1].dteCode, 39);
    EXPECT_EQ(summaries[2].dteCode, 61);

    const TerminalFolioSummary& invoices = summaries[0];
    EXPECT_EQ(invoices.free(), 0);
    EXPECT_EQ(invoices.exhaustedBlocks(), 1);
    // A block with all its folios used is counted as exhausted and left out of the open ones.
    EXPECT_TRUE(invoices.openBlocks().isEmpty());
    EXPECT_EQ(terminalExhaustedText(invoices.exhaustedBlocks()), "1 bloque agotado");

    const TerminalFolioSummary& receipts = summaries[1];
    // Three blocks of 100 make 300. Used are 95 + 0 + 10 = 105, which leaves 5 + 100 + 90 = 195.
    EXPECT_EQ(receipts.total(), 300);
    EXPECT_EQ(receipts.consumed(), 105);
    EXPECT_EQ(receipts.free(), 195);
    ASSERT_EQ(receipts.openBlocks().size(), 3);
    // Open blocks are sorted by first folio, so 1 precedes 101 although 101 was listed earlier.
    EXPECT_EQ(receipts.openBlocks()[0].leaseStart, 1);
    EXPECT_EQ(receipts.openBlocks()[1].leaseStart, 101);
    // The argument is the number of open blocks, and the text counts those after the second: 3
    // gives one more, 5 gives three, and 2 gives no text.
    EXPECT_EQ(terminalMoreBlocksText(3), "+1 bloque más");
    EXPECT_EQ(terminalMoreBlocksText(5), "+3 bloques más");
    EXPECT_EQ(terminalMoreBlocksText(2), "");
    EXPECT_EQ(terminalExhaustedText(2), "2 bloques agotados");
    EXPECT_EQ(terminalExhaustedText(0), "");

    // 195 of code 39 and 10 of code 61; the exhausted block of code 33 adds nothing.
    EXPECT_EQ(t.totalFree(), 195 + 10);
    EXPECT_FALSE(t.hasStrandedFolios());  // active terminals never strand folios
    t.active = false;
    EXPECT_TRUE(t.hasStrandedFolios());
    // Still inactive, but with every folio used there is nothing left to strand. Both conditions
    // are needed.
    t.blocks = {{33, 1, 100, 100, 101}};
    EXPECT_FALSE(t.hasStrandedFolios());
}

TEST(SettingsRulesTest, StrandedNoticeAndMetaLine) {
    EXPECT_EQ(terminalStrandedText(1), "1 folio sin usar en un terminal dado de baja");
    EXPECT_EQ(terminalStrandedText(1500), "1.500 folios sin usar en un terminal dado de baja");

    TerminalEntity t = terminalAt("A", "Caja");
    t.os = QStringLiteral("Windows 11");
    t.createdAt = QDateTime(QDate(2025, 3, 5), QTime(10, 0));
    // The flag adds the shop name in front; the remaining parts do not change.
    EXPECT_EQ(terminalMetaLine(t, true), "Tienda A · Windows 11 · Registrado 05-03-2025");
    EXPECT_EQ(terminalMetaLine(t, false), "Windows 11 · Registrado 05-03-2025");
    t.createdAt.reset();
    t.os.clear();
    // Missing parts are dropped together with their separators, so a terminal without system or
    // date gives an empty line and no stray dots.
    EXPECT_EQ(terminalMetaLine(t, false), "");
}

TEST(SettingsRulesTest, ShopCardLines) {
    struct AddressCase {
        const char* address;
        const char* commune;
        const char* city;
        const char* line;
    };
    // A middle dot separates street from place and a comma separates commune from city. Each
    // separator appears only between two non-empty parts, and blank text counts as empty after
    // trimming.
    const AddressCase cases[] = {
        {"", "", "", ""},
        {"", "Ñuñoa", "", "Ñuñoa"},
        {"Av. Grecia 10", "", "Santiago", "Av. Grecia 10 · Santiago"},
        {"Av. Grecia 10", "Ñuñoa", "Santiago", "Av. Grecia 10 · Ñuñoa, Santiago"},
        {"  ", " Ñuñoa ", "", "Ñuñoa"},
    };
    for (const AddressCase& c : cases) {
        StoreEntity s{QStringLiteral("s1"), QStringLiteral("Centro"), QString::fromUtf8(c.address),
                      QString::fromUtf8(c.commune), QString::fromUtf8(c.city), QString()};
        EXPECT_EQ(storeAddressLine(s), QString::fromUtf8(c.line)) << c.address << "|" << c.commune << "|" << c.city;
    }

    const LocationEntity bodega{QStringLiteral("l1"), QStringLiteral("Bodega"), QStringLiteral("BOD"), QStringLiteral("warehouse")};
    const LocationEntity sala{QStringLiteral("l2"), QStringLiteral("Sala"), QStringLiteral("SAL"), QStringLiteral("shelf")};
    // No list means not loaded. The flag then chooses between the waiting text and the one for a
    // list that could not be shown.
    EXPECT_EQ(storeLocationsLineText(std::nullopt, false).text, "Ubicaciones…");
    EXPECT_EQ(storeLocationsLineText(std::nullopt, true).text, "Ubicaciones sin cargar");
    // An empty list differs from no list: it is a loaded answer saying the shop has no locations,
    // and it raises the warning.
    const auto none = storeLocationsLineText(QList<LocationEntity>{}, false);
    EXPECT_EQ(none.text, "Sin ubicaciones · no puede recibir mercadería");
    EXPECT_TRUE(none.warning);
    EXPECT_EQ(storeLocationsLineText(QList<LocationEntity>{bodega}, false).text, "1 ubicación · Bodega");
    EXPECT_EQ(storeLocationsLineText(QList<LocationEntity>{bodega, sala}, false).text, "2 ubicaciones · Bodega · Sala");
}

TEST(SettingsRulesTest, DropDownsShowAStoredValueOutsideTheChoicesAsAnExtraEntry) {
    // Keeps only the stored number of each entry, so order and membership are compared apart from
    // the Spanish labels.
    auto values = [](const QList<QPair<qint64, QString>>& list) {
        QList<qint64> out;
        for (const auto& p : list) out << p.first;
        return out;
    };
    // 100 is already a choice and must not appear twice.
    EXPECT_EQ(values(leaseSizeChoices(100)), (QList<qint64>{50, 100, 200, 500}));
    // An extra value is inserted at its numeric place, here between 200 and 500.
    EXPECT_EQ(values(leaseSizeChoices(250)), (QList<qint64>{50, 100, 200, 250, 500}));
    EXPECT_EQ(values(noticeDayChoices(3)), (QList<qint64>{0, 1, 3, 7, 15}));
    const auto notice = noticeDayChoices(5);
    EXPECT_EQ(values(notice), (QList<qint64>{0, 1, 3, 5, 7, 15}));
    // Index 3 is the inserted 5, which shows that an extra entry gets the same kind of label.
    EXPECT_EQ(notice[3].second, "5 días antes");
    // A value above the largest choice goes to the end.
    EXPECT_EQ(values(noticeDayChoices(30)).last(), 30);
}

}  // namespace settings_rules_test
