#pragma once

#include "features/customers/domain/customer_entity.h"
#include "features/sii/domain/document_drafts.h"
#include "features/sii/presentation/document_dialog_frame.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QToolButton;

namespace palvenor {

class ClpPriceField;
class Container;
class CustomerPickerField;
class LabeledField;
class PillSegmentedControl;

// Writes a factura that belongs to no sale: receiver, kind, form of payment, free lines and
// optional references. Closes with the draft; signs and sends nothing.
class ManualInvoiceDialog : public DocumentDialogFrame {
    Q_OBJECT
public:
    ManualInvoiceDialog(Container& container, const QString& orgId, QWidget* parent);

    struct LineRow {
        QWidget* card = nullptr;
        QLabel* title = nullptr;
        QToolButton* remove = nullptr;
        LabeledField* nombre = nullptr;
        LabeledField* cantidad = nullptr;
        ClpPriceField* precio = nullptr;
        LabeledField* descuento = nullptr;
        QCheckBox* exento = nullptr;
    };
    struct ReferenceRow {
        QWidget* card = nullptr;
        QLabel* title = nullptr;
        QToolButton* remove = nullptr;
        QComboBox* tipo = nullptr;
        LabeledField* folio = nullptr;
        LabeledField* razon = nullptr;
    };

    const std::optional<FacturaDraft>& draft() const { return m_draft; }
    const std::optional<CustomerEntity>& customer() const { return m_customer; }

    CustomerPickerField* customerPicker() const { return m_picker; }
    QLabel* customerError() const { return m_customerError; }
    // Why the document's amounts cannot be signed (a line or the total with IVA out of range).
    QLabel* amountError() const { return m_amountError; }
    LabeledField* rutField() const { return m_receiver.rut; }
    LabeledField* razonSocialField() const { return m_receiver.razonSocial; }
    LabeledField* giroField() const { return m_receiver.giro; }
    LabeledField* comunaField() const { return m_receiver.comuna; }
    LabeledField* direccionField() const { return m_receiver.direccion; }
    QComboBox* cityChoice() const { return m_city; }
    QProgressBar* cityLoading() const { return m_cityLoading; }
    PillSegmentedControl* tipoChoice() const { return m_tipo; }
    PillSegmentedControl* fmaPagoChoice() const { return m_fmaPago; }
    const std::vector<LineRow>& lines() const { return m_lines; }
    const std::vector<ReferenceRow>& references() const { return m_references; }
    QPushButton* addLineButton() const { return m_addLine; }
    QPushButton* addReferenceButton() const { return m_addReference; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* continueButton() const { return m_continue; }

    void onCustomerSelected(const CustomerEntity& customer);
    void onCustomerCleared();
    void addLine();
    void removeLine(QWidget* card);
    void addReference();
    void removeReference(QWidget* card);
    void confirm();
    // A chosen customer, kind or form of payment, lines added or removed, as well as typed text.
    bool holdsUnsavedWork() const override;

private:
    void showCities();
    void renumber();
    void refreshCustomerError();
    // Brings the first field a confirmation refused into sight, with the keyboard in it.
    void revealFirstRefusal();
    void setTipo(FacturaTipo tipo);
    void setFmaPago(int fmaPago);

    Container& m_container;
    QString m_orgId;
    std::optional<CustomerEntity> m_customer;
    std::optional<QString> m_cityCode;
    int m_fmaPagoValue = 1;
    FacturaTipo m_tipoValue = FacturaTipo::afecta;
    bool m_customerAsked = false;
    std::optional<FacturaDraft> m_draft;

    CustomerPickerField* m_picker = nullptr;
    QLabel* m_customerError = nullptr;
    QLabel* m_amountError = nullptr;
    DocumentReceiverFields m_receiver;
    QWidget* m_cityBox = nullptr;
    QComboBox* m_city = nullptr;
    QProgressBar* m_cityLoading = nullptr;
    PillSegmentedControl* m_tipo = nullptr;
    PillSegmentedControl* m_fmaPago = nullptr;
    QWidget* m_linesBox = nullptr;
    QWidget* m_referencesBox = nullptr;
    QPushButton* m_addLine = nullptr;
    QPushButton* m_addReference = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_continue = nullptr;
    std::vector<LineRow> m_lines;
    std::vector<ReferenceRow> m_references;
};

// Shows the dialog; completes with the draft, or none when it was cancelled or closed.
QCoro::Task<std::optional<FacturaDraft>> showManualInvoiceModal(Container& container, QWidget* parent, QString orgId);

}  // namespace palvenor
