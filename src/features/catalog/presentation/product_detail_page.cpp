/*
 * Shows one product in tabs with a delete action, and can first look the product up by id.
 * openProductDetail puts either a ProductDetailPage or a ProductDetailLoader in a dialog; the
 * loader swaps between a spinner, the detail page and a not-found page as its entry changes. The
 * detail page watches the form notifier of its product id, and a save or deletion makes it emit
 * closeRequested, which the loader passes on and the dialog takes as accept. Deletion runs as a
 * coroutine that checks after each wait whether the page still exists.
 */
#include "features/catalog/presentation/product_detail_page.h"

#include "core/async/tasks.h"
#include "core/router/app_router.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/shared/widget_theme.h"
#include "database/daos/products_dao.h"
#include "database/database_provider.h"
#include "features/catalog/data/product_repository_impl.h"
#include "features/catalog/presentation/catalog_dialog.h"
#include "features/catalog/presentation/product_form_notifier.h"
#include "features/catalog/presentation/product_form_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// Made without a parent; the tab widget takes ownership when the page adds it as a tab.
QWidget* detailTabPlaceholder(const QString& name) {
    auto* note = new QLabel(name + QStringLiteral(": esta pestaña se muestra aquí."));
    note->setObjectName(QStringLiteral("productTabPlaceholder"));
    note->setProperty("pvRole", QStringLiteral("muted"));
    note->setAlignment(Qt::AlignCenter);
    return note;
}

