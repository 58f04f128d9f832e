#include "features/pos/presentation/widgets/pos_cart_panel.h"

#include "core/async/tasks.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/utils/weigh_units.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/pos/presentation/pos_layout.h"
#include "features/pos/presentation/pos_shortcuts.h"
#include "features/pos/presentation/providers/pos_notifier.h"
#include "features/pos/presentation/widgets/cart_item_row.h"

#include <QCoreApplication>
#include <QEasingCurve>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <utility>

namespace palvenor {

namespace {

QString cartPanelRemoveStyle(const AppTheme& theme) {
    return QStringLiteral("QToolButton { color: %1; border: none; background: transparent; }"
                          " QToolButton:hover, QToolButton:pressed { color: %2; }")
        .arg(cssColor(theme.scheme.onSurfaceVariant), cssColor(theme.scheme.error));
}

// The widget that holds the rows, filled with the panel's colour: an opaque list is scrolled by
// moving what is already drawn, and a list that grows at its end repaints only what it gained, so
// bringing a new row into view paints that row and not every row in view (nor the panel behind).
class CartListSurface : public QWidget {
public:
    CartListSurface() {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_StaticContents);
    }
    void setColor(const QColor& color) {
        if (color == m_color) return;
        m_color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.fillRect(event->rect(), m_color);
    }

private:
    QColor m_color;
};

}  // namespace

