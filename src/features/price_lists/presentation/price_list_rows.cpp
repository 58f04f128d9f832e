/*
 * Shows and edits the prices of one list as a table or, when narrow, as stacked cards. The model
 * holds the rows, the delegate paints them and opens one price field at a time, and the view
 * routes keys and clicks. A typed price passes through rowCommitPrice and the model's setData,
 * which only emits a signal; the screen changes when the owner calls setRows with new rows.
 * Header, painting, hit testing and editor placement share the PriceTableColumns widths, so a
 * change to one width moves them all together.
 */
#include "features/price_lists/presentation/price_list_rows.h"

#include "core/theme/app_theme.h"
#include "core/utils/price_formatter.h"
#include "core/widgets/clp_price_field.h"
#include "core/widgets/shared/widget_theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyle>

namespace palvenor {

using pricing::PriceItemRef;
using PriceRowCols = PriceTableColumns;

// Difference and margin are both worked out on the gross price, whatever terms p is in. Example
// with tax included: p 900, priceCents 100000 and costCents 60000 give g 1000 and c 600, so the
// difference is -10 % and the margin 300 / 900, shown as "Margen 33,3%".
PriceDerived derivePrice(const PriceRowItem& item, qint64 p, bool includeTax) {
    PriceDerived d;
    const qint64 gross = includeTax ? p : grossFromNet(p, item.taxRatePct);
    const qint64 other = includeTax ? splitGrossPrice(p, item.taxRatePct).net : gross;
    d.other = formatCLPFromPesos(other);
    // Cents are cut to whole pesos, so a general price under 100 cents counts as none; the test
    // below also keeps the division from having a zero divisor.
    const qint64 g = item.priceCents / 100;
    if (g > 0) d.diff = pricing::formatDiffPct(double(gross - g) / double(g) * 100.0);
    const qint64 c = item.costCents / 100;
    if (c >= 1 && gross >= 1) d.margin = double(gross - c) / double(gross) * 100.0;
    // A margin of exactly zero counts as below cost too: selling at 600 what costs 600 sets the
    // flag. Without a margin the flag stays false.
    d.belowCost = d.margin && !(*d.margin > 0);
    if (!d.margin) {
        d.marginText = QStringLiteral("Sin costo, sin margen");
    } else if (d.belowCost) {
        d.marginText = QStringLiteral("Bajo el costo");
    } else {
        d.marginText = QStringLiteral("Margen ") +
                       QString::number(*d.margin, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(',')) +
                       QLatin1Char('%');
    }
    return d;
}

// None means "leave the price alone", and the caller then writes nothing. With a current price of
// 1500, typing 1500 gives none and 1600 gives 1600. When there is no current price, any amount in
// range is returned, even one equal to the general price.
std::optional<qint64> rowCommitPrice(const QString& fieldText, std::optional<qint64> current) {
    const qint64 v = ClpPriceField::rawValue(fieldText);
    if (v <= 0 || v > pricing::kMaxListPesos) return std::nullopt;
    if (current && *current == v) return std::nullopt;
    return v;
}

// Both the painted placeholder and the editor's placeholder come from here, so the hint does not
// change when the field opens. Fractions of a peso are dropped before the tax is split off.
qint64 generalPesosInListTerms(const PriceRowItem& item, bool includeTax) {
    const qint64 g = item.priceCents / 100;
    return includeTax ? g : splitGrossPrice(g, item.taxRatePct).net;
}

// --- Header ---

namespace {
// A width of 0 leaves the label free to stretch; the product title uses this to take up what the
// fixed columns leave.
QLabel* priceHeaderTitle(const QString& text, int width, Qt::Alignment align, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setProperty("pvRole", QStringLiteral("sectionLabel"));
    label->setAlignment(align | Qt::AlignVCenter);
    if (width > 0) label->setFixedWidth(width);
    return label;
}
}  // namespace

PriceListTableHeader::PriceListTableHeader(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("priceListTableHeader"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(PriceRowCols::kPadding, 8, PriceRowCols::kPadding, 8);
    row->setSpacing(PriceRowCols::kGap);
    m_box = new QCheckBox(this);
    m_box->setObjectName(QStringLiteral("priceSelectAll"));
    m_box->setAccessibleName(QStringLiteral("Seleccionar todo"));
    m_box->setFixedWidth(PriceRowCols::kCheck);
    row->addWidget(m_box);
    // This is 8 - 12 = -4, which counts against the layout's gap of 12 and leaves 8 between box
    // and title, the distance priceRowTextLeft uses in the rows.
    row->addSpacing(8 - PriceRowCols::kGap);
    m_titles << priceHeaderTitle(QStringLiteral("PRODUCTO"), 0, Qt::AlignLeft, this);
    row->addWidget(m_titles.last(), 1);
    m_titles << priceHeaderTitle(QStringLiteral("GENERAL"), PriceRowCols::kGeneral, Qt::AlignRight, this);
    row->addWidget(m_titles.last());
    m_price = priceHeaderTitle(QString(), PriceRowCols::kField, Qt::AlignRight, this);
    m_titles << m_price;
    row->addWidget(m_price);
    m_other = priceHeaderTitle(QString(), PriceRowCols::kOther, Qt::AlignRight, this);
    m_titles << m_other;
    row->addWidget(m_other);
    m_titles << priceHeaderTitle(QStringLiteral("DIF."), PriceRowCols::kDiff, Qt::AlignRight, this);
    row->addWidget(m_titles.last());
    m_titles << priceHeaderTitle(QStringLiteral("MARGEN"), PriceRowCols::kMargin, Qt::AlignLeft, this);
    row->addWidget(m_titles.last());
    // The clicked signal comes from the user only, so the setChecked call in setState does not run
    // the action.
    connect(m_box, &QCheckBox::clicked, this, [this](bool on) {
        // A copy runs: the action redraws the table, which hands this header a new one.
        const std::function<void(bool)> action = m_action;
        if (action) action(on);
    });
    // Needs every widget above to exist. It fills the two titles created blank and leaves the box
    // disabled until an action is supplied.
    setState(false, {}, true);
}

// The price column and the one after it swap meaning with the tax terms: the first is what the
// user types, the second the converted figure.
void PriceListTableHeader::setState(bool allSelected, std::function<void(bool)> selectAll, bool includeTax) {
    m_action = std::move(selectAll);
    m_box->setChecked(allSelected);
    m_box->setEnabled(static_cast<bool>(m_action));
    m_price->setText(includeTax ? QStringLiteral("PRECIO CON IVA") : QStringLiteral("PRECIO NETO"));
    m_other->setText(includeTax ? QStringLiteral("NETO") : QStringLiteral("CON IVA"));
}

// Reads the labels themselves, from left to right, so the result follows the last setState.
QStringList PriceListTableHeader::titles() const {
    QStringList out;
    for (const QLabel* l : m_titles) out << l->text();
    return out;
}

// --- Model ---

PriceListRowModel::PriceListRowModel(QObject* parent) : QAbstractListModel(parent) {}

// Whole items are compared, not just their refs, so a changed name or general price also resets
// the model. A change of tax terms resets it as well, because an open editor's label and
// placeholder were built for the old terms.
void PriceListRowModel::setRows(QList<PriceRowView> rows, bool includeTax) {
    bool sameItems = rows.size() == m_rows.size() && includeTax == m_includeTax;
    // The size test above runs first and keeps m_rows[i] in range; the loop ends at the first
    // difference.
    for (int i = 0; sameItems && i < rows.size(); ++i) sameItems = rows[i].item == m_rows[i].item;
    if (sameItems) {
        m_rows = std::move(rows);
        // An empty list has no first or last index to announce, so nothing is emitted for it.
        if (!m_rows.isEmpty()) Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1));
        return;
    }
    beginResetModel();
    m_rows = std::move(rows);
    m_includeTax = includeTax;
    endResetModel();
}

