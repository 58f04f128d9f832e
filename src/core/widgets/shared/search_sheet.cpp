/*
 * Runs a bottom sheet with a search box above a list, where the owner supplies the rows. Typing
 * passes through a debounce timer to setQuery(), which emits queryChanged(); the owner answers
 * with showLoading(), showMessage() or showRows(), and each switches both m_body and the visible
 * page. The model keeps no rows, only a count and a function that makes a row on demand, and the
 * delegate paints from its roles. Pictures are fetched in the background the first time a row is
 * drawn, then trigger a redraw. A click or Enter ends in choose(), which stores the row and
 * accepts the sheet.
 */
#include "core/widgets/shared/search_sheet.h"

#include "core/async/tasks.h"
#include "core/services/media_storage_service.h"
#include "core/services/product_image_cache.h"
#include "core/theme/app_theme.h"
#include "core/widgets/product_image.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/search_text_field.h"
#include "core/widgets/shared/widget_theme.h"

#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace palvenor {

Provider<SearchDebounceTimes> searchDebounceProvider("searchDebounceProvider",
                                                     [](Container&) { return std::make_shared<SearchDebounceTimes>(); });

// The reset drops the view's current index and selection, which showRows() restores when asked to.
// Fetched pictures stay, so they serve the next query as well.
void PickerListModel::setRows(int count, RowAt rowAt) {
    beginResetModel();
    m_count = count;
    m_rowAt = std::move(rowAt);
    endResetModel();
}

// A flat list: a valid parent is a row, and rows have no children.
int PickerListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_count; }

// Each role asked for calls m_rowAt again, so one painted row makes its PickerRow several times;
// the function should stay cheap.
QVariant PickerListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_count || !m_rowAt) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return m_rowAt(index.row()).title;
    case SubtitleRole:
        return m_rowAt(index.row()).subtitle;
    case AvatarRole:
        return m_rowAt(index.row()).avatar;
    case PictureTileRole:
        return m_rowAt(index.row()).pictureTile;
    case PicturePathRole: {
        const PickerRow row = m_rowAt(index.row());
        // An absent path becomes an invalid variant, which the delegate reads as an empty string
        // and draws as initials.
        return row.picturePath ? QVariant(*row.picturePath) : QVariant();
    }
    default:
        return {};
    }
}

// Called while painting, so it never waits: it returns the picture if it is already held,
// otherwise starts a fetch and returns a null image for now.
QImage PickerListModel::pictureFor(const QString& path, int logicalSize, qreal dpr) const {
    if (!m_container || path.isEmpty()) return {};
    const int step = MediaStorageService::bucketFor(logicalSize, dpr);
    // The address built from the path and size step is the key of both m_pictures and m_requested.
    const QString url = m_container->read(mediaStorageServiceProvider).imageUrl(path, step, step);
    if (const auto it = m_pictures.constFind(url); it != m_pictures.constEnd()) return *it;
    if (!m_requested.contains(url)) {
        // Marked before the fetch starts, so repaints in the meantime do not ask again. A failed
        // fetch leaves the mark, and that tile stays on its initials.
        m_requested.insert(url);
        // The const_cast is needed because painting reaches the model as const, while the fetch
        // later stores a picture and emits dataChanged().
        startDetached(fetchPicture(QPointer<PickerListModel>(const_cast<PickerListModel*>(this)), m_container, url, step));
    }
    return {};
}

QCoro::Task<void> PickerListModel::fetchPicture(QPointer<PickerListModel> model, Container* container, QString url,
                                                int step) {
    QImage image;
    try {
        auto task = container->read(productImageCacheManager).image(url, step);
        image = co_await task;
    } catch (...) {
        co_return;  // the tile keeps its initials
    }
    // The model may be destroyed during the wait, since it belongs to the sheet's list.
    if (!model || image.isNull()) co_return;
    model->m_pictures.insert(url, image);
    // Rows are made when drawn, so which ones carry the address is not known: all are redrawn.
    if (model->m_count > 0) Q_EMIT model->dataChanged(model->index(0), model->index(model->m_count - 1));
}

QString avatarLetter(const QString& name) {
    return name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper();
}

QSize PickerRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // No width of its own: the list gives each row its viewport's width, so a scroll bar that
    // appears narrows the rows instead of pushing them under a sideways bar.
    return {0, 64};
}

namespace {

// The rows' fonts and line heights, made once rather than for every row drawn (and kept to the
// end: a font let go after the application is gone would reach for its freed font cache).
struct PickerRowFonts {
    QFont avatar = appFont(16, 500);
    QFont title = appFont(16, 400);
    QFont subtitle = appFont(14, 400);
    QFontMetrics titleMetrics{title};
    QFontMetrics subtitleMetrics{subtitle};
};

const PickerRowFonts& pickerRowFonts() {
    static const PickerRowFonts* fonts = new PickerRowFonts;
    return *fonts;
}

}  // namespace

void PickerRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const PickerRowFonts& fonts = pickerRowFonts();
    // The sheet's theme: the list itself has a transparent background, which reads as dark.
    const AppTheme& theme = widgetTheme(option.widget ? option.widget->window() : nullptr);
    const ColorScheme& s = theme.scheme;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect r = option.rect;
    // A row both selected and hovered gets the selection overlay only.
    if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver)) {
        painter->fillRect(r, (option.state & QStyle::State_Selected) ? theme.focusOverlay : theme.hoverOverlay);
    }
    // x is the running left edge: a tile or circle moves it on, and a row with neither starts its
    // text at this inset.
    int x = r.left() + 16;
    const QString avatar = index.data(PickerListModel::AvatarRole).toString();
    if (index.data(PickerListModel::PictureTileRole).toBool()) {
        constexpr int kTile = 44;
        // The extra 1 makes up for QRect's rounded centre: in a row from 0 to 63 the centre is 31,
        // so the tile covers 10 to 53 with 10 pixels free on both sides.
        const QRect tile(x, r.center().y() - kTile / 2 + 1, kTile, kTile);
        const QString path = index.data(PickerListModel::PicturePathRole).toString();
        const auto* model = qobject_cast<const PickerListModel*>(index.model());
        const QImage picture = model && !path.isEmpty()
                                   ? model->pictureFor(path, kTile, option.widget ? option.widget->devicePixelRatioF() : 1.0)
                                   : QImage();
        // Initials stand in until the fetch completes; dataChanged() then repaints the row with
        // the picture.
        paintProductImage(*painter, tile, picture.isNull() ? ProductImage::Shown::Initials : ProductImage::Shown::Picture,
                          picture, index.data().toString(), 12, QStringLiteral("sell"), 22, theme);
        x += kTile + 16;
    } else if (!avatar.isEmpty()) {
        const QRect circle(x, r.center().y() - 20, 40, 40);
        painter->setPen(Qt::NoPen);
        painter->setBrush(s.secondaryContainer);
        painter->drawEllipse(circle);
        painter->setPen(s.onSecondaryContainer);
        painter->setFont(fonts.avatar);
        painter->drawText(circle, Qt::AlignCenter, avatar);
        x += 40 + 16;
    }
    // With a tile, a row 400 wide starting at 0 has its text at 16 + 44 + 16 = 76 and a width of
    // 399 - 16 - 76 = 307.
    const int textWidth = r.right() - 16 - x;
    const QString subtitle = index.data(PickerListModel::SubtitleRole).toString();
    const int titleH = fonts.titleMetrics.height();
    const int subH = subtitle.isEmpty() ? 0 : fonts.subtitleMetrics.height();
    // Title and subtitle are centred as one block; without a subtitle subH is 0 and the title
    // alone is centred.
    int y = r.center().y() - (titleH + subH) / 2;
    painter->setFont(fonts.title);
    painter->setPen(s.onSurface);
    painter->drawText(QRect(x, y, textWidth, titleH), Qt::AlignLeft | Qt::AlignVCenter,
                      fonts.titleMetrics.elidedText(index.data().toString(), Qt::ElideRight, textWidth));
    if (!subtitle.isEmpty()) {
        painter->setFont(fonts.subtitle);
        painter->setPen(s.onSurfaceVariant);
        painter->drawText(QRect(x, y + titleH, textWidth, subH), Qt::AlignLeft | Qt::AlignVCenter,
                          fonts.subtitleMetrics.elidedText(subtitle, Qt::ElideRight, textWidth));
    }
    painter->restore();
}

