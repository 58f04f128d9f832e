#pragma once

#include "core/providers/container.h"
#include "database/app_database.h"

namespace palvenor {

// The one database object of the program: made on first read over "<documents>/morvane_db.sqlite"
// (the file itself is opened by the first statement) and closed when the container disposes of it.
extern Provider<AppDatabase> appDatabaseProvider;

}  // namespace palvenor
