/*
 * Reads, writes and watches the per-organisation row of the issuer configuration table, keyed by
 * org_id. One-shot reads and the live queries share the same row filter, while the writes pass
 * partial companions so that columns left unset stay out of the statement. The three public
 * watchers differ only in the member pointer they hand to watchColumn.
 */
#include "database/daos/sii_emisor_config_dao.h"

namespace palvenor {

using namespace palvenor::db;

namespace {

Query rowOf(const QString& orgId) {
    return {.where = {eq("org_id", orgId)}};
}

}  // namespace

QCoro::Task<std::optional<SiiEmisorConfigData>> SiiEmisorConfigDao::get(QString orgId) {
    return m_db.selectOptional(siiEmisorConfigTable(), rowOf(orgId));
}

QCoro::Task<qint64> SiiEmisorConfigDao::upsert(SiiEmisorConfigCompanion row) {
    return m_db.run([row = std::move(row)](Db& db) {
        db.upsert(siiEmisorConfigTable(), row);
        // changes() reports on the connection's latest completed write, so it has to run in this
        // same job, straight after the upsert; another write in between would replace the count.
        return db.query(QStringLiteral("SELECT changes() AS n")).front().integer(u"n");
    });
}

QCoro::Task<qint64> SiiEmisorConfigDao::setPosLayout(QString orgId, QString posLayout) {
    return m_db.update(siiEmisorConfigTable(), SiiEmisorConfigCompanion{.posLayout = std::move(posLayout)},
                       {eq("org_id", orgId)});
}

QCoro::Task<qint64> SiiEmisorConfigDao::setSells(QString orgId, QString sells) {
    return m_db.update(siiEmisorConfigTable(), SiiEmisorConfigCompanion{.sells = std::move(sells)},
                       {eq("org_id", orgId)});
}

std::unique_ptr<DistinctLiveQuery<QString>> SiiEmisorConfigDao::watchColumn(QString orgId,
                                                                            QString SiiEmisorConfigData::*field) {
    // The filter is captured by value because the query runs again after later writes to the
    // table, long after this call has returned.
    return watchDistinct(m_db, QStringList{siiEmisorConfigTable().name()}, [q = rowOf(orgId), field](Db& db) {
        const auto row = db.selectOptional(siiEmisorConfigTable(), q);
        // A missing row and an empty setting both read as an empty string, so a watcher cannot
        // tell them apart.
        return row ? (*row).*field : QString();
    });
}

std::unique_ptr<DistinctLiveQuery<QString>> SiiEmisorConfigDao::watchPosLayout(QString orgId) {
    return watchColumn(std::move(orgId), &SiiEmisorConfigData::posLayout);
}

std::unique_ptr<DistinctLiveQuery<QString>> SiiEmisorConfigDao::watchSells(QString orgId) {
    return watchColumn(std::move(orgId), &SiiEmisorConfigData::sells);
}

std::unique_ptr<DistinctLiveQuery<QString>> SiiEmisorConfigDao::watchScaleEncoding(QString orgId) {
    return watchColumn(std::move(orgId), &SiiEmisorConfigData::scaleEncoding);
}

// Only the RUT is trimmed: sells holding just blanks still counts as set, while an empty sells
// gives false whatever the RUT.
QCoro::Task<bool> SiiEmisorConfigDao::lacksTaxId(QString orgId) {
    return m_db.read([q = rowOf(orgId)](Db& db) {
        const auto row = db.selectOptional(siiEmisorConfigTable(), q);
        // A RUT of blanks identifies nobody: documents signed with it would be refused.
        return row && !row->sells.isEmpty() && row->rutEmisor.trimmed().isEmpty();
    });
}

QCoro::Task<qint64> SiiEmisorConfigDao::clearMaterialExcept(QString orgId) {
    return m_db.update(siiEmisorConfigTable(), SiiEmisorConfigCompanion{.certMaterialEnc = QString()},
                       {ne("org_id", orgId)});
}

}  // namespace palvenor
