#include "database/database_provider.h"

namespace palvenor {

Provider<AppDatabase> appDatabaseProvider("appDatabaseProvider", [](Container&) {
    // The destructor closes the connection after the statements already issued.
    return std::make_shared<AppDatabase>(AppDatabase::defaultPath());
});

}  // namespace palvenor
