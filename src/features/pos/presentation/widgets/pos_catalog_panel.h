#pragma once

#include "features/catalog/domain/product_entity.h"

#include <QHash>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace palvenor {

class Container;
class PosInputBar;
class PosNotifier;
class PosProductStrip;
class PosQuickProductsNotifier;
class PosSelectedCategoryNotifier;
template <class T>
class PosLoadedListNotifier;
struct PosCategorySummary;

// The catalogue side of the selling page: the input bar on top, then on wide bodies the category
// bar and the product grid, on narrow ones a strip of product tiles. It follows its container
// entries and keeps no state of its own.
class PosCatalogPanel : public QWidget {
    Q_OBJECT
public:
    PosCatalogPanel(Container& container, std::shared_ptr<PosNotifier> cart,
                    std::function<void(const ProductEntity&)> onAdd, QWidget* parent = nullptr);
    ~PosCatalogPanel() override;

    void setInputBar(PosInputBar* bar);
    void setWide(bool wide);

    // What the panel shows now, for checks.
    QList<ProductEntity> shownProducts() const { return m_shown; }
    QString emptyText() const;
    QHash<QString, int> inCartQuantities() const { return m_inCart; }
    PosProductStrip* strip() const { return m_strip; }
    QWidget* grid() const { return m_grid; }
    QWidget* categoryBar() const { return m_categoryBar; }

private:
    void followCategory();
    void rebuild();

    Container& m_container;
    std::shared_ptr<PosNotifier> m_cart;
    std::function<void(const ProductEntity&)> m_onAdd;
    std::shared_ptr<PosQuickProductsNotifier> m_quick;
    std::shared_ptr<PosLoadedListNotifier<PosCategorySummary>> m_categories;
    std::shared_ptr<PosSelectedCategoryNotifier> m_selected;
    std::shared_ptr<PosLoadedListNotifier<ProductEntity>> m_categoryProducts;
    std::optional<QString> m_followedCategory;
    bool m_wide = true;
    QList<ProductEntity> m_shown;
    QHash<QString, int> m_inCart;

    QVBoxLayout* m_column;
    QWidget* m_inputSlot;
    QWidget* m_categoryBar = nullptr;
    QWidget* m_grid = nullptr;
    QLabel* m_empty;
    PosProductStrip* m_strip;
};

}  // namespace palvenor
