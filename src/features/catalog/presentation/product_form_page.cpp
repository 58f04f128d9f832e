/*
 * Builds the form that creates or edits a product, checks what was typed and sends it through the
 * shared ProductFormNotifier. The constructor lays out the fields, fills them from the product and
 * starts the reads that finish later; submit gathers the values, and onState reacts to the result.
 * Choices live in members, and the sale type section, price notes and picture are made anew from
 * them when they change. Coroutines that wait hold a QPointer to the page and test it after each
 * wait, since the page may be closed by then. Amounts are whole pesos on screen and cents in the
 * entity, and the minimum sale is typed in the sale unit but stored in the price unit.
 */
#include "features/catalog/presentation/product_form_page.h"

#include "core/async/tasks.h"
#include "core/providers/container.h"
#include "core/services/image_picker.h"
#include "core/services/media_storage_service.h"
#include "core/theme/material_icons.h"
#include "core/utils/price_formatter.h"
#include "core/utils/weigh_units.h"
#include "core/widgets/clp_price_field.h"
#include "core/widgets/price_notes.h"
#include "features/price_lists/presentation/list_prices_note.h"
#include "core/widgets/product_image.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/form_rows.h"
#include "core/widgets/shared/picker_field_box.h"
#include "core/widgets/shared/pill_segmented_control.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/auth/domain/session_notifier.h"
#include "features/brands/presentation/brand_picker.h"
#include "features/catalog/data/product_repository_impl.h"
#include "features/catalog/presentation/catalog_dialog.h"
#include "features/catalog/presentation/product_form_notifier.h"
#include "features/categories/data/category_grpc_datasource.h"
#include "features/categories/presentation/category_picker.h"
#include "features/settings/presentation/org_config_providers.h"

#include <QCheckBox>
#include <QEvent>
#include <QKeyEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QToolButton>
#include <QTimer>
#include <QVBoxLayout>

