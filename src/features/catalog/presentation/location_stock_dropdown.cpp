/*
 * Shows a labelled combo box for choosing a location, where each row carries the location's name,
 * code and stock. The constructor fills the combo once, storing the code and the ready-made badge
 * text as item data, and the delegate reads them back through the two private roles when it paints
 * a row. Qt::UserRole also holds the code, and the selection lookup, the chosen signal and both
 * accessors work from that copy.
 */
#include "features/catalog/presentation/location_stock_dropdown.h"

#include "core/theme/app_theme.h"
#include "core/utils/weigh_units.h"
#include "core/widgets/shared/widget_theme.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace palvenor {

namespace {

// Starts one past Qt::UserRole because addItem keeps its user data, here the location code, in
// Qt::UserRole itself.
constexpr int kCodeRole = Qt::UserRole + 1;
constexpr int kBadgeRole = Qt::UserRole + 2;

// One line per location: name (cut with an ellipsis), then the code small and muted, then the
// stock in a rounded badge at the right.
class LocationItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The base width covers only the display text, so 120 is added towards the code and the badge;
    // the height is fixed at 40.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width() + 120, 40);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const AppTheme& theme = widgetTheme(option.widget);
        const ColorScheme& s = theme.scheme;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // The base paint is not called, so the highlight for selected and hovered rows has to be
        // drawn here, before the texts.
        if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver)) p->fillRect(option.rect, theme.hoverOverlay);
        const QRect r = option.rect.adjusted(12, 0, -12, 0);

        const QString badge = index.data(kBadgeRole).toString();
        const QFont badgeFont = appFont(12, 600);
        // The 16 gives 8 of padding on each side of the text; the radius of 11 below is half the
        // height of 22, which makes the ends round.
        const int badgeW = QFontMetrics(badgeFont).horizontalAdvance(badge) + 16;
        const QRectF badgeRect(r.right() - badgeW, r.center().y() - 11, badgeW, 22);
        QPainterPath pill;
        pill.addRoundedRect(badgeRect, 11, 11);
        p->fillPath(pill, s.secondaryContainer);
        p->setFont(badgeFont);
        p->setPen(s.onSecondaryContainer);
        p->drawText(badgeRect, Qt::AlignCenter, badge);

        const QString code = index.data(kCodeRole).toString();
        const QFont codeFont = appFont(11, 500);
        const int codeW = QFontMetrics(codeFont).horizontalAdvance(code);
        const QFont nameFont = appFont(14, 500);
        // The badge and code are measured first and the name gets what remains. The 20 is the 8
        // between name and code plus 12 before the badge: with r.left() 12, the badge at 237 and a
        // code 40 wide, the name gets 165, so the code runs from 185 to 225. The floor of 0 keeps
        // a narrow row from giving a negative width.
        const int nameSpace = std::max(0, int(badgeRect.left()) - r.left() - codeW - 20);
        const QString name = QFontMetrics(nameFont).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, nameSpace);
        p->setFont(nameFont);
        p->setPen(s.onSurface);
        const int nameW = QFontMetrics(nameFont).horizontalAdvance(name);
        p->drawText(QRect(r.left(), r.top(), nameW + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft, name);
        p->setFont(codeFont);
        p->setPen(s.onSurfaceVariant);
        p->drawText(QRect(r.left() + nameW + 8, r.top(), codeW + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft, code);
        p->restore();
    }
};

}  // namespace

QString locationStockBadge(qint64 stock, const QString& stockUnit) {
    return displayStockQty(double(stock), stockUnit, QStringLiteral(" u."));
}

LocationStockDropdown::LocationStockDropdown(const QString& label, const QString& stockUnit,
                                             std::optional<QString> selectedCode, QList<LocationStockOption> locations,
                                             std::optional<QString> excludedCode, QWidget* parent)
    : QWidget(parent), m_label(new QLabel(label, this)), m_combo(new QComboBox(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_label->setProperty("pvRole", QStringLiteral("sectionLabel"));
    layout->addWidget(m_label);
    layout->addWidget(m_combo);
    m_combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_combo->setPlaceholderText(QStringLiteral("Seleccionar"));
    m_combo->setItemDelegate(new LocationItemDelegate(m_combo));
    for (const LocationStockOption& l : locations) {
        // Skipped locations make combo indexes differ from positions in the list, so the roles
        // below are set at count() - 1, the item just added.
        if (excludedCode && l.locationCode == *excludedCode) continue;
        m_combo->addItem(l.locationName, l.locationCode);
        const int i = m_combo->count() - 1;
        m_combo->setItemData(i, l.locationCode, kCodeRole);
        m_combo->setItemData(i, locationStockBadge(l.stock, stockUnit), kBadgeRole);
    }
    // findData searches Qt::UserRole and gives -1 for a code that is absent or was excluded, so
    // the placeholder shows just as when no code is passed.
    m_combo->setCurrentIndex(selectedCode ? m_combo->findData(*selectedCode) : -1);
    // activated fires on the user's choice, not on setCurrentIndex, and also when the current item
    // is picked again, so receivers may get the same code twice.
    connect(m_combo, &QComboBox::activated, this, [this](int index) {
        if (index >= 0) Q_EMIT chosen(m_combo->itemData(index).toString());
    });
}

QStringList LocationStockDropdown::itemCodes() const {
    QStringList out;
    for (int i = 0; i < m_combo->count(); ++i) out.append(m_combo->itemData(i).toString());
    return out;
}

std::optional<QString> LocationStockDropdown::shownCode() const {
    // Without this check, no selection would come back as an empty string instead of nullopt.
    if (m_combo->currentIndex() < 0) return std::nullopt;
    return m_combo->currentData().toString();
}

}  // namespace palvenor
