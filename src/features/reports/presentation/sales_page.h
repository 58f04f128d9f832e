/*
 * Declares the widgets of the sales report page and the getters through which other code reaches
 * their parts. SalesPage keeps pointers to the scope bar, tab bar, shop picker and refresh button
 * beside a stack and a list of tab views. The page, the scope bar and the picker hold the
 * Container by reference, so it must outlive them. Work that can suspend is declared as static
 * coroutines holding a QPointer to the widget, because the widget may be gone when they resume.
 */
#pragma once

#include "core/providers/container.h"
#include "features/device/domain/store_entity.h"
#include "features/reports/domain/sales_period.h"

#include <QDate>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

// The header handles these widgets by pointer alone, so code that calls methods on what a getter
// returns must include the matching Qt header itself.
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace palvenor {

class CappedDialog;
class CashSessionsTab;
class SalesListTab;
class SalesSummaryTab;
class TopProductsTab;

// x positions of the lines between `count` equal tabs across `width`.
QList<double> tabDividerOffsets(int count, double width);

// The four report tabs, equal width, with thin lines between them.
class SalesTabBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 49;
    explicit SalesTabBar(QWidget* parent = nullptr);
    int currentIndex() const { return m_current; }
    void setCurrentIndex(int index);
    // QList::value() gives null for an index outside the list: with four tabs, -1 and 4 both
    // return null.
    QPushButton* tabButton(int index) const { return m_tabs.value(index); }
    QSize sizeHint() const override;

Q_SIGNALS:
    void currentChanged(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QList<QPushButton*> m_tabs;
    int m_current = 0;
};

// The period chips and the comparison caption.
class SalesScopeBar : public QWidget {
    Q_OBJECT
public:
    explicit SalesScopeBar(Container& container, QWidget* parent = nullptr);
    // The preset's integer value is its position in m_chips, so the chips must be stored in the
    // order of the enum.
    QPushButton* presetChip(SalesPeriodPreset preset) const { return m_chips.value(int(preset)); }
    QPushButton* customChip() const { return m_chips.value(int(SalesPeriodPreset::custom)); }
    QLabel* caption() const { return m_caption; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void render();
    static QCoro::Task<void> chooseRange(QPointer<SalesScopeBar> self);

    Container& m_container;
    QList<QPushButton*> m_chips;
    QScrollArea* m_chipScroll = nullptr;
    QLabel* m_caption;
};

// The shop filter: hidden with fewer than two shops or while they load or fail.
class SalesStorePicker : public QWidget {
    Q_OBJECT
public:
    explicit SalesStorePicker(Container& container, QWidget* parent = nullptr);
    QToolButton* button() const { return m_button; }
    QString selectedName() const;
    // Returns a reference to the member, so copy the list if it is needed after the picker is
    // gone.
    const QList<StoreEntity>& stores() const { return m_stores; }

private:
    // The container is passed on its own so that it can be reached without going through self,
    // which can become null during a suspension.
    static QCoro::Task<void> loadStores(QPointer<SalesStorePicker> self, Container* container);
    void render();

    Container& m_container;
    QToolButton* m_button;
    QList<StoreEntity> m_stores;
    bool m_loaded = false;
};

// "/sales": the scope bar, the tab bar and the four report tabs.
class SalesPage : public QWidget {
    Q_OBJECT
public:
    explicit SalesPage(Container& container, QWidget* parent = nullptr);

    void refreshAll();
    void showTab(int index);
    int currentTab() const;
    SalesTabBar* tabBar() const { return m_tabBar; }
    SalesScopeBar* scopeBar() const { return m_scopeBar; }
    SalesStorePicker* storePicker() const { return m_picker; }
    QToolButton* refreshButton() const { return m_refreshButton; }
    SalesSummaryTab* summaryTab();
    SalesListTab* salesTab();
    TopProductsTab* rankingTab();
    CashSessionsTab* cashTab();

private:
    QWidget* ensureTab(int index);

    Container& m_container;
    SalesScopeBar* m_scopeBar;
    SalesTabBar* m_tabBar;
    SalesStorePicker* m_picker;
    QToolButton* m_refreshButton;
    QStackedWidget* m_tabs;
    QList<QWidget*> m_tabViews;
};

}  // namespace palvenor
