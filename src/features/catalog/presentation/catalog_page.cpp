/*
 * Shows the loaded catalogue rows as a searchable grid or list with category chips, three sort
 * orders and a dialog for each opened product. The notifier's state drives the page: its change
 * signal runs render, which filters and sorts the row keys, rebuilds the chips, picks one view of
 * the stack and hands the rows to the model. The delegate paints from full products where the
 * model can get them and from the row key otherwise, and painting is what asks for missing
 * products and pictures. User actions go back to the notifier as detached tasks whose answers
 * arrive as new state. Scrolling near the end asks for the next page, and filter and order work on
 * the loaded rows alone.
 */
#include "features/catalog/presentation/catalog_page.h"

#include "core/utils/count_text.h"
#include "core/async/tasks.h"
#include "core/providers/container.h"
#include "core/router/app_router.h"
#include "core/services/media_storage_service.h"
#include "core/services/product_image_cache.h"
#include "core/theme/material_icons.h"
#include "core/utils/price_formatter.h"
#include "core/widgets/product_image.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/desktop_constrained.h"
#include "core/widgets/shared/filter_chip_bar.h"
#include "core/widgets/shared/list_primary_action.h"
#include "core/widgets/shared/refresh_area.h"
#include "core/widgets/shared/search_text_field.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/auth/domain/session_notifier.h"
#include "features/catalog/presentation/product_detail_page.h"
#include "features/catalog/presentation/product_form_page.h"
#include "features/catalog/presentation/products_module_scaffold.h"
#include "features/sync/sync_contract.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include "features/catalog/presentation/margin_list_view.h"
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace palvenor {

// ---- pure parts ------------------------------------------------------------------------------

QString catalogSortLabel(CatalogSortOrder order) {
    // The switch has no default, so a compiler can warn here when an order is added without a
    // label; the empty text below it answers a value outside the enum.
    switch (order) {
    case CatalogSortOrder::nameAsc:
        return QStringLiteral("Nombre A–Z");
    case CatalogSortOrder::priceAsc:
        return QStringLiteral("Precio ↑");
    case CatalogSortOrder::priceDesc:
        return QStringLiteral("Precio ↓");
    }
    return {};
}

// The width is what layoutView measures for the grid, not the window's. Each limit belongs to the
// wider class: 599 gives 3 columns, 600 gives 5, 1023 gives 5 and 1024 gives 7.
int catalogGridColumns(double width) {
    if (width < 600) return 3;
    if (width < 1024) return 5;
    return 7;
}

// A tile is a square picture as wide as the tile plus 146 pixels for brand, name, category and
// price. The 32 is the outer margin of 16 on both sides, and 8 is the gap between columns. For a
// width of 1000 there are 5 columns: (1000 - 32 - 32) / 5 = 187.2, plus 146 is 333.2, which
// layoutView cuts to 333.
double catalogTileHeight(double width) {
    const int columns = catalogGridColumns(width);
    return (width - 32 - (columns - 1) * 8) / columns + 146;
}

// Counts loaded rows per category in one pass, in the order the categories first appear. The hash
// holds an index into stats rather than a pointer, since appending may move the elements. Rows of
// categories A, B, A give A with 2 and B with 1; the path is that of the category's first row. The
// counts grow as further pages are loaded.
QList<CatalogCategoryStat> catalogCategoryStats(const QList<CatalogRowKey>& rows) {
    QList<CatalogCategoryStat> stats;
    QHash<QString, qsizetype> at;
    for (const CatalogRowKey& r : rows) {
        // Rows without a category get no chip, so the chip counts can add up to less than the
        // loaded rows.
        if (!r.categoryId) continue;
        const QString& id = *r.categoryId;
        if (const auto it = at.constFind(id); it != at.constEnd()) {
            ++stats[*it].count;
            continue;
        }
        at.insert(id, stats.size());
        stats.append({id, 1, r.categoryPath});
    }
    return stats;
}

// The last part of a path: "Bebidas / Jugos" gives "Jugos". A path without the separator comes
// back whole, and an empty one gives an empty text, because split then still returns one element
// for last() to read.
QString categoryPathLeaf(const QString& path) {
    return path.split(QStringLiteral(" / ")).last();
}

QString catalogChipLabel(const CatalogCategoryStat& stat) {
    return categoryPathLeaf(stat.path) + QStringLiteral(" · ") + QString::number(stat.count);
}

// Works on its own list and leaves the notifier's rows in query order. The sorts are stable, so
// rows with equal names or prices keep that order and the result is the same at each render, which
// compares it with the rows already shown.
QList<CatalogRowKey> applyCatalogFilters(const QList<CatalogRowKey>& rows, const std::optional<QString>& categoryId,
                                         CatalogSortOrder order) {
    QList<CatalogRowKey> kept;
    if (categoryId) {
        kept.reserve(rows.size());
        for (const CatalogRowKey& r : rows) {
            // Two optionals are compared, and the wanted one is set in this branch, so a row
            // without a category does not match.
            if (r.categoryId == categoryId) kept.append(r);
        }
    } else {
        // The assignment shares the rows' storage; the non-const begin() of the sort below makes
        // the copy, so the caller's list is not reordered.
        kept = rows;
    }
    switch (order) {
    case CatalogSortOrder::nameAsc:
        // Lower-cased names compared by code units: no accent folding.
        std::stable_sort(kept.begin(), kept.end(),
                         [](const CatalogRowKey& a, const CatalogRowKey& b) { return a.nameKey < b.nameKey; });
        break;
    case CatalogSortOrder::priceAsc:
        std::stable_sort(kept.begin(), kept.end(),
                         [](const CatalogRowKey& a, const CatalogRowKey& b) { return a.unitPriceCents < b.unitPriceCents; });
        break;
    case CatalogSortOrder::priceDesc:
        std::stable_sort(kept.begin(), kept.end(),
                         [](const CatalogRowKey& a, const CatalogRowKey& b) { return a.unitPriceCents > b.unitPriceCents; });
        break;
    }
    return kept;
}

// Picks the most specific line that holds. A chosen category with 7 matching rows gives "7 en
// Jugos"; 50 rows loaded out of 120 give "50 de 120 productos cargados"; a fully loaded list gives
// its plain total. The category's name is taken from a loaded row, so a chosen category with no
// loaded row falls through to the lines for the whole list.
QString catalogResultsLine(const CatalogLoaded& loaded, int filteredCount,
                           const std::optional<QString>& selectedCategoryId) {
    if (selectedCategoryId) {
        for (const CatalogRowKey& r : loaded.rows) {
            if (r.categoryId == selectedCategoryId) {
                return QString::number(filteredCount) + QStringLiteral(" en ") + categoryPathLeaf(r.categoryPath);
            }
        }
    }
    // While the matches are still being counted the line tells only what is loaded.
    if (!loaded.totalKnown) {
        return formatCount(loaded.rows.size(), QStringLiteral("producto cargado"), QStringLiteral("productos cargados"));
    }
    // Reached once the total is known, so the total can be set against the loaded rows.
    if (loaded.rows.size() < loaded.total) {
        return QString::number(loaded.rows.size()) + QStringLiteral(" de ") + QString::number(loaded.total) +
               QStringLiteral(" productos cargados");
    }
    return formatCount(loaded.total, QStringLiteral("producto"), QStringLiteral("productos"));
}

// The barcode follows after a dot when it is present and not empty; otherwise the line ends with
// the SKU.
QString productCodeLine(const ProductEntity& product) {
    QString line = QStringLiteral("SKU: ") + product.sku;
    if (product.barcode && !product.barcode->isEmpty()) line += QStringLiteral("  ·  ") + *product.barcode;
    return line;
}

QString catalogCardPrice(const ProductEntity& product) {
    // A price per kilo read as a price per unit misleads: the unit goes with it.
    return formatCLP(product.unitPriceCents) + productPriceSuffix(product);
}

// ---- model and painting -------------------------------------------------------------------

CatalogProductModel::CatalogProductModel(Container& container, std::shared_ptr<CatalogNotifier> notifier,
                                         QObject* parent)
    : QAbstractListModel(parent), m_container(container), m_notifier(std::move(notifier)) {
    // Products read again: the rows painted without them are painted again.
    connect(m_notifier->held(), &CatalogHeldProducts::arrived, this, [this] {
        // The signal carries no ids, so the whole range is announced. An empty model is skipped
        // because it has no last row to name.
        if (!m_rows.isEmpty()) Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1));
    });
}

