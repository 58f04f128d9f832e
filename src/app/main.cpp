#include "app/app_frame.h"
#include "app/first_page_watch.h"
#include "app/frameless_resizer.h"
#include "app/morvane_app.h"
#include "app/service_wiring.h"
#include "app/single_instance.h"
#include "core/diagnostics/app_logger.h"
#include "core/diagnostics/boot_marker.h"
#include "core/diagnostics/error_capture.h"
#include "core/grpc/grpc_providers.h"
#include "core/providers/container.h"
#include "core/router/app_router.h"
#include "core/services/app_paths.h"
#include "core/services/background_services.h"
#include "core/theme/app_theme.h"
#include "core/theme/core_resources.h"
#include "core/theme/material_icons.h"
#include "core/theme/theme_provider.h"
#include "database/app_database.h"
#include "database/database_health.h"
#include "database/database_provider.h"
#include "features/updates/updates_feature.h"
#include "platform/heap_release.h"
#include "platform/system_fonts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QDateTime>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long at most the page check waits for the first usable window.
constexpr int kPageCheckHoldMs = 3000;

// The toolkit's own texts in the system's language when it is Spanish or English, otherwise
// in Spanish.
void installToolkitTranslations(QApplication& app) {
    const QLocale system = QLocale::system();
    const QString language = system.language() == QLocale::English ? QStringLiteral("en") : QStringLiteral("es");
    auto* translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qtbase_") + language, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(translator);
    } else if (language != QLatin1String("en")) {
        palvenor::AppLogger::warn(QStringLiteral("boot"), QStringLiteral("toolkit translations not found: qtbase_") + language);
    }
}

// Readies the window once the event loop runs: no system caption, out of full screen,
// maximised and minimised states, then shown and focused.
void readyWindow(QWidget& window) {
    window.setWindowFlag(Qt::FramelessWindowHint, true);
    window.setWindowState(window.windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized));
    window.show();
    window.raise();
    window.activateWindow();
}

// What secondStart returns when it ended a stalled start and this one now holds the lock.
constexpr int kGoOnAsTheRunningProgram = -1;