namespace palvenor {

QString productPriceLabel(const QString& saleType) {
    if (saleType == QLatin1String("weight")) return QStringLiteral("Precio por kg *");
    if (saleType == QLatin1String("volume")) return QStringLiteral("Precio por litro *");
    return QStringLiteral("Precio (pesos) *");
}

// Returns an empty string when the price is valid. The points that group thousands are taken out
// first, so "1.990" is read as 1990; "10,5" is refused because the comma stays in the text. Zero
// is accepted, an empty field is not.
QString productPriceError(const QString& text) {
    const QString raw = QString(text).remove(QLatin1Char('.')).trimmed();
    if (raw.isEmpty()) return QStringLiteral("El precio de venta es obligatorio");
    bool ok = false;
    const qint64 v = raw.toLongLong(&ok);
    if (!ok || v < 0) return QStringLiteral("Precio inválido");
    return {};
}

namespace {

// How many sale units make one price unit, used to divide when storing and to multiply when
// showing. A product sold by unit has nothing to convert and gets 1; a type that is neither unit
// nor weight is priced by the litre.
double productSaleFactor(const QString& saleType, const QString& saleUnit) {
    if (saleType == QLatin1String("unit")) return 1;
    const QString priceUnit = saleType == QLatin1String("weight") ? QStringLiteral("kg") : QStringLiteral("l");
    return weighEntryUnit(priceUnit, saleUnit).factor;
}

// A typed quantity: the comma is the decimal mark and a point groups thousands (readTypedQty).
std::optional<double> productParseMinSale(const QString& typed) {
    const TypedQty read = readTypedQty(typed);
    // Unreadable text gives no value instead of 0, so submit can tell a bad entry from a typed
    // zero.
    if (!read.ok()) return std::nullopt;
    return milliToDouble(read.milli);
}

// The order matters: the constructor and setSaleType take the first entry as the default, so
// weight starts in g and volume in ml. Not meant for "unit", which would get the volume list.
QStringList productSaleUnits(const QString& saleType) {
    if (saleType == QLatin1String("weight")) return {QStringLiteral("g"), QStringLiteral("kg")};
    return {QStringLiteral("ml"), QStringLiteral("l")};
}

QString productSaleUnitLabel(const QString& unit) {
    if (unit == QLatin1String("g")) return QStringLiteral("Gramos");
    if (unit == QLatin1String("kg")) return QStringLiteral("Kilos");
    if (unit == QLatin1String("ml")) return QStringLiteral("Mililitros");
    return QStringLiteral("Litros");
}

}  // namespace

// The minimum in the price unit (kg or l), whatever unit it was typed in: with a factor of 1000
// from kg to g, "250" becomes 0.25. Gives no value for products sold by unit and for text that is
// empty, unreadable or zero, so a stored minimum is above zero.
std::optional<double> productMinSaleQty(const QString& typed, const QString& saleType, const QString& saleUnit) {
    if (saleType == QLatin1String("unit")) return std::nullopt;
    const std::optional<double> v = productParseMinSale(typed);
    if (!v || !(*v > 0)) return std::nullopt;
    return *v / productSaleFactor(saleType, saleUnit);
}

// Empty when each row has a cost, which also hides the label in refreshCostNote. The wording
// follows the number of rows without a cost, not the total: one of three reads "1 de 3 producto no
// tiene", two of three "2 de 3 productos no tienen".
QString packMissingCostNote(const QList<PackRow>& rows) {
    int missing = 0;
    for (const PackRow& r : rows) {
        if (!r.costPesos()) ++missing;
    }
    if (missing == 0) return {};
    return QString::number(missing) + QStringLiteral(" de ") + QString::number(rows.size()) + QLatin1Char(' ') +
           (missing == 1 ? QStringLiteral("producto no tiene") : QStringLiteral("productos no tienen")) +
           QStringLiteral(" costo declarado: el costo del pack queda incompleto");
}

QString productDeleteQuestion(const QString& name) {
    return QStringLiteral("¿Seguro que deseas eliminar \"") + name +
           QStringLiteral("\"?\nEl producto quedará inactivo y no aparecerá en el catálogo.");
}

// The order inside matters: widgets first, then the opening values, then the cost signals and the
// late reads, and m_opening last of all. A page for the same product shares its notifier with the
// others, so it may open while a save is already running.
ProductFormPage::ProductFormPage(Container& container, std::optional<ProductEntity> product, bool standalone,
                                 QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_product(std::move(product)),
      m_standalone(standalone),
      m_notifier(container.read(productFormNotifierProvider, m_product ? m_product->id : QString())) {
    setObjectName(QStringLiteral("productFormPage"));
    const AuthSessionPtr session = container.read(sessionProvider).session();
    // Without a session the organization id stays empty; the pack section below receives it as it
    // is.
    m_orgId = session ? session->orgId() : QString();
    const AppTheme& theme = widgetTheme(this);

    const FormPageFrame frame = buildFormPageFrame(
        this, m_standalone, m_product ? QStringLiteral("Editar producto") : QStringLiteral("Nuevo producto"),
        m_standalone && m_product);
    if (frame.title) frame.title->setObjectName(QStringLiteral("productFormTitle"));
    // A delete button is asked for only on a standalone page that edits a saved product. Elsewhere
    // m_delete stays null, which is why setBusy tests it.
    if (frame.deleteButton) {
        m_delete = frame.deleteButton;
        m_delete->setObjectName(QStringLiteral("productFormDelete"));
        connect(m_delete, &QToolButton::clicked, this, [this] { startDetached(confirmDelete()); });
    }
    QWidget* formHost = frame.host;
    QVBoxLayout* form = frame.rows;

    // 1. Name.
    const FormTextRow nameRow = addFormTextRow(form, formHost, QStringLiteral("Nombre *"), QStringLiteral("productName"), true);
    m_name = nameRow.field;
    m_nameError = nameRow.error;

    // 2. Image.
    m_imageBox = new QFrame(formHost);
    m_imageBox->setObjectName(QStringLiteral("productImageBox"));
    m_imageBox->setProperty("pvRole", QStringLiteral("panelFill"));
    m_imageBox->setMinimumHeight(150);
    m_imageBox->setCursor(Qt::PointingHandCursor);
    // Reached by Tab and opened with Space or Enter, like the buttons beside it.
    m_imageBox->setFocusPolicy(Qt::StrongFocus);
    m_imageBox->setAccessibleName(QStringLiteral("Imagen del producto"));
    // The frame has no click signal of its own: eventFilter turns its mouse, key and resize events
    // into actions.
    m_imageBox->installEventFilter(this);
    auto* imageLayout = new QVBoxLayout(m_imageBox);
    m_imageHint = new QLabel(QStringLiteral("Toca para agregar una imagen"), m_imageBox);
    m_imageHint->setAlignment(Qt::AlignCenter);
    m_imageHint->setProperty("pvRole", QStringLiteral("muted"));
    auto* hintIcon = new QLabel(m_imageBox);
    hintIcon->setAlignment(Qt::AlignCenter);
    setMaterialIcon(hintIcon, QStringLiteral("add_photo_alternate"), theme.scheme.onSurfaceVariant, 36);
    hintIcon->setObjectName(QStringLiteral("productImageHintIcon"));
    imageLayout->addStretch(1);
    imageLayout->addWidget(hintIcon, 0, Qt::AlignHCenter);
    imageLayout->addWidget(m_imageHint);
    m_imageError = new QLabel(QStringLiteral("No se pudo cargar la imagen"), m_imageBox);
    m_imageError->setObjectName(QStringLiteral("productImageError"));
    m_imageError->setAlignment(Qt::AlignCenter);
    m_imageError->setProperty("pvRole", QStringLiteral("muted"));
    m_imageError->hide();
    imageLayout->addWidget(m_imageError);
    imageLayout->addStretch(1);
    // A child of the box but not of its layout, so that it can lie over the picture. Its size is
    // therefore set by hand, in eventFilter and in setBusy.
    m_imageVeil = new QWidget(m_imageBox);
    m_imageVeil->setStyleSheet(QStringLiteral("background: rgba(0,0,0,0.45);"));
    {
        auto* l = new QVBoxLayout(m_imageVeil);
        l->addWidget(new BusySpinner(28, 3, m_imageVeil), 0, Qt::AlignCenter);
    }
    m_imageVeil->hide();
    form->addWidget(m_imageBox);
    auto* imageActions = new QHBoxLayout;
    m_imageChange = new QPushButton(QStringLiteral("Cambiar"), formHost);
    m_imageChange->setProperty("variant", QStringLiteral("text"));
    m_imageRemove = new QPushButton(QStringLiteral("Quitar"), formHost);
    m_imageRemove->setProperty("variant", QStringLiteral("text"));
    m_imageRemove->setObjectName(QStringLiteral("productImageRemove"));
    imageActions->addWidget(m_imageChange);
    imageActions->addWidget(m_imageRemove);
    imageActions->addStretch(1);
    form->addLayout(imageActions);
    connect(m_imageChange, &QPushButton::clicked, this,
            [this] { startDetached(pickImage(QPointer<ProductFormPage>(this), &m_container)); });
    // Only the path is forgotten here; the product changes when the form is saved. setBusy is
    // called with the present value because it also redraws the picture box.
    connect(m_imageRemove, &QPushButton::clicked, this, [this] {
        m_imagePath.reset();
        setBusy(m_busy);
    });

    // 3. SKU and barcode.
    auto* codes = new QHBoxLayout;
    auto* skuCol = new QVBoxLayout;
    const FormTextRow skuRow = addFormTextRow(skuCol, formHost, QStringLiteral("SKU *"), QStringLiteral("productSku"), true);
    m_sku = skuRow.field;
    m_skuError = skuRow.error;
    auto* barcodeCol = new QVBoxLayout;
    m_barcode = addFormTextRow(barcodeCol, formHost, QStringLiteral("Código de barras"), QStringLiteral("productBarcode"),
                               false)
                    .field;
    m_barcode->setInputMethodHints(Qt::ImhDigitsOnly);
    // Keeps the barcode level with the SKU when an error line makes that column taller.
    barcodeCol->addStretch(1);
    codes->addLayout(skuCol, 1);
    codes->addLayout(barcodeCol, 1);
    form->addLayout(codes);

    // 4-5. Brand and category.
    m_brandBox = new PickerFieldBox(QStringLiteral("Marca"), QStringLiteral("sell"), QStringLiteral("Sin marca"), formHost);
    m_brandBox->setObjectName(QStringLiteral("productBrand"));
    connect(m_brandBox, &PickerFieldBox::openRequested, this, [this] { startDetached(openBrandPicker()); });
    connect(m_brandBox, &PickerFieldBox::clearRequested, this, [this] { chooseBrand(std::nullopt, std::nullopt); });
    form->addWidget(m_brandBox);
    m_categoryBox = new PickerFieldBox(QStringLiteral("Categoría"), QStringLiteral("folder"),
                                       QStringLiteral("Sin categoría"), formHost);
    m_categoryBox->setObjectName(QStringLiteral("productCategory"));
    connect(m_categoryBox, &PickerFieldBox::openRequested, this, [this] { startDetached(openCategoryPicker()); });
    connect(m_categoryBox, &PickerFieldBox::clearRequested, this,
            [this] { chooseCategory(std::nullopt, std::nullopt); });
    form->addWidget(m_categoryBox);

    // 6. Simple or pack.
    form->addWidget(formFieldLabel(QStringLiteral("Tipo de producto"), formHost));
    m_kind = new PillSegmentedControl({{false, QStringLiteral("Producto simple"), QStringLiteral("inventory_2")},
                                       {true, QStringLiteral("Pack"), QStringLiteral("widgets")}},
                                      false, formHost);
    m_kind->setObjectName(QStringLiteral("productKind"));
    connect(m_kind, &PillSegmentedControl::changed, this, [this](const QVariant& v) { setPack(v.toBool()); });
    form->addWidget(m_kind, 0, Qt::AlignLeft);

    // 7. Pack components or the sale type.
    m_packSection = new PackComponentsSection(container, m_orgId,
                                              m_product ? std::optional<QString>(m_product->id) : std::nullopt, formHost);
    // Changes made by the person go through here. The flag makes the form count as unsaved and
    // keeps a late readPackRows from writing over the edited rows.
    connect(m_packSection, &PackComponentsSection::rowsChanged, this, [this](const QList<PackRow>& rows) {
        m_packRowsTouched = true;
        setPackRows(rows);
    });
    // m_snack is created further down; the lambda reads the member only when the signal arrives.
    connect(m_packSection, &PackComponentsSection::refused, this, [this](const QString& m) { m_snack->showError(m); });
    form->addWidget(m_packSection);
    m_saleTypeHost = new QWidget(formHost);
    form->addWidget(m_saleTypeHost);

    // 8-9. Exemption and pinning.
    m_exemptBox = new QCheckBox(QStringLiteral("Producto exento de IVA"));
    m_exemptBox->setObjectName(QStringLiteral("productExempt"));
    form->addWidget(formCheckRow(m_exemptBox, QString(), formHost, &m_exemptNote));
    // The flag, not the box, is what submit and the notes read. setPackRows blocks this signal and
    // updates both itself.
    connect(m_exemptBox, &QCheckBox::toggled, this, [this](bool on) {
        m_isTaxExempt = on;
        rebuildPriceNotes();
    });
    m_pinnedBox = new QCheckBox(QStringLiteral("Fijar en la pantalla de venta"));
    m_pinnedBox->setObjectName(QStringLiteral("productPinned"));
    form->addWidget(
        formCheckRow(m_pinnedBox, QStringLiteral("Aparece primero en los productos de venta rápida del POS"), formHost));

    // 10. Price and its notes.
    ClpPriceFieldOptions priceOptions;
    priceOptions.label = productPriceLabel(QStringLiteral("unit"));
    priceOptions.validator = [](const QString& t) { return productPriceError(t); };
    priceOptions.keepErrorPlace = true;
    m_price = new ClpPriceField(priceOptions, formHost);
    m_price->setObjectName(QStringLiteral("productPrice"));
    form->addWidget(m_price);
    // A host of its own, so rebuildPriceNotes can empty this layout without touching the rest of
    // the form.
    auto* notesHost = new QWidget(formHost);
    m_priceNotes = new QVBoxLayout(notesHost);
    m_priceNotes->setContentsMargins(0, 0, 0, 0);
    form->addWidget(notesHost);
    // A saved product: the price lists that charge their own price for it.
    if (m_product) form->addWidget(new ListPricesNote(container, pricing::PriceItemRef{m_product->id, false}, formHost));

    // 11. Cost.
    ClpPriceFieldOptions costOptions;
    costOptions.label = QStringLiteral("Costo (opcional)");
    m_cost = new ClpPriceField(costOptions, formHost);
    m_cost->setObjectName(QStringLiteral("productCost"));
    form->addWidget(m_cost);
    form->addWidget(new MarginNote(m_cost->lineEdit(), m_price->lineEdit(), formHost));
    m_missingCost = new QLabel(formHost);
    m_missingCost->setObjectName(QStringLiteral("packMissingCost"));
    m_missingCost->setProperty("pvRole", QStringLiteral("muted"));
    m_missingCost->setWordWrap(true);
    form->addWidget(m_missingCost);

    // 12. Active, when editing.
    if (m_product) {
        m_activeBox = new QCheckBox(QStringLiteral("Producto activo"));
        m_activeBox->setObjectName(QStringLiteral("productActive"));
        form->addWidget(
            formCheckRow(m_activeBox, QStringLiteral("Los productos inactivos no aparecen en el catálogo"), formHost));
        connect(m_activeBox, &QCheckBox::toggled, this, [this](bool on) { m_active = on; });
    }

    // 13. Submit.
    m_submit = new QPushButton(m_product ? QStringLiteral("Guardar cambios") : QStringLiteral("Crear producto"), formHost);
    m_submit->setObjectName(QStringLiteral("productSubmit"));
    connect(m_submit, &QPushButton::clicked, this, [this] { submit(); });
    addFormSubmit(form, m_submit);
    m_snack = new SnackBar(this);

    // Opening values.
    if (m_product) {
        // The cost signals are connected only after this block; filling the field earlier than
        // that keeps a loaded cost from being taken for one typed by the person.
        const ProductEntity& p = *m_product;
        m_name->setText(p.name);
        m_sku->setText(p.sku);
        m_barcode->setText(p.barcode.value_or(QString()));
        m_brandId = p.brandId;
        m_brandName = p.brand;
        // Stored cents become whole pesos: 199000 is shown as 1990 pesos, and submit multiplies by
        // 100 again.
        m_price->setText(ClpPriceField::display(p.unitPriceCents / 100));
        m_cost->setText(p.costCents >= 1 ? ClpPriceField::display(p.costCents / 100) : QString());
        m_active = p.active;
        m_isTaxExempt = p.isTaxExempt;
        m_isPack = p.isPack;
        // A stored cost counts as the person's own, so syncCost does not replace it with the sum
        // of the pack. With a stored cost of 0 the automatic sum stays on.
        m_costEdited = p.costCents > 0;
        m_saleType = p.saleType;
        m_saleUnit = p.saleUnit;
        // A unit that does not belong to the sale type would leave the drop-down without a
        // selection and the conversions without a proper factor. It falls back to the first of the
        // list, for example g for weight.
        if (m_saleType != QLatin1String("unit") && !productSaleUnits(m_saleType).contains(m_saleUnit)) {
            m_saleUnit = productSaleUnits(m_saleType).first();
        }
        m_categoryId = p.categoryId;
        if (p.imagePath && !p.imagePath->isEmpty()) m_imagePath = p.imagePath;
        m_pinnedBox->setChecked(p.isPinned);
    }
    // The members already hold the opening values; from here they are copied to the controls.
    m_exemptBox->setChecked(m_isTaxExempt);
    if (m_activeBox) m_activeBox->setChecked(m_active);
    m_kind->setSelected(m_isPack);
    m_brandBox->setText(m_brandName.value_or(QString()));
    m_categoryBox->setText(QString());
    // Must run after m_isPack, m_saleType and m_saleUnit are set, and before the two lines below:
    // it creates m_minSale and m_plu, or leaves them null.
    buildSaleTypeSection();
    if (m_product && m_minSale && m_product->minSaleQty) {
        // From the price unit to the sale unit: with a factor of 1000, a stored 0.1 kg is shown as
        // 100 g.
        m_minSale->setText(displayQty(*m_product->minSaleQty * saleFactor()));
    }
    if (m_product && m_plu) m_plu->setText(m_product->scalePlu.value_or(QString()));

    // The cost field: a change the form did not make is the user's, and stops the automatic cost.
    connect(m_cost->lineEdit(), &QLineEdit::textChanged, this, [this] {
        if (!m_syncingCost) m_costEdited = true;
    });
    // Placing the cursor in the cost field is enough to stop the automatic sum, even before a key
    // is pressed. The focus test leaves out cursor moves made while the person is elsewhere, and
    // m_syncingCost those caused by syncCost.
    connect(m_cost->lineEdit(), &QLineEdit::cursorPositionChanged, this, [this] {
        if (!m_syncingCost && m_cost->lineEdit()->hasFocus()) m_costEdited = true;
    });
    connect(m_notifier.get(), &StateHolderBase::changed, this, &ProductFormPage::onState);
    // Needed even when nothing is running: this first call also draws the picture, shows its
    // buttons if there is one and sets the state of the controls.
    setBusy(m_notifier->isLoading());

    // Reads that finish later: the rate, the category's label and the pack's components.
    startDetached(readTaxRate(QPointer<ProductFormPage>(this), &m_container));
    if (m_categoryId) startDetached(readCategoryLabel(QPointer<ProductFormPage>(this), &m_container, *m_categoryId));
    if (m_product && m_product->isPack && !m_product->packItems.isEmpty()) {
        startDetached(readPackRows(QPointer<ProductFormPage>(this), &m_container, m_product->packItems));
    }
    // Uses the tax rate held at this moment; readTaxRate draws the notes again when the real one
    // arrives.
    rebuildPriceNotes();
    refreshCostNote();
    // Taken last, once the defaults and the unit fallback are applied, so that an untouched form
    // compares equal. The late reads change the rate, the label and the rows, none of which is
    // part of Choices.
    m_opening = choices();
}

ProductFormPage::~ProductFormPage() = default;

// The picked values that hasUnsavedWork compares with the opening ones. Typed texts are not among
// them, nor the pack rows, which have their own flag.
ProductFormPage::Choices ProductFormPage::choices() const {
    return Choices{m_activeBox ? m_activeBox->isChecked() : m_active, m_pinnedBox->isChecked(), m_isTaxExempt, m_isPack,
                   m_saleType, m_saleUnit, m_brandId, m_categoryId, m_imagePath};
}

// The rows count as changed from the first edit on, even if it is undone; the other choices count
// only while they differ from the opening ones.
bool ProductFormPage::hasUnsavedWork() const { return m_packRowsTouched || choices() != m_opening; }

void ProductFormPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The form opens ready for typing: the name is what every product needs first.
    if (!m_openedOnce) {
        m_openedOnce = true;
        m_name->setFocus(Qt::OtherFocusReason);
    }
}

// Gives the picture box the behaviour of a button. A filter sees events before the widget does,
// also those for a disabled box, so isEnabled is tested here; without it a second picture could be
// asked for during an upload or a save. Handled clicks and keys stop here with true, while a
// resize goes on to the box after the veil has taken its new size.
bool ProductFormPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_imageBox && event->type() == QEvent::MouseButtonRelease && m_imageBox->isEnabled()) {
        startDetached(pickImage(QPointer<ProductFormPage>(this), &m_container));
        return true;
    }
    if (watched == m_imageBox && event->type() == QEvent::KeyPress && m_imageBox->isEnabled()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
            startDetached(pickImage(QPointer<ProductFormPage>(this), &m_container));
            return true;
        }
    }
    if (watched == m_imageBox && event->type() == QEvent::Resize) m_imageVeil->setGeometry(m_imageBox->rect());
    return QWidget::eventFilter(watched, event);
}

