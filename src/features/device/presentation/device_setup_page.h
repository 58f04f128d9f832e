#pragma once

#include "features/device/domain/store_entity.h"

#include <QList>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace palvenor {

class Container;
class DeviceSetupNotifier;
class BusySpinner;
class SnackBar;

// The screen of "/device-setup": a signed-in user on an unregistered terminal names it, picks
// its shop and registers it; once registered the page goes to "/home". The typed name and the
// chosen shop survive a reload of the shops and a failed registration.
class DeviceSetupPage : public QWidget {
public:
    explicit DeviceSetupPage(Container& container, QWidget* parent = nullptr);

    // For tests and the keyboard: the parts of the form.
    QLineEdit* nameField() const { return m_name; }
    QComboBox* storeField() const { return m_store; }
    QPushButton* submitButton() const { return m_submit; }
    QPushButton* retryButton() const { return m_retry; }
    QLabel* nameError() const { return m_nameError; }
    QLabel* storeError() const { return m_storeError; }
    QLabel* errorMessage() const { return m_errorMessage; }
    SnackBar* snackBar() const { return m_snackBar; }
    // "loading", "error", "form" or "empty": what the page shows.
    QString shownView() const;
    // Asks the server for the shops again, as the page does when it opens and on "Reintentar".
    void loadStores();

private:
    void submit();
    void render();
    void onStateChanged();
    void fillStores(const QList<StoreEntity>& stores);

    Container& m_container;
    DeviceSetupNotifier& m_notifier;
    QList<StoreEntity> m_stores;  // the shops the form shows
    QString m_chosenStoreId;      // none chosen: empty

    QStackedWidget* m_views = nullptr;
    QWidget* m_loadingView = nullptr;
    QWidget* m_errorView = nullptr;
    QWidget* m_formView = nullptr;
    QWidget* m_emptyView = nullptr;
    QLabel* m_errorIcon = nullptr;
    QLabel* m_errorMessage = nullptr;
    QPushButton* m_retry = nullptr;
    QLineEdit* m_name = nullptr;
    QLabel* m_nameError = nullptr;
    QComboBox* m_store = nullptr;
    QLabel* m_storeError = nullptr;
    QPushButton* m_submit = nullptr;
    BusySpinner* m_submitSpinner = nullptr;
    SnackBar* m_snackBar = nullptr;
};

}  // namespace palvenor
