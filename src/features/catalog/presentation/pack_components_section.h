#pragma once

#include "features/catalog/domain/product_entity.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace palvenor {

class Container;

// One component of the pack being edited: the product and its quantity (a count, or kg / l).
struct PackRow {
    ProductEntity product;
    double quantity = 1;

    // The component's price for the quantity in whole pesos, halves away from zero.
    qint64 subtotalPesos() const;
    // Its cost the same way; none when the product declares no cost.
    std::optional<qint64> costPesos() const;
};

// price in cents x quantity, in whole pesos, rounded halves away from zero (no floating point
// beyond reading the quantity to thousandths).
qint64 packAmountPesos(qint64 cents, double quantity);

// The message refusing a component whose tax exemption differs from the pack's.
QString packExemptionRefusal(bool packExempt, const QString& productName);

// Where a pack is composed: its components with quantities, "Agregar producto" through the
// product picker, removal and quantity changes. It keeps no rows of its own: every change is
// reported as the complete new list through rowsChanged, and the form sets it back.
class PackComponentsSection : public QWidget {
    Q_OBJECT
public:
    PackComponentsSection(Container& container, QString orgId, std::optional<QString> packId,
                          QWidget* parent = nullptr);

    void setRows(const QList<PackRow>& rows);
    const QList<PackRow>& rows() const { return m_rows; }
    void setSectionEnabled(bool enabled);
    void setShowError(bool show);
    QPushButton* addButton() const { return m_add; }
    QLabel* errorLine() const { return m_error; }
    QLabel* emptyLine() const { return m_empty; }
    // The exemption of the first row's product (false without rows).
    bool exempt() const { return !m_rows.isEmpty() && m_rows.first().product.isTaxExempt; }

    // Adds the picked product (quantity 1) unless its exemption differs from the pack's.
    void addPicked(const ProductEntity& product);
    void removeAt(int index);
    void setQuantityAt(int index, double quantity);
    QCoro::Task<void> pickAndAdd();

Q_SIGNALS:
    void rowsChanged(const QList<PackRow>& rows);
    void refused(const QString& message);

private:
    static QCoro::Task<void> runPicker(QPointer<PackComponentsSection> self, Container* container, QString orgId,
                                       QSet<QString> exclude);
    QWidget* makeTile(const PackRow& row);
    void dropTile(QWidget* tile);
    void rebuild();

    Container& m_container;
    QString m_orgId;
    std::optional<QString> m_packId;
    QList<PackRow> m_rows;
    QVBoxLayout* m_list;
    QHash<QString, QWidget*> m_tiles;  // by component product id: a typed quantity stays with its row
    QLabel* m_empty;
    QPushButton* m_add;
    QLabel* m_error;
    bool m_enabled = true;
    bool m_showError = false;
    bool m_picking = false;
};

}  // namespace palvenor