double ProductFormPage::saleFactor() const { return productSaleFactor(m_saleType, m_saleUnit); }

QString ProductFormPage::nameError() const { return m_nameError->isVisible() ? m_nameError->text() : QString(); }
QString ProductFormPage::skuError() const { return m_skuError->isVisible() ? m_skuError->text() : QString(); }
// Null-safe because packs and products sold by unit have no minimum field. isHidden looks only at
// the label's own flag, so the error is reported also while the window is not on screen;
// isVisible, used above, needs the parents shown too.
QString ProductFormPage::minSaleError() const {
    return m_minSaleError && !m_minSaleError->isHidden() ? m_minSaleError->text() : QString();
}

void ProductFormPage::buildSaleTypeSection() {
    // Built anew for each sale type; the pack shows its components instead. The keyboard stays on
    // the choice it was changing.
    const bool hadFocus = m_saleTypeControl && m_saleTypeControl->hasFocus();
    // A widget accepts a single layout, so the old one goes first. Deleting a layout leaves its
    // widgets alive, hence the loop over the direct children.
    delete m_saleTypeHost->layout();
    for (QWidget* w : m_saleTypeHost->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete w;
    // These pointed to widgets just deleted. Null is also the sign the rest of the page relies on:
    // setBusy, submit and setSaleUnit skip the fields that the present sale type does not have.
    m_saleTypeControl = nullptr;
    m_saleUnitBox = nullptr;
    m_minSale = nullptr;
    m_minSaleUnit = nullptr;
    m_minSaleError = nullptr;
    m_plu = nullptr;
    m_weighedRow = nullptr;
    m_packSection->setVisible(m_isPack);
    m_saleTypeHost->setVisible(!m_isPack);
    m_exemptBox->setEnabled(!m_isPack && !m_busy);
    m_exemptNote->setText(m_isPack ? QStringLiteral("Lo determinan los productos del pack")
                                   : QStringLiteral("No se calcula IVA sobre este producto"));
    auto* column = new QVBoxLayout(m_saleTypeHost);
    column->setContentsMargins(0, 0, 0, 0);
    // A pack leaves every pointer above null, so submit sends neither a minimum nor a PLU for it.
    if (m_isPack) return;
    column->addWidget(formFieldLabel(QStringLiteral("Tipo de venta"), m_saleTypeHost));
    m_saleTypeControl = new PillSegmentedControl({{QStringLiteral("unit"), QStringLiteral("Unidad"), QStringLiteral("tag")},
                                                  {QStringLiteral("weight"), QStringLiteral("Peso"), QStringLiteral("scale")},
                                                  {QStringLiteral("volume"), QStringLiteral("Volumen a granel"),
                                                   QStringLiteral("water_drop")}},
                                                 m_saleType, m_saleTypeHost);
    m_saleTypeControl->setObjectName(QStringLiteral("productSaleType"));
    // Made after the rest of the form: Tab reaches it right after the product's kind.
    QWidget::setTabOrder(m_kind, m_saleTypeControl);
    // Without this, changing the type with the keyboard would lose the focus along with the
    // deleted control.
    if (hadFocus) m_saleTypeControl->setFocus(Qt::OtherFocusReason);
    // The section is made anew on the next turn: not under the control still emitting.
    connect(m_saleTypeControl, &PillSegmentedControl::changed, this, [this](const QVariant& v) {
        QTimer::singleShot(0, this, [this, saleType = v.toString()] { setSaleType(saleType); });
    });
    column->addWidget(m_saleTypeControl, 0, Qt::AlignLeft);
    // The PLU keeps its text across sale types; it is sent only for weighed products.
    m_plu = new QLineEdit(m_saleTypeHost);
    m_plu->setObjectName(QStringLiteral("productPlu"));
    m_plu->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), m_plu));
    m_plu->setMaxLength(5);
    // Products sold by unit keep a hidden PLU field outside the layout. It carries the text along:
    // from weight to unit and back to weight, setSaleType reads it before each rebuild and writes
    // it after.
    if (m_saleType == QLatin1String("unit")) {
        m_plu->hide();
        return;
    }
    auto* row = new QHBoxLayout;
    auto* unitCol = new QVBoxLayout;
    unitCol->addWidget(formFieldLabel(QStringLiteral("Unidad de venta"), m_saleTypeHost));
    m_saleUnitBox = new QComboBox(m_saleTypeHost);
    m_saleUnitBox->setObjectName(QStringLiteral("productSaleUnit"));
    for (const QString& u : productSaleUnits(m_saleType)) m_saleUnitBox->addItem(productSaleUnitLabel(u), u);
    m_saleUnitBox->setCurrentIndex(m_saleUnitBox->findData(m_saleUnit));
    // activated comes only from the person's own choice, so the setCurrentIndex in
    // showSaleUnitTexts does not lead back into setSaleUnit.
    connect(m_saleUnitBox, &QComboBox::activated, this,
            [this](int i) { setSaleUnit(m_saleUnitBox->itemData(i).toString()); });
    unitCol->addWidget(m_saleUnitBox);
    auto* help = new QLabel(QStringLiteral("En qué se pesa en caja"), m_saleTypeHost);
    help->setProperty("pvRole", QStringLiteral("muted"));
    unitCol->addWidget(help);
    auto* minCol = new QVBoxLayout;
    minCol->addWidget(formFieldLabel(QStringLiteral("Venta mínima"), m_saleTypeHost));
    auto* minRow = new QHBoxLayout;
    m_minSale = new QLineEdit(m_saleTypeHost);
    m_minSale->setObjectName(QStringLiteral("productMinSale"));
    m_minSale->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // Only limits the characters; a text such as "1,,5" can still be typed and is judged in
    // submit.
    m_minSale->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.,]*")), m_minSale));
    minRow->addWidget(m_minSale, 1);
    m_minSaleUnit = new QLabel(m_saleTypeHost);
    minRow->addWidget(m_minSaleUnit);
    // Needs m_minSale, m_minSaleUnit and m_saleUnitBox, all created above.
    showSaleUnitTexts();
    minCol->addLayout(minRow);
    m_minSaleError = formErrorLine(m_saleTypeHost);
    minCol->addWidget(m_minSaleError);
    row->addLayout(unitCol, 1);
    row->addLayout(minCol, 1);
    column->addLayout(row);
    column->addWidget(formFieldLabel(QStringLiteral("Código de balanza (PLU)"), m_saleTypeHost));
    m_plu->show();
    column->addWidget(m_plu);
    QWidget::setTabOrder(m_saleTypeControl, m_saleUnitBox);
    QWidget::setTabOrder(m_saleUnitBox, m_minSale);
    QWidget::setTabOrder(m_minSale, m_plu);
    column->addWidget(formNote(QStringLiteral("El que tiene el producto en la balanza. Opcional"), m_saleTypeHost));
}