// Linear search that returns the first match, or -1 when the item is not among the rows.
int PriceListRowModel::indexOf(const PriceItemRef& ref) const {
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].item.ref == ref) return i;
    }
    return -1;
}

// A flat list: a valid parent is a row, and rows have no children.
int PriceListRowModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

// Serves the name and the editor's starting text. The delegate reads rows() directly for
// everything else it paints.
QVariant PriceListRowModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size()) return {};
    const PriceRowView& r = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return r.item.name;
    case Qt::EditRole:
        return ClpPriceField::display(r.current.value_or(0));
    default:
        return {};
    }
}

// Stores nothing: true means the request was passed on as a signal. The new price or tick appears
// only once the owner sends rows back through setRows. Other roles are refused.
bool PriceListRowModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.row() >= m_rows.size()) return false;
    // A copy, not a reference: a slot may call setRows during the emit, which replaces m_rows
    // while the signal's arguments still refer to this row's item.
    const PriceRowView r = m_rows[index.row()];
    if (role == CommitRole) {
        Q_EMIT priceCommitted(r.item, value.toLongLong());
        return true;
    }
    if (role == SelectRole) {
        Q_EMIT selectionToggled(r.item.ref, value.toBool());
        return true;
    }
    return false;
}

// The editable flag is what lets the view's edit() open a field on the row.
Qt::ItemFlags PriceListRowModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

