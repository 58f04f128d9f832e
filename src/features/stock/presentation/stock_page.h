#pragma once

#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "core/widgets/shared/latest_request.h"
#include "features/stock/domain/stock_entities.h"
#include "features/stock/presentation/stock_views.h"

#include <QPointer>
#include <QTimer>

#include <optional>
#include <variant>

class QScrollArea;
class QVBoxLayout;

namespace palvenor {

class AppRouter;
class SearchTextField;
class StockRepository;

struct StockListLoading {
    bool operator==(const StockListLoading&) const = default;
};
struct StockListLoaded {
    QList<StockItemEntity> items;
    bool operator==(const StockListLoaded&) const = default;
};
struct StockListError {
    QString message;
    bool operator==(const StockListError&) const = default;
};
using StockListState = std::variant<StockListLoading, StockListLoaded, StockListError>;

struct StockListQuery {
    QString orgId;
    QString search;
    QString stockFilter;
    QString storeId;
};

// The stock list of the page; lives with the container, so reopening the page shows the last list
// until its first load. Only the answer of the latest load is kept.
class StockListNotifier : public StateHolder<StockListState> {
public:
    explicit StockListNotifier(std::shared_ptr<StockRepository> repository)
        : StateHolder<StockListState>(StockListLoading{}), m_repository(std::move(repository)) {}

    QCoro::Task<void> load(StockListQuery query);
    QCoro::Task<void> reload();
    const std::optional<StockListQuery>& lastQuery() const { return m_last; }

private:
    std::shared_ptr<StockRepository> m_repository;
    std::optional<StockListQuery> m_last;
    LatestRequest m_latest;
};
extern Provider<StockListNotifier> stockListProvider;

// The search pauses of the stock views (ms); tests shorten them.
struct StockDebounceTimes {
    int stockSearchMs = 400;
    int movementSearchMs = 350;
};
extern Provider<StockDebounceTimes> stockDebounceProvider;

// "Stock": counters that filter by level, per-location totals, search and the shop's stock list.
class StockPage : public QWidget {
    Q_OBJECT
public:
    StockPage(Container& container, QString filter, QWidget* parent = nullptr);

    QString levelFilter() const { return m_filter; }
    SearchTextField* searchField() const { return m_search; }
    // The counter cards ("En stock", "Stock bajo", "Sin stock") once shown.
    QList<QWidget*> statCards() const;
    void setLevelFilter(const QString& code);
    void load();

protected:
    void changeEvent(QEvent* event) override;

private:
    void renderList();
    void renderDashboard();
    static QCoro::Task<void> fetchStats(QPointer<StockPage> page, Container* container, QString storeId, quint64 ticket);
    static QCoro::Task<void> openDetail(QPointer<StockPage> page, Container* container, QString productId);
    static QCoro::Task<void> fetchUnits(QPointer<StockPage> page, Container* container);

    Container& m_container;
    StoreScope m_scope;
    QString m_filter;
    QString m_searchText;
    QTimer m_debounce;
    SearchTextField* m_search = nullptr;
    QVBoxLayout* m_dashboard = nullptr;
    QVBoxLayout* m_list = nullptr;
    std::shared_ptr<StockListNotifier> m_notifier;
    enum class StatsState { Loading, Loaded, Failed } m_statsState = StatsState::Loading;
    StockStatsEntity m_stats;
    LatestRequest m_statsRequest;
    std::optional<QHash<QString, QString>> m_units;
    QList<QWidget*> m_cards;
};

}  // namespace palvenor