PosCartPanel::PosCartPanel(Container& container, std::shared_ptr<PosNotifier> cart, SnackBar* snack, QWidget* parent)
    : QWidget(parent), m_container(container), m_cart(std::move(cart)), m_snack(snack) {
    setObjectName(QStringLiteral("posCartPanel"));
    setAttribute(Qt::WA_StyledBackground);
    setFocusPolicy(Qt::NoFocus);
    m_flashTimer.setSingleShot(true);
    m_flashTimer.setInterval(kFlashMs);
    connect(&m_flashTimer, &QTimer::timeout, this, &PosCartPanel::clearFlash);

    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);

    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("posCartHeader"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setSpacing(12);
    m_title = new QLabel(QStringLiteral("Venta"));
    m_title->setFont(TextStyle(20, 700).font());
    headerRow->addWidget(m_title);
    m_count = new QLabel;
    m_count->setProperty("pvRole", QStringLiteral("muted"));
    m_count->setFont(TextStyle(13, 400).tabular().font());
    headerRow->addWidget(m_count);
    headerRow->addStretch(1);
    m_void = new QToolButton;
    m_void->setText(iconLigature(QStringLiteral("delete_outline")));
    m_void->setFont(materialIconFont(22));
    m_void->setToolTip(QStringLiteral("Anular venta (Ctrl+Supr)"));
    m_void->setAccessibleName(QStringLiteral("Anular venta (Ctrl+Supr)"));
    m_void->setFocusPolicy(Qt::NoFocus);
    m_void->setCursor(Qt::PointingHandCursor);
    m_void->setAutoRaise(true);
    m_void->setFixedSize(40, 40);
    connect(m_void, &QToolButton::clicked, this, [this] { startDetached(confirmVoid()); });
    headerRow->addWidget(m_void);
    m_column->addWidget(header);

    // In market mode a hairline and 16 of space follow the header.
    m_divider = new QWidget;
    auto* dividerColumn = new QVBoxLayout(m_divider);
    dividerColumn->setContentsMargins(0, 0, 0, 16);
    auto* hairline = new QFrame;
    hairline->setProperty("pvRole", QStringLiteral("divider"));
    hairline->setFixedHeight(1);
    dividerColumn->addWidget(hairline);
    m_column->addWidget(m_divider);

    m_empty = new QWidget;
    auto* emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->addStretch(1);
    auto* badge = new QLabel;
    badge->setObjectName(QStringLiteral("posCartEmptyBadge"));
    badge->setFixedSize(72, 72);
    badge->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(badge, 0, Qt::AlignHCenter);
    emptyColumn->addSpacing(12);
    auto* emptyTitle = new QLabel(QStringLiteral("Carrito vacío"));
    emptyTitle->setFont(TextStyle(16, 600).font());
    emptyColumn->addWidget(emptyTitle, 0, Qt::AlignHCenter);
    auto* emptyText = new QLabel(QStringLiteral("Escanea o busca un producto\npara comenzar."));
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setProperty("pvRole", QStringLiteral("muted"));
    emptyColumn->addWidget(emptyText, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    m_column->addWidget(m_empty, 1);

    m_tableHeader = new CartTableHeader;
    m_column->addWidget(m_tableHeader);

    m_scroll = new QScrollArea;
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* listHolder = new CartListSurface;
    listHolder->setObjectName(QStringLiteral("posCartList"));
    m_list = new QVBoxLayout(listHolder);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(0);
    m_list->addStretch(1);
    m_scroll->setWidget(listHolder);
    m_column->addWidget(m_scroll, 1);

    m_footer = new QWidget;
    auto* footerColumn = new QVBoxLayout(m_footer);
    footerColumn->setContentsMargins(0, 0, 0, 0);
    footerColumn->setSpacing(0);
    auto* footerRule = new QFrame;
    footerRule->setProperty("pvRole", QStringLiteral("divider"));
    footerRule->setFixedHeight(1);
    footerColumn->addWidget(footerRule);
    auto* footerRow = new QHBoxLayout;
    footerRow->setContentsMargins(24, 10, 16, 10);
    m_footerCount = new QLabel;
    m_footerCount->setProperty("pvRole", QStringLiteral("muted"));
    m_footerCount->setFont(TextStyle(13, 600).tabular().font());
    footerRow->addWidget(m_footerCount);
    footerRow->addStretch(1);
    auto* hints = new QLabel(QStringLiteral("↑ ↓ mover · + − cantidad · Supr quitar · F1 atajos"));
    hints->setProperty("pvRole", QStringLiteral("muted"));
    hints->setFont(TextStyle(12, 400).font());
    hints->setMinimumWidth(0);
    hints->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    hints->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    footerRow->addWidget(hints, 1);
    footerColumn->addLayout(footerRow);
    m_column->addWidget(m_footer);

    m_glide = new QVariantAnimation(this);
    m_glide->setDuration(kGlideMs);
    m_glide->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_glide, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { m_scroll->verticalScrollBar()->setValue(v.toInt()); });

    m_spareTimer.setSingleShot(true);
    m_spareTimer.setInterval(0);
    connect(&m_spareTimer, &QTimer::timeout, this, &PosCartPanel::makeSpareRow);
    m_keepInView.setSingleShot(true);
    m_keepInView.setInterval(0);
    connect(&m_keepInView, &QTimer::timeout, this, &PosCartPanel::keepCursorInView);
    m_scroll->verticalScrollBar()->installEventFilter(this);
    m_scroll->viewport()->installEventFilter(this);

    connect(m_cart.get(), &StateHolderBase::changed, this, &PosCartPanel::onCartChanged);
    rebuild();
}

PosCartPanel::~PosCartPanel() = default;

const PosState& PosCartPanel::cart() const { return m_cart->state(); }

void PosCartPanel::setModes(bool wide, bool market) {
    if (m_wide == wide && m_market == market) return;
    m_wide = wide;
    m_market = market;
    rebuild(posCartTableMode(m_market, width()) != m_table);
}

void PosCartPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool table = !cart().items.isEmpty() && posCartTableMode(m_market, width());
    if (table != m_table) rebuild(true);
}

void PosCartPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Moved to another layout: its new size lands in later passes; the marked line stays in view.
    m_keepInView.start();
}

void PosCartPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Rows draw with the theme in force by themselves; only the panel's own colours change.
    if (event->type() == QEvent::PaletteChange) rebuild();
}

bool PosCartPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint && watched == m_spareAfter) {
        // After this paint, not before it: the new row reaches the screen first.
        m_spareAfter->removeEventFilter(this);
        m_spareAfter = nullptr;
        m_spareTimer.start();
    } else if (watched == m_scroll->verticalScrollBar() && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        alignHeader();
    } else if (watched == m_scroll->viewport() && event->type() == QEvent::Resize) {
        alignHeader();
        // The scroll range follows in the same pass, after this: look once it is there.
        m_keepInView.start();
    }
    return QWidget::eventFilter(watched, event);
}

