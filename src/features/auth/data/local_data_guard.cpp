#include "features/auth/data/local_data_guard.h"

#include "core/services/preferences.h"
#include "core/services/sync_idle.h"
#include "database/app_database.h"
#include "database/daos/products_dao.h"
#include "database/schema.h"
#include "database/tables/all_tables.h"
#include "features/auth/domain/auth_exceptions.h"

#include <QStringList>

#include <stdexcept>

namespace palvenor {

namespace {

// The tables whose rows name their organisation.
const char* const kOwnedTables[] = {"products",          "customers",         "services",
                                    "brands",            "promotions",        "price_list_items",
                                    "sii_emisor_config", "manual_invoices_local"};

// A signed document the server has not been told of is as unsent as an unsigned one: wiping it
// would lose a folio the tax office already holds.
const char* const kPendingQueries[] = {
    "SELECT COUNT(*) AS n FROM local_sales WHERE sync_status != 'synced'",
    "SELECT COUNT(*) AS n FROM local_shifts WHERE open_synced_at IS NULL OR "
    "(closed_at IS NOT NULL AND close_synced_at IS NULL)",
    "SELECT COUNT(*) AS n FROM local_cash_movements WHERE synced_at IS NULL",
    "SELECT COUNT(*) AS n FROM sii_dte_local WHERE status = 'pending' OR (status = 'issued' AND reported = 0)",
    "SELECT COUNT(*) AS n FROM manual_invoices_local WHERE status = 'pending' OR "
    "(status = 'issued' AND reported = 0)",
};

}  // namespace

const QStringList& LocalDataGuard::boundKeys() {
    static const QStringList keys{QStringLiteral("device_id"), QStringLiteral("device_info_backup"),
                                  QStringLiteral("active_store_id"), QStringLiteral("active_store_name"),
                                  QStringLiteral("active_store_address")};
    return keys;
}

QCoro::Task<bool> LocalDataGuard::prepareFor(QString orgId) {
    // No organisation is no owner: taking "" for one would wipe the data of the real owner.
    if (orgId.trimmed().isEmpty()) throw std::invalid_argument("the local data needs an organisation to belong to");
    const QString recorded = m_preferences.getString(QString::fromLatin1(kOwnerKey)).value_or(QString());
    QSet<QString> owners;
    if (!recorded.isEmpty()) {
        owners.insert(recorded);
    } else {
        auto task = inferOwners();
        owners = co_await task;
    }
    owners.remove(orgId);
    if (!owners.isEmpty()) {
        auto countTask = pendingUploads();
        const qint64 pending = co_await countTask;
        if (pending > 0) throw LocalDataPendingException(pending);
        if (m_syncIdle) {
            auto idleTask = m_syncIdle->idle();
            co_await idleTask;
        }
        auto wipeTask = wipe(owners);
        co_await wipeTask;
    }
    m_preferences.setString(QString::fromLatin1(kOwnerKey), orgId);
    co_return recorded != orgId;
}

QCoro::Task<qint64> LocalDataGuard::pendingUploads() {
    qint64 total = 0;
    for (const char* sql : kPendingQueries) {
        auto task = m_db.query(QString::fromLatin1(sql));
        const QList<db::SqlRow> rows = co_await task;
        if (!rows.isEmpty()) total += rows.first().integer(u"n");
    }
    co_return total;
}

QCoro::Task<QSet<QString>> LocalDataGuard::inferOwners() {
    QStringList selects;
    for (const char* table : kOwnedTables) selects.append(QStringLiteral("SELECT org_id FROM ") + QLatin1String(table));
    auto task = m_db.query(selects.join(QStringLiteral(" UNION ")));
    const QList<db::SqlRow> rows = co_await task;
    QSet<QString> owners;
    for (const auto& row : rows) {
        owners.insert(row.isNull(u"org_id") ? QString() : row.text(u"org_id"));
    }
    co_return owners;
}

QCoro::Task<void> LocalDataGuard::wipe(QSet<QString> foreignOwners) {
    auto task = m_db.transaction([](Db& db) {
        // The products at once: row by row their search triggers would take about a second per
        // thousand products.
        ProductsDao::deleteAll(db);
        for (const db::TableDef* table : db::allTables()) {
            db.execute(QStringLiteral("DELETE FROM \"%1\"").arg(table->name()), {}, {table->name()});
        }
        // The reference rows every terminal starts with, so a terminal that cannot sync yet can
        // still sell (cash payments, the default parameters, the city list).
        db::schema::seedParameters(db);
        db::schema::seedPaymentKinds(db);
        db::schema::seedCities(db);
    });
    co_await task;

    // An empty id is a substring of every key: it names no key.
    QStringList owners;
    for (const QString& owner : foreignOwners) {
        if (!owner.isEmpty()) owners.append(owner);
    }
    const QStringList keys = m_preferences.keys();
    for (const QString& key : keys) {
        bool bound = boundKeys().contains(key);
        for (int i = 0; !bound && i < owners.size(); ++i) bound = key.contains(owners.at(i));
        if (bound) m_preferences.remove(key);
    }
}

}  // namespace palvenor
