#pragma once

#include "core/providers/container.h"
#include "database/app_database.h"

namespace palvenor {

// The one database object of the program: made on first read over "<documents>/morvane_db.sqlite"
// (the file itself is opened by the first statement) and closed when the container disposes of it.
extern Provider<AppDatabase> appDatabaseProvider;

// The database object over `path` as the program makes it: an empty file there is a lost database
// when this user's preference store holds a registered terminal's record ("device_info_backup").
std::shared_ptr<AppDatabase> makeAppDatabase(Container& c, const QString& path);

}  // namespace palvenor
