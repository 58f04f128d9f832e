#include "features/pos/presentation/widgets/pos_cart_panel.h"

#include "core/async/tasks.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/confirm_dialog.h"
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
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace palvenor {

namespace {

QString cartPanelRemoveStyle(const AppTheme& theme) {
    return QStringLiteral("QToolButton { color: %1; border: none; background: transparent; }"
                          " QToolButton:hover, QToolButton:pressed { color: %2; }")
        .arg(cssColor(theme.scheme.onSurfaceVariant), cssColor(theme.scheme.error));
}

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
    auto* listHolder = new QWidget;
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

    connect(m_cart.get(), &StateHolderBase::changed, this, &PosCartPanel::onCartChanged);
    rebuild();
}

PosCartPanel::~PosCartPanel() = default;

const PosState& PosCartPanel::cart() const { return m_cart->state(); }


void PosCartPanel::setModes(bool wide, bool market) {
    if (m_wide == wide && m_market == market) return;
    m_wide = wide;
    m_market = market;
    rebuild();
}

void PosCartPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (posCartTableMode(m_market, width()) != m_table) rebuild();
}

void PosCartPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) rebuild();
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

void PosCartPanel::rebuild() {
    const AppTheme& theme = widgetTheme(nullptr);
    const PosState& state = cart();
    const bool hasLines = !state.items.isEmpty();
    m_table = hasLines && posCartTableMode(m_market, width());
    // A style sheet set again re-polishes every row: only when it really changes.
    const QString style = QStringLiteral("QWidget#posCartPanel { background: %1; }"
                                         " QLabel#posCartEmptyBadge { background: %2; border-radius: 36px; }")
                              .arg(cssColor(m_wide ? theme.scheme.surface : theme.pageBackground),
                                   cssColor(theme.scheme.surfaceVariant));
    if (styleSheet() != style) setStyleSheet(style);
    const QString voidStyle = cartPanelRemoveStyle(theme);
    if (m_void->styleSheet() != voidStyle) m_void->setStyleSheet(voidStyle);
    auto* badge = findChild<QLabel*>(QStringLiteral("posCartEmptyBadge"));
    badge->setPixmap(materialIconPixmap(iconLigature(QStringLiteral("shopping_cart")), theme.scheme.onSurfaceVariant, 32));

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
    rebuildRows();
}

