#pragma once

#include "features/settings/domain/org_entities.h"

#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QCheckBox;
class QComboBox;
class QStackedWidget;

namespace palvenor {

class BusyTextButton;
class Container;
class PosLayoutPicker;
class SnackBar;

// The entries of a choice drop-down: the offered values with their labels, and the stored value
// as an extra entry when it is not among them, so the page shows what it will send.
QList<QPair<qint64, QString>> noticeDayChoices(qint64 stored);
QList<QPair<qint64, QString>> leaseSizeChoices(qint64 stored);

// The settings section "Preferencias del sistema": what the business sells, the selling-page
// layout, the cash-shift switches, the commitments' notice and the folios per block, for the
// whole organisation. Nothing is stored before "Guardar".
class PreferencesPage : public QWidget {
    Q_OBJECT
public:
    explicit PreferencesPage(Container& container, QWidget* parent = nullptr);
    ~PreferencesPage() override;

    QComboBox* sellsBox() const { return m_sells; }
    QComboBox* noticeBox() const { return m_notice; }
    QComboBox* leaseSizeBox() const { return m_leaseSize; }
    QCheckBox* blindCountSwitch() const { return m_blind; }
    QCheckBox* requireShiftSwitch() const { return m_requireShift; }
    PosLayoutPicker* layoutPicker() const { return m_picker; }
    BusyTextButton* saveButton() const { return m_save; }
    SnackBar* snackBar() const { return m_snack; }
    bool isLoading() const { return m_loading; }
    bool isSaving() const { return m_saving; }
    PosLayout layout() const { return m_layout; }

    void load();
    void save();

private:
    static QCoro::Task<void> runLoad(QPointer<PreferencesPage> page, Container* container);
    static QCoro::Task<void> runSave(QPointer<PreferencesPage> page, Container* container);
    void showForm();
    void showError();
    void fillChoices();

    Container& m_container;
    QStackedWidget* m_stack;
    QWidget* m_form;
    QWidget* m_error = nullptr;
    QComboBox* m_sells;
    PosLayoutPicker* m_picker;
    QCheckBox* m_blind;
    QCheckBox* m_requireShift;
    QComboBox* m_notice;
    QComboBox* m_leaseSize;
    BusyTextButton* m_save;
    SnackBar* m_snack;

    bool m_loading = true;
    bool m_saving = false;
    bool m_blindCount = true;
    bool m_requireOpenShift = false;
    qint64 m_noticeDays = 3;
    qint64 m_blockSize = 100;
    std::optional<OrgSettingsEntity> m_loadedSettings;
    OrgSells m_sellsValue = OrgSells::products;
    PosLayout m_layout = PosLayout::cafe;
};

}  // namespace palvenor
