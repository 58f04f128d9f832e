#include "database/live_query.h"

#include "database/app_database.h"

namespace palvenor::db {

LiveQueryBase::LiveQueryBase(AppDatabase* db, QSet<QString> tables) : m_tables(std::move(tables)) {
    connect(db, &AppDatabase::tablesChanged, this, &LiveQueryBase::onTablesChanged);
}

LiveQueryBase::~LiveQueryBase() = default;

void LiveQueryBase::refresh() {
    if (m_running) {
        m_dirty = true;
        return;
    }
    m_running = true;
    m_dirty = false;
    start();
}

void LiveQueryBase::runFinished() {
    m_running = false;
    ++m_runs;
    if (m_dirty) refresh();
}

void LiveQueryBase::onTablesChanged(const QSet<QString>& changed) {
    if (changed.intersects(m_tables)) refresh();
}

}  // namespace palvenor::db
