#pragma once

#include "features/catalog/domain/product_entity.h"
#include "features/catalog/presentation/catalog_notifier.h"

#include <QAbstractListModel>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace palvenor {

class Container;
class RefreshArea;
class SearchTextField;

enum class CatalogSortOrder { nameAsc, priceAsc, priceDesc };
enum class CatalogViewMode { grid, list };

// "Nombre A–Z", "Precio ↑", "Precio ↓".
QString catalogSortLabel(CatalogSortOrder order);

// Grid columns for the width the grid has: 3 below 600, 5 below 1024, 7 from there.
int catalogGridColumns(double width);
// A tile's height: its square picture (the width shared by the columns, 16 of margin each side,
// 8 between tiles) plus 146 for the texts.
double catalogTileHeight(double width);

// One category among the loaded products: how many carry it and the path of the first one met.
struct CatalogCategoryStat {
    QString id;
    int count = 0;
    QString path;
    bool operator==(const CatalogCategoryStat&) const = default;
};
// In order of first appearance; products without a category are not counted.
QList<CatalogCategoryStat> catalogCategoryStats(const QList<CatalogRowKey>& rows);
// The last segment of a path split at " / " ("Bebidas / Gaseosas" -> "Gaseosas").
QString categoryPathLeaf(const QString& path);
// "Gaseosas · 3".
QString catalogChipLabel(const CatalogCategoryStat& stat);
// The loaded rows kept by the chosen category, in the chosen order (names lower-cased and
// compared by code units; prices by the gross unit price).
QList<CatalogRowKey> applyCatalogFilters(const QList<CatalogRowKey>& rows, const std::optional<QString>& categoryId,
                                         CatalogSortOrder order);
// The small line under the chips: "3 en Gaseosas", "50 de 120 productos cargados" or "120 productos".
QString catalogResultsLine(const CatalogLoaded& loaded, int filteredCount,
                           const std::optional<QString>& selectedCategoryId);
// "SKU: " and the SKU, then "  ·  " and the barcode when there is one.
QString productCodeLine(const ProductEntity& product);
// The gross unit price of a card, with the unit a weighed product is priced by: "$4.990/kg".
QString catalogCardPrice(const ProductEntity& product);

// The shown rows of the catalogue, one per product (rows are painted, never widgets). A row's
// product comes from the notifier while it is held; a row painted without it asks for it again
// and shows its name and price meanwhile. Pictures come through the picture cache when a row is
// first painted; the last ones decoded are kept, up to kPictureKiB.
class CatalogProductModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int kPictureKiB = 32 * 1024;

    CatalogProductModel(Container& container, std::shared_ptr<CatalogNotifier> notifier, QObject* parent = nullptr);

    // Replaces the rows; appendRows adds rows after the current ones (a next page in load order).
    void setRows(QList<CatalogRowKey> rows);
    void appendRows(const QList<CatalogRowKey>& rows);
    const QList<CatalogRowKey>& rows() const { return m_rows; }
    const CatalogRowKey* rowKey(int row) const;
    // The row's product when it is held, else null (it is then asked for).
    const ProductEntity* productAt(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The picture of the row at about `logicalSize`, null while it is fetched or without one.
    QImage pictureFor(int row, int logicalSize, qreal dpr) const;
    // A fetched picture: kept, and the rows repainted.
    void takePicture(const QString& url, const QImage& image);

private:
    void askForMissing() const;

    Container& m_container;
    std::shared_ptr<CatalogNotifier> m_notifier;
    QList<CatalogRowKey> m_rows;
    mutable QCache<QString, QImage> m_pictures{kPictureKiB};  // by address, cost in KiB
    mutable QSet<QString> m_requested;                          // being fetched
    mutable QStringList m_missing;                              // painted without their product
};

