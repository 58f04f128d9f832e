#pragma once

#include "features/price_lists/data/price_list_catalog_source.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;

namespace palvenor {

// The figures of one price typed in a list's terms: the price in the other tax terms, the
// difference from the general price, the margin over cost (on the gross price).
struct PriceDerived {
    QString other;
    QString diff;                   // may be empty (no general price)
    std::optional<double> margin;   // none without cost or price
    bool belowCost = false;
    QString marginText;

    bool operator==(const PriceDerived&) const = default;
};
PriceDerived derivePrice(const PriceRowItem& item, qint64 pesos, bool includeTax);

// What leaving a row's price field commits: the typed whole pesos when above 0 and different
// from the current price; none otherwise (an emptied field goes back to the current price).
std::optional<qint64> rowCommitPrice(const QString& fieldText, std::optional<qint64> current);

// The general price in the list's terms: the gross pesos, or their net part for a net list.
qint64 generalPesosInListTerms(const PriceRowItem& item, bool includeTax);

// Widths and gaps of the table layout, shared by the header and the rows.
struct PriceTableColumns {
    static constexpr int kPadding = 12;
    static constexpr int kCheck = 24;
    static constexpr int kGeneral = 88;
    static constexpr int kField = 150;
    static constexpr int kOther = 96;
    static constexpr int kDiff = 64;
    static constexpr int kMargin = 150;  // "Sin costo, sin margen" whole in the rows' figure font
    static constexpr int kGap = 12;
};

// The header of the table layout: select-all box and the column titles.
class PriceListTableHeader : public QWidget {
    Q_OBJECT
public:
    explicit PriceListTableHeader(QWidget* parent = nullptr);
    // allSelected ticks the box; a null action disables it.
    void setState(bool allSelected, std::function<void(bool)> selectAll, bool includeTax);
    QCheckBox* selectAllBox() const { return m_box; }
    QStringList titles() const;

private:
    QCheckBox* m_box;
    QLabel* m_price;
    QLabel* m_other;
    QList<QLabel*> m_titles;
    std::function<void(bool)> m_action;
};

// One row as the editor shows it.
struct PriceRowView {
    PriceRowItem item;
    std::optional<qint64> current;  // the list's price (pending or saved); none: the general price
    bool changed = false;
    bool selected = false;
};

// The rows of the editor: painted by PriceListRowDelegate, built only as they come into view.
class PriceListRowModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { RowRole = Qt::UserRole + 1, CommitRole, SelectRole };

    explicit PriceListRowModel(QObject* parent = nullptr);

    // Same items in the same order: their figures are updated in place (an open editor stays);
    // otherwise the model is reset.
    void setRows(QList<PriceRowView> rows, bool includeTax);
    const QList<PriceRowView>& rows() const { return m_rows; }
    bool includeTax() const { return m_includeTax; }
    int indexOf(const pricing::PriceItemRef& ref) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

Q_SIGNALS:
    // A typed price was committed (whole pesos).
    void priceCommitted(const PriceRowItem& item, qint64 pesos);
    void selectionToggled(const pricing::PriceItemRef& ref, bool selected);

private:
    QList<PriceRowView> m_rows;
    bool m_includeTax = true;
};

class PriceListRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit PriceListRowDelegate(QObject* parent = nullptr);
    void setWide(bool wide) { m_wide = wide; }
    bool wide() const { return m_wide; }

    static int rowHeight(bool wide);
    static QRect checkRect(const QRect& row, bool wide);
    static QRect fieldRect(const QRect& row, bool wide);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    bool m_wide = true;
};

// The list of rows: a click on a row's box ticks it, a click on its price field (or typing a
// digit, F2 or Enter on the current row) opens the field; Space ticks the current row.
class PriceListRowsView : public QListView {
    Q_OBJECT
public:
    explicit PriceListRowsView(QWidget* parent = nullptr);
    void setWide(bool wide);
    PriceListRowDelegate* rowDelegate() const { return m_delegate; }
    // The open price field, or null.
    QWidget* openEditor() const;
    // Opens the price field of a row.
    QWidget* editRow(int row);
    // Commits and closes an open price field, as leaving it would.
    void commitOpenEditor();
    // Room under the last row, so it scrolls above what floats over the view's foot.
    void setBottomRoom(int pixels) {
        if (pixels == m_bottomRoom) return;
        m_bottomRoom = pixels;
        setViewportMargins(0, 0, 0, pixels);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    PriceListRowDelegate* m_delegate;
    int m_bottomRoom = 0;
};

}  // namespace palvenor
