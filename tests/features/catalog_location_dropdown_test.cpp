// The transfer drop-down of the product stock tab: items, hint, badges and the chosen code, and
// screenshots of it open in both themes (build/<preset>/tests/artifacts/).

#include "core/providers/container.h"
#include "core/services/preferences.h"
#include "core/theme/material_icons.h"
#include "core/theme/theme_provider.h"
#include "features/catalog/presentation/location_stock_dropdown.h"
#include "support/test_env.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <iostream>

using namespace palvenor;
using namespace palvenor::test;

namespace catalog_location_dropdown_test {

// Gives the tests three options in a fixed order, so BOD-1 is row 0, SAL-1 row 1 and REF-2 row 2
// when nothing is excluded. The amounts are in the base unit passed to the drop-down: one above a
// thousand, one just below it and one negative. Reordering them changes what the index in the
// selection test means.
QList<LocationStockOption> shelves() {
    return {{QStringLiteral("BOD-1"), QStringLiteral("Bodega principal"), 1500},
            {QStringLiteral("SAL-1"), QStringLiteral("Sala de ventas, góndola de quesos y fiambres"), 999},
            {QStringLiteral("REF-2"), QStringLiteral("Refrigerador 2"), -2000}};
}

// The size without its sign picks the unit: 1500 g turns into 1,5 kg and -2000 g into -2 kg, while
// 999 g stays in grams. Fractions use a decimal comma, and whole results carry no decimals.
TEST(LocationStockDropdown, BadgesFollowTheStockUnit) {
    EXPECT_EQ(locationStockBadge(1500, QStringLiteral("g")), QStringLiteral("1,5 kg"));
    EXPECT_EQ(locationStockBadge(999, QStringLiteral("g")), QStringLiteral("999 g"));
    EXPECT_EQ(locationStockBadge(-2000, QStringLiteral("g")), QStringLiteral("-2 kg"));
    EXPECT_EQ(locationStockBadge(2500, QStringLiteral("ml")), QStringLiteral("2,5 l"));
    EXPECT_EQ(locationStockBadge(12, QStringLiteral("unit")), QStringLiteral("12 u."));
}

TEST(LocationStockDropdown, ExcludedAndMissingSelectionsShowTheHint) {
    // The third argument is the selected code and the last one the code to leave out. Both are
    // BOD-1 here, so the selection has no item left to match and shownCode() is empty.
    LocationStockDropdown to(QStringLiteral("Hacia"), QStringLiteral("g"), QStringLiteral("BOD-1"), shelves(),
                             QStringLiteral("BOD-1"));
    EXPECT_EQ(to.itemCodes(), (QStringList{QStringLiteral("SAL-1"), QStringLiteral("REF-2")}));
    EXPECT_FALSE(to.shownCode().has_value());
    EXPECT_EQ(to.comboBox()->placeholderText(), QStringLiteral("Seleccionar"));

    // OLD-9 is not among the options. Such a selection reads as none instead of falling back to
    // the first item.
    LocationStockDropdown gone(QStringLiteral("Desde"), QStringLiteral("g"), QStringLiteral("OLD-9"), shelves(), std::nullopt);
    EXPECT_FALSE(gone.shownCode().has_value());
    LocationStockDropdown from(QStringLiteral("Desde"), QStringLiteral("g"), QStringLiteral("SAL-1"), shelves(), std::nullopt);
    EXPECT_EQ(from.shownCode(), std::optional<QString>(QStringLiteral("SAL-1")));

    QStringList chosen;
    // Emissions are collected in a list, so the comparison below also fails if one activation
    // reports its code twice.
    QObject::connect(&from, &LocationStockDropdown::chosen, [&](const QString& code) { chosen.append(code); });
    // Emitting activated by hand stands in for a user's pick. Nothing is excluded from this
    // drop-down, so row 2 is REF-2; with BOD-1 left out the same code would be row 1.
    Q_EMIT from.comboBox()->activated(2);
    EXPECT_EQ(chosen, QStringList{QStringLiteral("REF-2")});
}

TEST(LocationStockDropdown, ScreenshotsOpenInBothThemes) {
    TempRoot root;
    Container c;
    // The override comes before the first read from the container, so preferences live in the
    // temporary folder from the start.
    c.overrideWithValue(preferencesProvider, std::make_shared<Preferences>(root.file(QStringLiteral("p.ini"))));
    loadMaterialIconsFont();
    // static_cast does not check the type: the test program must have created a QApplication, not
    // a plain QCoreApplication.
    auto& app = *static_cast<QApplication*>(QCoreApplication::instance());
    ThemeModeNotifier& modes = c.read(themeModeProvider);
    ThemeApplier theme(app, modes);
    QDir().mkpath(QStringLiteral("artifacts"));
    for (ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
        run(modes.setMode(mode));
        // The widgets are built after the applied theme matches the requested mode; otherwise a
        // picture could show the previous theme.
        ASSERT_TRUE(waitUntil([&] { return theme.current().isDark == (mode == ThemeMode::Dark); }));
        // The page is the parent of both drop-downs and lives on the stack, so each pass of the
        // loop deletes them and the next theme starts with new widgets.
        QWidget page;
        page.setProperty("pvRole", QStringLiteral("card"));
        auto* layout = new QVBoxLayout(&page);
        auto* from = new LocationStockDropdown(QStringLiteral("Desde"), QStringLiteral("g"), QStringLiteral("BOD-1"),
                                               shelves(), std::nullopt, &page);
        auto* to = new LocationStockDropdown(QStringLiteral("Hacia"), QStringLiteral("g"), std::nullopt, shelves(),
                                             QStringLiteral("BOD-1"), &page);
        layout->addWidget(from);
        layout->addWidget(to);
        layout->addStretch();
        page.resize(420, 320);
        page.show();
        from->comboBox()->showPopup();
        // The condition is never true, so this waits out its whole limit of 300 and gives the
        // popup time to appear before the grabs. Its result is ignored on purpose.
        waitUntil([] { return false; }, 300);
        const QString suffix = mode == ThemeMode::Dark ? QStringLiteral("dark") : QStringLiteral("light");
        const QString pagePath = QFileInfo(QStringLiteral("artifacts/location_dropdown_") + suffix + QStringLiteral(".png")).absoluteFilePath();
        const QString listPath = QFileInfo(QStringLiteral("artifacts/location_dropdown_list_") + suffix + QStringLiteral(".png")).absoluteFilePath();
        ASSERT_TRUE(page.grab().save(pagePath));
        // The open list lives in a top-level window of its own, which a grab of the page does not
        // include, hence the second picture.
        ASSERT_TRUE(from->comboBox()->view()->window()->grab().save(listPath));
        std::cout << "screenshot: " << pagePath.toStdString() << "\nscreenshot: " << listPath.toStdString() << std::endl;
        from->comboBox()->hidePopup();
    }
    // The loop ends in dark mode and the theme is applied to the shared application, so light is
    // set again for whatever runs next.
    run(modes.setMode(ThemeMode::Light));
}

}  // namespace