// Changes the type, goes back to the default unit of that type and rebuilds the section. The PLU
// is the only text carried over; a minimum in grams would mean nothing in millilitres.
void ProductFormPage::setSaleType(const QString& saleType) {
    const QString plu = m_plu ? m_plu->text() : QString();
    m_saleType = saleType;
    m_saleUnit = saleType == QLatin1String("unit") ? QStringLiteral("unit") : productSaleUnits(saleType).first();
    buildSaleTypeSection();  // the minimum starts empty
    if (m_plu) m_plu->setText(plu);
    m_price->setProperty("label", productPriceLabel(m_saleType));
    // The caption is found as the first QLabel inside the price field, so this depends on how that
    // widget is built.
    if (auto* label = m_price->findChild<QLabel*>()) label->setText(productPriceLabel(m_saleType));
    // The new controls start enabled; this applies the present state to them, since a save may
    // have begun before the delayed call arrived.
    setBusy(m_busy);
}

// Keeps the same quantity when the unit changes. With 500 typed in g and a factor of 1000, the
// value is first taken to 0.5 kg and then, with the factor of kg, shown as 0.5. Text that cannot
// be read stays as typed, so the person can correct it.
void ProductFormPage::setSaleUnit(const QString& saleUnit) {
    if (!m_minSale) {
        m_saleUnit = saleUnit;
        return;
    }
    const QString typed = m_minSale->text();
    // Must be worked out before m_saleUnit changes: saleFactor uses the member, and here it still
    // has to give the factor of the old unit.
    const std::optional<double> inPriceUnit = [&]() -> std::optional<double> {
        const std::optional<double> v = productParseMinSale(typed);
        if (!v) return std::nullopt;
        return *v / saleFactor();
    }();
    // Only the texts that name the unit change: the drop-down stays the one the person is using,
    // so it keeps the focus and the next wheel notch moves it again.
    m_saleUnit = saleUnit;
    showSaleUnitTexts();
    m_minSale->setText(inPriceUnit ? displayQty(*inPriceUnit * saleFactor()) : typed);
}

