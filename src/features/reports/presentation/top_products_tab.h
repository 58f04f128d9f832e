/*
 * Declares the ranking tab and the unsold section placed at the end of its list. The tab owns both
 * report entries and replaces its list, section included, when a new ranking arrives. The section
 * draws itself from the entry it shares with the tab, and the tab carries the expanded flag from
 * one section to the next.
 */
#pragma once

#include "core/providers/container.h"
#include "features/reports/domain/report_entities.h"
#include "features/reports/presentation/report_entry.h"

#include <QWidget>

#include <memory>

class QPushButton;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace palvenor {

class RefreshArea;

// Products with stock that did not sell in the scope, valued at cost; collapsed at first.
class UnsoldProductsSection : public QWidget {
    Q_OBJECT
public:
    UnsoldProductsSection(Container& container, std::shared_ptr<ReportEntry<UnsoldProductsResult>> entry,
                          QWidget* parent = nullptr);
    bool expanded() const { return m_expanded; }
    void setExpanded(bool expanded);

private:
    void render();
    // Held by reference, so the container must outlive the section.
    Container& m_container;
    std::shared_ptr<ReportEntry<UnsoldProductsResult>> m_entry;
    bool m_expanded = false;
};

// The "Ranking" tab: sort chips, the ranked products and the unsold section.
class TopProductsTab : public QWidget {
    Q_OBJECT
public:
    explicit TopProductsTab(Container& container, QWidget* parent = nullptr);

    void refresh();
    ProductSort sort() const { return m_sort; }
    void setSort(ProductSort sort);
    ReportEntry<ProductSalesResult>& entry() { return *m_entry; }
    ReportEntry<UnsoldProductsResult>& unsoldEntry() { return *m_unsold; }
    QPushButton* sortChip(ProductSort sort) const { return m_chips[int(sort)]; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();
    // Also sets m_section, so render must read the old section's flag before calling it.
    QWidget* buildRanking(const ProductSalesResult& result);
    bool m_dark = false;

    Container& m_container;
    ProductSort m_sort = ProductSort::amount;
    std::unique_ptr<ReportEntry<ProductSalesResult>> m_entry;
    std::shared_ptr<ReportEntry<UnsoldProductsResult>> m_unsold;
    // Indexed by the numeric value of ProductSort.
    QPushButton* m_chips[3] = {};
    QWidget* m_progress;
    QStackedLayout* m_stack;
    QWidget* m_spinner;
    QWidget* m_messageBox;
    RefreshArea* m_refresh;
    QScrollArea* m_scroll;
    // Belongs to the list in the scroll area; null until the first list is built.
    UnsoldProductsSection* m_section = nullptr;
    bool m_expandedMemory = false;
};

}  // namespace palvenor
