#pragma once

#include "core/widgets/shared/confirm_dialog.h"
#include "features/catalog/domain/product_entity.h"
#include "features/pos/domain/cart_entities.h"
#include "features/services/domain/service_entity.h"

#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace palvenor {

// What a quantity dialog asks for: the price per unit, how typed units relate to that unit and
// the smallest quantity the item is sold in. Quantities are thousandths of the price unit (grams
// of a price per kg, thousandths of an hour), as the cart counts them.
struct QuantityEntryRules {
    qint64 unitPriceCents = 0;
    double factor = 1.0;         // typed units per price unit (1000: grams of a price per kg)
    QString entryUnit;           // the unit typed ("g", "kg", "hora")
    std::optional<qint64> minimumMilli;  // none when the item has no minimum above 0
    bool hours = false;

    static QuantityEntryRules forProduct(const ProductEntity& product);
    static QuantityEntryRules forService(const ServiceEntity& service);

    // The typed text ("1250", "0,5") as thousandths of the price unit; none when it is not a number.
    std::optional<qint64> quantityMilli(const QString& text) const;
    // Why a number typed in grams or millilitres with decimals is not taken ("Ingresa los g sin
    // decimales (ej.: 250 o 251)"); empty for anything else.
    QString wholeUnitsProblem(const QString& text) const;
    // Present, above 0, not below the minimum and within what a tax document carries.
    bool accepts(std::optional<qint64> milli) const;
    // Present and making a line beyond what a tax document carries (cartLineWithinBound).
    bool tooLarge(std::optional<qint64> milli) const;
    // Present and below a minimum above 0.
    bool belowMinimum(std::optional<qint64> milli) const;
    // The field's text for a quantity in price units (1.25 kg typed in grams: "1250").
    QString entryText(double quantity) const;
    // The minimum as the cashier reads it ("250 g", "1.5 hora(s)"); empty without a minimum.
    QString minimumText() const;
    QString hintText() const;            // "Mínimo 250 g"; empty without a minimum
    QString minimumMessageText() const;  // "La cantidad mínima es 250 g" / "El mínimo es 1.5 hora(s)"
};

// The weight or hours asked before a measured item enters the cart or when its line is edited.
// Shown modally (open() or showUntilClosed); confirming calls the action with the quantity in the
// price unit (hours for a service) and closes; "Cancelar", Escape or a click outside only close.
// The caller deletes the dialog once it has closed.
class QuantityInputDialog : public CappedDialog {
    Q_OBJECT
public:
    QLineEdit* field() const { return m_field; }
    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* cancelButton() const { return m_cancel; }
    const QuantityEntryRules& rules() const { return m_rules; }

    std::optional<qint64> quantityMilli() const { return m_milli; }
    std::optional<double> quantity() const;
    bool canConfirm() const { return m_rules.accepts(m_milli); }
    QString titleText() const;
    QString priceTagText() const;
    // The line total shown ("" while the quantity is not above 0).
    QString totalText() const;
    // The minimum message, or the line's amount refused, as shown ("" while hidden).
    QString minimumMessage() const;

    // Confirms when allowed; does nothing otherwise.
    void confirm();

protected:
    struct Content {
        QString title;
        QString tagIcon;
        QString tagText;
        QString fieldLabel;
        QString suffix;
    };
    QuantityInputDialog(QWidget* parent, Content content, QuantityEntryRules rules, std::optional<double> initial,
                        std::function<void(double)> onConfirm);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onTextChanged(const QString& text);

    QuantityEntryRules m_rules;
    std::function<void(double)> m_onConfirm;
    std::optional<qint64> m_milli;
    QString m_title;
    QString m_tagText;
    QLineEdit* m_field = nullptr;
    QWidget* m_totalRow = nullptr;
    QLabel* m_total = nullptr;
    QLabel* m_minimum = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_confirm = nullptr;
};

// A product sold by weight or volume: typed in its entry unit (grams of a price per kg, or the
// sale unit when it has the same dimension); the action gets the quantity in the price unit.
class WeightInputDialog : public QuantityInputDialog {
    Q_OBJECT
public:
    WeightInputDialog(const ProductEntity& product, std::function<void(double)> onConfirm,
                      std::optional<double> initial = std::nullopt, QWidget* parent = nullptr);
};

// A service charged by the hour: the action gets the hours.
class ServiceHoursInputDialog : public QuantityInputDialog {
    Q_OBJECT
public:
    ServiceHoursInputDialog(const ServiceEntity& service, std::function<void(double)> onConfirm,
                            std::optional<double> initial = std::nullopt, QWidget* parent = nullptr);
};

// The price per unit of a weighed or hourly cart line, without blanks: "$5.990/kg", "$15.000/hora".
QString weighablePriceLabel(const CartItemEntity& item);

}  // namespace palvenor