// A reset makes the view drop its current item and lay itself out again, so render uses this only
// when the rows cannot simply be added at the end. Pictures and pending requests are kept by url
// or product id, not by row, and so stay valid.
void CatalogProductModel::setRows(QList<CatalogRowKey> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// Tells the view about the new rows alone, which leaves its scroll position and current item as
// they are. The last index is inclusive: 50 rows added to 50 are announced as 50 to 99. An empty
// list must return early, since it would announce a last row before the first.
void CatalogProductModel::appendRows(const QList<CatalogRowKey>& rows) {
    if (rows.isEmpty()) return;
    beginInsertRows(QModelIndex(), int(m_rows.size()), int(m_rows.size() + rows.size()) - 1);
    m_rows.append(rows);
    endInsertRows();
}

// The pointer leads into m_rows and holds until the next setRows or appendRows. A row out of
// range, such as -1 from an invalid index, gives null.
const CatalogRowKey* CatalogProductModel::rowKey(int row) const {
    if (row < 0 || row >= m_rows.size()) return nullptr;
    return &m_rows[row];
}

// Null means either no such row or a product that is not held at the moment; in the second case
// the call itself gets it asked for, and the arrived signal brings the repaint. The pointer
// belongs to the notifier's cache, which may drop the product when others come in, so use it at
// once or copy it.
const ProductEntity* CatalogProductModel::productAt(int row) const {
    const CatalogRowKey* key = rowKey(row);
    if (!key) return nullptr;
    const ProductEntity* product = m_notifier->product(key->id);
    if (!product) {
        // Asked for once per pass of painting, for every row it painted without its product.
        if (m_missing.isEmpty()) QTimer::singleShot(0, this, [this] { askForMissing(); });
        m_missing.append(key->id);
    }
    return product;
}

// The list is emptied before the request goes out, so that the next row found missing sees an
// empty list and starts a new timer. Without the exchange no later pass would ask again.
void CatalogProductModel::askForMissing() const {
    const QStringList ids = std::exchange(m_missing, {});
    m_notifier->want(ids);
}

// The model is flat: a valid parent is a row, and rows have no children.
int CatalogProductModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

// Serves the name for display, accessibility and tooltip. The delegate does not draw from these
// roles; it takes the key and the product straight from the model by row.
QVariant CatalogProductModel::data(const QModelIndex& index, int role) const {
    const CatalogRowKey* key = rowKey(index.row());
    if (!key) return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return key->name;
    if (role == Qt::ToolTipRole) return key->name;
    return {};
}

// Ends a request begun in pictureFor. The mark is removed so that a picture later dropped from the
// cache can be fetched again. The cache owns the new QImage and weighs it in KiB: 256 by 256
// pixels of 4 bytes cost 256. The least cost is 1, or images under 1024 bytes would count as
// nothing. A null image is kept too, and is then found rather than fetched again.
void CatalogProductModel::takePicture(const QString& url, const QImage& image) {
    m_requested.remove(url);
    const qsizetype kib = std::max<qsizetype>(1, image.sizeInBytes() / 1024);
    m_pictures.insert(url, new QImage(image), kib);
    if (!m_rows.isEmpty()) Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1));
}

namespace {

// Takes its arguments by value because it runs on after the painting that started it has ended.
// The container is used only before the wait; the model is guarded and looked at again after it.
// When the fetch throws, takePicture is not called, so the url stays marked as requested and this
// model does not ask for it again.
QCoro::Task<void> catalogFetchPicture(QPointer<CatalogProductModel> model, Container* container, QString url, int step) {
    QImage image;
    try {
        auto task = container->read(productImageCacheManager).image(url, step);
        image = co_await task;
    } catch (...) {
        co_return;  // the tile keeps its initials
    }
    // The page, and the model with it, may have been closed while the picture was on its way.
    if (!model) co_return;
    model->takePicture(url, image);
}

}  // namespace

// Returns the picture if it is in the cache, else a null image that makes the caller paint the
// placeholder. The size is first brought to a step by bucketFor, and the url built from that step
// is the key for both the cache and the request marks, so sizes that fall in the same step share
// one picture.
QImage CatalogProductModel::pictureFor(int row, int logicalSize, qreal dpr) const {
    const ProductEntity* p = productAt(row);
    if (!p || !p->imagePath || p->imagePath->isEmpty()) return {};
    const int step = MediaStorageService::bucketFor(logicalSize, dpr);
    const QString url = m_container.read(mediaStorageServiceProvider).imageUrl(*p->imagePath, step, step);
    if (const QImage* kept = m_pictures.object(url)) return *kept;
    // Fetched again when it was dropped to make room (the picture cache still has it decoded or on disk).
    if (!m_requested.contains(url)) {
        // The mark is set before the task starts. It keeps repaints from starting a second fetch,
        // and takePicture removes it: were it set afterwards, an answer that came at once would
        // leave it behind for good.
        m_requested.insert(url);
        startDetached(catalogFetchPicture(QPointer<CatalogProductModel>(const_cast<CatalogProductModel*>(this)),
                                          &m_container, url, step));
    }
    return {};
}