void ProductFormPage::showSaleUnitTexts() {
    if (!m_minSale || !m_minSaleUnit) return;
    const bool small = m_saleUnit == QLatin1String("g") || m_saleUnit == QLatin1String("ml");
    m_minSale->setPlaceholderText(small ? QStringLiteral("ej: 100") : QStringLiteral("ej: 0,1"));
    m_minSaleUnit->setText(m_saleUnit);
    if (m_saleUnitBox) {
        const int index = m_saleUnitBox->findData(m_saleUnit);
        // Skipped when the unit is not in the list, as -1 would clear the selection.
        if (index >= 0 && index != m_saleUnitBox->currentIndex()) m_saleUnitBox->setCurrentIndex(index);
    }
}

// A pack is always sold by unit, so weight or volume is given up on entering. On leaving, the
// components and their error are cleared. m_isPack has to change first, because each of the calls
// below reads it.
void ProductFormPage::setPack(bool pack) {
    const QString plu = m_plu ? m_plu->text() : QString();
    m_isPack = pack;
    m_kind->setSelected(pack);
    if (pack) {
        m_saleType = QStringLiteral("unit");
        m_saleUnit = QStringLiteral("unit");
    } else {
        m_packRows.clear();
        m_packSection->setRows({});
        m_showPackError = false;
        m_packSection->setShowError(false);
    }
    buildSaleTypeSection();
    if (m_plu) m_plu->setText(plu);
    if (auto* label = m_price->findChild<QLabel*>()) label->setText(productPriceLabel(m_saleType));
    // Fills in the sum of the components for a pack, or clears it for a simple product, unless the
    // person has set a cost.
    syncCost();
    rebuildPriceNotes();
    refreshCostNote();
    setBusy(m_busy);
}