int PosCartPanel::cursorIndex() const { return posCursorIndex(cart().itemRowIds, m_cursor); }

QString PosCartPanel::headerCountText() const { return m_count->isHidden() ? QString() : m_count->text(); }
QString PosCartPanel::footerCountText() const { return m_footer->isHidden() ? QString() : m_footerCount->text(); }
bool PosCartPanel::showsEmptyState() const { return !m_empty->isHidden(); }

void PosCartPanel::onCartChanged() {
    const PosState& previous = m_cart->previous();
    const PosState& next = m_cart->state();
    const std::optional<int> changed = posChangedIndex(previous, next);
    if (changed) {
        m_cursor = next.itemRowIds.value(*changed);
        // Set before the rows are made, so a new line is drawn flashing in its first frame.
        m_flash = next.itemRowIds.value(*changed);
    } else if (m_cursor && !next.itemRowIds.contains(*m_cursor)) {
        // The marked line went: the cursor takes the line now at its place (or the new last one).
        const auto formerIndex = previous.itemRowIds.indexOf(*m_cursor);
        if (!next.itemRowIds.isEmpty() && formerIndex >= 0) {
            m_cursor = next.itemRowIds.value(std::min<qsizetype>(formerIndex, next.itemRowIds.size() - 1));
        }
    }
    if (next.items.isEmpty()) m_cursor.reset();
    if (m_flash && !next.itemRowIds.contains(*m_flash)) m_flash.reset();
    rebuild();
    if (changed) revealItem(*changed, static_cast<int>(next.items.size()));
}

void PosCartPanel::rebuild(bool remakeRows) {
    const AppTheme& theme = widgetTheme(nullptr);
    const PosState& state = cart();
    const bool hasLines = !state.items.isEmpty();
    const bool table = hasLines && posCartTableMode(m_market, width());
    remakeRows = remakeRows || table != m_table;
    m_table = table;
    // A style sheet set again re-polishes every row: only when it really changes.
    const QColor background = m_wide ? theme.scheme.surface : theme.pageBackground;
    const QString style = QStringLiteral("QWidget#posCartPanel { background: %1; }"
                                         " QLabel#posCartEmptyBadge { background: %2; border-radius: 36px; }")
                              .arg(cssColor(background), cssColor(theme.scheme.surfaceVariant));
    if (styleSheet() != style) setStyleSheet(style);
    static_cast<CartListSurface*>(m_scroll->widget())->setColor(background);
    const QString voidStyle = cartPanelRemoveStyle(theme);
    if (m_void->styleSheet() != voidStyle) m_void->setStyleSheet(voidStyle);
    if (m_badgeDark != theme.isDark || !m_badgeDrawn) {
        m_badgeDark = theme.isDark;
        m_badgeDrawn = true;
        auto* badge = findChild<QLabel*>(QStringLiteral("posCartEmptyBadge"));
        badge->setPixmap(
            materialIconPixmap(iconLigature(QStringLiteral("shopping_cart")), theme.scheme.onSurfaceVariant, 32));
    }

    const int top = (m_market || !m_wide) ? 20 : 24;
    m_column->itemAt(0)->widget()->layout()->setContentsMargins(24, top, 16, 12);
    m_count->setText(posCartHeaderCount(static_cast<int>(state.items.size()), state.itemCount()));
    m_count->setVisible(hasLines && !m_market);
    m_void->setVisible(hasLines);
    m_divider->setVisible(m_market);
    m_empty->setVisible(!hasLines);
    m_scroll->setVisible(hasLines);
    m_tableHeader->setVisible(m_table);
    m_footer->setVisible(m_table);
    m_footerCount->setText(posCartFooterCount(static_cast<int>(state.items.size()), state.itemCount()));
    if (m_spare && m_spare->isTable() != m_table) dropSpareRow();
    syncRows(remakeRows);
    alignHeader();
    if (remakeRows) keepCursorInView();
}