namespace {

// Fills the box without distorting the picture: it is scaled until both sides cover the box, then
// centred, and the clip cuts off the rest. A picture of 200 by 100 in a box of 96 by 96 becomes
// 192 by 96 and loses 48 pixels left and right. A null picture gives a plain ground with an icon
// of iconPx.
void catalogPaintPicture(QPainter* p, const QRect& box, const QImage& picture, const ProductEntity& product,
                         const AppTheme& theme, int iconPx) {
    p->save();
    p->setClipRect(box);
    if (!picture.isNull()) {
        const QSize scaled = picture.size().scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        // QRect::center() rounds down, to 47 for a box of 96 starting at 0; the added 1 makes up
        // for it, so a scaled height of 96 starts at 47 - 48 + 1 = 0.
        const QRect target(box.center().x() - scaled.width() / 2 + 1, box.center().y() - scaled.height() / 2 + 1,
                           scaled.width(), scaled.height());
        p->setRenderHint(QPainter::SmoothPixmapTransform);
        p->drawImage(target, picture);
    } else {
        p->fillRect(box, theme.scheme.surfaceVariant);
        paintMaterialIcon(*p, box, QStringLiteral("inventory_2"), theme.scheme.onSurfaceVariant, iconPx);
    }
    p->restore();
    Q_UNUSED(product);
}

// The category path upper-cased, in a rounded box at most two lines high; returns its height.
int catalogPaintPill(QPainter* p, const QRect& area, const QString& path, const AppTheme& theme) {
    QFont f = appFont(10, 600);
    p->setFont(f);
    const QString text = path.toUpper();
    const QRect bound = p->fontMetrics().boundingRect(area.adjusted(8, 0, -8, 0), Qt::TextWordWrap, text);
    // The text is measured inside a padding of 8 pixels at each side and the box is then drawn
    // round it: text of 60 by 12 gives a box of 76 by 20. The height stops at 30, and the returned
    // value lets the caller place what comes below.
    const int h = std::min(30, bound.height() + 8);
    const int w = std::min(area.width(), bound.width() + 16);
    const QRect pill(area.left(), area.top(), w, h);
    p->setPen(Qt::NoPen);
    p->setBrush(theme.scheme.secondaryContainer);
    p->drawRoundedRect(pill, 6, 6);
    p->setPen(theme.scheme.onSecondaryContainer);
    p->drawText(pill.adjusted(8, 2, -8, -2), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text);
    return h;
}

// Measures with the painter's current font, so set the font before calling. With two lines, whole
// words go on the first line while they fit and the remaining words form an elided second one. The
// break is a real newline, so the text can be drawn without word wrapping.
QString catalogElided(QPainter* p, const QString& text, int width, int lines) {
    const QFontMetrics fm = p->fontMetrics();
    if (lines <= 1) return fm.elidedText(text, Qt::ElideRight, width);
    // Two lines: break between words where the first line ends, elide the rest.
    const QStringList words = text.split(QLatin1Char(' '));
    QString first;
    int i = 0;
    for (; i < words.size(); ++i) {
        const QString next = first.isEmpty() ? words[i] : first + QLatin1Char(' ') + words[i];
        if (fm.horizontalAdvance(next) > width) break;
        first = next;
    }
    // Not even the first word fits, so there is no place to break and the whole text becomes one
    // elided line.
    if (first.isEmpty()) return fm.elidedText(text, Qt::ElideRight, width);
    if (i >= words.size()) return first;
    return first + QLatin1Char('\n') + fm.elidedText(words.mid(i).join(QLatin1Char(' ')), Qt::ElideRight, width);
}

}  // namespace

// Chooses between the full card or tile and the key-only drawing. Calling productAt is also what
// requests a missing product, so a row painted from its key is painted again in full once the
// product arrives. The save and restore keep pen, brush and font from leaking into the next row.
void CatalogCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const CatalogRowKey* key = m_model->rowKey(index.row());
    if (!key) return;
    const ProductEntity* product = m_model->productAt(index.row());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (!product) {
        paintKey(painter, option, *key);
    } else if (m_mode == CatalogViewMode::list) {
        paintCard(painter, option, *product, index.row());
    } else {
        paintTile(painter, option, *product, index.row());
    }
    painter->restore();
}

// A list row is the 96-pixel card plus the 4 pixels that paintCard leaves free above and below.
// The tile size comes from layoutView, so in grid mode it must have run before the size is used.
QSize CatalogCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    if (m_mode == CatalogViewMode::list) return QSize(option.rect.width(), 96 + 8);
    return m_tile;
}

// Stands in while a product is read again: card, name and price are drawn near where the full
// version has them, so the row changes little when it arrives. The picture's place stays empty,
// and the price has no unit because the row key does not carry one.
void CatalogCardDelegate::paintKey(QPainter* p, const QStyleOptionViewItem& option, const CatalogRowKey& key) const {
    const AppTheme& theme = widgetTheme(option.widget);
    const bool list = m_mode == CatalogViewMode::list;
    const QRect card = list ? option.rect.adjusted(16, 4, -16, -4) : option.rect.adjusted(4, 4, -4, -4);
    p->setPen(QPen(theme.scheme.outlineVariant, 1));
    p->setBrush(theme.card.color);
    p->drawRoundedRect(card, 12, 12);
    // In the list the text starts 110 pixels in, past the 96-pixel picture and a gap of 14. In the
    // grid it starts below a square as high as the tile is wide, and max() keeps the height from
    // going negative on a tile too short for text.
    const QRect text = list ? card.adjusted(110, 10, -16, -10)
                            : QRect(card.left() + 10, card.top() + card.width() + 8, card.width() - 20,
                                    std::max(0, card.bottom() - card.top() - card.width() - 16));
    p->setFont(AppTextStyles::productTileName().font());
    p->setPen(theme.scheme.onSurface);
    p->drawText(text, Qt::AlignLeft | Qt::AlignTop, catalogElided(p, key.name, text.width(), 2));
    p->setFont(AppTextStyles::productTilePrice().font());
    p->setPen(theme.scheme.primary);
    p->drawText(text, Qt::AlignLeft | Qt::AlignBottom, formatCLP(key.unitPriceCents));
}

