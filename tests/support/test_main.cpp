#include "support/test_env.h"

#include "core/diagnostics/error_capture.h"
#include "core/theme/app_theme.h"
#include "core/theme/theme_provider.h"
#include "platform/system_fonts.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>

int main(int argc, char** argv) {
    // Views need a platform; tests never need a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Date code is tested in a zone with daylight saving, whatever the machine's zone.
    qputenv("TZ", "America/Santiago");
    tzset();
    // No test ever touches the real per-user configuration or data, whatever it forgets to redirect.
    QTemporaryDir userHome;
    qputenv("XDG_CONFIG_HOME", userHome.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", userHome.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_DOCUMENTS_DIR", userHome.filePath(QStringLiteral("documents")).toUtf8());
    ::testing::InitGoogleTest(&argc, argv);
    palvenor::leaveOutWebFontFiles();  // as the program does
    palvenor::PalvenorApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("PalvenorTests"));
    QApplication::setOrganizationName(QStringLiteral("Palvenor"));
    // Views are tested as the program shows them: its fonts, style and light theme from the first
    // widget on. A widget made before the fonts are registered keeps the fallback face.
    palvenor::applyTheme(app, palvenor::AppTheme::light());
    ::testing::AddGlobalTestEnvironment(new palvenor::test::TestEnvironment());
    return RUN_ALL_TESTS();
}
