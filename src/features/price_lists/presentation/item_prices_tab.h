#pragma once

#include "core/providers/container.h"
#include "features/device/domain/store_entity.h"
#include "features/price_lists/domain/price_list_entity.h"

#include <QList>
#include <QString>
#include <QFrame>
#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace palvenor {

struct ItemListPriceEntity;

// The shops that charge an item's general price: those without a list, then those whose list
// does not price the item; "Ninguna sucursal lo cobra: todas tienen precio propio" when none.
QString itemGeneralShopsLine(const QList<StoreEntity>& shops, const QList<ItemListPriceEntity>& prices);
// A list price's shops by name ("Sucursal" for unknown ids), or "Sin sucursales: no se aplica".
QString itemListShopsLine(const ItemListPriceEntity& price, const QList<StoreEntity>& shops);

// One tile of the tab: title and subtitle on the left, value and difference on the right; a
// chevron and a click cursor only when it can be tapped.
class ItemPriceTile : public QFrame {
    Q_OBJECT
public:
    ItemPriceTile(const QString& title, const QString& value, const QString& subtitle, const QString& diff, bool tappable,
                  QWidget* parent = nullptr);
    bool isTappable() const { return m_tappable; }
    QString title() const { return m_title; }
    QString subtitle() const { return m_subtitle; }
    QString value() const { return m_value; }
    QString diff() const { return m_diff; }

Q_SIGNALS:
    void tapped();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool m_tappable;
    QString m_title, m_value, m_subtitle, m_diff;
};

// The "Precios" tab of a product: the general price and the item's price in every list that
// prices it, with the shops where each is charged. A list tile opens that list's editor (with the
// permission "catalog.prices").
class ItemPricesTab : public QWidget {
    Q_OBJECT
public:
    ItemPricesTab(Container& container, pricing::PriceItemRef item, qint64 generalPriceCents, QString unitSuffix,
                  QWidget* parent = nullptr);
    ~ItemPricesTab() override;

    QList<ItemPriceTile*> tiles() const { return m_tiles; }
    QLabel* noListNote() const { return m_noList; }
    QString failureText() const;
    QPushButton* retryButton() const { return m_retry; }
    bool isLoading() const;

private:
    void render();
    void openList(const QString& listId);

    Container& m_container;
    pricing::PriceItemRef m_item;
    qint64 m_generalCents;
    QString m_suffix;
    std::shared_ptr<QObject> m_entry;
    QStackedWidget* m_stack;
    QWidget* m_loading;
    QWidget* m_failed;
    QLabel* m_failure;
    QPushButton* m_retry;
    QWidget* m_listHost;
    QVBoxLayout* m_list;
    QList<ItemPriceTile*> m_tiles;
    QLabel* m_noList = nullptr;
};

}  // namespace palvenor