// --- Delegate ---

namespace {

constexpr int kPriceRowFieldHeight = 60;  // the label line, 4, the box
// With the gap of 4 this leaves 60 - 16 - 4 = 40 pixels for the box that paint draws.
constexpr int kPriceRowFieldLabel = 16;

// Text starts 12 + 24 + 8 = 44 pixels from the row's left edge, in both layouts.
int priceRowTextLeft(const QRect& row) { return row.left() + PriceRowCols::kPadding + PriceRowCols::kCheck + 8; }

struct PriceRowCellRects {
    QRect general, other, diff, margin;
};

// Lays the columns out from the right edge inwards, so the product text absorbs any change of
// width. For a row from x 0 to 799, margin covers 638 to 787, diff 562 to 625, other 454 to 549
// and general 192 to 279.
PriceRowCellRects priceRowCells(const QRect& row) {
    PriceRowCellRects c;
    int right = row.right() - PriceRowCols::kPadding;
    auto take = [&right, &row](int width) {
        // QRect's right edge is inclusive, hence the + 1: a width of 150 ending at 787 starts at
        // 638.
        QRect r(right - width + 1, row.top(), width, row.height());
        right -= width + PriceRowCols::kGap;
        return r;
    };
    c.margin = take(PriceRowCols::kMargin);
    c.diff = take(PriceRowCols::kDiff);
    c.other = take(PriceRowCols::kOther);
    // The result is dropped; the call only moves past the price field, whose place fieldRect works
    // out. The order of these calls is the column order from right to left.
    take(PriceRowCols::kField);
    c.general = take(PriceRowCols::kGeneral);
    return c;
}

QString priceRowFieldLabel(const PriceRowItem& item, bool includeTax) {
    return (includeTax ? QStringLiteral("Con IVA") : QStringLiteral("Neto")) + item.unitSuffix;
}

// Cuts text that is too wide with an ellipsis. The font and pen it sets stay on the painter, so
// later drawing has to set its own.
void priceRowText(QPainter* p, const QRect& r, const QString& text, const QFont& font, const QColor& color,
              Qt::Alignment align) {
    p->setFont(font);
    p->setPen(color);
    p->drawText(r, int(align | Qt::AlignVCenter), QFontMetrics(font).elidedText(text, Qt::ElideRight, r.width()));
}

}  // namespace

PriceListRowDelegate::PriceListRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// The narrow height has to hold the name lines, the field from 50 to 109 and two note lines that
// end at 148, all counted from the row's top.
int PriceListRowDelegate::rowHeight(bool wide) { return wide ? 76 : 164; }

// Also the base of the click area, so moving it moves both the drawing and the hit test. In a wide
// row of 76 the box starts (76 - 24) / 2 = 26 pixels down.
QRect PriceListRowDelegate::checkRect(const QRect& row, bool wide) {
    const int top = wide ? row.top() + (row.height() - PriceRowCols::kCheck) / 2 : row.top() + 10;
    return {row.left() + PriceRowCols::kPadding, top, PriceRowCols::kCheck, PriceRowCols::kCheck};
}

