#pragma once

#include "features/catalog/domain/product_entity.h"
#include "core/widgets/shared/unsaved_work.h"
#include "features/catalog/presentation/pack_components_section.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace palvenor {

class ClpPriceField;
class Container;
class PickerFieldBox;
class PillSegmentedControl;
class ProductFormNotifier;
class SnackBar;

// "Precio por kg *", "Precio por litro *" or "Precio (pesos) *".
QString productPriceLabel(const QString& saleType);
// The price field's check: required, a whole number of pesos, 0 accepted.
QString productPriceError(const QString& text);
// The minimum sale as typed (blanks trimmed, "," read as ".") in the price unit: divided by the
// sale factor; none when empty, not a number above 0, or for unit products.
std::optional<double> productMinSaleQty(const QString& typed, const QString& saleType, const QString& saleUnit);
// The pack's cost note: "n de m producto no tiene costo declarado: …", empty when every row has one.
QString packMissingCostNote(const QList<PackRow>& rows);
// The text of the delete question.
QString productDeleteQuestion(const QString& name);

// Creates a product (none given) or edits one. Standalone it has its own title bar (with
// "Eliminar" when editing) and asks to be closed after a save or delete; embedded it is the
// "Datos" tab of the product detail, which reacts to the same state holder.
class ProductFormPage : public QWidget, public UnsavedWork {
    Q_OBJECT
public:
    ProductFormPage(Container& container, std::optional<ProductEntity> product, bool standalone,
                    QWidget* parent = nullptr);
    ~ProductFormPage() override;

    std::shared_ptr<ProductFormNotifier> notifier() const { return m_notifier; }
    // A choice made since the form opened (sale type and unit, pack, brand, category, picture, the
    // check boxes, the pack's products); typed text is the dialog's to see.
    bool hasUnsavedWork() const override;

    QLineEdit* nameField() const { return m_name; }
    QLineEdit* skuField() const { return m_sku; }
    QLineEdit* barcodeField() const { return m_barcode; }
    QLineEdit* minSaleField() const { return m_minSale; }
    QLineEdit* pluField() const { return m_plu; }
    ClpPriceField* priceField() const { return m_price; }
    ClpPriceField* costField() const { return m_cost; }
    PickerFieldBox* brandBox() const { return m_brandBox; }
    PickerFieldBox* categoryBox() const { return m_categoryBox; }
    PillSegmentedControl* kindControl() const { return m_kind; }
    PillSegmentedControl* saleTypeControl() const { return m_saleTypeControl; }
    QComboBox* saleUnitBox() const { return m_saleUnitBox; }
    QCheckBox* exemptBox() const { return m_exemptBox; }
    QCheckBox* pinnedBox() const { return m_pinnedBox; }
    QCheckBox* activeBox() const { return m_activeBox; }
    QPushButton* submitButton() const { return m_submit; }
    QToolButton* deleteButton() const { return m_delete; }
    PackComponentsSection* packSection() const { return m_packSection; }
    QLabel* missingCostNote() const { return m_missingCost; }
    SnackBar* snackBar() const { return m_snack; }
    // The text under the name field after a submit ("El nombre es obligatorio"), else empty.
    QString nameError() const;
    QString skuError() const;
    QString minSaleError() const;
    double taxRatePct() const { return m_taxRatePct; }
    std::optional<QString> categoryId() const { return m_categoryId; }
    std::optional<QString> brandId() const { return m_brandId; }
    const QList<PackRow>& packRows() const { return m_packRows; }
    bool isPack() const { return m_isPack; }
    QString saleType() const { return m_saleType; }
    QString saleUnit() const { return m_saleUnit; }

