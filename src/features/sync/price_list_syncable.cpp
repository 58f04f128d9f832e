/*
 * Keeps the local price rows in step with the one list the server assigns to this device. A pull
 * goes from device record to stored list id to server answer, then either replaces the rows or
 * merges the changed ones, and moves the watermark last. The stored list id and the watermark
 * belong together: a mark is used only while rows exist, and a different list id in the answer
 * leads to a second, complete fetch. Where no list applies, dropList removes both rows and mark.
 */
#include "features/sync/price_list_syncable.h"

#include "database/app_database.h"
#include "database/daos/price_list_dao.h"
#include "database/database_provider.h"
#include "features/device/domain/device_info_provider.h"
#include "features/price_lists/data/price_list_grpc_datasource.h"
#include "features/price_lists/domain/price_list_exceptions.h"

namespace palvenor {

namespace {

const QString kInterrupted = QStringLiteral("Sincronización interrumpida: cambió la organización.");

// An entry with a service id becomes a "service" row, any other a "product" row. A missing update
// time is filled with the local clock for the row only; pullOrg takes the watermark from the entry
// itself, so local time never gets into it.
PriceListItemsCompanion toCompanion(const QString& orgId, const QString& listId, const PriceListEntryDto& e) {
    PriceListItemsCompanion row;
    row.orgId = orgId;
    row.kind = e.serviceId.isEmpty() ? QStringLiteral("product") : QStringLiteral("service");
    row.itemId = e.itemId();
    row.priceListId = listId;
    row.unitPriceCents = e.unitPriceCents;
    row.netPriceCents = e.netPriceCents;
    row.active = e.active;
    row.updatedAt = e.updatedAt.value_or(QDateTime::currentDateTime());
    return row;
}

class PriceListSyncable : public Syncable {
public:
    explicit PriceListSyncable(Container& c) : m_c(&c) {}
    QString entity() const override { return QStringLiteral("price_lists"); }
    QCoro::Task<SyncOutcome> pull(QString orgId) override { return pullOrg(m_c, orgId); }

private:
    // Shared by the cases where no list applies: no device record, or an empty list id in the
    // first or the second answer. The organisation is checked before anything is deleted, and the
    // watermark goes only after the rows, so a failed clear leaves it in place.
    static QCoro::Task<void> dropList(Container* c, QString orgId) {
        ensureActiveOrg(*c, orgId);
        auto clearing = c->read(appDatabaseProvider).dao<PriceListDao>().clear(orgId);
        co_await clearing;
        WatermarkStore(QStringLiteral("price_lists_last_update_at_")).reset(*c, orgId);
    }

    static QCoro::Task<SyncOutcome> pullOrg(Container* c, QString orgId) {
        const WatermarkStore watermarks(QStringLiteral("price_lists_last_update_at_"));
        const LifeToken alive = c->lifeToken();
        try {
            auto loading = c->read(deviceInfoProvider).loaded();
            const std::optional<DeviceInfoEntity> device = co_await loading;
            // The container may have ended during the wait; this throws before c is used again.
            alive.ensureAlive();
            if (!device) {
                auto drop = dropList(c, orgId);
                co_await drop;
                co_return SyncOutcome{0, std::nullopt};
            }
            PriceListDao& dao = c->read(appDatabaseProvider).dao<PriceListDao>();
            auto reading = dao.currentListId(orgId);
            const std::optional<QString> storedList = co_await reading;
            // Without local rows the stored watermark describes nothing here: take everything.
            QString watermark = storedList ? watermarks.read(*c, orgId).value_or(QString()) : QString();
            auto fetch = c->read(priceListGrpcDatasourceProvider).getPriceListSync(device->id, watermark);
            PriceListSyncResult answer = co_await fetch;
            alive.ensureAlive();
            if (answer.priceListId.isEmpty()) {
                auto drop = dropList(c, orgId);
                co_await drop;
                co_return SyncOutcome{0, std::nullopt};
            }
            // With list A stored and a mark of 12:00, an answer for list B holds only B's changes
            // since 12:00, so B's older prices would be missing. An empty watermark has already
            // fetched everything and needs no second request.
            if (!watermark.isEmpty() && answer.priceListId != storedList.value_or(QString())) {
                // The shop now uses another list: what is stored belongs to the old one.
                watermark.clear();
                auto again = c->read(priceListGrpcDatasourceProvider).getPriceListSync(device->id, QString());
                answer = co_await again;
                alive.ensureAlive();
                // Checked again because the shop can lose its list between the two requests.
                if (answer.priceListId.isEmpty()) {
                    auto drop = dropList(c, orgId);
                    co_await drop;
                    co_return SyncOutcome{0, std::nullopt};
                }
            }
            // Taken after the possible clear above, so a changed list counts as full and
            // replaceAll removes the old list's rows. Merging them would leave prices of both
            // lists side by side.
            const bool full = watermark.isEmpty();
            QList<PriceListItemsCompanion> rows;
            rows.reserve(answer.entries.size());
            std::optional<QDateTime> newest;
            for (const PriceListEntryDto& e : answer.entries) {
                rows.append(toCompanion(orgId, answer.priceListId, e));
                // Entries without a valid time are passed over: times of 10:00, none and 12:00
                // give 12:00.
                if (e.updatedAt && e.updatedAt->isValid() && (!newest || *e.updatedAt > *newest)) newest = e.updatedAt;
            }
            ensureActiveOrg(*c, orgId);
            if (full) {
                auto write = dao.replaceAll(orgId, rows);
                co_await write;
            } else {
                auto write = dao.upsertAll(rows);
                co_await write;
            }
            // The mark moves only once the rows are stored. If the write throws or the
            // organisation has changed, the old mark stays and the same entries are asked for
            // again.
            ensureActiveOrg(*c, orgId);
            if (newest) {
                watermarks.write(*c, orgId, watermarkText(*newest));
            } else if (full) {
                // A full answer without a single valid time leaves nothing to continue from, so an
                // older mark must not survive it. A partial answer without times keeps the mark it
                // had.
                watermarks.reset(*c, orgId);
            }
            co_return SyncOutcome{static_cast<int>(answer.entries.size()), std::nullopt};
        } catch (const OwnerGoneError&) {
            throw;
        } catch (const PriceListException& e) {
            co_return SyncOutcome{0, e.message()};
        } catch (const OrgSwitchedError&) {
            co_return SyncOutcome{0, kInterrupted};
        } catch (...) {
            co_return SyncOutcome{0, QStringLiteral("Error inesperado al sincronizar la lista de precios.")};
        }
    }

    Container* m_c;
};

}  // namespace

SyncablePtr makePriceListSyncable(Container& c) { return std::make_shared<PriceListSyncable>(c); }

}  // namespace palvenor
