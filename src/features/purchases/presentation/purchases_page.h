#pragma once

#include "features/purchases/domain/purchase_entities.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace palvenor {

class ChoiceChipBar;
class Container;
class ClickableCard;
class ListActionButtons;
class ListMessageView;
class ListPageBody;
class PurchaseListNotifier;
class RefreshArea;
class SearchTextField;

// "1 orden" / "N órdenes"; "1 producto" / "N productos".
QString purchaseCountText(int total);
QString purchaseItemsText(int count);
// The card's third line: shop, items and order day (dd/MM/yyyy).
QString purchaseCardMeta(const PurchaseSummaryEntity& purchase);

// The status as a small rounded label in the status's colours.
QLabel* purchaseStatusChip(const QString& status, QWidget* parent);

// One order: receipt tile, number and status, supplier, shop · items · day and the total, and
// "Recibir" for orders that still await goods (else a chevron).
class PurchaseCard : public QWidget {
    Q_OBJECT
public:
    explicit PurchaseCard(const PurchaseSummaryEntity& purchase, QWidget* parent = nullptr);
    const PurchaseSummaryEntity& purchase() const { return m_purchase; }
    ClickableCard* card() const { return m_card; }
    QPushButton* receiveButton() const { return m_receive; }
    QLabel* statusChip() const { return m_chip; }
    QLabel* totalLabel() const { return m_total; }
    QString metaText() const;

Q_SIGNALS:
    void tapped(const PurchaseSummaryEntity& purchase);
    void receiveRequested(const PurchaseSummaryEntity& purchase);

private:
    PurchaseSummaryEntity m_purchase;
    ClickableCard* m_card;
    QLabel* m_chip;
    QLabel* m_meta;
    QLabel* m_total = nullptr;
    QPushButton* m_receive = nullptr;
};

// "/purchases": the terminal's shop's orders with search, status chips and count; the wizard in
// a dialog; the reception for orders awaiting goods.
class PurchasesPage : public QWidget {
    Q_OBJECT
public:
    explicit PurchasesPage(Container& container, QWidget* parent = nullptr);
    ~PurchasesPage() override;

    SearchTextField* searchField() const { return m_search; }
    // "Todas", "Pendientes", "Parciales", "Recibidas", "Canceladas".
    QList<QPushButton*> chips() const;
    QWidget* chipBar() const;
    QLabel* countLine() const { return m_count; }
    QList<PurchaseCard*> cards() const;
    QString shownMessage() const;
    ListMessageView* messageView() const;
    ListActionButtons* actions() const { return m_actions; }
    void openNew();
    void openPurchase(const PurchaseSummaryEntity& purchase);
    void receive(const PurchaseSummaryEntity& purchase);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString storeId() const;
    void render();
    void refreshWithCurrentSearch();
    static QCoro::Task<void> runWizard(QPointer<PurchasesPage> page, Container* container,
                                       std::optional<PurchaseSummaryEntity> purchase);
    static QCoro::Task<void> runReception(QPointer<PurchasesPage> page, Container* container,
                                          PurchaseSummaryEntity purchase);

    Container& m_container;
    std::shared_ptr<PurchaseListNotifier> m_notifier;
    SearchTextField* m_search;
    ChoiceChipBar* m_chipBar;
    QLabel* m_count;
    ListPageBody* m_body;
    ListActionButtons* m_actions;
    bool m_loadedOnce = false;
    bool m_dialogOpen = false;
};

}  // namespace palvenor