// Laid out from the right: chevron, then the price at its full width, and the name and codes share
// what is left. Long texts are elided, the price is not. The row is needed only to get the picture
// from the model.
void CatalogCardDelegate::paintCard(QPainter* p, const QStyleOptionViewItem& option, const ProductEntity& product,
                                    int row) const {
    const AppTheme& theme = widgetTheme(option.widget);
    const QRect card = option.rect.adjusted(16, 4, -16, -4);
    p->setPen(QPen(theme.scheme.outlineVariant, 1));
    p->setBrush((option.state & QStyle::State_MouseOver) ? theme.card.color.darker(104) : theme.card.color);
    p->drawRoundedRect(card, 12, 12);
    const QRect picture(card.left(), card.top(), 96, 96);
    QPainterPath clip;
    clip.addRoundedRect(card, 12, 12);
    p->save();
    p->setClipPath(clip);
    catalogPaintPicture(p, picture.intersected(card), m_model->pictureFor(row, 96, option.widget->devicePixelRatioF()),
                        product, theme, 22);
    p->restore();
    if (option.state & QStyle::State_HasFocus) {
        p->setPen(QPen(theme.scheme.primary, 2));
        p->setBrush(Qt::NoBrush);
        p->drawRoundedRect(card.adjusted(1, 1, -1, -1), 12, 12);
    }
    // Right: price and chevron.
    p->setFont(AppTextStyles::price().font());
    const QString price = catalogCardPrice(product);
    const int priceW = p->fontMetrics().horizontalAdvance(price);
    const QRect chevron(card.right() - 32, card.top(), 24, card.height());
    paintMaterialIcon(*p, chevron, QStringLiteral("chevron_right"), theme.scheme.onSurfaceVariant, 20);
    const QRect priceBox(chevron.left() - priceW - 8, card.top(), priceW, card.height());
    p->setPen(theme.scheme.primary);
    p->drawText(priceBox, Qt::AlignVCenter | Qt::AlignRight, price);
    // Middle: name (+ PACK), codes, category pill.
    const int left = picture.right() + 14;
    // The width between picture and price. For a card 600 wide starting at 16 and a price of 80,
    // the price begins at 495 and the text at 125, which leaves 495 - 12 - 125 = 358.
    const int textW = priceBox.left() - 12 - left;
    int y = card.top() + 10;
    p->setFont(AppTextStyles::productName().font());
    p->setPen(theme.scheme.onSurface);
    int badgeW = 0;
    // Room kept back from the name for the PACK badge. The badge starts 8 pixels after the name
    // and is 40 wide, so beside the longest name it ends 4 pixels past the text width, still
    // inside the 12-pixel gap before the price.
    if (product.isPack) badgeW = 44;
    const QString name = p->fontMetrics().elidedText(product.name, Qt::ElideRight, std::max(20, textW - badgeW));
    const int nameH = p->fontMetrics().height();
    p->drawText(QRect(left, y, textW, nameH), Qt::AlignLeft | Qt::AlignVCenter, name);
    if (product.isPack) {
        // The name's width must be measured here, while the painter still has the name's font; the
        // smaller badge font is set further down.
        const int x = left + p->fontMetrics().horizontalAdvance(name) + 8;
        const QRect badge(x, y + (nameH - 18) / 2, 40, 18);
        p->setPen(Qt::NoPen);
        p->setBrush(theme.scheme.tertiaryContainer);
        p->drawRoundedRect(badge, 9, 9);
        p->setPen(theme.scheme.onTertiaryContainer);
        p->setFont(appFont(10, 700));
        p->drawText(badge, Qt::AlignCenter, QStringLiteral("PACK"));
    }
    y += nameH + 2;
    p->setFont(AppTextStyles::productSub().font());
    p->setPen(theme.scheme.onSurfaceVariant);
    const int subH = p->fontMetrics().height();
    p->drawText(QRect(left, y, textW, subH), Qt::AlignLeft | Qt::AlignVCenter,
                p->fontMetrics().elidedText(productCodeLine(product), Qt::ElideRight, textW));
    y += subH + 4;
    if (product.category) catalogPaintPill(p, QRect(left, y, std::min(textW, 320), 30), product.category->path, theme);
}

// Brand, name and category flow down from the picture, each moving y by the height it took, while
// the price is pinned to the bottom edge. The tile's height comes from catalogTileHeight, whose
// 146 pixels are the room for all of this, so a taller font or an extra line here needs a larger
// number there.
void CatalogCardDelegate::paintTile(QPainter* p, const QStyleOptionViewItem& option, const ProductEntity& product,
                                    int row) const {
    const AppTheme& theme = widgetTheme(option.widget);
    const QRect tile = option.rect.adjusted(4, 4, -4, -4);
    p->setPen(QPen(theme.scheme.outlineVariant, 1));
    p->setBrush((option.state & QStyle::State_MouseOver) ? theme.card.color.darker(104) : theme.card.color);
    p->drawRoundedRect(tile, 12, 12);
    const QRect picture(tile.left(), tile.top(), tile.width(), tile.width());
    QPainterPath clip;
    clip.addRoundedRect(tile, 12, 12);
    p->save();
    p->setClipPath(clip);
    catalogPaintPicture(p, picture, m_model->pictureFor(row, tile.width(), option.widget->devicePixelRatioF()), product,
                        theme, 36);
    p->restore();
    if (option.state & QStyle::State_HasFocus) {
        p->setPen(QPen(theme.scheme.primary, 2));
        p->setBrush(Qt::NoBrush);
        p->drawRoundedRect(tile.adjusted(1, 1, -1, -1), 12, 12);
    }
    const int left = tile.left() + 10;
    const int w = tile.width() - 20;
    int y = picture.bottom() + 8;
    p->setFont(AppTextStyles::productBrand().font());
    p->setPen(theme.scheme.onSurfaceVariant);
    const QString brand = catalogElided(p, product.brand.value_or(QString()).toUpper(), w, 2);
    // Measures the one or two lines that catalogElided returned; the height of 200 is just ample
    // room for measuring. A product without a brand skips the block, and its name moves up into
    // that place.
    const QRect brandBox = p->fontMetrics().boundingRect(QRect(left, y, w, 200), Qt::AlignLeft, brand);
    if (!brand.isEmpty()) {
        p->drawText(QRect(left, y, w, brandBox.height()), Qt::AlignLeft, brand);
        y += brandBox.height() + 2;
    }
    p->setFont(AppTextStyles::productTileName().font());
    p->setPen(theme.scheme.onSurface);
    const QString name = catalogElided(p, product.name, w, 2);
    const QRect nameBox = p->fontMetrics().boundingRect(QRect(left, y, w, 200), Qt::AlignLeft, name);
    p->drawText(QRect(left, y, w, nameBox.height()), Qt::AlignLeft, name);
    y += nameBox.height() + 4;
    if (product.category) y += catalogPaintPill(p, QRect(left, y, w, 30), product.category->path, theme) + 4;
    // The price at the bottom, shrunk to fit the width.
    QFont priceFont = AppTextStyles::productTilePrice().font();
    const QString price = catalogCardPrice(product);
    p->setFont(priceFont);
    // Steps the font down one pixel at a time until the price fits or reaches 8 pixels. The font
    // has to be set on the painter in each round because the metrics are read from there.
    while (p->fontMetrics().horizontalAdvance(price) > w && priceFont.pixelSize() > 8) {
        priceFont.setPixelSize(priceFont.pixelSize() - 1);
        p->setFont(priceFont);
    }
    p->setPen(theme.scheme.primary);
    const int priceH = p->fontMetrics().height();
    p->drawText(QRect(left, tile.bottom() - 8 - priceH, w, priceH), Qt::AlignLeft | Qt::AlignVCenter, price);
}

// ---- page -------------------------------------------------------------------------------------

