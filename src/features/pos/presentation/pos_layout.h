#pragma once

#include "features/pos/domain/cart_entities.h"
#include "features/settings/domain/org_entities.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace palvenor {

// The arrangement of the selling page's body.
enum class PosBody {
    market,  // input and cart on the left, the checkout embedded on the right
    cafe,    // catalogue with its grid on the left, cart and summary on the right
    narrow,  // one column: input and product strip, cart, summary
};

// Widths of the selling page, in logical pixels.
struct PosLayoutMetrics {
    static constexpr int kWideAbove = 700;       // a body wider than this is wide
    static constexpr int kTableFrom = 712;       // a market cart panel this wide shows a table
    static constexpr int kPillWindowAbove = 900; // chips show as pills on windows wider than this
    static constexpr int kMarketCheckoutMax = 520;
    static constexpr int kCafeCartMax = 500;
};

bool posIsWide(int bodyWidth);
// The arrangement for the body's width and the layout setting (cafe while it is not loaded).
PosBody posBodyFor(int bodyWidth, std::optional<PosLayout> layout);
// The embedded checkout's panel in the market body: 45 % of the body, at most 520.
int posMarketCheckoutWidth(int bodyWidth);
// The cart column in the cafe body: half the body, at most 500.
int posCafeCartWidth(int bodyWidth);
// The cart panel is a table only in the market body and at least 712 wide.
bool posCartTableMode(bool market, int panelWidth);
// Status chips draw as pills only on windows wider than 900.
bool posChipsArePills(int windowWidth);

// Texts of the cart panel and the app bar.
QString posCartHeaderCount(int lines, qint64 units);   // "1 producto · 3 u."
QString posCartFooterCount(int lines, qint64 units);   // "1 línea · 3 unidades"
QString posVoidQuestion(qint64 units);                 // the void dialog's message
QString posRemovedMessage(const CartItemEntity& line); // "<name> quitado (Ctrl+Z deshace)"
QString posPendingSalesLabel(qint64 pending);          // "" at 0
QString posStoreTitle(const std::optional<QString>& storeName);
// Per line of the cart: the promotions whose per-line discounts include it, joined by ", "; none
// otherwise. One walk of the outcome for the whole cart.
QList<std::optional<QString>> posPromoLabels(const pricing::PromotionOutcome& outcome, int lineCount);
// Product id -> units in the cart over its unit lines (measured lines do not count).
QHash<QString, int> posInCartQuantities(const QList<CartItemEntity>& items);

// Which line a cart change concerns: the first new row when lines were added (the last when
// every id was known), the first line whose quantity grew when the count is the same, none when
// lines went away.
std::optional<int> posChangedIndex(const PosState& previous, const PosState& next);
// The cursor's line: the marked row, else the last line; -1 without lines.
int posCursorIndex(const QStringList& rowIds, const std::optional<QString>& cursor);
// Where the cart list scrolls for a line spanning [top, bottom) in a view viewHeight high: from
// the proportional place extent × (index + 1) / count (0 for a single line; `current` when index
// is -1), moved just enough that the whole line is in view (its top when it is taller than the
// view), within 0 and extent.
int posCartScrollOffset(int extent, int index, int count, int top, int bottom, int viewHeight, int current = 0);

}  // namespace palvenor
