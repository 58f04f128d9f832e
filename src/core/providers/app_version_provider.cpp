/*
 * Publishes the application's version as an async value that starts as loading and turns to data
 * once the event loop runs.
 */
#include "core/providers/app_version_provider.h"

#include <QCoreApplication>
#include <QTimer>

namespace palvenor {

AppVersionNotifier::AppVersionNotifier(QObject* parent)
    : StateHolder<AsyncValue<QString>>(AsyncValue<QString>::loading(), parent) {
    // With this as context, the timer is dropped if the notifier dies first.
    QTimer::singleShot(0, this, [this] { setState(AsyncValue<QString>::data(installedVersion())); });
}

// Starts no timer, so the given value stays until someone sets another.
AppVersionNotifier::AppVersionNotifier(AsyncValue<QString> fixed, QObject* parent)
    : StateHolder<AsyncValue<QString>>(std::move(fixed), parent) {}

QString AppVersionNotifier::installedVersion() {
    const QString set = QCoreApplication::applicationVersion();
    return set.isEmpty() ? QStringLiteral(PALVENOR_VERSION) : set;
}

Provider<AppVersionNotifier> appVersionProvider("appVersionProvider",
                                                [](Container&) { return std::make_shared<AppVersionNotifier>(); });

}  // namespace palvenor
