#pragma once

#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/latest_request.h"
#include "database/app_database.h"
#include "features/pos/domain/pos_search_hit.h"
#include "features/settings/domain/org_entities.h"

#include <QList>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QStackedWidget;

namespace palvenor {

class BusySpinner;
class Container;
class PosLazyTileArea;
class SearchTextField;

// The till's search sheet: products and services of the organisation, the local catalogue first
// and the server only when nothing local matches. Typing searches 350 ms after the last key;
// Enter searches at once while that wait runs, otherwise takes the highlighted hit (or the only
// one); the arrows move the highlight. The sheet closes with the chosen hit, or none.
// A search shows its first screenful as soon as it is read (a letter matches most of a large shop,
// whose whole list takes seconds to price and map), then the rest in the same rows. A newer
// search or the sheet's closing gives up the reads of the one before.
class PosSearchModal : public BottomSheet {
    Q_OBJECT
public:
    static constexpr int kDebounceMs = 350;
    static constexpr int kRowHeight = 64;
    // Rows read first: more than a full-height sheet shows on a tall screen.
    static constexpr int kFirstScreenRows = 24;

    PosSearchModal(Container& container, QString initialText, QString storeId, QWidget* parent);
    ~PosSearchModal() override;

    SearchTextField* searchField() const { return m_field; }
    PosLazyTileArea* resultList() const { return m_list; }
    QTimer& debounceTimer() { return m_debounce; }

    QString committedQuery() const { return m_committed; }
    // The hits on show: the last finished search's, or the first screenful of the one still
    // reading the rest (isSearching() then true); empty while the first ones are read.
    const QList<PosSearchHit>& hits() const { return m_hits; }
    int highlighted() const { return m_highlight; }
    bool isSearching() const { return m_searching; }
    // The centred text shown instead of the list ("Sin resultados", ...), empty otherwise.
    QString messageText() const;
    std::optional<OrgSells> sells() const { return m_sells; }
    std::optional<PosSearchHit> chosen() const { return m_chosen; }

    void choose(int index);
    void setHighlight(int index, bool movingDown);

    // The field's hint for what the organisation sells.
    static QString hintFor(OrgSells sells);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    static QCoro::Task<void> awaitSells(QPointer<PosSearchModal> self, Container* container);
    static QCoro::Task<void> runSearch(QPointer<PosSearchModal> self, Container* container, quint64 ticket,
                                       QString query);
    void onSellsKnown(OrgSells sells);
    void commit(const QString& query);
    // partial: the first screenful, the rest still being read.
    void showHits(QList<PosSearchHit> hits, bool partial = false);
    void showMessage(const QString& text);
    QWidget* makeRow(int index, QWidget* parent);

    Container& m_container;
    QString m_storeId;
    std::optional<OrgSells> m_sells;
    SearchTextField* m_field = nullptr;
    QStackedWidget* m_stack;
    BusySpinner* m_spinner;
    QLabel* m_message;
    PosLazyTileArea* m_list;
    QTimer m_debounce;
    LatestRequest m_latest;
    ReadCancel m_reads;  // the current search's
    QString m_committed;
    QList<PosSearchHit> m_hits;
    int m_highlight = -1;
    bool m_searching = true;
    std::optional<PosSearchHit> m_chosen;
};

// The price a result row shows: a product sold by weight or volume with its unit ("$1.690/kg"),
// an hourly service with "/h".
QString posSearchRowPrice(const PosSearchHit& hit);

// The new highlighted index for an arrow key of the search sheet (none for other keys and for
// releases): Down moves on and stops at the last hit (-1 with no hits), Up moves back to -1.
std::optional<int> posSearchArrowHighlight(int key, bool isPress, int hitCount, int highlighted);

// Opens the search sheet over the parent's window with the text and the terminal's shop; the
// chosen hit, or none when the cashier dismissed it.
QCoro::Task<std::optional<PosSearchHit>> openPosSearchModal(QWidget* parent, Container& container,
                                                            QString initialText, QString storeId);

}  // namespace palvenor