// Used for painting, for clicks and for placing the editor, so the opened field covers the painted
// one. The wide branch must match the slot skipped in priceRowCells: for a row from 0 to 799 both
// give 292 to 441.
QRect PriceListRowDelegate::fieldRect(const QRect& row, bool wide) {
    if (wide) {
        const int right = row.right() - PriceRowCols::kPadding - PriceRowCols::kMargin - PriceRowCols::kGap - PriceRowCols::kDiff - PriceRowCols::kGap -
                          PriceRowCols::kOther - PriceRowCols::kGap;
        return {right - PriceRowCols::kField + 1, row.top() + (row.height() - kPriceRowFieldHeight) / 2, PriceRowCols::kField, kPriceRowFieldHeight};
    }
    const int left = priceRowTextLeft(row);
    return {left, row.top() + 50, row.right() - PriceRowCols::kPadding - left + 1, kPriceRowFieldHeight};
}

// Depends on the layout and not on the row's content, which the view's uniform item sizes rely on.
QSize PriceListRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), rowHeight(m_wide)};
}

// Paints the closed look of a row straight from the model's rows; another kind of model, or a row
// past the end, paints nothing.
void PriceListRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = qobject_cast<const PriceListRowModel*>(index.model());
    if (!model || index.row() >= model->rows().size()) return;
    const PriceRowView& r = model->rows()[index.row()];
    const bool includeTax = model->includeTax();
    const AppTheme& theme = widgetTheme(qobject_cast<QWidget*>(parent()));
    const ColorScheme& s = theme.scheme;
    const QRect row = option.rect;
    // The view uses one painter for many rows, so pen, brush, font and render hints are put back
    // at the end.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (option.state & QStyle::State_HasFocus) p->fillRect(row, theme.focusOverlay);
    else if (option.state & QStyle::State_MouseOver) p->fillRect(row, theme.hoverOverlay);

    // Tick box.
    const QRect box = checkRect(row, m_wide).adjusted(3, 3, -3, -3);
    p->setPen(QPen(r.selected ? s.primary : s.onSurfaceVariant, 2));
    p->setBrush(r.selected ? s.primary : Qt::transparent);
    p->drawRoundedRect(box, 3, 3);
    if (r.selected) {
        p->setPen(QPen(s.onPrimary, 2));
        p->drawPolyline(QPolygonF({QPointF(box.left() + 4, box.center().y() + 0.5),
                                   QPointF(box.left() + 7.5, box.bottom() - 4),
                                   QPointF(box.right() - 3.5, box.top() + 4.5)}));
    }

    const qint64 g = r.item.priceCents / 100;
    const QFont nameFont = AppTextStyles::productName().font();
    const QFont subFont = AppTextStyles::productSub().font();
    const QFont numFont = AppTextStyles::productSub().tabular().withSize(13).font();
    const QRect field = fieldRect(row, m_wide);
    const int left = priceRowTextLeft(row);
    // In the wide layout the text stops one gap before the general price column; for a row from 0
    // to 799 that is 192 - 12 = 180.
    const int textRight = m_wide ? priceRowCells(row).general.left() - PriceRowCols::kGap : row.right() - PriceRowCols::kPadding;
    // The narrow layout has no general price column, so that price joins the subtitle.
    const QString subtitle = m_wide ? r.item.subtitle
                                    : r.item.subtitle + QStringLiteral(" · General ") + formatCLPFromPesos(g) + r.item.unitSuffix;
    // Name and subtitle take 20 + 18 pixels. In a wide row of 76 they run from 18 to 56; in a
    // narrow one they end at 46, just above the field at 50.
    const int nameTop = m_wide ? row.top() + row.height() / 2 - 20 : row.top() + 8;
    priceRowText(p, QRect(left, nameTop, textRight - left, 20), r.item.name, nameFont, s.onSurface, Qt::AlignLeft);
    {
        // Subtitle, then " · sin guardar" in the primary colour.
        QRect sub(left, nameTop + 20, textRight - left, 18);
        const QString tail = r.changed ? QStringLiteral(" · sin guardar") : QString();
        const QFontMetrics fm(subFont);
        const int tailWidth = fm.horizontalAdvance(tail);
        // The tail's width is set aside first, so a long subtitle is shortened and the unsaved
        // mark keeps its room. The lower bound of 0 covers a row narrower than the tail.
        const QString head = fm.elidedText(subtitle, Qt::ElideRight, std::max(0, sub.width() - tailWidth));
        p->setFont(subFont);
        p->setPen(s.onSurfaceVariant);
        p->drawText(sub, int(Qt::AlignLeft | Qt::AlignVCenter), head);
        if (!tail.isEmpty()) {
            p->setPen(s.primary);
            p->drawText(sub.adjusted(fm.horizontalAdvance(head), 0, 0, 0), int(Qt::AlignLeft | Qt::AlignVCenter), tail);
        }
    }

    // The price field as it looks closed.
    priceRowText(p, QRect(field.left(), field.top(), field.width(), kPriceRowFieldLabel), priceRowFieldLabel(r.item, includeTax),
             appFont(12, 500), s.onSurfaceVariant, Qt::AlignLeft);
    // The half pixel inset centres the one-pixel-style outline on pixels, which keeps it sharp
    // under antialiasing.
    const QRectF boxRect = QRectF(field.adjusted(0, kPriceRowFieldLabel + 4, 0, 0)).adjusted(0.5, 0.5, -0.5, -0.5);
    p->setPen(QPen(theme.input.border, theme.input.borderWidth));
    p->setBrush(theme.input.fill);
    p->drawRoundedRect(boxRect, 8, 8);
    const QRect inner = boxRect.toRect().adjusted(10, 0, -10, 0);
    priceRowText(p, inner, QStringLiteral("$"), appFont(14, 500), s.onSurfaceVariant, Qt::AlignLeft);
    const bool hasPrice = r.current.has_value();
    const qint64 placeholder = generalPesosInListTerms(r.item, includeTax);
    // The 14 pixel inset leaves room for the "$". Without a price of its own the row shows the
    // general price, lighter and dimmer, and leaves the field blank when that is under one peso.
    priceRowText(p, inner.adjusted(14, 0, 0, 0),
             hasPrice ? ClpPriceField::display(*r.current) : (placeholder >= 1 ? ClpPriceField::display(placeholder) : QString()),
             appFont(14, hasPrice ? 600 : 400), hasPrice ? s.onSurface : s.onSurfaceVariant, Qt::AlignRight);

    // Figures are derived from a real list price only, not from the placeholder. The default value
    // has belowCost false, so such rows do not take the error colour.
    const PriceDerived d = hasPrice ? derivePrice(r.item, *r.current, includeTax) : PriceDerived{};
    if (m_wide) {
        const PriceRowCellRects c = priceRowCells(row);
        priceRowText(p, c.general, formatCLPFromPesos(g) + r.item.unitSuffix, numFont, s.onSurface, Qt::AlignRight);
        priceRowText(p, c.other, hasPrice ? d.other : QStringLiteral("—"), numFont, s.onSurfaceVariant, Qt::AlignRight);
        priceRowText(p, c.diff, hasPrice && !d.diff.isEmpty() ? d.diff : QStringLiteral("—"), numFont, s.onSurfaceVariant,
                 Qt::AlignRight);
        QFont marginFont = numFont;
        if (d.belowCost) marginFont.setWeight(QFont::DemiBold);
        priceRowText(p, c.margin, hasPrice ? d.marginText : QStringLiteral("Cobra el general"), marginFont,
                 d.belowCost ? s.error : s.onSurfaceVariant, Qt::AlignLeft);
    } else {
        const QFont noteFont = AppTextStyles::productSub().tabular().font();
        // The first note starts 6 pixels under the field, at 115 from the row's top, and the
        // second 18 lower, at 133.
        const QRect n1(left, field.bottom() + 6, row.right() - PriceRowCols::kPadding - left, 16);
        const QRect n2 = n1.translated(0, 18);
        if (!hasPrice) {
            priceRowText(p, n1, QStringLiteral("Cobra el precio general"), noteFont, s.onSurfaceVariant, Qt::AlignLeft);
        } else {
            QString first = (includeTax ? QStringLiteral("Neto") : QStringLiteral("Con IVA")) + QLatin1Char(' ') + d.other;
            if (!d.diff.isEmpty()) first += QStringLiteral(" · ") + d.diff + QStringLiteral(" vs general");
            priceRowText(p, n1, first, noteFont, s.onSurfaceVariant, Qt::AlignLeft);
            const QString second = d.marginText + (r.changed ? QStringLiteral(" · sin guardar") : QString());
            // Below cost outranks unsaved when the colour is chosen; the text still carries both.
            priceRowText(p, n2, second, noteFont, d.belowCost ? s.error : (r.changed ? s.primary : s.onSurfaceVariant),
                     Qt::AlignLeft);
        }
    }
    p->setPen(QPen(theme.divider.color, 1));
    // The half pixel puts the line on the centre of the row's last pixel line, inside the row's
    // own rectangle.
    p->drawLine(QPointF(row.left(), row.bottom() + 0.5), QPointF(row.right(), row.bottom() + 0.5));
    p->restore();
}

