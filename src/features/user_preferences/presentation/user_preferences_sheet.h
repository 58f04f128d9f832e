#pragma once

#include "core/providers/container.h"
#include "core/utils/modal_guard.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/scrim_dialog.h"

#include <QList>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace palvenor {

class SnackBar;
class StoreSwitchBlockerState;
struct StoreEntity;

// The account sheet of the title bar's "Mi cuenta": who is signed in, the terminal's shop (and
// the way to another), the colour theme, the password change and the sign-out. It keeps no state
// of its own: it follows the session, the theme mode and the device record.
class UserPreferencesSheet : public ScrimDialog {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 640;

    UserPreferencesSheet(Container& container, QWidget* parent = nullptr);

    // Opens the sheet over the context's window through the one guard of the program; while it
    // is open another call does nothing. Completes when it closes.
    static QCoro::Task<void> show(Container& container, QWidget* context);
    using QDialog::show;

    QLabel* userName() const { return m_userName; }
    QLabel* userEmail() const { return m_userEmail; }
    QWidget* storeSection() const { return m_storeSection; }
    QLabel* storeName() const { return m_storeName; }
    QLabel* storeAddress() const { return m_storeAddress; }
    QPushButton* changeStoreButton() const { return m_changeStore; }
    QLabel* blockReason() const { return m_blockReason; }
    // "Sistema", "Claro", "Oscuro".
    QList<QPushButton*> themeSegments() const { return m_segments; }
    QPushButton* changePasswordButton() const { return m_changePassword; }
    QPushButton* signOutButton() const { return m_signOut; }
    SnackBar* snackBar() const { return m_snackBar; }

protected:
    void changeEvent(QEvent* event) override;

private:
    static QCoro::Task<void> loadStores(QPointer<UserPreferencesSheet> sheet, Container* container);
    static QCoro::Task<void> changePassword(QPointer<UserPreferencesSheet> sheet, Container* container);
    static QCoro::Task<void> signOut(QPointer<UserPreferencesSheet> sheet, Container* container);
    static QCoro::Task<void> pickStore(QPointer<UserPreferencesSheet> sheet, Container* container);

    void followSession();
    void followTheme();
    void followStore();
    void followBlocker();

    Container& m_container;
    QLabel* m_userName;
    QLabel* m_userEmail;
    QWidget* m_storeSection;
    QLabel* m_storeName;
    QLabel* m_storeAddress;
    QPushButton* m_changeStore;
    QLabel* m_blockReason;
    QList<QPushButton*> m_segments;
    QPushButton* m_changePassword;
    QPushButton* m_signOut;
    SnackBar* m_snackBar;
    std::optional<int> m_selectableStores;  // none while loading or failed
    StoreSwitchBlockerState* m_blocker = nullptr;
    std::function<void()> m_restyle;
};

// The guard every opening of the account sheet shares.
extern Provider<ModalGuard> userPreferencesSheetGuardProvider;

// Asks "¿Seguro que quieres cerrar tu sesión?"; true only for the confirming button.
class SignOutConfirmDialog : public ConfirmDialog {
    Q_OBJECT
public:
    explicit SignOutConfirmDialog(QWidget* parent);
    static QCoro::Task<bool> ask(QWidget* context);
    using QDialog::show;
};

}  // namespace palvenor
