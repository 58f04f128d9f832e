#pragma once

#include "database/app_database.h"
#include "database/tables/brands_table.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

namespace palvenor {

// Access to the organisation's product brands (table "brands").
class BrandsDao {
public:
    explicit BrandsDao(AppDatabase& db) : m_db(db) {}

    // Brand id -> name for the ids that have a row (any organisation, active or not).
    // An empty set makes no query.
    QCoro::Task<QHash<QString, QString>> namesByIds(QSet<QString> ids);

    // One transaction of upserts in list order; search_name is recomputed from each name.
    // A companion without a name fails before anything is written.
    QCoro::Task<void> upsertAll(QList<BrandsCompanion> rows);

    // Active brands of the organisation whose folded name holds every word of the query,
    // by search_name. No words: every active brand of the organisation.
    QCoro::Task<QList<Brand>> search(QString orgId, QString query);

    // Whether an active brand of the organisation has this name once trimmed and folded.
    QCoro::Task<bool> existsActiveByName(QString orgId, QString name);

    // Rows of the organisation, inactive ones included.
    QCoro::Task<qint64> countByOrg(QString orgId);

    // Worker-side forms, for blocks that already run on the database worker.
    static QHash<QString, QString> namesByIds(db::Db& db, const QSet<QString>& ids);
    // Every brand's name by id (all organisations).
    static QHash<QString, QString> allNames(db::Db& db);
    // The companion with search_name set from its name (InvalidDataError without a name).
    static BrandsCompanion withSearchName(const BrandsCompanion& row);

private:
    AppDatabase& m_db;
};

}  // namespace palvenor
