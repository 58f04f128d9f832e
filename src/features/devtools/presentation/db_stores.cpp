/*
 * Caches what the database inspector reads, so pages draw from memory and reread only on request.
 * Each read is a detached coroutine that carries the generation current at its start; when it
 * returns, its result is stored only if that number still matches and the store is alive. Failures
 * are cached like data, as an error state that stays until the next invalidation.
 */
#include "features/devtools/presentation/db_stores.h"

#include "core/async/tasks.h"

namespace palvenor::devtools {

void DbTablesStore::watch() {
    if (m_started) return;
    m_started = true;
    startDetached(load(QPointer<DbTablesStore>(this), m_generation));
}

void DbTablesStore::invalidate() {
    // An invalidation before the first watch counts as that start, so watch() won't read a second
    // time.
    m_started = true;
    // A read begun at generation 0 finds 1 here when it returns and is dropped, even if it
    // finishes after the newer one.
    ++m_generation;
    setState(AsyncValue<QList<DbTableSummary>>::loading());
    startDetached(load(QPointer<DbTablesStore>(this), m_generation));
}

QCoro::Task<void> DbTablesStore::load(QPointer<DbTablesStore> self, int generation) {
    AsyncValue<QList<DbTableSummary>> result = AsyncValue<QList<DbTableSummary>>::loading();
    try {
        auto task = self->m_inspector.listTables();
        result = AsyncValue<QList<DbTableSummary>>::data(co_await task);
    } catch (const std::exception& e) {
        result = AsyncValue<QList<DbTableSummary>>::error(QString::fromStdString(e.what()));
    }
    // Only the latest read lands.
    if (self && generation == self->m_generation) self->setState(result);
}

AsyncValue<DbTablePage> DbTableRowsStore::rows(const QString& table) {
    if (!m_pages.contains(table)) {
        // The loading entry goes in before the read starts, so further calls find it and start no
        // second read.
        m_pages.insert(table, AsyncValue<DbTablePage>::loading());
        startDetached(load(QPointer<DbTableRowsStore>(this), table, m_generation.value(table)));
    }
    return m_pages.value(table);
}

void DbTableRowsStore::invalidate(const QString& table) {
    m_generation[table] = m_generation.value(table) + 1;
    m_pages.insert(table, AsyncValue<DbTablePage>::loading());
    Q_EMIT changed(table);
    startDetached(load(QPointer<DbTableRowsStore>(this), table, m_generation.value(table)));
}

void DbTableRowsStore::invalidateAll() {
    // invalidate() inserts into m_pages, so the loop walks a copy of the keys; tables not asked
    // for so far stay unread.
    const QStringList tables = m_pages.keys();
    for (const QString& t : tables) invalidate(t);
}

QCoro::Task<void> DbTableRowsStore::load(QPointer<DbTableRowsStore> self, QString table, int generation) {
    AsyncValue<DbTablePage> result = AsyncValue<DbTablePage>::loading();
    try {
        auto task = self->m_inspector.readTable(table);
        result = AsyncValue<DbTablePage>::data(co_await task);
    } catch (const std::exception& e) {
        result = AsyncValue<DbTablePage>::error(QString::fromStdString(e.what()));
    }
    if (!self || generation != self->m_generation.value(table)) co_return;
    self->m_pages.insert(table, result);
    Q_EMIT self->changed(table);
}

Provider<DbTablesStore> dbTablesProvider("dbTablesProvider", [](Container& c) {
    return std::make_shared<DbTablesStore>(c.read(dbInspectorProvider));
});

Provider<DbTableRowsStore> dbTableRowsProvider("dbTableRowsProvider", [](Container& c) {
    return std::make_shared<DbTableRowsStore>(c.read(dbInspectorProvider));
});

}  // namespace palvenor::devtools
