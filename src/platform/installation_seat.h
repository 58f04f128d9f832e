#pragma once

#include <QString>

namespace palvenor {

// What binds an installation to its data: the machine's id, the database file's path and the file
// itself (its inode). A copy of the data (another folder or user, another machine, a
// file put back in place of the original) has another seat; the same file reached again does not.
// Empty when the file cannot be examined.
QString installationSeat(const QString& databasePath);

}  // namespace palvenor
