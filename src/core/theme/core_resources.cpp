/*
 * Registers the compiled-in resources, then loads the UI font files from them, skipping work
 * already done.
 */
#include "core/theme/core_resources.h"

#include <QtGlobal>
#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>

// Outside any namespace, as the resource macro requires.
static void registerResources() {
    Q_INIT_RESOURCE(resources);
}

namespace palvenor {

void initCoreResources() {
    // Initialised once, even under concurrent first calls; the comma gives the void call a bool
    // value.
    static const bool done = (registerResources(), true);
    (void)done;
}

bool loadAppFonts() {
    initCoreResources();
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    // The mark sits on the application object, so a later application instance loads the fonts
    // again.
    static const char* const kLoaded = "palvenorFontsLoaded";
    if (QCoreApplication::instance()->property(kLoaded).toBool()) return true;
    bool all = true;
    for (const char* weight : {"300Light", "400Regular", "500Medium", "600SemiBold", "700Bold", "800ExtraBold"}) {
        const QString file = QStringLiteral(":/fonts/DMSans_%1.ttf").arg(QLatin1String(weight));
        if (QFontDatabase::addApplicationFont(file) < 0) all = false;
    }
    QCoreApplication::instance()->setProperty(kLoaded, true);
    return all;
}

}  // namespace palvenor
