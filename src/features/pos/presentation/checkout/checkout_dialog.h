#pragma once

// The checkout: document, customer, payment kinds and amounts, and the charge. One widget serves
// both forms: the modal dialog over the selling page (showCheckoutDialog) and the panel embedded
// at the right of the wide market layout. It keeps only screen state; the payment rules and the
// checkout state are CheckoutNotifier's, and charging is the page's onCharge.

#include "core/widgets/shared/scrim_dialog.h"
#include "features/payments/domain/payment_kind_entity.h"
#include "features/pos/domain/cart_entities.h"
#include "features/pos/presentation/checkout/checkout_controls.h"
#include "features/pos/presentation/providers/checkout_notifier.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace palvenor {

class BusySpinner;
class CashBlocksChargeNotifier;
class CheckoutTotalPlate;
class ClpPriceField;
class Container;
class CustomerSaleField;
class OpenShiftToCharge;
class PaymentKindsNotifier;
class PosNotifier;

// Charges the sale: the page's guards and the sale completion. Its answer holds the result of a
// recorded sale, or the text to show, or neither when a guard or the cashier gave up.
using CheckoutChargeOperation = std::function<QCoro::Task<ChargeAttempt>()>;
// The embedded panel hands each recorded sale to the page.
using CheckoutCompletedOperation = std::function<QCoro::Task<void>(SubmitResult)>;

struct CheckoutDialogOptions {
    CheckoutChargeOperation onCharge;
    CheckoutEntry entry;  // what the modal dialog does once the kinds have loaded
    bool embedded = false;
    CheckoutCompletedOperation onCompleted;  // embedded only
    std::function<void()> onCancel;          // embedded only: the page resets its input
};

// The amount the change would be: what the entered amount exceeds the remaining by, from one
// peso up, for a kind that gives change; 0 otherwise.
qint64 checkoutPendingChange(const std::optional<PaymentKindEntity>& kind, qint64 enteredCents, qint64 remainingCents);

struct CheckoutPrimaryState {
    bool obtainingFolios = false;
    bool busy = false;
    bool complete = false;
    bool kindSelected = false;
    qint64 fieldPesos = 0;
    qint64 remainingCents = 0;
    qint64 totalCents = 0;
};
// The primary button's text: "Obteniendo folios…", "Procesando…", "Agregar y continuar" for an
// amount that leaves something to pay, else "Cobrar " and what it takes: the remaining once part
// of the total is paid, the total otherwise.
QString checkoutPrimaryLabel(const CheckoutPrimaryState& state);
// The hint shown while no kind is chosen: what "Cobrar" takes in exact cash, the total or, with part
// of it paid, the remaining.
QString checkoutNoKindHint(qint64 appliedCents, qint64 remainingCents);

// The change that asks the cashier to confirm before charging: 100.000 pesos and above.
inline constexpr qint64 kCheckoutHighChangeCents = 10'000'000;

class CheckoutDialog : public QWidget {
    Q_OBJECT
public:
    CheckoutDialog(Container& container, std::shared_ptr<PosNotifier> cart, CheckoutDialogOptions options,
                   QWidget* parent = nullptr);
    ~CheckoutDialog() override;

    // Waits for the payment kinds, then acts on the entry (cash, a kind by code, the other kinds,
    // the customer, or the focus on the primary button).
    QCoro::Task<void> applyEntry(CheckoutEntry entry);
    void selectCash();
    void selectByCode(const QString& code, const std::optional<QString>& keyLabel = std::nullopt);
    QCoro::Task<void> openOtherKinds();
    void openCustomer();
    void cycleDoc();
    // Drops the payments and the kind, clears the fields and calls onCancel. Nothing while a
    // charge runs: its payments are already on their way.
    void release();
    // The cashier is typing in the amount, the reference or the customer field.
    bool isEditing() const;
    // The primary button: commits what is typed (or the whole remaining in cash) and charges once
    // the payments cover the total. A second call while a charge runs does nothing.
    QCoro::Task<void> primaryAction();