// Makes the rows the current ones and renews what depends on them. The first component alone
// decides the exemption, and an empty pack is not exempt.
void ProductFormPage::setPackRows(const QList<PackRow>& rows) {
    m_packRows = rows;
    m_packSection->setRows(rows);
    m_isTaxExempt = !rows.isEmpty() && rows.first().product.isTaxExempt;
    // Without the block, the toggled handler would draw the price notes a second time.
    const QSignalBlocker block(m_exemptBox);
    m_exemptBox->setChecked(m_isTaxExempt);
    syncCost();
    rebuildPriceNotes();
    refreshCostNote();
}

// Writes the sum of the component costs until the person takes over the field. Rows without a cost
// count as 0: costs of 1200, none and 800 give 2000, and refreshCostNote warns that one is
// missing. A sum of 0 leaves the field empty instead of showing a zero cost.
void ProductFormPage::syncCost() {
    if (m_costEdited) return;
    qint64 sum = 0;
    for (const PackRow& r : m_packRows) sum += r.costPesos().value_or(0);
    // Tells the two handlers of the cost field that this change is the form's own; otherwise the
    // first sum would set m_costEdited and end the automatic cost.
    m_syncingCost = true;
    m_cost->setText(m_isPack && sum > 0 ? ClpPriceField::display(sum) : QString());
    m_syncingCost = false;
}

void ProductFormPage::refreshCostNote() {
    const QString note = m_isPack ? packMissingCostNote(m_packRows) : QString();
    m_missingCost->setText(note);
    m_missingCost->setVisible(!note.isEmpty());
}

// The notes receive the rate, the exemption and the pack total when they are constructed, so a
// change in one of these means new notes. The price itself they take from the line edit.
void ProductFormPage::rebuildPriceNotes() {
    while (QLayoutItem* item = m_priceNotes->takeAt(0)) {
        // The layout item does not own its widget: both have to be deleted.
        delete item->widget();
        delete item;
    }
    QWidget* host = m_priceNotes->parentWidget();
    m_priceNotes->addWidget(new NetPriceNote(m_price->lineEdit(), m_taxRatePct, m_isTaxExempt, host));
    if (m_isPack) {
        qint64 total = 0;
        for (const PackRow& r : m_packRows) total += r.subtotalPesos();
        m_priceNotes->addWidget(new PackCompositionNote(m_price->lineEdit(), total, host));
    }
}

void ProductFormPage::chooseBrand(std::optional<QString> id, std::optional<QString> name) {
    m_brandId = std::move(id);
    m_brandName = std::move(name);
    m_brandBox->setText(m_brandName.value_or(QString()));
}

// The only way in for a choice by the person. The flag makes readCategoryLabel drop its answer if
// that comes later, since it belongs to the category the product had on opening.
void ProductFormPage::chooseCategory(std::optional<QString> id, std::optional<QString> label) {
    m_categoryTouched = true;
    m_categoryId = std::move(id);
    m_categoryLabel = std::move(label);
    m_categoryBox->setText(m_categoryId ? m_categoryLabel.value_or(QString()) : QString());
}

QCoro::Task<void> ProductFormPage::openBrandPicker() {
    // After the wait only self may be used: the page can be closed while the picker is open.
    QPointer<ProductFormPage> self(this);
    Container* container = &m_container;
    auto picking = showBrandPicker(this, *container);
    const std::optional<BrandPickerResult> result = co_await picking;
    if (!self || !result) co_return;  // dismissed: the brand stays
    // An answer without a brand is the choice of having none, unlike no answer at all.
    if (result->brand) {
        self->chooseBrand(result->brand->id, result->brand->name);
    } else {
        self->chooseBrand(std::nullopt, std::nullopt);
    }
}

QCoro::Task<void> ProductFormPage::openCategoryPicker() {
    // As in openBrandPicker, self stands for the page once the wait is over.
    QPointer<ProductFormPage> self(this);
    Container* container = &m_container;
    auto picking = showCategoryPicker(this, *container);
    const std::optional<CategoryPickerChoice> result = co_await picking;
    if (!self || !result) co_return;  // dismissed: the category stays; only "Sin categoría" clears it
    if (result->category) {
        self->chooseCategory(result->category->id, result->category->path);
    } else {
        self->chooseCategory(std::nullopt, std::nullopt);
    }
}

// Asks first and then deletes through the notifier; the result comes back through onState like
// that of a save. Does nothing for a product not yet saved.
QCoro::Task<void> ProductFormPage::confirmDelete() {
    if (!m_product) co_return;
    QPointer<ProductFormPage> self(this);
    // Copied before the wait, so the id does not depend on the page still being there.
    const QString id = m_product->id;
    auto asking = ConfirmDialog::ask(this, QStringLiteral("Eliminar producto"), productDeleteQuestion(m_product->name),
                                     QStringLiteral("Eliminar"), true);
    const bool yes = co_await asking;
    if (!yes || !self) co_return;
    startDetached(self->m_notifier->remove(id));
}

