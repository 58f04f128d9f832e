#pragma once

#include "core/providers/container.h"

#include <QObject>

#include <functional>

namespace palvenor {

// A one-second tick for countdowns on screen. The program's ticks come from a QTimer; tests put
// a ticker they drive by hand in its place.
class CountdownTicker : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

Q_SIGNALS:
    void tick();
};

// Makes a new ticker owned by the parent given.
using CountdownTickerFactory = std::function<CountdownTicker*(QObject* parent)>;
extern Provider<CountdownTickerFactory> countdownTickerProvider;

}  // namespace palvenor
