/*
 * Keeps at most one run in flight per query: requests arriving meanwhile collapse into a single
 * follow-up, started from runFinished().
 */
#include "database/live_query.h"

#include "database/app_database.h"

namespace palvenor::db {

LiveQueryBase::LiveQueryBase(AppDatabase* db, QSet<QString> tables) : m_tables(std::move(tables)) {
    connect(db, &AppDatabase::tablesChanged, this, &LiveQueryBase::onTablesChanged);
}

LiveQueryBase::~LiveQueryBase() = default;

void LiveQueryBase::refresh() {
    request(false);
}

void LiveQueryBase::request(bool rerun) {
    if (m_running) {
        m_dirty = true;
        // One refresh() among the waiting requests is enough to make the follow-up ordered: table
        // change, refresh, table change ends in start(false).
        m_dirtyOrdered = m_dirtyOrdered || !rerun;
        return;
    }
    m_running = true;
    m_dirty = false;
    m_dirtyOrdered = false;
    start(rerun);
}

void LiveQueryBase::runFinished() {
    m_running = false;
    ++m_runs;
    if (m_dirty) request(!m_dirtyOrdered);
}

void LiveQueryBase::onTablesChanged(const QSet<QString>& changed) {
    // The write has committed: the committed state already holds it.
    if (changed.intersects(m_tables)) request(true);
}

}  // namespace palvenor::db