// Returns the fields it sent, or nothing when the form is busy or not valid. A value means that
// the save was started, not that it succeeded: that is told by the notifier's state. All the
// validators run before the first return, so the person sees every error at once.
std::optional<ProductFields> ProductFormPage::submit() {
    if (m_busy) return std::nullopt;
    // 1. The validators.
    const QString nameErr = m_name->text().trimmed().isEmpty() ? QStringLiteral("El nombre es obligatorio") : QString();
    showFieldError(m_nameError, m_name, nameErr);
    const QString skuErr = m_sku->text().trimmed().isEmpty() ? QStringLiteral("El SKU es obligatorio") : QString();
    showFieldError(m_skuError, m_sku, skuErr);
    QString minErr;
    if (m_minSale) {
        const QString t = m_minSale->text().trimmed();
        const std::optional<double> v = productParseMinSale(t);
        // The minimum is optional, so an empty text passes. Once something is typed it must be
        // readable and above zero: "0" is refused here, while productMinSaleQty would silently
        // turn it into no minimum.
        if (!t.isEmpty() && (!v || !(*v > 0))) {
            const TypedQty read = readTypedQty(t);
            // Only these two problems of the decimal part have a text that helps to correct them;
            // the others share the general one.
            minErr = read.status == TypedQty::Status::decimalPoint || read.status == TypedQty::Status::tooManyDecimals
                         ? typedQtyProblem(read)
                         : QStringLiteral("Valor inválido");
        }
        showFieldError(m_minSaleError, m_minSale, minErr);
    }
    const QString priceErr = m_price->validate();
    if (!nameErr.isEmpty() || !skuErr.isEmpty() || !minErr.isEmpty() || !priceErr.isEmpty()) return std::nullopt;
    // 2. A pack needs components.
    if (m_isPack) {
        m_showPackError = true;
        m_packSection->setShowError(true);
        // Tested after the validators, so a pack without components shows this error only when the
        // other fields are right.
        if (m_packRows.isEmpty()) return std::nullopt;
    }
    // 3-5. The values sent.
    const qint64 gross = m_price->rawValue();
    const NetTax split = splitGrossPrice(gross, m_taxRatePct, m_isTaxExempt);
    ProductFields f;
    f.sku = m_sku->text().trimmed();
    f.name = m_name->text().trimmed();
    const QString barcode = m_barcode->text().trimmed();
    if (!barcode.isEmpty()) f.barcode = barcode;
    f.brandId = m_brandId;
    f.categoryId = m_categoryId;
    f.imagePath = m_imagePath;
    f.unitPriceCents = gross * 100;
    f.netPriceCents = split.net * 100;
    f.costCents = m_cost->rawValue() * 100;
    f.isTaxExempt = m_isTaxExempt;
    f.isPinned = m_pinnedBox->isChecked();
    f.isPack = m_isPack;
    f.saleType = m_saleType;
    f.saleUnit = m_saleUnit;
    // Price and stock units follow the sale type and not the chosen sale unit: a product weighed
    // in g at the till is still priced by kg and stocked in g.
    f.priceUnit = m_saleType == QLatin1String("weight")   ? QStringLiteral("kg")
                  : m_saleType == QLatin1String("volume") ? QStringLiteral("l")
                                                          : QStringLiteral("unit");
    f.stockUnit = m_saleType == QLatin1String("weight")   ? QStringLiteral("g")
                  : m_saleType == QLatin1String("volume") ? QStringLiteral("ml")
                                                          : QStringLiteral("unit");
    // The type is tested as well because the hidden field of a product sold by unit may still hold
    // a PLU.
    if (m_saleType != QLatin1String("unit") && m_plu && !m_plu->text().trimmed().isEmpty()) {
        f.scalePlu = m_plu->text().trimmed();
    }
    f.minSaleQty = m_minSale ? productMinSaleQty(m_minSale->text(), m_saleType, m_saleUnit) : std::nullopt;
    if (m_isPack) {
        // Only the id and the quantity of each component are sent; costs and prices shown in the
        // rows are not.
        for (const PackRow& r : m_packRows) f.packItems.append({r.product.id, r.quantity});
    }
    // The fields are copied into the call, so f can still be returned. The active flag travels
    // apart from them.
    startDetached(m_notifier->save(m_product ? std::optional<QString>(m_product->id) : std::nullopt, m_active, f));
    return f;
}

// Enables or disables the form and redraws everything that depends on the picture. Callers that
// changed only the picture, or rebuilt a section, pass m_busy again to refresh without changing
// the state. Widgets that exist only in some forms are tested for null.
void ProductFormPage::setBusy(bool busy) {
    m_busy = busy;
    const bool on = !busy;
    for (QWidget* w : std::initializer_list<QWidget*>{m_name, m_sku, m_barcode, m_brandBox, m_categoryBox, m_kind,
                                                      m_pinnedBox, m_price, m_cost}) {
        w->setEnabled(on);
    }
    // A pack keeps this box off even when the form is free, since its components decide the
    // exemption.
    m_exemptBox->setEnabled(on && !m_isPack);
    if (m_activeBox) m_activeBox->setEnabled(on);
    if (m_delete) m_delete->setEnabled(on);
    if (m_saleTypeControl) m_saleTypeControl->setEnabled(on);
    if (m_saleUnitBox) m_saleUnitBox->setEnabled(on);
    if (m_minSale) m_minSale->setEnabled(on);
    if (m_plu) m_plu->setEnabled(on);
    m_packSection->setSectionEnabled(on);
    m_submit->setEnabled(on);
    m_submit->setText(busy ? QStringLiteral("…")
                           : (m_product ? QStringLiteral("Guardar cambios") : QStringLiteral("Crear producto")));
    // The picture box.
    const bool imageFree = on && !m_uploadingImage;
    m_imageBox->setEnabled(imageFree);
    m_imageChange->setEnabled(imageFree);
    m_imageRemove->setEnabled(imageFree);
    m_imageChange->setVisible(m_imagePath.has_value());
    m_imageRemove->setVisible(m_imagePath.has_value());
    delete m_imageView;
    m_imageView = nullptr;
    // The old view is already deleted and the new one not yet made, so this finds only the box's
    // own labels. It would also show the error label when there is no picture, which is why that
    // one is hidden right after.
    for (QWidget* w : m_imageBox->findChildren<QLabel*>()) w->setVisible(!m_imagePath);
    m_imageError->hide();
    if (m_imagePath) {
        ProductImageOptions options;
        options.path = m_imagePath;
        options.size = 140;
        options.icon = QStringLiteral("broken_image");
        auto* view = new ProductImage(m_container, options, m_imageBox);
        m_imageView = view;
        m_imageView->setObjectName(QStringLiteral("productImageView"));
        // The broken-picture tile alone does not say what happened.
        connect(view, &ProductImage::shownChanged, this, [this, view] {
            // Only the view now on show may raise the error, not one that has been replaced.
            if (m_imageView == view) m_imageError->setVisible(view->loadFailed());
        });
        // Index 1 is just below the top stretch, which keeps the picture centred between both
        // stretches.
        static_cast<QVBoxLayout*>(m_imageBox->layout())->insertWidget(1, m_imageView, 0, Qt::AlignCenter);
    }
    m_imageVeil->setGeometry(m_imageBox->rect());
    m_imageVeil->setVisible(m_uploadingImage);
    // The view made above was stacked over the veil, so the veil has to be brought to the front
    // again.
    m_imageVeil->raise();
}

