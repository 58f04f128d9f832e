#include "core/diagnostics/app_logger.h"
#include "core/diagnostics/boot_marker.h"
#include "core/diagnostics/error_capture.h"
#include "core/providers/container.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/theme/theme_provider.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QVBoxLayout>

namespace {

// Stands in for the routed shell until the start-up sequence builds it.
QWidget* buildPlaceholder(const palvenor::AppTheme& theme) {
    using namespace palvenor;
    auto* root = new QWidget;
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QFrame;
    bar->setProperty("pvRole", QStringLiteral("appBar"));
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(24, 16, 24, 16);
    barLayout->setSpacing(12);
    auto* icon = new QLabel;
    setMaterialIcon(icon, QStringLiteral("point_of_sale"), theme.scheme.primary, 28);
    auto* title = new QLabel(QStringLiteral("Palvenor"));
    title->setProperty("pvRole", QStringLiteral("pageTitle"));
    barLayout->addWidget(icon);
    barLayout->addWidget(title);
    barLayout->addStretch();
    layout->addWidget(bar);
    layout->addStretch();
    return root;
}

}  // namespace

int main(int argc, char** argv) {
    palvenor::PalvenorApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Palvenor"));
    QApplication::setOrganizationName(QStringLiteral("Palvenor"));
    QApplication::setApplicationVersion(QStringLiteral(PALVENOR_VERSION));
    palvenor::installErrorCapture();
    palvenor::BootMarker::begin();

    palvenor::Container container;  // the one root of shared services

    if (!palvenor::loadMaterialIconsFont()) {
        palvenor::AppLogger::warn(QStringLiteral("boot"), QStringLiteral("icon font not found: ") +
                                                             QString::fromLatin1(palvenor::kMaterialIconsFontPath));
    }
    palvenor::ThemeApplier theme(app, container.read(palvenor::themeModeProvider));

    palvenor::BootMarker::phase(QStringLiteral("window"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Palvenor"));
    window.setCentralWidget(buildPlaceholder(theme.current()));
    QObject::connect(&theme, &palvenor::ThemeApplier::themeApplied, &window,
                     [&] { window.setCentralWidget(buildPlaceholder(theme.current())); });
    window.resize(1280, 800);
    window.show();
    return app.exec();
}
