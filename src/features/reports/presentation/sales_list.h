/*
 * Declares the pieces of the sales list: a notifier that keeps the search, the filters and the
 * paged result, a tab that owns this notifier, a card for a single sale and a sheet for a sale's
 * detail. The list state is a variant, so it is either loading, failed or loaded, and data such as
 * the sales exists only in the loaded case. Loading runs in static coroutines that receive their
 * object as a QPointer, because the widget or notifier can be destroyed while an answer is still
 * on its way.
 */
#pragma once

#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "core/widgets/shared/latest_request.h"
#include "features/reports/domain/report_entities.h"

#include <QPointer>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <variant>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QTimer;
class QVBoxLayout;

namespace palvenor {

class RefreshArea;
// Only pointers to this type appear here, so the declaration is enough; code that calls methods on
// searchField() must include the full header itself.
class SearchTextField;

struct SalesListLoading {
    bool operator==(const SalesListLoading&) const = default;
};
struct SalesListFailure {
    QString message;
    bool operator==(const SalesListFailure&) const = default;
};
// Unlike the other two states this one has no operator==, so a whole SalesListState cannot be
// compared with ==.
struct SalesListLoaded {
    QList<SaleListItemEntity> sales;
    int total = 0;
    // Needs 64 bits: a 32-bit int ends at 2147483647 cents, which is 21474836.47 in whole units.
    qint64 totalCents = 0;
    QString search;
    // Empty means that no payment filter applies, which is how hasFilters reads it.
    QString paymentMethod;
    bool onlyDiscounted = false;
    bool loadingMore = false;
    bool reloading = false;

    bool hasFilters() const { return !search.isEmpty() || !paymentMethod.isEmpty() || onlyDiscounted; }
};
using SalesListState = std::variant<SalesListLoading, SalesListFailure, SalesListLoaded>;

// The sales of the scope page by page with the search and the two filters. Overlapping loads
// end on the answer to the latest filters: an older answer arriving later is dropped.
class SalesListNotifier : public StateHolder<SalesListState> {
    Q_OBJECT
public:
    explicit SalesListNotifier(Container& container, QObject* parent = nullptr);

    void load();
    void loadMore();
    void setSearch(const QString& text);
    void setPaymentMethod(const QString& code);
    void setOnlyDiscounted(bool only);

    // Returns a reference to the member, so copy the text if it must survive the next change or
    // the notifier itself.
    const QString& search() const { return m_search; }
    const QString& paymentMethod() const { return m_paymentMethod; }
    bool onlyDiscounted() const { return m_onlyDiscounted; }

private:
    // Static with a QPointer taken by value: the coroutine keeps its own copy across suspensions,
    // and the pointer turns null if the notifier is deleted meanwhile. Check it after every
    // co_await before using a member.
    static QCoro::Task<void> runLoad(QPointer<SalesListNotifier> self, LatestRequest::Ticket ticket);
    static QCoro::Task<void> runLoadMore(QPointer<SalesListNotifier> self, LatestRequest::Ticket ticket);

    // Held by reference, so the container must outlive the notifier.
    Container& m_container;
    QString m_search;
    QString m_paymentMethod;
    bool m_onlyDiscounted = false;
    int m_lastPage = 1;
    bool m_busyMore = false;
    LatestRequest m_latest;
    LatestRequest::Ticket m_loadTicket = 0;
};

// One sale: document avatar, time, document title, items and payments, customer, total and tax chip.
class SaleCard : public QWidget {
    Q_OBJECT
public:
    SaleCard(const SaleListItemEntity& sale, bool showStore, QWidget* parent = nullptr);
    const SaleListItemEntity& sale() const { return m_sale; }

Q_SIGNALS:
    void tapped(const QString& saleId);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The card's own copy, so it stays valid when the list it was built from is replaced.
    SaleListItemEntity m_sale;
};

// Icon name, background and icon colour of a document avatar.
struct SaleAvatarLook {
    QString icon;
    QColor background;
    QColor iconColor;
};
SaleAvatarLook saleAvatarLook(int dteCode, const QWidget* context);

// The detail of one sale, fetched when shown.
class SaleDetailSheet : public QWidget {
    Q_OBJECT
public:
    SaleDetailSheet(Container& container, QString saleId, QWidget* parent = nullptr);
    bool isLoaded() const { return m_loaded; }

private:
    static QCoro::Task<void> fetch(QPointer<SaleDetailSheet> self, Container* container, QString id);
    void showDetail(const SaleDetailEntity& detail);
    void showError(const QString& message);

    Container& m_container;
    QVBoxLayout* m_column;
    bool m_loaded = false;
};

// Opens a sale's detail: a dialog in windows wider than 900 px, a bottom sheet otherwise.
void openSaleDetail(Container& container, QWidget* context, const QString& saleId);

// The "Ventas" tab.
class SalesListTab : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSearchDebounceMs = 350;

    explicit SalesListTab(Container& container, QWidget* parent = nullptr);
    void refresh();
    // Still owned by m_notifier: the pointer dangles once that is reset or the tab is destroyed,
    // so fetch it again instead of storing it.
    SalesListNotifier* notifier() const { return m_notifier.get(); }
    SearchTextField* searchField() const { return m_search; }
    QPushButton* discountChip() const { return m_discountChip; }
    QList<QPushButton*> paymentChips() const { return m_paymentChips; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void recreateNotifier();
    void render();
    bool m_dark = false;
    void renderFilters();
    void rebuildPaymentChips();
    QWidget* buildResults(const SalesListLoaded& loaded);

    Container& m_container;
    // Destroyed with the tab's members, before the QWidget base deletes the child widgets, so a
    // child's destructor must not reach for the notifier.
    std::unique_ptr<SalesListNotifier> m_notifier;
    SearchTextField* m_search;
    QTimer* m_debounce;
    QPushButton* m_discountChip;
    QWidget* m_chipRow;
    QList<QPushButton*> m_paymentChips;
    QList<QString> m_paymentCodes;
    QStackedLayout* m_stack;
    QWidget* m_spinner;
    QWidget* m_messageBox;
    QWidget* m_resultsBox;
};

}  // namespace palvenor
