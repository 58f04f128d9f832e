#pragma once

#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

namespace palvenor {

class AppDatabase;
class Preferences;
class SyncIdle;

// Keeps the terminal's local data to one organisation. Runs at every sign-in, after the server
// accepted the credentials and before the session is stored. Built for one check.
class LocalDataGuard {
public:
    // syncIdle, when given, is awaited before a wipe: a pull still writing the old owner's rows
    // would otherwise land them after the tables were emptied.
    LocalDataGuard(AppDatabase& db, Preferences& preferences, SyncIdle* syncIdle = nullptr)
        : m_db(db), m_preferences(preferences), m_syncIdle(syncIdle) {}

    // Makes the local data fit orgId: when another organisation owns it, empties every table
    // (and writes the seed rows again) and removes the organisation-bound preference keys,
    // unless records of the old owner wait to be sent (LocalDataPendingException, nothing
    // touched). Records orgId as the owner. True when the recorded owner was absent or another
    // one (the device record must be read again).
    QCoro::Task<bool> prepareFor(QString orgId);

    // Records that would be lost by a wipe: unsent sales (the open cart too), shifts and cash
    // movements, tax documents not yet signed or signed and not yet reported, and manual
    // invoices in the same states.
    QCoro::Task<qint64> pendingUploads();

    // The organisations found in the organisation-bound tables.
    QCoro::Task<QSet<QString>> inferOwners();

    static constexpr const char* kOwnerKey = "local_data_org_id";
    // Keys bound to the terminal's organisation besides those naming it.
    static const QStringList& boundKeys();

private:
    QCoro::Task<void> wipe(QSet<QString> foreignOwners);

    AppDatabase& m_db;
    Preferences& m_preferences;
    SyncIdle* m_syncIdle;
};

}  // namespace palvenor