namespace {

QToolButton* catalogRoundButton(QWidget* parent, const QString& objectName) {
    auto* b = new QToolButton(parent);
    b->setObjectName(objectName);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setCursor(Qt::PointingHandCursor);
    b->setAutoRaise(false);
    b->setMinimumHeight(40);
    return b;
}

QLabel* catalogIconLabel(QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

}  // namespace

// Builds the widgets first, then connects the signals, then sets mode and order, which already use
// those widgets. The page shares the notifier with the provider, so the state can outlive the page
// and be shown again by the next one.
CatalogPage::CatalogPage(Container& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_notifier(container.readShared(catalogNotifierProvider)) {
    setObjectName(QStringLiteral("catalogPage"));
    // The page itself must be able to take focus: showEvent gives it the focus, which puts the
    // search shortcut in reach before any child has been clicked.
    setFocusPolicy(Qt::StrongFocus);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(8);

    // Search, view toggle, sort.
    auto* top = new QHBoxLayout;
    top->setContentsMargins(16, 0, 16, 0);
    top->setSpacing(8);
    m_search = new SearchTextField(QStringLiteral("Buscar por nombre, SKU o código de barras…"), false, body);
    m_search->setObjectName(QStringLiteral("catalogSearch"));
    top->addWidget(m_search, 1);
    m_viewToggle = catalogRoundButton(body, QStringLiteral("catalogViewToggle"));
    m_viewToggle->setToolButtonStyle(Qt::ToolButtonIconOnly);
    top->addWidget(m_viewToggle);
    m_sortButton = catalogRoundButton(body, QStringLiteral("catalogSortButton"));
    m_sortButton->setToolTip(QStringLiteral("Ordenar"));
    m_sortButton->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(m_sortButton);
    for (CatalogSortOrder order : {CatalogSortOrder::nameAsc, CatalogSortOrder::priceAsc, CatalogSortOrder::priceDesc}) {
        QAction* a = menu->addAction(catalogSortLabel(order));
        a->setCheckable(true);
        a->setData(int(order));
        // Clicking the entry already in use would untick it, since checkable actions toggle before
        // triggered is sent; setSortOrder then sets the ticks of the whole menu again.
        connect(a, &QAction::triggered, this, [this, order] { setSortOrder(order); });
    }
    m_sortButton->setMenu(menu);
    top->addWidget(m_sortButton);
    column->addLayout(top);

    // Chips and results line (only while loaded).
    m_chipHost = new QWidget(body);
    m_chipHost->setObjectName(QStringLiteral("catalogChips"));
    m_chipLayout = new QVBoxLayout(m_chipHost);
    m_chipLayout->setContentsMargins(0, 0, 0, 0);
    m_chipLayout->setSpacing(0);
    column->addWidget(m_chipHost);
    m_results = new QLabel(body);
    m_results->setObjectName(QStringLiteral("catalogResults"));
    m_results->setProperty("pvRole", QStringLiteral("muted"));
    m_results->setContentsMargins(16, 0, 16, 0);
    column->addWidget(m_results);

    // Content.
    m_stack = new QStackedWidget(body);
    m_loadingView = new QWidget;
    {
        auto* l = new QVBoxLayout(m_loadingView);
        l->addStretch(1);
        l->addWidget(new BusySpinner(32, 3, m_loadingView), 0, Qt::AlignCenter);
        l->addStretch(1);
    }
    // One view for two cases, nothing found and nothing in the chosen category; render sets icon,
    // text and what the button does each time.
    m_messageView = new QWidget;
    {
        auto* l = new QVBoxLayout(m_messageView);
        l->addStretch(1);
        m_messageIcon = catalogIconLabel(m_messageView);
        l->addWidget(m_messageIcon, 0, Qt::AlignCenter);
        m_messageText = new QLabel(m_messageView);
        m_messageText->setObjectName(QStringLiteral("catalogMessage"));
        m_messageText->setAlignment(Qt::AlignCenter);
        m_messageText->setProperty("pvRole", QStringLiteral("muted"));
        l->addWidget(m_messageText, 0, Qt::AlignCenter);
        m_messageButton = new QPushButton(m_messageView);
        m_messageButton->setProperty("variant", QStringLiteral("text"));
        l->addWidget(m_messageButton, 0, Qt::AlignCenter);
        l->addStretch(2);
    }
    m_errorView = new QWidget;
    {
        auto* l = new QVBoxLayout(m_errorView);
        l->addStretch(1);
        auto* icon = catalogIconLabel(m_errorView);
        setMaterialIcon(icon, QStringLiteral("error_outline"), widgetTheme(this).scheme.error, 48);
        l->addWidget(icon, 0, Qt::AlignCenter);
        m_errorText = new QLabel(m_errorView);
        m_errorText->setObjectName(QStringLiteral("catalogError"));
        m_errorText->setAlignment(Qt::AlignCenter);
        m_errorText->setWordWrap(true);
        l->addWidget(m_errorText, 0, Qt::AlignCenter);
        auto* retry = new QPushButton(QStringLiteral("Reintentar"), m_errorView);
        retry->setObjectName(QStringLiteral("catalogRetry"));
        connect(retry, &QPushButton::clicked, this, [this] { startDetached(m_notifier->load(orgId())); });
        l->addWidget(retry, 0, Qt::AlignCenter);
        l->addStretch(2);
    }
    m_model = new CatalogProductModel(container, m_notifier, this);
    // Must stay a MarginListView: layoutView and placeActions cast m_view back to that type
    // without a check.
    m_view = new MarginListView;
    m_view->setObjectName(QStringLiteral("catalogProducts"));
    m_view->setModel(m_model);
    m_delegate = new CatalogCardDelegate(m_model, m_view);
    m_view->setItemDelegate(m_delegate);
    // Lets the view take one size hint for the whole list instead of asking per row. This holds
    // because sizeHint does not look at the row; a delegate with rows of differing heights would
    // need it off.
    m_view->setUniformItemSizes(true);
    // Without tracking, moves with no button pressed would not reach the view, and the hover
    // colour of the cards depends on them.
    m_view->setMouseTracking(true);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->viewport()->setAutoFillBackground(false);
    m_view->setAttribute(Qt::WA_TranslucentBackground);
    // The viewport can change size without the page doing so, for instance when margins or scroll
    // bars change, and then resizeEvent is not called.
    m_view->viewport()->installEventFilter(this);
    // One user action can send both clicked and activated, as a double click does; m_dialogOpen in
    // openRow keeps the second from opening another dialog.
    connect(m_view, &QListView::clicked, this, [this](const QModelIndex& i) { openRow(i.row()); });
    connect(m_view, &QListView::activated, this, [this](const QModelIndex& i) { openRow(i.row()); });
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this, &CatalogPage::maybeLoadMore);
    // The range changes when rows are laid out, so the need for another page is also checked
    // without any scrolling, for example when a page does not fill the window.
    connect(m_view->verticalScrollBar(), &QScrollBar::rangeChanged, this, &CatalogPage::maybeLoadMore);
    auto* listHost = new QWidget;
    {
        auto* l = new QVBoxLayout(listHost);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        l->addWidget(m_view, 1);
        m_moreSpinner = new BusySpinner(24, 2.5, listHost);
        m_moreSpinner->setObjectName(QStringLiteral("catalogMoreSpinner"));
        m_moreSpinner->hide();
        l->addWidget(m_moreSpinner, 0, Qt::AlignHCenter);
    }
    // Pulling to refresh repeats the search on show, or the empty one when nothing is loaded. The
    // callback holds a share of the notifier and only a guarded pointer to the page, so it does
    // not rely on the page still being there.
    m_refresh = new RefreshArea(listHost, [n = m_notifier, self = QPointer<CatalogPage>(this)] {
        const auto* loaded = n->loaded();
        return n->search(self ? self->orgId() : QString(), loaded ? loaded->search : QString());
    });
    m_stack->addWidget(m_loadingView);
    m_stack->addWidget(m_messageView);
    m_stack->addWidget(m_errorView);
    m_stack->addWidget(m_refresh);
    column->addWidget(m_stack, 1);

    // "Nuevo producto": in the bar on desktop windows, floating on narrow ones.
    m_newButton = new QPushButton(QStringLiteral("Nuevo producto"));
    m_newButton->setObjectName(QStringLiteral("catalogNewProduct"));
    m_newButton->setCursor(Qt::PointingHandCursor);
    connect(m_newButton, &QPushButton::clicked, this, &CatalogPage::openNewProduct);
    auto* gap = new QWidget;
    gap->setFixedWidth(24);

    auto* scaffold = new ProductsModuleScaffold(container.read(routerProvider), ProductsTab::productos,
                                                new DesktopConstrained(body), {m_newButton, gap}, this);
    // A child of the scaffold but in no layout, so it floats above the content; placeActions gives
    // it its size and position.
    m_fab = new QPushButton(QStringLiteral("Nuevo producto"), scaffold);
    m_fab->setObjectName(QStringLiteral("catalogNewProductFab"));
    m_fab->setMinimumHeight(56);
    m_fab->setCursor(Qt::PointingHandCursor);
    connect(m_fab, &QPushButton::clicked, this, &CatalogPage::openNewProduct);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scaffold);

