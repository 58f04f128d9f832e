#pragma once

// Charging on the selling page and what follows a sale: the guards that run before a sale is
// recorded (terminal, company RUT, open shift, folios), the answer to the checkout, the outcome
// shown afterwards (change, confirmation, warnings, ticket preview, reprint) and the actions menu.

#include "core/widgets/shared/confirm_dialog.h"
#include "features/pos/domain/cart_entities.h"
#include "features/pos/presentation/providers/checkout_notifier.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace palvenor {

class Container;
class PosNotifier;
class SnackBar;
class PosPage;
enum class PosAction;

// How a sale ended, in the page's snack bar: green when clean, amber with warnings, red for errors.
enum class PosFeedbackTone { neutral, success, warning, error };
// Shows the message in the tone's colours, with one action when a label is given. The tone
// shown stays readable as the bar's "posFeedbackTone" property (an int of the enum).
void posShowFeedback(SnackBar* bar, const QString& message, PosFeedbackTone tone, int durationMs,
                     const QString& actionLabel = {}, std::function<void()> action = {});

// The cashier's answer to the folio dialog.
enum class FolioErrorAction { retry, chargeAnyway, cancel };

// The folio dialog's title and text for the document name ("boleta afecta", "Factura exenta").
QString posFolioErrorTitle(bool offline);
QString posFolioErrorText(const QString& documentName, const std::optional<QString>& error, bool offline);
// The document a sale is charged as, named for the folio dialog.
QString posFolioDocumentName(const CheckoutState& checkout);
// "Venta registrada. " and the notes of a sale that is not clean (print, document).
QString posSaleOutcomeWarning(const SubmitResult& result);

// No folio for the document: "Cancelar", "Cobrar igual" or "Reintentar" (the emphasised one).
// Escape and a click outside cancel.
class PosFolioErrorDialog : public CappedDialog {
    Q_OBJECT
public:
    PosFolioErrorDialog(QWidget* parent, const QString& documentName, const std::optional<QString>& error,
                        bool offline);
    QString titleText() const;
    QString messageText() const;
    QString iconName() const { return m_iconName; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* chargeAnywayButton() const { return m_chargeAnyway; }
    QPushButton* retryButton() const { return m_retry; }
    // None while open or when dismissed.
    std::optional<FolioErrorAction> action() const { return m_action; }

private:
    QLabel* m_title;
    QLabel* m_message;
    QString m_iconName;
    QPushButton* m_cancel;
    QPushButton* m_chargeAnyway;
    QPushButton* m_retry;
    std::optional<FolioErrorAction> m_action;
};

// The page's charging. Lives as a child of the page, so every operation ends without effect
// once the page has gone.
class PosPageCharging : public QObject {
    Q_OBJECT
public:
    PosPageCharging(Container& container, PosPage* page);
    ~PosPageCharging() override;

    // The checkout may open: a cart with lines, not submitting, no modal checkout open.
    bool canCharge() const;
    bool isCheckoutOpen() const { return m_checkoutOpen; }
    bool isCharging() const { return m_charging; }

    // Opens the checkout (or hands the entry to the embedded one) after the company RUT check.
    void openCheckout(CheckoutEntry entry);
    // The checkout's charge: the guards in order, then the sale.
    static QCoro::Task<ChargeAttempt> submitSale(QPointer<PosPageCharging> self);
    // What the cashier sees after a recorded sale.
    static QCoro::Task<void> afterSale(QPointer<PosPageCharging> self, SubmitResult result);
    static QCoro::Task<void> reprintLastBoleta(QPointer<PosPageCharging> self);
    // The actions menu's items.
    void runAction(PosAction action);

    void showError(const QString& text);
    void showSaleOutcome(const SubmitResult& result);

Q_SIGNALS:
    // An operation started here has ended (tests wait for it).
    void idle();

private:
    bool shown() const;
    void onCartChanged();
    void closeModalCheckout();

    static QCoro::Task<void> openCheckoutFlow(QPointer<PosPageCharging> self, CheckoutEntry entry);
    static QCoro::Task<bool> ensureOrgTaxId(QPointer<PosPageCharging> self);
    static QCoro::Task<bool> ensureOpenCashSession(QPointer<PosPageCharging> self, QString deviceId);
    static QCoro::Task<bool> ensureFolios(QPointer<PosPageCharging> self, int dteCode);
    static QCoro::Task<std::optional<FolioErrorAction>> showFolioErrorDialog(QPointer<PosPageCharging> self,
                                                                             std::optional<QString> error,
                                                                             bool offline);
    static QCoro::Task<void> openTicketPreview(QPointer<PosPageCharging> self, QString saleId, PrintOutcome outcome,
                                               bool dtePending, QString title, QString printFailure = {});
    static QCoro::Task<void> navigateOver(QPointer<PosPageCharging> self, QString location);
    static QCoro::Task<void> runActionFlow(QPointer<PosPageCharging> self, PosAction action);
    void goToPeripherals();

    Container& m_container;
    PosPage* m_page;
    std::shared_ptr<PosNotifier> m_cart;
    std::shared_ptr<CheckoutNotifier> m_checkout;
    bool m_checkoutOpen = false;
    bool m_charging = false;
    bool m_askingTaxId = false;
    // A guard opened another route over the page: nothing more is shown here.
    bool m_leaving = false;
    qint64 m_lastTotal = 0;
};

}  // namespace palvenor
