#pragma once

#include "core/providers/container.h"

#include <QPointer>
#include <QWidget>

class QLabel;

namespace palvenor {
class PillSegmentedControl;
class SnackBar;
}

namespace palvenor::devtools {

// "/dev/sii-cert": switches the terminal between the production and the certification tax
// environment (after a confirmation) and shows the certification folios.
class SiiCertificationPage : public QWidget {
    Q_OBJECT
public:
    explicit SiiCertificationPage(Container& container, QWidget* parent = nullptr);

    PillSegmentedControl* environmentSwitch() const { return m_switch; }
    bool showsCertificationActive() const;
    SnackBar* snackBar() const { return m_snack; }

    void chooseEnvironment(const QString& environment);

private:
    void follow();
    QString currentEnvironment() const;
    static QCoro::Task<void> change(QPointer<SiiCertificationPage> self, QString environment);

    Container& m_container;
    PillSegmentedControl* m_switch;
    QLabel* m_active;
    SnackBar* m_snack;
    bool m_busy = false;
};

}  // namespace palvenor::devtools
