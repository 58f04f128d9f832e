// palvenor-devserver: the local development server.
//
//   PALVENOR_DEVSERVER_API_KEY=<key> palvenor-devserver --dir <folder> [--port N] [--seed file.json]
//                                                       [--notify-every S] [--generated-products N]
//       serves until SIGINT/SIGTERM; writes <folder>/ca.pem, <folder>/media_port (the HTTPS media
//       service), then <folder>/port once listening.
//   palvenor-devserver --configured-host
//       prints the server host the program is configured with (environment or server.ini) and
//       exits 0, or exits 1 when none is configured (then `make run` starts this server).
//   palvenor-devserver --hash-password
//       reads a password from standard input and prints its stored form for the seed.

#include "core/grpc/app_config.h"
#include "dev_server.h"
#include "password_hash.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

using namespace palvenor;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: PALVENOR_DEVSERVER_API_KEY=<key> palvenor-devserver --dir <folder> [--port N] [--seed file]\n"
                 "                                         [--notify-every seconds] [--generated-products N]\n"
                 "       palvenor-devserver --configured-host\n"
                 "       palvenor-devserver --hash-password < password\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // The media service's sockets run on a Qt thread of their own; the main thread only waits.
    QCoreApplication app(argc, argv);
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);

    if (args == QStringList{QStringLiteral("--configured-host")}) {
        QString host;
        try {
            host = api::AppConfig::load().coreHost;
        } catch (const api::AppConfigError& e) {
            std::fprintf(stderr, "%s\n", e.message().toLocal8Bit().constData());
            return 1;
        }
        if (host.isEmpty()) return 1;
        std::printf("%s\n", host.toLocal8Bit().constData());
        return 0;
    }
    if (args == QStringList{QStringLiteral("--hash-password")}) {
        std::string line;
        std::getline(std::cin, line);
        if (line.empty()) return usage();
        std::printf("%s\n", devserver::hashPassword(QString::fromStdString(line)).toLatin1().constData());
        return 0;
    }

    devserver::DevServerOptions options;
    // A new demo notification every few minutes, so the bell, the drawer and the toasts show by hand.
    options.notificationEverySeconds = 180;
    for (int i = 0; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == QLatin1String("--dir") && hasValue) {
            options.folder = args[++i];
        } else if (args[i] == QLatin1String("--port") && hasValue) {
            bool ok = false;
            options.port = args[++i].toInt(&ok);
            if (!ok || options.port < 0 || options.port > 65535) return usage();
        } else if (args[i] == QLatin1String("--notify-every") && hasValue) {
            bool ok = false;
            options.notificationEverySeconds = args[++i].toInt(&ok);
            if (!ok || options.notificationEverySeconds < 0) return usage();
        } else if (args[i] == QLatin1String("--seed") && hasValue) {
            options.seedFile = args[++i];
        } else if (args[i] == QLatin1String("--generated-products") && hasValue) {
            // A large shop's catalogue on top of the seed (for measuring a terminal's pull).
            bool ok = false;
            options.generatedProducts = args[++i].toInt(&ok);
            if (!ok || options.generatedProducts < 0) return usage();
        } else {
            return usage();
        }
    }
    if (options.folder.isEmpty()) return usage();
    // From the environment, not the command line, so other users cannot read it in the process list.
    options.apiKey = QProcessEnvironment::systemEnvironment().value(QStringLiteral("PALVENOR_DEVSERVER_API_KEY"));
    if (options.apiKey.isEmpty()) {
        std::fprintf(stderr, "palvenor-devserver: set PALVENOR_DEVSERVER_API_KEY\n");
        return 2;
    }

    // gRPC's threads inherit this mask, so the stop signals reach only the sigwait below.
    // SIGUSR1 raises a demo notification at once (`kill -USR1 <pid>`).
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    try {
        devserver::DevServer server(std::move(options));
        server.start();
        int signal = 0;
        while (sigwait(&stop, &signal) == 0 && signal == SIGUSR1) server.addNotification();
        std::printf("stopping\n");
        std::fflush(stdout);
        server.shutdown();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "palvenor-devserver: %s\n", e.what());
        return 1;
    }
    return 0;
}