    bool isEmbedded() const { return m_options.embedded; }
    // A sale handed to onCharge, the cart submitting, or folios being obtained.
    bool isBusy() const;
    bool isCharging() const { return m_snapshot.has_value(); }
    // From the change question until the charge attempt ends.
    bool isClosing() const { return m_closing; }
    bool partialMode() const { return m_partialMode; }
    std::optional<QString> errorText() const { return m_error; }
    // Why the chosen document cannot be made of this cart for this customer (lines, a taxed product
    // in a factura exenta, the receiver's data, amounts), read again whenever one of them changes
    // and shown at the document choice; payments cannot be entered nor the sale charged meanwhile.
    std::optional<QString> documentLimit() const { return m_limit; }
    QLabel* documentLimitLabel() const { return m_limitLabel; }
    // Why the lines taken cannot close the sale (they exceed a total that fell under them).
    QLabel* excessLabel() const { return m_excessLabel; }
    qint64 totalCents() const;
    qint64 remainingCents() const;
    qint64 pendingChangeCents() const;

    // The parts, for the page's focus handling and for tests.
    QPushButton* primaryButton() const { return m_primary; }
    QPushButton* headerButton() const { return m_headerButton; }
    ClpPriceField* amountField() const { return m_amount; }
    QLineEdit* referenceEdit() const { return m_reference; }
    CustomerSaleField* customerField() const { return m_customerField; }
    // The factura's "Giro *", shown while a factura has its customer.
    QLineEdit* facturaGiroEdit() const { return m_giro; }
    QLabel* facturaGiroError() const { return m_giroError; }
    CheckoutDocSelector* docSelector() const { return m_docSelector; }
    CheckoutKindGrid* kindGrid() const { return m_kindGrid; }
    CheckoutAppliedRow* appliedRow() const { return m_appliedRow; }
    CheckoutDenominations* denominations() const { return m_denominations; }
    CheckoutChangeBox* changeBox() const { return m_changeBox; }
    CheckoutTotalPlate* totalPlate() const { return m_plate; }
    QPushButton* coverRestButton() const { return m_coverRest; }
    QLabel* noKindHint() const { return m_hint; }
    QLabel* paymentCaption() const { return m_paymentCaption; }
    QList<CommittedPaymentTile*> committedTiles() const { return m_tiles; }
    OpenShiftToCharge* openShiftPrompt() const { return m_openShift; }

Q_SIGNALS:
    // Modal form: the sale was recorded; the dialog closes with it.
    void completed(const SubmitResult& result);
    // Modal form: "Cancelar (Esc)" or Esc while not busy.
    void cancelRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const PosState& shownCart() const;
    bool isLocked() const;
    bool isEmptyEmbedded() const;
    qint64 enteredCents() const;
    QList<PaymentKindEntity> loadedKinds() const;

    void selectKindInView(const PaymentKindEntity& kind);
    void clearKindInView();
    void pickDoc(const CheckoutDocOption& option);
    void setPartialMode(bool on);
    void clearFields();
    void setError(std::optional<QString> error);
    void onCartChanged();
    void onCheckoutChanged();
    void onCustomerChosen(const std::optional<CustomerEntity>& customer);
    void focusLater(QWidget* target, bool selectAll = false);
    // Scrolls the middle so the field is in sight, with the fields of its kind when they fit.
    void revealField(QWidget* field);
    // The amount or the reference is on screen: a kind that asks for one is chosen.
    bool paymentFieldShown() const;
    void refresh();
    void rebuildTiles();
    void restyle();
    QCoro::Task<void> closeIfCovered();
    // The document's limits read again from the cart and the checkout as they are now.
    void checkLimits();
    void setLimit(std::optional<QString> limit);
    static QCoro::Task<void> readDocumentLimit(QPointer<CheckoutDialog> self, quint64 generation);
    // Payments cannot be taken now: the document cannot be made, or the lines exceed the total.
    bool entryBlocked() const;
    QCoro::Task<bool> confirmHighChange(qint64 totalCents, qint64 changeCents);

