#pragma once

#include "database/app_database.h"
#include "database/daos/distinct_live_query.h"
#include "database/tables/sii_emisor_config_table.h"

#include <QString>

#include <memory>
#include <optional>

namespace palvenor {

// The issuer configuration of each organisation: tax identity, VAT rate, resolution, sealed
// signing material and the selling settings. Each write changes only the columns it owns.
class SiiEmisorConfigDao {
public:
    explicit SiiEmisorConfigDao(AppDatabase& db) : m_db(db) {}

    QCoro::Task<std::optional<SiiEmisorConfigData>> get(QString orgId);
    // Inserts the row, or updates exactly the present columns of the organisation's row.
    // org_id and updated_at must be present (InvalidDataError otherwise, before any SQL).
    // Gives the number of rows written.
    QCoro::Task<qint64> upsert(SiiEmisorConfigCompanion row);
    // Write one setting of an existing row (updated_at is kept); no row, nothing written.
    QCoro::Task<qint64> setPosLayout(QString orgId, QString posLayout);
    QCoro::Task<qint64> setSells(QString orgId, QString sells);

    // The setting now and after every change to it ("" without a row); a write that leaves
    // the value as it was passes nothing on.
    std::unique_ptr<db::DistinctLiveQuery<QString>> watchPosLayout(QString orgId);
    std::unique_ptr<db::DistinctLiveQuery<QString>> watchSells(QString orgId);
    std::unique_ptr<db::DistinctLiveQuery<QString>> watchScaleEncoding(QString orgId);

    // True when the organisation sells (sells set) but has no company RUT; a RUT of blanks is
    // no RUT. False without a row.
    QCoro::Task<bool> lacksTaxId(QString orgId);

    // Blanks the sealed material of every other organisation (holder and validity are kept).
    QCoro::Task<qint64> clearMaterialExcept(QString orgId);

private:
    std::unique_ptr<db::DistinctLiveQuery<QString>> watchColumn(QString orgId, QString SiiEmisorConfigData::*field);

    AppDatabase& m_db;
};

}  // namespace palvenor
