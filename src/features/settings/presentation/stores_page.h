#pragma once

#include "features/device/domain/store_entity.h"
#include "features/stock/domain/stock_entities.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace palvenor {

class BusyTextButton;
class Container;
class SettingsNotifier;
class SnackBar;

// The second line of a shop card: the address, then commune and city joined by ", ", the two
// groups joined by " · "; empty parts are left out.
QString storeAddressLine(const StoreEntity& store);

// The locations line of a shop card: its text and whether it is a warning (no location).
struct StoreLocationsLineText {
    QString icon;
    QString text;
    bool warning = false;
};
// None: loading or no value yet; an error text: failed.
StoreLocationsLineText storeLocationsLineText(const std::optional<QList<LocationEntity>>& locations, bool failed);

// The settings section "Sucursales": the organisation's shops with their locations; a shop
// opens in the form dialog.
class StoresPage : public QWidget {
    Q_OBJECT
public:
    explicit StoresPage(Container& container, QWidget* parent = nullptr);
    ~StoresPage() override;

    SnackBar* snackBar() const { return m_snack; }
    // The shop cards shown, in order.
    QList<QWidget*> cards() const;
    // The "Nueva sucursal" button (bar or floating), while the list is loaded.
    QPushButton* newStoreButton() const { return m_newStore; }

    void openForm(std::optional<StoreEntity> store);

private:
    static QCoro::Task<void> runForm(QPointer<StoresPage> page, Container* container, std::optional<StoreEntity> store);
    void onState();
    void rebuildList(const QList<StoreEntity>& stores);

    Container& m_container;
    std::shared_ptr<SettingsNotifier> m_notifier;
    QStackedWidget* m_stack;
    QWidget* m_current = nullptr;
    QWidget* m_listColumn = nullptr;
    QVBoxLayout* m_listLayout = nullptr;
    QPushButton* m_newStore = nullptr;
    SnackBar* m_snack;
    QList<StoreEntity> m_shown;
    bool m_listShown = false;
};

// The shop form: name, address, commune and city; for an existing shop its locations editor
// and a delete button. Shown by openStoreForm inside a capped dialog. A new shop that the server
// created without locations gets its "Bodega", so it can receive goods at once.
class StoreFormPage : public QWidget {
    Q_OBJECT
public:
    StoreFormPage(Container& container, std::optional<StoreEntity> store, QWidget* parent = nullptr);
    ~StoreFormPage() override;

    QLineEdit* nameField() const { return m_name; }
    QLineEdit* addressField() const { return m_address; }
    QLineEdit* communeField() const { return m_commune; }
    QLineEdit* cityField() const { return m_city; }
    QLabel* nameError() const { return m_nameError; }
    QLabel* title() const { return m_title; }
    QToolButton* deleteButton() const { return m_delete; }
    QPushButton* cancelButton() const { return m_cancel; }
    BusyTextButton* saveButton() const { return m_save; }
    bool isBusy() const { return m_busy; }

    void save();
    void askDelete();

Q_SIGNALS:
    void closeRequested();

private:
    static QCoro::Task<void> runSave(QPointer<StoreFormPage> form, Container* container,
                                     std::shared_ptr<SettingsNotifier> notifier, StoreEntity store, bool creating);
    static QCoro::Task<void> runDelete(QPointer<StoreFormPage> form, std::shared_ptr<SettingsNotifier> notifier,
                                       StoreEntity store);
    void setBusy(bool busy);

    Container& m_container;
    std::shared_ptr<SettingsNotifier> m_notifier;
    std::optional<StoreEntity> m_store;
    QLabel* m_title;
    QToolButton* m_delete = nullptr;
    QLineEdit* m_name;
    QLabel* m_nameError;
    QLineEdit* m_address;
    QLineEdit* m_commune;
    QLineEdit* m_city;
    QPushButton* m_cancel;
    BusyTextButton* m_save;
    bool m_busy = false;
};

// Shows the shop form in a dialog of at most 560 by 760 that a tap outside closes; completes
// when it closes.
QCoro::Task<void> openStoreForm(QWidget* context, Container& container, std::optional<StoreEntity> store);

}  // namespace palvenor