CartItemRow* PosCartPanel::takeSpareRow(const CartItemEntity& line, const QString& rowId, CartItemRowFlags flags,
                                        const std::optional<QString>& promo) {
    if (!m_spare || m_spare->isTable() != flags.table) return nullptr;
    CartItemRow* row = std::exchange(m_spare, nullptr);
    row->rebind(line, rowActions(line, rowId), flags, promo);
    return row;
}

void PosCartPanel::makeSpareRow() {
    const PosState& state = cart();
    if (m_spare || state.items.isEmpty() || !m_scroll->isVisible()) return;
    // Marked, as the next new line will be: its controls are made now too.
    m_spare = new CartItemRow(m_container, state.items.last(), {}, CartItemRowFlags{.cursor = true, .table = m_table},
                              std::nullopt, m_scroll->widget());
    m_spare->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_spare->ensurePolished();
}

void PosCartPanel::dropSpareRow() {
    if (!m_spare) return;
    std::exchange(m_spare, nullptr)->deleteLater();
}

CartItemRowActions PosCartPanel::rowActions(const CartItemEntity& line, const QString& rowId) {
    // Each action finds its line by the row's id when it runs: the closures never change while the
    // row lives, so a cart change never replaces a closure, not even the one running it.
    CartItemRowActions actions;
    actions.increase = [this, rowId] {
        const int index = cart().itemRowIds.indexOf(rowId);
        if (index < 0) return;
        const CartItemEntity& now = cart().items[index];
        if (refusedBeyondBound(now, now.quantity + 1)) return;
        act(m_cart->updateQuantity(now.itemId(), now.quantity + 1), PosCartEdit::quantity);
    };
    // At quantity 1 the notifier removes the line; the row's minus offers no undo.
    actions.decrease = [this, rowId] {
        const int index = cart().itemRowIds.indexOf(rowId);
        if (index < 0) return;
        const CartItemEntity& now = cart().items[index];
        act(m_cart->updateQuantity(now.itemId(), now.quantity - 1),
            now.quantity > 1 ? PosCartEdit::quantity : PosCartEdit::remove);
    };
    actions.remove = [this, rowId] {
        if (cart().itemRowIds.contains(rowId)) startDetached(runRemove(QPointer<PosCartPanel>(this), rowId));
    };
    if (line.isMeasured()) {
        actions.edit = [this, rowId] {
            if (cart().itemRowIds.contains(rowId) && m_edit) m_edit(rowId);
        };
    }
    actions.tap = [this, rowId] {
        m_cursor = rowId;
        syncRows();
        Q_EMIT interactionEnded();
    };
    return actions;
}

