#pragma once

#include "core/providers/container.h"
#include "features/catalog/domain/product_entity.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QTabWidget;
class QToolButton;

namespace palvenor {

template <class T>
class LoadedValue;
class ProductFormNotifier;
class ProductFormPage;
class SnackBar;

// The product tabs another part of the program draws ("Stock", "Precios"): each a factory of the
// tab's view for a product. Until that part fills them in they show a note naming the tab.
struct ProductDetailTabs {
    std::function<QWidget*(Container&, const ProductEntity&)> stock;
    std::function<QWidget*(Container&, const ProductEntity&)> prices;
};
extern Provider<ProductDetailTabs> productDetailTabsProvider;

// The unit suffix of a general price on the "Precios" tab: "/kg", "/l" or nothing.
QString productPriceSuffix(const ProductEntity& product);
// The warning under the delete question about packs that hold the product; empty for none.
QString packsWarning(const QStringList& packNames);

// One product: "Datos" (the form, embedded), "Stock" and "Precios", and "Eliminar" with its
// warning about packs. Saved or deleted, it asks to be closed.
class ProductDetailPage : public QWidget {
    Q_OBJECT
public:
    ProductDetailPage(Container& container, ProductEntity product, QWidget* parent = nullptr);

    QTabWidget* tabs() const { return m_tabs; }
    QToolButton* deleteButton() const { return m_delete; }
    ProductFormPage* form() const { return m_form; }
    SnackBar* snackBar() const { return m_snack; }
    const ProductEntity& product() const { return m_product; }
    QCoro::Task<void> confirmDelete();

Q_SIGNALS:
    void closeRequested();

private:
    void onState();
    static QCoro::Task<void> runDelete(QPointer<ProductDetailPage> page, Container* container, ProductEntity product);

    Container& m_container;
    ProductEntity m_product;
    std::shared_ptr<ProductFormNotifier> m_notifier;
    QTabWidget* m_tabs;
    QToolButton* m_delete;
    ProductFormPage* m_form;
    SnackBar* m_snack;
};

// Looks a product up by id (locally, else on the server) and shows it, or "No se encontró el
// producto". `onBack` closes the dialog or page it is in; without one it goes to "/catalog".
class ProductDetailLoader : public QWidget {
    Q_OBJECT
public:
    ProductDetailLoader(Container& container, QString productId, std::function<void()> onBack = {},
                        QWidget* parent = nullptr);

    // The page shown now (spinner, detail or not-found).
    QWidget* shown() const { return m_shown; }
    ProductDetailPage* detail() const;

Q_SIGNALS:
    void closeRequested();

private:
    void render();
    void showPage(QWidget* page);

    Container& m_container;
    QString m_id;
    std::function<void()> m_onBack;
    std::shared_ptr<LoadedValue<std::optional<ProductEntity>>> m_entry;
    QWidget* m_shown = nullptr;
};

// The dialog every page shows a product in (at most 660 x 800, closed by a click outside): the
// given product, or the one of the id when none is given. Completes when it closes.
QCoro::Task<void> openProductDetail(QWidget* context, Container& container, std::optional<ProductEntity> product,
                                    std::optional<QString> productId);

}  // namespace palvenor
