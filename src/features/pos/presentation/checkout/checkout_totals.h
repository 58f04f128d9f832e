#pragma once

// The money around the checkout: the total plate (full in the checkout, compact under the cart),
// the cart footer with its charge button, the prompt to open a shift, and the sheet with the
// change to hand over after a sale. Every amount comes from the cart and the checkout state.

#include "core/widgets/shared/scrim_dialog.h"
#include "features/pos/domain/cart_entities.h"

#include <QColor>
#include <QFrame>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace palvenor {

class CheckoutNotifier;
class Container;
class PosKeyCap;
class CashBlocksChargeNotifier;

// Manual and promotion discounts of every line.
qint64 cartDiscountCents(const PosState& cart);
// "Neto $x · IVA $y", or "Exento $e · Neto $x · IVA $y" when something is exempt.
QString checkoutTaxBreakdownText(const SaleTaxBreakdown& breakdown);

// A label that shrinks its font until the text fits its width (the big total figures).
class CheckoutFitLabel : public QLabel {
public:
    CheckoutFitLabel(qreal maxPixelSize, int weight, QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fit();
    qreal m_maxPx;
    int m_weight;
    bool m_fitting = false;
};

// The totals of the cart; the full form for the checkout, the compact form under the cart. It
// follows the checkout state for what the committed lines leave to pay.
class CheckoutTotalPlate : public QWidget {
    Q_OBJECT
public:
    CheckoutTotalPlate(Container& container, bool compact, QWidget* parent = nullptr);
    void setCart(const PosState& cart);

    bool isCompact() const { return m_compact; }
    // What the plate shows, for tests and screen readers.
    QString totalText() const;
    QString breakdownText() const;
    bool showsDiscounts() const;
    QString discountsText() const;
    bool showsRemaining() const;
    QString remainingText() const;
    // "Restante", or "A devolver" when the payments taken exceed the total.
    QString remainingCaption() const;
    bool showsExempt() const;
    bool isMuted() const { return m_cart.isEmpty(); }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    std::shared_ptr<CheckoutNotifier> m_checkout;
    bool m_compact;
    PosState m_cart;
    QWidget* m_discountRow;
    QLabel* m_discountIcon;
    // The colour and pixel ratio the icon was last drawn in: drawn again only when one changes.
    QColor m_discountIconColor;
    qreal m_discountIconRatio = 0;
    QLabel* m_discountCaption;
    QLabel* m_discountAmount;
    QWidget* m_exemptRow = nullptr;
    QLabel* m_exemptAmount = nullptr;
    QLabel* m_ivaCaption = nullptr;
    QLabel* m_ivaAmount = nullptr;
    QLabel* m_totalCaption;
    CheckoutFitLabel* m_total;
    QLabel* m_breakdown = nullptr;
    QWidget* m_remainingRow;
    QLabel* m_remainingCaption;
    QLabel* m_remaining;
};

// In place of the charge button when the organisation charges only with an open shift: the note
// and "Abrir caja para cobrar", which opens the shift page over the current one.
class OpenShiftToCharge : public QWidget {
    Q_OBJECT
public:
    explicit OpenShiftToCharge(Container& container, QWidget* parent = nullptr);
    QPushButton* openButton() const { return m_open; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();
    QLabel* m_note;
    QPushButton* m_open;
};

// The footer under the cart where the checkout is not embedded: compact totals, "Cobrar" (or the
// shift prompt) and the help hint.
class CheckoutSummary : public QWidget {
    Q_OBJECT
public:
    CheckoutSummary(Container& container, std::function<void()> onCharge, std::function<void()> onHelp,
                    QWidget* parent = nullptr);
    void setCart(const PosState& cart);

    CheckoutTotalPlate* plate() const { return m_plate; }
    QPushButton* chargeButton() const { return m_charge; }
    OpenShiftToCharge* openShift() const { return m_openShift; }
    QPushButton* helpHint() const { return m_help; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    std::shared_ptr<CashBlocksChargeNotifier> m_blocks;
    std::function<void()> m_onCharge;
    std::function<void()> m_onHelp;
    PosState m_cart;
    CheckoutTotalPlate* m_plate;
    QPushButton* m_charge;
    PosKeyCap* m_enterCap;
    PosKeyCap* m_helpCap;
    OpenShiftToCharge* m_openShift;
    QPushButton* m_help;
};

// The notes of a completed sale with change: what did not print (only when asked to list
// print problems) and a document left pending.
QStringList saleCompletedNotes(const SubmitResult& result, bool printNotes);

// "Venta cobrada" and the change to hand over; closed only by "Listo (Enter)", Enter or Esc.
class SaleCompletedSheet : public ScrimDialog {
    Q_OBJECT
public:
    SaleCompletedSheet(QWidget* parent, const SubmitResult& result, bool printNotes);
    QString changeText() const;
    QStringList notes() const { return m_notes; }
    QPushButton* doneButton() const { return m_done; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    QStringList m_notes;
    QLabel* m_check;
    QFrame* m_notesBox = nullptr;
    QLabel* m_notesIcon = nullptr;
    QLabel* m_change;
    QPushButton* m_done;
};

// Opens the sheet over the parent's window and completes when it closes.
QCoro::Task<void> showSaleCompletedSheet(QWidget* parent, SubmitResult result, bool printNotes);

}  // namespace palvenor
