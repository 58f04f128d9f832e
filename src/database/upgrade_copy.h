#pragma once

#include <QString>

namespace palvenor::db {

// The copy of the database taken just before its schema is upgraded: what a program that cannot
// read the upgraded file (the version an update replaced, taken back) opens again.
QString upgradeCopyPath(const QString& databasePath);

// The schema version the file holds (its user_version); -1 when it is missing or unreadable.
int fileSchemaVersion(const QString& path);

// A whole copy of the database at `from` (what its write-ahead log holds included, through
// SQLite's backup) made beside `to` and renamed into place, the user's alone. Throws
// DatabaseError with the reason; a failed copy leaves nothing at `to`.
void copyDatabase(const QString& from, const QString& to);

// Writes the content of the database at `from` into the existing database `into`, in place (the
// same file, so a lock held on it stays with it). Throws DatabaseError.
void restoreDatabaseInPlace(const QString& from, const QString& into);

// Copies the database to its upgrade copy (replacing an earlier one). Throws DatabaseError.
void makeUpgradeCopy(const QString& databasePath);

}  // namespace palvenor::db
