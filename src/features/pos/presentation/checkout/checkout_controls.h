#pragma once

// The small views the checkout is built from: document selector, payment-kind grid and chips,
// the list of other kinds, the applied row, the quick cash amounts, the change box and the
// committed lines. They keep no state of their own: the checkout gives them their data and
// listens to their signals.

#include "features/payments/domain/payment_kind_entity.h"
#include "features/pos/domain/cart_entities.h"
#include "features/pos/presentation/providers/checkout_notifier.h"
#include "features/sii/domain/entities/factura_records.h"

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QMenu;
class QPushButton;
class QGridLayout;

namespace palvenor {

class PosKeyCap;

// One choice of the document selector. The factura kind is kept only for a factura.
struct CheckoutDocOption {
    SaleDocType docType = SaleDocType::boletaAfecta;
    std::optional<FacturaTipo> tipoFactura;

    static CheckoutDocOption of(SaleDocType docType, FacturaTipo tipo);
    QString label() const;
    QString icon() const;
    bool operator==(const CheckoutDocOption&) const = default;
};

// Boleta afecta, boleta manual, factura afecta, factura exenta: the order F8 runs through.
const QList<CheckoutDocOption>& checkoutDocOptions();
CheckoutDocOption nextDocOption(const CheckoutDocOption& current);

// Two columns from 300 pixels of width, else one.
int checkoutKindGridColumns(int width);

// The kinds F6 offers: every kind but the cash kind and those behind F3 to F5, in list order.
QList<PaymentKindEntity> otherKindCandidates(const QList<PaymentKindEntity>& kinds);

// Quick cash amounts: the remaining in whole pesos, rounded up, then the bills of 1.000 to
// 20.000 that cover it.
qint64 exactCashPesos(qint64 remainingCents);
QList<qint64> quickCashBills(qint64 remainingCents);

// The drop-down of the four documents. It never takes the focus (F8 cycles it instead).
class CheckoutDocSelector : public QFrame {
    Q_OBJECT
public:
    explicit CheckoutDocSelector(QWidget* parent = nullptr);
    void setCurrent(const CheckoutDocOption& option);
    CheckoutDocOption current() const { return m_current; }
    // Opens the list of documents (nothing while disabled).
    void openMenu();
    QMenu* menu() const { return m_menu; }
    QString currentText() const;

Q_SIGNALS:
    void picked(const CheckoutDocOption& option);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    CheckoutDocOption m_current;
    QLabel* m_caption;
    QLabel* m_icon;
    QLabel* m_text;
    PosKeyCap* m_keyCap;
    QLabel* m_expand;
    QMenu* m_menu;
};

// One payment kind as a bordered tile: icon, label, key cap.
class CheckoutKindChip : public QFrame {
    Q_OBJECT
public:
    CheckoutKindChip(const PaymentKindEntity& kind, std::optional<QString> keyLabel, QWidget* parent = nullptr);
    const PaymentKindEntity& kind() const { return m_kind; }
    void setSelected(bool selected);
    void setDisabledLook(bool disabled);
    bool isSelected() const { return m_selected; }
    std::optional<QString> keyLabel() const { return m_keyLabel; }

Q_SIGNALS:
    void tapped();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void restyle();

    PaymentKindEntity m_kind;
    std::optional<QString> m_keyLabel;
    bool m_selected = false;
    bool m_disabled = false;
    QLabel* m_icon;
    QLabel* m_label;
    PosKeyCap* m_keyCap = nullptr;
};

// The payment kinds in key order, two columns when wide enough. Tapping the selected kind asks
// to clear it; any other asks to select it; nothing while disabled.
class CheckoutKindGrid : public QWidget {
    Q_OBJECT
public:
    explicit CheckoutKindGrid(QWidget* parent = nullptr);
    void setKinds(const QList<PaymentKindEntity>& kinds, const QString& exactCashCode);
    void setSelected(const std::optional<PaymentKindEntity>& kind);
    void setDisabled(bool disabled);
    bool isDisabled() const { return m_disabled; }
    QList<CheckoutKindChip*> chips() const { return m_chips; }
    int columns() const { return m_columns; }

Q_SIGNALS:
    void selectRequested(const PaymentKindEntity& kind);
    void clearRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();

    QGridLayout* m_grid;
    QList<CheckoutKindChip*> m_chips;
    QList<PaymentKindEntity> m_kinds;
    QString m_exactCode;
    std::optional<QString> m_selectedCode;
    bool m_disabled = false;
    int m_columns = 0;
};

// "Otros medios de pago": the first nine candidates, picked by click or by their digit.
class OtherKindsDialog;
QCoro::Task<std::optional<PaymentKindEntity>> askOtherKind(QWidget* parent, QList<PaymentKindEntity> candidates);

// "Se aplicará $x", with "Monto parcial" when the kind may pay part of the sale.
class CheckoutAppliedRow : public QWidget {
    Q_OBJECT
public:
    explicit CheckoutAppliedRow(QWidget* parent = nullptr);
    void setData(qint64 amountCents, bool partialOffered);
    QString text() const;
    QPushButton* partialButton() const { return m_partial; }

Q_SIGNALS:
    void partialRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();
    QLabel* m_icon;
    QLabel* m_text;
    QPushButton* m_partial;
};

// "Exacto" and the bills that cover the remaining; the one the amount field holds is marked.
class CheckoutDenominations : public QWidget {
    Q_OBJECT
public:
    explicit CheckoutDenominations(QWidget* parent = nullptr);
    void setData(qint64 remainingCents, qint64 fieldPesos);
    QList<QPushButton*> chips() const { return m_chips; }

Q_SIGNALS:
    void picked(qint64 pesos);

private:
    QList<QPushButton*> m_chips;
    qint64 m_remainingCents = -1;
};

// "VUELTO" and the change to hand over.
class CheckoutChangeBox : public QFrame {
    Q_OBJECT
public:
    explicit CheckoutChangeBox(QWidget* parent = nullptr);
    void setChange(qint64 cents);
    QString amountText() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();
    QLabel* m_caption;
    QLabel* m_amount;
};

// One committed payment line; the close button asks to remove it (disabled when not removable).
class CommittedPaymentTile : public QFrame {
    Q_OBJECT
public:
    CommittedPaymentTile(const CommittedPayment& line, bool removable, QWidget* parent = nullptr);
    QString detailText() const;
    QPushButton* removeButton() const { return m_remove; }

Q_SIGNALS:
    void removeRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();
    QLabel* m_icon;
    QLabel* m_detail;
    QPushButton* m_remove;
};

// The line under a committed payment: the reference when it has one, else its change from one
// cent up, else nothing.
QString committedPaymentDetail(const CommittedPayment& line);

}  // namespace palvenor