// Returns a field owned by the given parent, or null when the index does not fit the model. Label
// and placeholder come from the same helpers paint uses, so opening the field keeps its wording.
QWidget* PriceListRowDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                            const QModelIndex& index) const {
    const auto* model = qobject_cast<const PriceListRowModel*>(index.model());
    if (!model || index.row() >= model->rows().size()) return nullptr;
    const PriceRowView& r = model->rows()[index.row()];
    ClpPriceFieldOptions options;
    options.label = priceRowFieldLabel(r.item, model->includeTax());
    options.dense = true;
    options.textAlign = Qt::AlignRight;
    // No practical cap; amounts whose cents would not fit are refused when committed.
    options.maxDigits = 17;
    const qint64 placeholder = generalPesosInListTerms(r.item, model->includeTax());
    if (placeholder >= 1) options.placeholderPesos = placeholder;
    auto* field = new ClpPriceField(options, parent);
    field->setObjectName(QStringLiteral("priceRowField"));
    // The closed field is still painted underneath; a filled background keeps it from showing
    // through.
    field->setAutoFillBackground(true);
    // Focus given to the editor goes on to its line edit, where typing has to land.
    field->setFocusProxy(field->lineEdit());
    // Leaving the field commits it (the line edit, not the field, gets the focus events).
    QPointer<ClpPriceField> guard(field);
    // This method is const, but the signals emitted below belong to a non-const delegate.
    auto* self = const_cast<PriceListRowDelegate*>(this);
    connect(field->lineEdit(), &QLineEdit::editingFinished, self, [self, guard] {
        if (!guard || guard->property("priceRowDone").toBool()) return;
        // Set before the signals, because closing the field takes its focus away and can raise
        // editingFinished again. commitOpenEditor sets the same mark, so a field is committed once
        // whichever path comes first.
        guard->setProperty("priceRowDone", true);
        Q_EMIT self->commitData(guard);
        Q_EMIT self->closeEditor(guard, QAbstractItemDelegate::NoHint);
    });
    return field;
}

