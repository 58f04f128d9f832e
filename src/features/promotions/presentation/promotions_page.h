#pragma once

#include "features/promotions/domain/promotion_entity.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace palvenor {

class ClickableCard;
class Container;
class ElidedLabel;
class ListActionButtons;
class PromotionFormPage;
class PromotionListNotifier;
class RefreshArea;
class SearchTextField;

// "1 promoción", "0 promociones", "12 promociones".
QString promotionCountText(qsizetype count);

// One promotion of the list: offer tile, name (with "INACTIVO" when switched off), the summary in
// two lines at most, the priority and exclusive badges, and a chevron; the whole card opens it.
class PromotionCard : public QWidget {
    Q_OBJECT
public:
    explicit PromotionCard(const pricing::PromotionSyncItem& item, QWidget* parent = nullptr);
    const pricing::PromotionSyncItem& item() const { return m_item; }
    QString title() const;
    QString summary() const;
    // The badges shown ("INACTIVO", "P3", "Exclusiva"), in order.
    QStringList badges() const;
    ClickableCard* card() const { return m_card; }

Q_SIGNALS:
    void tapped(const pricing::PromotionSyncItem& item);

private:
    pricing::PromotionSyncItem m_item;
    ClickableCard* m_card;
    ElidedLabel* m_title;
    ElidedLabel* m_summary;
    QList<QLabel*> m_badges;
};

// "Promociones" of the sales module: the organisation's promotions as the server holds them, a
// search, "Ver dadas de baja", and the form shown over the list as a page of its own (the
// location stays "/sales/promotions"); leaving the form in any way reloads the list.
class PromotionsPage : public QWidget {
    Q_OBJECT
public:
    explicit PromotionsPage(Container& container, QWidget* parent = nullptr);
    ~PromotionsPage() override;

    SearchTextField* searchField() const { return m_search; }
    QPushButton* inactiveChip() const { return m_chip; }
    QWidget* chipBar() const { return m_chipBar; }
    QLabel* countLine() const { return m_count; }
    QList<PromotionCard*> cards() const;
    // "loading", "failure", "empty" or "list".
    QString shownState() const;
    QString messageTitle() const;
    QString messageText() const;
    QPushButton* retryButton() const { return m_retry; }
    ListActionButtons* actions() const { return m_actions; }
    RefreshArea* refreshArea() const { return m_refresh; }
    // The form while it is shown, else null.
    PromotionFormPage* form() const;

    void openForm(std::optional<pricing::PromotionSyncItem> item);

private:
    void render();
    void closeForm();
    void showMessage(const QString& icon, const QString& title, const QString& text, bool retry);

    Container& m_container;
    std::shared_ptr<PromotionListNotifier> m_notifier;
    QStackedWidget* m_pages;
    QWidget* m_listPage;
    SearchTextField* m_search;
    QPushButton* m_chip;
    QWidget* m_chipBar;
    QLabel* m_count;
    QStackedWidget* m_stack;
    QWidget* m_loadingView;
    QWidget* m_messageView;
    QLabel* m_messageIcon;
    QLabel* m_messageTitle;
    QLabel* m_messageText;
    QPushButton* m_retry;
    RefreshArea* m_refresh;
    QWidget* m_listCanvas;
    QVBoxLayout* m_list;
    ListActionButtons* m_actions;
    QPointer<PromotionFormPage> m_form;
};

}  // namespace palvenor
