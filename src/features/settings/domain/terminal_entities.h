#pragma once

#include "core/theme/folio_colors.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace palvenor {

// One folio range a terminal leased for a document type.
struct TerminalFolioBlock {
    int dteCode = 0;
    qint64 leaseStart = 0;
    qint64 leaseEnd = 0;  // inclusive
    qint64 consumedCount = 0;
    qint64 nextFolio = 0;

    qint64 size() const { return leaseEnd - leaseStart + 1; }
    qint64 free() const { return size() - consumedCount; }
    bool isExhausted() const { return free() <= 0; }
    bool operator==(const TerminalFolioBlock&) const = default;
};

// The blocks of one document type of a terminal, by first folio.
struct TerminalFolioSummary {
    int dteCode = 0;
    QList<TerminalFolioBlock> blocks;

    qint64 total() const;
    qint64 consumed() const;
    qint64 free() const { return total() - consumed(); }
    QList<TerminalFolioBlock> openBlocks() const;
    int exhaustedBlocks() const;
};

// A registered terminal of the organisation with its leased blocks, in the server's order.
struct TerminalEntity {
    QString name;
    QString os;
    QString storeId;
    QString storeName;
    bool active = false;
    std::optional<QDateTime> createdAt;  // local time
    QList<TerminalFolioBlock> blocks;

    qint64 totalFree() const;
    // A deactivated terminal that still holds folios it never used.
    bool hasStrandedFolios() const { return !active && totalFree() > 0; }
    // One summary per document type, by code.
    QList<TerminalFolioSummary> folioSummaries() const;
};

struct TerminalStoreGroup {
    QString storeId;
    QString storeName;
    QList<TerminalEntity> terminals;
};

// Consecutive terminals of the same shop form a group; the order is the server's, unsorted.
QList<TerminalStoreGroup> groupTerminalsByStore(const QList<TerminalEntity>& terminals);

// The free-folio badge's label: "Sin folios libres" for none, else "1.234 libres".
QString terminalFreeLabel(FolioFreeLevel level, qint64 free);
// "+1 bloque más" / "+3 bloques más" for the open blocks beyond the two listed; "" otherwise.
QString terminalMoreBlocksText(int openBlocks);
// "1 bloque agotado" / "2 bloques agotados"; "" for none.
QString terminalExhaustedText(int exhausted);
// "1 folio sin usar en un terminal dado de baja" with thousands separators.
QString terminalStrandedText(qint64 totalFree);
// The meta line: store (when shown and not empty), OS and "Registrado dd-MM-yyyy", joined by " · ".
QString terminalMetaLine(const TerminalEntity& terminal, bool showStore);

}  // namespace palvenor
