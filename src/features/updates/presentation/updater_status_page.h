#pragma once

#include "core/providers/container.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace palvenor::updates {

// "/dev/updates": how this start's update check ended, how updates are set up in this build,
// and on demand what the channel offers and whether the signed feed would let it apply. The
// manual check only reports.
class UpdaterStatusPage : public QWidget {
    Q_OBJECT
public:
    explicit UpdaterStatusPage(Container& container, QWidget* parent = nullptr);

    QString startupText() const;
    QString configValue(const QString& label) const;
    QLabel* disabledNote() const { return m_disabledNote; }
    QPushButton* checkButton() const { return m_check; }
    QString resultText() const;
    bool busy() const { return m_busy; }

    void checkChannel();

private:
    void followStartup();
    void followVersion();
    static QCoro::Task<void> runCheck(QPointer<UpdaterStatusPage> self);

    Container& m_container;
    QLabel* m_startup;
    QHash<QString, QLabel*> m_values;
    QLabel* m_disabledNote = nullptr;
    QPushButton* m_check = nullptr;
    QWidget* m_spinner = nullptr;
    QLabel* m_result = nullptr;
    bool m_busy = false;
};

// The manual check's report for an offer and the proven feed (or the failure's text).
QString describeChannelCheck(const QString& version, const QString& channelDigest, const QString& keyId,
                             const std::optional<QString>& signedDigest);

}  // namespace palvenor::updates