void PosCartPanel::syncRows(bool remake) {
    QScrollBar* bar = m_scroll->verticalScrollBar();
    const int offset = bar->value();
    const PosState& state = cart();
    const int cursor = cursorIndex();

    // Most changes keep every line at its place (a line added at the end, a quantity changed):
    // rows are matched by place up to the first line that moved, and by the line they show from
    // there on. What is left in the map at the end has gone.
    qsizetype inPlace = 0;
    if (!remake) {
        const qsizetype both = std::min(m_rowIds.size(), state.itemRowIds.size());
        while (inPlace < both && m_rowIds[inPlace] == state.itemRowIds[inPlace]) ++inPlace;
    }
    QHash<QString, CartItemRow*> kept;
    if (!remake) {
        kept.reserve(m_rows.size() - inPlace);
        for (qsizetype i = inPlace; i < m_rows.size(); ++i) kept.insert(m_rowIds.value(i), m_rows[i]);
    }
    CartItemRow* newest = nullptr;
    QList<CartItemRow*> next;
    next.reserve(state.items.size());
    QStringList nextIds;
    nextIds.reserve(state.items.size());
    bool changedOrder = false;
    // The promotion names of every line, from one walk of the outcome.
    const QList<std::optional<QString>> promos =
        m_table ? posPromoLabels(state.promotions, static_cast<int>(state.items.size()))
                : QList<std::optional<QString>>(state.items.size());
    for (int i = 0; i < state.items.size(); ++i) {
        const CartItemEntity& line = state.items[i];
        const QString rowId = state.itemRowIds.value(i);
        const std::optional<QString>& promo = promos[i];
        const bool flash = m_flash && *m_flash == rowId;
        CartItemRow* row = i < inPlace ? m_rows[i] : kept.take(rowId);
        if (row && (row->itemId() != line.itemId() || row->line().isMeasured() != line.isMeasured())) {
            kept.insert(rowId + QStringLiteral("\n"), row);  // another product under the same id: a new row
            row = nullptr;
        }
        if (row) {
            // Texts only where the line or its promotions changed.
            row->setLine(line, promo);
            row->setMarked(i == cursor);
            row->setFlash(flash);
        } else {
            const CartItemRowFlags flags{.flash = flash, .cursor = i == cursor, .table = m_table};
            row = takeSpareRow(line, rowId, flags, promo);
            if (!row) {
                // Made in the list: a row made elsewhere and moved in is styled again with all its children.
                row = new CartItemRow(m_container, line, rowActions(line, rowId), flags, promo, m_scroll->widget());
                // A row is as tall as it asks: the list scrolls rather than squeezing rows.
                row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
            }
            newest = row;
        }
        row->setSeparated(i > 0);
        next << row;
        nextIds << rowId;
    }
    for (CartItemRow* gone : std::as_const(kept)) {
        m_list->removeWidget(gone);
        gone->hide();
        gone->deleteLater();
        changedOrder = true;
    }
    if (remake) {
        for (CartItemRow* old : std::as_const(m_rows)) {
            if (next.contains(old)) continue;
            m_list->removeWidget(old);
            old->hide();
            old->deleteLater();
            changedOrder = true;
        }
    }
    // Only rows out of place move in the layout; the others keep their item.
    for (int i = 0; i < next.size(); ++i) {
        CartItemRow* row = next[i];
        const QLayoutItem* there = i < m_list->count() ? m_list->itemAt(i) : nullptr;
        if (there && there->widget() == row) continue;
        const int at = m_list->indexOf(row);
        if (at == i) continue;
        if (at >= 0) m_list->removeWidget(row);
        m_list->insertWidget(i, row);
        changedOrder = true;
    }
    m_rows = next;
    m_rowIds = nextIds;
    // Shown now rather than on the layout's queued show, so a new row is drawn in the next frame.
    if (m_scroll->isVisible()) {
        QList<CartItemRow*> showing;
        for (CartItemRow* row : std::as_const(m_rows)) {
            if (row->isHidden()) showing << row;
        }
        if (!showing.isEmpty()) {
            // Shown with the list's layout held, which then lays the rows out once at the list's
            // new height: a row shown lays out every layout above it at once, and in the old
            // height every row of a long cart was squeezed, moved, and moved back a pass later.
            m_list->setEnabled(false);
            for (CartItemRow* row : std::as_const(showing)) row->show();
            m_list->setEnabled(true);
            QWidget* holder = m_scroll->widget();
            const int height = std::max(m_scroll->viewport()->height(), m_list->totalMinimumSize().height());
            if (holder->height() < height) holder->resize(holder->width(), height);
        }
    }
    settleList();
    if (changedOrder) bar->setValue(offset);
    // The next new line's row is made once this one is drawn.
    if (newest && !m_spare) {
        if (m_spareAfter) m_spareAfter->removeEventFilter(this);
        m_spareAfter = newest;
        newest->installEventFilter(this);
    }
}

