#pragma once

#include "features/services/domain/service_entity.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace palvenor {

class ClpPriceField;
class Container;
class PickerFieldBox;
class PillSegmentedControl;
class ServiceFormNotifier;
class SnackBar;

// The minimum hours as typed (readTypedQty: the comma is the decimal mark); none when empty, not
// read or not above 0, and none unless the service is charged by the hour.
std::optional<double> serviceMinHours(const QString& typed, const QString& pricingMode);
// What the minimum's field says of a text that cannot be read as hours: a point that groups no
// thousands, or more than three decimals; empty otherwise.
QString serviceMinHoursError(const QString& typed, const QString& pricingMode);
// A stored minimum for its field, with the decimal comma ("2", "1,5").
QString serviceMinHoursText(double hours);
// "Precio por hora *" (hourly) or "Precio (pesos) *".
QString servicePriceLabel(const QString& pricingMode);
QString serviceDeleteQuestion(const QString& name);

// Creates a service (none given) or edits one; asks to be closed once saved or deleted.
class ServiceFormPage : public QWidget {
    Q_OBJECT
public:
    ServiceFormPage(Container& container, std::optional<ServiceEntity> service, QWidget* parent = nullptr);
    ~ServiceFormPage() override;

    std::shared_ptr<ServiceFormNotifier> notifier() const { return m_notifier; }
    QLineEdit* nameField() const { return m_name; }
    QPlainTextEdit* descriptionField() const { return m_description; }
    PickerFieldBox* categoryBox() const { return m_categoryBox; }
    PillSegmentedControl* pricingControl() const { return m_pricing; }
    QLineEdit* minHoursField() const { return m_minHours; }
    QString minHoursError() const;
    ClpPriceField* priceField() const { return m_price; }
    QCheckBox* activeBox() const { return m_activeBox; }
    QPushButton* submitButton() const { return m_submit; }
    QToolButton* deleteButton() const { return m_delete; }
    SnackBar* snackBar() const { return m_snack; }
    QString nameError() const;
    QString pricingMode() const { return m_pricingMode; }
    double taxRatePct() const { return m_taxRatePct; }
    std::optional<QString> categoryId() const { return m_categoryId; }
    QString categoryLabel() const;

    void setPricingMode(const QString& mode);
    void chooseCategory(std::optional<QString> id, std::optional<QString> label);
    // Validates and, when the form is fine, saves through the state holder; the fields sent.
    std::optional<ServiceFields> submit();
    QCoro::Task<void> openCategoryPicker();
    QCoro::Task<void> confirmDelete();

Q_SIGNALS:
    void closeRequested();

private:
    void setBusy(bool busy);
    void onState();
    void rebuildNetNote();
    static QCoro::Task<void> readTaxRate(QPointer<ServiceFormPage> page, Container* container);
    static QCoro::Task<void> readCategoryLabel(QPointer<ServiceFormPage> page, Container* container, QString id);

    Container& m_container;
    std::optional<ServiceEntity> m_service;
    std::shared_ptr<ServiceFormNotifier> m_notifier;
    QString m_orgId;

    QLineEdit* m_name;
    QLabel* m_nameError;
    QPlainTextEdit* m_description;
    PickerFieldBox* m_categoryBox;
    PillSegmentedControl* m_pricing;
    QWidget* m_minHoursRow;
    QLineEdit* m_minHours;
    QLabel* m_minHoursError = nullptr;
    ClpPriceField* m_price;
    QVBoxLayout* m_netNoteHost;
    QCheckBox* m_activeBox = nullptr;
    QPushButton* m_submit;
    QToolButton* m_delete = nullptr;
    SnackBar* m_snack;

    QString m_pricingMode = QStringLiteral("fixed");
    std::optional<QString> m_categoryId;
    std::optional<QString> m_categoryLabel;
    bool m_categoryTouched = false;
    double m_taxRatePct = 19;
    bool m_active = true;
    bool m_busy = false;
};

// The form in a dialog (at most 620 x 780, closed by a click outside); completes when it closes.
QCoro::Task<void> openServiceFormDialog(QWidget* context, Container& container, std::optional<ServiceEntity> service);

}  // namespace palvenor
