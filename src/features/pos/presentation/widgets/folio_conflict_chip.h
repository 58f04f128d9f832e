#pragma once

#include "database/app_database.h"
#include "database/tables/dte_folio_conflicts_table.h"
#include "features/pos/presentation/widgets/pos_app_bar.h"

#include <QList>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <memory>

namespace palvenor {

// "Folio en conflicto" while the server has said that folios this terminal signed with were
// used by other documents and nobody has read it yet; a click shows each one in plain words and
// "Entendido" marks them read.
class FolioConflictChip : public PosWarningChip {
    Q_OBJECT
public:
    explicit FolioConflictChip(Container& container, QWidget* parent = nullptr);
    ~FolioConflictChip() override;

    // What the chip tells, one paragraph a conflict.
    QString message() const;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    static QCoro::Task<void> explain(QPointer<FolioConflictChip> self);

    Container& m_container;
    std::unique_ptr<db::LiveQuery<QList<DteFolioConflict>>> m_query;
    QList<DteFolioConflict> m_conflicts;
    bool m_asking = false;
};

}  // namespace palvenor
