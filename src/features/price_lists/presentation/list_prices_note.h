#pragma once

#include "features/price_lists/domain/price_list_entity.h"

#include <QLabel>
#include <QList>
#include <QString>

#include <memory>

namespace palvenor {

class Container;
struct ItemListPriceEntity;

// "Precio general. Con precio propio: Mayorista $1.000 · VIP $900. Esas listas no cambian con este
// precio."; empty when the item has no list price.
QString listPricesNoteText(const QList<ItemListPriceEntity>& prices);

// Under a general price: which price lists keep a price of their own for the item. Shows nothing
// until the item's list prices have loaded, or when there are none.
class ListPricesNote : public QLabel {
    Q_OBJECT
public:
    ListPricesNote(Container& container, pricing::PriceItemRef item, QWidget* parent = nullptr);
    ~ListPricesNote() override;

private:
    void refresh();
    std::shared_ptr<QObject> m_entry;
};

}  // namespace palvenor
