#include "features/pos/presentation/widgets/folio_conflict_chip.h"

#include "core/async/tasks.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "database/app_database.h"
#include "database/daos/dte_folio_conflicts_dao.h"
#include "database/database_provider.h"
#include "features/sii/data/services/dte_folio_conflicts.h"

#include <QMouseEvent>

namespace palvenor {

FolioConflictChip::FolioConflictChip(Container& container, QWidget* parent)
    : PosWarningChip(QStringLiteral("report"), QString(), parent), m_container(container) {
    setObjectName(QStringLiteral("posWarningChip"));
    setCursor(Qt::PointingHandCursor);
    m_query = container.read(appDatabaseProvider).dao<DteFolioConflictsDao>().watchUnseen();
    m_query->onResult(this, [this](const QList<DteFolioConflict>& conflicts) {
        m_conflicts = conflicts;
        setToolTip(message());
        setLabel(conflicts.isEmpty()          ? QString()
                 : conflicts.size() == 1      ? QStringLiteral("Folio en conflicto")
                                              : QStringLiteral("%1 folios en conflicto").arg(conflicts.size()));
    });
}

FolioConflictChip::~FolioConflictChip() = default;

QString FolioConflictChip::message() const {
    QStringList paragraphs;
    for (const DteFolioConflict& c : m_conflicts) paragraphs << folioConflictText(c);
    return paragraphs.join(QStringLiteral("\n\n"));
}

void FolioConflictChip::mouseReleaseEvent(QMouseEvent* event) {
    PosWarningChip::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    if (m_conflicts.isEmpty() || m_asking) return;
    startDetached(explain(QPointer<FolioConflictChip>(this)));
}

QCoro::Task<void> FolioConflictChip::explain(QPointer<FolioConflictChip> self) {
    self->m_asking = true;
    Container* container = &self->m_container;
    auto asking = ConfirmDialog::ask(self, QStringLiteral("Folios en conflicto"), self->message(),
                                     QStringLiteral("Entendido"));
    const bool read = co_await asking;
    if (self) self->m_asking = false;
    if (!read) co_return;
    auto marking = container->read(appDatabaseProvider).dao<DteFolioConflictsDao>().markAllSeen();
    co_await marking;
}

}  // namespace palvenor