// The view calls this again when dataChanged covers the open row. Only the first call loads the
// text, which is why setRows can refresh figures in place while someone types.
void PriceListRowDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* field = qobject_cast<ClpPriceField*>(editor);
    if (!field || field->property("priceRowLoaded").toBool()) return;  // typing is never overwritten
    field->setProperty("priceRowLoaded", true);
    field->setText(index.data(Qt::EditRole).toString());
}

void PriceListRowDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    auto* field = qobject_cast<ClpPriceField*>(editor);
    const auto* rows = qobject_cast<const PriceListRowModel*>(model);
    if (!field || !rows || index.row() >= rows->rows().size()) return;
    // None covers an amount out of range or unchanged. Nothing is sent then, and the closed row
    // goes on showing its current price.
    if (const auto v = rowCommitPrice(field->text(), rows->rows()[index.row()].current)) {
        model->setData(index, *v, PriceListRowModel::CommitRole);
    }
}

void PriceListRowDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                const QModelIndex&) const {
    editor->setGeometry(fieldRect(option.rect, m_wide));
}

bool PriceListRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) {
    // Ticks and fields react to the release of the button; the other events keep the default
    // handling.
    if (event->type() != QEvent::MouseButtonRelease) return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const auto* rows = qobject_cast<const PriceListRowModel*>(model);
    if (!rows || index.row() >= rows->rows().size()) return false;
    const QPoint at = mouse->position().toPoint();
    // The click area is 6 pixels larger on each side, 36 by 36, and still ends before the field,
    // which starts further right or lower down.
    if (checkRect(option.rect, m_wide).adjusted(-6, -6, 6, 6).contains(at)) {
        model->setData(index, !rows->rows()[index.row()].selected, PriceListRowModel::SelectRole);
        return true;
    }
    if (fieldRect(option.rect, m_wide).contains(at)) {
        // The view is the delegate's parent, set in the PriceListRowsView constructor. Clicks are
        // not among its edit triggers, so this call is how a click opens a field, and only on the
        // field itself.
        if (auto* view = qobject_cast<QAbstractItemView*>(parent())) view->edit(index);
        return true;
    }
    return false;
}

