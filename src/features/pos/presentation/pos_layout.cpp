/*
 * Decides how the selling page is arranged and worded from plain values: widths choose the body,
 * the panel sizes and the cart's table mode, while counts and names become the Spanish texts. The
 * rest reads cart data to label promoted lines, total units by product, and find which line
 * changed or holds the cursor and how far to scroll to it. Functions answer from their arguments
 * and fixed limits and keep no state between calls, so they can be asked again whenever a width or
 * the cart changes.
 */
#include "features/pos/presentation/pos_layout.h"

#include <QSet>

#include <algorithm>

namespace palvenor {

bool posIsWide(int bodyWidth) { return bodyWidth > PosLayoutMetrics::kWideAbove; }

PosBody posBodyFor(int bodyWidth, std::optional<PosLayout> layout) {
    // The width is tested first, so the layout setting has no say in a narrow body: at 700 the
    // answer is narrow even for market, at 701 the setting decides.
    if (!posIsWide(bodyWidth)) return PosBody::narrow;
    return layout.value_or(PosLayout::cafe) == PosLayout::market ? PosBody::market : PosBody::cafe;
}

int posMarketCheckoutWidth(int bodyWidth) {
    // The cast drops the fraction: a body of 1000 gives 450, 1155 gives 519, and from 1156 the cap
    // of 520 holds.
    return std::min(static_cast<int>(0.45 * bodyWidth), PosLayoutMetrics::kMarketCheckoutMax);
}

int posCafeCartWidth(int bodyWidth) { return std::min(bodyWidth / 2, PosLayoutMetrics::kCafeCartMax); }

bool posCartTableMode(bool market, int panelWidth) { return market && panelWidth >= PosLayoutMetrics::kTableFrom; }

bool posChipsArePills(int windowWidth) { return windowWidth > PosLayoutMetrics::kPillWindowAbove; }

QString posCartHeaderCount(int lines, qint64 units) {
    return QStringLiteral("%1 %2 · %3 u.")
        .arg(lines)
        .arg(lines == 1 ? QStringLiteral("producto") : QStringLiteral("productos"))
        .arg(units);
}

QString posCartFooterCount(int lines, qint64 units) {
    return QStringLiteral("%1 %2 · %3 %4")
        .arg(lines)
        .arg(lines == 1 ? QStringLiteral("línea") : QStringLiteral("líneas"))
        .arg(units)
        .arg(units == 1 ? QStringLiteral("unidad") : QStringLiteral("unidades"));
}

QString posVoidQuestion(qint64 units) {
    if (units == 1) return QStringLiteral("Se quitará el producto del carrito y la venta quedará vacía.");
    return QStringLiteral("Se quitarán los %1 productos del carrito y la venta quedará vacía.").arg(units);
}

QString posRemovedMessage(const CartItemEntity& line) {
    const QString name = line.product ? line.product->name : (line.service ? line.service->name : QString());
    return name + QStringLiteral(" quitado (Ctrl+Z deshace)");
}

QString posPendingSalesLabel(qint64 pending) {
    if (pending <= 0) return {};
    if (pending == 1) return QStringLiteral("1 venta por enviar");
    return QStringLiteral("%1 ventas por enviar").arg(pending);
}

QString posStoreTitle(const std::optional<QString>& storeName) {
    const QString name = storeName ? storeName->trimmed() : QString();
    return name.isEmpty() ? QStringLiteral("Punto de Venta") : name;
}

QList<std::optional<QString>> posPromoLabels(const pricing::PromotionOutcome& outcome, int lineCount) {
    QList<QStringList> names(lineCount);
    QList<int> lastNamed(lineCount, -1);  // a promotion with two shares of a line is named once
    for (int k = 0; k < outcome.applied.size(); ++k) {
        const auto& applied = outcome.applied[k];
        for (const auto& [index, share] : applied.lines) {
            if (index < 0 || index >= lineCount || lastNamed[index] == k) continue;
            lastNamed[index] = k;
            names[index] << applied.name;
        }
    }
    QList<std::optional<QString>> out(lineCount);
    for (int i = 0; i < lineCount; ++i) {
        if (!names[i].isEmpty()) out[i] = names[i].join(QStringLiteral(", "));
    }
    return out;
}

QHash<QString, int> posInCartQuantities(const QList<CartItemEntity>& items) {
    QHash<QString, int> out;
    for (const CartItemEntity& item : items) {
        if (!item.product || item.isMeasured()) continue;
        out[item.product->id] += item.quantity;
    }
    return out;
}

std::optional<int> posChangedIndex(const PosState& previous, const PosState& next) {
    const auto nextCount = next.items.size();
    const auto previousCount = previous.items.size();
    if (nextCount > previousCount) {
        // Ids, not positions, tell new rows apart: going from rows a, b to a, c, b gives 1.
        const QSet<QString> known(previous.itemRowIds.cbegin(), previous.itemRowIds.cend());
        for (int i = 0; i < next.itemRowIds.size(); ++i) {
            if (!known.contains(next.itemRowIds[i])) return i;
        }
        return static_cast<int>(nextCount) - 1;
    }
    if (nextCount == previousCount) {
        for (int i = 0; i < nextCount; ++i) {
            if (next.items[i].quantity > previous.items[i].quantity) return i;
        }
    }
    return std::nullopt;
}

int posCursorIndex(const QStringList& rowIds, const std::optional<QString>& cursor) {
    if (rowIds.isEmpty()) return -1;
    if (cursor) {
        const auto at = rowIds.indexOf(*cursor);
        if (at >= 0) return static_cast<int>(at);
    }
    return static_cast<int>(rowIds.size()) - 1;
}

int posCartScrollOffset(int extent, int index, int count, int top, int bottom, int viewHeight, int current) {
    // A negative extent would put the upper bound of the final clamp below its lower one.
    extent = std::max(extent, 0);
    int offset = current;
    if (index >= 0) offset = count > 1 ? static_cast<int>(extent * double(index + 1) / count) : 0;
    // The proportional place leaves the first lines partly above the view: the line comes whole.
    if (bottom - top <= viewHeight) {
        // At least bottom - viewHeight shows the line's end, at most top shows its start. With
        // extent 400, the first of 10 lines at [0, 50) and a view of 100, the proportional 40
        // becomes 0.
        offset = std::min(std::max(offset, bottom - viewHeight), top);
    } else {
        offset = top;
    }
    return std::clamp(offset, 0, extent);
}

}  // namespace palvenor
