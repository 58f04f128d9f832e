/*
 * Shows the rows of a pack as tiles and turns clicks and typed quantities into proposed row lists.
 * The edits copy m_rows, change the copy and emit it through rowsChanged; the section changes its
 * own rows only when setRows hands a list back, after which rebuild matches the tiles to it. Tiles
 * are keyed by product id, so a product may stand in one row only. New products come from a picker
 * coroutine that guards against the section being destroyed while the picker is open.
 */
#include "features/catalog/presentation/pack_components_section.h"

#include "core/async/tasks.h"
#include "core/theme/material_icons.h"
#include "core/utils/price_formatter.h"
#include "core/utils/weigh_units.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/catalog/presentation/product_picker_field.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace palvenor {

// Works in thousandths of the unit: 99950 cents at quantity 1 gives 99950 x 1000 = 99950000, which
// over 100000 is 999 with remainder 50000, rounded up to 1000 pesos.
qint64 packAmountPesos(qint64 cents, double quantity) {
    // A quantity that has no value in thousandths counts as zero, so the amount becomes 0.
    const qint64 milli = milliFromDouble(quantity).value_or(0);
    // cents x thousandths / (100 x 1000), halves away from zero, in 128 bits.
    const __int128 num = static_cast<__int128>(cents) * milli;
    const __int128 den = 100000;
    // Integer division cuts towards zero and the remainder takes the sign of num, which is why the
    // rounding below compares its absolute value.
    __int128 q = num / den;
    const __int128 r = num % den;
    // The step goes away from zero on both sides: -150 cents at quantity 1 gives q = -1 and r =
    // -50000, so the result is -2.
    if (2 * (r < 0 ? -r : r) >= den) q += (num < 0 ? -1 : 1);
    return static_cast<qint64>(q);
}

qint64 PackRow::subtotalPesos() const { return packAmountPesos(product.unitPriceCents, quantity); }

// A cost under one cent counts as not declared and gives no value instead of zero, so a caller can
// tell an unknown cost from a computed one.
std::optional<qint64> PackRow::costPesos() const {
    if (product.costCents < 1) return std::nullopt;
    return packAmountPesos(product.costCents, quantity);
}

// Only words the refusal and compares nothing: packExempt describes the pack, and the product is
// taken to be the opposite. Call it once the two are known to differ, as addPicked does.
QString packExemptionRefusal(bool packExempt, const QString& productName) {
    if (packExempt) {
        return QStringLiteral("Este pack es de productos exentos de IVA: no puede incluir \"") + productName +
               QStringLiteral("\", que es afecto.");
    }
    return QStringLiteral("Este pack es de productos afectos de IVA: no puede incluir \"") + productName +
           QStringLiteral("\", que es exento.");
}

namespace {

// Written as the field reads it back: the comma before the decimals.
QString packQuantityText(double q) { return displayQty(q); }

}  // namespace