// Paints a list card (96 high) or a grid tile, as the view mode says.
class CatalogCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CatalogCardDelegate(CatalogProductModel* model, QObject* parent = nullptr)
        : QStyledItemDelegate(parent), m_model(model) {}

    void setMode(CatalogViewMode mode) { m_mode = mode; }
    void setTileSize(QSize size) { m_tile = size; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void paintCard(QPainter* p, const QStyleOptionViewItem& option, const ProductEntity& product, int row) const;
    void paintTile(QPainter* p, const QStyleOptionViewItem& option, const ProductEntity& product, int row) const;
    // A row whose product is being read again: its name and price on the card.
    void paintKey(QPainter* p, const QStyleOptionViewItem& option, const CatalogRowKey& key) const;

    CatalogProductModel* m_model;
    CatalogViewMode m_mode = CatalogViewMode::grid;
    QSize m_tile;
};

// The catalogue of the products module: local search, pages while scrolling, category chips,
// three orders, grid or list; the product form and detail open in dialogs from here.
class CatalogPage : public QWidget {
    Q_OBJECT
public:
    explicit CatalogPage(Container& container, QWidget* parent = nullptr);
    ~CatalogPage() override;

    SearchTextField* searchField() const { return m_search; }
    QListView* productView() const { return m_view; }
    CatalogProductModel* model() const { return m_model; }
    QLabel* resultsLine() const { return m_results; }
    QWidget* chipBar() const { return m_chipHost; }
    QToolButton* viewToggle() const { return m_viewToggle; }
    QToolButton* sortButton() const { return m_sortButton; }
    QPushButton* newProductButton() const { return m_newButton; }
    QPushButton* newProductFab() const { return m_fab; }
    QStackedWidget* content() const { return m_stack; }
    // The text of the shown message view (empty, filtered, error), else empty.
    QString shownMessage() const;
    CatalogViewMode viewMode() const { return m_mode; }
    CatalogSortOrder sortOrder() const { return m_sort; }
    std::optional<QString> selectedCategoryId() const { return m_selectedCategory; }

    void setViewMode(CatalogViewMode mode);
    void setSortOrder(CatalogSortOrder order);
    void selectCategory(const std::optional<QString>& id);
    // Opens the product of a shown row in its detail dialog; refreshes when it closes.
    void openRow(int row);
    void openNewProduct();
    void openCategories();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString orgId() const;
    void render();
    void rebuildChips(const CatalogLoaded& loaded);
    void layoutView();
    void maybeLoadMore();
    void refreshWithCurrentSearch();
    void placeActions();
    static QCoro::Task<void> runDetail(QPointer<CatalogPage> page, Container* container, ProductEntity product);
    static QCoro::Task<void> runNewProduct(QPointer<CatalogPage> page, Container* container);

    Container& m_container;
    std::shared_ptr<CatalogNotifier> m_notifier;
    SearchTextField* m_search;
    QToolButton* m_viewToggle;
    QToolButton* m_sortButton;
    QWidget* m_chipHost;
    QVBoxLayout* m_chipLayout;
    QLabel* m_results;
    QStackedWidget* m_stack;
    QWidget* m_loadingView;
    QWidget* m_messageView;
    QLabel* m_messageIcon;
    QLabel* m_messageText;
    QPushButton* m_messageButton;
    QWidget* m_errorView;
    QLabel* m_errorText;
    RefreshArea* m_refresh;
    QListView* m_view = nullptr;
    QWidget* m_moreSpinner;
    CatalogProductModel* m_model;
    CatalogCardDelegate* m_delegate;
    QPushButton* m_newButton;
    QPushButton* m_fab;
    std::optional<QString> m_selectedCategory;
    CatalogSortOrder m_sort = CatalogSortOrder::nameAsc;
    CatalogViewMode m_mode = CatalogViewMode::grid;
    QString m_chipsKey;  // what the chips were built from, to rebuild them only on change
    bool m_loadedOnce = false;
    bool m_dialogOpen = false;
};

}  // namespace palvenor