SearchSheet::SearchSheet(QWidget* parent, const QString& title, const QString& hint, int debounceMs, HandleTone tone)
    : BottomSheet(parent, tone) {
    if (!title.isEmpty()) {
        auto* heading = new QLabel(title, panel());
        heading->setObjectName(QStringLiteral("sheetTitle"));
        heading->setFont(appFont(16, 500));
        heading->setContentsMargins(16, 0, 16, 0);
        body()->addWidget(heading);
        body()->addSpacing(12);
    }
    m_search = new SearchTextField(hint, true, panel());
    auto* searchRow = new QVBoxLayout();
    searchRow->setContentsMargins(16, 0, 16, 0);
    searchRow->addWidget(m_search);
    body()->addLayout(searchRow);
    body()->addSpacing(8);

    m_stack = new QStackedWidget(panel());
    auto* loading = new QWidget(m_stack);
    auto* loadingLayout = new QVBoxLayout(loading);
    m_spinner = new BusySpinner(32, 3, loading);
    m_spinner->setForegroundRole(QPalette::Highlight);
    loadingLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_message = new QLabel(m_stack);
    m_message->setObjectName(QStringLiteral("sheetMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setContentsMargins(24, 0, 24, 0);
    m_list = new QListView(m_stack);
    m_list->setObjectName(QStringLiteral("sheetList"));
    // Holds because the delegate gives one fixed height to every row; rows of differing heights
    // would need this off.
    m_list->setUniformItemSizes(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setMouseTracking(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The rows stand on the sheet itself, not on a field-coloured box.
    m_list->setStyleSheet(QStringLiteral("QListView#sheetList { background: transparent; border: none; }"));
    m_list->viewport()->setAutoFillBackground(false);
    m_model = new PickerListModel(m_list);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new PickerRowDelegate(m_list));
    m_list->installEventFilter(this);
    // The order matters: showLoading(), showMessage() and showRows() select these pages by index
    // 0, 1 and 2.
    m_stack->addWidget(loading);
    m_stack->addWidget(m_message);
    m_stack->addWidget(m_list);
    body()->addWidget(m_stack, 1);

    // Each edit restarts the timer, so only a pause sends a query: with 300 ms, edits at 0, 100
    // and 200 give one query at 500.
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(debounceMs);
    connect(&m_debounce, &QTimer::timeout, this, [this] { setQuery(m_pending.trimmed()); });
    connect(m_search, &SearchTextField::textEdited, this, [this](const QString& text) {
        m_pending = text;
        // Without a delay the query goes out inside the edit signal itself, not through the event
        // loop.
        if (m_debounce.interval() <= 0) {
            setQuery(text.trimmed());
        } else {
            m_debounce.start();
        }
    });
    connect(m_search, &SearchTextField::cleared, this, [this] {
        // Stopped first, or text typed just before the clear would still be sent after the empty
        // query.
        m_debounce.stop();
        m_pending.clear();
        setQuery(QString());
    });
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) { choose(index.row()); });
    m_search->installEventFilter(this);
    // A closed sheet must not send a query that was still waiting.
    connect(this, &QDialog::finished, this, [this] { m_debounce.stop(); });
    showLoading();
}

// Emits even for an unchanged query: typing a space after "ana" trims back to "ana" and reports it
// again.
void SearchSheet::setQuery(const QString& query) {
    // The clear button reports the empty text even when it already was.
    m_query = query;
    Q_EMIT queryChanged(query);
}

// The label keeps its last text when another page shows, so m_body decides whether that text
// counts.
QString SearchSheet::messageText() const { return m_body == Body::Message ? m_message->text() : QString(); }

void SearchSheet::showLoading() {
    m_body = Body::Loading;
    m_stack->setCurrentIndex(0);
}

void SearchSheet::showMessage(const QString& text, bool error) {
    m_body = Body::Message;
    const AppTheme& theme = widgetTheme(this);
    m_message->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(error ? theme.scheme.error : theme.scheme.onSurfaceVariant)));
    m_message->setText(text);
    m_stack->setCurrentIndex(1);
}

// Position is kept only when a list was already showing, and by row number, not by content: after
// a reload the same number may be another item.
void SearchSheet::showRows(int count, PickerListModel::RowAt rowAt, bool keepPosition) {
    const bool keep = keepPosition && m_body == Body::List;
    // Row and scroll offset are read before setRows(), whose reset clears the current index.
    const int current = keep && m_list->currentIndex().isValid() ? m_list->currentIndex().row() : -1;
    const int scrolled = m_list->verticalScrollBar()->value();
    m_body = Body::List;
    m_model->setRows(count, std::move(rowAt));
    m_stack->setCurrentIndex(2);
    if (!keep) {
        m_list->scrollToTop();
        return;
    }
    if (current >= 0 && current < count) m_list->setCurrentIndex(m_model->index(current));
    // Comes after setCurrentIndex(), which may scroll to make its row visible.
    m_list->verticalScrollBar()->setValue(scrolled);
}

void SearchSheet::choose(int row) {
    // The model still holds the previous rows while the spinner or a message shows, so the row
    // count alone would let a hidden row be chosen.
    if (m_body != Body::List || row < 0 || row >= m_model->rowCount()) return;
    // Stored before accept(), so that code reacting to the close can already read it.
    m_chosen = row;
    accept();
}

// Lets the keyboard drive the list while the focus stays in the search box. The list's own arrow
// keys pass through to it; Enter is handled the same way from both.
bool SearchSheet::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == m_search || watched == m_list) && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const int rows = m_body == Body::List ? m_model->rowCount() : 0;
        const int current = m_list->currentIndex().isValid() ? m_list->currentIndex().row() : -1;
        switch (key->key()) {
        case Qt::Key_Down:
        case Qt::Key_Up:
            if (watched == m_search && rows > 0) {
                // With 5 rows and none current (-1), Down gives 0 and Up also gives 0; at row 4
                // Down stays at 4, so there is no wrapping.
                const int next = key->key() == Qt::Key_Down ? qMin(current + 1, rows - 1) : qMax(current - 1, 0);
                m_list->setCurrentIndex(m_model->index(next));
                return true;
            }
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Uses the rows now shown: an edit still waiting in the debounce timer has not changed
            // them yet.
            if (rows > 0) {
                // Enter in the box takes the highlighted row, else the first.
                choose(current >= 0 ? current : 0);
                return true;
            }
            return watched == m_search;  // nothing to pick: Enter does not close the sheet
        default:
            break;
        }
    }
    return BottomSheet::eventFilter(watched, event);
}

}  // namespace palvenor