// Builds the title bar shared by the detail and not-found pages. rowOut may be null; otherwise it
// receives the row, so the caller can append buttons after the title.
QWidget* detailAppBar(const QString& title, QWidget* parent, QHBoxLayout** rowOut) {
    auto* bar = new QWidget(parent);
    bar->setProperty("pvRole", QStringLiteral("appBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 8, 8, 8);
    auto* label = new QLabel(bar);
    label->setObjectName(QStringLiteral("productDetailTitle"));
    label->setProperty("pvRole", QStringLiteral("pageTitle"));
    label->setText(title);
    label->setMinimumWidth(40);
    // Ignoring the label's preferred width keeps a long product name from widening the page; the
    // label takes the space left over, down to 40 pixels.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(label, 1);
    if (rowOut) *rowOut = row;
    return bar;
}

}  // namespace

// Whoever replaces these factories must set both, since the page calls them unchecked and an empty
// std::function throws.
Provider<ProductDetailTabs> productDetailTabsProvider("productDetailTabsProvider", [](Container&) {
    auto tabs = std::make_shared<ProductDetailTabs>();
    tabs->stock = [](Container&, const ProductEntity&) { return detailTabPlaceholder(QStringLiteral("Stock")); };
    tabs->prices = [](Container&, const ProductEntity&) { return detailTabPlaceholder(QStringLiteral("Precios")); };
    return tabs;
});

// The match is exact and case-sensitive; other units, such as those of counted products, give an
// empty suffix.
QString productPriceSuffix(const ProductEntity& product) {
    if (product.priceUnit == QLatin1String("kg")) return QStringLiteral("/kg");
    if (product.priceUnit == QLatin1String("l")) return QStringLiteral("/l");
    return {};
}

// The empty text for an empty list is what tells runDelete to add no note. Two names give the
// plural sentence with "2 packs" followed by two bulleted lines.
QString packsWarning(const QStringList& packNames) {
    if (packNames.isEmpty()) return {};
    QString text = packNames.size() == 1
                       ? QStringLiteral("Este producto forma parte de 1 pack, que seguirá vendiéndose y descontando su stock:")
                       : QStringLiteral("Este producto forma parte de ") + QString::number(packNames.size()) +
                             QStringLiteral(" packs, que seguirán vendiéndose y descontando su stock:");
    for (const QString& name : packNames) text += QStringLiteral("\n·  ") + name;
    return text;
}

// The notifier is read with m_product.id because the product argument has been moved from by then.
// This needs m_product to stay declared before m_notifier in the class, as members are initialised
// in that order.
ProductDetailPage::ProductDetailPage(Container& container, ProductEntity product, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_product(std::move(product)),
      m_notifier(container.read(productFormNotifierProvider, m_product.id)) {
    setObjectName(QStringLiteral("productDetailPage"));
    const AppTheme& theme = widgetTheme(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QHBoxLayout* barRow = nullptr;
    QWidget* bar = detailAppBar(m_product.name, this, &barRow);
    if (auto* title = bar->findChild<QLabel*>(QStringLiteral("productDetailTitle"))) {
        // The name is cut to 520 pixels with an ellipsis, and the tooltip keeps it whole.
        title->setText(title->fontMetrics().elidedText(m_product.name, Qt::ElideRight, 520));
        title->setToolTip(m_product.name);
    }
    m_delete = new QToolButton(bar);
    m_delete->setObjectName(QStringLiteral("productDetailDelete"));
    m_delete->setToolTip(QStringLiteral("Eliminar"));
    m_delete->setAutoRaise(true);
    m_delete->setIcon(materialIcon(QStringLiteral("delete_outline"), theme.scheme.error, 22));
    connect(m_delete, &QToolButton::clicked, this, [this] { startDetached(confirmDelete()); });
    barRow->addWidget(m_delete);
    column->addWidget(bar);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("productDetailTabs"));
    m_tabs->setDocumentMode(true);
    // Has no parent yet; addTab below gives it one, as it does for the views the factories return.
    m_form = new ProductFormPage(container, m_product, false);
    const ProductDetailTabs& tabs = container.read(productDetailTabsProvider);
    const QColor iconColor = theme.scheme.onSurfaceVariant;
    m_tabs->addTab(m_form, materialIcon(QStringLiteral("edit"), iconColor, 18), QStringLiteral("Datos"));
    m_tabs->addTab(tabs.stock(container, m_product), materialIcon(QStringLiteral("inventory_2"), iconColor, 18),
                   QStringLiteral("Stock"));
    m_tabs->addTab(tabs.prices(container, m_product), materialIcon(QStringLiteral("sell"), iconColor, 18),
                   QStringLiteral("Precios"));
    column->addWidget(m_tabs, 1);
    m_snack = new SnackBar(this);
    connect(m_notifier.get(), &StateHolderBase::changed, this, &ProductDetailPage::onState);
    // The signal tells only of later changes, so the present state is applied by hand. It has to
    // come last: onState uses m_delete and m_snack.
    onState();
}

// Maps the notifier's state to the page: loading locks deletion, success or deletion asks for
// closing, and a failure is shown and then cleared.
void ProductDetailPage::onState() {
    const ProductFormState& state = m_notifier->state();
    m_delete->setEnabled(!std::holds_alternative<ProductFormLoading>(state));
    if (std::holds_alternative<ProductFormSuccess>(state) || std::holds_alternative<ProductFormDeleted>(state)) {
        Q_EMIT closeRequested();
        return;
    }
    if (const auto* failure = std::get_if<ProductFormFailure>(&state)) {
        // The failure points into the notifier's state, so its message must be used before reset.
        // The reset keeps an old failure from being shown again at the next change.
        m_snack->showError(failure->message);
        m_notifier->reset();
    }
}

// Passes copies and a guarded pointer to a static coroutine, so that nothing there depends on this
// page staying alive.
QCoro::Task<void> ProductDetailPage::confirmDelete() {
    return runDelete(QPointer<ProductDetailPage>(this), &m_container, m_product);
}

// Asks for confirmation, with a warning when packs hold the product, and starts the removal on
// yes. The parameters are taken by value because they must last across the waits.
QCoro::Task<void> ProductDetailPage::runDelete(QPointer<ProductDetailPage> page, Container* container,
                                               ProductEntity product) {
    QStringList packNames;
    try {
        auto task = container->read(appDatabaseProvider).dao<ProductsDao>().packsContaining(product.id);
        const QList<Product> packs = co_await task;
        for (const Product& p : packs) packNames.append(p.name);
    } catch (...) {
        // Without the list the question is asked plainly.
    }
    // The page may have been closed during the query; without it the dialog would have no parent
    // to open over.
    if (!page) co_return;
    QPointer<ConfirmDialog> dialog =
        new ConfirmDialog(page, QStringLiteral("Eliminar producto"), productDeleteQuestion(product.name),
                          QStringLiteral("Eliminar"), true);
    const QString warning = packsWarning(packNames);
    if (!warning.isEmpty()) {
        auto* note = new QLabel(warning, dialog);
        note->setObjectName(QStringLiteral("packsWarning"));
        note->setProperty("pvRole", QStringLiteral("error"));
        note->setWordWrap(true);
        QFont small = note->font();
        small.setPixelSize(12);
        note->setFont(small);
        // Inserting at count - 1 puts the note just before the last item: with three items it
        // becomes the third and the old third moves to fourth.
        dialog->content()->insertWidget(dialog->content()->count() - 1, note);
    }
    co_await showUntilClosed(QPointer<QDialog>(dialog.data()));
    // The dialog is a child of the page and can be destroyed with it. A null pointer then counts
    // as a no.
    const bool yes = dialog && dialog->result() == QDialog::Accepted;
    if (dialog) dialog->deleteLater();
    // The page is checked again because the removal goes through its notifier.
    if (!yes || !page) co_return;
    // Nothing waits for the outcome here; the page learns of it through the notifier's state in
    // onState.
    startDetached(page->m_notifier->remove(product.id));
}

ProductDetailLoader::ProductDetailLoader(Container& container, QString productId, std::function<void()> onBack,
                                         QWidget* parent)
    : QWidget(parent), m_container(container), m_id(std::move(productId)), m_onBack(std::move(onBack)) {
    setObjectName(QStringLiteral("productDetailLoader"));
    (new QVBoxLayout(this))->setContentsMargins(0, 0, 0, 0);
    // The shared pointer keeps the entry alive as long as the loader, which reads it again at each
    // change.
    m_entry = container.read(productByIdProvider, m_id);
    connect(m_entry.get(), &StateHolderBase::changed, this, &ProductDetailLoader::render);
    // The entry may already hold a result, in which case no change would follow to draw it. The
    // layout set above must exist, since showPage adds to it.
    render();
}

// Null while the spinner or the not-found page is shown, because the cast fails for them.
ProductDetailPage* ProductDetailLoader::detail() const { return qobject_cast<ProductDetailPage*>(m_shown); }

void ProductDetailLoader::showPage(QWidget* page) {
    // Deletion is deferred, so a page can be replaced while one of its own signals is still being
    // handled.
    if (m_shown) m_shown->deleteLater();
    m_shown = page;
    layout()->addWidget(page);
}

// Builds a new page at each change of the entry, so whatever the previous page held, such as
// unsaved input, goes with it.
void ProductDetailLoader::render() {
    const auto& state = m_entry->state();
    if (state.isLoading()) {
        auto* page = new QWidget(this);
        auto* l = new QVBoxLayout(page);
        l->addWidget(new BusySpinner(32, 3, page), 0, Qt::AlignCenter);
        showPage(page);
        return;
    }
    // Two checks are needed: the look-up can finish well and still hold an empty optional, which
    // means that no product was found.
    if (state.hasValue() && state.value()) {
        auto* detail = new ProductDetailPage(m_container, *state.value(), this);
        // Forwards the request to the loader's owner; the loader closes nothing itself.
        connect(detail, &ProductDetailPage::closeRequested, this, &ProductDetailLoader::closeRequested);
        showPage(detail);
        return;
    }
    // Not found anywhere, or the look-up failed: there is nothing to retry here.
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("productNotFound"));
    auto* l = new QVBoxLayout(page);
    l->setContentsMargins(0, 0, 0, 0);
    // This bar shows only a title, so the row is not asked for.
    l->addWidget(detailAppBar(QStringLiteral("Producto"), page, nullptr));
    l->addStretch(1);
    auto* icon = new QLabel(page);
    icon->setAlignment(Qt::AlignCenter);
    setMaterialIcon(icon, QStringLiteral("search_off"), widgetTheme(this).scheme.onSurfaceVariant, 48);
    l->addWidget(icon);
    auto* title = new QLabel(QStringLiteral("No se encontró el producto"), page);
    title->setObjectName(QStringLiteral("productNotFoundTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setFont(appFont(16, 600));
    l->addWidget(title);
    auto* sub = new QLabel(QStringLiteral("Puede haber sido eliminado del catálogo."), page);
    sub->setAlignment(Qt::AlignCenter);
    sub->setProperty("pvRole", QStringLiteral("muted"));
    l->addWidget(sub);
    auto* back = new QPushButton(QStringLiteral("Volver al catálogo"), page);
    back->setObjectName(QStringLiteral("productNotFoundBack"));
    back->setProperty("variant", QStringLiteral("outlined"));
    connect(back, &QPushButton::clicked, this, [this] {
        if (m_onBack) {
            m_onBack();
        } else {
            m_container.read(routerProvider).go(QStringLiteral("/catalog"));
        }
    });
    l->addWidget(back, 0, Qt::AlignCenter);
    // With a stretch of 1 above and 2 below, the block sits above the middle: 300 spare pixels
    // split into 100 and 200.
    l->addStretch(2);
    showPage(page);
}

// A given product is shown directly and productId is then ignored. The pages keep a reference to
// the container, so it must outlive the dialog.
QCoro::Task<void> openProductDetail(QWidget* context, Container& container, std::optional<ProductEntity> product,
                                    std::optional<QString> productId) {
    QPointer<CatalogDialog> dialog = new CatalogDialog(context, QSize(660, 800));
    if (product) {
        auto* page = new ProductDetailPage(container, *product);
        QObject::connect(page, &ProductDetailPage::closeRequested, dialog.data(), &QDialog::accept);
        dialog->setPage(page);
    } else {
        QDialog* d = dialog.data();
        // Going back rejects the dialog while a save or deletion accepts it; this function reads
        // neither result.
        auto* loader = new ProductDetailLoader(container, productId.value_or(QString()), [d] { d->reject(); });
        QObject::connect(loader, &ProductDetailLoader::closeRequested, dialog.data(), &QDialog::accept);
        dialog->setPage(loader);
    }
    co_await showUntilClosed(QPointer<QDialog>(dialog.data()));
    // The dialog may already have been destroyed along with its parent, hence the check on the
    // guarded pointer.
    if (dialog) dialog->deleteLater();
}

}  // namespace palvenor