PackComponentsSection::PackComponentsSection(Container& container, QString orgId, std::optional<QString> packId,
                                             QWidget* parent)
    : QWidget(parent), m_container(container), m_orgId(std::move(orgId)), m_packId(std::move(packId)) {
    setObjectName(QStringLiteral("packComponentsSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("Contenido del pack"), this);
    title->setFont(appFont(15, 600));
    column->addWidget(title);
    auto* note = new QLabel(QStringLiteral("Al vender el pack se descuenta el stock de estos productos."), this);
    note->setProperty("pvRole", QStringLiteral("muted"));
    note->setWordWrap(true);
    column->addWidget(note);
    // This inner layout holds nothing but tiles, so a row's index in m_rows is also its position
    // here; rebuild relies on that.
    m_list = new QVBoxLayout;
    m_list->setSpacing(6);
    column->addLayout(m_list);
    m_empty = new QLabel(QStringLiteral("Todavía no agregas productos."), this);
    m_empty->setProperty("pvRole", QStringLiteral("muted"));
    column->addWidget(m_empty);
    m_add = new QPushButton(QStringLiteral("Agregar producto"), this);
    m_add->setObjectName(QStringLiteral("packAddProduct"));
    m_add->setProperty("variant", QStringLiteral("outlined"));
    m_add->setIcon(materialIcon(QStringLiteral("add"), widgetTheme(this).scheme.primary, 18));
    connect(m_add, &QPushButton::clicked, this, [this] { startDetached(pickAndAdd()); });
    column->addWidget(m_add, 0, Qt::AlignLeft);
    m_error = new QLabel(QStringLiteral("Un pack debe tener al menos un producto"), this);
    m_error->setProperty("pvRole", QStringLiteral("error"));
    column->addWidget(m_error);
    // Sets the visibility of the empty and error lines for a section that has no rows yet.
    rebuild();
}

// Emits nothing, so the owner can call it from its rowsChanged handler without starting a loop.
void PackComponentsSection::setRows(const QList<PackRow>& rows) {
    m_rows = rows;
    rebuild();
}

void PackComponentsSection::setSectionEnabled(bool enabled) {
    m_enabled = enabled;
    // Tiles are made anew so their buttons follow the flag.
    for (QWidget* tile : std::as_const(m_tiles)) dropTile(tile);
    // The dropped tiles must leave the map before rebuild, which would otherwise take the
    // weighable ones back and lay out widgets that are waiting to be deleted.
    m_tiles.clear();
    rebuild();
}

// The flag alone shows nothing: rebuild displays the error only while the list is also empty.
void PackComponentsSection::setShowError(bool show) {
    m_showError = show;
    rebuild();
}

// Builds a tile with a text field for weighable products, or minus and plus buttons for counted
// ones. Its handlers report changes through setQuantityAt and removeAt and leave the tile's own
// display alone.
QWidget* PackComponentsSection::makeTile(const PackRow& row) {
    const AppTheme& theme = widgetTheme(this);
    auto* tile = new QFrame(this);
    tile->setObjectName(QStringLiteral("packRow"));
    tile->setProperty("pvRole", QStringLiteral("card"));
    tile->setProperty("productId", row.product.id);
    auto* line = new QHBoxLayout(tile);
    line->setContentsMargins(12, 8, 8, 8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new QLabel(row.product.name, tile);
    name->setFont(appFont(14, 600));
    name->setMinimumWidth(60);
    texts->addWidget(name);
    const QString per = row.product.isWeighable() ? QStringLiteral(" por ") + row.product.priceUnit
                                                  : QStringLiteral(" c/u");
    auto* sub = new QLabel(row.product.sku + QStringLiteral("  ·  ") + formatCLP(row.product.unitPriceCents) + per, tile);
    sub->setProperty("pvRole", QStringLiteral("muted"));
    texts->addWidget(sub);
    line->addLayout(texts, 1);
    // The handlers keep the id and not the index, because a weighable tile survives rebuilds while
    // rows before it come and go.
    const QString id = row.product.id;
    auto indexOf = [this, id] {
        for (int i = 0; i < m_rows.size(); ++i) {
            if (m_rows[i].product.id == id) return i;
        }
        // The row may be gone by the time a handler runs; setQuantityAt and removeAt ignore -1.
        return -1;
    };
    if (row.product.isWeighable()) {
        auto* field = new QLineEdit(packQuantityText(row.quantity), tile);
        field->setObjectName(QStringLiteral("packQuantityField"));
        field->setAlignment(Qt::AlignRight);
        field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        field->setFixedWidth(90);
        field->setEnabled(m_enabled);
        line->addWidget(field);
        auto* unit = new QLabel(row.product.priceUnit, tile);
        line->addWidget(unit);
        // textEdited fires for the user's typing and not for text set by code, so filling the
        // field reports no change.
        connect(field, &QLineEdit::textEdited, this, [this, indexOf](const QString& text) {
            // A typed quantity: the comma is the decimal mark and a point groups thousands.
            const TypedQty typed = readTypedQty(text);
            // Unreadable or zero input reports nothing, so the row keeps its last accepted
            // quantity while typing goes on. A value of 1500 thousandths is reported as 1.5.
            if (typed.ok() && typed.milli > 0) setQuantityAt(indexOf(), milliToDouble(typed.milli));
        });
    } else {
        auto* minus = new QToolButton(tile);
        minus->setObjectName(QStringLiteral("packMinus"));
        minus->setToolTip(QStringLiteral("Menos"));
        minus->setIcon(materialIcon(QStringLiteral("remove"), theme.scheme.onSurfaceVariant, 18));
        // The count stops at 1 here; taking the product out is left to the remove button.
        minus->setEnabled(m_enabled && row.quantity > 1);
        auto* qty = new QLabel(QString::number(qint64(row.quantity)), tile);
        qty->setObjectName(QStringLiteral("packQuantity"));
        qty->setMinimumWidth(28);
        qty->setAlignment(Qt::AlignCenter);
        auto* plus = new QToolButton(tile);
        plus->setObjectName(QStringLiteral("packPlus"));
        plus->setToolTip(QStringLiteral("Más"));
        plus->setIcon(materialIcon(QStringLiteral("add"), theme.scheme.onSurfaceVariant, 18));
        plus->setEnabled(m_enabled);
        connect(minus, &QToolButton::clicked, this, [this, indexOf] {
            const int i = indexOf();
            // The quantity is read at click time, so the step starts from the current row and not
            // from the number drawn on the tile.
            if (i >= 0 && m_rows[i].quantity > 1) setQuantityAt(i, m_rows[i].quantity - 1);
        });
        connect(plus, &QToolButton::clicked, this, [this, indexOf] {
            const int i = indexOf();
            if (i >= 0) setQuantityAt(i, m_rows[i].quantity + 1);
        });
        line->addWidget(minus);
        line->addWidget(qty);
        line->addWidget(plus);
    }
    auto* remove = new QToolButton(tile);
    remove->setObjectName(QStringLiteral("packRemove"));
    remove->setToolTip(QStringLiteral("Quitar"));
    remove->setIcon(materialIcon(QStringLiteral("close"), theme.scheme.onSurfaceVariant, 18));
    remove->setEnabled(m_enabled);
    connect(remove, &QToolButton::clicked, this, [this, indexOf] { removeAt(indexOf()); });
    line->addWidget(remove);
    return tile;
}

// Leaves m_tiles alone: the caller must take the tile out of the map or replace the map.
void PackComponentsSection::dropTile(QWidget* tile) {
    // Out of the layout and out of sight now; deleted once its own click handler has returned.
    m_list->removeWidget(tile);
    tile->hide();
    tile->deleteLater();
}

// Reuses weighable tiles, so the text and cursor of a field being typed in survive the round trip
// through the owner, and makes counted tiles anew.
void PackComponentsSection::rebuild() {
    QHash<QString, QWidget*> kept;
    for (int i = 0; i < m_rows.size(); ++i) {
        const PackRow& row = m_rows[i];
        // Taking each used tile out of the old map leaves there just the tiles whose rows are
        // gone.
        QWidget* tile = m_tiles.take(row.product.id);
        if (tile && !row.product.isWeighable()) {
            // Whole-unit rows show the new count and the minus state.
            dropTile(tile);
            tile = nullptr;
        }
        if (!tile) tile = makeTile(row);
        // Moves a kept tile to its row's place; for a new tile the removal does nothing. With
        // weighable rows A, B, C becoming A, C, the layout goes A, B, C to A, C, B, and B is then
        // dropped below.
        m_list->removeWidget(tile);
        m_list->insertWidget(i, tile);
        kept.insert(row.product.id, tile);
    }
    for (QWidget* gone : std::as_const(m_tiles)) dropTile(gone);
    m_tiles = kept;
    m_empty->setVisible(m_rows.isEmpty());
    m_error->setVisible(m_showError && m_rows.isEmpty());
    m_add->setEnabled(m_enabled);
}

void PackComponentsSection::addPicked(const ProductEntity& product) {
    // The first row decides the pack's exemption. The empty check is needed because exempt() is
    // false without rows, which would refuse an exempt product as the first one.
    if (!m_rows.isEmpty() && product.isTaxExempt != exempt()) {
        Q_EMIT refused(packExemptionRefusal(exempt(), product.name));
        return;
    }
    QList<PackRow> next = m_rows;
    next.append({product, 1});
    Q_EMIT rowsChanged(next);
}

void PackComponentsSection::removeAt(int index) {
    if (index < 0 || index >= m_rows.size()) return;
    QList<PackRow> next = m_rows;
    next.removeAt(index);
    Q_EMIT rowsChanged(next);
}

void PackComponentsSection::setQuantityAt(int index, double quantity) {
    // Written as a negated comparison so that NaN is refused along with zero and negative
    // quantities.
    if (index < 0 || index >= m_rows.size() || !(quantity > 0)) return;
    QList<PackRow> next = m_rows;
    next[index].quantity = quantity;
    Q_EMIT rowsChanged(next);
}

// Gathers the arguments while the section surely exists, then hands them to a static coroutine
// that holds copies and a guarded pointer.
QCoro::Task<void> PackComponentsSection::pickAndAdd() {
    QSet<QString> exclude;
    for (const PackRow& r : m_rows) exclude.insert(r.product.id);
    // Keeps the pack itself out of the picker, so it cannot be chosen as its own component.
    if (m_packId) exclude.insert(*m_packId);
    return runPicker(QPointer<PackComponentsSection>(this), &m_container, m_orgId, exclude);
}

QCoro::Task<void> PackComponentsSection::runPicker(QPointer<PackComponentsSection> self, Container* container,
                                                   QString orgId, QSet<QString> exclude) {
    // A second click while a picker is open ends here, so one section has one picker at a time.
    if (!self || self->m_picking) co_return;
    self->m_picking = true;
    auto picking = openProductPicker(self, *container, orgId, exclude, true);
    const std::optional<ProductEntity> picked = co_await picking;
    // The section can be destroyed while the picker is open; no member may be touched before this
    // check.
    if (!self) co_return;
    self->m_picking = false;
    // A product picked after the section was hidden is dropped, and a cancelled picker changes
    // nothing.
    if (picked && self->isVisible()) self->addPicked(*picked);
}

}  // namespace palvenor