    // Ctrl+F and Meta+F reach the search field.
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_F), QKeySequence(Qt::META | Qt::Key_F)}) {
        auto* shortcut = new QShortcut(keys, this);
        // Active only while the focus is in this page or one of its children, so the keys do not
        // act on a catalogue that is open elsewhere in the window.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            m_search->setFocus(Qt::ShortcutFocusReason);
            m_search->selectAll();
        });
    }
    // Searches may overlap while the user types; the page does not cancel any, since the notifier
    // shows only the newest one's answer.
    connect(m_search, &SearchTextField::changed, this,
            [this](const QString& text) { startDetached(m_notifier->search(orgId(), text)); });
    connect(m_notifier.get(), &StateHolderBase::changed, this, &CatalogPage::render);
    // When this version changes, the search on show is read again so that the rows follow the
    // local products.
    connect(&container.read(productsReplicaVersionProvider), &StateHolderBase::changed, this,
            &CatalogPage::refreshWithCurrentSearch);
    // Both calls need the view, delegate, toggle and sort menu made above, and setSortOrder ends
    // in render, so the stack and the chip host must exist by now as well.
    setViewMode(CatalogViewMode::grid);
    setSortOrder(CatalogSortOrder::nameAsc);
    render();  // the state the notifier kept from an earlier visit, until load replaces it
}

CatalogPage::~CatalogPage() = default;

// Read anew for each request rather than stored, so a changed session takes effect with the next
// one. Without a session the id is empty.
QString CatalogPage::orgId() const {
    const AuthSessionPtr session = m_container.read(sessionProvider).session();
    return session ? session->orgId() : QString();
}

void CatalogPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeActions();
    // The load belongs to the first showing; coming back to the page keeps list and search. The
    // timer lets the show event finish before the state changes to loading.
    if (!m_loadedOnce) {
        m_loadedOnce = true;
        setFocus(Qt::OtherFocusReason);
        QTimer::singleShot(0, this, [this] { startDetached(m_notifier->load(orgId())); });
    }
}

void CatalogPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeActions();
    layoutView();
}

// Exactly one of the two buttons is visible, by the page's width class. It runs on show and on
// each resize because the floating button has no layout to move it.
void CatalogPage::placeActions() {
    const bool desktop = ListPrimaryAction::isDesktop(this);
    const AppTheme& theme = widgetTheme(this);
    m_newButton->setVisible(desktop);
    m_newButton->setIcon(materialIcon(QStringLiteral("add"), theme.filledButton.foreground, 18));
    m_fab->setIcon(materialIcon(QStringLiteral("add"), theme.scheme.onPrimaryContainer, 24));
    m_fab->setVisible(!desktop);
    if (!desktop) {
        // The button is sized first, as its position depends on it: a button of 160 by 56 in a
        // host of 400 by 700 goes to 224, 628, which is 16 pixels from both edges. raise() keeps
        // it above siblings added or raised since.
        QWidget* host = m_fab->parentWidget();
        m_fab->adjustSize();
        m_fab->move(host->width() - m_fab->width() - 16, host->height() - m_fab->height() - 16);
        m_fab->raise();
    }
    // The list scrolls on past its last row by the floating button's height and margins, so that
    // row (its price at the right) can come out from under the button.
    static_cast<MarginListView*>(m_view)->setBottomRoom(desktop ? 0 : m_fab->height() + 2 * 16);
}

bool CatalogPage::eventFilter(QObject* watched, QEvent* event) {
    // layoutView changes the viewport's margins and so can cause this very event again. That
    // settles at once, because the width it works from is the view's and not the viewport's. The
    // event itself is passed on untouched.
    if (watched == m_view->viewport() && event->type() == QEvent::Resize) layoutView();
    return QWidget::eventFilter(watched, event);
}

