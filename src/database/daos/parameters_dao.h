#pragma once

#include "database/app_database.h"
#include "database/tables/parameters_table.h"

#include <memory>
#include <optional>

namespace palvenor {

// The four values the server sends for the organisation's parameters.
struct RemoteParameters {
    bool blindCashCount;
    qint64 commitmentNotifyDaysBefore;
    qint64 defaultLeaseSize;
    bool requireOpenShift;
};

// The organisation's parameters: one row with id 1, created with its column defaults on first need.
class ParametersDao {
public:
    static constexpr qint64 kRowId = 1;

    explicit ParametersDao(AppDatabase& db) : m_db(db) {}

    // Row 1, or nullopt while it does not exist; again after every write to the table.
    std::unique_ptr<db::LiveQuery<std::optional<Parameter>>> watch();
    // Row 1, inserted with the column defaults first when missing (a row created meanwhile is kept).
    QCoro::Task<Parameter> getOrCreate();
    QCoro::Task<qint64> getDefaultLeaseSize();
    // Row 1 holds exactly the given values afterwards (created when missing). Stored without range checks.
    QCoro::Task<void> replaceFromRemote(RemoteParameters values);

    static Parameter getOrCreate(Db& db);

private:
    AppDatabase& m_db;
};

}  // namespace palvenor
