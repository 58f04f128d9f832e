#pragma once

#include "core/providers/container.h"
#include "features/device/domain/store_entity.h"
#include "features/price_lists/domain/price_list_entity.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace palvenor {

class ClickableCard;
class ListActionButtons;
class RefreshArea;

// The general price card's line: the shops that charge the general price.
QString generalPriceShopsLine(const QList<StoreEntity>& shops, const QList<pricing::PriceListEntity>& lists);
// "1 precio propio", "N precios propios", with " · en neto" for a net list.
QString priceListCountLine(const pricing::PriceListEntity& list);
// The list's shops by name ("Sucursal eliminada" for unknown ids); empty for a list without shops.
QString priceListShopsLine(const pricing::PriceListEntity& list, const QList<StoreEntity>& shops);

// Opens the editor of a list (a new one without id) and, once it has closed however it closed,
// loads the lists again.
QCoro::Task<void> openPriceListEditor(Container* container, std::optional<QString> listId);

// "Precios" of the products module: which shops charge the general price, and the price lists
// with their own prices and shops. A list opens its editor; "Nueva lista" a new one.
class PriceListsPage : public QWidget {
    Q_OBJECT
public:
    explicit PriceListsPage(Container& container, QWidget* parent = nullptr);
    ~PriceListsPage() override;

    // The page in the products module's frame ("Precios"), as the router shows it.
    static QWidget* inScaffold(Container& container);

    QList<ClickableCard*> listCards() const { return m_cards; }
    QLabel* generalLine() const { return m_generalLine; }
    QString errorText() const;
    QPushButton* retryButton() const { return m_retry; }
    QWidget* shownView() const;
    QWidget* listView() const { return m_listView; }
    QWidget* loadingView() const { return m_loading; }
    QWidget* emptyHint() const { return m_empty; }
    RefreshArea* refreshArea() const { return m_refresh; }
    ListActionButtons* actions() const { return m_actions; }

private:
    void render();
    static QCoro::Task<void> refreshBoth(Container* container);

    Container& m_container;
    QStackedWidget* m_stack;
    QWidget* m_loading;
    QWidget* m_errorView;
    QLabel* m_errorMessage;
    QPushButton* m_retry;
    QWidget* m_listView;
    RefreshArea* m_refresh;
    QVBoxLayout* m_list;
    QLabel* m_generalLine;
    QWidget* m_empty = nullptr;
    QList<ClickableCard*> m_cards;
    ListActionButtons* m_actions;
};

}  // namespace palvenor
