#pragma once

#include "core/providers/async_value.h"
#include "core/providers/container.h"
#include "core/providers/state_holder.h"

#include <QString>

namespace palvenor {

// The installed program's version text (the version field only, no build number), produced
// once, asynchronously: loading until the next turn of the event loop.
class AppVersionNotifier : public StateHolder<AsyncValue<QString>> {
    Q_OBJECT
public:
    explicit AppVersionNotifier(QObject* parent = nullptr);
    // A holder that publishes the given state at once (tests).
    explicit AppVersionNotifier(AsyncValue<QString> fixed, QObject* parent = nullptr);

    // The program's version as built.
    static QString installedVersion();
};

extern Provider<AppVersionNotifier> appVersionProvider;

}  // namespace palvenor
