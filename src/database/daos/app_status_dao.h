#pragma once

#include "database/app_database.h"
#include "database/tables/app_status_table.h"

#include <QList>
#include <QString>

#include <memory>

namespace palvenor {

// The board of background services and the outcome of their last run ("OK" / "ERROR").
class AppStatusDao {
public:
    explicit AppStatusDao(AppDatabase& db) : m_db(db) {}

    // Inserts the service's row, or overwrites its name and status.
    QCoro::Task<void> upsert(QString code, QString name, QString status);
    // Every row, in table order; again after every write to the table.
    std::unique_ptr<db::LiveQuery<QList<AppStatusData>>> watchAll();

private:
    AppDatabase& m_db;
};

}  // namespace palvenor