    void setSaleType(const QString& saleType);
    void setSaleUnit(const QString& saleUnit);
    // The minimum's unit, its example and the drop-down's entry, for the chosen sale unit.
    void showSaleUnitTexts();
    void setPack(bool pack);
    void setPackRows(const QList<PackRow>& rows);
    void chooseBrand(std::optional<QString> id, std::optional<QString> name);
    void chooseCategory(std::optional<QString> id, std::optional<QString> label);
    // Validates and, when everything is fine, saves through the state holder. The fields it sends.
    std::optional<ProductFields> submit();
    QCoro::Task<void> openBrandPicker();
    QCoro::Task<void> openCategoryPicker();
    QCoro::Task<void> confirmDelete();

Q_SIGNALS:
    // Standalone: saved or deleted, the page is done.
    void closeRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildSaleTypeSection();
    void rebuildPriceNotes();
    void syncCost();
    void setBusy(bool busy);
    void onState();
    void refreshCostNote();
    double saleFactor() const;
    static QCoro::Task<void> readTaxRate(QPointer<ProductFormPage> page, Container* container);
    static QCoro::Task<void> readCategoryLabel(QPointer<ProductFormPage> page, Container* container, QString id);
    static QCoro::Task<void> readPackRows(QPointer<ProductFormPage> page, Container* container,
                                          QList<PackComponentEntity> items);
    static QCoro::Task<void> pickImage(QPointer<ProductFormPage> page, Container* container);

    Container& m_container;
    std::optional<ProductEntity> m_product;
    bool m_standalone;
    std::shared_ptr<ProductFormNotifier> m_notifier;
    QString m_orgId;

    QLineEdit* m_name;
    QLabel* m_nameError;
    QLineEdit* m_sku;
    QLabel* m_skuError;
    QLineEdit* m_barcode;
    PickerFieldBox* m_brandBox;
    PickerFieldBox* m_categoryBox;
    PillSegmentedControl* m_kind;
    QWidget* m_saleTypeHost;
    PillSegmentedControl* m_saleTypeControl = nullptr;
    QWidget* m_weighedRow = nullptr;
    QComboBox* m_saleUnitBox = nullptr;
    QLineEdit* m_minSale = nullptr;
    QLabel* m_minSaleUnit = nullptr;
    QLabel* m_minSaleError = nullptr;
    QLineEdit* m_plu = nullptr;
    PackComponentsSection* m_packSection;
    QCheckBox* m_exemptBox;
    QLabel* m_exemptNote;
    QCheckBox* m_pinnedBox;
    ClpPriceField* m_price;
    QVBoxLayout* m_priceNotes;
    ClpPriceField* m_cost;
    QLabel* m_missingCost;
    QCheckBox* m_activeBox = nullptr;
    QPushButton* m_submit;
    QToolButton* m_delete = nullptr;
    QWidget* m_imageBox = nullptr;
    QLabel* m_imageHint;
    QWidget* m_imageView = nullptr;
    QLabel* m_imageError = nullptr;
    QPushButton* m_imageChange;
    QPushButton* m_imageRemove;
    QWidget* m_imageVeil = nullptr;
    SnackBar* m_snack;

    // The choices as the form opened, to tell whether any was changed.
    struct Choices {
        bool active = true;
        bool pinned = false;
        bool isTaxExempt = false;
        bool isPack = false;
        QString saleType;
        QString saleUnit;
        std::optional<QString> brandId;
        std::optional<QString> categoryId;
        std::optional<QString> imagePath;
        bool operator==(const Choices&) const = default;
    };
    Choices choices() const;
    Choices m_opening;

    bool m_openedOnce = false;
    bool m_active = true;
    bool m_isTaxExempt = false;
    bool m_isPack = false;
    QString m_saleType = QStringLiteral("unit");
    QString m_saleUnit = QStringLiteral("unit");
    std::optional<QString> m_categoryId;
    std::optional<QString> m_categoryLabel;
    bool m_categoryTouched = false;
    std::optional<QString> m_brandId;
    std::optional<QString> m_brandName;
    std::optional<QString> m_imagePath;
    bool m_uploadingImage = false;
    double m_taxRatePct = 19;
    QList<PackRow> m_packRows;
    bool m_packRowsTouched = false;
    bool m_showPackError = false;
    bool m_costEdited = false;
    bool m_syncingCost = false;
    bool m_busy = false;
};

// The product form in a dialog (at most 600 x 760, closed by a click outside) for a new
// product; completes when the dialog closes.
QCoro::Task<void> openProductFormDialog(QWidget* context, Container& container);

}  // namespace palvenor
