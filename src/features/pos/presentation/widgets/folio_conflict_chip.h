#pragma once

#include "database/app_database.h"
#include "database/daos/dte_report_log_dao.h"
#include "database/tables/dte_folio_conflicts_table.h"
#include "features/pos/presentation/widgets/pos_app_bar.h"

#include <QList>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <memory>

namespace palvenor {

// "Folio en conflicto" while the server has said that folios this terminal signed with were
// used by other documents and nobody has read it yet; a click shows each one in plain words, with
// the sales whose boleta was issued again on another folio, and "Entendido" (or "Imprimir boletas
// nuevas", which prints those boletas) marks them read.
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
    void refresh();

    std::unique_ptr<db::LiveQuery<QList<DteFolioConflict>>> m_query;
    std::unique_ptr<db::LiveQuery<QList<BoletaReissue>>> m_reissueQuery;
    QList<DteFolioConflict> m_conflicts;
    QList<BoletaReissue> m_reissues;
    bool m_asking = false;
};

}  // namespace palvenor