// A second start: the running program owns the database, the log and the boot marker, so this
// one touches none of them. It brings the running window forward, or says that it is open. A
// running program that does not answer and whose start has stalled (its boot marker stuck before
// "ok" for kStalledStartSeconds) is named as such; with a screen the person may end it, and this
// start then goes on as the running program.
int secondStart(palvenor::SingleInstance& instance) {
    using namespace palvenor;
    const bool shown = instance.askRunningToShow();
    const QString platform = QGuiApplication::platformName();
    // Without a screen nobody could close the box.
    const bool screen = platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
    const std::optional<StalledStart> stalled =
        shown ? std::nullopt
              : stalledStartOf(AppPaths::supportDir() + QStringLiteral("/boot.marker"), QDateTime::currentDateTime());
    if (!stalled) {
        std::fprintf(stderr, "%s\n", kAlreadyOpenMessage);
        if (!shown && screen) {
            QMessageBox::information(nullptr, QStringLiteral("Palvenor"), QString::fromUtf8(kAlreadyOpenMessage));
        }
        return kAlreadyRunningExitCode;
    }
    const QString message = stalledStartMessage(*stalled);
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    const std::optional<qint64> pid = instance.holderPid();
    if (!screen || !pid) return kAlreadyRunningExitCode;
    const auto answer = QMessageBox::question(
        nullptr, QStringLiteral("Palvenor"), message + QStringLiteral("\n\n¿Cerrarlo y abrirlo de nuevo?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return kAlreadyRunningExitCode;
    if (::kill(static_cast<pid_t>(*pid), SIGKILL) != 0) {
        QMessageBox::warning(nullptr, QStringLiteral("Palvenor"),
                             QStringLiteral("No se pudo cerrar el programa que no termina de abrir (") +
                                 QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(")."));
        return kAlreadyRunningExitCode;
    }
    // Its lock goes with the process.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        if (instance.claim() == SingleInstance::Claim::Acquired) return kGoOnAsTheRunningProgram;
        QThread::msleep(100);
    }
    return kAlreadyRunningExitCode;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace palvenor;
    // Whatever the session's umask: the log, settings, database, saved tax documents and the
    // versions the updater installs are this user's alone. The programs it runs inherit it.
    ::umask(077);
    QElapsedTimer sinceStart;  // the log tells how long the start took to a usable window
    sinceStart.start();
    keepFreedHeapForReuse();
    // An installer hook run ends before any window: it needs no screen.
    for (int i = 1; i < argc; ++i) {
        if (palvenor::holdsInstallerHookSwitch({QString::fromLocal8Bit(argv[i])}) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
    }
    const bool webFontsLeftOut = leaveOutWebFontFiles();
    PalvenorApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Palvenor"));
    QApplication::setOrganizationName(QStringLiteral("Palvenor"));
    QApplication::setApplicationVersion(QStringLiteral(PALVENOR_VERSION));
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();  // the program itself

    // One program per database file, whatever folders led to it. An installer's hook run ends
    // before it opens anything.
    SingleInstance instance(AppDatabase::defaultPath());
    SingleInstance::Claim claim = holdsInstallerHookSwitch(args) ? SingleInstance::Claim::Unavailable : instance.claim();
    if (claim == SingleInstance::Claim::HeldElsewhere) {
        const int code = secondStart(instance);
        if (code != kGoOnAsTheRunningProgram) return code;
        claim = SingleInstance::Claim::Acquired;
    }
    if (claim == SingleInstance::Claim::Acquired) AppPaths::closeToOtherUsers(AppDatabase::defaultPath());

    installErrorCapture();
    if (holdsInstallerHookSwitch(args)) {
        BootMarker::beginHookRun();
    } else {
        BootMarker::begin();
    }
    AppLogger::info(QStringLiteral("boot"), QStringLiteral("main(args: [") + args.join(QStringLiteral(", ")) +
                                                QStringLiteral("])"));
    if (!webFontsLeftOut) {
        AppLogger::warn(QStringLiteral("boot"),
                        QStringLiteral("font configuration not loaded; icons may be drawn from web font files"));
    }

    Container container;  // the one root of shared services; outlives every view below
    wireFeatureServices(container);

    BootMarker::phase(QStringLiteral("updater_bootstrap"));
    // Ends the process itself on an installer hook switch; a failure to initialise only reports.
    QCoro::waitFor(container.read(updaterBootstrapProvider)(args));
    api::connectChannelsAhead(container);

    BootMarker::phase(QStringLiteral("window"));
    installToolkitTranslations(app);
    // Before any view measures text, so every view resolves the bundled UI font.
    if (!loadAppFonts()) AppLogger::warn(QStringLiteral("boot"), QStringLiteral("UI font files not loaded"));
    // Views built before the theme applies take the UI font from the start: a style sheet's font
    // rules pin the font a widget has when it is polished.
    QApplication::setFont(appFont(14, 400));
    if (!loadMaterialIconsFont()) {
        AppLogger::warn(QStringLiteral("boot"),
                        QStringLiteral("icon font not found: ") + QString::fromLatin1(kMaterialIconsFontPath));
    }
    QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
    window.setWindowTitle(QStringLiteral("Palvenor"));
    window.setMinimumSize(kWindowMinimumSize);
    const QScreen* screen = QGuiApplication::primaryScreen();
    window.setGeometry(initialWindowGeometry(kWindowPreferredSize, kWindowMinimumSize,
                                             screen ? screen->availableGeometry() : QRect()));
    window.setMouseTracking(true);
    new FramelessResizer(&window);  // the borders the system caption no longer gives
    auto* windowLayout = new QVBoxLayout(&window);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    if (claim == SingleInstance::Claim::Acquired) {
        QObject::connect(&instance, &SingleInstance::showRequested, &window, [&window] {
            AppLogger::info(QStringLiteral("boot"), QStringLiteral("otro inicio pidió la ventana"));
            bringToFront(window);
        });
        if (!instance.listen()) {
            AppLogger::warn(QStringLiteral("boot"), QStringLiteral("otro inicio no podrá pedir la ventana: ") +
                                                        instance.serverName());
        }
    } else if (!holdsInstallerHookSwitch(args)) {
        AppLogger::warn(QStringLiteral("boot"),
                        QStringLiteral("no se pudo tomar el bloqueo de programa único: ") + instance.lockPath());
    }
    // Not awaited: the window shows once the loop runs.
    QTimer::singleShot(0, &window, [&window] { readyWindow(window); });

    BootMarker::phase(QStringLiteral("run_app"));
    // The file's pages are checked once the first window is usable (the watch below), not beside
    // its making; a start that never gets there has them checked a moment later all the same.
    DatabaseHealth& health = container.read(databaseHealthProvider);
    health.holdPageCheck();
    QTimer::singleShot(kPageCheckHoldMs, &health, &DatabaseHealth::releasePageCheck);
    MorvaneApp root(container);
    AppFrame* frame = root.buildFrame(nullptr);
    windowLayout->addWidget(frame);
    // After the frame, so the frame pictures the old look before a change of theme applies.
    ThemeApplier theme(app, container.read(themeModeProvider));
    frame->setThemeApplier(&theme);
    FirstPageWatch firstPage(*frame, container.read(routerProvider), sinceStart);
    QObject::connect(&firstPage, &FirstPageWatch::ready, &health, &DatabaseHealth::releasePageCheck);
    const int code = app.exec();
    // A version on trial that ends normally is started again at the next launch, not taken back.
    container.read(updates::replacedVersionsCleanupProvider).afterNormalEnd();
    return code;
}