void PosCartPanel::settleList() {
    // The list's new height now, not a few passes later: until the scroll area hears of it, the
    // new rows are squeezed into the old height and a frame shows them over each other.
    m_column->activate();
    m_list->activate();
    QCoreApplication::sendPostedEvents(m_scroll->viewport(), QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(m_scroll, QEvent::LayoutRequest);
}

void PosCartPanel::alignHeader() {
    // The rows end where the viewport ends, before the scroll bar; the titles end there too.
    const int inset = m_scroll->width() - m_scroll->viewport()->width();
    m_tableHeader->setTrailingInset(m_scroll->verticalScrollBar()->isVisibleTo(m_scroll) ? inset : 0);
}

bool PosCartPanel::refusedBeyondBound(const CartItemEntity& line, int quantity) {
    if (cartLineWithinBound(line.unitPriceCents(), qint64(quantity) * kMilliPerUnit)) return false;
    if (m_snack) m_snack->showError(kCartLineTooLarge);
    Q_EMIT interactionEnded();
    return true;
}

void PosCartPanel::act(QCoro::Task<void>&& task, PosCartEdit edit) {
    startDetached(runEdit(QPointer<PosCartPanel>(this), std::move(task), edit));
    Q_EMIT interactionEnded();
}

QCoro::Task<void> PosCartPanel::runEdit(QPointer<PosCartPanel> self, QCoro::Task<void> task, PosCartEdit edit) {
    try {
        co_await task;
    } catch (...) {
        // The cart has put the line back as it was; the cause is in the log.
        if (self) self->showEditFailure(edit, std::current_exception());
    }
}

void PosCartPanel::showEditFailure(PosCartEdit edit, std::exception_ptr error) {
    if (!m_snack) return;
    m_snack->dismiss();
    m_snack->showMessage(posCartEditFailureText(edit, error), true);
}

void PosCartPanel::moveCursor(int step) {
    const PosState& state = cart();
    if (state.items.isEmpty()) return;
    const int target = std::clamp(cursorIndex() + step, 0, static_cast<int>(state.items.size()) - 1);
    m_cursor = state.itemRowIds.value(target);
    syncRows();
    scrollTo(target, static_cast<int>(state.items.size()));
}

void PosCartPanel::revealItem(int index, int count) {
    const PosState& state = cart();
    m_cursor = state.itemRowIds.value(index);
    if (index < 0 || index >= state.itemRowIds.size()) return;
    m_flash = state.itemRowIds.value(index);
    m_flashTimer.start();
    for (int i = 0; i < m_rows.size(); ++i) m_rows[i]->setFlash(i == index);
    scrollTo(index, count);
}

void PosCartPanel::clearFlash() {
    m_flash.reset();
    for (CartItemRow* row : m_rows) row->setFlash(false);
}

void PosCartPanel::scrollTo(int index, int count) {
    if (!m_scroll->isVisible() || index < 0 || index >= m_rows.size()) return;
    settleList();
    QScrollBar* bar = m_scroll->verticalScrollBar();
    const QRect row = m_rows[index]->geometry();
    const int view = m_scroll->viewport()->height();
    const int target = posCartScrollOffset(bar->maximum(), index, count, row.top(), row.bottom() + 1, view);
    // A line out of view is brought to the nearest edge at once, so it is drawn in the next
    // frame; the glide only finishes the way.
    int from = bar->value();
    if (row.bottom() < from || row.top() >= from + view) {
        from = posCartScrollOffset(bar->maximum(), -1, 0, row.top(), row.bottom() + 1, view, from);
        m_glide->stop();
        bar->setValue(from);
    }
    m_glide->stop();
    if (from == target) return;
    m_glide->setStartValue(from);
    m_glide->setEndValue(target);
    m_glide->start();
}

void PosCartPanel::keepCursorInView() {
    m_keepInView.stop();
    if (!m_scroll->isVisible() || m_rows.isEmpty()) return;
    const int index = cursorIndex();
    if (index < 0 || index >= m_rows.size()) return;
    settleList();
    QScrollBar* bar = m_scroll->verticalScrollBar();
    const QRect row = m_rows[index]->geometry();
    const int at = posCartScrollOffset(bar->maximum(), -1, 0, row.top(), row.bottom() + 1,
                                       m_scroll->viewport()->height(), bar->value());
    if (at == bar->value()) return;
    // Also where a glide was heading: its end is out of date now.
    if (m_glide->state() == QAbstractAnimation::Running) {
        m_glide->stop();
    }
    bar->setValue(at);
}

QCoro::Task<void> PosCartPanel::removeAt(int index) {
    const PosState& state = cart();
    if (index < 0 || index >= state.itemRowIds.size()) return []() -> QCoro::Task<void> { co_return; }();
    return runRemove(QPointer<PosCartPanel>(this), state.itemRowIds.at(index));
}

QCoro::Task<void> PosCartPanel::runRemove(QPointer<PosCartPanel> self, QString rowId) {
    if (!self) co_return;
    const PosState& state = self->cart();
    const auto index = state.itemRowIds.indexOf(rowId);
    if (index < 0) co_return;
    const CartItemEntity line = state.items[index];
    std::shared_ptr<PosNotifier> cart = self->m_cart;
    Q_EMIT self->interactionEnded();
    bool removed = false;
    try {
        auto task = cart->removeItem(rowId);
        removed = co_await task;
    } catch (...) {
        // The line is back in the cart: nothing to undo.
        if (self) self->showEditFailure(PosCartEdit::remove, std::current_exception());
        co_return;
    }
    // The line left with its own write's failure, whose message stays: there is nothing to undo.
    if (!self || !removed) co_return;
    self->m_removed = Removed{int(index), line};
    if (self->m_snack) {
        self->m_snack->dismiss();
        self->m_snack->showMessageWithAction(posRemovedMessage(line), QStringLiteral("Deshacer"),
                                             [self] {
                                                 if (self) self->undoRemove();
                                             });
    }
}

void PosCartPanel::undoRemove() {
    if (!m_removed) return;
    const Removed removed = *m_removed;
    m_removed.reset();
    if (m_snack) m_snack->dismiss();
    act(m_cart->restoreItem(removed.index, removed.line), PosCartEdit::restore);
}

QCoro::Task<void> PosCartPanel::confirmVoid() { return runConfirmVoid(QPointer<PosCartPanel>(this)); }

QCoro::Task<void> PosCartPanel::runConfirmVoid(QPointer<PosCartPanel> self) {
    if (!self || self->m_voidAsked) co_return;
    self->m_voidAsked = true;
    QPointer<ConfirmDialog> dialog =
        new ConfirmDialog(self, QStringLiteral("¿Anular la venta?"), posVoidQuestion(self->cart().itemCount()),
                          QStringLiteral("Anular venta"), true);
    dialog->cancelButton()->setText(QStringLiteral("Volver"));
    co_await showUntilClosed(QPointer<QDialog>(dialog.data()));
    const bool yes = dialog && dialog->result() == QDialog::Accepted;
    if (dialog) dialog->deleteLater();
    if (!self) co_return;
    self->m_voidAsked = false;
    if (yes) {
        try {
            auto task = self->m_cart->voidSale();
            co_await task;
        } catch (...) {
            if (self) self->showEditFailure(PosCartEdit::voidSale, std::current_exception());
        }
    }
    if (self) Q_EMIT self->interactionEnded();
}

bool PosCartPanel::handleKey(const QKeyEvent& event, bool inputEmpty) {
    const PosState& state = cart();
    if (state.isSubmitting) return false;
    const bool ctrlOrMeta = event.modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    const std::optional<CartKeyAction> action = cartKeyActionFor(event, ctrlOrMeta, inputEmpty);
    if (!action) return false;
    if (*action == CartKeyAction::undo) {
        if (!m_removed) return false;
        undoRemove();
        return true;
    }
    if (state.items.isEmpty()) return false;
    const int index = cursorIndex();
    const CartItemEntity& line = state.items[index];
    switch (*action) {
    case CartKeyAction::cursorUp:
        moveCursor(-1);
        break;
    case CartKeyAction::cursorDown:
        moveCursor(1);
        break;
    case CartKeyAction::remove:
        startDetached(removeAt(index));
        break;
    case CartKeyAction::voidSale:
        startDetached(confirmVoid());
        break;
    case CartKeyAction::increment:
        if (!line.isMeasured() && !refusedBeyondBound(line, line.quantity + 1)) {
            act(m_cart->updateQuantity(line.itemId(), line.quantity + 1), PosCartEdit::quantity);
        }
        break;
    case CartKeyAction::decrement:
        if (line.isMeasured()) break;
        if (line.quantity > 1) {
            act(m_cart->updateQuantity(line.itemId(), line.quantity - 1), PosCartEdit::quantity);
        } else {
            startDetached(removeAt(index));
        }
        break;
    case CartKeyAction::editQuantity:
        if (line.isMeasured() && m_edit) m_edit(state.itemRowIds.value(index));
        break;
    case CartKeyAction::undo:
    case CartKeyAction::swallow:
        break;
    }
    return true;
}

}  // namespace palvenor
