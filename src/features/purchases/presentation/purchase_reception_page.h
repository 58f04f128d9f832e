#pragma once

#include "core/widgets/shared/confirm_dialog.h"
#include "features/purchases/domain/purchase_entities.h"
#include "features/purchases/domain/reception_confirm.h"
#include "features/purchases/domain/reception_entry.h"
#include "features/stock/domain/stock_entities.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace palvenor {

class ClpPriceField;
class Container;
class ListMessageView;
class PurchaseFormNotifier;
class SnackBar;

// The list of what a reception will do, with "Volver" and "Confirmar".
class ConfirmReceptionDialog : public CappedDialog {
    Q_OBJECT
public:
    ConfirmReceptionDialog(QWidget* parent, const QList<ReceptionConfirmItem>& items);
    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* backButton() const { return m_back; }
    QStringList texts() const { return m_texts; }
    static QCoro::Task<bool> ask(QWidget* parent, QList<ReceptionConfirmItem> items);

private:
    QPushButton* m_confirm;
    QPushButton* m_back;
    QStringList m_texts;
};

// One line of the reception: chips, the list/general choice, the three fields and the notes.
class ReceptionItemRow : public QWidget {
    Q_OBJECT
public:
    ReceptionItemRow(ReceptionEntry* entry, QWidget* parent = nullptr);
    QLineEdit* quantityField() const { return m_qty; }
    ClpPriceField* costField() const { return m_cost; }
    ClpPriceField* salePriceField() const { return m_sale; }
    ClpPriceField* listPriceField() const { return m_list; }
    QPushButton* listChoice() const { return m_toList; }
    QPushButton* generalChoice() const { return m_toGeneral; }
    QStringList chipTexts() const;
    QStringList noteTexts() const;
    // Whether the price field stands on a line of its own (narrow rows).
    bool priceOnSecondLine() const { return m_twoLines; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshChips();
    void refreshNotes();
    void refreshPriceField();
    void placeFields();

    ReceptionEntry* m_entry;
    QWidget* m_chips;
    QPushButton* m_toList = nullptr;
    QPushButton* m_toGeneral = nullptr;
    QLabel* m_listLine = nullptr;
    QWidget* m_fields;
    QWidget* m_qtyBox;
    QLineEdit* m_qty;
    ClpPriceField* m_cost;
    ClpPriceField* m_sale;
    ClpPriceField* m_list = nullptr;
    QWidget* m_notes;
    bool m_twoLines = false;
};

// The goods reception of one order: destination location, supplier invoice and one row per
// line. Saves the whole order with the status "received" through its own form holder.
class PurchaseReceptionPage : public QWidget {
    Q_OBJECT
public:
    PurchaseReceptionPage(Container& container, PurchaseSummaryEntity purchase, QWidget* parent = nullptr);
    ~PurchaseReceptionPage() override;

    bool isLoading() const { return m_loading; }
    const QList<ReceptionEntry>& entries() const { return m_entries; }
    QList<ReceptionItemRow*> rows() const;
    QComboBox* locationBox() const { return m_locationBox; }
    QPushButton* createLocationButton() const { return m_createLocation; }
    QLineEdit* invoiceNumberField() const { return m_invoiceNumber; }
    ClpPriceField* invoiceAmountField() const { return m_invoiceAmount; }
    QLineEdit* dueDateField() const { return m_dueDate; }
    QPushButton* suggestedAmountButton() const { return m_useSuggested; }
    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* cancelButton() const { return m_cancel; }
    ListMessageView* loadFailure() const { return m_failure; }
    SnackBar* snackBar() const { return m_snack; }
    std::shared_ptr<PurchaseFormNotifier> notifier() const { return m_notifier; }
    std::optional<QDate> dueDate() const { return m_due; }
    void setDueDate(std::optional<QDate> day);
    void chooseLocation(const QString& id);
    QCoro::Task<void> pickDueDate();
    QCoro::Task<void> submit();
    QCoro::Task<void> createFirstLocation();
    qint64 invoiceAmountCents() const;
    QList<PurchaseItemInput> buildItems() const;

Q_SIGNALS:
    // true after a saved reception; false when the person asks to leave (the close button,
    // "Cancelar"), which the dialog around it confirms first when something was typed.
    void finished(bool saved);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<void> load();
    void render();
    void renderLocations();
    void watchLocations();
    void onFormState();
    std::optional<QString> selectedLocationName() const;
    void refreshSuggested();

    Container& m_container;
    PurchaseSummaryEntity m_purchase;
    std::shared_ptr<PurchaseFormNotifier> m_notifier;
    bool m_loading = true;
    PurchaseDetailEntity m_detail;
    QList<ReceptionEntry> m_entries;
    QString m_locationId;
    std::optional<QDate> m_due;
    QList<LocationEntity> m_locations;
    std::shared_ptr<QObject> m_locationsValue;
    bool m_busyLocation = false;

    QStackedWidget* m_stack;
    QWidget* m_spinner;
    ListMessageView* m_failure;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_contentLayout = nullptr;
    QWidget* m_locationBlock = nullptr;
    QComboBox* m_locationBox = nullptr;
    QPushButton* m_createLocation = nullptr;
    QLineEdit* m_invoiceNumber = nullptr;
    ClpPriceField* m_invoiceAmount = nullptr;
    QLineEdit* m_dueDate = nullptr;
    QPushButton* m_useSuggested = nullptr;
    QWidget* m_bottom;
    QPushButton* m_confirm;
    QPushButton* m_cancel;
    SnackBar* m_snack;
};

// The reception as a dialog (at most 640 × 820) that a click outside does not close; true when a
// reception was saved.
QCoro::Task<bool> openPurchaseReception(QWidget* context, Container& container, PurchaseSummaryEntity purchase);

}  // namespace palvenor
