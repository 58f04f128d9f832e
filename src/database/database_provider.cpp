#include "database/database_provider.h"

#include "core/services/preferences.h"

namespace palvenor {

std::shared_ptr<AppDatabase> makeAppDatabase(Container& c, const QString& path) {
    auto database = std::make_shared<AppDatabase>(path);
    // A terminal that registered had a database; a first start has neither.
    const std::optional<QString> registered = c.read(preferencesProvider).getString(QStringLiteral("device_info_backup"));
    database->setEmptyFileIsLost(registered && !registered->trimmed().isEmpty());
    return database;
}

Provider<AppDatabase> appDatabaseProvider("appDatabaseProvider", [](Container& c) {
    // The destructor closes the connection after the statements already issued.
    return makeAppDatabase(c, AppDatabase::defaultPath());
});

}  // namespace palvenor
