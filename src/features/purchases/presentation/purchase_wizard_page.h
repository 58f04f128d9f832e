#pragma once

#include "core/widgets/shared/unsaved_work.h"
#include "features/catalog/domain/product_entity.h"
#include "features/purchases/domain/purchase_entities.h"
#include "features/purchases/domain/reception_entry.h"
#include "features/purchases/domain/supplier_entities.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace palvenor {

class AppRouter;
class Container;
class ListMessageView;
class PickerFieldBox;
class ProductPickerField;
class PurchaseFormNotifier;
class SnackBar;

// The figures of the read-only summary: the total at sale price of received entries.
qint64 receivedTotalAtSalePrice(const QList<ReceptionEntry>& entries);
// A day as the wizard shows it ("05/03/2026"), or "—".
QString wizardDayText(const std::optional<QDateTime>& day);

// The three circles of the wizard with their labels; earlier steps show a check.
class PurchaseStepIndicator : public QWidget {
    Q_OBJECT
public:
    PurchaseStepIndicator(const QStringList& labels, QWidget* parent = nullptr);
    void setCurrent(int step);
    int current() const { return m_current; }

private:
    QStringList m_labels;
    QList<QLabel*> m_circles;
    QList<QLabel*> m_texts;
    QList<QWidget*> m_lines;
    int m_current = 0;
};

// What the summary shows.
struct PurchaseSummaryView {
    bool readOnly = false;
    QList<ReceptionEntry> entries;
    QList<PurchaseItemInput> lines;
    QString supplierName;
    QString storeName;
    QDateTime orderedAt;
    std::optional<QDateTime> expectedAt;
    QString reference;
    QString notes;
};
// The "Resumen" step, also the body of the read-only view.
QWidget* buildPurchaseStepConfirm(const PurchaseSummaryView& view, QWidget* parent);

// The order wizard: "Orden", "Productos", "Resumen" for a new or editable order; a read-only
// summary for received and cancelled ones. Saves through its own form holder and asks to be
// closed (closeRequested) after a final save, a deletion or a reception.
class PurchaseFormPage : public QWidget, public UnsavedWork {
    Q_OBJECT
public:
    // `routed`: shown as a route page, under the shell's page bar (with its way back).
    PurchaseFormPage(Container& container, std::optional<PurchaseSummaryEntity> order, QWidget* parent = nullptr,
                     AppRouter* routed = nullptr);
    ~PurchaseFormPage() override;

    int step() const { return m_step; }
    // A supplier, a product, a quantity or a date chosen since the last save (typed notes are the
    // dialog's to see).
    bool hasUnsavedWork() const override { return m_edited; }
    bool isReadOnly() const;
    bool isLoading() const { return m_loading; }
    QString status() const;
    std::shared_ptr<PurchaseFormNotifier> notifier() const { return m_notifier; }
    const QList<PurchaseItemInput>& lines() const { return m_lines; }
    const std::optional<SupplierEntity>& supplier() const { return m_supplier; }
    QLabel* titleLabel() const { return m_title; }
    QPushButton* receiveButton() const { return m_receive; }
    QToolButton* menuButton() const { return m_menu; }
    QPushButton* backButton() const { return m_back; }
    QPushButton* saveExitButton() const { return m_saveExit; }
    QPushButton* mainButton() const { return m_main; }
    QComboBox* supplierBox() const { return m_supplierBox; }
    QLabel* supplierError() const { return m_supplierError; }
    QLabel* supplierStatus() const { return m_supplierStatus; }
    PickerFieldBox* orderDateField() const { return m_orderDate; }
    PickerFieldBox* expectedDateField() const { return m_expectedDate; }
    QPlainTextEdit* notesField() const { return m_notes; }
    ProductPickerField* productPicker() const { return m_picker; }
    QLineEdit* quantityField() const { return m_qty; }
    QPushButton* addButton() const { return m_add; }
    QList<QLineEdit*> lineQuantityFields() const;
    QList<QToolButton*> lineRemoveButtons() const;
    ListMessageView* loadError() const { return m_loadError; }
    SnackBar* snackBar() const { return m_snack; }