// --- View ---

PriceListRowsView::PriceListRowsView(QWidget* parent) : QListView(parent), m_delegate(new PriceListRowDelegate(this)) {
    setObjectName(QStringLiteral("priceListRows"));
    setItemDelegate(m_delegate);
    setUniformItemSizes(true);
    // Ticked rows live in the model's rows, not in Qt's selection; the view still has a current
    // row for the keyboard.
    setSelectionMode(QAbstractItemView::NoSelection);
    // Any key may open a field as far as the view is concerned; keyPressEvent narrows that down
    // before the view sees the key.
    setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
}

// An open field is committed before the switch, while its row still has the old layout. The new
// layout pass is needed because row height changes between 76 and 164.
void PriceListRowsView::setWide(bool wide) {
    if (m_delegate->wide() == wide) return;
    commitOpenEditor();
    m_delegate->setWide(wide);
    scheduleDelayedItemsLayout();
}

// Looks at the current row only, so it depends on the edited row being the current one.
QWidget* PriceListRowsView::openEditor() const {
    if (state() != QAbstractItemView::EditingState) return nullptr;
    return indexWidget(currentIndex());
}

// Returns null for a missing model, a row out of range or a field that did not open. The row is
// made current before edit(), since openEditor finds the field through the current index.
QWidget* PriceListRowsView::editRow(int row) {
    const QModelIndex index = model() ? model()->index(row, 0) : QModelIndex();
    if (!index.isValid()) return nullptr;
    setCurrentIndex(index);
    scrollTo(index);
    edit(index);
    return openEditor();
}

void PriceListRowsView::commitOpenEditor() {
    QWidget* editor = openEditor();
    if (!editor || editor->property("priceRowDone").toBool()) return;
    // Marked first: closing the editor can raise editingFinished, whose handler would otherwise
    // commit a second time. The commit comes before the close, while the typed text is still
    // there.
    editor->setProperty("priceRowDone", true);
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void PriceListRowsView::keyPressEvent(QKeyEvent* event) {
    const QModelIndex index = currentIndex();
    if (index.isValid() && state() != QAbstractItemView::EditingState) {
        // Has to come before the test for printable characters below, which would otherwise pass
        // Space on as a non-digit.
        if (event->key() == Qt::Key_Space) {
            const auto* rows = qobject_cast<const PriceListRowModel*>(model());
            if (rows && index.row() < rows->rows().size()) {
                model()->setData(index, !rows->rows()[index.row()].selected, PriceListRowModel::SelectRole);
            }
            return;
        }
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            edit(index);
            return;
        }
        // Only digits open the field: letters stay the view's own (and the search's).
        if (!event->text().isEmpty() && event->text().at(0).isPrint() && !event->text().at(0).isDigit()) {
            // Ignoring the event lets it travel on to the parent widget. Digits, and keys without
            // printable text such as the arrows, fall through to the list view.
            event->ignore();
            return;
        }
    }
    QListView::keyPressEvent(event);
}

}  // namespace palvenor
