/*
 * Carries the organisation, its settings and its shops between the server and the pages as one
 * state value. An operation calls its use cases, turns a failure into a message and publishes the
 * outcome with setState; load and save also write what the server returned to the local mirror.
 * Changes start from loadedState, which finds nothing to change while a load is running. The
 * notifier can be destroyed during an await, so the coroutines hold a QPointer and test it before
 * they touch members again.
 */
#include "features/settings/presentation/settings_notifier.h"

#include "core/async/lifetime.h"
#include "database/app_database.h"
#include "database/database_provider.h"
#include "features/settings/data/emisor_mirror.h"
#include "features/settings/domain/settings_exceptions.h"
#include "features/settings/domain/settings_repository.h"

#include <QPointer>

#include <exception>

namespace palvenor {

namespace {

// Rethrows the stored exception because its type can only be told apart in a catch clause. The
// error must not be null; the callers test for a failure first.
QString messageOf(std::exception_ptr error, const QString& fallback) {
    try {
        std::rethrow_exception(error);
    } catch (const SettingsException& e) {
        return e.message();
    } catch (...) {
        return fallback;
    }
}

// Awaits a started task and keeps the first failure instead of throwing it, so every task
// started together is awaited before anything is reported.
template <class T>
QCoro::Task<std::optional<T>> settle(QCoro::Task<T>& task, std::exception_ptr& failure) {
    // Stays empty when the task throws. The task and the failure are held by reference, so both
    // must outlive this coroutine; the callers keep them as locals and await it in the same scope.
    std::optional<T> result;
    try {
        result = co_await task;
    } catch (...) {
        // When two calls fail, the message shown is that of the one awaited first.
        if (!failure) failure = std::current_exception();
    }
    co_return result;
}

}  // namespace

SettingsNotifier::SettingsNotifier(UseCases useCases, std::shared_ptr<AppDatabase> db, QObject* parent)
    : StateHolder<SettingsState>(SettingsLoading{}, parent), m_useCases(std::move(useCases)), m_db(std::move(db)) {}

// Returns a copy, so edits take effect only once they are passed to setState.
std::optional<SettingsLoaded> SettingsNotifier::loadedState() const {
    if (const auto* loaded = std::get_if<SettingsLoaded>(&state())) return *loaded;
    return std::nullopt;
}

void SettingsNotifier::beginSaving() {
    auto loaded = loadedState();
    if (!loaded) return;
    loaded->isSaving = true;
    loaded->saveError.reset();
    loaded->saved = false;
    setState(std::move(*loaded));
}

// The change and the flags go out in one setState, so the new data never appears with isSaving
// still set. The change runs before this returns, which lets callers capture their locals by
// reference.
void SettingsNotifier::endSaving(std::optional<QString> error, const std::function<void(SettingsLoaded&)>& change) {
    auto loaded = loadedState();
    if (!loaded) return;
    if (change) change(*loaded);
    loaded->isSaving = false;
    loaded->saved = !error.has_value();
    loaded->saveError = std::move(error);
    setState(std::move(*loaded));
}

QCoro::Task<void> SettingsNotifier::load() {
    QPointer<SettingsNotifier> self(this);
    // With a first load still waiting (generation 1), a second one raises m_loads to 2; the first
    // then sees 1 != 2 and drops its answer.
    const quint64 generation = ++m_loads;
    setState(SettingsLoading{});
    // The three calls are made before the first await, so none is held back until another has
    // answered.
    auto orgTask = m_useCases.getOrganization->call();
    auto settingsTask = m_useCases.getOrgSettings->call();
    auto storesTask = m_useCases.listStores->call();
    std::exception_ptr failure;
    auto settled1 = settle(orgTask, failure);
    auto org = co_await settled1;
    auto settled2 = settle(settingsTask, failure);
    auto settings = co_await settled2;
    auto settled3 = settle(storesTask, failure);
    auto stores = co_await settled3;
    // A newer load started meanwhile: its answer is the one to show.
    if (!self || generation != m_loads) co_return;
    if (failure) {
        setState(SettingsFailure{messageOf(failure, QStringLiteral("Error inesperado al cargar configuración."))});
        co_return;
    }
    // Without a failure each task returned a value, so the three optionals are set here. The state
    // is published before the mirror is written, so the pages do not wait for the local database.
    setState(SettingsLoaded{*org, *settings, *stores, false, std::nullopt, false});
    auto db = m_db;  // the mirror may outlive this notifier
    co_await mirrorEmisorLocal(*db, *org, *settings);
}

QCoro::Task<void> SettingsNotifier::save(OrgEntity org, OrgSettingsEntity settings) {
    QPointer<SettingsNotifier> self(this);
    if (!loadedState()) co_return;
    beginSaving();
    // These copies of the shared pointers live in the coroutine's frame, so the later calls still
    // have their objects if the notifier is destroyed during the first one.
    auto useCases = m_useCases;
    auto db = m_db;
    std::exception_ptr failure;
    std::optional<OrgEntity> savedOrg;
    std::optional<OrgSettingsEntity> savedSettings;
    {
        auto orgTask = useCases.updateOrganization->call(std::move(org));
        auto settled4 = settle(orgTask, failure);
        savedOrg = co_await settled4;
    }
    // The settings are sent only after the organisation was accepted, so a failure with savedOrg
    // set can only come from the settings call.
    if (!failure) {
        auto settingsTask = useCases.updateOrgSettings->call(std::move(settings));
        auto settled5 = settle(settingsTask, failure);
        savedSettings = co_await settled5;
    }
    if (!failure) {
        if (!self) co_return;
        // A load that is running has replaced the loaded state; the screen is then left to it,
        // while the mirror is still written.
        if (auto loaded = loadedState()) {
            loaded->org = *savedOrg;
            loaded->settings = *savedSettings;
            loaded->isSaving = false;
            loaded->saveError.reset();
            loaded->saved = true;
            setState(std::move(*loaded));
        }
        co_await mirrorEmisorLocal(*db, *savedOrg, *savedSettings);
        co_return;
    }

    const QString message = messageOf(failure, QStringLiteral("Error inesperado al guardar."));
    if (!savedOrg) {
        // Nothing reached the server: the page keeps what it showed, with the error.
        if (self) endSaving(message);
        co_return;
    }
    // Nothing is read back through a container that went meanwhile.
    if (isOwnerGone(failure)) std::rethrow_exception(failure);
    // The organisation changed on the server but the settings did not: read both back so the
    // page never shows data the server does not hold.
    OrgEntity serverOrg = *savedOrg;
    std::optional<OrgSettingsEntity> serverSettings;
    {
        // A separate holder, so a failing read-back cannot replace the message of the save.
        // Without an answer the organisation falls back to what the update returned, and the
        // settings to what the page already had.
        std::exception_ptr reloadFailure;
        auto orgTask = useCases.getOrganization->call();
        auto settingsTask = useCases.getOrgSettings->call();
        auto settledOrg = settle(orgTask, reloadFailure);
        if (auto reloaded = co_await settledOrg) serverOrg = *reloaded;
        auto settled6 = settle(settingsTask, reloadFailure);
        serverSettings = co_await settled6;
    }
    if (!self) co_return;
    auto loaded = loadedState();
    if (!loaded) co_return;
    loaded->org = serverOrg;
    if (serverSettings) loaded->settings = *serverSettings;
    loaded->isSaving = false;
    loaded->saveError = message;
    loaded->saved = false;
    // Copied first, because the move below leaves loaded without usable contents.
    const OrgSettingsEntity mirrored = loaded->settings;
    setState(std::move(*loaded));
    co_await mirrorEmisorLocal(*db, serverOrg, mirrored);
}

QCoro::Task<bool> SettingsNotifier::createStore(StoreEntity store) {
    QPointer<SettingsNotifier> self(this);
    if (!loadedState()) co_return false;
    beginSaving();
    std::exception_ptr failure;
    auto task = m_useCases.createStore->call(std::move(store));
    auto settled7 = settle(task, failure);
    auto created = co_await settled7;
    // The caller still learns the server's answer when the notifier is gone: true if the shop was
    // created, though there is no list left to extend.
    if (!self) co_return !failure;
    if (failure) {
        endSaving(messageOf(failure, QStringLiteral("Error inesperado al crear la sucursal.")));
        co_return false;
    }
    endSaving(std::nullopt, [&](SettingsLoaded& loaded) { loaded.stores.append(*created); });
    co_return true;
}

QCoro::Task<bool> SettingsNotifier::saveStore(StoreEntity store) {
    QPointer<SettingsNotifier> self(this);
    if (!loadedState()) co_return false;
    beginSaving();
    std::exception_ptr failure;
    auto task = m_useCases.updateStore->call(std::move(store));
    auto settled8 = settle(task, failure);
    auto saved = co_await settled8;
    if (!self) co_return !failure;
    if (failure) {
        endSaving(messageOf(failure, QStringLiteral("Error inesperado al guardar la sucursal.")));
        co_return false;
    }
    endSaving(std::nullopt, [&](SettingsLoaded& loaded) {
        // Replaces the shop with the same id in its place, so the order is kept; an id that is not
        // in the list changes nothing.
        for (StoreEntity& s : loaded.stores) {
            if (s.id == saved->id) s = *saved;
        }
    });
    co_return true;
}

QCoro::Task<bool> SettingsNotifier::deleteStore(QString id) {
    QPointer<SettingsNotifier> self(this);
    if (!loadedState()) co_return false;
    beginSaving();
    std::exception_ptr failure;
    {
        // The id is passed without a move because the list is filtered by it after the answer.
        // settle does not fit here: the deletion gives no value, and std::optional cannot hold
        // void.
        auto task = m_useCases.deleteStore->call(id);
        try {
            co_await task;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!self) co_return !failure;
    if (failure) {
        endSaving(messageOf(failure, QStringLiteral("Error inesperado al eliminar la sucursal.")));
        co_return false;
    }
    endSaving(std::nullopt,
              [&](SettingsLoaded& loaded) { loaded.stores.removeIf([&](const StoreEntity& s) { return s.id == id; }); });
    co_return true;
}

// The int key is ignored; readSettingsNotifier passes 0 each time, so pages of one container meet
// at the same notifier.
ProviderFamily<SettingsNotifier, int> settingsNotifierProvider(
    "settingsNotifierProvider", [](Container& c, const int&) {
        // The fields are filled by position, so this order must follow the declaration of
        // UseCases.
        SettingsNotifier::UseCases u{c.readShared(getOrganizationProvider), c.readShared(updateOrganizationProvider),
                                     c.readShared(getOrgSettingsProvider),  c.readShared(updateOrgSettingsProvider),
                                     c.readShared(listStoresProvider),      c.readShared(createStoreProvider),
                                     c.readShared(updateStoreProvider),     c.readShared(deleteStoreProvider)};
        return std::make_shared<SettingsNotifier>(std::move(u), c.readShared(appDatabaseProvider));
    });

std::shared_ptr<SettingsNotifier> readSettingsNotifier(Container& container) {
    return container.read(settingsNotifierProvider, 0);
}

}  // namespace palvenor
