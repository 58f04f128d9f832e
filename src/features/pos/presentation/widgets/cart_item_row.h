#pragma once

#include "features/pos/domain/cart_entities.h"

#include <QColor>
#include <QFrame>
#include <QString>

#include <functional>
#include <optional>

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QToolButton;
class QVariantAnimation;

namespace palvenor {

class Container;
class ElidedLabel;

// Column widths of the cart table, shared by the header and the rows.
struct CartTableColumns {
    static constexpr int kThumb = 40;
    static constexpr int kPrice = 104;
    static constexpr int kQuantity = 148;
    static constexpr int kAmount = 112;
    static constexpr int kRemove = 44;
    static constexpr int kSpacing = 12;
    // Outer margins of a table row; the header uses the same ones so the columns line up.
    static constexpr int kLeft = 24;
    static constexpr int kRight = 12;
};

// What a row can ask of the panel; `edit` is given only for measured lines.
struct CartItemRowActions {
    std::function<void()> increase;
    std::function<void()> decrease;
    std::function<void()> remove;
    std::function<void()> edit;
    std::function<void()> tap;
};

struct CartItemRowFlags {
    bool flash = false;   // just added or increased
    bool cursor = false;  // the marked line: it carries the controls
    bool table = false;   // table layout (else the compact two-line form)
};

// One cart line. Keeps no state of its own: everything it does goes through the actions.
// The panel keeps a row for as long as its line is in the cart and updates it in place; the row
// draws its own surfaces with the theme in force, so it needs no style sheet of its own (setting
// one re-polishes every child, which made each cart change cost frames).
class CartItemRow : public QFrame {
    Q_OBJECT
public:
    CartItemRow(Container& container, const CartItemEntity& item, CartItemRowActions actions, CartItemRowFlags flags,
                std::optional<QString> promoLabel = std::nullopt, QWidget* parent = nullptr);
    ~CartItemRow() override;

    // Shows another line, as a row made for it with these actions and flags would (the colour taken
    // at once, no glide, a table row's picture made for the line): the panel's row made ahead for
    // the next new line. Same form (table or compact) only.
    void rebind(const CartItemEntity& item, CartItemRowActions actions, CartItemRowFlags flags,
                std::optional<QString> promoLabel);
    // In place: new texts for the same line (its quantity, amounts, tag).
    void setLine(const CartItemEntity& item, std::optional<QString> promoLabel = std::nullopt);
    void setActions(CartItemRowActions actions);
    // The marked line carries the controls; the others show the plain quantity.
    void setMarked(bool marked);
    // A hairline over the row separates it from the one above.
    void setSeparated(bool separated);
    bool isMarked() const { return m_flags.cursor; }
    bool isTable() const { return m_flags.table; }
    bool isSeparated() const { return m_separated; }
    QString itemId() const { return m_item.itemId(); }
    const CartItemEntity& line() const { return m_item; }

    // What the row shows, for checks.
    QString nameText() const;
    QString subtitleText() const;
    QString unitPriceText() const;     // table only
    QString quantityText() const;      // the plain quantity of a row without controls
    QString amountText() const;
    QString discountText() const;      // "" without a discount line
    // The controls of the cursor row (null elsewhere).
    QToolButton* minusButton() const { return m_flags.cursor ? m_minus : nullptr; }
    QToolButton* plusButton() const { return m_flags.cursor ? m_plus : nullptr; }
    QToolButton* badgeButton() const { return m_flags.cursor ? m_badge : nullptr; }
    QAbstractButton* removeButton() const { return m_flags.cursor ? m_remove : nullptr; }
    QColor backgroundColor() const { return m_background; }
    bool isFlashing() const { return m_flags.flash; }
    // Starts or ends the flash; the background glides to its new colour.
    void setFlash(bool flash);
    // No row reports a height for a width: the list would then ask every row again at each
    // change (at several widths, to place its scroll bar). A table row is as tall as its picture
    // and controls; a compact row as its wrapped name at the list's width, kept until its texts,
    // its controls or that width change.
    bool hasHeightForWidth() const override { return false; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildTable();
    QWidget* buildThumb();
    void buildCompact();
    QWidget* buildLabel();
    QWidget* buildAmount();
    QWidget* buildQuantityControl();
    QAbstractButton* buildRemoveButton();
    void showControls();
    void dropControls();
    void runAction(std::function<void()> CartItemRowActions::*which);
    void applyTexts();
    void applyInk();
    // The texts or controls changed: the row's height is asked again (of this row alone).
    void contentsChanged();
    QColor targetBackground() const;
    void animateBackground();

    Container& m_container;
    CartItemEntity m_item;
    CartItemRowActions m_actions;
    CartItemRowFlags m_flags;
    std::optional<QString> m_promoLabel;
    bool m_separated = false;
    QWidget* m_thumb = nullptr;  // table only: the product's picture or the service tile
    QLabel* m_name = nullptr;
    ElidedLabel* m_subtitle = nullptr;
    QLabel* m_unitPrice = nullptr;
    QLabel* m_quantity = nullptr;
    QLabel* m_amount = nullptr;
    QLabel* m_discount = nullptr;
    // Where the controls go: the quantity cell and the remove cell of a table row, or the second
    // line of a compact one.
    QHBoxLayout* m_quantityRow = nullptr;
    QHBoxLayout* m_removeRow = nullptr;
    QWidget* m_controlLine = nullptr;
    QWidget* m_control = nullptr;     // stepper or badge, only while marked
    QLabel* m_stepperCount = nullptr;
    QToolButton* m_minus = nullptr;
    QToolButton* m_plus = nullptr;
    QToolButton* m_badge = nullptr;
    QAbstractButton* m_remove = nullptr;
    bool m_controlMeasured = false;
    bool m_controlEditable = false;
    QColor m_background = Qt::transparent;
    QVariantAnimation* m_fade = nullptr;
    // The compact height for a width, as last computed.
    mutable int m_hintWidth = -1;
    mutable int m_hintHeight = 0;
};

// The column titles above the cart table.
class CartTableHeader : public QWidget {
    Q_OBJECT
public:
    explicit CartTableHeader(QWidget* parent = nullptr);
    QStringList titles() const;
    // Room kept free at the right, over the list's vertical scroll bar, so the titles stand over
    // their cells.
    void setTrailingInset(int inset);
    int trailingInset() const { return m_inset; }

private:
    int m_inset = 0;
};

}  // namespace palvenor
