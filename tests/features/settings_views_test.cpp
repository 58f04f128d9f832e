// The shared settings views: the section table, the page frame, the error view and the form row,
// with screenshots in both themes under build/<preset>/tests/artifacts/.

#include "settings_test_fixture.h"

#include "core/permissions/module_catalog.h"
#include "core/router/app_router.h"
#include "core/theme/material_icons.h"
#include "core/theme/theme_provider.h"
#include "core/widgets/app_shell/app_shell_page_bar.h"
#include "core/widgets/shared/widget_theme.h"
#include "core/widgets/app_shell/app_shell.h"
#include "core/widgets/app_shell/app_shell_menu.h"
#include "features/settings/presentation/settings_shell.h"
#include "features/settings/presentation/settings_views.h"
#include "support/view_test_kit.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <iostream>

using namespace palvenor;
using namespace palvenor::test;

namespace settings_views_test {

// Checks the shared settings views, first as data and then as shown windows. The tab table is
// compared entry by entry with the permission catalogue, so a new section has to be added to the
// catalogue, the table and the SettingsTab enum at the same position. The view tests load the icon
// font, show a window and process events before they read any geometry, because sizes are settled
// only by then. The theme belongs to the whole application, so the test that switches it puts the
// light one back.
TEST(SettingsTabs, MatchTheModuleCatalogueInOrder) {
    const QList<ModuleSection> sections = settingsPermissionSections();
    ASSERT_EQ(sections.size(), settingsTabs().size());
    for (int i = 0; i < sections.size(); ++i) {
        const SettingsTabInfo& tab = settingsTabs()[i];
        SCOPED_TRACE(tab.label.toStdString());
        EXPECT_EQ(static_cast<int>(tab.tab), i);
        EXPECT_EQ(tab.label, sections[i].label);
        EXPECT_EQ(tab.route, sections[i].route);
        EXPECT_EQ(tab.permissionKey, sections[i].permissionKey);
        EXPECT_EQ(tab.description, sections[i].description);
        EXPECT_EQ(iconLigature(tab.icon), iconLigature(sections[i].icon));
    }
    EXPECT_EQ(settingsGroupHeading(settingsTabInfo(SettingsTab::sii).group), "Documentos electrónicos");
    EXPECT_EQ(settingsGroupHeading(settingsTabInfo(SettingsTab::perifericos).group), "Punto de venta");
    EXPECT_EQ(settingsGroupHeading(settingsTabInfo(SettingsTab::notificaciones).group), "General");
}

class SettingsViewsTest : public ::testing::Test {
protected:
    SettingsFixture fx;
};

TEST_F(SettingsViewsTest, FrameRowAndErrorViewLayOutAsPagesExpect) {
    loadMaterialIconsFont();
    // The cast is valid only because the test program runs on a QApplication; a plain
    // QCoreApplication could neither show widgets nor take a theme.
    auto& app = *static_cast<QApplication*>(QCoreApplication::instance());
    AppRouter& router = fx.c.read(routerProvider);

    // Declared before the page, so the retry callback's reference outlives the widgets that hold
    // it.
    int retries = 0;
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->addWidget(new SettingRow(QStringLiteral("Razón social"), new QLineEdit(QStringLiteral("Almacén Los Aromos SpA"))));
    auto* longRow = new SettingRow(QStringLiteral("Código de sucursal del SII"), new QLineEdit(QStringLiteral("81234567")));
    column->addWidget(longRow);
    auto* error = new SettingsErrorView(QStringLiteral("No se pudo conectar con el servidor."), [&] { ++retries; });
    // The stretch of 1 gives the error view the spare height, so the two rows above keep their
    // natural size.
    column->addWidget(error, 1);
    auto* save = new QPushButton(QStringLiteral("Guardar"));
    auto* fab = new QPushButton(QStringLiteral("Nueva sucursal"));
    SettingsModuleScaffold page(router, SettingsTab::perifericos, body, {save}, fab);
    // Wider than the body's limit of 800, so the centring can be seen: 1200 - 800 leaves 200 on
    // either side.
    page.resize(1200, 700);
    page.show();
    QCoreApplication::processEvents();

    EXPECT_EQ(page.pageBar()->title(), "Periféricos");
    // Built without actions or a floating button, which shows both are optional. The temporary
    // lives until the comparison is done.
    EXPECT_EQ(SettingsModuleScaffold(router, SettingsTab::preferencias, new QWidget).pageBar()->title(),
              "Preferencias del sistema");
    // The body is centred and no wider than 800.
    EXPECT_EQ(body->width(), SettingsModuleScaffold::kMaxBodyWidth);
    // QRect::center() rounds down: a body from 200 to 999 has its centre at 599 against 600, hence
    // the tolerance.
    EXPECT_NEAR(body->geometry().center().x(), page.width() / 2, 2);
    // The floating button sits at the bottom right, over the body.
    EXPECT_EQ(fab->geometry().right(), page.width() - 17);
    // QRect's right() and bottom() name the last pixel inside, so 17 means a gap of 16: at 1200 by
    // 700 the button ends at 1183 and 683.
    EXPECT_EQ(fab->geometry().bottom(), page.height() - 17);
    // A long label wraps in its box; the field keeps the rest of the row.
    EXPECT_EQ(longRow->label()->width(), SettingRow::kLabelWidth);
    // Taller than one line of its own font, which is the sign that the text wrapped.
    EXPECT_GT(longRow->label()->height(), QFontMetrics(longRow->label()->font()).height());
    EXPECT_EQ(error->message(), "No se pudo conectar con el servidor.");
    // click() runs the callback before it returns, so the count can be read at once.
    error->retryButton()->click();
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(error->retryButton()->text(), "Reintentar");

    // Saving an image does not create missing folders, so without this the first save fails.
    QDir().mkpath(QStringLiteral("artifacts"));
    for (bool dark : {false, true}) {
        applyTheme(app, dark ? AppTheme::dark() : AppTheme::light());
        // Lets the restyled page settle before it is grabbed, or the picture could show the
        // previous theme.
        QCoreApplication::processEvents();
        const QString path = QFileInfo(QStringLiteral("artifacts/settings_views_%1.png")
                                           .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")))
                                 .absoluteFilePath();
        ASSERT_TRUE(page.grab().save(path)) << path.toStdString();
        std::cout << "screenshot: " << path.toStdString() << std::endl;
    }
    // Later tests in the same process would otherwise start in the dark theme.
    applyTheme(app, AppTheme::light());
}

TEST_F(SettingsViewsTest, TheMenuShowsEveryLabelWholeAt1280) {
    loadMaterialIconsFont();
    // Selected (bolder) and not: a long label takes a second line instead of being cut.
    for (const QString& location : {QStringLiteral("/settings/preferences"), QStringLiteral("/settings")}) {
        SCOPED_TRACE(location.toStdString());
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        // Without margins the shell gets the full 1280 pixels the test is about.
        layout->setContentsMargins(0, 0, 0, 0);
        auto* shell = new SettingsShell(fx.c, location, new QLabel(QStringLiteral("página")));
        layout->addWidget(shell);
        window.resize(1280, 768);
        window.show();
        QCoreApplication::processEvents();
        AppShellMenu* menu = shell->findChild<AppShellMenu*>();
        ASSERT_NE(menu, nullptr);
        // A hidden menu would not have been laid out, and the heights checked below would mean
        // nothing.
        ASSERT_TRUE(menu->isVisible());
        for (AppShellMenuItem* item : menu->items()) {
            SCOPED_TRACE(item->label().toStdString());
            const QString shown = item->shownText();
            // U+2026 is the ellipsis, the mark of a label that was cut.
            EXPECT_FALSE(shown.contains(QChar(0x2026)));
            // Joining the lines with spaces must give the label back, so a break may stand only
            // where a space was and no word is split or lost.
            EXPECT_EQ(shown.split(QLatin1Char('\n')).join(QLatin1Char(' ')), item->label());
            // heightForWidth() is the height the wrapped text needs at this width; a lower item
            // would hide its second line.
            EXPECT_GE(item->height(), item->heightForWidth(item->width()));
        }
        AppShellMenuItem* preferences = menu->itemFor(QStringLiteral("/settings/preferences"));
        ASSERT_NE(preferences, nullptr);
        // The plain "/settings" location must leave this item unselected, which gives the loop its
        // case with the lighter font.
        EXPECT_EQ(preferences->isSelected(), location == QStringLiteral("/settings/preferences"));
        if (preferences->isSelected()) saveThemedScreenshots(&window, QStringLiteral("settings_menu_1280"));
    }
}

}  // namespace
