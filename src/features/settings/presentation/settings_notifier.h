#pragma once

#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "features/device/domain/store_entity.h"
#include "features/settings/domain/org_entities.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace palvenor {

class AppDatabase;
class GetOrganization;
class UpdateOrganization;
class GetOrgSettings;
class UpdateOrgSettings;
class ListStores;
class CreateStore;
class UpdateStore;
class DeleteStore;

struct SettingsLoading {
    bool operator==(const SettingsLoading&) const = default;
};
struct SettingsLoaded {
    OrgEntity org;
    OrgSettingsEntity settings;
    QList<StoreEntity> stores;
    bool isSaving = false;
    std::optional<QString> saveError;
    bool saved = false;

    bool operator==(const SettingsLoaded&) const = default;
};
struct SettingsFailure {
    QString message;
    bool operator==(const SettingsFailure&) const = default;
};
using SettingsState = std::variant<SettingsLoading, SettingsLoaded, SettingsFailure>;

// The settings pages' shared state: the organisation, its settings and its shops from the
// server. Loads and saves keep the local issuer row in step (mirrorEmisorLocal). Starts in
// SettingsLoading and does not load by itself: each page calls load() after its first frame.
class SettingsNotifier : public StateHolder<SettingsState> {
public:
    struct UseCases {
        std::shared_ptr<GetOrganization> getOrganization;
        std::shared_ptr<UpdateOrganization> updateOrganization;
        std::shared_ptr<GetOrgSettings> getOrgSettings;
        std::shared_ptr<UpdateOrgSettings> updateOrgSettings;
        std::shared_ptr<ListStores> listStores;
        std::shared_ptr<CreateStore> createStore;
        std::shared_ptr<UpdateStore> updateStore;
        std::shared_ptr<DeleteStore> deleteStore;
    };

    SettingsNotifier(UseCases useCases, std::shared_ptr<AppDatabase> db, QObject* parent = nullptr);

    // The organisation, settings and shops together; then the local mirror.
    QCoro::Task<void> load();
    // The organisation first, then the settings, one after the other. When the second call fails
    // after the first was applied, both are read back from the server so the page shows what the
    // server holds (with the error).
    QCoro::Task<void> save(OrgEntity org, OrgSettingsEntity settings);
    // Shop operations: true when the server accepted; the list changes only then.
    QCoro::Task<bool> createStore(StoreEntity store);
    QCoro::Task<bool> saveStore(StoreEntity store);
    QCoro::Task<bool> deleteStore(QString id);

private:
    // The loaded state to change, or none when a load replaced it meanwhile.
    std::optional<SettingsLoaded> loadedState() const;
    void beginSaving();
    // Ends a save or shop operation on the current loaded state.
    void endSaving(std::optional<QString> error, const std::function<void(SettingsLoaded&)>& change = {});

    UseCases m_useCases;
    std::shared_ptr<AppDatabase> m_db;
    quint64 m_loads = 0;
};

// Dropped with its state when the last page holding it closes; pages hold the handle of
// readSettingsNotifier(container) while they are shown.
extern ProviderFamily<SettingsNotifier, int> settingsNotifierProvider;
std::shared_ptr<SettingsNotifier> readSettingsNotifier(Container& container);

}  // namespace palvenor
