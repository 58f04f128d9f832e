#pragma once

#include "core/providers/async_value.h"
#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "features/devtools/data/local_table_access.h"

#include <QHash>
#include <QPointer>

namespace palvenor::devtools {

// The table list, read on first watch and kept (also while nothing watches it) until invalidated.
class DbTablesStore : public StateHolder<AsyncValue<QList<DbTableSummary>>> {
public:
    explicit DbTablesStore(DbInspector& inspector) : m_inspector(inspector) {}
    // Starts the first read; later calls keep what is there.
    void watch();
    void invalidate();

private:
    static QCoro::Task<void> load(QPointer<DbTablesStore> self, int generation);
    DbInspector& m_inspector;
    bool m_started = false;
    int m_generation = 0;
};

// One table's first rows per table name, each kept until invalidated.
class DbTableRowsStore : public QObject {
    Q_OBJECT
public:
    explicit DbTableRowsStore(DbInspector& inspector) : m_inspector(inspector) {}
    AsyncValue<DbTablePage> rows(const QString& table);
    void invalidate(const QString& table);
    void invalidateAll();

Q_SIGNALS:
    void changed(const QString& table);

private:
    static QCoro::Task<void> load(QPointer<DbTableRowsStore> self, QString table, int generation);
    DbInspector& m_inspector;
    QHash<QString, AsyncValue<DbTablePage>> m_pages;
    QHash<QString, int> m_generation;
};

extern Provider<DbTablesStore> dbTablesProvider;
extern Provider<DbTableRowsStore> dbTableRowsProvider;

}  // namespace palvenor::devtools