void PosCartPanel::rebuildRows() {
    QScrollBar* bar = m_scroll->verticalScrollBar();
    const int offset = bar->value();
    for (CartItemRow* row : m_rows) {
        m_list->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    m_rows.clear();
    const PosState& state = cart();
    const int cursor = cursorIndex();
    QPointer<PosCartPanel> self(this);
    for (int i = 0; i < state.items.size(); ++i) {
        const CartItemEntity& line = state.items[i];
        const QString rowId = state.itemRowIds.value(i);
        CartItemRowActions actions;
        const QString itemId = line.itemId();
        const int quantity = line.quantity;
        actions.increase = [this, itemId, quantity] { act(m_cart->updateQuantity(itemId, quantity + 1)); };
        // At quantity 1 the notifier removes the line; the row's minus offers no undo.
        actions.decrease = [this, itemId, quantity] { act(m_cart->updateQuantity(itemId, quantity - 1)); };
        actions.remove = [this, i] { startDetached(removeAt(i)); };
        if (line.isMeasured()) {
            actions.edit = [this, i] {
                if (m_edit) m_edit(i);
            };
        }
        actions.tap = [this, rowId] {
            m_cursor = rowId;
            rebuildRows();
            Q_EMIT interactionEnded();
        };
        CartItemRowFlags flags{.flash = m_flash && *m_flash == rowId, .cursor = i == cursor, .table = m_table};
        auto* row = new CartItemRow(m_container, line, std::move(actions), flags,
                                    m_table ? posPromoLabel(state.promotions, i) : std::nullopt);
        if (i > 0) {
            // Rows are separated by a hairline drawn as the row's top border.
            row->setObjectName(QStringLiteral("cartRow"));
            row->setStyleSheet(row->styleSheet() + QStringLiteral(" QFrame#cartRow { border-top: 1px solid %1; }")
                                                       .arg(cssColor(widgetTheme(nullptr).divider.color)));
        }
        // A row is as tall as it asks: the list scrolls rather than squeezing rows.
        row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        m_list->insertWidget(i, row);
        m_rows << row;
    }
    // The list's new height now, not a few passes later: until the scroll area hears of it, the
    // new rows are squeezed into the old height and a frame shows them over each other.
    m_list->activate();
    QCoreApplication::sendPostedEvents(m_scroll->viewport(), QEvent::LayoutRequest);
    bar->setValue(offset);
}

void PosCartPanel::act(QCoro::Task<void>&& task) {
    startDetached(std::move(task));
    Q_EMIT interactionEnded();
}

void PosCartPanel::moveCursor(int step) {
    const PosState& state = cart();
    if (state.items.isEmpty()) return;
    const int target = std::clamp(cursorIndex() + step, 0, static_cast<int>(state.items.size()) - 1);
    m_cursor = state.itemRowIds.value(target);
    rebuildRows();
    scrollTo(target, static_cast<int>(state.items.size()));
}

void PosCartPanel::revealItem(int index, int count) {
    const PosState& state = cart();
    m_cursor = state.itemRowIds.value(index);
    if (index < 0 || index >= state.itemRowIds.size()) return;
    m_flash = state.itemRowIds.value(index);
    m_flashTimer.start();
    if (index < m_rows.size()) m_rows[index]->setFlash(true);
    for (int i = 0; i < m_rows.size(); ++i) {
        if (i != index) m_rows[i]->setFlash(false);
    }
    scrollTo(index, count);
}

void PosCartPanel::clearFlash() {
    m_flash.reset();
    for (CartItemRow* row : m_rows) row->setFlash(false);
}

void PosCartPanel::scrollTo(int index, int count) {
    QPointer<PosCartPanel> self(this);
    QTimer::singleShot(0, this, [self, index, count] {
        if (!self || !self->m_scroll->isVisible()) return;
        // The rows' new heights first, so the scroll range is that of the list shown.
        QCoreApplication::sendPostedEvents(self->m_scroll->widget(), QEvent::LayoutRequest);
        QCoreApplication::sendPostedEvents(self->m_scroll, QEvent::LayoutRequest);
        QScrollBar* bar = self->m_scroll->verticalScrollBar();
        const int extent = bar->maximum();
        int offset = count > 1 ? static_cast<int>(extent * double(index + 1) / count) : 0;
        offset = std::clamp(offset, 0, std::max(extent, 0));
        self->m_glide->stop();
        self->m_glide->setStartValue(bar->value());
        self->m_glide->setEndValue(offset);
        self->m_glide->start();
    });
}

QCoro::Task<void> PosCartPanel::removeAt(int index) { return runRemoveAt(QPointer<PosCartPanel>(this), index); }

QCoro::Task<void> PosCartPanel::runRemoveAt(QPointer<PosCartPanel> self, int index) {
    if (!self) co_return;
    const PosState& state = self->cart();
    if (index < 0 || index >= state.items.size()) co_return;
    const CartItemEntity line = state.items[index];
    std::shared_ptr<PosNotifier> cart = self->m_cart;
    Q_EMIT self->interactionEnded();
    auto task = cart->removeItemAt(index);
    co_await task;
    if (!self) co_return;
    self->m_removed = Removed{index, line};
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
    act(m_cart->restoreItem(removed.index, removed.line));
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
        auto task = self->m_cart->voidSale();
        co_await task;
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
        if (!line.isMeasured()) act(m_cart->updateQuantity(line.itemId(), line.quantity + 1));
        break;
    case CartKeyAction::decrement:
        if (line.isMeasured()) break;
        if (line.quantity > 1) {
            act(m_cart->updateQuantity(line.itemId(), line.quantity - 1));
        } else {
            startDetached(removeAt(index));
        }
        break;
    case CartKeyAction::editQuantity:
        if (line.isMeasured() && m_edit) m_edit(index);
        break;
    case CartKeyAction::undo:
    case CartKeyAction::swallow:
        break;
    }
    return true;
}

}  // namespace palvenor
