#pragma once

#include "core/providers/container.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QTimer;

namespace palvenor {

class AppVersionNotifier;

// A one-line footer: the running version and the brand. Holding the version text for five
// seconds opens the developer tools' password dialog; releasing it, sliding away or the
// footer going away first cancels the hold. While the version is loading or failed only the
// brand shows, and nothing reacts.
class AppFooter : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHoldMs = 5000;

    explicit AppFooter(Container& container, QWidget* parent = nullptr);

    QLabel* versionLabel() const { return m_version; }
    QLabel* brandLabel() const { return m_brand; }
    bool holdPending() const;
    // How long the version text must be held (kHoldMs; tests shorten it).
    void setHoldDuration(int ms) { m_holdMs = ms; }

    // The brand line for a year.
    static QString brandText(int year);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void showVersion();
    void cancelHold();
    void applyColors();

    Container& m_container;
    QLabel* m_version = nullptr;
    QLabel* m_brand = nullptr;
    QPointer<QTimer> m_hold;
    int m_holdMs = kHoldMs;
};

}  // namespace palvenor
