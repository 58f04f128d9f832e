/*
 * Computes the folio figures of a terminal from its leased blocks and builds the Spanish texts
 * that show them. The counts are summed anew on each call from the block list, so there is no
 * cached total to keep in step. The functions change nothing they are given, and the label
 * functions return an empty string where there is nothing to show.
 */
#include "features/settings/domain/terminal_entities.h"

#include "core/utils/price_formatter.h"

#include <QMap>

#include <algorithm>

namespace palvenor {

// Block ends are inclusive, so folios 101 to 150 add 50. No blocks give 0.
qint64 TerminalFolioSummary::total() const {
    qint64 sum = 0;
    for (const TerminalFolioBlock& b : blocks) sum += b.size();
    return sum;
}

qint64 TerminalFolioSummary::consumed() const {
    qint64 sum = 0;
    for (const TerminalFolioBlock& b : blocks) sum += b.consumedCount;
    return sum;
}

// Keeps the order of `blocks`, which folioSummaries() has sorted by first folio.
QList<TerminalFolioBlock> TerminalFolioSummary::openBlocks() const {
    QList<TerminalFolioBlock> out;
    for (const TerminalFolioBlock& b : blocks) {
        if (b.free() > 0) out << b;
    }
    return out;
}

// isExhausted() is the exact opposite of the test in openBlocks(), so the two counts together give
// the number of blocks.
int TerminalFolioSummary::exhaustedBlocks() const {
    return static_cast<int>(std::count_if(blocks.begin(), blocks.end(), [](const TerminalFolioBlock& b) { return b.isExhausted(); }));
}

qint64 TerminalEntity::totalFree() const {
    qint64 sum = 0;
    for (const TerminalFolioBlock& b : blocks) sum += b.free();
    return sum;
}

// The map iterates by ascending key, which gives the order by code: blocks with codes 39, 33, 39
// become a summary for 33 and then one for 39 with two blocks. The stable sort leaves blocks with
// the same first folio in the server's order.
QList<TerminalFolioSummary> TerminalEntity::folioSummaries() const {
    QMap<int, QList<TerminalFolioBlock>> byCode;
    for (const TerminalFolioBlock& b : blocks) byCode[b.dteCode] << b;
    QList<TerminalFolioSummary> out;
    for (auto it = byCode.begin(); it != byCode.end(); ++it) {
        QList<TerminalFolioBlock> sorted = it.value();
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const TerminalFolioBlock& a, const TerminalFolioBlock& b) { return a.leaseStart < b.leaseStart; });
        out << TerminalFolioSummary{it.key(), sorted};
    }
    return out;
}

// Compares with the last group only, so shops A, A, B, A give three groups, the last a second one
// for A. A group takes its name from its first terminal.
QList<TerminalStoreGroup> groupTerminalsByStore(const QList<TerminalEntity>& terminals) {
    QList<TerminalStoreGroup> groups;
    for (const TerminalEntity& t : terminals) {
        if (!groups.isEmpty() && groups.last().storeId == t.storeId) {
            groups.last().terminals << t;
        } else {
            groups << TerminalStoreGroup{t.storeId, t.storeName, {t}};
        }
    }
    return groups;
}

// The level decides, not the number: the caller must pass the level that belongs to `free`.
QString terminalFreeLabel(FolioFreeLevel level, qint64 free) {
    if (level == FolioFreeLevel::none) return QStringLiteral("Sin folios libres");
    return formatThousands(free) + QStringLiteral(" libres");
}

// With 5 open blocks 3 remain beyond the listed ones; with 2 or fewer the text is empty.
QString terminalMoreBlocksText(int openBlocks) {
    const int more = openBlocks - 2;
    if (more <= 0) return {};
    if (more == 1) return QStringLiteral("+1 bloque más");
    return QStringLiteral("+%1 bloques más").arg(more);
}

QString terminalExhaustedText(int exhausted) {
    if (exhausted <= 0) return {};
    if (exhausted == 1) return QStringLiteral("1 bloque agotado");
    return QStringLiteral("%1 bloques agotados").arg(exhausted);
}

QString terminalStrandedText(qint64 totalFree) {
    return formatThousands(totalFree) + (totalFree == 1 ? QStringLiteral(" folio sin usar") : QStringLiteral(" folios sin usar")) +
           QStringLiteral(" en un terminal dado de baja");
}

// Empty parts are left out before joining, so no separator stands alone at either end or doubles
// in the middle.
QString terminalMetaLine(const TerminalEntity& terminal, bool showStore) {
    QStringList parts;
    if (showStore && !terminal.storeName.isEmpty()) parts << terminal.storeName;
    if (!terminal.os.isEmpty()) parts << terminal.os;
    if (terminal.createdAt) parts << QStringLiteral("Registrado ") + terminal.createdAt->toString(QStringLiteral("dd-MM-yyyy"));
    return parts.join(QStringLiteral(" · "));
}

}  // namespace palvenor
