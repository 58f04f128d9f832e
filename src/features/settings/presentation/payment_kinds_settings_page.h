#pragma once

#include "features/payments/domain/payment_kind_entity.h"

#include <QList>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QStackedWidget;

namespace palvenor {

class BusyTextButton;
class Container;
class OrgPaymentKindsNotifier;
class SnackBar;

// The catalogue as dense check rows (box, label, the kind's icon at the end); a row is ticked
// when its code is selected. Ticking reports the code; the owner changes the selection.
class PaymentKindChecklist : public QWidget {
    Q_OBJECT
public:
    PaymentKindChecklist(const QList<PaymentKindEntity>& kinds, const QStringList& selectedCodes,
                         std::function<void(const QString&)> onToggle, QWidget* parent = nullptr);

    QList<QCheckBox*> boxes() const { return m_boxes; }
    QCheckBox* boxFor(const QString& code) const;
    void setSelected(const QStringList& selectedCodes);

private:
    QList<QCheckBox*> m_boxes;
};

// The settings section "Medios de pago": the kinds of the server's catalogue the organisation
// accepts. A save also refreshes the terminal's own list, which checkout reads.
class PaymentKindsSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit PaymentKindsSettingsPage(Container& container, QWidget* parent = nullptr);
    ~PaymentKindsSettingsPage() override;

    PaymentKindChecklist* checklist() const { return m_checklist; }
    BusyTextButton* saveButton() const { return m_save; }
    SnackBar* snackBar() const { return m_snack; }
    OrgPaymentKindsNotifier& notifier() const { return *m_notifier; }

private:
    void onState();

    std::shared_ptr<OrgPaymentKindsNotifier> m_notifier;
    QStackedWidget* m_stack;
    QWidget* m_current = nullptr;
    PaymentKindChecklist* m_checklist = nullptr;
    BusyTextButton* m_save = nullptr;
    SnackBar* m_snack;
    QStringList m_shownKinds;
    bool m_wasSaving = false;
};

}  // namespace palvenor
