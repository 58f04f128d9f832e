#pragma once

#include "core/providers/container.h"
#include "core/services/background_services.h"

#include <QWidget>

class QLabel;
class QProgressBar;

namespace palvenor::updates {

// The title, line and bar value of the update screen for a state (-1: running, no value).
struct UpdateScreenText {
    QString title;
    QString line;
    int barPercent = -1;
};
UpdateScreenText updateScreenText(const StartupUpdateState& state);

// The screen shown in place of every routed page while the start-up check runs: a centred
// block with a title, a muted line and a progress bar; no controls.
class UpdateScreen : public QWidget {
    Q_OBJECT
public:
    explicit UpdateScreen(Container& container, QWidget* parent = nullptr);

    QString title() const;
    QString line() const;

private:
    void follow();

    StartupUpdateNotifier& m_notifier;
    QLabel* m_title;
    QLabel* m_line;
    QProgressBar* m_bar;
};

}  // namespace palvenor::updates