    // Page callbacks, also used by tests.
    void chooseSupplier(const SupplierEntity& supplier);
    void chooseProduct(const std::optional<ProductEntity>& product);
    void addPendingProduct();
    void goOn();
    void goBack();
    void saveAndExit();
    QCoro::Task<void> cancelOrder();
    QCoro::Task<void> deleteOrder();
    QCoro::Task<void> receiveOrder();
    QCoro::Task<void> pickOrderDate();
    QCoro::Task<void> pickExpectedDate();

Q_SIGNALS:
    void closeRequested();

private:
    void buildFrame();
    void render();
    void renderStep();
    QWidget* buildOrderStep();
    QWidget* buildProductsStep();
    void fillSupplierBox();
    void rebuildLines();
    void updateButtons();
    void onFormState();
    void saveCurrent(std::optional<QString> statusOverride);
    QList<PurchaseItemInput> linesToSend() const;
    QString orgId() const;
    QCoro::Task<void> loadOrder();
    QCoro::Task<void> loadSuppliers();

    Container& m_container;
    std::optional<PurchaseSummaryEntity> m_order;
    std::shared_ptr<PurchaseFormNotifier> m_notifier;
    AppRouter* m_routed = nullptr;
    int m_step = 0;
    QString m_storeId;
    QString m_storeName;
    std::optional<SupplierEntity> m_supplier;
    QDateTime m_orderedAt;
    std::optional<QDateTime> m_expectedAt;
    QList<PurchaseItemInput> m_lines;
    std::optional<ProductEntity> m_pending;
    QString m_reference;
    QList<ReceptionEntry> m_entries;
    std::optional<QString> m_savedId;
    std::optional<QString> m_savedStatus;
    std::optional<int> m_stepAfterSave;
    bool m_loading = false;
    bool m_detailFailed = false;
    bool m_edited = false;
    // The invoice of the loaded order, sent back unchanged by every save of the wizard.
    qint64 m_invoiceAmountCents = 0;
    std::optional<QDate> m_invoiceDueDate;
    std::optional<QDate> m_invoicePaidAt;
    // Suppliers: loading, failed or loaded.
    enum class SupplierList { loading, failed, loaded } m_supplierState = SupplierList::loading;
    QList<SupplierEntity> m_suppliers;

    QLabel* m_title = nullptr;
    QPushButton* m_receive = nullptr;
    QToolButton* m_menu = nullptr;
    QStackedWidget* m_body = nullptr;
    QWidget* m_spinner = nullptr;
    ListMessageView* m_loadError = nullptr;
    QWidget* m_stepHost = nullptr;
    QVBoxLayout* m_stepLayout = nullptr;
    PurchaseStepIndicator* m_indicator = nullptr;
    QWidget* m_stepView = nullptr;
    QWidget* m_bottom = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_saveExit = nullptr;
    QPushButton* m_main = nullptr;
    QPlainTextEdit* m_notes = nullptr;
    QComboBox* m_supplierBox = nullptr;
    QLabel* m_supplierError = nullptr;
    QLabel* m_supplierStatus = nullptr;
    PickerFieldBox* m_orderDate = nullptr;
    PickerFieldBox* m_expectedDate = nullptr;
    ProductPickerField* m_picker = nullptr;
    QLineEdit* m_qty = nullptr;
    QPushButton* m_add = nullptr;
    QWidget* m_linesHost = nullptr;
    QVBoxLayout* m_linesLayout = nullptr;
    SnackBar* m_snack = nullptr;
};

// The wizard in a dialog (at most 760 × 880) over `context`; completes when it closes.
QCoro::Task<void> openPurchaseWizardDialog(QWidget* context, Container& container,
                                           std::optional<PurchaseSummaryEntity> order);

}  // namespace palvenor