    Container& m_container;
    std::shared_ptr<PosNotifier> m_cart;
    std::shared_ptr<CheckoutNotifier> m_checkout;
    std::shared_ptr<PaymentKindsNotifier> m_kinds;
    std::shared_ptr<CashBlocksChargeNotifier> m_blocks;
    CheckoutDialogOptions m_options;

    bool m_partialMode = false;
    std::optional<QString> m_error;
    std::optional<PosState> m_snapshot;
    // From the first step of closing (the change question) until the attempt ends.
    bool m_closing = false;
    bool m_refreshing = false;
    // The field just asked for, kept in sight while what its choice showed is laid out.
    QPointer<QWidget> m_reveal;
    QList<CommittedPayment> m_tilesShown;
    bool m_tilesLocked = false;
    std::optional<CustomerEntity> m_fieldCustomer;
    bool m_fieldRequired = false;

    struct LimitInputs {
        QList<CartItemEntity> items;
        SaleDocType docType = SaleDocType::boletaAfecta;
        FacturaTipo tipoFactura = FacturaTipo::afecta;
        std::optional<CustomerEntity> customer;
        bool operator==(const LimitInputs&) const = default;
    };
    std::optional<LimitInputs> m_limitInputs;
    std::optional<QString> m_limit;
    quint64 m_limitGeneration = 0;
    // One reading of the whole request at a time; a change meanwhile reads again after it.
    bool m_limitReading = false;
    bool m_limitStale = false;

    QLabel* m_title;
    QPushButton* m_headerButton;
    QScrollArea* m_scroll = nullptr;
    CheckoutTotalPlate* m_plate;
    CheckoutDocSelector* m_docSelector;
    QLabel* m_limitLabel;
    QLabel* m_excessLabel;
    CustomerSaleField* m_customerField;
    QWidget* m_giroBox;
    QLineEdit* m_giro;
    QLabel* m_giroError;
    QWidget* m_tilesBox;
    QVBoxLayout* m_tilesLayout;
    QList<CommittedPaymentTile*> m_tiles;
    QLabel* m_paymentCaption;
    QProgressBar* m_kindsProgress;
    QLabel* m_kindsError;
    CheckoutKindGrid* m_kindGrid;
    ClpPriceField* m_amount = nullptr;
    QPushButton* m_coverRest;
    CheckoutAppliedRow* m_appliedRow;
    QWidget* m_referenceBox = nullptr;
    QLineEdit* m_reference = nullptr;
    QLabel* m_hint;
    CheckoutDenominations* m_denominations;
    CheckoutChangeBox* m_changeBox;
    QLabel* m_errorLabel;
    QPushButton* m_primary;
    BusySpinner* m_primarySpinner;
    OpenShiftToCharge* m_openShift = nullptr;
};

// The modal form: over the window, at most 540 wide when the window is wider than 700, else
// filling it. It cannot be closed while a charge runs.
class CheckoutDialogWindow : public ScrimDialog {
    Q_OBJECT
public:
    CheckoutDialogWindow(QWidget* parent, Container& container, std::shared_ptr<PosNotifier> cart,
                         CheckoutEntry entry, CheckoutChargeOperation onCharge);
    CheckoutDialog* checkout() const { return m_checkout; }
    std::optional<SubmitResult> submitResult() const { return m_result; }

    static constexpr int kMaxWidth = 540;
    static constexpr int kWideFrom = 701;

public Q_SLOTS:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    CheckoutDialog* m_checkout;
    CheckoutEntry m_entry;
    std::optional<SubmitResult> m_result;
    bool m_entryApplied = false;
};

// Opens the modal checkout over the parent's window and completes with the recorded sale, or
// none when the cashier cancelled.
QCoro::Task<std::optional<SubmitResult>> showCheckoutDialog(QWidget* parent, Container* container,
                                                            std::shared_ptr<PosNotifier> cart, CheckoutEntry entry,
                                                            CheckoutChargeOperation onCharge);

}  // namespace palvenor