// Follows the notifier. Every page holding it updates its controls, but only a standalone one
// closes or shows the failure, so the message does not appear twice.
void ProductFormPage::onState() {
    const ProductFormState& state = m_notifier->state();
    setBusy(std::holds_alternative<ProductFormLoading>(state));
    if (!m_standalone) return;  // the detail page reacts
    if (std::holds_alternative<ProductFormSuccess>(state) || std::holds_alternative<ProductFormDeleted>(state)) {
        Q_EMIT closeRequested();
        return;
    }
    if (const auto* failure = std::get_if<ProductFormFailure>(&state)) {
        // The message is shown before the reset, because failure points into the state that reset
        // replaces. Going back to Idle keeps an old failure from staying in the shared notifier.
        m_snack->showError(failure->message);
        m_notifier->reset();
    }
}

// Static, with the page as a QPointer, so nothing here touches a closed page after the wait. If
// the rate cannot be read, the page keeps the one it has and its notes stay as they are.
QCoro::Task<void> ProductFormPage::readTaxRate(QPointer<ProductFormPage> page, Container* container) {
    double rate = 19;
    try {
        auto task = container->read(orgTaxRatePctProvider).value();
        rate = co_await task;
    } catch (...) {
        co_return;  // keeps 19
    }
    if (!page) co_return;
    page->m_taxRatePct = rate;
    page->rebuildPriceNotes();
}

// Finds the text for the category the product was opened with, since the entity only gives its id.
// Without a label the box stays as it was and the category id is still sent on saving.
QCoro::Task<void> ProductFormPage::readCategoryLabel(QPointer<ProductFormPage> page, Container* container, QString id) {
    auto task = container->read(categoryGrpcDatasourceProvider).categoryLabel(id);
    const std::optional<QString> label = co_await task;
    // A choice made meanwhile wins over the late answer.
    if (!page || page->m_categoryTouched || !label) co_return;
    page->m_categoryLabel = label;
    page->m_categoryBox->setText(*label);
}

// Loads the components of a stored pack one after another, in their stored order, and shows them
// once all are read. It does not set m_packRowsTouched, so opening a pack does not count as
// unsaved work.
QCoro::Task<void> ProductFormPage::readPackRows(QPointer<ProductFormPage> page, Container* container,
                                                QList<PackComponentEntity> items) {
    QList<PackRow> rows;
    for (const PackComponentEntity& item : items) {
        try {
            auto entry = container->read(productByIdProvider, item.productId);
            auto task = entry->loaded();
            const std::optional<ProductEntity> product = co_await task;
            if (product) rows.append({*product, item.quantity});
        } catch (...) {
            // A component that cannot be read drops out of the pack.
        }
        // Tested on each turn, so the remaining products are not read for a closed page.
        if (!page) co_return;
    }
    // The late rows are dropped if the person has already edited the components or changed the
    // product to simple, and also if none could be read.
    if (!page || rows.isEmpty() || page->m_packRowsTouched || !page->m_isPack) co_return;
    // Rows only: the exemption and the cost stay as stored.
    page->m_packRows = rows;
    page->m_packSection->setRows(rows);
    page->rebuildPriceNotes();
    page->refreshCostNote();
}

// Picks a file, uploads it and keeps the returned path in m_imagePath; the product itself gets it
// with the next save. A dismissed picker changes nothing, and a failed upload leaves the previous
// picture in place.
QCoro::Task<void> ProductFormPage::pickImage(QPointer<ProductFormPage> page, Container* container) {
    if (!page || page->m_uploadingImage) co_return;
    std::optional<QString> file;
    try {
        auto picking = container->read(imagePickerProvider).pickImage(page);
        file = co_await picking;
    } catch (const std::exception& e) {
        if (page) {
            page->m_snack->showError(QStringLiteral("No se pudo abrir el selector de imágenes: ") +
                                     QString::fromUtf8(e.what()));
        }
        co_return;
    }
    if (!page || !file) co_return;
    page->m_uploadingImage = true;
    // Shows the veil and turns the picture controls off, leaving the rest of the form as it is.
    page->setBusy(page->m_busy);
    try {
        auto upload = container->read(mediaStorageServiceProvider).upload(*file, QStringLiteral("product_images"));
        const QString path = co_await upload;
        if (page) page->m_imagePath = path;
    } catch (const std::exception& e) {
        if (page) page->m_snack->showError(mediaUploadFailureText(e));
    }
    if (!page) co_return;
    // Reached after success and failure alike, otherwise the box would stay blocked. The flag is
    // cleared first, because setBusy reads it; the same call then draws the new picture.
    page->m_uploadingImage = false;
    page->setBusy(page->m_busy);
}

// Opens the form for a new product in a window of its own and ends when that window closes. The
// page is standalone, so it asks to close by itself after a successful save, and stays open with
// the message after a failure.
QCoro::Task<void> openProductFormDialog(QWidget* context, Container& container) {
    // The context may destroy the dialog during the wait; the QPointer is then null and there is
    // nothing left to delete.
    QPointer<CatalogDialog> dialog = new CatalogDialog(context, QSize(600, 760));
    auto* form = new ProductFormPage(container, std::nullopt, true);
    dialog->setPage(form);
    QObject::connect(form, &ProductFormPage::closeRequested, dialog.data(), &QDialog::accept);
    co_await showUntilClosed(QPointer<QDialog>(dialog.data()));
    if (dialog) dialog->deleteLater();
}

}  // namespace palvenor
