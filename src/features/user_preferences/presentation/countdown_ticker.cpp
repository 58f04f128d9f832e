/*
 * Implements the ticker on a repeating QTimer and provides the factory that makes one for a given
 * parent.
 */
#include "features/user_preferences/presentation/countdown_ticker.h"

#include <QTimer>

namespace palvenor {

namespace {

class TimerTicker : public CountdownTicker {
public:
    explicit TimerTicker(QObject* parent) : CountdownTicker(parent) {
        m_timer.setInterval(1000);
        // Signal to signal: a timeout is passed on as a tick, the first one a full second after
        // start().
        connect(&m_timer, &QTimer::timeout, this, &CountdownTicker::tick);
    }
    void start() override { m_timer.start(); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

}  // namespace

Provider<CountdownTickerFactory> countdownTickerProvider("countdownTickerProvider", [](Container&) {
    return std::make_shared<CountdownTickerFactory>([](QObject* parent) -> CountdownTicker* {
        return new TimerTicker(parent);
    });
});

}  // namespace palvenor