void CatalogPage::keyPressEvent(QKeyEvent* event) {
    // The same as the shortcut, for keys that reach the page itself.
    if (event->key() == Qt::Key_F && (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
        m_search->setFocus(Qt::ShortcutFocusReason);
        m_search->selectAll();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Derives tile size, grid and margins from the current width. It depends on m_mode and must run
// again after a change of width or mode; repeating it with nothing changed gives the same values.
void CatalogPage::layoutView() {
    // The width the grid has: the view less its scroll bar (kept shown in the grid, so the
    // columns do not change when the list grows past one screen).
    const QScrollBar* bar = m_view->verticalScrollBar();
    const int width = m_view->width() - std::max(bar->sizeHint().width(), bar->isVisible() ? bar->width() : 0);
    // List rows take the full width and paintCard insets the card by itself, so the grid's margins
    // have to be taken away here.
    if (m_mode == CatalogViewMode::list) {
        static_cast<MarginListView*>(m_view)->setViewportMargins(0, 0, 0, 0);
        m_view->setSpacing(0);
        return;
    }
    const int columns = catalogGridColumns(width);
    const int tileHeight = int(catalogTileHeight(width));
    // Cells hold the 8-pixel gaps; the viewport margin makes the outer 16. A pixel of slack keeps
    // the last column from wrapping.
    const int cellW = std::max(40, (width - 24 - 1) / columns);
    // Delegate and view must get the same size, or tiles would not fill their cells; the extra 8
    // is the inset of 4 above and below in paintTile. For a width of 1000 a cell is (1000 - 25) /
    // 5 = 195 wide and 333 + 8 = 341 high, and five cells take 975 of the 976 pixels between the
    // margins.
    m_delegate->setTileSize(QSize(cellW, tileHeight + 8));
    m_view->setGridSize(QSize(cellW, tileHeight + 8));
    static_cast<MarginListView*>(m_view)->setViewportMargins(12, 4, 12, 0);
}

// Switches the view between grid and list in place: model, rows and products stay. The toggle
// shows the icon and tooltip of the mode it would switch to, not of the current one.
void CatalogPage::setViewMode(CatalogViewMode mode) {
    m_mode = mode;
    m_delegate->setMode(mode);
    const AppTheme& theme = widgetTheme(this);
    if (mode == CatalogViewMode::grid) {
        m_view->setViewMode(QListView::IconMode);
        // Flow and wrapping are given in both branches because QListView keeps values that were
        // set explicitly when its view mode changes; a grid left with the list's flow would not
        // wrap into rows.
        m_view->setFlow(QListView::LeftToRight);
        m_view->setWrapping(true);
        m_view->setResizeMode(QListView::Adjust);
        // Icon mode lets items be dragged about by default; Static pins them to the grid.
        m_view->setMovement(QListView::Static);
        m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        m_viewToggle->setToolTip(QStringLiteral("Vista de lista"));
        m_viewToggle->setIcon(materialIcon(QStringLiteral("view_list"), theme.scheme.onSurfaceVariant, 20));
    } else {
        m_view->setViewMode(QListView::ListMode);
        m_view->setFlow(QListView::TopToBottom);
        m_view->setWrapping(false);
        // An empty grid size makes the view go back to the delegate's size hint, here the height
        // of a list row. With the grid's size left in place the rows would keep the tiles' cells.
        m_view->setGridSize(QSize());
        m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        m_viewToggle->setToolTip(QStringLiteral("Vista de cuadrícula"));
        m_viewToggle->setIcon(materialIcon(QStringLiteral("grid_view"), theme.scheme.onSurfaceVariant, 20));
    }
    // This method runs again at every toggle. Without the disconnect the handlers would pile up,
    // and two of them would switch the mode and straight back on one click.
    disconnect(m_viewToggle, nullptr, this, nullptr);
    connect(m_viewToggle, &QToolButton::clicked, this, [this] {
        setViewMode(m_mode == CatalogViewMode::grid ? CatalogViewMode::list : CatalogViewMode::grid);
    });
    // The sizes have to be set before the items are laid out, or the view would place them by
    // those of the previous mode.
    layoutView();
    m_view->doItemsLayout();
}

// Reorders the loaded rows without reading anything, so with more pages to come "Precio ↑" starts
// with the cheapest loaded product. setChecked does not send triggered, so ticking the entries
// does not call this again.
void CatalogPage::setSortOrder(CatalogSortOrder order) {
    m_sort = order;
    m_sortButton->setText(catalogSortLabel(order));
    m_sortButton->setIcon(materialIcon(QStringLiteral("sort"), widgetTheme(this).scheme.onSurfaceVariant, 18));
    for (QAction* a : m_sortButton->menu()->actions()) a->setChecked(a->data().toInt() == int(order));
    render();
}

// nullopt lifts the filter. Clearing the key forces a new chip bar even when ids and counts are
// unchanged, so the checked chip follows the selection and not the click that toggled it.
void CatalogPage::selectCategory(const std::optional<QString>& id) {
    m_selectedCategory = id;
    m_chipsKey.clear();
    render();
}

// The text of the message or error view while that one is on top; empty while loading or showing
// products.
QString CatalogPage::shownMessage() const {
    if (m_stack->currentWidget() == m_messageView) return m_messageText->text();
    if (m_stack->currentWidget() == m_errorView) return m_errorText->text();
    return {};
}

// Brings the widgets in line with the notifier's state, the chosen category and the order, and may
// be called at any time after one of them changed. The loading and failure branches leave the
// model's rows alone, so a reload that brings the same rows back finds them equal and keeps the
// view.
void CatalogPage::render() {
    const CatalogState& state = m_notifier->state();
    if (std::holds_alternative<CatalogLoading>(state)) {
        m_chipHost->hide();
        m_results->hide();
        m_stack->setCurrentWidget(m_loadingView);
        return;
    }
    if (const auto* failure = std::get_if<CatalogFailure>(&state)) {
        m_chipHost->hide();
        m_results->hide();
        m_errorText->setText(failure->message);
        m_stack->setCurrentWidget(m_errorView);
        return;
    }
    const CatalogLoaded& loaded = std::get<CatalogLoaded>(state);
    const QList<CatalogRowKey> shown = applyCatalogFilters(loaded.rows, m_selectedCategory, m_sort);
    // Built from the loaded rows and not the filtered ones, so the other categories stay on offer
    // while one is chosen.
    rebuildChips(loaded);
    m_chipHost->show();
    m_results->setText(catalogResultsLine(loaded, int(shown.size()), m_selectedCategory));
    m_results->show();
    m_moreSpinner->setVisible(loaded.loadingMore);
    const AppTheme& theme = widgetTheme(this);
    // The two empty cases give the button different actions and render runs often, so the previous
    // action is removed before one is attached.
    disconnect(m_messageButton, nullptr, this, nullptr);
    // Checked before the filter case, since without any rows the filtered list is empty too and
    // would wrongly blame the category.
    if (loaded.rows.isEmpty()) {
        const bool searched = !loaded.search.isEmpty();
        setMaterialIcon(m_messageIcon, searched ? QStringLiteral("search_off") : QStringLiteral("inventory_2"),
                        theme.scheme.onSurfaceVariant, 48);
        m_messageText->setText(searched ? QStringLiteral("Sin resultados para esta búsqueda.")
                                        : QStringLiteral("Aún no hay productos.\nCrea el primero."));
        m_messageButton->setVisible(searched);
        m_messageButton->setText(QStringLiteral("Limpiar búsqueda"));
        connect(m_messageButton, &QPushButton::clicked, this, [this] { m_search->clearSearch(); });
        // With the model emptied, the next rows count neither as grown nor as equal and are set
        // afresh from the top.
        m_model->setRows({});
        m_stack->setCurrentWidget(m_messageView);
        return;
    }
    // Rows are loaded but none belongs to the chosen category, as can happen when a new search is
    // made with the chip still chosen. The selection is kept, and the button removes it.
    if (shown.isEmpty()) {
        setMaterialIcon(m_messageIcon, QStringLiteral("filter_alt_off"), theme.scheme.onSurfaceVariant, 48);
        m_messageText->setText(QStringLiteral("Sin productos en esta categoría."));
        m_messageButton->setText(QStringLiteral("Quitar filtro"));
        m_messageButton->setVisible(true);
        connect(m_messageButton, &QPushButton::clicked, this, [this] { selectCategory(std::nullopt); });
        m_model->setRows({});
        m_stack->setCurrentWidget(m_messageView);
        return;
    }
    // Keep the scroll position when pages are appended.
    const int scroll = m_view->verticalScrollBar()->value();
    // Refers to the model's own list, which the calls below change, so scroll position and
    // comparisons are taken from it first.
    const QList<CatalogRowKey>& before = m_model->rows();
    // More rows with the same first one are taken for a further page. In price order new rows can
    // land between the old ones: the list is then set anew and scrolled back to where it was. If
    // another row comes first, the list is not scrolled back.
    const bool grew = !before.isEmpty() && shown.size() > before.size() && shown.first().id == before.first().id;
    // The same rows (a count that arrived, a refresh that found nothing new) keep the view as it is;
    // rows that only follow the shown ones (a next page in name order) are added after them.
    if (grew && std::equal(before.begin(), before.end(), shown.begin())) {
        m_model->appendRows(shown.mid(before.size()));
    } else if (shown != before) {
        m_model->setRows(shown);
        if (grew) m_view->verticalScrollBar()->setValue(scroll);
    }
    m_stack->setCurrentWidget(m_refresh);
    layoutView();
}

// Replaces the chip bar only when the selection, a category or a count has changed. The key spells
// these out: c1 chosen, with 3 rows in c1 and 1 in c2, gives "c1|c1:3,c2:1,". Without it each
// state change, such as a spinner turning on, would throw the bar away along with its scroll
// position.
void CatalogPage::rebuildChips(const CatalogLoaded& loaded) {
    const QList<CatalogCategoryStat> stats = catalogCategoryStats(loaded.rows);
    QString key = m_selectedCategory.value_or(QString()) + QLatin1Char('|');
    for (const auto& s : stats) key += s.id + QLatin1Char(':') + QString::number(s.count) + QLatin1Char(',');
    if (key == m_chipsKey) return;
    m_chipsKey = key;
    // A click on a chip leads here through selectCategory while the chip is still handling it, so
    // the old bar must outlive this call. takeAt hands over the layout item, which does not own
    // its widget, so each is disposed of separately.
    while (QLayoutItem* item = m_chipLayout->takeAt(0)) {
        if (item->widget()) {
            item->widget()->hide();  // gone from sight now, deleted when the loop comes back
            item->widget()->deleteLater();
        }
        delete item;
    }
    const AppTheme& theme = widgetTheme(this);
    auto* manage = new QToolButton;
    manage->setObjectName(QStringLiteral("catalogManageCategories"));
    manage->setToolTip(QStringLiteral("Gestionar categorías"));
    manage->setIcon(materialIcon(QStringLiteral("folder_open"), theme.scheme.onSurfaceVariant, 20));
    manage->setAutoRaise(true);
    manage->setCursor(Qt::PointingHandCursor);
    connect(manage, &QToolButton::clicked, this, &CatalogPage::openCategories);
    QList<QWidget*> chips;
    if (stats.isEmpty()) {
        auto* none = new QLabel(QStringLiteral("Sin categorías"));
        none->setProperty("pvRole", QStringLiteral("muted"));
        chips.append(none);
    }
    for (const CatalogCategoryStat& s : stats) {
        auto* chip = new QPushButton(catalogChipLabel(s));
        chip->setProperty("variant", QStringLiteral("chip"));
        chip->setCheckable(true);
        // False for each chip when no category is chosen, as an empty optional equals no id.
        chip->setChecked(m_selectedCategory == s.id);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setProperty("categoryId", s.id);
        keepChipLabelWhole(chip);
        const QString id = s.id;
        connect(chip, &QPushButton::clicked, this, [this, id] {
            // Clicking the chosen chip lifts the filter; clicking another one moves it there, so
            // at most one category is chosen.
            selectCategory(m_selectedCategory == id ? std::nullopt : std::optional<QString>(id));
        });
        chips.append(chip);
    }
    auto* bar = new FilterChipBar(chips, manage, QMargins(16, 0, 8, 0));
    // The bar takes its height before the chips are styled, and a horizontal scroll bar would take
    // that height from the chips: room for a styled chip, sideways by wheel instead.
    bar->scrollArea()->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    bar->scrollArea()->setFixedHeight(38);
    bar->scrollArea()->setWidgetResizable(false);  // the row keeps the chips' whole width
    // Styling can change a chip's size, and it is normally applied only when a widget is first
    // shown. Polishing row and chips first lets adjustSize measure the final widths; the row is
    // then set to the fixed height of 38.
    bar->chipRow()->ensurePolished();
    for (QWidget* chip : chips) chip->ensurePolished();
    bar->chipRow()->adjustSize();
    bar->chipRow()->resize(bar->chipRow()->width(), 38);
    m_chipLayout->addWidget(bar);
}

// Called on every scroll step and range change, so the checks come first: no request while one is
// running, without more pages, or while a message covers the list.
void CatalogPage::maybeLoadMore() {
    const CatalogLoaded* loaded = m_notifier->loaded();
    if (!loaded || !loaded->hasMore || loaded->loadingMore) return;
    if (m_stack->currentWidget() != m_refresh) return;
    QScrollBar* bar = m_view->verticalScrollBar();
    // Loads from 200 pixels before the end: with a maximum of 3000, from 2800 on. A list that
    // scrolls by 200 pixels or less passes at once, even at the top.
    if (bar->value() < bar->maximum() - 200) return;
    startDetached(m_notifier->loadMore(orgId()));
}

// Reads the first page of the current search again. While loading or after a failure there is no
// search to repeat, and the empty one is used.
void CatalogPage::refreshWithCurrentSearch() {
    const CatalogLoaded* loaded = m_notifier->loaded();
    startDetached(m_notifier->search(orgId(), loaded ? loaded->search : QString()));
}

// A row whose product is not held does not open, but productAt has then asked for it, so a later
// click finds it. The product is passed on as a copy, since the cache may drop the original while
// the dialog is open.
void CatalogPage::openRow(int row) {
    const ProductEntity* product = m_model->productAt(row);
    if (!product || m_dialogOpen) return;
    startDetached(runDetail(QPointer<CatalogPage>(this), &m_container, *product));
}

void CatalogPage::openNewProduct() {
    if (m_dialogOpen) return;
    startDetached(runNewProduct(QPointer<CatalogPage>(this), &m_container));
}

void CatalogPage::openCategories() {
    m_container.read(routerProvider).push(QStringLiteral("/categories"));
}

// A QCoro task runs at once up to its first wait, so m_dialogOpen is set before openRow returns
// and blocks a second dialog. The page may be destroyed while the dialog is open, hence the
// guarded pointer and the check after the wait. The search is repeated at the end to show what was
// changed in the dialog.
QCoro::Task<void> CatalogPage::runDetail(QPointer<CatalogPage> page, Container* container, ProductEntity product) {
    page->m_dialogOpen = true;
    auto task = openProductDetail(page, *container, product, std::nullopt);
    co_await task;
    if (!page) co_return;
    page->m_dialogOpen = false;
    page->refreshWithCurrentSearch();
}

// Follows the same steps as runDetail and shares its flag, so a detail and a new-product dialog
// cannot be open together from this page. The repeated search also runs when the form was closed
// without saving.
QCoro::Task<void> CatalogPage::runNewProduct(QPointer<CatalogPage> page, Container* container) {
    page->m_dialogOpen = true;
    auto task = openProductFormDialog(page, *container);
    co_await task;
    if (!page) co_return;
    page->m_dialogOpen = false;
    page->refreshWithCurrentSearch();
}

}  // namespace palvenor
